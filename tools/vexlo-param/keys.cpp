// keys: prints the names of the keys of one group.

#include "commands.h"
#include "glib_holders.h"
#include "local_error.h"
#include "messages.h"
#include "source.h"
#include "vexlo_utility.h"

namespace {

// Lists the keys of one group and prints them as the library returns them. Both operands must be
// there, and any step that stops ends the run before the library is asked. The name array is
// handed to a holder only once the call has succeeded.
constexpr char KEYS_HELP[] =
    "Usage: vexlo-param keys [-z] FILE GROUP\n"
    "\n"
    "Prints the name of each key of GROUP in FILE on a line of its own, in file order and each\n"
    "once; a translation such as Name[de] is a key of its own. FILE '-' is standard input.\n"
    "\n"
    "  -z, --null  end each name with a NUL instead of a newline\n";

constexpr OptionSpec KEYS_OPTIONS[] = {
    {"--null", nullptr, "-z"},
};

}  // namespace

const Command KEYS_COMMAND = {CommandId::kKeys, "keys", KEYS_HELP, KEYS_OPTIONS,
                              G_N_ELEMENTS(KEYS_OPTIONS), FALSE};

ExitStatus run_keys(const Command &command, int argc, char **argv) {
  Operands operands(argc);
  gboolean null_terminated = FALSE;  // --null, the only option
  const StepResult scanned =
      scan_operands(command, argc, argv, 2, 2, "FILE or GROUP", &operands, &null_terminated);
  if (scanned.stops())
    return scanned.exit_status();
  const StepResult checked = check_file_operand(command.name, operands[0]);
  if (checked.stops())
    return checked.exit_status();
  ReadSource source;
  const StepResult opened = source.open(operands[0]);
  if (opened.stops())
    return opened.exit_status();
  const gchar *group = operands[1];
  LocalError error;
  gchar **raw_keys = nullptr;
  // The group goes into the Subject so that fail_with() can say "Group 'g' is not found in FILE".
  // If the file turns out not to parse, the same error ends in the status for an invalid parameter
  // file instead.
  if (!vexlo_get_all_keys_from_group(source.path(), group, &raw_keys, NULL, error.out()))
    return fail_with(error.get(), source.name(), Subject{group});
  StrvPtr keys(raw_keys);
  return print_names(keys.get(), null_terminated);
}
