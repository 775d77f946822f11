// The reader's treatment of a string value.

#include "string_values.h"

#include <string.h>

namespace vexlo_utility {

CharPtr strip_enclosing_quotes(CharPtr value) {
  if (!value)
    return value;
  const size_t length = strlen(value.get());
  if (!is_enclosed_in_quotes(value.get(), length))
    return value;
  // A bare pair of quotes has length 2, so zero bytes are copied and the result is an empty
  // string, not NULL.
  CharPtr unquoted(g_strndup(value.get() + 1, length - 2));
  // reset() frees the undecoded copy only after g_strcompress() has read it.
  if (strchr(unquoted.get(), '\\'))
    unquoted.reset(g_strcompress(unquoted.get()));
  return unquoted;
}

}  // namespace vexlo_utility
