// Writing typed pairs into one group: both exported writers and their worker.

#include <stdarg.h>
#include <string.h>

#include "arg_list.h"
#include "assertion.h"
#include "change_frame.h"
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

// Where the longest text of a number fits: a double as g_ascii_dtostr() writes it, which is longer
// than any 64-bit integer with its sign.
constexpr gsize NUMBER_TEXT_SIZE = G_ASCII_DTOSTR_BUF_SIZE;

// @magnitude in decimal, after a minus sign when @negative: exactly what printf's %d and the
// 64-bit integer formats write. Written backwards from the end of @buffer; returns its start.
const gchar *decimal_text(guint64 magnitude, bool negative, gchar (&buffer)[NUMBER_TEXT_SIZE]) {
  gchar *start = buffer + NUMBER_TEXT_SIZE - 1;
  *start = '\0';
  do {
    *--start = static_cast<gchar>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative)
    *--start = '-';
  return start;
}

const gchar *signed_decimal_text(gint64 value, gchar (&buffer)[NUMBER_TEXT_SIZE]) {
  // Negated as an unsigned number, so that the smallest value has its magnitude too.
  const guint64 magnitude =
      value < 0 ? 0 - static_cast<guint64>(value) : static_cast<guint64>(value);
  return decimal_text(magnitude, value < 0, buffer);
}

// Whether @stored is what the key-file layer's string setter makes of @string: a backslash, a
// newline and a carriage return escaped everywhere, a space and a tab only as long as nothing but
// spaces, tabs, newlines and carriage returns came before, every other byte as it is.
gboolean is_escaped_form_of(const gchar *stored, const gchar *string) {
  bool leading = true;
  for (const gchar *c = string; *c != '\0'; ++c) {
    gchar escape = '\0';
    switch (*c) {
      case ' ':
        escape = leading ? 's' : '\0';
        break;
      case '\t':
        escape = leading ? 't' : '\0';
        break;
      case '\n':
        escape = 'n';
        break;
      case '\r':
        escape = 'r';
        break;
      case '\\':
        escape = '\\';
        leading = false;
        break;
      default:
        leading = false;
        break;
    }
    if (escape == '\0') {
      if (*stored != *c)
        return FALSE;
      ++stored;
    } else {
      if (stored[0] != '\\' || stored[1] != escape)
        return FALSE;
      stored += 2;
    }
  }
  return *stored == '\0';
}

// What storing one value hands to the key-file layer: for a number or a truth value the very text
// its typed setter would store, for a string the string that the string setter then escapes. So a
// value can be compared with the text its key holds before anything is stored.
class ValueToStore {
 public:
  ValueToStore() = default;
  ValueToStore(const ValueToStore &) = delete;
  ValueToStore &operator=(const ValueToStore &) = delete;

  // Takes @value of the tag @value_type; refuses, reporting into @error, an unsupported tag and a
  // string that is not UTF-8 or would not read back as written.
  gboolean take(const gchar *key, GType value_type, const VexloValue &value, GError **error) {
    is_string_ = value_type == G_TYPE_STRING;
    switch (value_type) {
      case G_TYPE_BOOLEAN:
        // Any value but 0 is true, as for the layer's boolean setter.
        text_ = value.boolean ? "true" : "false";
        return TRUE;
      case G_TYPE_INT:
        text_ = signed_decimal_text(value.integer, number_);
        return TRUE;
      case G_TYPE_INT64:
        text_ = signed_decimal_text(value.int64, number_);
        return TRUE;
      case G_TYPE_UINT64:
        text_ = decimal_text(value.uint64, false, number_);
        return TRUE;
      case G_TYPE_DOUBLE:
        // The layer's double setter writes with this call and a buffer of this size.
        text_ = g_ascii_dtostr(number_, sizeof number_, value.number);
        return TRUE;
      case G_TYPE_STRING:
        return take_string(key, value.string, error);
      default:
        report_invalid_type(error);
        return FALSE;
    }
  }

  // Whether @stored, the text a key holds, is exactly what storing the value would leave there.
  gboolean is_stored_as(const gchar *stored) const {
    return is_string_ ? is_escaped_form_of(stored, text_) : strcmp(stored, text_) == 0;
  }

  void store(GKeyFile *key_file, const gchar *group_name, const gchar *key) const {
    if (is_string_)
      g_key_file_set_string(key_file, group_name, key, text_);
    else
      g_key_file_set_value(key_file, group_name, key, text_);
  }

 private:
  // Only a string that the reader would change is stored differently from what it is, so no file
  // written before reads differently.
  gboolean take_string(const gchar *key, const gchar *string, GError **error) {
    // NULL is no string at all, so it is refused like any other value that is not UTF-8.
    if (string == NULL || !g_utf8_validate(string, -1, NULL)) {
      report_string_not_utf8(error);
      return FALSE;
    }
    if (!reads_back_as_written(string)) {
      report_string_not_kept(error, key);
      return FALSE;
    }
    if (reader_would_unquote(string)) {
      quoted_ = quoted_for_the_reader(string);
      string = quoted_.get();
    }
    text_ = string;
    return TRUE;
  }

  bool is_string_ = false;
  const gchar *text_ = nullptr;  // in number_ or quoted_, a literal, or the caller's string
  gchar number_[NUMBER_TEXT_SIZE];
  CharPtr quoted_;
};

// Fetches the value of @value_type from @pairs, with exactly the C type of its tag. An unsupported
// tag fetches nothing; ValueToStore::take() refuses it.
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

// A key that already holds exactly the text that storing the value would leave is not stored
// again: the layer would only replace that text of the one copy its lookups find by the same.
gboolean apply_pair(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                    GType value_type, const VexloValue &value, AppliedPairs *applied,
                    GError **error) {
  CharPtr old_value(g_key_file_get_value(key_file, group_name, key, NULL));
  ValueToStore to_store;
  if (!to_store.take(key, value_type, value, error))
    return FALSE;
  if (!old_value)
    applied->next_group_comment.note_new_key(key_file, group_name, key);
  if (!old_value || !to_store.is_stored_as(old_value.get())) {
    to_store.store(key_file, group_name, key);
    applied->values_unchanged = false;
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
  // Each run walks the caller's list afresh: a change is applied again when another writer got in
  // between its read and its lock.
  auto set_pairs = [&](GKeyFile *key_file, gboolean, ChangeOutcome *outcome,
                       GError **pair_error) -> gboolean {
    ArgList pairs(args);
    AppliedPairs applied;
    while (const gchar *key = va_arg(pairs.list, const gchar *)) {
      if (!is_valid_key_name(key)) {
        report_invalid_key_name(pair_error, key);
        return FALSE;
      }
      const GType value_type = va_arg(pairs.list, GType);
      VEXLO_ASSERT_IN("vexlo_set_group_name_and_key_value_pairs_handle",
                      value_type != G_TYPE_INVALID);
      if (!apply_pair(key_file, group_name, key, value_type, fetch_param_value(value_type, pairs),
                      &applied, pair_error))
        return FALSE;
    }
    applied.next_group_comment.put_back(key_file);
    outcome->mode = mode;
    outcome->encoding_check = applied.encoding_check;
    outcome->values_unchanged = applied.values_unchanged;
    return TRUE;
  };
  return run_change(filepath, set_pairs, error);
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
