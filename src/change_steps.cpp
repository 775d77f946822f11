// The steps of a change to a loaded key file, which the writers, the removals and the list of
// changes share: storing a typed value (recognising the value a key already holds), removing every
// copy of a key, and removing a group with its own comment block.

#include <string.h>

#include <utility>

#include "change_steps.h"
#include "errors.h"
#include "glib_holders.h"
#include "keyfile_text.h"
#include "local_error.h"
#include "names.h"
#include "number_getters.h"
#include "string_values.h"
#include "vexlo_utility.h"

namespace vexlo_utility {
namespace {


// The key-file layer escapes a leading space or tab but not a leading form feed or vertical tab,
// which its parser then skips as white space: such a string would come back shorter.
gboolean reads_back_as_written(const gchar *value) { return value[0] != '\f' && value[0] != '\v'; }

// Whether the reader would take @value's enclosing quotes off.
gboolean reader_would_unquote(const gchar *value) {
  return is_enclosed_in_quotes(value, strlen(value));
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

// Whether @key of @group_name reads as @value of the tag @value_type, as the reader would read it:
// numbers and truth values by what they stand for (a double bit for bit, so that -0 is not 0),
// strings by what the reader hands out.
gboolean reads_as(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                  GType value_type, const VexloValue &value) {
  LocalError inner;
  gboolean same = FALSE;
  switch (value_type) {
    case G_TYPE_BOOLEAN:
      same = !g_key_file_get_boolean(key_file, group_name, key, inner.out()) == !value.boolean;
      break;
    case G_TYPE_INT:
      same = g_key_file_get_integer(key_file, group_name, key, inner.out()) == value.integer;
      break;
    case G_TYPE_INT64:
      same = get_int64_in_range(key_file, group_name, key, inner.out()) == value.int64;
      break;
    case G_TYPE_UINT64:
      same = get_uint64_in_range(key_file, group_name, key, inner.out()) == value.uint64;
      break;
    case G_TYPE_DOUBLE: {
      const gdouble stored = get_double_without_overflow(key_file, group_name, key, inner.out());
      same = memcmp(&stored, &value.number, sizeof stored) == 0;
      break;
    }
    case G_TYPE_STRING: {
      CharPtr stored(g_key_file_get_string(key_file, group_name, key, inner.out()));
      stored = strip_enclosing_quotes(std::move(stored));
      same = stored && strcmp(stored.get(), value.string) == 0;
      break;
    }
    default:
      break;
  }
  return same && !inner.is_set();
}

}  // namespace

// A key that already reads as the value is not stored again: its text stays as it is, and a call
// that changes no value writes nothing. The text the setter would store is compared first, which
// costs no parse of the stored text.
gboolean apply_pair(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                    GType value_type, const VexloValue &value, AppliedPairs *applied,
                    GError **error) {
  CharPtr old_value(g_key_file_get_value(key_file, group_name, key, NULL));
  ValueToStore to_store;
  if (!to_store.take(key, value_type, value, error))
    return FALSE;
  if (!old_value)
    applied->new_keys.note_new_key(key_file, group_name, key);
  if (!old_value || (!to_store.is_stored_as(old_value.get()) &&
                     !reads_as(key_file, group_name, key, value_type, value))) {
    to_store.store(key_file, group_name, key);
    applied->values_unchanged = false;
  }
  if (strcmp(key, "Encoding") == 0)
    applied->encoding_check = EncodingCheck::kNeeded;
  return TRUE;
}

namespace {


// Every structural step works on the text that the file would be written as and parses its edit
// back, so that it finds the same lines in a key file changed in memory as in the file written
// from it (see keyfile_text.h). The key-file layer's own removal gives the refusal of a key or a group
// that is not there; when the edit would not parse back, its removal stands alone, and the write
// refuses the text.
gboolean remove_lines(GKeyFile *key_file, const gchar *group_name, const gchar *key) {
  gsize length = 0;
  const CharPtr text(text_as_written(key_file, &length));
  CharPtr edited(g_strndup(text.get(), length));
  const gsize edited_length = key != NULL
                                  ? delete_lines_of_key(edited.get(), length, group_name, key)
                                  : delete_sections_of_group(edited.get(), length, group_name);
  return parse_edited_text(key_file, edited.get(), edited_length, text.get(), length);
}

// Whether @key has one copy in @group_name, and a key line of the group follows it. The layer's
// own removal then takes exactly the key's line out of the text the file is written as: the blank
// line it writes above the next header and the comment of that header do not change, since the
// group's last key does not. That is the text the edit of the text would give, without the
// serialisation and the parse the edit costs.
bool is_single_copy_before_another_key(GKeyFile *key_file, const gchar *group_name,
                                       const gchar *key) {
  gsize count = 0;
  const StrvPtr keys(g_key_file_get_keys(key_file, group_name, &count, NULL));
  if (!keys)
    return false;
  gsize copies = 0;
  gsize last_copy = 0;
  for (gsize i = 0; i < count; ++i) {
    if (strcmp(keys.get()[i], key) == 0) {
      ++copies;
      last_copy = i;
    }
  }
  return copies == 1 && last_copy + 1 < count;
}

}  // namespace

gboolean is_start_group(GKeyFile *key_file, const gchar *group_name) {
  CharPtr start_group(g_key_file_get_start_group(key_file));
  return g_strcmp0(start_group.get(), group_name) == 0;
}

// The layer's lookups find the last copy of a key only, and its removal removes that one; the
// lines of the text hold every copy, and the text is edited unless the layer's removal gives what
// the edit would.
gboolean remove_every_copy_of_key(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                                  LocalError *inner) {
  if (!g_key_file_has_key(key_file, group_name, key, NULL) ||
      is_single_copy_before_another_key(key_file, group_name, key))
    return g_key_file_remove_key(key_file, group_name, key, inner->out());
  if (!remove_lines(key_file, group_name, key))
    g_key_file_remove_key(key_file, group_name, key, NULL);
  return TRUE;
}

gboolean remove_group_and_its_comment(GKeyFile *key_file, const gchar *group_name,
                                      LocalError *inner) {
  if (!g_key_file_has_group(key_file, group_name))
    return g_key_file_remove_group(key_file, group_name, inner->out());
  if (!remove_lines(key_file, group_name, NULL))
    g_key_file_remove_group(key_file, group_name, NULL);
  return TRUE;
}

}  // namespace vexlo_utility
