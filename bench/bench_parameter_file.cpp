// The library against the floor: every operation through the public API, and the same work done
// with bare GLib and libc in this binary, on the same files, in one run.
//
// Modes (bench/run.sh drives them all):
//   (none)                Google Benchmark: time per operation; its --benchmark_* flags apply
//   --list-cases          the case names, one a line
//   --verify              checks that library and floor give the same result on every file
//   --callgrind=CASE      runs CASE --repetitions=N times with callgrind collecting only around
//                         the operation itself (run under valgrind --tool=callgrind
//                         --instr-atstart=no --collect-atstart=no)
//   --memory              the peak heap growth of one operation, per case (re-executes itself with
//                         the heap meter preloaded)
// Files live in a fresh directory under --directory=DIR, else $VEXLO_BENCH_DIR, else /dev/shm: a
// tmpfs, so that the figures are the CPU's, not the disk's.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <ffi.h>
#include <valgrind/callgrind.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vexlo_utility.h"

namespace {

// ---- The files -----------------------------------------------------------------------------------

constexpr int KEY_COUNTS[] = {10, 100, 1000, 10000, 100000};
// A write among this many other entries must cost what it costs in an empty directory.
constexpr int CROWDED_ENTRIES = 10000;
constexpr int CROWDED_KEYS = 100;

// The keys spread over these groups; the operations work on "network" and remove "logging".
const char *const GROUPS[] = {"device", "network", "sensors", "logging"};
const char GROUP[] = "network";
const char REMOVED_KEY[] = "legacy_mode";
const char REMOVED_GROUP[] = "logging";

// The four typed keys that the reads fetch and the writes store. Every file already holds them
// with these values, so a write leaves the file as it found it and each iteration does the same
// work.
constexpr gboolean ENABLED = TRUE;
constexpr gint PORT = 8080;
constexpr gdouble TIMEOUT = 2.5;
const char HOST[] = "sensor-7";
constexpr int NAMED_KEYS = 5;  // the four above and REMOVED_KEY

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

// One parameter file alone in its directory, or among CROWDED_ENTRIES other files.
struct Fixture {
  std::string path;
  std::string text;

  // Puts the original text back, in place: outside the measured work, so kept simple.
  void restore() const { write_whole_file(path, text); }
};

std::string bench_root;

Fixture &fixture_for(int keys, int entries) {
  static std::map<std::pair<int, int>, Fixture> fixtures;
  auto found = fixtures.find({keys, entries});
  if (found != fixtures.end())
    return found->second;
  const std::string directory =
      bench_root + "/keys-" + std::to_string(keys) + "-entries-" + std::to_string(entries);
  if (mkdir(directory.c_str(), 0700) != 0)
    fail("cannot create", directory);
  for (int i = 0; i < entries; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/other-%05d.conf", i);
    const int fd = open((directory + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || close(fd) != 0)
      fail("cannot create", directory + name);
  }
  Fixture &fixture = fixtures[{keys, entries}];
  fixture.path = directory + "/settings.conf";
  fixture.text = make_parameter_text(keys);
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

bool library_write(const char *path) {
  GError *error = NULL;
  if (!vexlo_set_group_name_and_key_value_pairs(&error, path, GROUP,
                                                "enabled", G_TYPE_BOOLEAN, ENABLED,
                                                "port", G_TYPE_INT, PORT,
                                                "timeout", G_TYPE_DOUBLE, TIMEOUT,
                                                "host", G_TYPE_STRING, HOST,
                                                NULL))
    return report_failure("vexlo_set_group_name_and_key_value_pairs", error);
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

// What `vexlo-param show FILE GROUP` asks of the library: the group's keys, then all of them read
// as strings in one call, whose typed list is built at run time (here with libffi, as the tool
// builds it).
bool library_show(const char *path) {
  GError *error = NULL;
  gchar **keys = NULL;
  gsize count = 0;
  if (!vexlo_get_all_keys_from_group(path, GROUP, &keys, &count, &error))
    return report_failure("vexlo_get_all_keys_from_group", error);
  std::vector<gchar *> values(count, nullptr);
  std::vector<gchar **> destinations(count);
  const GType string_tag = G_TYPE_STRING;
  GError **error_location = &error;
  const gchar *group = GROUP;
  const gchar *end = NULL;
  std::vector<ffi_type *> types = {&ffi_type_pointer, &ffi_type_pointer, &ffi_type_pointer};
  std::vector<void *> arguments = {&error_location, &path, &group};
  ffi_type *tag_type = sizeof(GType) == 8 ? &ffi_type_uint64 : &ffi_type_uint32;
  for (gsize i = 0; i < count; ++i) {
    destinations[i] = &values[i];
    types.insert(types.end(), {&ffi_type_pointer, tag_type, &ffi_type_pointer});
    arguments.insert(arguments.end(), {&keys[i], const_cast<GType *>(&string_tag),
                                       &destinations[i]});
  }
  types.push_back(&ffi_type_pointer);
  arguments.push_back(&end);
  ffi_cif cif;
  ffi_arg read = 0;
  if (ffi_prep_cif_var(&cif, FFI_DEFAULT_ABI, 3, types.size(), &ffi_type_sint, types.data()) !=
      FFI_OK)
    return report_failure("ffi_prep_cif_var", NULL);
  ffi_call(&cif, FFI_FN(vexlo_get_key_value_pairs_from_group), &read, arguments.data());
  if (!read) {
    g_strfreev(keys);
    return report_failure("vexlo_get_key_value_pairs_from_group", error);
  }
  last_read.shown = shown_pairs(keys, values.data(), count);
  for (gchar *value : values)
    g_free(value);
  g_strfreev(keys);
  return true;
}

// Two typed changes in each group, of every type, all to values the file already holds, so that
// each run does the same work and leaves the file as it was. key_000000 to key_000003 are in
// every file (the smallest has five more keys than the named ones) and hold the values that
// make_parameter_text() gives them.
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
  changes[1].value.integer = 7;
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

GKeyFile *floor_load(const char *path, GError **error) {
  gchar *contents = NULL;
  gsize length = 0;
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

// The durable replace: temporary file beside the target, write, fchmod, fsync, rename, fsync of
// the directory.
bool floor_replace(const char *path, const gchar *text, gsize length, mode_t mode) {
  const char *slash = strrchr(path, '/');
  gchar *directory = slash ? g_strndup(path, slash > path ? slash - path : 1) : g_strdup(".");
  gchar *temp_path = g_strdup_printf("%s/.%s.XXXXXX", directory, slash ? slash + 1 : path);
  bool replaced = false;
  const int fd = mkostemp(temp_path, O_CLOEXEC);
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

bool floor_write(const char *path) {
  GError *error = NULL;
  GKeyFile *key_file = floor_load(path, &error);
  if (!key_file && g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
    g_clear_error(&error);
    key_file = g_key_file_new();
  }
  if (!key_file)
    return report_failure("floor write", error);
  g_key_file_set_boolean(key_file, GROUP, "enabled", ENABLED);
  g_key_file_set_integer(key_file, GROUP, "port", PORT);
  g_key_file_set_double(key_file, GROUP, "timeout", TIMEOUT);
  g_key_file_set_string(key_file, GROUP, "host", HOST);
  const bool saved = floor_save(key_file, path, FILE_MODE);
  g_key_file_free(key_file);
  return saved;
}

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

// ---- Cases ---------------------------------------------------------------------------------------

using OperationFunction = bool (*)(const char *path);

struct Operation {
  const char *name;
  OperationFunction library;
  OperationFunction floor;
  bool changes_text;    // the file must be restored after each run
  bool moves_comments;  // the library places comments where bare GLib does not
};

const Operation OPERATIONS[] = {
    {"read", library_read, floor_read, false, false},
    {"list", library_list, floor_list, false, false},
    {"write", library_write, floor_write, false, false},
    {"remove_key", library_remove_key, floor_remove_key, true, false},
    {"remove_group", library_remove_group, floor_remove_group, true, true},
    {"keys", library_keys, floor_keys, false, false},
    {"show", library_show, floor_show, false, false},
    {"batch", library_batch, floor_batch, false, false},
};

struct Case {
  std::string name;  // "<operation>/<library|floor>/keys:<n>/entries:<m>"
  const Operation *operation;
  OperationFunction function;
  int keys;
  int entries;
};

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  auto add = [&cases](const Operation &operation, bool library, int keys, int entries) {
    cases.push_back({std::string(operation.name) + (library ? "/library" : "/floor") +
                         "/keys:" + std::to_string(keys) + "/entries:" + std::to_string(entries),
                     &operation, library ? operation.library : operation.floor, keys, entries});
  };
  for (const Operation &operation : OPERATIONS)
    for (int keys : KEY_COUNTS)
      for (bool library : {true, false})
        add(operation, library, keys, 0);
  for (bool library : {true, false})
    add(OPERATIONS[2], library, CROWDED_KEYS, CROWDED_ENTRIES);
  return cases;
}

// Restores the file and runs the case once, so that what is measured afterwards finds GLib, the
// loader's bindings and the file in the state every later run finds them in.
const Fixture &prepare(const Case &c) {
  const Fixture &fixture = fixture_for(c.keys, c.entries);
  fixture.restore();
  if (!c.function(fixture.path.c_str()))
    exit(2);
  fixture.restore();
  return fixture;
}

void run_timed(benchmark::State &state, const Case &c) {
  const Fixture &fixture = prepare(c);
  const char *path = fixture.path.c_str();
  for (auto _ : state) {
    if (!c.function(path)) {
      state.SkipWithError("the operation failed");
      break;
    }
    if (c.operation->changes_text) {
      state.PauseTiming();
      fixture.restore();
      state.ResumeTiming();
    }
  }
  state.counters["keys"] = c.keys;
  state.counters["entries"] = c.entries;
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

// Library and floor must leave the same file and read the same values; a write must leave the file
// as it was (so that repeated writes measure the same work). Removing a group, the library keeps
// the next group's comment in its place where bare GLib moves the removed group's one there, so
// for that operation the two files need only hold the same groups, keys and values.
int verify(const std::vector<Case> &cases) {
  int failures = 0;
  for (size_t i = 0; i + 1 < cases.size(); i += 2) {
    const Case &library = cases[i];
    const Case &floor = cases[i + 1];
    const Fixture &fixture = fixture_for(library.keys, library.entries);
    fixture.restore();
    last_read = {};
    const bool library_done = library.function(fixture.path.c_str());
    const ReadValues library_values = last_read;
    const std::string library_text = read_whole_file(fixture.path);
    fixture.restore();
    last_read = {};
    const bool floor_done = floor.function(fixture.path.c_str());
    const std::string floor_text = read_whole_file(fixture.path);
    fixture.restore();
    const bool same_values = library_values.enabled == last_read.enabled &&
                             library_values.port == last_read.port &&
                             library_values.timeout == last_read.timeout &&
                             library_values.host == last_read.host &&
                             library_values.group_count == last_read.group_count &&
                             library_values.key_count == last_read.key_count &&
                             library_values.shown == last_read.shown;
    const bool text_as_expected =
        library.operation->changes_text ? library_text != fixture.text : library_text == fixture.text;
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
  const char *path = fixture.path.c_str();
  CALLGRIND_START_INSTRUMENTATION;
  for (int i = 0; i < repetitions; ++i) {
    CALLGRIND_TOGGLE_COLLECT;
    const bool done = c.function(path);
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
    if (!c.function(fixture.path.c_str()))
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
  int repetitions = 1;
  bool list = false, check = false, memory = false;
  std::vector<char *> benchmark_args = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (const char *value = option_value(argv[i], "--directory"))
      directory = value;
    else if (const char *value = option_value(argv[i], "--callgrind"))
      callgrind_case = value;
    else if (const char *value = option_value(argv[i], "--repetitions"))
      repetitions = atoi(value);
    else if (strcmp(argv[i], "--list-cases") == 0)
      list = true;
    else if (strcmp(argv[i], "--verify") == 0)
      check = true;
    else if (strcmp(argv[i], "--memory") == 0)
      memory = true;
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
  if (memory)
    return measure_memory(cases);

  for (const Case &c : cases)
    benchmark::RegisterBenchmark(c.name.c_str(), run_timed, c)->Unit(benchmark::kMicrosecond);
  int benchmark_argc = static_cast<int>(benchmark_args.size());
  benchmark::Initialize(&benchmark_argc, benchmark_args.data());
  if (benchmark::ReportUnrecognizedArguments(benchmark_argc, benchmark_args.data()))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
