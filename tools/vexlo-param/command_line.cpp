#include "command_line.h"

#include <stdarg.h>
#include <string.h>

#include "messages.h"

gboolean is_option(const gchar *arg) { return arg[0] == '-' && arg[1] != '\0'; }

ScanStep ArgumentScanner::next() {
  while (++index_ < argc_) {
    const gchar *arg = argv_[index_];
    if (options_ended_ || !is_option(arg))
      return ScanStep::kOperand;
    if (strcmp(arg, "--") != 0)
      return scan_option(arg);
    options_ended_ = TRUE;
  }
  return ScanStep::kEnd;
}

ExitStatus ArgumentScanner::fail(const gchar *format, ...) const {
  va_list args;
  va_start(args, format);
  CharPtr message(g_strdup_vprintf(format, args));
  va_end(args);
  if (line_ != nullptr)
    return fail_on(EXIT_STATUS_USAGE, *file_, Subject{nullptr, nullptr, line_}, "%s",
                   message.get());
  return fail_usage(command_.name, "%s", message.get());
}

ScanStep ArgumentScanner::scan_option(const gchar *arg) {
  if (strcmp(arg, "--help") == 0 && line_ == nullptr)
    return stop(print_help(command_.help));
  for (gsize i = 0; i < command_.option_count; ++i) {
    const OptionSpec &option = command_.options[i];
    const gboolean named = strcmp(arg, option.name) == 0 ||
                           (option.alias != nullptr && strcmp(arg, option.alias) == 0);
    if (option.value == nullptr ? named : take_value(option.name, arg)) {
      if (option.value != nullptr && value_ == nullptr)
        return stop(fail("option '%s' needs %s", option.name, option.value));
      option_ = i;
      return ScanStep::kOption;
    }
  }
  for (gsize i = 0; command_.typed_pairs && i < VALUE_TYPE_COUNT; ++i) {
    const ValueType &type = VALUE_TYPES[i];
    if (type.pair_option != nullptr && take_value(type.pair_option, arg)) {
      if (value_ == nullptr)
        return stop(fail("option '%s' needs a KEY=VALUE pair", type.pair_option));
      pair_type_ = &type;
      return ScanStep::kTypedPair;
    }
  }
  return stop(fail("unknown option '%s'", arg));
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
  if (arg[length] != '\0')
    return FALSE;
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
    return fail_usage(command.name, "missing %s", missing);
  if (operands->count() > most)
    return fail_usage(command.name, "too many arguments");
  return StepResult::go_on();
}
