// The tool's commands: each one's command line and the function that runs it, given the command's
// own argc and argv (argv[0] is the command's name). Each returns the status to exit with.
#ifndef VEXLO_PARAM_COMMANDS_H
#define VEXLO_PARAM_COMMANDS_H

#include "command_line.h"

extern const Command GET_COMMAND;
extern const Command SET_COMMAND;
extern const Command GROUPS_COMMAND;
extern const Command REMOVE_COMMAND;
extern const Command KEYS_COMMAND;
extern const Command SHOW_COMMAND;
extern const Command BATCH_COMMAND;

ExitStatus run_get(const Command &command, int argc, char **argv);
ExitStatus run_set(const Command &command, int argc, char **argv);
ExitStatus run_groups(const Command &command, int argc, char **argv);
ExitStatus run_remove(const Command &command, int argc, char **argv);
ExitStatus run_keys(const Command &command, int argc, char **argv);
ExitStatus run_show(const Command &command, int argc, char **argv);
ExitStatus run_batch(const Command &command, int argc, char **argv);

#endif
