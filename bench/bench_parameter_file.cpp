// The library against the floor: every operation through the public API, and the same work done
// with bare GLib and libc in this binary, on the same files, in one run.
//
// Modes (bench/run.sh drives them all):
//   (none)                Google Benchmark: each pair of cases (library and floor, or two cases
//                         a budget compares) timed side by side, the two taking turns in every
//                         iteration; its --benchmark_* flags apply
//   --list-cases          the case names, one a line
//   --syscalls=CASE       runs CASE --repetitions=N times, each run framed by two marker calls
//                         (access() of SYSCALL_MARK_START and SYSCALL_MARK_END), for strace
//   --verify              checks that library and floor give the same result on every file
//   --callgrind=CASE      runs CASE --repetitions=N times with callgrind collecting only around
//                         the operation itself (run under valgrind --tool=callgrind
//                         --instr-atstart=no --collect-atstart=no)
//   --memory              the peak heap growth of one operation, per case (re-executes itself with
//                         the heap meter preloaded)
//   --floor-checks        with the timed mode: the floor also makes the system calls that the
//                         library makes for its checks and its promises (the lookup before the
//                         open, the writers' lock around a change, the checks on the temporary
//                         file and on the target, and the syncs of a write that changes nothing),
//                         to show what the rest of the library costs
// Files live in a fresh directory under --directory=DIR, else $VEXLO_BENCH_DIR, else /dev/shm: a
// tmpfs, so that the figures are the CPU's, not the disk's.

#include <benchmark/benchmark.h>
#include <glib-object.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "vexlo_utility.h"

namespace {

// ---- The files -----------------------------------------------------------------------------------

constexpr int KEY_COUNTS[] = {10, 100, 1000, 10000, 100000};
// One read of this many string keys in one call, from a file of one group holding just them.
constexpr int STRING_KEY_COUNTS[] = {10000, 100000};
// A write among this many other entries must cost what it costs in an empty directory.
constexpr int CROWDED_ENTRIES = 10000;
constexpr int CROWDED_KEYS = 100;

// The keys spread over these groups; the operations work on "network" and remove "logging".
const char *const GROUPS[] = {"device", "network", "sensors", "logging"};
const char GROUP[] = "network";
const char REMOVED_KEY[] = "legacy_mode";
const char REMOVED_GROUP[] = "logging";

// The four typed keys that the reads fetch and the writes store. Every file holds them with these
// values. A write changes the port every time (to OTHER_PORT and back), so that it is never a
// write that changes nothing, which the library skips; the unchanged write stores these values.
constexpr gboolean ENABLED = TRUE;
constexpr gint PORT = 8080;
constexpr gint OTHER_PORT = 8081;
constexpr gdouble TIMEOUT = 2.5;
const char HOST[] = "sensor-7";
constexpr int NAMED_KEYS = 5;  // the four above and REMOVED_KEY
const char STRINGS_GROUP[] = "strings";

// The markers around each run of the system-call mode, which strace shows as failed access() calls.
const char SYSCALL_MARK_START[] = "/vexlo-bench-syscalls-start";
const char SYSCALL_MARK_END[] = "/vexlo-bench-syscalls-end";

// The library loads with these flags; the floor does the same.
constexpr GKeyFileFlags LOAD_FLAGS =
    static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
constexpr mode_t FILE_MODE = VEXLO_DEFAULT_FILE_MODE;

struct KeyFileDeleter {
  void operator()(GKeyFile *key_file) const { g_key_file_free(key_file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// GLib's serialiser puts a blank line above a group's comment that only the next round trip
// keeps, so the text is taken once it reads back and serialises to itself.
std::string rewritten_until_stable(GKeyFile *key_file) {
  gsize length = 0;
  gchar *text = g_key_file_to_data(key_file, &length, NULL);
  std::string result(text, length);
  g_free(text);
  for (int round = 0; round < 4; ++round) {
    KeyFilePtr reread(g_key_file_new());
    if (!g_key_file_load_from_data(reread.get(), result.data(), result.size(), LOAD_FLAGS, NULL))
      break;
    text = g_key_file_to_data(reread.get(), &length, NULL);
    std::string again(text, length);
    g_free(text);
    if (again == result)
      return result;
    result = std::move(again);
  }
  fprintf(stderr, "bench_parameter_file: the generated text does not reach a stable form\n");
  exit(2);
}

// The text of a file of @keys keys: NAMED_KEYS in GROUP, the rest spread evenly over GROUPS and
// cycling through every value type. Serialised by GLib, so that a rewrite reproduces it exactly.
std::string make_parameter_text(int keys) {
  KeyFilePtr key_file(g_key_file_new());
  g_key_file_set_comment(key_file.get(), NULL, NULL, " Device parameters", NULL);
  // A comment can only be given to a group that exists, and groups keep the order they came in.
  for (const char *group : GROUPS) {
    g_key_file_set_boolean(key_file.get(), group, "present", TRUE);
    g_key_file_remove_key(key_file.get(), group, "present", NULL);
    g_key_file_set_comment(key_file.get(), group, NULL, " Settings of this part", NULL);
  }
  g_key_file_set_boolean(key_file.get(), GROUP, "enabled", ENABLED);
  g_key_file_set_integer(key_file.get(), GROUP, "port", PORT);
  g_key_file_set_double(key_file.get(), GROUP, "timeout", TIMEOUT);
  g_key_file_set_string(key_file.get(), GROUP, "host", HOST);
  g_key_file_set_boolean(key_file.get(), GROUP, REMOVED_KEY, FALSE);
  for (int i = 0; i < keys - NAMED_KEYS; ++i) {
    const char *group = GROUPS[i % G_N_ELEMENTS(GROUPS)];
    char key[32];
    snprintf(key, sizeof key, "key_%06d", i);
    switch (i % 6) {
      case 0: g_key_file_set_boolean(key_file.get(), group, key, i % 4 == 0); break;
      case 1: g_key_file_set_integer(key_file.get(), group, key, i * 7); break;
      case 2: g_key_file_set_int64(key_file.get(), group, key, G_GINT64_CONSTANT(1) << 40 | i); break;
      case 3: g_key_file_set_uint64(key_file.get(), group, key, G_GUINT64_CONSTANT(1) << 63 | i); break;
      case 4: g_key_file_set_double(key_file.get(), group, key, i * 0.25); break;
      default: {
        char value[64];
        snprintf(value, sizeof value, "value %d of the parameter file", i);
        g_key_file_set_string(key_file.get(), group, key, value);
      }
    }
  }
  return rewritten_until_stable(key_file.get());
}

// The text of a file of one group holding @keys string keys, for the read of them all in one call.
std::string make_strings_text(int keys) {
  KeyFilePtr key_file(g_key_file_new());
  for (int i = 0; i < keys; ++i) {
    char key[32], value[64];
    snprintf(key, sizeof key, "s%06d", i);
    snprintf(value, sizeof value, "value %d of the parameter file", i);
    g_key_file_set_string(key_file.get(), STRINGS_GROUP, key, value);
  }
  return rewritten_until_stable(key_file.get());
}

[[noreturn]] void fail(const char *what, const std::string &path) {
  fprintf(stderr, "bench_parameter_file: %s %s: %s\n", what, path.c_str(), g_strerror(errno));
  exit(2);
}

void write_whole_file(const std::string &path, const std::string &text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FILE_MODE);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      fchmod(fd, FILE_MODE) != 0 || close(fd) != 0)
    fail("cannot write", path);
}

std::string read_whole_file(const std::string &path) {
  gchar *text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &text, &length, NULL))
    fail("cannot read", path);
  std::string result(text, length);
  g_free(text);
  return result;
}

// The reads of every string key of a strings file in one call of the array reader, as a program
// that learns its keys at run time makes it: the records are built once, outside the measured
// work, and the call made from them each time.
struct StringReads {
  std::vector<std::string> keys;
  std::vector<gchar *> values;
  std::vector<VexloRead> reads;
};

// What a file is made of.
enum class Content { kParameters, kStrings };

// One parameter file alone in its directory, or among CROWDED_ENTRIES other files.
struct Fixture {
  std::string path;
  std::string text;
  std::unique_ptr<StringReads> string_reads;  // for Content::kStrings
  // The port the next write stores: the other one than the file holds, so that every write, the
  // library's and the floor's taking turns on one file, changes it.
  mutable gint next_port = OTHER_PORT;

  gint take_next_port() const {
    const gint port = next_port;
    next_port = port == PORT ? OTHER_PORT : PORT;
    return port;
  }
  // Puts the original text back, in place: outside the measured work, so kept simple.
  void restore() const {
    write_whole_file(path, text);
    next_port = OTHER_PORT;
  }
};

std::string bench_root;

void prepare_string_reads(Fixture *fixture, int keys) {
  auto reads = std::make_unique<StringReads>();
  for (int i = 0; i < keys; ++i) {
    char key[32];
    snprintf(key, sizeof key, "s%06d", i);
    reads->keys.push_back(key);
  }
  reads->values.assign(keys, nullptr);
  for (int i = 0; i < keys; ++i)
    reads->reads.push_back(VEXLO_READ_STRING(reads->keys[i].c_str(), &reads->values[i]));
  fixture->string_reads = std::move(reads);
}

Fixture &fixture_for(int keys, int entries, Content content = Content::kParameters) {
  static std::map<std::tuple<int, int, Content>, Fixture> fixtures;
  auto found = fixtures.find({keys, entries, content});
  if (found != fixtures.end())
    return found->second;
  const std::string directory =
      bench_root + (content == Content::kStrings ? "/strings-" : "/keys-") +
      std::to_string(keys) + "-entries-" + std::to_string(entries);
  if (mkdir(directory.c_str(), 0700) != 0)
    fail("cannot create", directory);
  for (int i = 0; i < entries; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/other-%05d.conf", i);
    const int fd = open((directory + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || close(fd) != 0)
      fail("cannot create", directory + name);
  }
  Fixture &fixture = fixtures[{keys, entries, content}];
  fixture.path = directory + "/settings.conf";
  fixture.text = content == Content::kStrings ? make_strings_text(keys) : make_parameter_text(keys);
  if (content == Content::kStrings)
    prepare_string_reads(&fixture, keys);
  fixture.restore();
  return fixture;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

void remove_bench_root() {
  if (!bench_root.empty())
    nftw(bench_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void create_bench_root(const char *base) {
  struct statfs file_system;
  if (statfs(base, &file_system) == 0 && file_system.f_type != TMPFS_MAGIC)
    fprintf(stderr, "bench_parameter_file: %s is not a tmpfs: the figures include the disk\n",
            base);
  std::string pattern = std::string(base) + "/vexlo-bench-XXXXXX";
  if (g_mkdtemp(&pattern[0]) == nullptr)
    fail("cannot create a directory in", base);
  bench_root = pattern;
  atexit(remove_bench_root);
}

// ---- What was read -------------------------------------------------------------------------------

// Results land here, where the optimiser cannot drop the work that made them and --verify can
// compare the library's with the floor's.
struct ReadValues {
  gboolean enabled;
  gint port;
  gdouble timeout;
  std::string host;
  gsize group_count;
  gsize strings_read;
  std::string last_string;
  gsize key_count;
  std::string shown;  // what show printed: every key and value of the group, one a line
};
ReadValues last_read;

bool report_failure(const char *operation, GError *error) {
  fprintf(stderr, "bench_parameter_file: %s failed: %s\n", operation,
          error ? error->message : "no error given");
  g_clear_error(&error);
  return false;
}

// ---- The library ---------------------------------------------------------------------------------

bool library_read(const char *path) {
  GError *error = NULL;
  gboolean enabled = FALSE;
  gint port = 0;
  gdouble timeout = 0.0;
  gchar *host = NULL;
  if (!vexlo_get_key_value_pairs_from_group(&error, path, GROUP,
                                            "enabled", G_TYPE_BOOLEAN, &enabled,
                                            "port", G_TYPE_INT, &port,
                                            "timeout", G_TYPE_DOUBLE, &timeout,
                                            "host", G_TYPE_STRING, &host,
                                            NULL))
    return report_failure("vexlo_get_key_value_pairs_from_group", error);
  last_read.enabled = enabled;
  last_read.port = port;
  last_read.timeout = timeout;
  last_read.host.assign(host);
  g_free(host);
  return true;
}

bool library_list(const char *path) {
  GError *error = NULL;
  gchar **groups = NULL;
  gsize length = 0;
  if (!vexlo_get_all_groups(path, &groups, &length, &error))
    return report_failure("vexlo_get_all_groups", error);
  last_read.group_count = length;
  g_strfreev(groups);
  return true;
}

bool library_set(const char *path, gint port) {
  GError *error = NULL;
  if (!vexlo_set_group_name_and_key_value_pairs(&error, path, GROUP,
                                                "enabled", G_TYPE_BOOLEAN, ENABLED,
                                                "port", G_TYPE_INT, port,
                                                "timeout", G_TYPE_DOUBLE, TIMEOUT,
                                                "host", G_TYPE_STRING, HOST,
                                                NULL))
    return report_failure("vexlo_set_group_name_and_key_value_pairs", error);
  return true;
}

bool library_write(const Fixture &fixture) {
  return library_set(fixture.path.c_str(), fixture.take_next_port());
}

bool library_write_unchanged(const char *path) { return library_set(path, PORT); }

bool library_remove_key(const char *path) {
  GError *error = NULL;
  if (!vexlo_remove_key_from_group(path, GROUP, REMOVED_KEY, &error))
    return report_failure("vexlo_remove_key_from_group", error);
  return true;
}

bool library_remove_group(const char *path) {
  GError *error = NULL;
  if (!vexlo_remove_group(path, REMOVED_GROUP, &error))
    return report_failure("vexlo_remove_group", error);
  return true;
}

// Every string handed out is the caller's; freeing them is part of the work.
bool library_read_strings(const Fixture &fixture) {
  StringReads &reads = *fixture.string_reads;
  GError *error = NULL;
  if (!vexlo_get_values(fixture.path.c_str(), STRINGS_GROUP, reads.reads.data(), reads.reads.size(),
                        NULL, &error))
    return report_failure("vexlo_get_values", error);
  last_read.strings_read = reads.values.size();
  last_read.last_string.assign(reads.values.back());
  for (gchar *&value : reads.values)
    g_clear_pointer(&value, g_free);
  return true;
}

bool library_keys(const char *path) {
  GError *error = NULL;
  gchar **keys = NULL;
  gsize length = 0;
  if (!vexlo_get_all_keys_from_group(path, GROUP, &keys, &length, &error))
    return report_failure("vexlo_get_all_keys_from_group", error);
  last_read.key_count = length;
  g_strfreev(keys);
  return true;
}

std::string shown_pairs(gchar **keys, gchar **values, gsize count) {
  std::string shown;
  for (gsize i = 0; i < count; ++i)
    shown.append(keys[i]).append("=").append(values[i] ? values[i] : "").append("\n");
  return shown;
}

// What `vexlo-param show FILE GROUP` asks of the library: the group's keys with their values as
// strings, in one call.
bool library_show(const char *path) {
  GError *error = NULL;
  gchar **keys = NULL;
  gchar **values = NULL;
  gsize count = 0;
  if (!vexlo_get_all_key_value_pairs_from_group(path, GROUP, &keys, &values, &count, &error))
    return report_failure("vexlo_get_all_key_value_pairs_from_group", error);
  last_read.shown = shown_pairs(keys, values, count);
  g_strfreev(values);
  g_strfreev(keys);
  return true;
}

// Two typed changes in each group, of every type. key_000000 to key_000003 are in every file (the
// smallest has five more keys than the named ones); all but key_000001, which gets 8 for the 7
// that make_parameter_text() gives it, are set to the values they hold. So the batch is a real
// write (a list of values the file already holds writes nothing), and the file is put back
// between runs.
struct BatchChange {
  const char *group;
  const char *key;
  GType type;
  VexloValue value;
};

std::vector<BatchChange> batch_changes() {
  std::vector<BatchChange> changes(8);
  changes[0] = {"device", "key_000000", G_TYPE_BOOLEAN, {}};
  changes[0].value.boolean = TRUE;
  changes[1] = {GROUP, "key_000001", G_TYPE_INT, {}};
  changes[1].value.integer = 8;
  changes[2] = {"sensors", "key_000002", G_TYPE_INT64, {}};
  changes[2].value.int64 = G_GINT64_CONSTANT(1) << 40 | 2;
  changes[3] = {"logging", "key_000003", G_TYPE_UINT64, {}};
  changes[3].value.uint64 = G_GUINT64_CONSTANT(1) << 63 | 3;
  changes[4] = {GROUP, "enabled", G_TYPE_BOOLEAN, {}};
  changes[4].value.boolean = ENABLED;
  changes[5] = {GROUP, "port", G_TYPE_INT, {}};
  changes[5].value.integer = PORT;
  changes[6] = {GROUP, "timeout", G_TYPE_DOUBLE, {}};
  changes[6].value.number = TIMEOUT;
  changes[7] = {GROUP, "host", G_TYPE_STRING, {}};
  changes[7].value.string = HOST;
  return changes;
}

const std::vector<BatchChange> BATCH = batch_changes();

bool library_batch(const char *path) {
  VexloChange changes[8];
  for (gsize i = 0; i < BATCH.size(); ++i)
    changes[i] = {VEXLO_CHANGE_SET, BATCH[i].group, BATCH[i].key, BATCH[i].type, BATCH[i].value};
  GError *error = NULL;
  if (!vexlo_apply_changes(path, changes, BATCH.size(), VEXLO_MODE_POLICY_KEEP, 0, NULL, &error))
    return report_failure("vexlo_apply_changes", error);
  return true;
}

// ---- The floor: what a careful C programmer writes with GLib and libc alone --------------------

// Set by --floor-checks.
bool floor_makes_the_checks = false;

GKeyFile *floor_load(const char *path, GError **error) {
  gchar *contents = NULL;
  gsize length = 0;
  struct stat looked_up;
  if (floor_makes_the_checks && stat(path, &looked_up) != 0)
    return NULL;
  if (!g_file_get_contents(path, &contents, &length, error))
    return NULL;
  GKeyFile *key_file = g_key_file_new();
  const gboolean loaded = g_key_file_load_from_data(key_file, contents, length, LOAD_FLAGS, error);
  g_free(contents);
  if (!loaded) {
    g_key_file_free(key_file);
    return NULL;
  }
  return key_file;
}

// The directory part of @path, and the name in it.
gchar *directory_of(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? g_strndup(path, slash > path ? slash - path : 1) : g_strdup(".");
}

// The writers' lock as every writer takes it: the directory and the file looked at, a lock file
// made whole without a name (its permissions those of the file's writers, the temporary file's
// name recorded in it, locked) and then linked to its name; once held, the file looked at again
// (the version every write under the lock must replace); removed before it is let go of.
struct FloorLock {
  gchar *path = nullptr;
  int fd = -1;
};

FloorLock floor_lock(const char *path, const char *temp_path) {
  FloorLock lock;
  if (!floor_makes_the_checks)
    return lock;
  gchar *directory = directory_of(path);
  gchar *name = g_path_get_basename(path);
  lock.path = g_strdup_printf("%s/.%s.mirelo-lock", directory, name);
  struct stat directory_status, target, made;
  stat(directory, &directory_status);
  const bool exists = lstat(path, &target) == 0;
  const mode_t lock_mode = exists && (target.st_mode & S_IWGRP) ? 0660 : 0600;
  lock.fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (lock.fd >= 0) {
    fstat(lock.fd, &made);
    if ((made.st_mode & 07777) != lock_mode)
      fchmod(lock.fd, lock_mode);
    const char *temp_name = strrchr(temp_path, '/') + 1;
    (void)!pwrite(lock.fd, temp_name, strlen(temp_name), 0);
    flock(lock.fd, LOCK_EX);
    gchar *fd_path = g_strdup_printf("/proc/self/fd/%d", lock.fd);
    linkat(AT_FDCWD, fd_path, AT_FDCWD, lock.path, AT_SYMLINK_FOLLOW);
    g_free(fd_path);
    // The version the write must replace.
    lstat(path, &target);
  }
  g_free(name);
  g_free(directory);
  return lock;
}

void floor_unlock(FloorLock *lock) {
  if (lock->fd >= 0) {
    struct stat locked, named;
    fstat(lock->fd, &locked);
    lstat(lock->path, &named);
    unlink(lock->path);
    close(lock->fd);
  }
  g_free(lock->path);
}

// The durable replace: temporary file beside the target, write, fchmod, fsync, rename, fsync of
// the directory.
bool floor_replace(const char *path, const gchar *text, gsize length, mode_t mode) {
  const char *slash = strrchr(path, '/');
  gchar *directory = directory_of(path);
  gchar *temp_path = g_strdup_printf("%s/.%s.XXXXXX", directory, slash ? slash + 1 : path);
  const int fd = mkostemp(temp_path, O_CLOEXEC);
  FloorLock lock = floor_lock(path, temp_path);
  bool replaced = false;
  struct stat checked;
  if (fd >= 0 && floor_makes_the_checks)
    fstat(fd, &checked);
  if (fd >= 0) {
    gsize done = 0;
    while (done < length) {
      const ssize_t written = write(fd, text + done, length - done);
      if (written < 0 && errno != EINTR)
        break;
      if (written > 0)
        done += static_cast<gsize>(written);
    }
    const bool synced = done == length && fchmod(fd, mode & 0777) == 0 && fsync(fd) == 0;
    // With the checks, the names are exchanged and what came out is looked at and removed.
    const bool exchanged = floor_makes_the_checks && synced &&
                           renameat2(AT_FDCWD, temp_path, AT_FDCWD, path, RENAME_EXCHANGE) == 0;
    if (exchanged) {
      lstat(temp_path, &checked);
      unlink(temp_path);
    }
    if (close(fd) == 0 && synced && (exchanged || rename(temp_path, path) == 0)) {
      const int directory_fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      replaced = directory_fd >= 0 && fsync(directory_fd) == 0;
      if (directory_fd >= 0)
        close(directory_fd);
    } else {
      unlink(temp_path);
    }
  }
  floor_unlock(&lock);
  if (!replaced)
    fprintf(stderr, "bench_parameter_file: replacing %s failed: %s\n", path, g_strerror(errno));
  g_free(temp_path);
  g_free(directory);
  return replaced;
}

// What a write that changes nothing still owes to its promise that TRUE means durable: the file
// and its directory entry synced, which writes nothing when they are on disk already.
bool floor_sync_unchanged(const char *path, int fd) {
  if (!floor_makes_the_checks)
    return true;
  gchar *directory = directory_of(path);
  const int directory_fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = fsync(fd) == 0 && directory_fd >= 0 && fsync(directory_fd) == 0;
  if (directory_fd >= 0)
    close(directory_fd);
  g_free(directory);
  return synced;
}

bool floor_save(GKeyFile *key_file, const char *path, mode_t mode) {
  gsize length = 0;
  gchar *text = g_key_file_to_data(key_file, &length, NULL);
  const bool replaced = floor_replace(path, text, length, mode);
  g_free(text);
  return replaced;
}

bool floor_read(const char *path) {
  GError *error = NULL;
  GKeyFile *key_file = floor_load(path, &error);
  if (!key_file)
    return report_failure("floor read", error);
  last_read.enabled = g_key_file_get_boolean(key_file, GROUP, "enabled", &error);
  if (!error)
    last_read.port = g_key_file_get_integer(key_file, GROUP, "port", &error);
  if (!error)
    last_read.timeout = g_key_file_get_double(key_file, GROUP, "timeout", &error);
  gchar *host = error ? NULL : g_key_file_get_string(key_file, GROUP, "host", &error);
  g_key_file_free(key_file);
  if (error)
    return report_failure("floor read", error);
  last_read.host.assign(host);
  g_free(host);
  return true;
}

bool floor_list(const char *path) {
  GError *error = NULL;
  GKeyFile *key_file = floor_load(path, &error);
  if (!key_file)
    return report_failure("floor list", error);
  gsize length = 0;
  gchar **groups = g_key_file_get_groups(key_file, &length);
  last_read.group_count = length;
  g_strfreev(groups);
  g_key_file_free(key_file);
  return true;
}

// The file's bytes and mode, from one open, fstat and read: what a write needs to tell whether it
// would change anything.
// The descriptor stays open for a sync when @ret_fd is given.
gchar *floor_read_with_mode(const char *path, gsize *ret_length, mode_t *ret_mode, int *ret_fd) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    if (fd >= 0)
      close(fd);
    return NULL;
  }
  gchar *contents = static_cast<gchar *>(g_malloc(status.st_size + 1));
  gsize length = 0;
  while (length < static_cast<gsize>(status.st_size)) {
    const ssize_t got = read(fd, contents + length, status.st_size - length);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    length += static_cast<gsize>(got);
  }
  if (ret_fd != NULL)
    *ret_fd = fd;
  else
    close(fd);
  contents[length] = '\0';
  *ret_length = length;
  *ret_mode = status.st_mode;
  return contents;
}

// A careful write skips a change that changes nothing, as the library does: the values it stores
// and the mode are compared with the file's (and the text, when a value changed).
bool floor_set(const char *path, gint port) {
  gsize old_length = 0;
  mode_t old_mode = 0;
  int fd = -1;
  gchar *old_text = floor_read_with_mode(path, &old_length, &old_mode, &fd);
  GKeyFile *key_file = g_key_file_new();
  GError *error = NULL;
  if (old_text != NULL &&
      !g_key_file_load_from_data(key_file, old_text, old_length, LOAD_FLAGS, &error)) {
    g_free(old_text);
    g_key_file_free(key_file);
    close(fd);
    return report_failure("floor write", error);
  }
  const char *const keys[] = {"enabled", "port", "timeout", "host"};
  gchar *old_values[G_N_ELEMENTS(keys)];
  for (gsize i = 0; i < G_N_ELEMENTS(keys); ++i)
    old_values[i] = g_key_file_get_value(key_file, GROUP, keys[i], NULL);
  g_key_file_set_boolean(key_file, GROUP, "enabled", ENABLED);
  g_key_file_set_integer(key_file, GROUP, "port", port);
  g_key_file_set_double(key_file, GROUP, "timeout", TIMEOUT);
  g_key_file_set_string(key_file, GROUP, "host", HOST);
  bool values_unchanged = old_text != NULL;
  for (gsize i = 0; i < G_N_ELEMENTS(keys); ++i) {
    gchar *new_value = g_key_file_get_value(key_file, GROUP, keys[i], NULL);
    values_unchanged &= old_values[i] != NULL && strcmp(old_values[i], new_value) == 0;
    g_free(new_value);
    g_free(old_values[i]);
  }
  bool unchanged = values_unchanged && (old_mode & 07777) == FILE_MODE;
  bool saved = unchanged;
  if (!unchanged) {
    gsize length = 0;
    gchar *text = g_key_file_to_data(key_file, &length, NULL);
    unchanged = old_text != NULL && length == old_length && memcmp(text, old_text, length) == 0 &&
                (old_mode & 07777) == FILE_MODE;
    saved = unchanged || floor_replace(path, text, length, FILE_MODE);
    g_free(text);
  }
  if (unchanged)
    saved = floor_sync_unchanged(path, fd);
  if (fd >= 0)
    close(fd);
  g_free(old_text);
  g_key_file_free(key_file);
  return saved;
}

bool floor_write(const Fixture &fixture) {
  return floor_set(fixture.path.c_str(), fixture.take_next_port());
}

bool floor_write_unchanged(const char *path) { return floor_set(path, PORT); }

// A removal keeps the file's permissions, so it needs the file's mode.
bool floor_remove(const char *path, const char *group, const char *key) {
  GError *error = NULL;
  GKeyFile *key_file = floor_load(path, &error);
  if (!key_file)
    return report_failure("floor remove", error);
  struct stat status;
  const gboolean removed = stat(path, &status) == 0 &&
                           (key ? g_key_file_remove_key(key_file, group, key, &error)
                                : g_key_file_remove_group(key_file, group, &error));
  const bool saved = removed && floor_save(key_file, path, status.st_mode);
  g_key_file_free(key_file);
  if (!removed)
    return report_failure("floor remove", error);
  return saved;
}

bool floor_keys(const char *path) {
  GError *error = NULL;
  GKeyFile *key_file = floor_load(path, &error);
  if (!key_file)
    return report_failure("floor keys", error);
  gsize length = 0;
  gchar **keys = g_key_file_get_keys(key_file, GROUP, &length, &error);
  g_key_file_free(key_file);
  if (!keys)
    return report_failure("floor keys", error);
  last_read.key_count = length;
  g_strfreev(keys);
  return true;
}

bool floor_show(const char *path) {
  GError *error = NULL;
  GKeyFile *key_file = floor_load(path, &error);
  if (!key_file)
    return report_failure("floor show", error);
  gsize count = 0;
  gchar **keys = g_key_file_get_keys(key_file, GROUP, &count, &error);
  std::vector<gchar *> values(count, nullptr);
  for (gsize i = 0; keys != NULL && i < count && error == NULL; ++i)
    values[i] = g_key_file_get_string(key_file, GROUP, keys[i], &error);
  g_key_file_free(key_file);
  const bool shown = keys != NULL && error == NULL;
  if (shown)
    last_read.shown = shown_pairs(keys, values.data(), count);
  for (gchar *value : values)
    g_free(value);
  g_strfreev(keys);
  return shown ? true : report_failure("floor show", error);
}

// The changes of the batch keep the file's permissions, as the library's keep-mode policy does.
bool floor_batch(const char *path) {
  GError *error = NULL;
  GKeyFile *key_file = floor_load(path, &error);
  if (!key_file)
    return report_failure("floor batch", error);
  for (const BatchChange &change : BATCH) {
    switch (change.type) {
      case G_TYPE_BOOLEAN:
        g_key_file_set_boolean(key_file, change.group, change.key, change.value.boolean);
        break;
      case G_TYPE_INT:
        g_key_file_set_integer(key_file, change.group, change.key, change.value.integer);
        break;
      case G_TYPE_INT64:
        g_key_file_set_int64(key_file, change.group, change.key, change.value.int64);
        break;
      case G_TYPE_UINT64:
        g_key_file_set_uint64(key_file, change.group, change.key, change.value.uint64);
        break;
      case G_TYPE_DOUBLE:
        g_key_file_set_double(key_file, change.group, change.key, change.value.number);
        break;
      default:
        g_key_file_set_string(key_file, change.group, change.key, change.value.string);
    }
  }
  struct stat status;
  const bool saved = stat(path, &status) == 0 && floor_save(key_file, path, status.st_mode);
  g_key_file_free(key_file);
  return saved;
}

bool floor_remove_key(const char *path) { return floor_remove(path, GROUP, REMOVED_KEY); }

bool floor_remove_group(const char *path) { return floor_remove(path, REMOVED_GROUP, NULL); }

bool floor_read_strings(const Fixture &fixture) {
  const StringReads &reads = *fixture.string_reads;
  GError *error = NULL;
  GKeyFile *key_file = floor_load(fixture.path.c_str(), &error);
  if (!key_file)
    return report_failure("floor read strings", error);
  for (const std::string &key : reads.keys) {
    gchar *value = g_key_file_get_string(key_file, STRINGS_GROUP, key.c_str(), &error);
    if (value == NULL) {
      g_key_file_free(key_file);
      return report_failure("floor read strings", error);
    }
    if (&key == &reads.keys.back())
      last_read.last_string.assign(value);
    g_free(value);
  }
  last_read.strings_read = reads.keys.size();
  g_key_file_free(key_file);
  return true;
}

// ---- Cases ---------------------------------------------------------------------------------------

using OperationFunction = bool (*)(const Fixture &fixture);

struct Operation {
  const char *name;
  OperationFunction library;
  OperationFunction floor;
  bool changes_text;    // the file must be restored after each run
  bool moves_comments;  // the library places comments where bare GLib does not
  Content content;
};

template <bool (*function)(const char *path)>
bool on_path(const Fixture &fixture) {
  return function(fixture.path.c_str());
}

const Operation OPERATIONS[] = {
    {"read", on_path<library_read>, on_path<floor_read>, false, false, Content::kParameters},
    {"list", on_path<library_list>, on_path<floor_list>, false, false, Content::kParameters},
    {"write", library_write, floor_write, false, false, Content::kParameters},
    {"write_unchanged", on_path<library_write_unchanged>, on_path<floor_write_unchanged>, false,
     false, Content::kParameters},
    {"remove_key", on_path<library_remove_key>, on_path<floor_remove_key>, true, false,
     Content::kParameters},
    {"remove_group", on_path<library_remove_group>, on_path<floor_remove_group>, true, true,
     Content::kParameters},
    {"read_strings", library_read_strings, floor_read_strings, false, false, Content::kStrings},
    {"keys", on_path<library_keys>, on_path<floor_keys>, false, false, Content::kParameters},
    {"show", on_path<library_show>, on_path<floor_show>, false, false, Content::kParameters},
    {"batch", on_path<library_batch>, on_path<floor_batch>, true, false, Content::kParameters},
};
const Operation &READ = OPERATIONS[0];
const Operation &WRITE = OPERATIONS[2];
const Operation &WRITE_UNCHANGED = OPERATIONS[3];

std::vector<int> key_counts_of(const Operation &operation) {
  if (operation.content == Content::kStrings)
    return std::vector<int>(std::begin(STRING_KEY_COUNTS), std::end(STRING_KEY_COUNTS));
  return std::vector<int>(std::begin(KEY_COUNTS), std::end(KEY_COUNTS));
}

struct Case {
  std::string name;  // "<operation>/<library|floor>/keys:<n>/entries:<m>"
  const Operation *operation;
  OperationFunction function;
  int keys;
  int entries;
};

Case make_case(const Operation &operation, bool library, int keys, int entries) {
  return {std::string(operation.name) + (library ? "/library" : "/floor") + "/keys:" +
              std::to_string(keys) + "/entries:" + std::to_string(entries),
          &operation, library ? operation.library : operation.floor, keys, entries};
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const Operation &operation : OPERATIONS)
    for (int keys : key_counts_of(operation))
      for (bool library : {true, false})
        cases.push_back(make_case(operation, library, keys, 0));
  for (bool library : {true, false})
    cases.push_back(make_case(WRITE, library, CROWDED_KEYS, CROWDED_ENTRIES));
  return cases;
}

const Fixture &fixture_of(const Case &c) {
  return fixture_for(c.keys, c.entries, c.operation->content);
}

// Restores the file and runs the case once, so that what is measured afterwards finds GLib, the
// loader's bindings and the file in the state every later run finds them in.
const Fixture &prepare(const Case &c) {
  const Fixture &fixture = fixture_of(c);
  fixture.restore();
  if (!c.function(fixture))
    exit(2);
  fixture.restore();
  return fixture;
}

// Two cases timed side by side: a budget compares @first with @second (the library with the floor,
// or a case with the one it is held to), so the two take turns in every iteration, the order
// swapped each time. A busy spell of the machine then falls on both alike, and the median over
// several runs of the ratio of their times is what a verdict takes.
struct Pair {
  std::string name;  // "<comparison>/keys:<n>"
  Case first;
  Case second;
};

std::vector<Pair> all_pairs() {
  std::vector<Pair> pairs;
  for (const Operation &operation : OPERATIONS)
    for (int keys : key_counts_of(operation))
      pairs.push_back({std::string(operation.name) + "/keys:" + std::to_string(keys),
                       make_case(operation, true, keys, 0), make_case(operation, false, keys, 0)});
  // A write that changes nothing against a read of the same file.
  for (int keys : KEY_COUNTS)
    pairs.push_back({"unchanged_write_vs_read/keys:" + std::to_string(keys),
                     make_case(WRITE_UNCHANGED, true, keys, 0), make_case(READ, true, keys, 0)});
  // A write among CROWDED_ENTRIES other entries against the same write in an empty directory.
  for (bool library : {true, false})
    pairs.push_back({std::string(library ? "crowded_library" : "crowded_floor") + "/keys:" +
                         std::to_string(CROWDED_KEYS),
                     make_case(WRITE, library, CROWDED_KEYS, CROWDED_ENTRIES),
                     make_case(WRITE, library, CROWDED_KEYS, 0)});
  return pairs;
}

double now_seconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// The wall time of one run of @c; putting its file back is not counted.
double time_once(const Case &c, const Fixture &fixture, benchmark::State &state) {
  if (c.operation->changes_text)
    fixture.restore();
  const double start = now_seconds();
  const bool done = c.function(fixture);
  const double elapsed = now_seconds() - start;
  if (!done)
    state.SkipWithError("the operation failed");
  return elapsed;
}

void run_pair(benchmark::State &state, const Pair &pair) {
  const Fixture &first_fixture = prepare(pair.first);
  const Fixture &second_fixture = prepare(pair.second);
  double first_total = 0, second_total = 0;
  bool first_goes_first = true;
  for (auto _ : state) {
    double first, second;
    if (first_goes_first) {
      first = time_once(pair.first, first_fixture, state);
      second = time_once(pair.second, second_fixture, state);
    } else {
      second = time_once(pair.second, second_fixture, state);
      first = time_once(pair.first, first_fixture, state);
    }
    first_goes_first = !first_goes_first;
    first_total += first;
    second_total += second;
    state.SetIterationTime(first + second);
  }
  state.counters["first_us"] =
      benchmark::Counter(first_total * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["second_us"] =
      benchmark::Counter(second_total * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = second_total > 0 ? first_total / second_total : 0;
}

// ---- Modes ---------------------------------------------------------------------------------------

// The groups, keys and values of @text, in order, one line each: what two texts must share when
// their comments may stand in different places.
std::string content_of(const std::string &text) {
  KeyFilePtr key_file(g_key_file_new());
  if (!g_key_file_load_from_data(key_file.get(), text.data(), text.size(), G_KEY_FILE_NONE, NULL))
    return "(does not parse)";
  std::string content;
  gchar **groups = g_key_file_get_groups(key_file.get(), NULL);
  for (gchar **group = groups; *group != NULL; ++group) {
    content += std::string("[") + *group + "]\n";
    gchar **keys = g_key_file_get_keys(key_file.get(), *group, NULL, NULL);
    for (gchar **key = keys; key != NULL && *key != NULL; ++key) {
      gchar *value = g_key_file_get_value(key_file.get(), *group, *key, NULL);
      content += std::string(*key) + "=" + (value != NULL ? value : "") + "\n";
      g_free(value);
    }
    g_strfreev(keys);
  }
  g_strfreev(groups);
  return content;
}

// Library and floor must leave the same file and read the same values; a write must change the
// file, and an unchanged write and the reads must leave it as it was. Removing a group, the library keeps
// the next group's comment in its place where bare GLib moves the removed group's one there, so
// for that operation the two files need only hold the same groups, keys and values.
int verify(const std::vector<Case> &cases) {
  int failures = 0;
  for (size_t i = 0; i + 1 < cases.size(); i += 2) {
    const Case &library = cases[i];
    const Case &floor = cases[i + 1];
    const Fixture &fixture = fixture_of(library);
    fixture.restore();
    last_read = {};
    const bool library_done = library.function(fixture);
    const ReadValues library_values = last_read;
    const std::string library_text = read_whole_file(fixture.path);
    fixture.restore();
    last_read = {};
    const bool floor_done = floor.function(fixture);
    const std::string floor_text = read_whole_file(fixture.path);
    fixture.restore();
    const bool same_values = library_values.enabled == last_read.enabled &&
                             library_values.port == last_read.port &&
                             library_values.timeout == last_read.timeout &&
                             library_values.host == last_read.host &&
                             library_values.group_count == last_read.group_count &&
                             library_values.strings_read == last_read.strings_read &&
                             library_values.last_string == last_read.last_string &&
                             library_values.key_count == last_read.key_count &&
                             library_values.shown == last_read.shown;
    const bool writes = library.operation->changes_text || library.operation == &WRITE;
    const bool text_as_expected =
        writes ? library_text != fixture.text : library_text == fixture.text;
    const bool same_text = library.operation->moves_comments
                               ? content_of(library_text) == content_of(floor_text)
                               : library_text == floor_text;
    const bool same = library_done && floor_done && same_values && same_text && text_as_expected;
    printf("%-50s %s\n", library.name.c_str(), same ? "same as the floor" : "DIFFERS");
    failures += !same;
  }
  return failures == 0 ? 0 : 1;
}

const Case *find_case(const std::vector<Case> &cases, const char *name) {
  for (const Case &c : cases)
    if (c.name == name)
      return &c;
  fprintf(stderr, "bench_parameter_file: no case %s (see --list-cases)\n", name);
  exit(2);
}

// Only the operation itself is collected: valgrind runs with --collect-atstart=no and each run is
// framed by two toggles; the restore between runs is not counted. With --instr-atstart=no as well,
// making the files and the warm-up run are not even instrumented, which saves most of the time.
int run_under_callgrind(const Case &c, int repetitions) {
  const Fixture &fixture = prepare(c);
  CALLGRIND_START_INSTRUMENTATION;
  for (int i = 0; i < repetitions; ++i) {
    CALLGRIND_TOGGLE_COLLECT;
    const bool done = c.function(fixture);
    CALLGRIND_TOGGLE_COLLECT;
    if (!done)
      return 2;
    if (c.operation->changes_text)
      fixture.restore();
  }
  CALLGRIND_STOP_INSTRUMENTATION;
  printf("%s repetitions=%d\n", c.name.c_str(), repetitions);
  return 0;
}

// strace sees every system call of the process; the markers tell the operation's own from those of
// making and restoring the files.
int run_for_strace(const Case &c, int repetitions) {
  const Fixture &fixture = prepare(c);
  for (int i = 0; i < repetitions; ++i) {
    if (c.operation->changes_text)
      fixture.restore();
    (void)access(SYSCALL_MARK_START, F_OK);
    const bool done = c.function(fixture);
    (void)access(SYSCALL_MARK_END, F_OK);
    if (!done)
      return 2;
  }
  return 0;
}

using HeapMeterCall = long (*)();

HeapMeterCall heap_meter_call(const char *name) {
  return reinterpret_cast<HeapMeterCall>(dlsym(RTLD_DEFAULT, name));
}

// The meter counts every heap byte of the process, GLib's included. It is preloaded for the
// memory mode only, so that the other modes run without its cost.
void reexecute_with_heap_meter(char **argv) {
  if (heap_meter_call("heap_meter_peak") != nullptr)
    return;
  // GLib's slice allocator would keep freed blocks in caches of its own, hiding them from a count
  // of malloc's live bytes.
  setenv("G_SLICE", "always-malloc", 1);
  setenv("LD_PRELOAD", HEAP_METER_PATH, 1);
  execv("/proc/self/exe", argv);
  fail("cannot re-execute with", HEAP_METER_PATH);
}

int measure_memory(const std::vector<Case> &cases) {
  const HeapMeterCall reset_peak = heap_meter_call("heap_meter_reset_peak");
  const HeapMeterCall peak = heap_meter_call("heap_meter_peak");
  for (const Case &c : cases) {
    const Fixture &fixture = prepare(c);
    const long baseline = reset_peak();
    if (!c.function(fixture))
      return 2;
    printf("%s peak_bytes=%ld\n", c.name.c_str(), peak() - baseline);
    fflush(stdout);
  }
  return 0;
}

const char *option_value(const char *argument, const char *option) {
  const size_t length = strlen(option);
  return strncmp(argument, option, length) == 0 && argument[length] == '=' ? argument + length + 1
                                                                           : nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  const char *directory = getenv("VEXLO_BENCH_DIR") ? getenv("VEXLO_BENCH_DIR") : "/dev/shm";
  const char *callgrind_case = nullptr;
  const char *syscalls_case = nullptr;
  int repetitions = 1;
  bool list = false, check = false, memory = false;
  std::vector<char *> benchmark_args = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (const char *value = option_value(argv[i], "--directory"))
      directory = value;
    else if (const char *value = option_value(argv[i], "--callgrind"))
      callgrind_case = value;
    else if (const char *value = option_value(argv[i], "--syscalls"))
      syscalls_case = value;
    else if (const char *value = option_value(argv[i], "--repetitions"))
      repetitions = atoi(value);
    else if (strcmp(argv[i], "--list-cases") == 0)
      list = true;
    else if (strcmp(argv[i], "--verify") == 0)
      check = true;
    else if (strcmp(argv[i], "--memory") == 0)
      memory = true;
    else if (strcmp(argv[i], "--floor-checks") == 0)
      floor_makes_the_checks = true;
    else
      benchmark_args.push_back(argv[i]);
  }

  const std::vector<Case> cases = all_cases();
  if (list) {
    for (const Case &c : cases)
      printf("%s\n", c.name.c_str());
    return 0;
  }
  if (memory)
    reexecute_with_heap_meter(argv);
  create_bench_root(directory);
  if (check)
    return verify(cases);
  if (callgrind_case)
    return run_under_callgrind(*find_case(cases, callgrind_case), repetitions);
  if (syscalls_case)
    return run_for_strace(*find_case(cases, syscalls_case), repetitions);
  if (memory)
    return measure_memory(cases);

  for (const Pair &pair : all_pairs())
    benchmark::RegisterBenchmark(pair.name.c_str(), run_pair, pair)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  int benchmark_argc = static_cast<int>(benchmark_args.size());
  benchmark::Initialize(&benchmark_argc, benchmark_args.data());
  if (benchmark::ReportUnrecognizedArguments(benchmark_argc, benchmark_args.data()))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
