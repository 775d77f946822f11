// Writing typed pairs into one group: both exported writers and their worker.

#include <stdarg.h>
#include <string.h>

#include "arg_list.h"
#include "assertion.h"
#include "change_steps.h"
#include "comments.h"
#include "errors.h"
#include "file_io.h"
#include "glib_holders.h"
#include "keyfile_text.h"
#include "names.h"
#include "vexlo_utility.h"

namespace vexlo_utility {
namespace {

// The key-file layer escapes a leading space or tab but not a leading form feed or vertical tab,
// which its parser then skips as white space: such a string would come back shorter.
gboolean reads_back_as_written(const gchar *value) { return value[0] != '\f' && value[0] != '\v'; }

// Whether the reader would take @value's enclosing quotes off: it begins and ends with the same
// quote character.
gboolean reader_would_unquote(const gchar *value) {
  const gsize length = strlen(value);
  return length >= 2 && value[0] == value[length - 1] && (value[0] == '"' || value[0] == '\'');
}

// @value inside one more pair of double quotes, its backslashes doubled: the reader removes the
// pair and decodes the doubled backslashes, which gives @value back, and a reader that knows no
// such convention still sees the value, in quotes.
CharPtr quoted_for_the_reader(const gchar *value) {
  StringPtr quoted(g_string_sized_new(strlen(value) + 3));
  g_string_append_c(quoted.get(), '"');
  for (const gchar *c = value; *c != '\0'; ++c) {
    if (*c == '\\')
      g_string_append_c(quoted.get(), '\\');
    g_string_append_c(quoted.get(), *c);
  }
  g_string_append_c(quoted.get(), '"');
  return CharPtr(g_string_free(quoted.release(), FALSE));
}

// Stores @value so that the reader returns it unchanged. Only a value that the reader would change
// is stored differently from what it is, so no file written before reads differently.
void set_string_as_written(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                           const gchar *value) {
  if (!reader_would_unquote(value)) {
    g_key_file_set_string(key_file, group_name, key, value);
    return;
  }
  CharPtr quoted(quoted_for_the_reader(value));
  g_key_file_set_string(key_file, group_name, key, quoted.get());
}

// Fetches the value of @value_type from @pairs, with exactly the C type of its tag. An unsupported
// tag fetches nothing; set_param_value() refuses it.
VexloValue fetch_param_value(GType value_type, ArgList &pairs) {
  VexloValue value;
  value.uint64 = 0;
  switch (value_type) {
    case G_TYPE_BOOLEAN:
      value.boolean = va_arg(pairs.list, gboolean);
      break;
    case G_TYPE_INT:
      value.integer = va_arg(pairs.list, gint);
      break;
    case G_TYPE_INT64:
      value.int64 = va_arg(pairs.list, gint64);
      break;
    case G_TYPE_UINT64:
      value.uint64 = va_arg(pairs.list, guint64);
      break;
    case G_TYPE_DOUBLE:
      value.number = va_arg(pairs.list, gdouble);
      break;
    case G_TYPE_STRING:
      value.string = va_arg(pairs.list, const gchar *);
      break;
    default:
      break;
  }
  return value;
}

}  // namespace

gboolean set_param_value(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                         GType value_type, const VexloValue &value, GError **error) {
  switch (value_type) {
    case G_TYPE_BOOLEAN:
      g_key_file_set_boolean(key_file, group_name, key, value.boolean);
      return TRUE;
    case G_TYPE_INT:
      g_key_file_set_integer(key_file, group_name, key, value.integer);
      return TRUE;
    case G_TYPE_INT64:
      g_key_file_set_int64(key_file, group_name, key, value.int64);
      return TRUE;
    case G_TYPE_UINT64:
      g_key_file_set_uint64(key_file, group_name, key, value.uint64);
      return TRUE;
    case G_TYPE_DOUBLE:
      g_key_file_set_double(key_file, group_name, key, value.number);
      return TRUE;
    case G_TYPE_STRING:
      // NULL is no string at all, so it is refused like any other value that is not UTF-8.
      if (value.string == NULL || !g_utf8_validate(value.string, -1, NULL)) {
        report_string_not_utf8(error);
        return FALSE;
      }
      if (!reads_back_as_written(value.string)) {
        report_string_not_kept(error, key);
        return FALSE;
      }
      set_string_as_written(key_file, group_name, key, value.string);
      return TRUE;
    default:
      report_invalid_type(error);
      return FALSE;
  }
}

gboolean apply_pair(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                    GType value_type, const VexloValue &value, AppliedPairs *applied,
                    GError **error) {
  CharPtr old_value(g_key_file_get_value(key_file, group_name, key, NULL));
  if (!old_value)
    applied->next_group_comment.take_off(key_file, group_name);
  if (!set_param_value(key_file, group_name, key, value_type, value, error))
    return FALSE;
  if (applied->values_unchanged) {
    CharPtr new_value(g_key_file_get_value(key_file, group_name, key, NULL));
    applied->values_unchanged = old_value && strcmp(old_value.get(), new_value.get()) == 0;
  }
  if (is_encoding_key(key))
    applied->encoding_check = EncodingCheck::kNeeded;
  return TRUE;
}

namespace {

// The worker of both writers: applies every pair to the file in memory, then writes it once. A
// refused pair returns before the write, so a failed call changes nothing on disk.
gboolean vexlo_set_group_name_and_key_value_pairs_handle(GError **error, const gchar *filepath,
                                                         gint mode, const gchar *group_name,
                                                         va_list args) {
  VEXLO_ASSERT(filepath);
  VEXLO_ASSERT(group_name);
  if (!is_valid_group_name(group_name)) {
    report_invalid_group_name(error, group_name);
    return FALSE;
  }
  ChangeTarget target;
  gboolean existed = FALSE;
  KeyFilePtr key_file(load_for_change(filepath, &target, &existed, error));
  if (!key_file)
    return FALSE;
  ArgList pairs(args);
  AppliedPairs applied;
  while (const gchar *key = va_arg(pairs.list, const gchar *)) {
    if (!is_valid_key_name(key)) {
      report_invalid_key_name(error, key);
      return FALSE;
    }
    const GType value_type = va_arg(pairs.list, GType);
    VEXLO_ASSERT(value_type != G_TYPE_INVALID);
    if (!apply_pair(key_file.get(), group_name, key, value_type,
                    fetch_param_value(value_type, pairs), &applied, error))
      return FALSE;
  }
  applied.next_group_comment.put_back(key_file.get());
  target.values_unchanged = applied.values_unchanged;
  return write_key_file(key_file.get(), filepath, target, mode, applied.encoding_check, error)
             ? TRUE
             : FALSE;
}

}  // namespace
}  // namespace vexlo_utility

using namespace vexlo_utility;

extern "C" {

gboolean vexlo_set_group_name_and_key_value_pairs(GError **error, const gchar *filepath,
                                                  const gchar *group_name, ...) {
  va_list args;
  va_start(args, group_name);
  const gboolean written = vexlo_set_group_name_and_key_value_pairs_handle(
      error, filepath, VEXLO_DEFAULT_FILE_MODE, group_name, args);
  va_end(args);
  return written;
}

gboolean vexlo_set_group_name_and_key_value_pairs_mode(GError **error, const gchar *filepath,
                                                       gint mode, const gchar *group_name, ...) {
  if (mode <= 0) {
    report_invalid_mode(error, mode);
    return FALSE;
  }
  va_list args;
  va_start(args, group_name);
  const gboolean written =
      vexlo_set_group_name_and_key_value_pairs_handle(error, filepath, mode, group_name, args);
  va_end(args);
  return written;
}

}  // extern "C"
