// Arbitrary group names, keys and string values into the writer. Whatever it accepts reads back
// exactly, enclosing quotes and backslashes included; whatever it refuses is refused with code 4
// and writes nothing.
// Every text written parses back, and a change refused as one that would not really would not.

#include <vector>

#include "fuzz_support.h"
#include "vexlo_utility.h"

namespace {

// The input split at NUL bytes into group name, key and value.
std::vector<std::string> fields_of(const uint8_t *data, size_t size) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0' && fields.size() < 3)
      fields.emplace_back();
    else
      fields.back().push_back(static_cast<char>(data[i]));
  }
  fields.resize(3);
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &file = fuzz::scratch_path();
  const char *path = file.c_str();
  g_unlink(path);
  const std::vector<std::string> fields = fields_of(data, size);
  const char *group = fields[0].c_str();
  const char *key = fields[1].c_str();
  const char *value = fields[2].c_str();  // the value's own NUL bytes end it here
  if (fields[1] == "fuzz_count")
    return 0;  // the harness's own key: the second pair of the call would overwrite the first

  GError *error = nullptr;
  const gboolean written = fuzz::checked_change(
      [&](GError **change_error) {
        return vexlo_set_group_name_and_key_value_pairs(change_error, path, group, key,
                                                        G_TYPE_STRING, value, "fuzz_count",
                                                        G_TYPE_INT, 5, NULL);
      },
      [&] {
        GKeyFile *key_file = g_key_file_new();
        // A quoted value is stored inside one more pair of quotes; neither form of it is the
        // "UTF-8" that an Encoding key must say, so the plain form stands for both here.
        g_key_file_set_string(key_file, group, key, value);
        g_key_file_set_integer(key_file, group, "fuzz_count", 5);
        const std::string text = fuzz::text_of(key_file);
        g_key_file_free(key_file);
        return text;
      },
      &error);
  if (!written) {
    if (error == nullptr || error->code != VEXLO_ERROR_INVALID_VALUE ||
        g_file_test(path, G_FILE_TEST_EXISTS))
      abort();
    g_clear_error(&error);
    return 0;
  }
  fuzz::check_reported(written, &error);

  gchar **groups = nullptr;
  if (!vexlo_get_all_groups(path, &groups, nullptr, nullptr) || g_strcmp0(groups[0], group) != 0)
    abort();
  g_strfreev(groups);

  gchar *read = nullptr;
  gint count = 0;
  if (!vexlo_get_key_value_pairs_from_group(&error, path, group, key, G_TYPE_STRING, &read,
                                            "fuzz_count", G_TYPE_INT, &count, NULL))
    abort();
  if (read == nullptr || count != 5 || strcmp(read, value) != 0)
    abort();
  g_free(read);

  fuzz::check_reported(vexlo_remove_key_from_group(path, group, key, &error), &error);
  gchar *gone = const_cast<gchar *>("kept");
  if (!vexlo_get_key_value_pairs_from_group(nullptr, path, group, key, G_TYPE_STRING, &gone,
                                            NULL) ||
      g_strcmp0(gone, "kept") != 0)
    abort();
  return 0;
}
