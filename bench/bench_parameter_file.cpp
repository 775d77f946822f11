// The library against the floor: every operation through the public API, and the same work done
// with bare GLib and libc in this binary, on the same files, in one run.
//
// Modes (bench/run.sh drives them all):
//   (none)                Google Benchmark: each pair of cases (library and floor, or two cases
//                         a budget compares) timed side by side, the two taking turns in every
//                         iteration; its --benchmark_* flags apply
//   --list-cases          the case names, one a line
//   --syscalls=CASE       runs CASE --repetitions=N times, each run framed by two marker calls
//                         (access() of SYSCALL_MARK_START and SYSCALL_MARK_END), for strace; with
//                         --floor-checks, prints the purpose of each call of the last run
//   --verify              checks that library and floor give the same result on every file
//   --callgrind=CASE      runs CASE --repetitions=N times with callgrind collecting only around
//                         the operation itself (run under valgrind --tool=callgrind
//                         --instr-atstart=no --collect-atstart=no)
//   --memory              the peak heap growth of one operation, per case (re-executes itself with
//                         the heap meter preloaded)
//   --floor-checks        the floor is the checked floor: it makes exactly the library's system
//                         calls, in the library's order and for the same purposes (the path
//                         resolved without links, the pin and the reopen, the writers' lock, the
//                         exchange of names, the syncs), around the same GLib work, so that
//                         against it what is timed is everything the library does beyond its
//                         calls; the timed mode then also times the lock alone ("lock/keys:N")
// Files live in a fresh directory under --directory=DIR, else $VEXLO_BENCH_DIR, else /dev/shm: a
// tmpfs, so that the figures are the CPU's, not the disk's.

#include <benchmark/benchmark.h>
#include <glib-object.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
// The sizes at which the writers' lock is timed alone.
constexpr int LOCK_KEY_COUNTS[] = {10, 100};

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
// The mode a change of the permissions alone gives the file.
constexpr mode_t CHANGED_MODE = 0640;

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
  void remove() const {
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      fail("cannot remove", path);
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

bool library_write_missing(const char *path) { return library_set(path, PORT); }

// The values the file holds, with other permissions: a change of the mode alone.
bool library_write_mode(const char *path) {
  GError *error = NULL;
  if (!vexlo_set_group_name_and_key_value_pairs_mode(&error, path, CHANGED_MODE, GROUP,
                                                     "enabled", G_TYPE_BOOLEAN, ENABLED,
                                                     "port", G_TYPE_INT, PORT,
                                                     "timeout", G_TYPE_DOUBLE, TIMEOUT,
                                                     "host", G_TYPE_STRING, HOST,
                                                     NULL))
    return report_failure("vexlo_set_group_name_and_key_value_pairs_mode", error);
  return true;
}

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

// Set by --floor-checks: the floor then makes the library's system calls, in its order and for its
// purposes (the checked floor below), around the same GLib work.
bool floor_makes_the_checks = false;
// Set for the checked floor's runs that time it without the writers' lock.
bool floor_skips_the_lock = false;

// The purposes of the checked floor's system calls, in the order it made them, for --syscalls: the
// report pairs the calls strace saw in a run with these. Null outside that mode.
std::vector<const char *> *noted_purposes = nullptr;

// Makes the system call that @result comes from count for @purpose.
template <typename Result>
Result step(const char *purpose, Result result) {
  if (noted_purposes != nullptr)
    noted_purposes->push_back(purpose);
  return result;
}

// The directory part of @path.
gchar *directory_of(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? g_strndup(path, slash > path ? slash - path : 1) : g_strdup(".");
}

// ---- The plain floor: the file by its path, a durable replace, no lock

// The durable replace: temporary file beside the target, write, fchmod, fsync, rename, fsync of
// the directory.
bool plain_replace(const char *path, const gchar *text, gsize length, mode_t mode) {
  const char *slash = strrchr(path, '/');
  gchar *directory = directory_of(path);
  gchar *temp_path = g_strdup_printf("%s/.%s.XXXXXX", directory, slash ? slash + 1 : path);
  const int fd = mkostemp(temp_path, O_CLOEXEC);
  bool replaced = false;
  if (fd >= 0) {
    gsize done = 0;
    while (done < length) {
      const ssize_t written = write(fd, text + done, length - done);
      if (written < 0 && errno != EINTR)
        break;
      if (written > 0)
        done += static_cast<gsize>(written);
    }
    const bool synced = done == length && fchmod(fd, mode & 07777) == 0 && fsync(fd) == 0;
    if (close(fd) == 0 && synced && rename(temp_path, path) == 0) {
      const int directory_fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      replaced = directory_fd >= 0 && fsync(directory_fd) == 0;
      if (directory_fd >= 0)
        close(directory_fd);
    } else {
      unlink(temp_path);
    }
  }
  if (!replaced)
    fprintf(stderr, "bench_parameter_file: replacing %s failed: %s\n", path, g_strerror(errno));
  g_free(temp_path);
  g_free(directory);
  return replaced;
}

// Reads the whole of @fd, of @size bytes by its status, into a NUL-terminated buffer.
gchar *read_all(int fd, gsize size, gsize *ret_length, const char *purpose) {
  gchar *contents = static_cast<gchar *>(g_malloc(size + 1));
  gsize length = 0;
  while (length < size) {
    const ssize_t got = step(purpose, read(fd, contents + length, size - length));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    length += static_cast<gsize>(got);
  }
  contents[length] = '\0';
  *ret_length = length;
  return contents;
}

// ---- The checked floor: the library's calls, each for its purpose, in the fewest lines

const char CLOSE_FILE[] = "the file read let go of";
const char CLOSE_DIRECTORY[] = "the directory let go of";

// The file of a change or a read, found and opened as the library finds and opens it.
struct CheckedFile {
  gchar *directory_path = nullptr;
  gchar *name = nullptr;
  int directory = -1;
  int pinned = -1;
  bool exists = false;
  int fd = -1;
  struct stat status = {};
  ~CheckedFile() {
    g_free(directory_path);
    g_free(name);
  }
};

// The directory without following any link on the way (a path that holds one is walked a component
// at a time by the library, each link passing the links rule; the benchmark's paths hold none),
// then what its name holds, not followed, pinned; nothing there is no failure.
bool checked_find(const char *path, CheckedFile *f) {
  f->directory_path = directory_of(path);
  f->name = g_path_get_basename(path);
  struct open_how how = {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  f->directory = static_cast<int>(step(
      "the directory, in one call that refuses every link on the way: what every later call "
      "works in, so that the file read and the file replaced are found in the same directory",
      syscall(SYS_openat2, AT_FDCWD, f->directory_path, &how, sizeof how)));
  if (f->directory < 0)
    return false;
  f->pinned = step("the pin: what the name holds, not followed, held without opening it; nothing "
                   "there is no failure",
                   openat(f->directory, f->name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (f->pinned < 0)
    return errno == ENOENT;
  f->exists = step("what is pinned: a regular file, or a link that the links rule may let the "
                   "library follow",
                   fstat(f->pinned, &f->status)) == 0;
  return f->exists && S_ISREG(f->status.st_mode);
}

// The reopen of the object @pinned holds through /proc with @flags, for real, whatever the name
// holds by now; the pin let go of.
int checked_reopen(int pinned, int flags) {
  char pinned_path[32];
  g_snprintf(pinned_path, sizeof pinned_path, "/proc/self/fd/%d", pinned);
  const int fd = step("the reopen of the object pinned, for real, whatever the name holds by now",
                      open(pinned_path, flags | O_CLOEXEC));
  step("the pin let go of", close(pinned));
  return fd;
}

// The pin (O_PATH opens nothing: a FIFO swapped in is not released, a device does not act), its
// kind, and the reopen of that very object through /proc with @flags.
int checked_open_pinned(const CheckedFile &f, int flags, struct stat *ret_status) {
  const int pinned = step("the pin: the object at the name held without opening it",
                          openat(f.directory, f.name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (pinned < 0)
    return -1;
  if (step("what is pinned is a regular file", fstat(pinned, ret_status)) != 0 ||
      !S_ISREG(ret_status->st_mode)) {
    step("the pin let go of", close(pinned));
    return -1;
  }
  return checked_reopen(pinned, flags);
}

// Finds and opens the file at @path for a change, and checks that the directory lets the file be
// taken over.
bool checked_open(const char *path, CheckedFile *f) {
  if (!checked_find(path, f))
    return false;
  if (!f->exists)
    return true;
  f->fd = checked_reopen(f->pinned, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  f->pinned = -1;
  struct stat directory;
  if (f->fd >= 0 &&
      step("the directory's mode and owner: another user's file in a sticky directory that "
           "others may write is not taken over",
           fstat(f->directory, &directory)) != 0)
    return false;
  return f->fd >= 0;
}

// The file of a read, by a path without links: pinned in one call that refuses every link on the
// way and at the end (a path that holds one is walked by the library as for a change), its kind,
// and the reopen of the object pinned; no directory is opened.
bool checked_open_for_read(const char *path, CheckedFile *f) {
  struct open_how how = {};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const int pinned = static_cast<int>(
      step("the pin: the file held without opening it, in one call that refuses every link on "
           "the way and at the end",
           syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how)));
  if (pinned < 0)
    return false;
  char pinned_path[32];
  g_snprintf(pinned_path, sizeof pinned_path, "/proc/self/fd/%d", pinned);
  if (step("what is pinned is a regular file", fstat(pinned, &f->status)) == 0 &&
      S_ISREG(f->status.st_mode))
    f->fd = step("the reopen of the object pinned, for real, whatever the name holds by now",
                 open(pinned_path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  step("the pin let go of", close(pinned));
  f->exists = f->fd >= 0;
  return f->exists;
}

gchar *checked_read_text(const CheckedFile &f, gsize *ret_length) {
  return read_all(f.fd, static_cast<gsize>(f.status.st_size), ret_length,
                  "the whole file, of the size its status gives");
}

void checked_close(CheckedFile *f) {
  if (f->pinned >= 0)
    step("the pin let go of", close(f->pinned));
  if (f->fd >= 0)
    step(CLOSE_FILE, close(f->fd));
  if (f->directory >= 0)
    step(CLOSE_DIRECTORY, close(f->directory));
}

// The writers' lock ".NAME.mirelo-lock", made whole without a name and then named, and the
// temporary file's name ".NAME.mirelo-tmp.<18 hex digits>" that it records.
struct CheckedLock {
  int fd = -1;
  gchar *name = nullptr;
  gchar *temp_name = nullptr;
  bool target_exists = false;
  struct stat target = {};
  struct stat directory = {};
  uid_t euid = 0;
  ~CheckedLock() {
    g_free(name);
    g_free(temp_name);
  }
};

// What the name holds (before the lock is taken, what the change read), and whether the caller may
// write it; before the lock is taken, also who the writer is and, for a new file, the directory
// whose permissions its lock takes.
bool look_at_target(const CheckedFile &f, CheckedLock *lock, bool held) {
  if (!held)
    lock->euid = step("who the writer is: root may write any file (else its owner may, else the "
                      "kernel is asked) and gives the lock to the file's owner",
                      geteuid());
  // Before the lock is taken, what the change read shapes it: no lookup of its own.
  if (held) {
    lock->target_exists = step("the version every write under the lock must replace",
                               fstatat(f.directory, f.name, &lock->target,
                                       AT_SYMLINK_NOFOLLOW)) == 0;
    if (!lock->target_exists && errno != ENOENT)
      return false;
  } else {
    lock->target_exists = f.exists;
    lock->target = f.status;
  }
  if (!held && !lock->target_exists &&
      step("the directory, whose permissions a lock of a new file takes",
           fstat(f.directory, &lock->directory)) != 0)
    return false;
  // The benchmark's files are the caller's: no access check.
  return !lock->target_exists || lock->euid == 0 || lock->target.st_uid == lock->euid;
}

bool name_temp_file(const CheckedFile &f, CheckedLock *lock) {
  guchar random_bytes[9];
  if (step("72 random bits for the temporary file's name, which the lock records",
           getrandom(random_bytes, sizeof random_bytes, 0)) != sizeof random_bytes)
    return false;
  lock->name = g_strdup_printf(".%s.mirelo-lock", f.name);
  lock->temp_name = g_strdup_printf(".%s.mirelo-tmp.%02x%02x%02x%02x%02x%02x%02x%02x%02x", f.name,
                                    random_bytes[0], random_bytes[1], random_bytes[2],
                                    random_bytes[3], random_bytes[4], random_bytes[5],
                                    random_bytes[6], random_bytes[7], random_bytes[8]);
  return true;
}

bool checked_lock(const CheckedFile &f, CheckedLock *lock) {
  if (!look_at_target(f, lock, false))
    return false;
  lock->fd = step("the lock, made without a name so that no writer ever finds one half made",
                  openat(f.directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (lock->fd < 0)
    return false;
  // Read and write for the owner, and for the group where it may write the file (or, for a new
  // file, the directory); root gives it to the file's owner.
  const bool give_away = lock->euid == 0 && lock->target_exists && lock->target.st_uid != 0;
  const mode_t writable = lock->target_exists ? lock->target.st_mode : lock->directory.st_mode;
  const mode_t lock_mode = (writable & S_IWGRP) ? 0660 : 0600;
  struct stat made;
  if (step("the lock's owner and permissions as made", fstat(lock->fd, &made)) != 0 ||
      (give_away && step("the lock given to the file's owner",
                         fchown(lock->fd, lock->target.st_uid, lock->target.st_gid)) != 0))
    return false;
  if ((give_away || (made.st_mode & 07777) != lock_mode) &&
      (step("the lock opened to the group that may write the file", fchmod(lock->fd, lock_mode)) !=
           0 ||
       step("its owner and permissions on disk before it is named: a power cut never leaves "
            "another writer a lock it cannot open",
            fsync(lock->fd)) != 0))
    return false;
  const size_t temp_length = strlen(lock->temp_name);
  char lock_path[32];
  g_snprintf(lock_path, sizeof lock_path, "/proc/self/fd/%d", lock->fd);
  return step("the temporary file's name recorded, for a writer that takes over after a crash "
              "to remove it",
              pwrite(lock->fd, lock->temp_name, temp_length, 0)) ==
             static_cast<ssize_t>(temp_length) &&
         step("the lock held, before anyone can see it", flock(lock->fd, LOCK_EX)) == 0 &&
         step("the lock named; fails when another writer's stands there",
              linkat(AT_FDCWD, lock_path, f.directory, lock->name, AT_SYMLINK_FOLLOW)) == 0 &&
         look_at_target(f, lock, true);
}

void checked_unlock(const CheckedFile &f, CheckedLock *lock) {
  struct stat named;
  if (step("the lock's name still holds this writer's lock",
           fstatat(f.directory, lock->name, &named, AT_SYMLINK_NOFOLLOW)) == 0)
    step("the lock removed before it is let go of", unlinkat(f.directory, lock->name, 0));
  step("the lock let go of", close(lock->fd));
}

// The temporary file beside the target under the recorded name, filled and synced, put at the
// name in place of the version the lock found (or of nothing), and the directory synced.
bool checked_replace(const CheckedFile &f, const CheckedLock &lock, const gchar *text,
                     gsize length, mode_t mode) {
  const int temp = step("the temporary file beside the target, under the recorded name",
                        openat(f.directory, lock.temp_name,
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat made;
  if (temp < 0 || step("its owner, which becomes the file's where they differ",
                       fstat(temp, &made)) != 0)
    return false;
  gsize done = 0;
  while (done < length) {
    const ssize_t written = step("the new text", write(temp, text + done, length - done));
    if (written < 0 && errno != EINTR)
      return false;
    if (written > 0)
      done += static_cast<gsize>(written);
  }
  struct stat came_out;
  const bool placed =
      step("exactly the permissions asked for (fchmod is not subject to the umask)",
           fchmod(temp, mode & 07777)) == 0 &&
      step("the new contents and permissions on disk before the name leads to them",
           fsync(temp)) == 0 &&
      (lock.target_exists
           ? step("the names exchanged: the new version at the name, the old one out under the "
                  "temporary name",
                  renameat2(f.directory, lock.temp_name, f.directory, f.name,
                            RENAME_EXCHANGE)) == 0 &&
                 step("what came out is the version the lock found (put back otherwise)",
                      fstatat(f.directory, lock.temp_name, &came_out, AT_SYMLINK_NOFOLLOW)) == 0 &&
                 step("the old version removed", unlinkat(f.directory, lock.temp_name, 0)) == 0
           : step("the new file put at the name, which must still be free",
                  renameat2(f.directory, lock.temp_name, f.directory, f.name,
                            RENAME_NOREPLACE)) == 0) &&
      step("the rename on disk: without it a power cut can bring the old file back",
           fsync(f.directory)) == 0;
  return step("the temporary file let go of, a late error of the write reported", close(temp)) ==
             0 &&
         placed;
}

// A change of the permissions alone: the file at the name, pinned and reopened, checked to be
// the version the lock found, and given the permissions in place.
bool checked_set_mode(const CheckedFile &f, mode_t mode) {
  struct stat pinned, opened;
  const int fd = checked_open_pinned(f, O_RDONLY | O_NONBLOCK, &pinned);
  const bool set = fd >= 0 &&
                   step("it is the version the lock found", fstat(fd, &opened)) == 0 &&
                   step("the new permissions, on the file itself", fchmod(fd, mode & 07777)) ==
                       0 &&
                   step("the permissions on disk", fsync(fd)) == 0;
  return fd >= 0 && step("the file let go of, a late error reported", close(fd)) == 0 && set;
}

// What a change leaves to write.
enum class FloorWrite { kNothing, kModeOnly, kContents };

// Writes what @need says under the writers' lock; a change that writes nothing syncs the file and
// its directory, as TRUE means durable even after an earlier failed sync.
bool checked_write(CheckedFile *f, FloorWrite need, const gchar *text, gsize length, mode_t mode) {
  bool written = false;
  if (need == FloorWrite::kNothing) {
    written = step("the file synced: what it holds is on disk", fsync(f->fd)) == 0 &&
              step("its directory entry synced", fsync(f->directory)) == 0;
  } else {
    CheckedLock lock;
    // Without the lock (to time the lock alone), the write replaces the version it read. With
    // it, the version the lock found once held must be the one the change was computed from
    // (else the file is read again): no call of its own.
    lock.target_exists = f->exists;
    const bool locked =
        name_temp_file(*f, &lock) &&
        (floor_skips_the_lock ||
         (checked_lock(*f, &lock) && lock.target_exists == f->exists &&
          (!f->exists || (lock.target.st_ino == f->status.st_ino &&
                          lock.target.st_dev == f->status.st_dev &&
                          lock.target.st_size == f->status.st_size))));
    written = locked && (need == FloorWrite::kModeOnly
                             ? checked_set_mode(*f, mode)
                             : checked_replace(*f, lock, text, length, mode));
    if (lock.fd >= 0)
      checked_unlock(*f, &lock);
  }
  checked_close(f);
  return written;
}

// ---- Both floors

// The key file at @path, for a read.
GKeyFile *floor_load(const char *path, GError **error) {
  gchar *contents = NULL;
  gsize length = 0;
  if (floor_makes_the_checks) {
    CheckedFile f;
    if (checked_open_for_read(path, &f))
      contents = checked_read_text(f, &length);
    checked_close(&f);
    if (contents == NULL) {
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "cannot read %s", path);
      return NULL;
    }
  } else if (!g_file_get_contents(path, &contents, &length, error)) {
    return NULL;
  }
  GKeyFile *key_file = g_key_file_new();
  const gboolean loaded = g_key_file_load_from_data(key_file, contents, length, LOAD_FLAGS, error);
  g_free(contents);
  if (!loaded) {
    g_key_file_free(key_file);
    return NULL;
  }
  return key_file;
}

// What a change does to the key file of the file it read: returns whether it could, and sets
// @ret_values_unchanged when every value it stored was there already (a careful writer then
// neither serialises nor compares texts).
using FloorEdit = bool (*)(GKeyFile *key_file, const void *context, bool *ret_values_unchanged,
                           GError **error);

constexpr mode_t KEEP_MODE = static_cast<mode_t>(-1);

// A change: the file read, parsed, edited, and written when that changes its text or mode (a
// careful writer skips a change that changes nothing, as the library does). The plain floor reads
// the file with one open, fstat and read, keeps the descriptor for a change of the mode alone and
// replaces the file by its path; the checked floor makes the library's calls.
bool floor_change(const char *path, FloorEdit edit, const void *context, mode_t mode) {
  CheckedFile f;
  gchar *old_text = NULL;
  gsize old_length = 0;
  if (floor_makes_the_checks) {
    if (!checked_open(path, &f)) {
      checked_close(&f);
      return false;
    }
  } else {
    f.fd = open(path, O_RDONLY | O_CLOEXEC);
    f.exists = f.fd >= 0 && fstat(f.fd, &f.status) == 0;
    if (!f.exists && errno != ENOENT) {
      checked_close(&f);
      return false;
    }
  }
  if (f.exists)
    old_text = read_all(f.fd, static_cast<gsize>(f.status.st_size), &old_length,
                        "the whole file, of the size its status gives");
  const mode_t new_mode = (mode == KEEP_MODE ? f.status.st_mode : mode) & 07777;
  GKeyFile *key_file = g_key_file_new();
  GError *error = NULL;
  bool values_unchanged = false;
  const bool edited =
      (old_text == NULL ||
       g_key_file_load_from_data(key_file, old_text, old_length, LOAD_FLAGS, &error)) &&
      edit(key_file, context, &values_unchanged, &error);
  if (!edited) {
    g_free(old_text);
    g_key_file_free(key_file);
    checked_close(&f);
    return report_failure("floor change", error);
  }
  gchar *text = NULL;
  gsize length = 0;
  const bool same_mode = f.exists && (f.status.st_mode & 07777) == new_mode;
  FloorWrite need = f.exists && values_unchanged ? FloorWrite::kModeOnly : FloorWrite::kContents;
  if (need == FloorWrite::kContents) {
    text = g_key_file_to_data(key_file, &length, NULL);
    if (f.exists && length == old_length && memcmp(text, old_text, length) == 0)
      need = FloorWrite::kModeOnly;
  }
  if (need == FloorWrite::kModeOnly && same_mode)
    need = FloorWrite::kNothing;
  g_free(old_text);
  bool written;
  if (floor_makes_the_checks) {
    written = checked_write(&f, need, text, length, new_mode);
  } else {
    written = need == FloorWrite::kNothing ||
              (need == FloorWrite::kModeOnly
                   ? fchmod(f.fd, new_mode) == 0 && fsync(f.fd) == 0
                   : plain_replace(path, text, length, new_mode));
    checked_close(&f);
  }
  g_free(text);
  g_key_file_free(key_file);
  return written;
}

// ---- The operations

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

// The four typed values of the writes, the port as given; the values they replace are compared
// as text, which is how the key file holds them.
bool set_values(GKeyFile *key_file, const void *context, bool *ret_values_unchanged, GError **) {
  const gint port = *static_cast<const gint *>(context);
  const char *const keys[] = {"enabled", "port", "timeout", "host"};
  gchar *old_values[G_N_ELEMENTS(keys)];
  for (gsize i = 0; i < G_N_ELEMENTS(keys); ++i)
    old_values[i] = g_key_file_get_value(key_file, GROUP, keys[i], NULL);
  g_key_file_set_boolean(key_file, GROUP, "enabled", ENABLED);
  g_key_file_set_integer(key_file, GROUP, "port", port);
  g_key_file_set_double(key_file, GROUP, "timeout", TIMEOUT);
  g_key_file_set_string(key_file, GROUP, "host", HOST);
  bool unchanged = true;
  for (gsize i = 0; i < G_N_ELEMENTS(keys); ++i) {
    gchar *new_value = g_key_file_get_value(key_file, GROUP, keys[i], NULL);
    unchanged &= old_values[i] != NULL && strcmp(old_values[i], new_value) == 0;
    g_free(new_value);
    g_free(old_values[i]);
  }
  *ret_values_unchanged = unchanged;
  return true;
}

bool floor_set(const char *path, gint port, mode_t mode) {
  return floor_change(path, set_values, &port, mode);
}

bool floor_write(const Fixture &fixture) {
  return floor_set(fixture.path.c_str(), fixture.take_next_port(), FILE_MODE);
}

bool floor_write_unchanged(const char *path) { return floor_set(path, PORT, FILE_MODE); }

// The checked floor's write without the writers' lock: what the lock costs is the difference.
bool floor_write_without_lock(const Fixture &fixture) {
  floor_skips_the_lock = true;
  const bool written = floor_write(fixture);
  floor_skips_the_lock = false;
  return written;
}

bool floor_write_missing(const char *path) { return floor_set(path, PORT, FILE_MODE); }

bool floor_write_mode(const char *path) { return floor_set(path, PORT, CHANGED_MODE); }

// A removal: the group and key (none for the whole group) in @context.
bool remove_entry(GKeyFile *key_file, const void *context, bool *, GError **error) {
  const char *const *group_and_key = static_cast<const char *const *>(context);
  return group_and_key[1] ? g_key_file_remove_key(key_file, group_and_key[0], group_and_key[1],
                                                  error)
                          : g_key_file_remove_group(key_file, group_and_key[0], error);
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
bool set_batch(GKeyFile *key_file, const void *, bool *, GError **) {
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
  return true;
}

bool floor_batch(const char *path) { return floor_change(path, set_batch, NULL, KEEP_MODE); }

// A removal keeps the file's permissions.
bool floor_remove_key(const char *path) {
  const char *const group_and_key[] = {GROUP, REMOVED_KEY};
  return floor_change(path, remove_entry, group_and_key, KEEP_MODE);
}

bool floor_remove_group(const char *path) {
  const char *const group_and_key[] = {REMOVED_GROUP, NULL};
  return floor_change(path, remove_entry, group_and_key, KEEP_MODE);
}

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

// What an operation leaves: the file as it was, a new text, new permissions, a new file.
enum class Effect { kNone, kText, kMode, kCreates };

struct Operation {
  const char *name;
  OperationFunction library;
  OperationFunction floor;
  Effect effect;
  bool restored;        // the file must be put back (or removed, for kCreates) before each run
  bool moves_comments;  // the library places comments where bare GLib does not
  Content content;
};

template <bool (*function)(const char *path)>
bool on_path(const Fixture &fixture) {
  return function(fixture.path.c_str());
}

constexpr Content PARAMETERS = Content::kParameters;

// A write alternates between two ports, so that it changes the text every time, unrestored.
const Operation OPERATIONS[] = {
    {"read", on_path<library_read>, on_path<floor_read>, Effect::kNone, false, false, PARAMETERS},
    {"list", on_path<library_list>, on_path<floor_list>, Effect::kNone, false, false, PARAMETERS},
    {"write", library_write, floor_write, Effect::kText, false, false, PARAMETERS},
    {"write_unchanged", on_path<library_write_unchanged>, on_path<floor_write_unchanged>,
     Effect::kNone, false, false, PARAMETERS},
    {"write_missing", on_path<library_write_missing>, on_path<floor_write_missing>,
     Effect::kCreates, true, false, PARAMETERS},
    {"write_mode", on_path<library_write_mode>, on_path<floor_write_mode>, Effect::kMode, true,
     false, PARAMETERS},
    {"remove_key", on_path<library_remove_key>, on_path<floor_remove_key>, Effect::kText, true,
     false, PARAMETERS},
    {"remove_group", on_path<library_remove_group>, on_path<floor_remove_group>, Effect::kText,
     true, true, PARAMETERS},
    {"read_strings", library_read_strings, floor_read_strings, Effect::kNone, false, false,
     Content::kStrings},
    {"keys", on_path<library_keys>, on_path<floor_keys>, Effect::kNone, false, false, PARAMETERS},
    {"show", on_path<library_show>, on_path<floor_show>, Effect::kNone, false, false, PARAMETERS},
    {"batch", on_path<library_batch>, on_path<floor_batch>, Effect::kText, true, false,
     PARAMETERS},
};
const Operation &READ = OPERATIONS[0];
const Operation &WRITE = OPERATIONS[2];
const Operation &WRITE_UNCHANGED = OPERATIONS[3];

// Puts the file of @operation in the state each of its runs starts from.
void set_up_run(const Operation &operation, const Fixture &fixture) {
  if (!operation.restored)
    return;
  if (operation.effect == Effect::kCreates)
    fixture.remove();
  else
    fixture.restore();
}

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
  set_up_run(*c.operation, fixture);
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
  // The checked floor's write against the same without the writers' lock: the lock alone.
  if (floor_makes_the_checks)
    for (int keys : LOCK_KEY_COUNTS) {
      Case unlocked = make_case(WRITE, false, keys, 0);
      unlocked.function = floor_write_without_lock;
      pairs.push_back({"lock/keys:" + std::to_string(keys), make_case(WRITE, false, keys, 0),
                       unlocked});
    }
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
  set_up_run(*c.operation, fixture);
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
// What an operation left at the file's name: its text and permissions.
struct Left {
  std::string text;
  mode_t mode;
};

Left run_and_look(const Case &c, const Fixture &fixture, bool *ret_done) {
  fixture.restore();
  set_up_run(*c.operation, fixture);
  last_read = {};
  *ret_done = c.function(fixture);
  struct stat status;
  if (stat(fixture.path.c_str(), &status) != 0)
    fail("cannot look up", fixture.path);
  return {read_whole_file(fixture.path), status.st_mode & 07777};
}

// Whether what @c left is what its operation is for.
bool left_as_expected(const Case &c, const Fixture &fixture, const Left &left) {
  switch (c.operation->effect) {
    case Effect::kNone:
      return left.text == fixture.text && left.mode == FILE_MODE;
    case Effect::kText:
      return left.text != fixture.text && left.mode == FILE_MODE;
    case Effect::kMode:
      return left.text == fixture.text && left.mode == CHANGED_MODE;
    case Effect::kCreates:
      return !left.text.empty() && left.text != fixture.text && left.mode == FILE_MODE;
  }
  return false;
}

// Library and floor must leave the same file (text and permissions) and read the same values, and
// each operation must leave what it is for. Removing a group, the library keeps the next group's
// comment in its place where bare GLib moves the removed group's one there, so for that operation
// the two files need only hold the same groups, keys and values.
int verify(const std::vector<Case> &cases) {
  int failures = 0;
  for (size_t i = 0; i + 1 < cases.size(); i += 2) {
    const Case &library = cases[i];
    const Case &floor = cases[i + 1];
    const Fixture &fixture = fixture_of(library);
    bool library_done = false, floor_done = false;
    const Left library_left = run_and_look(library, fixture, &library_done);
    const ReadValues library_values = last_read;
    const Left floor_left = run_and_look(floor, fixture, &floor_done);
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
    const bool same_text = library.operation->moves_comments
                               ? content_of(library_left.text) == content_of(floor_left.text)
                               : library_left.text == floor_left.text;
    const bool same = library_done && floor_done && same_values && same_text &&
                      library_left.mode == floor_left.mode &&
                      left_as_expected(library, fixture, library_left);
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
  set_up_run(*c.operation, fixture);
  CALLGRIND_START_INSTRUMENTATION;
  for (int i = 0; i < repetitions; ++i) {
    CALLGRIND_TOGGLE_COLLECT;
    const bool done = c.function(fixture);
    CALLGRIND_TOGGLE_COLLECT;
    if (!done)
      return 2;
    set_up_run(*c.operation, fixture);
  }
  CALLGRIND_STOP_INSTRUMENTATION;
  printf("%s repetitions=%d\n", c.name.c_str(), repetitions);
  return 0;
}

// strace sees every system call of the process; the markers tell the operation's own from those of
// making and restoring the files.
// With --floor-checks, the purposes of the checked floor's calls in the last run follow on
// standard output, one a line ("purpose: TEXT"), for the report to pair with what strace saw.
int run_for_strace(const Case &c, int repetitions) {
  const Fixture &fixture = prepare(c);
  std::vector<const char *> purposes;
  // Room enough that noting a purpose never asks the system for memory inside a run.
  purposes.reserve(256);
  for (int i = 0; i < repetitions; ++i) {
    set_up_run(*c.operation, fixture);
    purposes.clear();
    noted_purposes = floor_makes_the_checks ? &purposes : nullptr;
    (void)access(SYSCALL_MARK_START, F_OK);
    const bool done = c.function(fixture);
    (void)access(SYSCALL_MARK_END, F_OK);
    noted_purposes = nullptr;
    if (!done)
      return 2;
  }
  for (const char *purpose : purposes)
    printf("purpose: %s\n", purpose);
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
    set_up_run(*c.operation, fixture);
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
