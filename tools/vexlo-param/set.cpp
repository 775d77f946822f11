// set: stores pairs, all of them in one library call and so in one atomic, durable write.

#include <string.h>

#include "commands.h"
#include "fd.h"
#include "glib_holders.h"
#include "local_error.h"
#include "lock.h"
#include "messages.h"
#include "values.h"
#include "variadic_call.h"
#include "vexlo_utility.h"

namespace {

constexpr char SET_HELP[] =
    "Usage: vexlo-param set [--mode=OCTAL] FILE GROUP PAIR...\n"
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
    "  --mode=OCTAL        write the file with these permissions (default 0660)\n"
    "\n"
    "Every value is checked before anything is written; a refused pair writes nothing.\n";

// The typed pairs come from the value types (Command::typed_pairs).
constexpr OptionSpec SET_OPTIONS[] = {
    {"--mode", "a value"},
};

struct Pair {
  gchar *key;
  const ValueType *type;
  const gchar *text;
  Scalar value;
};

// The pairs of one `set`, in command-line order; each key is a copy of the text before the '='.
class PairList {
 public:
  explicit PairList(int capacity) : pairs_(new_array<Pair>(capacity)) {}
  ~PairList() {
    for (int i = 0; i < count_; ++i)
      g_free(pairs_[i].key);
  }
  PairList(const PairList &) = delete;
  PairList &operator=(const PairList &) = delete;

  // FALSE when @arg has no '='.
  gboolean add(const ValueType &type, const gchar *arg) {
    const gchar *equals = strchr(arg, '=');
    if (equals == nullptr)
      return FALSE;
    Pair &pair = pairs_[count_++];
    pair.key = g_strndup(arg, static_cast<gsize>(equals - arg));
    pair.type = &type;
    pair.text = equals + 1;
    return TRUE;
  }
  int count() const { return count_; }
  Pair &operator[](int index) { return pairs_[index]; }

 private:
  ArrayPtr<Pair> pairs_;
  int count_ = 0;
};

// Only the permission bits: the companion applies no others.
gboolean parse_mode(const gchar *text, gint *ret_mode) {
  if (*text == '\0' || strspn(text, "01234567") != strlen(text))
    return FALSE;
  guint64 mode = 0;
  if (!g_ascii_string_to_unsigned(text, 8, 0, 0777, &mode, NULL))
    return FALSE;
  *ret_mode = static_cast<gint>(mode);
  return TRUE;
}

struct SetRequest {
  gint mode = 0;
  gboolean has_mode = FALSE;
  Operands operands;
  PairList pairs;

  explicit SetRequest(int capacity) : operands(capacity), pairs(capacity) {}
};

// Takes one argument into @request; returns -1, or the status to exit with.
int take_argument(const Command &command, ScanStep step, const ArgumentScanner &arguments,
                  SetRequest *request) {
  switch (step) {
    case ScanStep::kOperand:
      if (request->operands.count() < 2)
        request->operands.add(arguments.operand());
      else if (!request->pairs.add(STRING_TYPE, arguments.operand()))
        return fail_usage(command.name, "'%s' is not a KEY=VALUE pair", arguments.operand());
      return -1;
    case ScanStep::kOption:  // --mode, the only one
      if (!parse_mode(arguments.value(), &request->mode))
        return fail_usage(command.name,
                          "invalid mode '%s': expected octal permissions such as 0640",
                          arguments.value());
      request->has_mode = TRUE;
      return -1;
    case ScanStep::kTypedPair:
      if (!request->pairs.add(arguments.pair_type(), arguments.value()))
        return fail_usage(command.name, "'%s' is not a KEY=VALUE pair", arguments.value());
      return -1;
    case ScanStep::kEnd:
    case ScanStep::kExit:
      break;
  }
  return arguments.exit_status();
}

int write_pairs(const gchar *filepath, const gchar *group, const gint *mode, PairList &pairs) {
  WriteLock lock;
  const int locked = lock_for_writing(filepath, Creation::kAllowed, &lock);
  if (locked != EXIT_STATUS_SUCCESS)
    return locked;
  LocalError error;
  VariadicCall call(4 + 3 * static_cast<gsize>(pairs.count()));
  call.add_pointer(error.out());
  call.add_pointer(filepath);
  if (mode)
    call.add_int(*mode);
  call.add_pointer(group);
  call.end_fixed_arguments();
  for (int i = 0; i < pairs.count(); ++i) {
    call.add_pointer(pairs[i].key);
    call.add_tag(pairs[i].type->tag);
    call.add_value(pairs[i].type->tag, pairs[i].value);
  }
  gboolean written = FALSE;
  if (!call.call(mode ? FFI_FN(vexlo_set_group_name_and_key_value_pairs_mode)
                      : FFI_FN(vexlo_set_group_name_and_key_value_pairs),
                 &written))
    return fail_call_preparation();
  if (!written)
    return fail_with(error.get());
  lock.keep();
  return EXIT_STATUS_SUCCESS;
}

}  // namespace

const Command SET_COMMAND = {CommandId::kSet, "set", SET_HELP, SET_OPTIONS,
                             G_N_ELEMENTS(SET_OPTIONS), TRUE};

int run_set(const Command &command, int argc, char **argv) {
  SetRequest request(argc);
  ArgumentScanner arguments(command, argc, argv);
  for (ScanStep step; (step = arguments.next()) != ScanStep::kEnd;) {
    const int taken = take_argument(command, step, arguments, &request);
    if (taken >= 0)
      return taken;
  }
  const Operands &operands = request.operands;
  if (operands.count() < 2)
    return fail_usage(command.name, "missing %s",
                      operands.count() == 0 ? "FILE and GROUP" : "GROUP");
  PairList &pairs = request.pairs;
  if (pairs.count() == 0)
    return fail_usage(command.name, "missing KEY=VALUE pairs");
  for (int i = 0; i < pairs.count(); ++i) {
    Pair &pair = pairs[i];
    CharPtr where(g_strdup_printf("key %s", pair.key));
    if (!parse_value(*pair.type, pair.text, &pair.value))
      return fail_value(*pair.type, pair.text, where.get());
  }
  return write_pairs(operands[0], operands[1], request.has_mode ? &request.mode : nullptr, pairs);
}
