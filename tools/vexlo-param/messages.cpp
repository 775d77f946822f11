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

void write_string(FILE *stream, const gchar *text) { fwrite(text, 1, strlen(text), stream); }

// Every message is escaped as a whole, whichever layer wrote it: GLib's quote lines and names of
// the file, and names come from input, any of which may hold bytes that act on a terminal.
void write_message(const gchar *format, va_list args) {
  CharPtr message(g_strdup_vprintf(format, args));
  CharPtr shown(printable(message.get()));
  write_string(stderr, PROGRAM);
  write_string(stderr, ": ");
  write_string(stderr, shown.get());
  write_string(stderr, "\n");
}

gboolean is_vexlo_error(const GError *error, VexloError code) {
  return error != nullptr && error->domain == VEXLO_ERROR && error->code == code;
}

// Listed from a snapshot, as the reads make theirs: a change names FILE itself, which is not read
// by its name again, nor beyond the bound.
gboolean file_parses(const FileName &file) {
  ReadSource source;
  const Snapshot outcome = source.snapshot(file.path);
  if (outcome == Snapshot::kTooLarge || outcome == Snapshot::kBeyondBound)
    return TRUE;
  gchar **groups = nullptr;
  GError *error = nullptr;
  const gboolean listed = vexlo_get_all_groups(source.path(), &groups, nullptr, &error);
  g_strfreev(groups);
  const gboolean parses = listed || (error->code != VEXLO_ERROR_GROUP_NOT_FOUND &&
                                     error->code != VEXLO_ERROR_PARSE);
  g_clear_error(&error);
  return parses;
}

ExitStatus exit_status_for(const GError *error, const FileName &file) {
  if (error == nullptr || error->domain != VEXLO_ERROR)
    return EXIT_STATUS_FAILED;
  switch (error->code) {
    case VEXLO_ERROR_GROUP_NOT_FOUND:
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

}  // namespace

ExitStatus fail(ExitStatus status, const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  write_message(format, args);
  va_end(args);
  return status;
}

ExitStatus fail_unknown_type(const gchar *command_name, const gchar *name) {
  CharPtr types(list_value_type_names());
  return fail_usage(command_name, "unknown type '%s': expected %s", name, types.get());
}

ExitStatus fail_usage(const gchar *command_name, const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  write_message(format, args);
  va_end(args);
  write_string(stderr, "Try '");
  write_string(stderr, PROGRAM);
  if (command_name) {
    write_string(stderr, " ");
    write_string(stderr, command_name);
  }
  write_string(stderr, " --help' for more information.\n");
  return EXIT_STATUS_USAGE;
}

gboolean is_absent(const GError *error, const FileName &file) {
  return exit_status_for(error, file) == EXIT_STATUS_NOT_FOUND;
}

namespace {

// The quoted names of @subject, as "group 'g', key 'k': ", or nothing.
void append_names(GString *text, const Subject &subject) {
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
  for (const gchar *at = strstr(message, name); at != nullptr; at = strstr(at + 1, name)) {
    const gsize before = static_cast<gsize>(at - message);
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
  return fail(status, "%s", text->str);
}

// The library names the path it was given; for standard input that is not the name to show.
CharPtr library_message(const GError *error, const FileName &file) {
  if (error == nullptr)
    return CharPtr(g_strdup("the library call failed"));
  if (strcmp(file.path, file.shown) == 0)
    return CharPtr(g_strdup(error->message));
  StrvPtr parts(g_strsplit(error->message, file.path, -1));
  return CharPtr(g_strjoinv(file.shown, parts.get()));
}

}  // namespace

namespace {

// Whether the character @c, decoded from valid UTF-8, is a C1 control (U+0080 to U+009F), which a
// terminal may take as the start of an escape sequence as it takes ESC.
gboolean is_c1_control(gunichar c) { return c >= 0x80 && c <= 0x9f; }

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
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7f)
        append_escaped_byte(shown.get(), byte);
      else
        g_string_append_c(shown.get(), *c);
      ++c;
      continue;
    }
    const gunichar decoded = g_utf8_get_char_validated(c, -1);
    if (decoded == static_cast<gunichar>(-1) || decoded == static_cast<gunichar>(-2) ||
        is_c1_control(decoded)) {
      // A byte that is no part of a character, or each byte of a C1 control.
      const gsize length = is_c1_control(decoded) ? 2 : 1;
      for (gsize i = 0; i < length; ++i)
        append_escaped_byte(shown.get(), static_cast<guchar>(c[i]));
      c += length;
      continue;
    }
    const gchar *next = g_utf8_next_char(c);
    g_string_append_len(shown.get(), c, next - c);
    c = next;
  }
  return CharPtr(g_string_free(shown.release(), FALSE));
}

namespace {

// " (line N: 'TEXT')" for a file that does not parse, naming the line the library stopped at.
void append_unparsed_line(GString *text, const FileName &file) {
  gsize number = 0;
  CharPtr line;
  if (!find_unparsed_line(file.path, &number, &line))
    return;
  CharPtr shown(printable(line.get()));
  g_string_append_printf(text, " (line %" G_GSIZE_FORMAT ": '%s')", number, shown.get());
}

}  // namespace

ExitStatus fail_with(const GError *error, const FileName &file, const Subject &subject) {
  const ExitStatus status = exit_status_for(error, file);
  CharPtr own;
  if (status == EXIT_STATUS_NOT_FOUND && subject.key != nullptr &&
      is_vexlo_error(error, VEXLO_ERROR_KEY_NOT_FOUND))
    own.reset(g_strdup_printf("Key '%s' is not found in group '%s' of %s", subject.key,
                              subject.group, file.shown));
  else if (status == EXIT_STATUS_NOT_FOUND && subject.group != nullptr &&
           is_vexlo_error(error, VEXLO_ERROR_GROUP_NOT_FOUND))
    own.reset(g_strdup_printf("Group '%s' is not found in %s", subject.group, file.shown));
  if (own)
    return report(status, file, Subject{nullptr, nullptr, subject.line}, own.get());
  // The names tell a refused one from the others; a failure of the file itself needs none.
  StringPtr text(g_string_new(NULL));
  if (is_vexlo_error(error, VEXLO_ERROR_INVALID_VALUE))
    append_names(text.get(), subject);
  CharPtr message(library_message(error, file));
  g_string_append(text.get(), message.get());
  if (status == EXIT_STATUS_NOT_PARAMETER_FILE)
    append_unparsed_line(text.get(), file);
  return report(status, file, Subject{nullptr, nullptr, subject.line}, text->str);
}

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

ExitStatus fail_unknown_record_type(const FileName &file, const gchar *record,
                                    const gchar *command) {
  CharPtr types(list_value_type_names());
  return fail_on(EXIT_STATUS_USAGE, file, Subject{nullptr, nullptr, record},
                 "unknown type '%s' in '%s': expected %s", command + strlen("set-"), command,
                 types.get());
}

void append_field(GString *output, const gchar *text, gboolean null_terminated) {
  g_string_append(output, text);
  g_string_append_c(output, null_terminated ? '\0' : '\n');
}

ExitStatus print_text(const gchar *text, gsize length) {
  if (fwrite(text, 1, length, stdout) != length || fflush(stdout) != 0)
    return fail(EXIT_STATUS_FAILED, "Failed to write to standard output: %s", g_strerror(errno));
  return EXIT_STATUS_SUCCESS;
}

ExitStatus print_help(const gchar *help) { return print_text(help, strlen(help)); }

ExitStatus write_output(const GString *output) { return print_text(output->str, output->len); }

ExitStatus print_names(const gchar *const *names, gboolean null_terminated) {
  StringPtr output(g_string_new(NULL));
  for (const gchar *const *name = names; *name; ++name)
    append_field(output.get(), *name, null_terminated);
  return write_output(output.get());
}
