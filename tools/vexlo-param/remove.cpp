// remove: removes a key or a whole group, in one atomic, durable write.

#include "commands.h"
#include "fd.h"
#include "local_error.h"
#include "lock.h"
#include "messages.h"
#include "vexlo_utility.h"

namespace {

constexpr char REMOVE_HELP[] =
    "Usage: vexlo-param remove FILE GROUP [KEY]\n"
    "\n"
    "Removes KEY from GROUP of FILE or, without KEY, the whole group with all its keys, in one\n"
    "atomic, durable write that keeps the file's permissions.\n";

}  // namespace

const Command REMOVE_COMMAND = {CommandId::kRemove, "remove", REMOVE_HELP, nullptr, 0, FALSE};

int run_remove(const Command &command, int argc, char **argv) {
  Operands operands(argc);
  const int scanned = scan_operands(command, argc, argv, 2, 3, "FILE or GROUP", &operands);
  if (scanned >= 0)
    return scanned;
  const gchar *filepath = operands[0];
  WriteLock lock;
  const int locked = lock_for_writing(filepath, Creation::kNotAllowed, &lock);
  if (locked != EXIT_STATUS_SUCCESS)
    return locked;
  LocalError error;
  const gboolean removed =
      operands.count() == 3
          ? vexlo_remove_key_from_group(filepath, operands[1], operands[2], error.out())
          : vexlo_remove_group(filepath, operands[1], error.out());
  return removed ? EXIT_STATUS_SUCCESS : fail_with(error.get());
}
