// The reader's treatment of a string value beyond the key-file layer's own unescaping, shared by
// every call that hands string values out, so that they all read a value alike.
#ifndef VEXLO_SRC_STRING_VALUES_H
#define VEXLO_SRC_STRING_VALUES_H

#include "glib_holders.h"

namespace vexlo_utility {

// Removes one pair of enclosing quotes (both double or both single) and decodes the backslash
// escapes inside them; any other value, and NULL, comes back as it was.
CharPtr strip_enclosing_quotes(CharPtr value);

}  // namespace vexlo_utility

#endif
