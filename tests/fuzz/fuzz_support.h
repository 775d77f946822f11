// What the fuzz harnesses share: a scratch file in memory-backed storage, a log policy that turns
// any GLib critical into a crash, and a check that a failure is always reported.
#ifndef VEXLO_FUZZ_SUPPORT_H
#define VEXLO_FUZZ_SUPPORT_H

#include <glib.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace fuzz {

inline void on_log(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer) {
  // g_strcompress warns about a lone trailing backslash, which is documented; anything a GLib
  // call refuses outright (a critical) means the library passed it something it must not.
  if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) {
    fprintf(stderr, "GLib %s: %s\n", domain ? domain : "", message);
    abort();
  }
}

inline std::string &scratch_directory() {
  static std::string directory;
  return directory;
}

inline void remove_scratch() {
  const std::string &directory = scratch_directory();
  g_unlink((directory + "/fuzz.conf").c_str());
  g_rmdir(directory.c_str());
}

// The scratch file, in a fresh directory that goes when the fuzzer exits, on tmpfs when there is
// one (the durable write's syncs then cost nothing).
inline const std::string &scratch_path() {
  static const std::string path = [] {
    g_log_set_default_handler(on_log, nullptr);
    const gchar *base = g_file_test("/dev/shm", G_FILE_TEST_IS_DIR) ? "/dev/shm" : g_get_tmp_dir();
    gchar *pattern = g_build_filename(base, "vexlo-fuzz-XXXXXX", NULL);
    gchar *dir = g_mkdtemp(pattern);
    if (dir == nullptr)
      abort();
    scratch_directory() = dir;
    atexit(remove_scratch);
    std::string file = std::string(dir) + "/fuzz.conf";
    g_free(pattern);
    return file;
  }();
  return path;
}

// A call that returns FALSE must say why; one that returns TRUE must not.
inline void check_reported(gboolean result, GError **error) {
  if (!result && *error == nullptr)
    abort();
  if (result && *error != nullptr)
    abort();
  g_clear_error(error);
}

}  // namespace fuzz

#endif
