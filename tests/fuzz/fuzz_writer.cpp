// Arbitrary group names, keys and string values into the writer. Whatever it accepts reads back
// equal, but for the documented removal of one pair of enclosing quotes (and the decoding of
// backslash escapes inside them); whatever it refuses is refused with code 4 and writes nothing.
// Every text written parses back, and a change refused as one that would not really would not.

#include <vector>

#include "fuzz_support.h"
#include "vexlo_utility.h"

namespace {

// What the reader hands back for a stored @value.
std::string expected_reading(const std::string &value) {
  if (value.size() < 2 || value.front() != value.back() ||
      (value.front() != '"' && value.front() != '\''))
    return value;
  const std::string inner = value.substr(1, value.size() - 2);
  if (inner.find('\\') == std::string::npos)
    return inner;
  gchar *decoded = g_strcompress(inner.c_str());
  std::string result = decoded;
  g_free(decoded);
  return result;
}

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
  const std::string expected = expected_reading(value);
  if (read == nullptr || count != 5 || expected.compare(0, std::string::npos, read) != 0 ||
      strlen(read) != strlen(expected.c_str()))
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
