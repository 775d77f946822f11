// remove: removes a key or a whole group, in one atomic, durable write.

#include "commands.h"
#include "fd.h"
#include "local_error.h"
#include "messages.h"
#include "source.h"
#include "vexlo_utility.h"

namespace {

constexpr char REMOVE_HELP[] =
    "Usage: vexlo-param remove [--force] FILE GROUP [KEY]\n"
    "\n"
    "Removes KEY from GROUP of FILE or, without KEY, the whole group with all its keys, in one\n"
    "atomic, durable write that keeps the file's permissions.\n"
    "\n"
    "  --force  succeed, writing nothing, when FILE, GROUP or KEY is already absent\n";

constexpr OptionSpec REMOVE_OPTIONS[] = {
    {"--force", nullptr, nullptr},
};

}  // namespace

const Command REMOVE_COMMAND = {CommandId::kRemove, "remove", REMOVE_HELP, REMOVE_OPTIONS,
                                G_N_ELEMENTS(REMOVE_OPTIONS), FALSE};

// Every check of the command line comes before the library call, so a usage error leaves the file
// untouched.
ExitStatus run_remove(const Command &command, int argc, char **argv) {
  Operands operands(argc);
  gboolean force = FALSE;  // --force, the only option
  const StepResult scanned =
      scan_operands(command, argc, argv, 2, 3, "FILE or GROUP", &operands, &force);
  if (scanned.stops())
    return scanned.exit_status();
  const StepResult checked = check_file_operand(command.name, operands[0]);
  if (checked.stops())
    return checked.exit_status();
  // Both members of the FileName below are the operand itself, so '-' has to be turned away first
  // or it would be taken for a path.
  if (is_standard_input(operands[0]))
    return fail_standard_input_not_writable(command.name);
  const FileName file{operands[0], operands[0]};
  const gchar *group = operands[1];
  // The number of operands decides, not their text: an empty third operand is still a key, so it
  // does not widen the command to the whole group.
  const gchar *key = operands.count() == 3 ? operands[2] : nullptr;
  LocalError error;
  const gboolean removed = key != nullptr
                               ? vexlo_remove_key_from_group(file.path, group, key, error.out())
                               : vexlo_remove_group(file.path, group, error.out());
  // The error is looked at only after a failed removal. --force forgives absence alone: a file
  // that does not parse, or a write that fails, still ends in fail_with().
  if (removed || (force && is_absent(error.get(), file)))
    return EXIT_STATUS_SUCCESS;
  return fail_with(error.get(), file, Subject{group, key});
}
