/*
 * Turns failures into messages on stderr and exit statuses, and writes the commands' results to
 * stdout. A failure on a file goes through report(), which adds the file and line where needed,
 * and a wrong command line goes through fail_usage(), which adds a hint; both end in
 * write_message(), where the text is escaped. fail_with() starts from a GError and may read the
 * file again to tell a missing group from a file that does not parse. The functions hand back the
 * exit status, so a caller can report and return in one statement. Results for stdout are gathered
 * in a string and written unescaped.
 */
#include "messages.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "glib_holders.h"
#include "source.h"
#include "values.h"
#include "vexlo_utility.h"

namespace {

constexpr char PROGRAM[] = "vexlo-param";

// Writes the bytes as they are: no format is parsed, so a '%' in a name has no effect, and nothing
// is converted from the locale.
void write_string(FILE *stream, const gchar *text) { fwrite(text, 1, strlen(text), stream); }

// Every message is escaped as a whole, whichever layer wrote it: GLib's quote lines and names of
// the file, and names come from input, any of which may hold bytes that act on a terminal.
void write_message(const gchar *format, va_list args) {
  CharPtr message(g_strdup_vprintf(format, args));
  // Escaping comes after formatting, so names filled in by the format are covered too. The closing
  // newline is written separately below, since here it would turn into a visible \n; a newline
  // inside a name does so, and the message stays on one line.
  CharPtr shown(printable(message.get()));
  write_string(stderr, PROGRAM);
  write_string(stderr, ": ");
  write_string(stderr, shown.get());
  write_string(stderr, "\n");
}

// Error codes are only unique within their domain, so both are compared. A null error matches no
// code.
gboolean is_vexlo_error(const GError *error, VexloError code) {
  return error != nullptr && error->domain == VEXLO_ERROR && error->code == code;
}

// Listed from a snapshot, as the reads make theirs: a change names FILE itself, which is not read
// by its name again, nor beyond the bound.
gboolean file_parses(const FileName &file) {
  ReadSource source;
  const Snapshot outcome = source.snapshot(file.path);
  // A file over the bound cannot be judged, so it counts as one that parses and the caller's "not
  // found" stands.
  if (outcome == Snapshot::kTooLarge || outcome == Snapshot::kBeyondBound)
    return TRUE;
  gchar **groups = nullptr;
  GError *error = nullptr;
  const gboolean listed = vexlo_get_all_groups(source.path(), &groups, nullptr, &error);
  g_strfreev(groups);
  // When the listing succeeds, error is still null and the || keeps it from being read. Of the
  // failures, just these two codes mean that the file does not parse; another one, such as a
  // failure to read, leaves the caller's status as it was.
  const gboolean parses = listed || (error->code != VEXLO_ERROR_GROUP_NOT_FOUND &&
                                     error->code != VEXLO_ERROR_PARSE);
  g_clear_error(&error);
  return parses;
}

// Errors from outside the library's domain, and a null error, come out as a plain failure, because
// their codes must not be compared with the library's.
ExitStatus exit_status_for(const GError *error, const FileName &file) {
  if (error == nullptr || error->domain != VEXLO_ERROR)
    return EXIT_STATUS_FAILED;
  switch (error->code) {
    case VEXLO_ERROR_GROUP_NOT_FOUND:
      // This code alone does not settle the status: the library can also give it for a file that
      // does not parse. The file is therefore listed once more, a second read that the other codes
      // do without.
      return file_parses(file) ? EXIT_STATUS_NOT_FOUND : EXIT_STATUS_NOT_PARAMETER_FILE;
    case VEXLO_ERROR_NOT_FOUND:
    case VEXLO_ERROR_KEY_NOT_FOUND:
      return EXIT_STATUS_NOT_FOUND;
    case VEXLO_ERROR_INVALID_VALUE:
      return EXIT_STATUS_REFUSED;
    case VEXLO_ERROR_PARSE:
      return EXIT_STATUS_NOT_PARAMETER_FILE;
    default:
      return EXIT_STATUS_FAILED;
  }
}

// Declared apart from the definition because GCC takes no attribute after the parameter list of a
// definition. With it the compiler checks the arguments against the format.
ExitStatus fail(ExitStatus status, const gchar *format, ...) G_GNUC_PRINTF(2, 3);
ExitStatus fail(ExitStatus status, const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  write_message(format, args);
  va_end(args);
  return status;
}

// Reports a wrong command line, pointing at the help of @command_name (NULL: the tool's own).
ExitStatus fail_usage(const gchar *command_name, const gchar *format, ...) G_GNUC_PRINTF(2, 3);
ExitStatus fail_usage(const gchar *command_name, const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  write_message(format, args);
  va_end(args);
  // The hint is a second line without the program prefix. For the command "keys" it reads: Try
  // 'vexlo-param keys --help' for more information.
  write_string(stderr, "Try '");
  write_string(stderr, PROGRAM);
  if (command_name) {
    write_string(stderr, " ");
    write_string(stderr, command_name);
  }
  write_string(stderr, " --help' for more information.\n");
  return EXIT_STATUS_USAGE;
}

}  // namespace

// Writes no message, but for a missing group it may read the file again through exit_status_for().
// A missing group in a file that does not parse is not absent, as its status is then another one.
gboolean is_absent(const GError *error, const FileName &file) {
  return exit_status_for(error, file) == EXIT_STATUS_NOT_FOUND;
}

namespace {

// The quoted names of @subject, as "group 'g', key 'k': ", or nothing.
void append_names(GString *text, const Subject &subject) {
  // The group is followed by ", " when a key comes next and by ": " when it stands last, so
  // Subject{"g"} gives "group 'g': ".
  if (subject.group != nullptr)
    g_string_append_printf(text, "group '%s'%s", subject.group, subject.key ? ", " : ": ");
  if (subject.key != nullptr)
    g_string_append_printf(text, "key '%s': ", subject.key);
}

// Whether @message names @name as the library's messages name a file: after a space or an opening
// quote (or at the start), before a space, ',', '.', a closing quote or the end.
gboolean names_file(const gchar *message, const gchar *name) {
  static const gchar opening_quote[] = "\u201c";
  const gsize quote_length = sizeof opening_quote - 1;
  const gsize length = strlen(name);
  // Goes on from one byte after each match, since an early match can be part of a longer name. For
  // "a.conf" in "data.conf and a.conf differ", the first match follows a 't' and is passed over;
  // the second stands between spaces and counts.
  for (const gchar *at = strstr(message, name); at != nullptr; at = strstr(at + 1, name)) {
    const gsize before = static_cast<gsize>(at - message);
    // The tests on before come first: they keep at[-1] and the memcmp() from reading ahead of the
    // start of the message. The quote is three bytes in UTF-8, so it needs three bytes before the
    // match.
    const gboolean starts =
        before == 0 || at[-1] == ' ' ||
        (before >= quote_length && memcmp(at - quote_length, opening_quote, quote_length) == 0);
    const gchar *end = at + length;
    const gboolean ends = *end == '\0' || strchr(" ,.'", *end) != nullptr ||
                          g_str_has_prefix(end, "\u201d");
    if (starts && ends)
      return TRUE;
  }
  return FALSE;
}

// "vexlo-param: FILE: line N: MESSAGE", the file left out when @message names it already.
ExitStatus report(ExitStatus status, const FileName &file, const Subject &subject,
                  const gchar *message) {
  StringPtr text(g_string_new(NULL));
  if (!names_file(message, file.shown))
    g_string_append_printf(text.get(), "%s: ", file.shown);
  if (subject.line != nullptr)
    g_string_append_printf(text.get(), "%s: ", subject.line);
  g_string_append(text.get(), message);
  // The text holds names from the input, so it is passed as an argument; used as the format, a '%'
  // in it would be taken for a conversion.
  return fail(status, "%s", text->str);
}

// The library names the path it was given; for standard input that is not the name to show.
CharPtr library_message(const GError *error, const FileName &file) {
  if (error == nullptr)
    return CharPtr(g_strdup("the library call failed"));
  if (strcmp(file.path, file.shown) == 0)
    return CharPtr(g_strdup(error->message));
  // Splitting at the path and joining with the shown name replaces each occurrence. With path
  // "/tmp/x" and shown name "N", "open /tmp/x failed" splits into "open " and " failed" and is
  // joined to "open N failed".
  StrvPtr parts(g_strsplit(error->message, file.path, -1));
  return CharPtr(g_strjoinv(file.shown, parts.get()));
}

}  // namespace

namespace {

// Whether the character @c, decoded from valid UTF-8, is a C1 control (U+0080 to U+009F), which a
// terminal may take as the start of an escape sequence as it takes ESC.
gboolean is_c1_control(gunichar c) { return c >= 0x80 && c <= 0x9f; }

// The byte is unsigned so that a value from 0x80 up prints as two hex digits instead of a
// sign-extended int. ESC comes out as \x1b.
void append_escaped_byte(GString *shown, guchar byte) {
  if (byte == '\n')
    g_string_append(shown, "\\n");
  else if (byte == '\t')
    g_string_append(shown, "\\t");
  else if (byte == '\r')
    g_string_append(shown, "\\r");
  else
    g_string_append_printf(shown, "\\x%02x", byte);
}

}  // namespace

// Text that is already printable comes out unchanged, so escaping twice is escaping once.
CharPtr printable(const gchar *text) {
  StringPtr shown(g_string_new(NULL));
  for (const gchar *c = text; *c;) {
    const guchar byte = static_cast<guchar>(*c);
    // Below 0x80 a byte is a whole character. Control characters and DEL are escaped; a backslash
    // is not, which is why a second pass changes nothing.
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7f)
        append_escaped_byte(shown.get(), byte);
      else
        g_string_append_c(shown.get(), *c);
      ++c;
      continue;
    }
    // The length -1 means the text ends at its NUL. The results -1 and -2 both stand for no valid
    // character; one byte is then escaped and decoding starts afresh at the next, so valid text
    // after a bad byte is kept.
    const gunichar decoded = g_utf8_get_char_validated(c, -1);
    if (decoded == static_cast<gunichar>(-1) || decoded == static_cast<gunichar>(-2) ||
        is_c1_control(decoded)) {
      // A byte that is no part of a character, or each byte of a C1 control.
      const gsize length = is_c1_control(decoded) ? 2 : 1;
      // A C1 control takes two bytes in UTF-8: U+009B is c2 9b and is shown as \xc2\x9b. A stray
      // ff is shown as \xff.
      for (gsize i = 0; i < length; ++i)
        append_escaped_byte(shown.get(), static_cast<guchar>(c[i]));
      c += length;
      continue;
    }
    // Steps by the length the lead byte announces, which holds only because the character was
    // validated above.
    const gchar *next = g_utf8_next_char(c);
    g_string_append_len(shown.get(), c, next - c);
    c = next;
  }
  // FALSE frees the GString but keeps its characters, which pass to the CharPtr. release() must
  // come first, or the holder would free the string as well.
  return CharPtr(g_string_free(shown.release(), FALSE));
}

namespace {

// " (line N: 'TEXT')" for a file that does not parse, naming the line the library stopped at.
void append_unparsed_line(GString *text, const FileName &file) {
  gsize number = 0;
  CharPtr line;
  // When no such line is found, the message goes out without this addition.
  if (!find_unparsed_line(file.path, &number, &line))
    return;
  CharPtr shown(printable(line.get()));
  g_string_append_printf(text, " (line %" G_GSIZE_FORMAT ": '%s')", number, shown.get());
}

}  // namespace

ExitStatus fail_with(const GError *error, const FileName &file, const Subject &subject) {
  // Worked out once and kept, because it may read the file.
  const ExitStatus status = exit_status_for(error, file);
  // With the names at hand, a missing key is told in the tool's own words, the same as where a
  // command finds it missing itself.
  if (status == EXIT_STATUS_NOT_FOUND && subject.key != nullptr &&
      is_vexlo_error(error, VEXLO_ERROR_KEY_NOT_FOUND))
    return fail_key_not_found(file, subject.line, subject.group, subject.key);
  // The status is tested as well as the code: GROUP_NOT_FOUND on a file that does not parse has
  // another status and must go on below, where the offending line is added.
  if (status == EXIT_STATUS_NOT_FOUND && subject.group != nullptr &&
      is_vexlo_error(error, VEXLO_ERROR_GROUP_NOT_FOUND))
    return fail_group_not_found(file, subject.line, subject.group);
  // The names tell a refused one from the others; a failure of the file itself needs none.
  StringPtr text(g_string_new(NULL));
  if (is_vexlo_error(error, VEXLO_ERROR_INVALID_VALUE))
    append_names(text.get(), subject);
  CharPtr message(library_message(error, file));
  g_string_append(text.get(), message.get());
  if (status == EXIT_STATUS_NOT_PARAMETER_FILE)
    append_unparsed_line(text.get(), file);
  // The group and key are already in the text where they are wanted, so just the line is passed
  // on.
  return report(status, file, Subject{nullptr, nullptr, subject.line}, text->str);
}

namespace {

// Reports a failure on @file that the tool found itself, in the form of fail_with().
ExitStatus fail_on(ExitStatus status, const FileName &file, const Subject &subject,
                   const gchar *format, ...) G_GNUC_PRINTF(4, 5);
// Unlike fail_with(), this puts the names from the subject before the message whatever the status.
// A caller whose message names the group or key itself passes a subject with the line alone.
ExitStatus fail_on(ExitStatus status, const FileName &file, const Subject &subject,
                   const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  CharPtr message(g_strdup_vprintf(format, args));
  va_end(args);
  StringPtr text(g_string_new(NULL));
  append_names(text.get(), subject);
  g_string_append(text.get(), message.get());
  return report(status, file, Subject{nullptr, nullptr, subject.line}, text->str);
}

// A wrong command line at @place.
ExitStatus fail_at(const UsagePlace &place, const gchar *format, ...) G_GNUC_PRINTF(2, 3);
ExitStatus fail_at(const UsagePlace &place, const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  CharPtr message(g_strdup_vprintf(format, args));
  va_end(args);
  // A place with a file is reported with that file and line, and without the hint about --help.
  // Otherwise the hint names the place's command. Both ways give the usage status.
  if (place.file != nullptr)
    return fail_on(EXIT_STATUS_USAGE, *place.file, Subject{nullptr, nullptr, place.line}, "%s",
                   message.get());
  return fail_usage(place.command_name, "%s", message.get());
}

// Without group and key, append_names() adds nothing. A null line is allowed: report() then leaves
// that part out.
Subject at_line(const gchar *line) { return Subject{nullptr, nullptr, line}; }

}  // namespace

ExitStatus fail_missing(const UsagePlace &place, const gchar *what) {
  return fail_at(place, "missing %s", what);
}

ExitStatus fail_too_many_arguments(const UsagePlace &place) {
  return fail_at(place, "too many arguments");
}

ExitStatus fail_unknown_option(const UsagePlace &place, const gchar *arg) {
  return fail_at(place, "unknown option '%s'", arg);
}

// No command was recognised, so the null name makes the hint point at the tool's own help.
ExitStatus fail_unknown_command(const gchar *name) {
  return fail_usage(nullptr, "unknown command '%s'", name);
}

ExitStatus fail_option_needs(const UsagePlace &place, const gchar *option, const gchar *what) {
  return fail_at(place, "option '%s' needs %s", option, what);
}

ExitStatus fail_not_a_byte_count(const gchar *text, const gchar *option) {
  return fail_usage(nullptr, "'%s' is not a byte count for '%s'", text, option);
}

ExitStatus fail_not_a_pair(const UsagePlace &place, const gchar *arg) {
  return fail_at(place, "'%s' is not a KEY=VALUE pair", arg);
}

ExitStatus fail_invalid_mode(const UsagePlace &place, const gchar *text) {
  return fail_at(place, "invalid mode '%s': expected octal permissions such as 0640", text);
}

ExitStatus fail_unknown_type(const UsagePlace &place, const gchar *name) {
  // The list is built from the value types at the time of the failure, so the message follows
  // them; the holder keeps it alive until the message is written.
  CharPtr types(list_value_type_names());
  return fail_at(place, "unknown type '%s': expected %s", name, types.get());
}

ExitStatus fail_empty_file_operand(const gchar *command_name) {
  return fail_usage(command_name, "FILE is empty");
}

ExitStatus fail_directory_operand(const gchar *command_name, const gchar *operand) {
  return fail_usage(command_name, "FILE '%s' ends in '/', so it names a directory", operand);
}

ExitStatus fail_standard_input_not_writable(const gchar *command_name) {
  return fail_usage(command_name, "FILE '-' is standard input, which cannot be written");
}

ExitStatus fail_standard_input_takes_changes(const gchar *command_name) {
  return fail_usage(command_name, "FILE '-' is standard input, which takes the changes");
}

ExitStatus fail_not_a_shell_name(const gchar *command_name, const gchar *name) {
  return fail_usage(command_name, "'%s' is not a shell variable name", name);
}

ExitStatus fail_prefix_without_shell(const gchar *command_name) {
  return fail_usage(command_name, "--prefix is for --shell");
}

ExitStatus fail_shell_without_prefix(const gchar *command_name) {
  return fail_usage(command_name,
                    "--shell needs --prefix, such as --prefix=NET_, so that the file cannot "
                    "choose the variables' names");
}

ExitStatus fail_invalid_prefix(const gchar *command_name, const gchar *prefix) {
  return fail_usage(command_name,
                    "invalid prefix '%s': expected a shell variable name ending in '_', such "
                    "as NET_",
                    prefix);
}

ExitStatus fail_shell_without_group(const gchar *command_name) {
  return fail_usage(command_name, "--shell needs GROUP");
}

ExitStatus fail_ambiguous_line(const FileName &file, const gchar *line, LineAmbiguity ambiguity,
                               gchar character) {
  const Subject where = at_line(line);
  // kNone writes nothing and gives success, so a caller can pass on a verdict without testing it
  // first. The character is used only by the messages that show it.
  switch (ambiguity) {
    case LineAmbiguity::kControlCharacter:
      // Shown as a number, since the character itself would not be readable. The cast keeps a
      // negative gchar from printing as ffffff and more digits.
      return fail_on(EXIT_STATUS_USAGE, file, where,
                     "a control character (0x%02x): use -z for a value that holds one",
                     static_cast<guchar>(character));
    case LineAmbiguity::kExpandedInQuotes:
      return fail_on(EXIT_STATUS_USAGE, file, where,
                     "'%c' inside double quotes, which a shell would expand: use single quotes, "
                     "or -z",
                     character);
    case LineAmbiguity::kCommentAfterTab:
      return fail_on(EXIT_STATUS_USAGE, file, where,
                     "a '#' after a tab, which a shell would take for a comment: quote it, or put "
                     "a space before it");
    case LineAmbiguity::kExpanded:
      return fail_on(EXIT_STATUS_USAGE, file, where,
                     "an unquoted '%c', which a shell would expand: use single quotes, or -z",
                     character);
    case LineAmbiguity::kPattern:
      return fail_on(EXIT_STATUS_USAGE, file, where,
                     "an unquoted '%c', which a shell would expand: quote it, or use -z",
                     character);
    case LineAmbiguity::kHomeDirectory:
      return fail_on(EXIT_STATUS_USAGE, file, where,
                     "an unquoted '~' at the start of a word or after '=', which a shell would "
                     "expand to a home directory: quote it, or use -z");
    case LineAmbiguity::kOperator:
      return fail_on(EXIT_STATUS_USAGE, file, where,
                     "an unquoted '%c', which a shell would take for an operator: quote it, or "
                     "use -z",
                     character);
    case LineAmbiguity::kNone:
      break;
  }
  return EXIT_STATUS_SUCCESS;
}

ExitStatus fail_broken_quoting(const FileName &file, const gchar *line, const gchar *problem) {
  return fail_on(EXIT_STATUS_USAGE, file, at_line(line), "%s", problem);
}

ExitStatus fail_unknown_line_command(const FileName &file, const gchar *line, const gchar *name) {
  return fail_on(EXIT_STATUS_USAGE, file, at_line(line),
                 "unknown command '%s': expected 'set' or 'remove'", name);
}

// Concerns the input as a whole, so the empty Subject gives no line.
ExitStatus fail_nul_in_lines(const FileName &file) {
  return fail_on(EXIT_STATUS_USAGE, file, Subject{},
                 "the changes on standard input hold a NUL byte; use -z for NUL-separated "
                 "records");
}

ExitStatus fail_unknown_record_command(const FileName &file, const gchar *record,
                                       const gchar *name) {
  return fail_on(EXIT_STATUS_USAGE, file, at_line(record),
                 "unknown command '%s': expected 'set', 'set-TYPE', 'remove' or 'remove-group'",
                 name);
}

// The command must begin with "set-", as the type is taken from just after it: "set-foo" is
// reported as unknown type 'foo' in 'set-foo'.
ExitStatus fail_unknown_record_type(const FileName &file, const gchar *record,
                                    const gchar *command) {
  CharPtr types(list_value_type_names());
  return fail_on(EXIT_STATUS_USAGE, file, at_line(record), "unknown type '%s' in '%s': expected %s",
                 command + strlen("set-"), command, types.get());
}

ExitStatus fail_record_cut_short(const FileName &file, const gchar *record, const gchar *command,
                                 const gchar *fields) {
  return fail_on(EXIT_STATUS_USAGE, file, at_line(record),
                 "'%s' needs %s, but the input ends first", command, fields);
}

ExitStatus fail_last_field_unended(const FileName &file) {
  return fail_on(EXIT_STATUS_USAGE, file, Subject{},
                 "the last field on standard input is not ended by a NUL");
}

// The message names the file itself, at its start and before a space, so names_file() finds it and
// report() does not put it in front again. The next two functions end in the file name to the same
// effect.
ExitStatus fail_file_not_found(const FileName &file, const gchar *line) {
  return fail_on(EXIT_STATUS_NOT_FOUND, file, at_line(line), "%s file does not exist", file.shown);
}

ExitStatus fail_group_not_found(const FileName &file, const gchar *line, const gchar *group) {
  return fail_on(EXIT_STATUS_NOT_FOUND, file, at_line(line), "Group '%s' is not found in %s", group,
                 file.shown);
}

ExitStatus fail_key_not_found(const FileName &file, const gchar *line, const gchar *group,
                              const gchar *key) {
  return fail_on(EXIT_STATUS_NOT_FOUND, file, at_line(line),
                 "Key '%s' is not found in group '%s' of %s", key, group, file.shown);
}

// The subject's names come first. With group "g", key "k", type "T", text "x", where "W" and
// expected "E", the text is: group 'g', key 'k': Invalid T value 'x' for W: expected E.
ExitStatus fail_value(const gchar *type_name, const gchar *expected, const gchar *text,
                      const FileName &file, const Subject &subject, const gchar *where) {
  return fail_on(EXIT_STATUS_REFUSED, file, subject, "Invalid %s value '%s' for %s: expected %s",
                 type_name, text, where, expected);
}

ExitStatus fail_not_a_variable_name(const FileName &file, const Subject &subject,
                                    const gchar *name) {
  return fail_on(EXIT_STATUS_REFUSED, file, subject,
                 "'%s' is not a shell variable name, for --shell", name);
}

// The caller hands over the errno it saved, because calls made between the failure and this
// message can overwrite errno.
ExitStatus fail_read(const FileName &file, int saved_errno) {
  return fail_on(EXIT_STATUS_FAILED, file, Subject{}, "Failed to read: %s",
                 g_strerror(saved_errno));
}

ExitStatus fail_no_room_for_copy(const FileName &file, int saved_errno) {
  return fail_on(EXIT_STATUS_FAILED, file, Subject{}, "Failed to make room for it: %s",
                 g_strerror(saved_errno));
}

ExitStatus fail_copy_not_kept(const FileName &file, int saved_errno) {
  return fail_on(EXIT_STATUS_FAILED, file, Subject{}, "Failed to keep what was read: %s",
                 g_strerror(saved_errno));
}

ExitStatus fail_input_beyond_bound(const FileName &file, guint64 bound) {
  return fail_on(EXIT_STATUS_FAILED, file, Subject{},
                 "more than %" G_GUINT64_FORMAT " bytes; a parameter file is not that large",
                 bound);
}

// For a file whose size is known, so both numbers can be shown; fail_read_beyond_bound() knows
// just that the bound was passed.
ExitStatus fail_size_beyond_bound(const FileName &file, guint64 size, guint64 bound) {
  return fail_on(EXIT_STATUS_FAILED, file, Subject{},
                 "%" G_GUINT64_FORMAT " bytes, more than the bound of %" G_GUINT64_FORMAT
                 " bytes (--max-size)",
                 size, bound);
}

ExitStatus fail_read_beyond_bound(const FileName &file, guint64 bound) {
  return fail_on(EXIT_STATUS_FAILED, file, Subject{},
                 "more than the bound of %" G_GUINT64_FORMAT " bytes (--max-size)", bound);
}

void append_field(GString *output, const gchar *text, gboolean null_terminated) {
  g_string_append(output, text);
  // A NUL added here counts in the string's length, so the output must be written by its len; as a
  // C string it would end after the first field.
  g_string_append_c(output, null_terminated ? '\0' : '\n');
}

ExitStatus print_text(const gchar *text, gsize length) {
  // stdout is buffered, so a failed write may show only at the flush. Flushing here turns it into
  // a failure status instead of losing it at exit.
  if (fwrite(text, 1, length, stdout) != length || fflush(stdout) != 0)
    return fail(EXIT_STATUS_FAILED, "Failed to write to standard output: %s", g_strerror(errno));
  return EXIT_STATUS_SUCCESS;
}

ExitStatus print_help(const gchar *help) { return print_text(help, strlen(help)); }

ExitStatus write_output(const GString *output) { return print_text(output->str, output->len); }

// The array ends with a null pointer, and an empty one prints nothing and succeeds. The names "a"
// and "b" with null_terminated set give four bytes: a, NUL, b, NUL.
ExitStatus print_names(const gchar *const *names, gboolean null_terminated) {
  StringPtr output(g_string_new(NULL));
  for (const gchar *const *name = names; *name; ++name)
    append_field(output.get(), *name, null_terminated);
  return write_output(output.get());
}
