// The command lines of the tool's commands, read by one table-driven scanner.
#ifndef VEXLO_PARAM_COMMAND_LINE_H
#define VEXLO_PARAM_COMMAND_LINE_H

#include <glib.h>

#include "glib_holders.h"
#include "messages.h"
#include "values.h"

enum class CommandId { kGet, kSet, kGroups, kRemove, kKeys, kShow, kBatch };

// An option of a command: --NAME alone or, when it takes a value, --NAME=VALUE or --NAME VALUE.
struct OptionSpec {
  const gchar *name;   // with its dashes: "--type"
  const gchar *value;  // what it takes, for the message when it is missing ("a value"); NULL: none
  const gchar *alias;  // another name of an option without a value ("-z"), or NULL
};

struct Command {
  CommandId id;
  const gchar *name;
  const gchar *help;
  const OptionSpec *options;
  gsize option_count;
  // Whether the typed-pair options of `set` (one per value type, such as --int KEY=VALUE) apply.
  gboolean typed_pairs;
};

enum class ScanStep {
  kOperand,    // an argument that is not an option: operand()
  kOption,     // one of the command's options: option() and, if it takes one, value()
  kTypedPair,  // a typed-pair option: pair_type() and its KEY=VALUE in value()
  kEnd,        // all arguments are read
  kExit,       // the help was printed, or the command line is wrong and was reported: exit_status()
};

// Reads a command's arguments one at a time, in their order. The order is why this is not
// GOptionContext: a `set` takes plain pairs, which are operands, mixed with typed pairs, which are
// repeated options (--int KEY=VALUE), and of two pairs of one key the later wins; GOptionContext
// hands the operands back apart from the options, so the order between `k=1` and `--int k=2` is
// lost. The scanner knows "--" (only operands follow), --help and the command's options; any
// other argument that starts with '-', but "-" alone, is an unknown option.
class ArgumentScanner {
 public:
  // @argv[0] is the command's name; the arguments start after it.
  ArgumentScanner(const Command &command, int argc, char **argv)
      : command_(command), argc_(argc), argv_(argv), place_(command.name) {}
  // Reads the words of @line of a batch on @file instead of a command line: what is wrong is
  // reported with the file and the line, and --help is an unknown option there.
  ArgumentScanner(const Command &command, int argc, char **argv, const FileName &file,
                  const gchar *line)
      : command_(command), argc_(argc), argv_(argv), place_(file, line) {}

  ScanStep next();

  // Where a wrong argument is reported: the command line, or the batch's line.
  const UsagePlace &place() const { return place_; }

  const gchar *operand() const { return argv_[index_]; }
  // The index of the option in the command's table, and the option.
  gsize option() const { return option_; }
  const OptionSpec &option_spec() const { return command_.options[option_]; }
  const gchar *value() const { return value_; }
  const ValueType &pair_type() const { return *pair_type_; }
  ExitStatus exit_status() const { return exit_status_; }

 private:
  ScanStep scan_option(const gchar *arg);
  gboolean take_value(const gchar *name, const gchar *arg);
  ScanStep stop(ExitStatus status);

  const Command &command_;
  int argc_;
  char **argv_;
  UsagePlace place_;
  int index_ = 0;
  gboolean options_ended_ = FALSE;
  gsize option_ = 0;
  const gchar *value_ = nullptr;
  const ValueType *pair_type_ = nullptr;
  ExitStatus exit_status_ = EXIT_STATUS_SUCCESS;
};

// Whether @arg is an option: it starts with '-' and is not "-" alone.
gboolean is_option(const gchar *arg);

// The arguments of a command line that are not options, in their order.
class Operands {
 public:
  explicit Operands(int capacity) : operands_(new_array<const gchar *>(capacity)) {}

  void add(const gchar *operand) { operands_[count_++] = operand; }
  int count() const { return count_; }
  const gchar *operator[](int index) const { return operands_[index]; }
  const gchar *const *from(int index) const { return &operands_[index]; }

 private:
  ArrayPtr<const gchar *> operands_;
  int count_ = 0;
};

// Reads the command line of a command that takes operands, from @least to @most of them (@missing
// names the first ones, for the message), and options without values only, each of which sets
// the flag of its index in @ret_flags. Goes on when they are all there, or stops with the status to
// exit with.
StepResult scan_operands(const Command &command, int argc, char **argv, int least, int most,
                         const gchar *missing, Operands *operands, gboolean *ret_flags = nullptr);

#endif
