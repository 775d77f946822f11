// Typed getters for the 64-bit and double values: the key-file layer's own ones take whatever the
// C conversions make of the text, so a negative number read as unsigned wraps around, a number
// beyond the range saturates and an overflowing double becomes infinity, all reported as success.
#ifndef VEXLO_SRC_NUMBER_GETTERS_H
#define VEXLO_SRC_NUMBER_GETTERS_H

#include <glib.h>

namespace vexlo_utility {

// Each reads the value text of @key in @group_name with the syntax the key-file layer accepts for
// the type and returns the number it stands for exactly (for a double, the nearest one). A value
// the type cannot hold is refused as one that does not convert: 0 is returned and @error set in
// the G_KEY_FILE_ERROR domain, with G_KEY_FILE_ERROR_INVALID_VALUE, in the layer's own words.
gint64 get_int64_in_range(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                          GError **error);
guint64 get_uint64_in_range(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                            GError **error);
// A double is refused only where its text overflows: a text that says "inf" or "nan" is read as
// infinity or NaN.
gdouble get_double_without_overflow(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                          GError **error);

}  // namespace vexlo_utility

#endif
