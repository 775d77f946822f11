// The reader's treatment of a string value beyond the key-file layer's own unescaping, shared by
// every call that hands string values out, so that they all read a value alike.
#ifndef VEXLO_SRC_STRING_VALUES_H
#define VEXLO_SRC_STRING_VALUES_H

#include <glib.h>

#include "glib_holders.h"

namespace vexlo_utility {

// Whether @value begins with a character that may open a pair of enclosing quotes.
inline bool begins_with_quote(const gchar *value) { return value[0] == '"' || value[0] == '\''; }

// The one rule for enclosing quotes, of the reader and of the writers alike: @value, of @length
// bytes, begins and ends with the same quote character, double or single.
inline bool is_enclosed_in_quotes(const gchar *value, gsize length) {
  return length >= 2 && begins_with_quote(value) && value[0] == value[length - 1];
}

// Removes one pair of enclosing quotes (both double or both single) and decodes the backslash
// escapes inside them; any other value, and NULL, comes back as it was.
CharPtr strip_enclosing_quotes(CharPtr value);

}  // namespace vexlo_utility

#endif
