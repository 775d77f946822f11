#include "command_line.h"

#include <string.h>

#include "messages.h"

gboolean is_option(const gchar *arg) { return arg[0] == '-' && arg[1] != '\0'; }

ScanStep ArgumentScanner::next() {
  // The increment comes first, so the scan starts at argv[1], past the command's name.
  while (++index_ < argc_) {
    const gchar *arg = argv_[index_];
    if (options_ended_ || !is_option(arg))
      return ScanStep::kOperand;
    if (strcmp(arg, "--") != 0)
      return scan_option(arg);
    // Only the first "--" is swallowed: "-- -- -x" yields the operands "--" and "-x".
    options_ended_ = TRUE;
  }
  return ScanStep::kEnd;
}

ScanStep ArgumentScanner::scan_option(const gchar *arg) {
  if (strcmp(arg, "--help") == 0 && place_.file == nullptr)
    return stop(print_help(command_.help));
  for (gsize i = 0; i < command_.option_count; ++i) {
    const OptionSpec &option = command_.options[i];
    const gboolean named = strcmp(arg, option.name) == 0 ||
                           (option.alias != nullptr && strcmp(arg, option.alias) == 0);
    if (option.value == nullptr ? named : take_value(option.name, arg)) {
      if (option.value != nullptr && value_ == nullptr)
        return stop(fail_option_needs(place_, option.name, option.value));
      option_ = i;
      return ScanStep::kOption;
    }
  }
  for (gsize i = 0; command_.typed_pairs && i < VALUE_TYPE_COUNT; ++i) {
    const ValueType &type = VALUE_TYPES[i];
    if (type.pair_option != nullptr && take_value(type.pair_option, arg)) {
      if (value_ == nullptr)
        return stop(fail_option_needs(place_, type.pair_option, "a KEY=VALUE pair"));
      pair_type_ = &type;
      return ScanStep::kTypedPair;
    }
  }
  return stop(fail_unknown_option(place_, arg));
}

// Recognises @name ("--type") in @arg as "--type=VALUE" or "--type VALUE". Returns FALSE when the
// argument is another one; otherwise stores the value, or NULL when it is missing, and moves past
// the arguments taken.
gboolean ArgumentScanner::take_value(const gchar *name, const gchar *arg) {
  const gsize length = strlen(name);
  if (strncmp(arg, name, length) != 0)
    return FALSE;
  if (arg[length] == '=') {
    value_ = arg + length + 1;
    return TRUE;
  }
  // Keeps a name from matching a longer one: for "--int", the argument "--int64" has '6' here and
  // is left for its own entry.
  if (arg[length] != '\0')
    return FALSE;
  // The next argument is taken whatever it looks like: "--default --shell" makes "--shell" the
  // value.
  value_ = index_ + 1 < argc_ ? argv_[++index_] : nullptr;
  return TRUE;
}

ScanStep ArgumentScanner::stop(ExitStatus status) {
  exit_status_ = status;
  return ScanStep::kExit;
}

StepResult scan_operands(const Command &command, int argc, char **argv, int least, int most,
                         const gchar *missing, Operands *operands, gboolean *ret_flags) {
  ArgumentScanner arguments(command, argc, argv);
  for (ScanStep step; (step = arguments.next()) != ScanStep::kEnd;) {
    if (step == ScanStep::kOption && ret_flags != nullptr) {
      ret_flags[arguments.option()] = TRUE;
      continue;
    }
    if (step != ScanStep::kOperand)
      return arguments.exit_status();
    operands->add(arguments.operand());
  }
  if (operands->count() < least)
    return fail_missing(UsagePlace(command.name), missing);
  if (operands->count() > most)
    return fail_too_many_arguments(UsagePlace(command.name));
  return StepResult::go_on();
}
