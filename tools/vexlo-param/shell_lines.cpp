/*
 * Builds assignments for a shell to eval. A caller must test the name with is_shell_name() first,
 * since append_shell_line() quotes only the value.
 */
#include "shell_lines.h"

#include "messages.h"

gboolean is_shell_name(const gchar *name) {
  if (!g_ascii_isalpha(name[0]) && name[0] != '_')
    return FALSE;
  for (const gchar *c = name; *c; ++c)
    if (!g_ascii_isalnum(*c) && *c != '_')
      return FALSE;
  return TRUE;
}

void append_shell_line(GString *output, const gchar *name, const gchar *value,
                       gboolean null_terminated) {
  // g_shell_quote() wraps the value in single quotes and rewrites those inside it, so it's becomes
  // 'it'\''s' and nothing in it is expanded by eval.
  CharPtr quoted(g_shell_quote(value));
  g_string_append(output, name);
  g_string_append_c(output, '=');
  append_field(output, quoted.get(), null_terminated);
}
