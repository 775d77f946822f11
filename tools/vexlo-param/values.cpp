/*
 * Converts between command-line text and typed values, driven by one table that ties a type name
 * to its GType tag and to the wording used when a value is refused. A caller finds a table entry
 * by name, parses text with it, and turns the result back into text by tag. The tag alone selects
 * which member of the value is written or read, so parsing and formatting must be given the same
 * one.
 */
#include "values.h"

#include <math.h>
#include <string.h>

#include "messages.h"

// The string entry must stay first because STRING_TYPE is bound to element 0; the order is also
// the one in which messages list the names.
const ValueType VALUE_TYPES[] = {
    {"string", nullptr, G_TYPE_STRING, "text"},
    {"bool", "--bool", G_TYPE_BOOLEAN, "true, false, 1 or 0"},
    {"int", "--int", G_TYPE_INT, "a decimal integer from -2147483648 to 2147483647"},
    {"int64", "--int64", G_TYPE_INT64,
     "a decimal integer from -9223372036854775808 to 9223372036854775807"},
    {"uint64", "--uint64", G_TYPE_UINT64, "a decimal integer from 0 to 18446744073709551615"},
    {"double", "--double", G_TYPE_DOUBLE, "a finite decimal number"},
};
const gsize VALUE_TYPE_COUNT = G_N_ELEMENTS(VALUE_TYPES);
const ValueType &STRING_TYPE = VALUE_TYPES[0];

const ValueType *find_value_type(const gchar *name) {
  for (const ValueType &type : VALUE_TYPES)
    if (strcmp(type.name, name) == 0)
      return &type;
  return nullptr;
}

CharPtr list_value_type_names() {
  StringPtr names(g_string_new(NULL));
  for (gsize i = 0; i < VALUE_TYPE_COUNT; ++i) {
    // With six types, i = 5 fails 6 < 6 and gets " or ", giving "uint64 or double".
    if (i > 0)
      g_string_append(names.get(), i + 1 < VALUE_TYPE_COUNT ? ", " : " or ");
    g_string_append(names.get(), VALUE_TYPES[i].name);
  }
  return CharPtr(g_string_free(names.release(), FALSE));
}

namespace {

gboolean parse_boolean(const gchar *text, gboolean *ret_value) {
  if (strcmp(text, "true") == 0 || strcmp(text, "1") == 0)
    *ret_value = TRUE;
  else if (strcmp(text, "false") == 0 || strcmp(text, "0") == 0)
    *ret_value = FALSE;
  else
    return FALSE;
  return TRUE;
}

// g_ascii_strtod skips leading white space and takes "inf", "nan" and overflow to infinity; none
// of these is a number that a parameter file could store and read back.
gboolean parse_double(const gchar *text, gdouble *ret_value) {
  // Without the empty check, "" would pass as 0: the conversion stops at once, where *end is
  // already the terminator.
  if (*text == '\0' || g_ascii_isspace(*text))
    return FALSE;
  gchar *end = nullptr;
  const gdouble value = g_ascii_strtod(text, &end);
  if (*end != '\0' || !isfinite(value))
    return FALSE;
  *ret_value = value;
  return TRUE;
}

}  // namespace

gboolean parse_value(const ValueType &type, const gchar *text, VexloValue *ret_value) {
  gint64 signed_value = 0;
  switch (type.tag) {
    case G_TYPE_STRING:
      // Only the pointer is stored, so the text must outlive the value.
      ret_value->string = text;
      return TRUE;
    case G_TYPE_BOOLEAN:
      return parse_boolean(text, &ret_value->boolean);
    case G_TYPE_INT:
      // The range limits make the narrowing cast below lossless: 2147483648 is refused here.
      if (!g_ascii_string_to_signed(text, 10, G_MININT, G_MAXINT, &signed_value, NULL))
        return FALSE;
      ret_value->integer = static_cast<gint>(signed_value);
      return TRUE;
    case G_TYPE_INT64:
      return g_ascii_string_to_signed(text, 10, G_MININT64, G_MAXINT64, &ret_value->int64, NULL);
    case G_TYPE_UINT64:
      return g_ascii_string_to_unsigned(text, 10, 0, G_MAXUINT64, &ret_value->uint64, NULL);
    case G_TYPE_DOUBLE:
      return parse_double(text, &ret_value->number);
    default:
      return FALSE;
  }
}

ExitStatus fail_value(const ValueType &type, const gchar *text, const FileName &file,
                      const Subject &subject, const gchar *where) {
  return fail_value(type.name, type.expected, text, file, subject, where);
}

// The result may point into the buffer, at a literal or at the value's own string, so callers must
// not free it or keep it longer than the buffer and the string last.
const gchar *format_value(GType tag, const VexloValue &value, gchar (&buffer)[VALUE_TEXT_SIZE]) {
  switch (tag) {
    case G_TYPE_BOOLEAN:
      return value.boolean ? "true" : "false";
    case G_TYPE_INT:
      g_snprintf(buffer, sizeof buffer, "%d", value.integer);
      return buffer;
    case G_TYPE_INT64:
      g_snprintf(buffer, sizeof buffer, "%" G_GINT64_FORMAT, value.int64);
      return buffer;
    case G_TYPE_UINT64:
      g_snprintf(buffer, sizeof buffer, "%" G_GUINT64_FORMAT, value.uint64);
      return buffer;
    case G_TYPE_DOUBLE:
      return g_ascii_dtostr(buffer, sizeof buffer, value.number);
    default:
      return value.string;
  }
}
