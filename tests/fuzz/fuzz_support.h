// What the fuzz harnesses share: a scratch file in memory-backed storage, a log policy that turns
// any GLib critical into a crash, and a check that a failure is always reported.
#ifndef VEXLO_FUZZ_SUPPORT_H
#define VEXLO_FUZZ_SUPPORT_H

#include <glib.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include "../support/fake_companion.h"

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

constexpr GKeyFileFlags kLoadFlags =
    static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);

inline bool parses(const std::string &text) {
  GKeyFile *key_file = g_key_file_new();
  const bool parsed =
      g_key_file_load_from_data(key_file, text.data(), text.size(), kLoadFlags, nullptr);
  g_key_file_free(key_file);
  return parsed;
}

inline bool is_parse_back_refusal(const GError *error) {
  if (error == nullptr || error->code != 4)
    return false;
  const std::string start =
      "Error writing file, " + scratch_path() + ", to disk. 'The new contents would not parse back: ";
  return strncmp(error->message, start.c_str(), start.size()) == 0;
}

// The oracle for the library's targeted check that a change parses back, by parsing the whole text
// as the check avoids doing. Runs @change; every text it hands the companion must parse, and when
// it refuses a change as one that would not parse back, @reproduce (the same change made with
// GLib alone, returning the serialised text) must give text that does not parse. Returns the
// change's result; a failure's error is left in @error.
inline gboolean checked_change(const std::function<gboolean(GError **)> &change,
                               const std::function<std::string()> &reproduce, GError **error) {
  const int calls_before = fake_companion::call_count();
  const gboolean changed = change(error);
  if (fake_companion::call_count() != calls_before &&
      !parses(fake_companion::last_call().contents)) {
    fprintf(stderr, "the library wrote text that does not parse back\n");
    abort();
  }
  if (!changed && is_parse_back_refusal(*error) && parses(reproduce())) {
    fprintf(stderr, "the library refused a change that parses back: %s\n", (*error)->message);
    abort();
  }
  return changed;
}

inline std::string text_of(GKeyFile *key_file) {
  gsize length = 0;
  gchar *text = g_key_file_to_data(key_file, &length, nullptr);
  std::string result(text, length);
  g_free(text);
  return result;
}

}  // namespace fuzz

#endif
