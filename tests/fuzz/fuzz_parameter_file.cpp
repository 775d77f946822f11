// Arbitrary bytes as a parameter file, through every operation: listing, reading every present
// key as every supported type, writing and removing. No crash, leak or sanitizer report, every
// failure reported, a value written reads back and what a removal removed does not.

#include <vector>

#include "../support/any_destination.h"
#include "fuzz_support.h"
#include "vexlo_utility.h"

namespace {

constexpr gsize kMostGroups = 8;
constexpr gsize kMostKeys = 16;

const GType kTypes[] = {G_TYPE_BOOLEAN, G_TYPE_INT, G_TYPE_INT64, G_TYPE_UINT64, G_TYPE_DOUBLE,
                        G_TYPE_STRING};

// The keys of @group as GLib itself parses the text, so that the reads find present keys.
std::vector<std::string> keys_of(const uint8_t *data, size_t size, const gchar *group) {
  std::vector<std::string> keys;
  GKeyFile *key_file = g_key_file_new();
  if (g_key_file_load_from_data(
          key_file, reinterpret_cast<const gchar *>(data), size,
          static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
          nullptr)) {
    gchar **names = g_key_file_get_keys(key_file, group, nullptr, nullptr);
    for (gchar **name = names; name && *name && keys.size() < kMostKeys; ++name)
      keys.push_back(*name);
    g_strfreev(names);
  }
  g_key_file_free(key_file);
  return keys;
}

// The file at @path with @group removed, as GLib alone makes it.
std::string text_without_group(const char *path, const gchar *group) {
  gchar *contents = nullptr;
  gsize length = 0;
  std::string text;
  GKeyFile *key_file = g_key_file_new();
  if (g_file_get_contents(path, &contents, &length, nullptr) &&
      g_key_file_load_from_data(key_file, contents, length, fuzz::kLoadFlags, nullptr) &&
      g_key_file_remove_group(key_file, group, nullptr))
    text = fuzz::text_of(key_file);
  g_free(contents);
  g_key_file_free(key_file);
  return text;
}

void read_every_type(const char *path, const gchar *group, const std::string &key) {
  for (GType type : kTypes) {
    AnyDestination destination = {};
    GError *error = nullptr;
    const gboolean read = vexlo_get_key_value_pairs_from_group(&error, path, group, key.c_str(),
                                                               type, &destination, NULL);
    fuzz::check_reported(read, &error);
    if (type == G_TYPE_STRING)
      g_free(destination.str_value);  // NULL after a failure with an error location
  }
}

// The keys of @group with their values, from one call, are those of the key listing with the
// values the reader reads as strings.
void check_pairs(const char *path, const gchar *group) {
  gchar **keys = nullptr;
  gchar **values = nullptr;
  gsize count = 0;
  GError *error = nullptr;
  const gboolean listed =
      vexlo_get_all_key_value_pairs_from_group(path, group, &keys, &values, &count, &error);
  fuzz::check_reported(listed, &error);
  if (!listed)
    return;
  gchar **listed_keys = nullptr;
  if (g_strv_length(keys) != count || g_strv_length(values) != count ||
      !vexlo_get_all_keys_from_group(path, group, &listed_keys, nullptr, nullptr) ||
      !g_strv_equal(keys, listed_keys))
    abort();
  for (gsize i = 0; i < count && i < kMostKeys; ++i) {
    gchar *value = nullptr;
    if (!vexlo_get_key_value_pairs_from_group(nullptr, path, group, keys[i], G_TYPE_STRING,
                                              &value, NULL) ||
        strcmp(value, values[i]) != 0)
      abort();
    g_free(value);
  }
  g_strfreev(listed_keys);
  g_strfreev(keys);
  g_strfreev(values);
}

// After a removal that succeeded, the file read back holds nothing of what was removed.
void check_gone(const char *path, const gchar *group, const gchar *key) {
  gchar *text = nullptr;
  gsize length = 0;
  GKeyFile *key_file = g_key_file_new();
  if (!g_file_get_contents(path, &text, &length, nullptr) ||
      !g_key_file_load_from_data(
          key_file, text, length,
          static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
          nullptr))
    abort();
  const gboolean left = key != nullptr ? g_key_file_has_key(key_file, group, key, nullptr)
                                       : g_key_file_has_group(key_file, group);
  g_free(text);
  g_key_file_free(key_file);
  if (left)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &file = fuzz::scratch_path();
  const char *path = file.c_str();
  if (!g_file_set_contents(path, reinterpret_cast<const gchar *>(data),
                           static_cast<gssize>(size), nullptr))
    abort();

  gchar **groups = nullptr;
  gsize count = 0;
  GError *error = nullptr;
  const gboolean listed = vexlo_get_all_groups(path, &groups, &count, &error);
  fuzz::check_reported(listed, &error);
  if (!listed)
    return 0;
  if (g_strv_length(groups) != count)
    abort();

  for (gsize i = 0; i < count && i < kMostGroups; ++i) {
    gint absent_default = 7;
    const gboolean read = vexlo_get_key_value_pairs_from_group(
        &error, path, groups[i], "\x01 never a key", G_TYPE_INT, &absent_default, NULL);
    fuzz::check_reported(read, &error);
    if (read && absent_default != 7)
      abort();
    for (const std::string &key : keys_of(data, size, groups[i]))
      read_every_type(path, groups[i], key);
    check_pairs(path, groups[i]);
  }

  if (count > 0) {
    const std::vector<std::string> keys = keys_of(data, size, groups[0]);
    // Neither a new key other than "Encoding" nor the removal of a key can make the text refuse
    // to parse back, so no such refusal may come from these.
    const gboolean written = fuzz::checked_change(
        [&](GError **change_error) {
          return vexlo_set_group_name_and_key_value_pairs(change_error, path, groups[0],
                                                          "fuzz_probe", G_TYPE_INT64,
                                                          G_GINT64_CONSTANT(-42), NULL);
        },
        [] { return std::string(); }, &error);
    fuzz::check_reported(written, &error);
    if (written) {
      gint64 probe = 0;
      if (!vexlo_get_key_value_pairs_from_group(nullptr, path, groups[0], "fuzz_probe",
                                                G_TYPE_INT64, &probe, NULL) ||
          probe != -42)
        abort();
    }
    if (!keys.empty()) {
      const gboolean removed_key = fuzz::checked_change(
          [&](GError **change_error) {
            return vexlo_remove_key_from_group(path, groups[0], keys[0].c_str(), change_error);
          },
          [] { return std::string(); }, &error);
      fuzz::check_reported(removed_key, &error);
      if (removed_key)
        check_gone(path, groups[0], keys[0].c_str());
    }
    const gboolean removed_group = vexlo_remove_group(path, groups[count - 1], &error);
    fuzz::check_reported(removed_group, &error);
    if (removed_group)
      check_gone(path, groups[count - 1], nullptr);
    // Removing the first group makes the next one first, which the parser holds to stricter rules.
    if (count > 2) {
      const gboolean removed_first = fuzz::checked_change(
          [&](GError **change_error) { return vexlo_remove_group(path, groups[0], change_error); },
          [&] { return text_without_group(path, groups[0]); }, &error);
      fuzz::check_reported(removed_first, &error);
      if (removed_first)
        check_gone(path, groups[0], nullptr);
    }
  }
  g_strfreev(groups);
  return 0;
}
