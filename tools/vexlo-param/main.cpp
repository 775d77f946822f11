// vexlo-param: reads and writes parameter files from shell scripts, through the library's public
// calls only.
//
// Built like the library, without exceptions, RTTI or any part of the C++ runtime and linked as C,
// so that it starts as fast as a C program: an init script may run it dozens of times. Arguments
// are bytes: nothing is converted from the locale, and values and messages go out unchanged. Init
// scripts run in the C locale, where GLib's printing and option parsing would mangle or refuse
// UTF-8.
//
// The parts: command_line (the one scanner of all commands), values (the value types, parsing and
// printing), changes (the pairs and removals of `set` and `batch`, applied in one call), existing
// (`--existing`), shell_lines (the --shell output of `get` and `show`), source (FILE, '-' and the bound of
// every read), pieces (the walk over lines and fields), messages (exit statuses, every message
// and the output), and one file per command.

#include <string.h>

#include "commands.h"
#include "messages.h"
#include "source.h"

namespace {

constexpr char TOOL_HELP[] =
    "Usage: vexlo-param get [--type=TYPE] [--default=VALUE] [--shell] [-z] FILE GROUP KEY...\n"
    "       vexlo-param set [--mode=OCTAL] [--existing] FILE GROUP PAIR...\n"
    "       vexlo-param batch [--mode=OCTAL] [--existing] [-z] FILE < CHANGES\n"
    "       vexlo-param groups [-z] FILE\n"
    "       vexlo-param keys [-z] FILE GROUP\n"
    "       vexlo-param show [--shell --prefix=PREFIX] [-z] FILE [GROUP]\n"
    "       vexlo-param remove [--force] FILE GROUP [KEY]\n"
    "       vexlo-param --max-size=BYTES COMMAND ...\n"
    "       vexlo-param --help | --version\n"
    "\n"
    "Reads and writes parameter files in GLib's key-file format: [group] lines followed by\n"
    "key=value lines. Every change is one atomic, durable write; runs that change one file\n"
    "at the same time wait for each other. The commands that only read take FILE '-' for\n"
    "standard input. No more than 16 MiB of FILE or standard input is read; a larger FILE is\n"
    "refused before it is read. --max-size=BYTES (K, M or G for binary multiples) sets another\n"
    "bound. 'vexlo-param COMMAND --help' describes a command.\n"
    "\n"
    "Exit status: 0 success; 1 the file, group or key does not exist; 2 wrong usage;\n"
    "3 a refused value or name; 4 not a valid parameter file; 5 any other failure to read\n"
    "or write.\n";

const Command *const COMMANDS[] = {&GET_COMMAND,  &SET_COMMAND,  &GROUPS_COMMAND, &REMOVE_COMMAND,
                                   &KEYS_COMMAND, &SHOW_COMMAND, &BATCH_COMMAND};

// A switch rather than a table of function pointers: the sanitizer build checks indirect calls
// against type information that a build without RTTI does not have.
ExitStatus run_command(const Command &command, int argc, char **argv) {
  switch (command.id) {
    case CommandId::kGet:
      return run_get(command, argc, argv);
    case CommandId::kSet:
      return run_set(command, argc, argv);
    case CommandId::kGroups:
      return run_groups(command, argc, argv);
    case CommandId::kRemove:
      return run_remove(command, argc, argv);
    case CommandId::kKeys:
      return run_keys(command, argc, argv);
    case CommandId::kShow:
      return run_show(command, argc, argv);
    case CommandId::kBatch:
      return run_batch(command, argc, argv);
  }
  return EXIT_STATUS_USAGE;
}

// Takes a leading --max-size=BYTES or --max-size BYTES off @argv. Goes on, or stops with the status
// to exit with.
StepResult take_max_size(int *argc, char ***argv) {
  constexpr char kOption[] = "--max-size";
  const gchar *arg = (*argv)[1];
  const gsize length = sizeof kOption - 1;
  if (*argc < 2 || strncmp(arg, kOption, length) != 0 ||
      (arg[length] != '=' && arg[length] != '\0'))
    return StepResult::go_on();
  const gboolean joined = arg[length] == '=';
  if (!joined && *argc < 3)
    return fail_option_needs(UsagePlace(nullptr), kOption, "a byte count");
  const gchar *value = joined ? arg + length + 1 : (*argv)[2];
  if (!set_read_bound(value))
    return fail_not_a_byte_count(value, kOption);
  const int taken = joined ? 1 : 2;
  *argc -= taken;
  *argv += taken;
  return StepResult::go_on();
}

}  // namespace

int main(int argc, char **argv) {
  const StepResult bounded = take_max_size(&argc, &argv);
  if (bounded.stops())
    return bounded.exit_status();
  if (argc < 2)
    return fail_missing(UsagePlace(nullptr), "command");
  const gchar *name = argv[1];
  if (strcmp(name, "--help") == 0)
    return print_help(TOOL_HELP);
  if (strcmp(name, "--version") == 0)
    return print_help("vexlo-param " VEXLO_PARAM_VERSION "\n");
  for (const Command *command : COMMANDS)
    if (strcmp(command->name, name) == 0)
      return run_command(*command, argc - 1, argv + 1);
  if (is_option(name))
    return fail_unknown_option(UsagePlace(nullptr), name);
  return fail_unknown_command(name);
}
