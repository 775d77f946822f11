// What the tool says and how it ends: its exit statuses, its messages on stderr and its output on
// stdout. Messages are bytes and go out unchanged, whatever the locale.
#ifndef VEXLO_PARAM_MESSAGES_H
#define VEXLO_PARAM_MESSAGES_H

#include <glib.h>

enum ExitStatus {
  EXIT_STATUS_SUCCESS = 0,
  EXIT_STATUS_NOT_FOUND = 1,           // the file, group or key does not exist
  EXIT_STATUS_USAGE = 2,               // the command line is wrong
  EXIT_STATUS_REFUSED = 3,             // a value or name is refused
  EXIT_STATUS_NOT_PARAMETER_FILE = 4,  // the file is not a valid parameter file
  EXIT_STATUS_FAILED = 5,              // any other failure to read or write
};

// Reports a failure as "vexlo-param: MESSAGE" and returns @status for main() to exit with.
int fail(ExitStatus status, const gchar *format, ...) G_GNUC_PRINTF(2, 3);

// Reports a wrong command line, pointing at the help of @command_name (NULL: the tool's own).
int fail_usage(const gchar *command_name, const gchar *format, ...) G_GNUC_PRINTF(2, 3);

// Reports the library's own message, unchanged, with the exit status its error code maps to.
int fail_with(const GError *error);

// Prints @text, all of it or, when stdout fails, a failure.
int print_text(const gchar *text, gsize length);
int print_help(const gchar *help);
int write_output(const GString *output);

#endif
