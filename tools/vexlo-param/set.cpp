// set: stores pairs, all of them in one library call and so in one atomic, durable write.

#include "changes.h"
#include "commands.h"
#include "existing.h"
#include "messages.h"
#include "source.h"

namespace {

constexpr char SET_HELP[] =
    "Usage: vexlo-param set [--mode=OCTAL] [--existing] FILE GROUP PAIR...\n"
    "\n"
    "Stores the pairs into GROUP of FILE in one atomic, durable write, creating the file when\n"
    "it does not exist. A PAIR is KEY=VALUE, a string (the key ends at the first '='), or a\n"
    "typed pair given as one of\n"
    "\n"
    "  --int KEY=VALUE     a decimal integer of 32 bits\n"
    "  --int64 KEY=VALUE   a decimal integer of 64 bits\n"
    "  --uint64 KEY=VALUE  an unsigned decimal integer of 64 bits\n"
    "  --double KEY=VALUE  a finite number, stored as GLib writes it\n"
    "  --bool KEY=VALUE    true, false, 1 or 0, stored as true or false\n"
    "\n"
    "  --mode=OCTAL        write the file with these permissions (by default an existing\n"
    "                      file keeps its own, and a new one gets 0660)\n"
    "  --existing          only replace values: fail, writing nothing, when FILE, GROUP or\n"
    "                      a KEY is not there yet\n"
    "\n"
    "Every value is checked before anything is written; a refused pair writes nothing.\n";

// The typed pairs come from the value types (Command::typed_pairs).
constexpr OptionSpec SET_OPTIONS[] = {
    {"--mode", "a value", nullptr},
    {"--existing", nullptr, nullptr},
};

}  // namespace

const Command SET_COMMAND = {CommandId::kSet, "set", SET_HELP, SET_OPTIONS,
                             G_N_ELEMENTS(SET_OPTIONS), TRUE};

// Goes from scanning through the checks to a single write. A step that stops has already reported
// why, so its status is returned as it is, and apply_checked() is reached only after add_pairs()
// has let all the pairs through.
ExitStatus run_set(const Command &command, int argc, char **argv) {
  SetArguments request(argc);
  ArgumentScanner arguments(command, argc, argv);
  const StepResult scanned = scan_set_arguments(arguments, 2, &request);
  if (scanned.stops())
    return scanned.exit_status();
  const Operands &operands = request.operands;
  // With no operand both names are missing; with one, it is taken as FILE and only GROUP is asked
  // for. This also guards the reads of operands[0] and operands[1] below.
  if (operands.count() < 2)
    return fail_missing(UsagePlace(command.name),
                        operands.count() == 0 ? "FILE and GROUP" : "GROUP");
  // A command without pairs is a usage error, not a write that changes nothing.
  if (request.pairs.count() == 0)
    return fail_missing(UsagePlace(command.name), "KEY=VALUE pairs");
  const StepResult checked = check_file_operand(command.name, operands[0]);
  if (checked.stops())
    return checked.exit_status();
  if (is_standard_input(operands[0]))
    return fail_standard_input_not_writable(command.name);
  const FileName file{operands[0], operands[0]};
  // The count is at least 1 by now, so the cast to an unsigned size cannot wrap.
  ChangeList changes(static_cast<gsize>(request.pairs.count()));
  // The changes are only collected and checked here. The null argument stands for the batch line,
  // which a plain command line does not have.
  const StepResult added =
      changes.add_pairs(file, operands[1], request.pairs, nullptr, request.existing);
  if (added.stops())
    return added.exit_status();
  // has_mode keeps a --mode that was given, even one of 0, apart from none at all; a null pointer
  // leaves the permissions to the defaults that the help describes.
  return apply_checked(file, changes, request.has_mode ? &request.mode : nullptr);
}
