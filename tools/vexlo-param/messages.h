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

// Where a wrong command line is reported: on the tool's command line, followed by a pointer to
// the help of @command_name (NULL: the tool's own), or on @line of a batch on @file.
struct UsagePlace {
  explicit UsagePlace(const gchar *command) : command_name(command) {}
  UsagePlace(const FileName &batch_file, const gchar *batch_line)
      : file(&batch_file), line(batch_line) {}

  const gchar *command_name = nullptr;
  const FileName *file = nullptr;
  const gchar *line = nullptr;
};

// What messages call standard input, in place of a file's name.
constexpr char STANDARD_INPUT_NAME[] = "standard input";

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

// ---- The tool's own messages, one function each ------------------------------------------------
//
// Each reports as "vexlo-param: MESSAGE", the file's name and the line of a batch before the
// message where there is one, and returns the exit status it maps to; a usage error at the tool's
// command line ends with "Try 'vexlo-param COMMAND --help' for more information.".

// Wrong command lines, and wrong lines of a batch (EXIT_STATUS_USAGE).
ExitStatus fail_missing(const UsagePlace &place, const gchar *what);  // "missing GROUP"
ExitStatus fail_too_many_arguments(const UsagePlace &place);
ExitStatus fail_unknown_option(const UsagePlace &place, const gchar *arg);
ExitStatus fail_unknown_command(const gchar *name);
// @option ("--mode") given without what it takes (@what: "a value", "a KEY=VALUE pair").
ExitStatus fail_option_needs(const UsagePlace &place, const gchar *option, const gchar *what);
ExitStatus fail_not_a_byte_count(const gchar *text, const gchar *option);
ExitStatus fail_not_a_pair(const UsagePlace &place, const gchar *arg);
ExitStatus fail_invalid_mode(const UsagePlace &place, const gchar *text);
// Refuses @name given for a type, listing the types.
ExitStatus fail_unknown_type(const UsagePlace &place, const gchar *name);
ExitStatus fail_empty_file_operand(const gchar *command_name);
ExitStatus fail_directory_operand(const gchar *command_name, const gchar *operand);
// FILE '-' for a command that writes FILE, or that reads its changes from standard input.
ExitStatus fail_standard_input_not_writable(const gchar *command_name);
ExitStatus fail_standard_input_takes_changes(const gchar *command_name);
ExitStatus fail_not_a_shell_name(const gchar *command_name, const gchar *name);
ExitStatus fail_prefix_without_shell(const gchar *command_name);
ExitStatus fail_shell_without_prefix(const gchar *command_name);
ExitStatus fail_invalid_prefix(const gchar *command_name, const gchar *prefix);
ExitStatus fail_shell_without_group(const gchar *command_name);

// What makes a batch's line read otherwise by a shell than by the batch (see find_ambiguity()).
enum class LineAmbiguity {
  kNone,
  kControlCharacter,  // any but tab
  kExpandedInQuotes,  // '$' or '`' inside double quotes
  kCommentAfterTab,   // '#' after a tab
  kExpanded,          // an unquoted '$' or '`'
  kPattern,           // an unquoted '*', '?', '[' or '{'
  kHomeDirectory,     // an unquoted '~' at the start of a word or after '='
  kOperator,          // an unquoted ';', '&', '|', '<', '>', '(' or ')'
};
ExitStatus fail_ambiguous_line(const FileName &file, const gchar *line, LineAmbiguity ambiguity,
                               gchar character);
// The line's quoting is broken: @problem is GLib's word splitting's own message.
ExitStatus fail_broken_quoting(const FileName &file, const gchar *line, const gchar *problem);
ExitStatus fail_unknown_line_command(const FileName &file, const gchar *line, const gchar *name);
ExitStatus fail_nul_in_lines(const FileName &file);
// The records of `batch -z`: @record names one ("record 2").
ExitStatus fail_unknown_record_command(const FileName &file, const gchar *record,
                                       const gchar *name);
// The record @command ("set-TYPE") whose TYPE is none of the types, listing them.
ExitStatus fail_unknown_record_type(const FileName &file, const gchar *record,
                                    const gchar *command);
// The record @command needs @fields ("GROUP and KEY"), but the input ends first.
ExitStatus fail_record_cut_short(const FileName &file, const gchar *record, const gchar *command,
                                 const gchar *fields);
ExitStatus fail_last_field_unended(const FileName &file);

// What is not there (EXIT_STATUS_NOT_FOUND); @line is the batch's line, or NULL.
ExitStatus fail_file_not_found(const FileName &file, const gchar *line);
ExitStatus fail_group_not_found(const FileName &file, const gchar *line, const gchar *group);
ExitStatus fail_key_not_found(const FileName &file, const gchar *line, const gchar *group,
                              const gchar *key);

// Refusals (EXIT_STATUS_REFUSED). @type_name and @expected are the value type's; @where is what
// the value was given for ("--default", "key 'port'").
ExitStatus fail_value(const gchar *type_name, const gchar *expected, const gchar *text,
                      const FileName &file, const Subject &subject, const gchar *where);
// The variable name @name that --shell would make of a key and the prefix.
ExitStatus fail_not_a_variable_name(const FileName &file, const Subject &subject,
                                    const gchar *name);

// Reads (EXIT_STATUS_FAILED): @saved_errno is the failed call's.
ExitStatus fail_read(const FileName &file, int saved_errno);
ExitStatus fail_no_room_for_copy(const FileName &file, int saved_errno);
ExitStatus fail_copy_not_kept(const FileName &file, int saved_errno);
ExitStatus fail_input_beyond_bound(const FileName &file, guint64 bound);
ExitStatus fail_size_beyond_bound(const FileName &file, guint64 size, guint64 bound);
ExitStatus fail_read_beyond_bound(const FileName &file, guint64 bound);

// ---- Output
// --------------------------------------------------------------------------------------

// Appends @text to @output with the end of a field: a newline, or a NUL for -z.
void append_field(GString *output, const gchar *text, gboolean null_terminated);

// Prints @text, all of it or, when stdout fails, a failure.
ExitStatus print_text(const gchar *text, gsize length);
ExitStatus print_help(const gchar *help);
ExitStatus write_output(const GString *output);
// Prints each of the NULL-terminated @names as a field of its own (see append_field()).
ExitStatus print_names(const gchar *const *names, gboolean null_terminated);

#endif
