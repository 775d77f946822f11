// The lines that `get --shell` and `show --shell` print for the shell's eval.
#ifndef VEXLO_PARAM_SHELL_LINES_H
#define VEXLO_PARAM_SHELL_LINES_H

#include <glib.h>

// Whether @name can be a shell variable's name.
gboolean is_shell_name(const gchar *name);

// Appends NAME='VALUE' for the shell's eval, ended by a newline or, for -z, a NUL.
void append_shell_line(GString *output, const gchar *name, const gchar *value,
                       gboolean null_terminated);

#endif
