// groups: prints the names of a file's groups.

#include "commands.h"
#include "glib_holders.h"
#include "local_error.h"
#include "messages.h"
#include "vexlo_utility.h"

namespace {

constexpr char GROUPS_HELP[] =
    "Usage: vexlo-param groups FILE\n"
    "\n"
    "Prints the name of each group of FILE on a line of its own, in file order.\n";

}  // namespace

const Command GROUPS_COMMAND = {CommandId::kGroups, "groups", GROUPS_HELP, nullptr, 0, FALSE};

int run_groups(const Command &command, int argc, char **argv) {
  Operands operands(argc);
  const int scanned = scan_operands(command, argc, argv, 1, 1, "FILE", &operands);
  if (scanned >= 0)
    return scanned;
  LocalError error;
  gchar **raw_groups = nullptr;
  if (!vexlo_get_all_groups(operands[0], &raw_groups, NULL, error.out()))
    return fail_with(error.get());
  StrvPtr groups(raw_groups);
  StringPtr output(g_string_new(NULL));
  for (gchar **group = groups.get(); *group; ++group) {
    g_string_append(output.get(), *group);
    g_string_append_c(output.get(), '\n');
  }
  return write_output(output.get());
}
