#include "changes.h"

#include <string.h>

#include "fd.h"
#include "local_error.h"

// Splits at the first '=', so "a=b=c" gives the key "a" and the text "b=c". Only the key is
// copied, as it needs its own terminator; the text points into @arg, which must outlive the list.
gboolean PairList::add(const ValueType &type, const gchar *arg) {
  const gchar *equals = strchr(arg, '=');
  if (equals == nullptr)
    return FALSE;
  Pair &pair = pairs_[count_++];
  pair.key = g_strndup(arg, static_cast<gsize>(equals - arg));
  pair.type = &type;
  pair.text = equals + 1;
  return TRUE;
}

void PairList::add(const ValueType &type, const gchar *key, const gchar *text) {
  Pair &pair = pairs_[count_++];
  pair.key = g_strdup(key);
  pair.type = &type;
  pair.text = text;
}

// Only the permission bits: the companion applies no others.
gboolean parse_mode(const gchar *text, gint *ret_mode) {
  if (*text == '\0' || strspn(text, "01234567") != strlen(text))
    return FALSE;
  guint64 mode = 0;
  // The upper bound refuses well-formed octal with more bits: "0640" passes as decimal 416, "1777"
  // does not. @ret_mode is written only on success.
  if (!g_ascii_string_to_unsigned(text, 8, 0, 0777, &mode, NULL))
    return FALSE;
  *ret_mode = static_cast<gint>(mode);
  return TRUE;
}

namespace {

StepResult take_option(const ArgumentScanner &arguments, SetArguments *ret_arguments) {
  const gchar *name = arguments.option_spec().name;
  if (strcmp(name, "--existing") == 0) {
    ret_arguments->existing = TRUE;
  } else if (strcmp(name, "--null") == 0) {
    ret_arguments->null_separated = TRUE;
  } else {  // --mode
    if (!parse_mode(arguments.value(), &ret_arguments->mode))
      return fail_invalid_mode(arguments.place(), arguments.value());
    ret_arguments->has_mode = TRUE;
  }
  return StepResult::go_on();
}

// Takes one argument into @ret_arguments; goes on, or stops with the status to exit with.
StepResult take_argument(ScanStep step, const ArgumentScanner &arguments, int operand_count,
                         SetArguments *ret_arguments) {
  switch (step) {
    case ScanStep::kOperand:
      if (ret_arguments->operands.count() < operand_count)
        ret_arguments->operands.add(arguments.operand());
      else if (!ret_arguments->pairs.add(STRING_TYPE, arguments.operand()))
        return fail_not_a_pair(arguments.place(), arguments.operand());
      return StepResult::go_on();
    case ScanStep::kOption:
      return take_option(arguments, ret_arguments);
    case ScanStep::kTypedPair:
      if (!ret_arguments->pairs.add(arguments.pair_type(), arguments.value()))
        return fail_not_a_pair(arguments.place(), arguments.value());
      return StepResult::go_on();
    case ScanStep::kEnd:
    case ScanStep::kExit:
      break;
  }
  return arguments.exit_status();
}

}  // namespace

StepResult scan_set_arguments(ArgumentScanner &arguments, int operand_count,
                              SetArguments *ret_arguments) {
  for (ScanStep step; (step = arguments.next()) != ScanStep::kEnd;) {
    const StepResult taken = take_argument(step, arguments, operand_count, ret_arguments);
    if (taken.stops())
      return taken.exit_status();
  }
  return StepResult::go_on();
}

StepResult ChangeList::add_pairs(const FileName &file, const gchar *group, const PairList &pairs,
                                 const gchar *line, gboolean existing) {
  for (int i = 0; i < pairs.count(); ++i) {
    VexloChange &change = changes_[count_];
    change.kind = VEXLO_CHANGE_SET;
    change.group_name = group;
    gchar *key = g_strdup(pairs.key(i));
    g_ptr_array_add(keys_.get(), key);
    change.key = key;
    change.type = pairs.type(i).tag;
    if (!parse_value(pairs.type(i), pairs.text(i), &change.value)) {
      CharPtr where(g_strdup_printf("key '%s'", pairs.key(i)));
      return fail_value(pairs.type(i), pairs.text(i), file, Subject{nullptr, nullptr, line},
                        where.get());
    }
    origins_[count_].existing = existing;
    origins_[count_++].line = line;
  }
  return StepResult::go_on();
}

void ChangeList::add_removal(const gchar *group, const gchar *key, const gchar *line) {
  VexloChange &change = changes_[count_];
  change.kind = key != nullptr ? VEXLO_CHANGE_REMOVE_KEY : VEXLO_CHANGE_REMOVE_GROUP;
  change.group_name = group;
  change.key = key;
  origins_[count_].existing = FALSE;
  origins_[count_++].line = line;
}

bool ChangeList::has_a_set() const {
  for (gsize i = 0; i < count_; ++i)
    if (changes_[i].kind == VEXLO_CHANGE_SET)
      return true;
  return false;
}

// The library serialises the change against every other writer of the file, and a new file gets
// the default mode under the keep policy.
ExitStatus ChangeList::apply(const FileName &file, const gint *mode) const {
  const VexloModePolicy policy = mode != nullptr ? VEXLO_MODE_POLICY_GIVEN : VEXLO_MODE_POLICY_KEEP;
  LocalError error;
  gsize refused = count_;
  if (vexlo_apply_changes(file.path, changes_.get(), count_, policy, mode != nullptr ? *mode : 0,
                          &refused, error.out()))
    return EXIT_STATUS_SUCCESS;
  if (refused >= count_)
    return fail_with(error.get(), file, Subject{});
  const VexloChange &change = changes_[refused];
  return fail_with(error.get(), file,
                   Subject{change.group_name, change.key, origins_[refused].line});
}
