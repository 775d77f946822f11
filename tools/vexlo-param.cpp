// vexlo-param: reads and writes parameter files from shell scripts, through the library's public
// calls only.
//
// Built like the library, without exceptions, RTTI or any part of the C++ runtime and linked as C,
// so that it starts as fast as a C program: an init script may run it dozens of times. Arguments
// are bytes: nothing is converted from the locale, and values and messages go out unchanged. Init
// scripts run in the C locale, where GLib's printing and option parsing would mangle or refuse
// UTF-8.
//
// The library's typed lists are variadic and the tool learns its list only from the command line,
// so each list is built at run time with libffi's variadic calls: all pairs of one `set` are one
// library call, and so one atomic, durable write.

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ffi.h>

#include <memory>
#include <utility>

#include "vexlo_utility.h"

namespace {

enum ExitStatus {
  EXIT_STATUS_SUCCESS = 0,
  EXIT_STATUS_NOT_FOUND = 1,           // the file, group or key does not exist
  EXIT_STATUS_USAGE = 2,               // the command line is wrong
  EXIT_STATUS_REFUSED = 3,             // a value or name is refused
  EXIT_STATUS_NOT_PARAMETER_FILE = 4,  // the file is not a valid parameter file
  EXIT_STATUS_FAILED = 5,              // any other failure to read or write
};

struct CharDeleter {
  void operator()(gchar *text) const { g_free(text); }
};
struct StrvDeleter {
  void operator()(gchar **strings) const { g_strfreev(strings); }
};
struct StringDeleter {
  void operator()(GString *string) const { g_string_free(string, TRUE); }
};
template <typename T>
struct ArrayDeleter {
  void operator()(T *array) const { g_free(array); }
};
using CharPtr = std::unique_ptr<gchar, CharDeleter>;
using StrvPtr = std::unique_ptr<gchar *, StrvDeleter>;
using StringPtr = std::unique_ptr<GString, StringDeleter>;
template <typename T>
using ArrayPtr = std::unique_ptr<T[], ArrayDeleter<T>>;

template <typename T>
ArrayPtr<T> new_array(gsize length) {
  return ArrayPtr<T>(g_new0(T, MAX(length, 1)));
}

class LocalError {
 public:
  LocalError() = default;
  LocalError(const LocalError &) = delete;
  LocalError &operator=(const LocalError &) = delete;
  ~LocalError() { g_clear_error(&error_); }

  GError **out() { return &error_; }
  const GError *get() const { return error_; }

 private:
  GError *error_ = nullptr;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd &operator=(Fd &&other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd_ >= 0)
      close(fd_);
  }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_;
};

// ---- Messages ----------------------------------------------------------------------------------

struct Command;

constexpr char PROGRAM[] = "vexlo-param";

void write_string(FILE *stream, const gchar *text) { fwrite(text, 1, strlen(text), stream); }

void write_message(const gchar *format, va_list args) {
  CharPtr message(g_strdup_vprintf(format, args));
  write_string(stderr, PROGRAM);
  write_string(stderr, ": ");
  write_string(stderr, message.get());
  write_string(stderr, "\n");
}

// Reports a failure as "vexlo-param: MESSAGE" and returns @status for main() to exit with.
int fail(ExitStatus status, const gchar *format, ...) G_GNUC_PRINTF(2, 3);
int fail(ExitStatus status, const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  write_message(format, args);
  va_end(args);
  return status;
}

// Reports a wrong command line, pointing at the help of @command_name (NULL: the tool's own).
int fail_usage(const gchar *command_name, const gchar *format, ...) G_GNUC_PRINTF(2, 3);
int fail_usage(const gchar *command_name, const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  write_message(format, args);
  va_end(args);
  write_string(stderr, "Try '");
  write_string(stderr, PROGRAM);
  if (command_name) {
    write_string(stderr, " ");
    write_string(stderr, command_name);
  }
  write_string(stderr, " --help' for more information.\n");
  return EXIT_STATUS_USAGE;
}

ExitStatus exit_status_for(const GError *error) {
  if (error == nullptr || error->domain != VEXLO_ERROR)
    return EXIT_STATUS_FAILED;
  switch (error->code) {
    case VEXLO_ERROR_NOT_FOUND:
    case VEXLO_ERROR_KEY_NOT_FOUND:
    case VEXLO_ERROR_GROUP_NOT_FOUND:
      return EXIT_STATUS_NOT_FOUND;
    case VEXLO_ERROR_INVALID_VALUE:
      return EXIT_STATUS_REFUSED;
    case VEXLO_ERROR_PARSE:
      return EXIT_STATUS_NOT_PARAMETER_FILE;
    default:
      return EXIT_STATUS_FAILED;
  }
}

// The library's own message, unchanged.
int fail_with(const GError *error) {
  return fail(exit_status_for(error), "%s", error ? error->message : "the library call failed");
}

// ---- Types and values --------------------------------------------------------------------------

struct ValueType {
  const gchar *name;
  GType tag;
  const gchar *expected;  // what a value must look like, for the message that refuses one
};

constexpr ValueType VALUE_TYPES[] = {
    {"string", G_TYPE_STRING, "text"},
    {"bool", G_TYPE_BOOLEAN, "true, false, 1 or 0"},
    {"int", G_TYPE_INT, "a decimal integer from -2147483648 to 2147483647"},
    {"int64", G_TYPE_INT64,
     "a decimal integer from -9223372036854775808 to 9223372036854775807"},
    {"uint64", G_TYPE_UINT64, "a decimal integer from 0 to 18446744073709551615"},
    {"double", G_TYPE_DOUBLE, "a finite decimal number"},
};
constexpr const ValueType &STRING_TYPE = VALUE_TYPES[0];

const ValueType *find_value_type(const gchar *name) {
  for (const ValueType &type : VALUE_TYPES)
    if (strcmp(type.name, name) == 0)
      return &type;
  return nullptr;
}

// A value with the C type of its tag, as the library's typed lists carry it.
union Scalar {
  gboolean boolean;
  gint integer;
  gint64 int64;
  guint64 uint64;
  gdouble number;
  const gchar *string;
};

gboolean parse_boolean(const gchar *text, gboolean *ret_value) {
  if (strcmp(text, "true") == 0 || strcmp(text, "1") == 0)
    *ret_value = TRUE;
  else if (strcmp(text, "false") == 0 || strcmp(text, "0") == 0)
    *ret_value = FALSE;
  else
    return FALSE;
  return TRUE;
}

// g_ascii_strtod skips leading white space and takes "inf", "nan" and overflow to infinity; none
// of these is a number that a parameter file could store and read back.
gboolean parse_double(const gchar *text, gdouble *ret_value) {
  if (*text == '\0' || g_ascii_isspace(*text))
    return FALSE;
  gchar *end = nullptr;
  const gdouble value = g_ascii_strtod(text, &end);
  if (*end != '\0' || !isfinite(value))
    return FALSE;
  *ret_value = value;
  return TRUE;
}

// Parses @text strictly as @type: the whole text, decimal, in range. Strings are taken as they are;
// the library checks that they are UTF-8.
gboolean parse_value(const ValueType &type, const gchar *text, Scalar *ret_value) {
  gint64 signed_value = 0;
  switch (type.tag) {
    case G_TYPE_STRING:
      ret_value->string = text;
      return TRUE;
    case G_TYPE_BOOLEAN:
      return parse_boolean(text, &ret_value->boolean);
    case G_TYPE_INT:
      if (!g_ascii_string_to_signed(text, 10, G_MININT, G_MAXINT, &signed_value, NULL))
        return FALSE;
      ret_value->integer = static_cast<gint>(signed_value);
      return TRUE;
    case G_TYPE_INT64:
      return g_ascii_string_to_signed(text, 10, G_MININT64, G_MAXINT64, &ret_value->int64, NULL);
    case G_TYPE_UINT64:
      return g_ascii_string_to_unsigned(text, 10, 0, G_MAXUINT64, &ret_value->uint64, NULL);
    case G_TYPE_DOUBLE:
      return parse_double(text, &ret_value->number);
    default:
      return FALSE;
  }
}

int fail_value(const ValueType &type, const gchar *text, const gchar *where) {
  return fail(EXIT_STATUS_REFUSED, "Invalid %s value '%s' for %s: expected %s", type.name, text,
              where, type.expected);
}

constexpr gsize VALUE_TEXT_SIZE = G_ASCII_DTOSTR_BUF_SIZE;

// The text the file holds for @value: what the key-file layer writes for its type (doubles in
// g_ascii_dtostr's form, as g_key_file_set_double writes them).
const gchar *format_value(GType tag, const Scalar &value, gchar (&buffer)[VALUE_TEXT_SIZE]) {
  switch (tag) {
    case G_TYPE_BOOLEAN:
      return value.boolean ? "true" : "false";
    case G_TYPE_INT:
      g_snprintf(buffer, sizeof buffer, "%d", value.integer);
      return buffer;
    case G_TYPE_INT64:
      g_snprintf(buffer, sizeof buffer, "%" G_GINT64_FORMAT, value.int64);
      return buffer;
    case G_TYPE_UINT64:
      g_snprintf(buffer, sizeof buffer, "%" G_GUINT64_FORMAT, value.uint64);
      return buffer;
    case G_TYPE_DOUBLE:
      return g_ascii_dtostr(buffer, sizeof buffer, value.number);
    default:
      return value.string;
  }
}

// ---- Variadic library calls --------------------------------------------------------------------

// GType is a gsize: 64 bits on x86_64, 32 on the 32-bit target, where the 64-bit values after it
// in a variadic list are aligned differently. libffi lays out each argument by its exact type.
ffi_type *gtype_ffi_type() {
  static_assert(sizeof(GType) == sizeof(guint32) || sizeof(GType) == sizeof(guint64),
                "GType is 32 or 64 bits wide");
  return sizeof(GType) == sizeof(guint64) ? &ffi_type_uint64 : &ffi_type_uint32;
}

// The arguments of one call of a variadic library function, known only at run time: the fixed
// arguments, then the typed list, then the NULL that ends it. Every value is copied into a slot
// of its own, which libffi reads when the call is made.
class VariadicCall {
 public:
  explicit VariadicCall(gsize capacity)
      : capacity_(capacity + 1),
        slots_(new_array<Slot>(capacity_)),
        types_(new_array<ffi_type *>(capacity_)),
        values_(new_array<void *>(capacity_)) {}
  VariadicCall(const VariadicCall &) = delete;
  VariadicCall &operator=(const VariadicCall &) = delete;

  void add_pointer(const void *pointer) { add(&ffi_type_pointer).pointer = pointer; }
  void add_int(gint value) { add(&ffi_type_sint).integer = value; }
  void add_tag(GType tag) { add(gtype_ffi_type()).tag = tag; }
  // A value of the typed list, with exactly the C type of @tag (a gboolean is an int).
  void add_value(GType tag, const Scalar &value) {
    switch (tag) {
      case G_TYPE_BOOLEAN:
        add(&ffi_type_sint).integer = value.boolean;
        break;
      case G_TYPE_INT:
        add(&ffi_type_sint).integer = value.integer;
        break;
      case G_TYPE_INT64:
        add(&ffi_type_sint64).int64 = value.int64;
        break;
      case G_TYPE_UINT64:
        add(&ffi_type_uint64).uint64 = value.uint64;
        break;
      case G_TYPE_DOUBLE:
        add(&ffi_type_double).number = value.number;
        break;
      default:
        add_pointer(value.string);
        break;
    }
  }
  // What was added so far is the fixed part of the signature; the rest is the variadic tail.
  void end_fixed_arguments() { fixed_count_ = count_; }

  // Ends the list with NULL and calls @function, a variadic function returning gboolean. FALSE
  // means that libffi could not prepare the call, which was then not made.
  gboolean call(void (*function)(), gboolean *ret_result) {
    add_pointer(nullptr);
    ffi_cif cif;
    if (ffi_prep_cif_var(&cif, FFI_DEFAULT_ABI, fixed_count_, count_, &ffi_type_sint,
                         types_.get()) != FFI_OK)
      return FALSE;
    ffi_arg result = 0;
    ffi_call(&cif, function, &result, values_.get());
    *ret_result = static_cast<gboolean>(result);
    return TRUE;
  }

 private:
  union Slot {
    const void *pointer;
    gint integer;
    gint64 int64;
    guint64 uint64;
    gdouble number;
    GType tag;
  };

  Slot &add(ffi_type *type) {
    g_assert(count_ < capacity_);
    types_[count_] = type;
    values_[count_] = &slots_[count_];
    return slots_[count_++];
  }

  guint capacity_;
  guint count_ = 0;
  guint fixed_count_ = 0;
  ArrayPtr<Slot> slots_;
  ArrayPtr<ffi_type *> types_;
  ArrayPtr<void *> values_;
};

int fail_call_preparation() {
  return fail(EXIT_STATUS_FAILED, "cannot prepare the library call");
}

// ---- Locking -----------------------------------------------------------------------------------

// Follows a chain of symbolic links the way the companion does before it replaces a file, so that
// the lock is taken where the write happens. A link loop is left for the write to fail on.
gchar *resolve_write_target(const gchar *filepath) {
  CharPtr target(g_strdup(filepath));
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status;
    if (lstat(target.get(), &status) != 0 || !S_ISLNK(status.st_mode))
      break;
    CharPtr link_text(g_file_read_link(target.get(), NULL));
    if (!link_text)
      break;
    if (g_path_is_absolute(link_text.get())) {
      target = std::move(link_text);
    } else {
      CharPtr directory(g_path_get_dirname(target.get()));
      target.reset(g_build_filename(directory.get(), link_text.get(), NULL));
    }
  }
  return target.release();
}

// Serialises this tool's read-modify-write of a file against other runs of it; the library itself
// takes no locks. The lock is flock() on the directory that holds the file written: every write
// renames a new file over the old one, so a lock on the file would guard an inode that the next
// run no longer opens, while the directory stays the same. flock() belongs to the open descriptor:
// it leaves nothing behind in the directory, the kernel drops it however its holder dies, and it
// does not touch the companion's own lock on its temporary file. Held until the process exits.
//
// A directory that does not exist, or is not one, cannot be written either: the run goes on
// without the lock and the library reports the failure in its own words.
int lock_for_writing(const gchar *filepath, Fd *ret_lock) {
  CharPtr target(resolve_write_target(filepath));
  CharPtr directory(g_path_get_dirname(target.get()));
  Fd lock(open(directory.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock.is_open()) {
    if (errno == ENOENT || errno == ENOTDIR)
      return EXIT_STATUS_SUCCESS;
    return fail(EXIT_STATUS_FAILED, "Failed to lock directory '%s': %s", directory.get(),
                g_strerror(errno));
  }
  while (flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      return fail(EXIT_STATUS_FAILED, "Failed to lock directory '%s': %s", directory.get(),
                  g_strerror(errno));
  }
  *ret_lock = std::move(lock);
  return EXIT_STATUS_SUCCESS;
}

// ---- Command lines -----------------------------------------------------------------------------

enum class CommandId { kGet, kSet, kGroups, kRemove };

struct Command {
  CommandId id;
  const gchar *name;
  const gchar *help;
};

// Prints @text, all of it or, when stdout fails, a failure.
int print_text(const gchar *text, gsize length) {
  if (fwrite(text, 1, length, stdout) != length || fflush(stdout) != 0)
    return fail(EXIT_STATUS_FAILED, "Failed to write to standard output: %s", g_strerror(errno));
  return EXIT_STATUS_SUCCESS;
}

int print_help(const gchar *help) { return print_text(help, strlen(help)); }

gboolean is_option(const gchar *arg) { return arg[0] == '-' && arg[1] != '\0'; }

// Recognises @name ("--type") at argv[*index] as "--type=VALUE" or "--type VALUE". Returns FALSE
// when the argument is another one; otherwise stores the value, or NULL when it is missing, and
// moves *index to the last argument taken.
gboolean take_option_value(const gchar *name, int argc, char **argv, int *index,
                           const gchar **ret_value) {
  const gchar *arg = argv[*index];
  const gsize length = strlen(name);
  if (strncmp(arg, name, length) != 0)
    return FALSE;
  if (arg[length] == '=') {
    *ret_value = arg + length + 1;
    return TRUE;
  }
  if (arg[length] != '\0')
    return FALSE;
  *ret_value = *index + 1 < argc ? argv[++*index] : nullptr;
  return TRUE;
}

int fail_missing_value(const Command &command, const gchar *option) {
  return fail_usage(command.name, "option '%s' needs a value", option);
}

int fail_unknown_option(const Command &command, const gchar *option) {
  return fail_usage(command.name, "unknown option '%s'", option);
}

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

int write_output(const GString *output) { return print_text(output->str, output->len); }

// ---- get ---------------------------------------------------------------------------------------

constexpr char GET_HELP[] =
    "Usage: vexlo-param get [--type=TYPE] [--default=VALUE] [--shell] FILE GROUP KEY...\n"
    "\n"
    "Prints the value of each KEY of GROUP in FILE on a line of its own, in the order of the\n"
    "keys. All keys are read at once: when one is absent, nothing is printed.\n"
    "\n"
    "  --type=TYPE      read the values as TYPE and print them as the file writes them:\n"
    "                   string (the default), bool, int, int64, uint64 or double\n"
    "  --default=VALUE  print VALUE for a key that GROUP lacks (FILE and GROUP must exist)\n"
    "  --shell          print KEY='VALUE' lines for the shell's eval\n"
    "\n"
    "A string value loses one pair of enclosing quotes, as the library's reader reads it.\n";

gboolean is_shell_name(const gchar *name) {
  if (!g_ascii_isalpha(name[0]) && name[0] != '_')
    return FALSE;
  for (const gchar *c = name; *c; ++c)
    if (!g_ascii_isalnum(*c) && *c != '_')
      return FALSE;
  return TRUE;
}

// The strings the reader hands out for the keys of one `get`, NULL for an absent key.
class ReadStrings {
 public:
  explicit ReadStrings(int count) : count_(count), strings_(new_array<gchar *>(count)) {}
  ~ReadStrings() {
    for (int i = 0; i < count_; ++i)
      g_free(strings_[i]);
  }
  ReadStrings(const ReadStrings &) = delete;
  ReadStrings &operator=(const ReadStrings &) = delete;

  gchar **destination(int index) { return &strings_[index]; }
  const gchar *operator[](int index) const { return strings_[index]; }

 private:
  int count_;
  ArrayPtr<gchar *> strings_;
};

struct GetRequest {
  const ValueType *type = &STRING_TYPE;
  const gchar *default_text = nullptr;
  Scalar default_value{};
  gboolean shell = FALSE;
  const gchar *filepath = nullptr;
  const gchar *group = nullptr;
  const gchar *const *keys = nullptr;
  int key_count = 0;
};

void append_line(GString *output, const GetRequest &request, const gchar *key,
                 const gchar *text) {
  if (request.shell) {
    CharPtr quoted(g_shell_quote(text));
    g_string_append(output, key);
    g_string_append_c(output, '=');
    g_string_append(output, quoted.get());
  } else {
    g_string_append(output, text);
  }
  g_string_append_c(output, '\n');
}

// Reads every key in one library call. The reader leaves an absent key's destination as it was,
// so each key is also read as a string into a NULL destination: still NULL afterwards means absent.
// The typed read comes first, so that a value that does not convert is what is reported.
int read_and_print(const GetRequest &request) {
  const GType tag = request.type->tag;
  ReadStrings strings(request.key_count);
  ArrayPtr<Scalar> typed(new_array<Scalar>(request.key_count));
  LocalError error;
  VariadicCall call(3 + 6 * static_cast<gsize>(request.key_count));
  call.add_pointer(error.out());
  call.add_pointer(request.filepath);
  call.add_pointer(request.group);
  call.end_fixed_arguments();
  for (int i = 0; i < request.key_count; ++i) {
    if (tag != G_TYPE_STRING) {
      call.add_pointer(request.keys[i]);
      call.add_tag(tag);
      call.add_pointer(&typed[i]);
    }
    call.add_pointer(request.keys[i]);
    call.add_tag(G_TYPE_STRING);
    call.add_pointer(strings.destination(i));
  }
  gboolean read = FALSE;
  if (!call.call(FFI_FN(vexlo_get_key_value_pairs_from_group), &read))
    return fail_call_preparation();
  if (!read)
    return fail_with(error.get());

  StringPtr output(g_string_new(NULL));
  for (int i = 0; i < request.key_count; ++i) {
    gchar buffer[VALUE_TEXT_SIZE];
    const gchar *text;
    if (strings[i] == nullptr) {
      if (request.default_text == nullptr)
        return fail(EXIT_STATUS_NOT_FOUND, "Key %s is not found in group %s of %s",
                    request.keys[i], request.group, request.filepath);
      text = format_value(tag, request.default_value, buffer);
    } else {
      text = tag == G_TYPE_STRING ? strings[i] : format_value(tag, typed[i], buffer);
    }
    append_line(output.get(), request, request.keys[i], text);
  }
  return write_output(output.get());
}

int run_get(const Command &command, int argc, char **argv) {
  GetRequest request;
  Operands operands(argc);
  gboolean options_ended = FALSE;
  for (int i = 1; i < argc; ++i) {
    const gchar *arg = argv[i];
    const gchar *value = nullptr;
    if (options_ended || !is_option(arg)) {
      operands.add(arg);
    } else if (strcmp(arg, "--") == 0) {
      options_ended = TRUE;
    } else if (strcmp(arg, "--help") == 0) {
      return print_help(command.help);
    } else if (strcmp(arg, "--shell") == 0) {
      request.shell = TRUE;
    } else if (take_option_value("--type", argc, argv, &i, &value)) {
      if (value == nullptr)
        return fail_missing_value(command, "--type");
      request.type = find_value_type(value);
      if (request.type == nullptr)
        return fail_usage(command.name, "unknown type '%s'", value);
    } else if (take_option_value("--default", argc, argv, &i, &value)) {
      if (value == nullptr)
        return fail_missing_value(command, "--default");
      request.default_text = value;
    } else {
      return fail_unknown_option(command, arg);
    }
  }
  if (operands.count() < 3)
    return fail_usage(command.name, "missing %s", operands.count() < 2 ? "FILE, GROUP or KEY" : "KEY");
  request.filepath = operands[0];
  request.group = operands[1];
  request.keys = operands.from(2);
  request.key_count = operands.count() - 2;
  if (request.shell)
    for (int i = 0; i < request.key_count; ++i)
      if (!is_shell_name(request.keys[i]))
        return fail_usage(command.name, "'%s' is not a shell variable name", request.keys[i]);
  if (request.default_text &&
      !parse_value(*request.type, request.default_text, &request.default_value))
    return fail_value(*request.type, request.default_text, "--default");
  return read_and_print(request);
}

// ---- set ---------------------------------------------------------------------------------------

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

constexpr struct {
  const gchar *option;
  GType tag;
} TYPED_PAIR_OPTIONS[] = {
    {"--int", G_TYPE_INT},       {"--int64", G_TYPE_INT64}, {"--uint64", G_TYPE_UINT64},
    {"--double", G_TYPE_DOUBLE}, {"--bool", G_TYPE_BOOLEAN},
};

const ValueType &value_type_for(GType tag) {
  for (const ValueType &type : VALUE_TYPES)
    if (type.tag == tag)
      return type;
  return STRING_TYPE;
}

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

gboolean find_typed_pair_option(int argc, char **argv, int *index, GType *ret_tag,
                                const gchar **ret_option, const gchar **ret_pair) {
  for (const auto &typed : TYPED_PAIR_OPTIONS)
    if (take_option_value(typed.option, argc, argv, index, ret_pair)) {
      *ret_tag = typed.tag;
      *ret_option = typed.option;
      return TRUE;
    }
  return FALSE;
}

int write_pairs(const gchar *filepath, const gchar *group, const gint *mode, PairList &pairs) {
  Fd lock;
  const int locked = lock_for_writing(filepath, &lock);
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
  return written ? EXIT_STATUS_SUCCESS : fail_with(error.get());
}

int run_set(const Command &command, int argc, char **argv) {
  gint mode = 0;
  gboolean has_mode = FALSE;
  PairList pairs(argc);
  Operands operands(argc);
  gboolean options_ended = FALSE;
  for (int i = 1; i < argc; ++i) {
    const gchar *arg = argv[i];
    const gchar *value = nullptr;
    const gchar *option = nullptr;
    GType tag = G_TYPE_INVALID;
    if (options_ended || !is_option(arg)) {
      if (operands.count() < 2)
        operands.add(arg);
      else if (!pairs.add(STRING_TYPE, arg))
        return fail_usage(command.name, "'%s' is not a KEY=VALUE pair", arg);
    } else if (strcmp(arg, "--") == 0) {
      options_ended = TRUE;
    } else if (strcmp(arg, "--help") == 0) {
      return print_help(command.help);
    } else if (take_option_value("--mode", argc, argv, &i, &value)) {
      if (value == nullptr)
        return fail_missing_value(command, "--mode");
      if (!parse_mode(value, &mode))
        return fail_usage(command.name,
                          "invalid mode '%s': expected octal permissions such as 0640", value);
      has_mode = TRUE;
    } else if (find_typed_pair_option(argc, argv, &i, &tag, &option, &value)) {
      if (value == nullptr)
        return fail_usage(command.name, "option '%s' needs a KEY=VALUE pair", option);
      if (!pairs.add(value_type_for(tag), value))
        return fail_usage(command.name, "'%s' is not a KEY=VALUE pair", value);
    } else {
      return fail_unknown_option(command, arg);
    }
  }
  if (operands.count() < 2)
    return fail_usage(command.name, "missing %s", operands.count() == 0 ? "FILE and GROUP" : "GROUP");
  if (pairs.count() == 0)
    return fail_usage(command.name, "missing KEY=VALUE pairs");
  for (int i = 0; i < pairs.count(); ++i) {
    Pair &pair = pairs[i];
    CharPtr where(g_strdup_printf("key %s", pair.key));
    if (!parse_value(*pair.type, pair.text, &pair.value))
      return fail_value(*pair.type, pair.text, where.get());
  }
  return write_pairs(operands[0], operands[1], has_mode ? &mode : nullptr, pairs);
}

// ---- groups and remove -------------------------------------------------------------------------

constexpr char GROUPS_HELP[] =
    "Usage: vexlo-param groups FILE\n"
    "\n"
    "Prints the name of each group of FILE on a line of its own, in file order.\n";

constexpr char REMOVE_HELP[] =
    "Usage: vexlo-param remove FILE GROUP [KEY]\n"
    "\n"
    "Removes KEY from GROUP of FILE or, without KEY, the whole group with all its keys, in one\n"
    "atomic, durable write that keeps the file's permissions.\n";

// Collects the operands of a command that has no options but --help; returns -1 when they are
// all there, or the status to exit with.
int collect_operands(const Command &command, int argc, char **argv, int least, int most,
                     const gchar *missing, Operands *operands) {
  gboolean options_ended = FALSE;
  for (int i = 1; i < argc; ++i) {
    const gchar *arg = argv[i];
    if (options_ended || !is_option(arg))
      operands->add(arg);
    else if (strcmp(arg, "--") == 0)
      options_ended = TRUE;
    else if (strcmp(arg, "--help") == 0)
      return print_help(command.help);
    else
      return fail_unknown_option(command, arg);
  }
  if (operands->count() < least)
    return fail_usage(command.name, "missing %s", missing);
  if (operands->count() > most)
    return fail_usage(command.name, "too many arguments");
  return -1;
}

int run_groups(const Command &command, int argc, char **argv) {
  Operands operands(argc);
  const int parsed = collect_operands(command, argc, argv, 1, 1, "FILE", &operands);
  if (parsed >= 0)
    return parsed;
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

int run_remove(const Command &command, int argc, char **argv) {
  Operands operands(argc);
  const int parsed = collect_operands(command, argc, argv, 2, 3, "FILE or GROUP", &operands);
  if (parsed >= 0)
    return parsed;
  const gchar *filepath = operands[0];
  Fd lock;
  const int locked = lock_for_writing(filepath, &lock);
  if (locked != EXIT_STATUS_SUCCESS)
    return locked;
  LocalError error;
  const gboolean removed =
      operands.count() == 3
          ? vexlo_remove_key_from_group(filepath, operands[1], operands[2], error.out())
          : vexlo_remove_group(filepath, operands[1], error.out());
  return removed ? EXIT_STATUS_SUCCESS : fail_with(error.get());
}

// ---- The tool ----------------------------------------------------------------------------------

constexpr char TOOL_HELP[] =
    "Usage: vexlo-param get [--type=TYPE] [--default=VALUE] [--shell] FILE GROUP KEY...\n"
    "       vexlo-param set [--mode=OCTAL] FILE GROUP PAIR...\n"
    "       vexlo-param groups FILE\n"
    "       vexlo-param remove FILE GROUP [KEY]\n"
    "       vexlo-param --help | --version\n"
    "\n"
    "Reads and writes parameter files in GLib's key-file format: [group] lines followed by\n"
    "key=value lines. Every change is one atomic, durable write; runs that change one file\n"
    "at the same time wait for each other. 'vexlo-param COMMAND --help' describes a command.\n"
    "\n"
    "Exit status: 0 success; 1 the file, group or key does not exist; 2 wrong usage;\n"
    "3 a refused value or name; 4 not a valid parameter file; 5 any other failure to read\n"
    "or write.\n";

constexpr Command COMMANDS[] = {
    {CommandId::kGet, "get", GET_HELP},
    {CommandId::kSet, "set", SET_HELP},
    {CommandId::kGroups, "groups", GROUPS_HELP},
    {CommandId::kRemove, "remove", REMOVE_HELP},
};

// A switch rather than a table of function pointers: the sanitizer build checks indirect calls
// against type information that a build without RTTI does not have.
int run_command(const Command &command, int argc, char **argv) {
  switch (command.id) {
    case CommandId::kGet:
      return run_get(command, argc, argv);
    case CommandId::kSet:
      return run_set(command, argc, argv);
    case CommandId::kGroups:
      return run_groups(command, argc, argv);
    case CommandId::kRemove:
      return run_remove(command, argc, argv);
  }
  return EXIT_STATUS_USAGE;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2)
    return fail_usage(nullptr, "missing command");
  const gchar *name = argv[1];
  if (strcmp(name, "--help") == 0)
    return print_help(TOOL_HELP);
  if (strcmp(name, "--version") == 0)
    return print_help("vexlo-param " VEXLO_PARAM_VERSION "\n");
  for (const Command &command : COMMANDS)
    if (strcmp(command.name, name) == 0)
      return run_command(command, argc - 1, argv + 1);
  if (is_option(name))
    return fail_usage(nullptr, "unknown option '%s'", name);
  return fail_usage(nullptr, "unknown command '%s'", name);
}
