// What the tool says and how it ends: its exit statuses, its messages on stderr and its output on
// stdout. Messages are bytes and go out unchanged, whatever the locale, but for their control
// characters, which are escaped.
#ifndef VEXLO_PARAM_MESSAGES_H
#define VEXLO_PARAM_MESSAGES_H

#include <glib.h>

#include "glib_holders.h"

enum ExitStatus {
  EXIT_STATUS_SUCCESS = 0,
  EXIT_STATUS_NOT_FOUND = 1,           // the file, group or key does not exist
  EXIT_STATUS_USAGE = 2,               // the command line is wrong
  EXIT_STATUS_REFUSED = 3,             // a value or name is refused
  EXIT_STATUS_NOT_PARAMETER_FILE = 4,  // the file is not a valid parameter file
  EXIT_STATUS_FAILED = 5,              // any other failure to read or write
};

// What a step of a command comes to: go on to the next step, or stop the command with an exit
// status, its failure (or its output) already reported. A result of its own rather than -1 beside
// the statuses, so that neither can be taken for the other: every fail_*() and print_*() returns
// the ExitStatus that stops, and only go_on() goes on.
class StepResult {
 public:
  static StepResult go_on() { return StepResult(); }
  // Implicit, so that a step returns what fail_*() returns.
  StepResult(ExitStatus status) : stops_(TRUE), status_(status) {}

  gboolean stops() const { return stops_; }
  ExitStatus exit_status() const { return status_; }

 private:
  StepResult() = default;

  gboolean stops_ = FALSE;
  ExitStatus status_ = EXIT_STATUS_SUCCESS;
};

// Reports a failure as "vexlo-param: MESSAGE" and returns @status for main() to exit with.
ExitStatus fail(ExitStatus status, const gchar *format, ...) G_GNUC_PRINTF(2, 3);

// Reports a wrong command line, pointing at the help of @command_name (NULL: the tool's own).
ExitStatus fail_usage(const gchar *command_name, const gchar *format, ...) G_GNUC_PRINTF(2, 3);

// Refuses @name given for a type on the command line of @command_name, listing the types.
ExitStatus fail_unknown_type(const gchar *command_name, const gchar *name);

// The file a command works on: the path the library is given, and the name its messages show
// (they differ for standard input, which the library reads through a path of its own).
struct FileName {
  const gchar *path;
  const gchar *shown;
};

// What a failure is about, beside the file; each may be NULL.
struct Subject {
  const gchar *group = nullptr;
  const gchar *key = nullptr;
  const gchar *line = nullptr;  // "line 3", in a batch
};

// Whether the library's @error says that what was asked for is not there: the file, the group or
// the key. A file that does not start with a group is reported with the code of a missing group,
// so for that code the file is listed once more: a listing has no group to miss.
gboolean is_absent(const GError *error, const FileName &file);

// @text with its control characters written as \n, \t, \r or \xNN (C1 controls and bytes that
// are no part of a UTF-8 character too, byte by byte), for a message that shows what a file or an
// input holds: such bytes would break the message's line or act on a terminal. Every message is
// passed through it.
CharPtr printable(const gchar *text);

// Reports a library failure on @file about @subject, with the exit status its code maps to (a file
// that does not parse is EXIT_STATUS_NOT_PARAMETER_FILE, whatever its code, and its message ends
// with the number and text of the first line the library stops at). A missing group or key
// is said in the tool's words, with the names quoted; any other message is the library's, after
// the quoted names of @subject for a refusal, and after the file's name when it does not name the
// file itself.
ExitStatus fail_with(const GError *error, const FileName &file, const Subject &subject);

// Reports a failure on @file that the tool found itself, in the form of fail_with().
ExitStatus fail_on(ExitStatus status, const FileName &file, const Subject &subject,
                   const gchar *format, ...) G_GNUC_PRINTF(4, 5);

// Refuses the record @command ("set-TYPE") of a `batch -z` on @file, whose TYPE is none of the
// types, listing them; @record names it ("record 2").
ExitStatus fail_unknown_record_type(const FileName &file, const gchar *record,
                                    const gchar *command);

// Appends @text to @output with the end of a field: a newline, or a NUL for -z.
void append_field(GString *output, const gchar *text, gboolean null_terminated);

// Prints @text, all of it or, when stdout fails, a failure.
ExitStatus print_text(const gchar *text, gsize length);
ExitStatus print_help(const gchar *help);
ExitStatus write_output(const GString *output);
// Prints each of the NULL-terminated @names as a field of its own (see append_field()).
ExitStatus print_names(const gchar *const *names, gboolean null_terminated);

#endif
