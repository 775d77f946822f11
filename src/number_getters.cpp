// The 64-bit and double getters that refuse what the destination cannot hold.

#include "number_getters.h"

#include <errno.h>
#include <math.h>

#include "errors.h"
#include "glib_holders.h"

namespace vexlo_utility {
namespace {

// The key-file layer's syntax for these types: the whole text is the number, nothing after it.
bool is_whole_number(const gchar *text, const gchar *end) { return end != text && *end == '\0'; }

// strtoull() takes a minus sign and negates the value it read, so the sign is looked at here.
bool is_negative(const gchar *text, guint64 value) {
  while (g_ascii_isspace(*text))
    ++text;
  return *text == '-' && value != 0;
}

bool is_signed_in_range(const gchar *, gint64) { return true; }

bool is_unsigned_in_range(const gchar *text, guint64 value) { return !is_negative(text, value); }

// One integer getter for both widths: @convert is GLib's conversion for T, @in_range what it
// leaves to check beyond its own range (reported through errno).
template <typename T>
T get_integer_in_range(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                       GError **error, T (*convert)(const gchar *, gchar **, guint),
                       bool (*in_range)(const gchar *, T), const gchar *type_name) {
  CharPtr text(g_key_file_get_value(key_file, group_name, key, error));
  if (!text)
    return 0;
  gchar *end = nullptr;
  errno = 0;
  const T value = convert(text.get(), &end, 10);
  if (!is_whole_number(text.get(), end) || errno == ERANGE || !in_range(text.get(), value)) {
    report_value_not_of_type(error, key, group_name, text.get(), type_name);
    return 0;
  }
  return value;
}

}  // namespace

gint64 get_int64_in_range(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                          GError **error) {
  return get_integer_in_range<gint64>(key_file, group_name, key, error, g_ascii_strtoll,
                                      is_signed_in_range, "int64");
}

guint64 get_uint64_in_range(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                            GError **error) {
  return get_integer_in_range<guint64>(key_file, group_name, key, error, g_ascii_strtoull,
                                       is_unsigned_in_range, "uint64");
}

// An underflow (ERANGE with a subnormal or zero result) is the nearest double and is kept; an
// overflow is not a number the file holds. A text that says "inf" or "nan" means what it says.
gdouble get_double_without_overflow(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                          GError **error) {
  CharPtr text(g_key_file_get_value(key_file, group_name, key, error));
  if (!text)
    return 0.0;
  gchar *end = nullptr;
  errno = 0;
  const gdouble value = g_ascii_strtod(text.get(), &end);
  const int conversion_errno = errno;
  if (!is_whole_number(text.get(), end)) {
    report_value_not_interpreted(error, key, group_name);
    return 0.0;
  }
  if (conversion_errno == ERANGE && isinf(value)) {
    report_value_not_a_number(error, text.get());
    return 0.0;
  }
  return value;
}

}  // namespace vexlo_utility
