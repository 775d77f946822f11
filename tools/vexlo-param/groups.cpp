// groups: prints the names of a file's groups.

#include "commands.h"
#include "glib_holders.h"
#include "local_error.h"
#include "messages.h"
#include "source.h"
#include "vexlo_utility.h"

namespace {

// Runs the steps of one reading command in order: scan the operands, check FILE, open it, have the
// library list the group names, print them. The first step that stops ends the run with its own
// exit status, so the library is called only on a source that opened. The listed names then belong
// to a holder while print_names() writes them.
constexpr char GROUPS_HELP[] =
    "Usage: vexlo-param groups [-z] FILE\n"
    "\n"
    "Prints the name of each group of FILE on a line of its own, in file order. FILE '-' is\n"
    "standard input.\n"
    "\n"
    "  -z, --null  end each name with a NUL instead of a newline\n";

constexpr OptionSpec GROUPS_OPTIONS[] = {
    {"--null", nullptr, "-z"},
};

}  // namespace

const Command GROUPS_COMMAND = {CommandId::kGroups, "groups", GROUPS_HELP, GROUPS_OPTIONS,
                                G_N_ELEMENTS(GROUPS_OPTIONS), FALSE};

ExitStatus run_groups(const Command &command, int argc, char **argv) {
  Operands operands(argc);
  gboolean null_terminated = FALSE;  // --null, the only option
  const StepResult scanned =
      scan_operands(command, argc, argv, 1, 1, "FILE", &operands, &null_terminated);
  if (scanned.stops())
    return scanned.exit_status();
  const StepResult checked = check_file_operand(command.name, operands[0]);
  if (checked.stops())
    return checked.exit_status();
  ReadSource source;
  const StepResult opened = source.open(operands[0]);
  if (opened.stops())
    return opened.exit_status();
  LocalError error;
  gchar **raw_groups = nullptr;
  // The library is given source.path(), but a failure is told under source.name(), whose shown
  // name can differ from the path.
  if (!vexlo_get_all_groups(source.path(), &raw_groups, NULL, error.out()))
    return fail_with(error.get(), source.name(), Subject{});
  StrvPtr groups(raw_groups);
  return print_names(groups.get(), null_terminated);
}
