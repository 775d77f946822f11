// show: prints every key and value of one group, or of all, in a form that cannot be misread.

#include "commands.h"
#include "glib_holders.h"
#include "local_error.h"
#include "messages.h"
#include "shell_lines.h"
#include "source.h"
#include "vexlo_utility.h"

namespace {

constexpr char SHOW_HELP[] =
    "Usage: vexlo-param show [--shell --prefix=PREFIX] [-z] FILE [GROUP]\n"
    "\n"
    "Prints every key of GROUP, or of every group, with its value as 'get' reads it, all from\n"
    "one version of FILE. FILE '-' is standard input. Each group is a [GROUP] line followed by\n"
    "a KEY=VALUE line per key, the value written as the file format escapes it (\\\\, \\n, \\t,\n"
    "\\r, and \\s for a leading space), so that every value is one line and reads back the same.\n"
    "\n"
    "  --shell            print PREFIXKEY='VALUE' lines for the shell's eval; GROUP must be\n"
    "                     given, and each key must make a shell variable name with PREFIX\n"
    "  --prefix=PREFIX    what every variable's name starts with, so that the file cannot\n"
    "                     choose one such as PATH or IFS: a shell variable name ending in\n"
    "                     '_', such as NET_\n"
    "  -z, --null         print GROUP, KEY and VALUE (unescaped) for each key, each ended by\n"
    "                     a NUL\n"
    "\n"
    "To load a group into the shell, so that a failure stops a 'set -e' script:\n"
    "  values=$(vexlo-param show --shell --prefix=NET_ FILE network) || exit; eval \"$values\"\n";

// The values follow the order of the entries in SHOW_OPTIONS, and the scan's switch compares
// arguments.option() with them; a new option needs its place in both.
enum ShowOption { SHOW_OPTION_SHELL, SHOW_OPTION_NULL, SHOW_OPTION_PREFIX };

constexpr OptionSpec SHOW_OPTIONS[] = {
    {"--shell", nullptr, nullptr},
    {"--null", nullptr, "-z"},
    {"--prefix", "a value", nullptr},
};

// What the command line asks for, filled in two stages: the scan sets the options, and run_show()
// sets the file once the source is open. The pointers are borrowed, so what they point to must
// outlive the request.
struct ShowRequest {
  gboolean shell = FALSE;
  gboolean null_terminated = FALSE;
  const gchar *prefix = nullptr;
  FileName file{nullptr, nullptr};
};

// The key-file format's escaping of a string value, as the library's writer stores one.
void append_escaped(GString *output, const gchar *value) {
  // Only the first space needs escaping, because a key file's reader drops blanks after the '='. A
  // value of two spaces and x becomes \s, a space and x; a leading tab is covered by the switch
  // below.
  if (*value == ' ') {
    g_string_append(output, "\\s");
    ++value;
  }
  for (const gchar *c = value; *c; ++c) {
    switch (*c) {
      // The backslash has to be doubled, or a value holding a backslash and an n would read back
      // as a newline.
      case '\\':
        g_string_append(output, "\\\\");
        break;
      case '\n':
        g_string_append(output, "\\n");
        break;
      case '\t':
        g_string_append(output, "\\t");
        break;
      case '\r':
        g_string_append(output, "\\r");
        break;
      default:
        g_string_append_c(output, *c);
    }
  }
}

// Writes one pair in one of three forms. The shell form is tested first, so with both --shell and
// -z the output is still assignments, and -z changes only what ends them.
StepResult append_pair(GString *output, const ShowRequest &request, const gchar *group,
                       const gchar *key, const gchar *value) {
  if (request.shell) {
    CharPtr name(g_strconcat(request.prefix, key, NULL));
    // Prefix and key are tested joined, as eval will see them: NET_ and port make NET_port, while
    // NET_ and ip-addr are refused for the '-'.
    if (!is_shell_name(name.get()))
      return fail_not_a_variable_name(request.file, Subject{group, key}, name.get());
    append_shell_line(output, name.get(), value, request.null_terminated);
  } else if (request.null_terminated) {
    // The group is repeated for each key, so a reader can take the fields in threes without
    // tracking headers. Values need no escaping, since a C string cannot contain the NUL that ends
    // a field.
    append_field(output, group, TRUE);
    append_field(output, key, TRUE);
    append_field(output, value, TRUE);
  } else {
    g_string_append(output, key);
    g_string_append_c(output, '=');
    append_escaped(output, value);
    g_string_append_c(output, '\n');
  }
  return StepResult::go_on();
}

// Lists the keys of @group with their values, in one library call.
StepResult append_group(GString *output, const ShowRequest &request, const gchar *group) {
  LocalError error;
  gchar **raw_keys = nullptr;
  gchar **raw_values = nullptr;
  gsize count = 0;
  // Keys and values come from the same call, so index i pairs them up from one reading of the
  // file.
  if (!vexlo_get_all_key_value_pairs_from_group(request.file.path, group, &raw_keys, &raw_values,
                                                &count, error.out()))
    return fail_with(error.get(), request.file, Subject{group});
  // The holders take over the arrays only after the call has succeeded, and free them on each
  // return below, the early one included.
  StrvPtr keys(raw_keys);
  StrvPtr values(raw_values);
  // The header belongs to the plain form alone; in the other two it would be a stray line for eval
  // or an extra field. A group without keys still shows its header.
  if (!request.shell && !request.null_terminated)
    g_string_append_printf(output, "[%s]\n", group);
  for (gsize i = 0; i < count; ++i) {
    const StepResult appended = append_pair(output, request, group, keys.get()[i], values.get()[i]);
    // Lines already appended stay in the output when a pair stops the walk; run_show() then leaves
    // the whole buffer unprinted.
    if (appended.stops())
      return appended.exit_status();
  }
  return StepResult::go_on();
}

// Each group is one library call, so @request's file must be a snapshot for all of them to show
// one version of the file.
StepResult show_all_groups(GString *output, const ShowRequest &request) {
  LocalError error;
  gchar **raw_groups = nullptr;
  // No count is asked for, so the loop below relies on the NULL that ends the array.
  if (!vexlo_get_all_groups(request.file.path, &raw_groups, NULL, error.out()))
    return fail_with(error.get(), request.file, Subject{});
  StrvPtr groups(raw_groups);
  for (gchar **group = groups.get(); *group; ++group) {
    const StepResult appended = append_group(output, request, *group);
    if (appended.stops())
      return appended.exit_status();
  }
  return StepResult::go_on();
}

// Whether @prefix keeps the names of --shell to the script's own: a shell variable name ending in
// '_', so that no key can finish it into another name (the prefix "P" and the key "ATH" would
// make PATH).
gboolean is_shell_prefix(const gchar *prefix) {
  // NET_ passes and so does a lone underscore, but NET and the empty string are refused.
  return is_shell_name(prefix) && g_str_has_suffix(prefix, "_");
}

// Reads the command line into @request and @operands. Goes on, or stops with the status to exit
// with.
StepResult scan_show_arguments(const Command &command, int argc, char **argv, ShowRequest *request,
                               Operands *operands) {
  ArgumentScanner arguments(command, argc, argv);
  for (ScanStep step; (step = arguments.next()) != ScanStep::kEnd;) {
    if (step == ScanStep::kOperand) {
      operands->add(arguments.operand());
      continue;
    }
    // Neither an operand nor an option: the scanner itself has ended the command and holds the
    // status.
    if (step != ScanStep::kOption)
      return arguments.exit_status();
    switch (arguments.option()) {
      case SHOW_OPTION_SHELL:
        request->shell = TRUE;
        break;
      case SHOW_OPTION_NULL:
        request->null_terminated = TRUE;
        break;
      case SHOW_OPTION_PREFIX:
        request->prefix = arguments.value();
        break;
    }
  }
  if (operands->count() < 1)
    return fail_missing(UsagePlace(command.name), "FILE");
  if (operands->count() > 2)
    return fail_too_many_arguments(UsagePlace(command.name));
  // The order of these checks matters: a missing prefix is refused before is_shell_prefix() reads
  // it, and the operand count is settled before the first operand is used. Without --shell a
  // prefix is an error rather than being ignored.
  if (request->prefix != nullptr && !request->shell)
    return fail_prefix_without_shell(command.name);
  if (request->shell && request->prefix == nullptr)
    return fail_shell_without_prefix(command.name);
  if (request->shell && !is_shell_prefix(request->prefix))
    return fail_invalid_prefix(command.name, request->prefix);
  // Keys of the same name in two groups would make the same variable, as the group is no part of
  // the name.
  if (request->shell && operands->count() < 2)
    return fail_shell_without_group(command.name);
  return check_file_operand(command.name, (*operands)[0]);
}

}  // namespace

const Command SHOW_COMMAND = {CommandId::kShow, "show", SHOW_HELP, SHOW_OPTIONS,
                              G_N_ELEMENTS(SHOW_OPTIONS), FALSE};

ExitStatus run_show(const Command &command, int argc, char **argv) {
  Operands operands(argc);
  ShowRequest request;
  const StepResult scanned = scan_show_arguments(command, argc, argv, &request, &operands);
  if (scanned.stops())
    return scanned.exit_status();
  const gboolean every_group = operands.count() < 2;
  // Declared here so that the source lives until the end of the command: the request's file name
  // holds bare pointers obtained from it.
  ReadSource source;
  const StepResult opened = source.open(operands[0]);
  if (opened.stops())
    return opened.exit_status();
  // The path to read comes from the opened source, not from the operand, since the two differ for
  // standard input.
  request.file = source.name();
  StringPtr output(g_string_new(NULL));
  const StepResult shown = every_group ? show_all_groups(output.get(), request)
                                       : append_group(output.get(), request, operands[1]);
  // Output is gathered in full before any is printed, so a failure in a later group or key leaves
  // stdout empty instead of handing a script half of the values.
  return shown.stops() ? shown.exit_status() : write_output(output.get());
}
