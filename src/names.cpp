// Group and key names that read back as themselves.

#include "names.h"

#include <string.h>

namespace vexlo_utility {

// The key-file layer silently drops a group name it rejects, and some names it accepts do not read
// back as themselves (a control character breaks the line structure), so both are refused here.
gboolean is_valid_group_name(const gchar *group_name) {
  if (*group_name == '\0')
    return FALSE;
  for (const gchar *c = group_name; *c; ++c)
    if (*c == '[' || *c == ']' || g_ascii_iscntrl(*c))
      return FALSE;
  return TRUE;
}

namespace {

gboolean is_locale_character(gchar c) {
  return g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.' || c == '@';
}

// The length of a trailing "[locale]" suffix such as the one of "Name[de]", or 0 when there is
// none.
gsize locale_suffix_length(const gchar *key, gsize length) {
  if (length < 3 || key[length - 1] != ']')
    return 0;
  gsize open = length - 2;
  while (open > 0 && is_locale_character(key[open]))
    --open;
  return key[open] == '[' && open < length - 2 ? length - open : 0;
}

}  // namespace

// Refuses what would not read back as the same key: '=' and brackets outside the locale suffix,
// leading or trailing spaces (trimmed on reading), control characters (a newline splits the line,
// a tab is trimmed) and a leading '#' (read back as a comment).
gboolean is_valid_key_name(const gchar *key) {
  const gsize length = strlen(key);
  const gsize base_length = length - locale_suffix_length(key, length);
  if (base_length == 0 || key[0] == '#' || key[0] == ' ' || key[base_length - 1] == ' ')
    return FALSE;
  for (gsize i = 0; i < base_length; ++i)
    if (key[i] == '=' || key[i] == '[' || key[i] == ']' || g_ascii_iscntrl(key[i]))
      return FALSE;
  return TRUE;
}

}  // namespace vexlo_utility
