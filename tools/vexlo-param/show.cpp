// show: prints every key and value of one group, or of all, in a form that cannot be misread.

#include "commands.h"
#include "glib_holders.h"
#include "local_error.h"
#include "messages.h"
#include "read_values.h"
#include "source.h"
#include "vexlo_utility.h"

namespace {

constexpr char SHOW_HELP[] =
    "Usage: vexlo-param show [--shell] [-z] FILE [GROUP]\n"
    "\n"
    "Prints every key of GROUP, or of every group, with its value as 'get' reads it, all from\n"
    "one version of FILE. FILE '-' is standard input. Each group is a [GROUP] line followed by\n"
    "a KEY=VALUE line per key, the value written as the file format escapes it (\\\\, \\n, \\t,\n"
    "\\r, and \\s for a leading space), so that every value is one line and reads back the same.\n"
    "\n"
    "  --shell     print KEY='VALUE' lines for the shell's eval (GROUP must be given, and each\n"
    "              key must be a shell variable name)\n"
    "  -z, --null  print GROUP, KEY and VALUE (unescaped) for each key, each ended by a NUL\n";

// Indexes into the flags that the scan fills, so the order here must be that of SHOW_OPTIONS.
enum ShowOption { SHOW_OPTION_SHELL, SHOW_OPTION_NULL };

constexpr OptionSpec SHOW_OPTIONS[] = {
    {"--shell", nullptr, nullptr},
    {"--null", nullptr, "-z"},
};

struct ShowRequest {
  gboolean shell = FALSE;
  gboolean null_terminated = FALSE;
  FileName file{nullptr, nullptr};
};

// The key-file format's escaping of a string value, as the library's writer stores one.
void append_escaped(GString *output, const gchar *value) {
  // Only the first space needs the escape, as the key-file format drops blanks after the '='. A
  // value of two spaces and 'a' becomes '\s a', with the second space kept as it is.
  if (*value == ' ') {
    g_string_append(output, "\\s");
    ++value;
  }
  for (const gchar *c = value; *c; ++c) {
    switch (*c) {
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

// Adds one key in the form the options ask for. Returns a negative number to go on, or the status
// of a failure it has already reported, which the callers pass straight up.
int append_pair(GString *output, const ShowRequest &request, const gchar *group, const gchar *key,
                const gchar *value) {
  // --shell is tested first, so together with -z the output is KEY='VALUE' ended by a NUL, and not
  // the three fields of plain -z.
  if (request.shell) {
    // An unusable name stops the command instead of being skipped, so eval never sees just a part
    // of the group.
    if (!is_shell_name(key))
      return fail_on(EXIT_STATUS_REFUSED, request.file, Subject{group, key},
                     "not a shell variable name, for --shell");
    append_shell_line(output, key, value, request.null_terminated);
  } else if (request.null_terminated) {
    append_field(output, group, TRUE);
    append_field(output, key, TRUE);
    append_field(output, value, TRUE);
  } else {
    g_string_append(output, key);
    g_string_append_c(output, '=');
    append_escaped(output, value);
    g_string_append_c(output, '\n');
  }
  return -1;
}

// Lists the keys of @group with their values, in one library call.
int append_group(GString *output, const ShowRequest &request, const gchar *group) {
  LocalError error;
  gchar **raw_keys = nullptr;
  gchar **raw_values = nullptr;
  gsize count = 0;
  if (!vexlo_get_all_key_value_pairs_from_group(request.file.path, group, &raw_keys, &raw_values,
                                                &count, error.out()))
    return fail_with(error.get(), request.file, Subject{group});
  // Taken over only after the call succeeded; from here each return frees both lists.
  StrvPtr keys(raw_keys);
  StrvPtr values(raw_values);
  // The other forms have no header: -z alone repeats the group before each key, and --shell prints
  // a single group.
  if (!request.shell && !request.null_terminated)
    g_string_append_printf(output, "[%s]\n", group);
  for (gsize i = 0; i < count; ++i) {
    const int appended = append_pair(output, request, group, keys.get()[i], values.get()[i]);
    if (appended >= 0)
      return appended;
  }
  return -1;
}

// Each group is one library call, so @request's file must be a snapshot for all of them to show
// one version of the file.
int show_all_groups(GString *output, const ShowRequest &request) {
  LocalError error;
  gchar **raw_groups = nullptr;
  if (!vexlo_get_all_groups(request.file.path, &raw_groups, NULL, error.out()))
    return fail_with(error.get(), request.file, Subject{});
  StrvPtr groups(raw_groups);
  for (gchar **group = groups.get(); *group; ++group) {
    const int appended = append_group(output, request, *group);
    if (appended >= 0)
      return appended;
  }
  return -1;
}

}  // namespace

const Command SHOW_COMMAND = {CommandId::kShow, "show", SHOW_HELP, SHOW_OPTIONS,
                              G_N_ELEMENTS(SHOW_OPTIONS), FALSE};

int run_show(const Command &command, int argc, char **argv) {
  Operands operands(argc);
  gboolean flags[G_N_ELEMENTS(SHOW_OPTIONS)] = {};
  const int scanned = scan_operands(command, argc, argv, 1, 2, "FILE", &operands, flags);
  if (scanned >= 0)
    return scanned;
  ShowRequest request;
  request.shell = flags[SHOW_OPTION_SHELL];
  request.null_terminated = flags[SHOW_OPTION_NULL];
  // Shell variables have no group: 'mtu' in two groups would be assigned twice and the last would
  // win. Checked before opening, so that wrong usage leaves standard input unread.
  if (request.shell && operands.count() < 2)
    return fail_usage(command.name, "--shell needs GROUP");
  const gboolean every_group = operands.count() < 2;
  ReadSource source;
  // One group is one library call and sees one version of the file by itself; all groups take a
  // call each and need the copy. open_snapshot() goes on with the file itself when it cannot copy
  // it.
  const int opened = every_group ? source.open_snapshot(operands[0]) : source.open(operands[0]);
  if (opened >= 0)
    return opened;
  request.file = source.name();
  StringPtr output(g_string_new(NULL));
  // The output is collected in full and written only when all went well, so a failure part way
  // leaves stdout empty.
  const int shown = every_group ? show_all_groups(output.get(), request)
                                : append_group(output.get(), request, operands[1]);
  return shown >= 0 ? shown : write_output(output.get());
}
