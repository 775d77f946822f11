// get: prints values, read in one library call.

#include <math.h>

#include "commands.h"
#include "glib_holders.h"
#include "local_error.h"
#include "messages.h"
#include "shell_lines.h"
#include "source.h"
#include "values.h"
#include "vexlo_utility.h"

namespace {

constexpr char GET_HELP[] =
    "Usage: vexlo-param get [--type=TYPE] [--default=VALUE] [--shell] [-z] FILE GROUP KEY...\n"
    "\n"
    "Prints the value of each KEY of GROUP in FILE on a line of its own, in the order of the\n"
    "keys. All keys are read at once: when one is absent, nothing is printed. FILE '-' is\n"
    "standard input.\n"
    "\n"
    "  --type=TYPE      read the values as TYPE and print them as the file writes them:\n"
    "                   string (the default), bool, int, int64, uint64 or double\n"
    "  --default=VALUE  print VALUE for a key that GROUP lacks, also when FILE or GROUP\n"
    "                   does not exist\n"
    "  --shell          print KEY='VALUE' lines for the shell's eval\n"
    "  -z, --null       end each value (or line) with a NUL instead of a newline\n"
    "\n"
    "A string value loses one pair of enclosing quotes, as the library's reader reads it.\n"
    "To load values into the shell, so that a failure stops a 'set -e' script:\n"
    "  values=$(vexlo-param get --shell FILE GROUP KEY...) || exit; eval \"$values\"\n";

// The values are indexes into GET_OPTIONS, which the scanner returns from option(); both must keep
// the same order.
enum GetOption { GET_OPTION_SHELL, GET_OPTION_TYPE, GET_OPTION_DEFAULT, GET_OPTION_NULL };

constexpr OptionSpec GET_OPTIONS[] = {
    {"--shell", nullptr, nullptr},
    {"--type", "a value", nullptr},
    {"--default", "a value", nullptr},
    {"--null", nullptr, "-z"},
};

struct GetRequest {
  const ValueType *type = &STRING_TYPE;
  const gchar *default_text = nullptr;
  VexloValue default_value{};
  gboolean shell = FALSE;
  gboolean null_terminated = FALSE;
  FileName file{nullptr, nullptr};
  const gchar *group = nullptr;
  const gchar *const *keys = nullptr;
  int key_count = 0;
};

// The strings the reader hands out for the keys of one read, NULL for an absent key.
class ReadStrings {
 public:
  explicit ReadStrings(gsize count) : count_(count), strings_(new_array<gchar *>(count)) {}
  ~ReadStrings() {
    for (gsize i = 0; i < count_; ++i)
      g_free(strings_[i]);
  }
  ReadStrings(const ReadStrings &) = delete;
  ReadStrings &operator=(const ReadStrings &) = delete;

  gchar **destination(gsize index) { return &strings_[index]; }
  const gchar *operator[](gsize index) const { return strings_[index]; }

 private:
  gsize count_;
  ArrayPtr<gchar *> strings_;
};

void append_value(GString *output, const GetRequest &request, const gchar *key,
                  const gchar *text) {
  if (request.shell)
    append_shell_line(output, key, text, request.null_terminated);
  else
    append_field(output, text, request.null_terminated);
}

// What `get --default` prints when FILE or GROUP is not there: the default for every key.
ExitStatus print_defaults(const GetRequest &request) {
  StringPtr output(g_string_new(NULL));
  gchar buffer[VALUE_TEXT_SIZE];
  const gchar *text = format_value(request.type->tag, request.default_value, buffer);
  for (int i = 0; i < request.key_count; ++i)
    append_value(output.get(), request, request.keys[i], text);
  return write_output(output.get());
}

// Reads @key of @request's group alone into @destination, as @tag.
gboolean read_one(const GetRequest &request, const gchar *key, GType tag, void *destination,
                  LocalError *error) {
  const VexloRead read{key, tag, destination};
  return vexlo_get_values(request.file.path, request.group, &read, 1, nullptr, error->out());
}

// The library's report of a value that does not convert names neither the value nor what would
// convert, so the key of the refused typed read is read again, as a string, to find the value and
// say so in the words `set` uses. Stops with the status of the failure it reported, or goes on when
// that read fails too (the file changed in between).
StepResult fail_typed_read(const GetRequest &request, const gchar *key) {
  gchar *raw_text = nullptr;
  LocalError text_error;
  if (!read_one(request, key, G_TYPE_STRING, &raw_text, &text_error))
    return StepResult::go_on();
  CharPtr text(raw_text);
  if (!text)
    return StepResult::go_on();
  CharPtr shown(printable(text.get()));
  CharPtr where(g_strdup_printf("key '%s'", key));
  return fail_value(*request.type, shown.get(), request.file, Subject{request.group},
                    where.get());
}

// A double that is not finite ("inf", "nan") is refused as `set` refuses it, so that what the tool
// prints it also takes back.
ExitStatus fail_not_finite(const GetRequest &request, const gchar *key, const gchar *text) {
  CharPtr shown(printable(text));
  CharPtr where(g_strdup_printf("key '%s'", key));
  return fail_value(*request.type, shown.get(), request.file, Subject{request.group},
                    where.get());
}

// Reads every key in one library call. The reader leaves an absent key's destination as it was,
// so each key is also read as a string into a NULL destination: still NULL afterwards means absent.
// The typed read comes first, so that a value that does not convert is what is reported.
ExitStatus read_and_print(const GetRequest &request) {
  const GType tag = request.type->tag;
  const gsize reads_per_key = tag != G_TYPE_STRING ? 2 : 1;
  ReadStrings strings(request.key_count);
  ArrayPtr<VexloValue> typed(new_array<VexloValue>(request.key_count));
  ArrayPtr<VexloRead> reads(new_array<VexloRead>(reads_per_key * request.key_count));
  gsize count = 0;
  for (int i = 0; i < request.key_count; ++i) {
    if (tag != G_TYPE_STRING)
      reads[count++] = VexloRead{request.keys[i], tag, &typed[i]};
    reads[count++] = VexloRead{request.keys[i], G_TYPE_STRING, strings.destination(i)};
  }
  LocalError error;
  gsize refused_read = count;
  if (!vexlo_get_values(request.file.path, request.group, reads.get(), count, &refused_read,
                        error.out())) {
    if (request.default_text != nullptr && is_absent(error.get(), request.file))
      return print_defaults(request);
    // A typed read comes first of its key's two.
    const bool typed_read_refused = tag != G_TYPE_STRING && refused_read < count &&
                                    reads[refused_read].type == tag;
    if (typed_read_refused && error.matches(VEXLO_ERROR, VEXLO_ERROR_INVALID_VALUE)) {
      const StepResult reported = fail_typed_read(request, reads[refused_read].key);
      if (reported.stops())
        return reported.exit_status();
    }
    return fail_with(error.get(), request.file, Subject{request.group});
  }

  StringPtr output(g_string_new(NULL));
  for (int i = 0; i < request.key_count; ++i) {
    gchar buffer[VALUE_TEXT_SIZE];
    const gchar *text;
    if (strings[i] == nullptr) {
      if (request.default_text == nullptr)
        return fail_key_not_found(request.file, nullptr, request.group, request.keys[i]);
      text = format_value(tag, request.default_value, buffer);
    } else if (tag == G_TYPE_DOUBLE && !isfinite(typed[i].number)) {
      return fail_not_finite(request, request.keys[i], strings[i]);
    } else {
      text = tag == G_TYPE_STRING ? strings[i] : format_value(tag, typed[i], buffer);
    }
    append_value(output.get(), request, request.keys[i], text);
  }
  return write_output(output.get());
}

// Takes one option into @request; goes on, or stops with the status to exit with.
StepResult take_option(const ArgumentScanner &arguments, GetRequest *request) {
  switch (arguments.option()) {
    case GET_OPTION_SHELL:
      request->shell = TRUE;
      break;
    case GET_OPTION_TYPE:
      request->type = find_value_type(arguments.value());
      if (request->type == nullptr)
        return fail_unknown_type(arguments.place(), arguments.value());
      break;
    case GET_OPTION_DEFAULT:
      request->default_text = arguments.value();
      break;
    case GET_OPTION_NULL:
      request->null_terminated = TRUE;
      break;
  }
  return StepResult::go_on();
}

}  // namespace

const Command GET_COMMAND = {CommandId::kGet, "get", GET_HELP, GET_OPTIONS,
                             G_N_ELEMENTS(GET_OPTIONS), FALSE};

ExitStatus run_get(const Command &command, int argc, char **argv) {
  GetRequest request;
  Operands operands(argc);
  ArgumentScanner arguments(command, argc, argv);
  for (ScanStep step; (step = arguments.next()) != ScanStep::kEnd;) {
    if (step == ScanStep::kOperand) {
      operands.add(arguments.operand());
      continue;
    }
    if (step != ScanStep::kOption)
      return arguments.exit_status();
    const StepResult taken = take_option(arguments, &request);
    if (taken.stops())
      return taken.exit_status();
  }
  if (operands.count() < 3)
    return fail_missing(UsagePlace(command.name),
                        operands.count() < 2 ? "FILE, GROUP or KEY" : "KEY");
  const StepResult checked = check_file_operand(command.name, operands[0]);
  if (checked.stops())
    return checked.exit_status();
  ReadSource source;
  request.group = operands[1];
  request.keys = operands.from(2);
  request.key_count = operands.count() - 2;
  if (request.shell)
    for (int i = 0; i < request.key_count; ++i)
      if (!is_shell_name(request.keys[i]))
        return fail_not_a_shell_name(command.name, request.keys[i]);
  const StepResult opened = source.open(operands[0]);
  if (opened.stops())
    return opened.exit_status();
  request.file = source.name();
  if (request.default_text &&
      !parse_value(*request.type, request.default_text, &request.default_value))
    return fail_value(*request.type, request.default_text, request.file, Subject{}, "--default");
  return read_and_print(request);
}
