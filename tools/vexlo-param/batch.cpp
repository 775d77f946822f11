// batch: applies the changes read from standard input, all of them in one library call and so in
// one atomic, durable write.

#include <string.h>

#include "changes.h"
#include "commands.h"
#include "existing.h"
#include "messages.h"
#include "pieces.h"
#include "source.h"

namespace {

constexpr char BATCH_HELP[] =
    "Usage: vexlo-param batch [--mode=OCTAL] [--existing] [-z] FILE\n"
    "\n"
    "Reads changes from standard input and applies all of them to FILE in one atomic, durable\n"
    "write, creating FILE when it does not exist. Each change acts on the file as the ones\n"
    "before it left it. A malformed or refused change writes nothing at all, and its number is\n"
    "reported. One change a line:\n"
    "\n"
    "  set [--existing] GROUP PAIR...  store the pairs into GROUP, as 'vexlo-param set' does\n"
    "  remove GROUP [KEY]              remove KEY from GROUP or, without KEY, the whole group\n"
    "\n"
    "Words are split and quoted as the shell does it, without any expansion; empty lines and\n"
    "lines starting with '#' are skipped, and a line may end in CR LF. A line that a shell\n"
    "would read otherwise is refused: one with a control character other than tab, a '$' or\n"
    "'`' outside single quotes, an unquoted ';', '&', '|', '<', '>', '(' or ')', or an\n"
    "unquoted '*', '?', '[', '{', or '~' at the start of a word or after '='. Never put\n"
    "a value from elsewhere into a line: a newline or a space in it would make other changes.\n"
    "\n"
    "With -z, each change is a record of fields, every field ended by a NUL, so that a value\n"
    "may hold any byte but NUL, newlines included:\n"
    "\n"
    "  set GROUP KEY VALUE       store a string (set-bool, set-int, set-int64, set-uint64 and\n"
    "                            set-double store a typed value)\n"
    "  remove GROUP KEY          remove KEY from GROUP\n"
    "  remove-group GROUP        remove the whole group\n"
    "\n"
    "  printf 'set\\0%s\\0%s\\0%s\\0' network host \"$host\" | vexlo-param batch -z FILE\n"
    "\n"
    "  --mode=OCTAL  write the file with these permissions (by default an existing file keeps\n"
    "                its own, and a new one gets 0660)\n"
    "  --existing    every set only replaces values: fail when its group or key is not there\n"
    "  -z, --null    read NUL-separated records instead of lines\n";

constexpr OptionSpec BATCH_OPTIONS[] = {
    {"--mode", "a value", nullptr},
    {"--existing", nullptr, nullptr},
    {"--null", nullptr, "-z"},
};

constexpr OptionSpec SET_LINE_OPTIONS[] = {
    {"--existing", nullptr, nullptr},
};

// The line commands take the pairs of `set`, and only its option --existing.
const Command SET_LINE = {CommandId::kSet, "set", "", SET_LINE_OPTIONS,
                          G_N_ELEMENTS(SET_LINE_OPTIONS), TRUE};
const Command REMOVE_LINE = {CommandId::kRemove, "remove", "", nullptr, 0, FALSE};

// The words of every line of a batch and the names of the lines, kept until the changes that
// point into them are applied.
class BatchLines {
 public:
  BatchLines()
      : words_(g_ptr_array_new_with_free_func(reinterpret_cast<GDestroyNotify>(g_strfreev))),
        names_(g_ptr_array_new_with_free_func(g_free)) {}

  // Splits @text into words; FALSE with @ret_problem set when its quoting is broken.
  gboolean add(const gchar *text, gsize number, CharPtr *ret_problem) {
    gchar **words = nullptr;
    GError *error = nullptr;
    if (!g_shell_parse_argv(text, nullptr, &words, &error)) {
      ret_problem->reset(g_strdup(error->message));
      g_error_free(error);
      return FALSE;
    }
    g_ptr_array_add(words_.get(), words);
    g_ptr_array_add(names_.get(), g_strdup_printf("line %" G_GSIZE_FORMAT, number));
    // Adds up the words of the kept lines. run_batch() sizes its ChangeList with the total, which
    // is more than the pairs the lines can hold: "set net a=1 b=2" counts 4 words for 2 pairs.
    word_count_ += g_strv_length(words);
    return TRUE;
  }

  guint count() const { return words_->len; }
  gchar **words(guint index) const { return static_cast<gchar **>(words_->pdata[index]); }
  const gchar *name(guint index) const { return static_cast<const gchar *>(names_->pdata[index]); }
  gsize word_count() const { return word_count_; }

 private:
  PtrArrayPtr words_;
  PtrArrayPtr names_;
  gsize word_count_ = 0;
};

// Leading white space is passed over first, so "  # note" is skipped, and so is a line holding
// only the carriage return of a CRLF ending.
gboolean is_skipped(const gchar *line) {
  while (g_ascii_isspace(*line))
    ++line;
  return *line == '\0' || *line == '#';
}

gboolean is_control(gchar c) {
  const guchar byte = static_cast<guchar>(c);
  return (byte < 0x20 && byte != '\t') || byte == 0x7f;
}

// What makes a shell read a line otherwise, and the character where it does.
struct Ambiguity {
  LineAmbiguity kind;
  gchar character;
};

// Why a shell would read @line otherwise than the batch's word splitting does, or kNone when it
// would not. The splitting takes quotes and backslashes as the shell does and expands nothing, so
// a line is refused where the shell would expand or run something, where it would see an operator
// that here is part of a word, and where a control character could hide what the line says.
Ambiguity find_ambiguity(const gchar *line) {
  gchar quote = '\0';
  for (const gchar *c = line; *c; ++c) {
    if (is_control(*c))
      return Ambiguity{LineAmbiguity::kControlCharacter, *c};
    if (quote == '\'') {
      if (*c == '\'')
        quote = '\0';
      continue;
    }
    if (*c == '\\') {
      if (c[1] != '\0' && !is_control(c[1]))
        ++c;
      continue;
    }
    if (quote == '"') {
      if (*c == '"')
        quote = '\0';
      else if (*c == '$' || *c == '`')
        return Ambiguity{LineAmbiguity::kExpandedInQuotes, *c};
      continue;
    }
    const gboolean word_start = c == line || c[-1] == ' ' || c[-1] == '\t';
    if (*c == '\'' || *c == '"')
      quote = *c;
    else if (*c == '#' && word_start)
      // The word splitting takes '#' for a comment after a space only, the shell after a tab too.
      return Ambiguity{
          c == line || c[-1] == ' ' ? LineAmbiguity::kNone : LineAmbiguity::kCommentAfterTab, *c};
    else if (*c == '$' || *c == '`')
      return Ambiguity{LineAmbiguity::kExpanded, *c};
    else if (strchr("*?[{", *c) != nullptr)
      return Ambiguity{LineAmbiguity::kPattern, *c};
    else if (*c == '~' && (word_start || c[-1] == '='))
      return Ambiguity{LineAmbiguity::kHomeDirectory, *c};
    else if (strchr(";&|<>()", *c) != nullptr)
      return Ambiguity{LineAmbiguity::kOperator, *c};
  }
  return Ambiguity{LineAmbiguity::kNone, '\0'};
}

// Splits the batch @text into its lines' words, ending each line in place. Goes on, or
// stops with the status of what was reported.
StepResult split_lines(const FileName &file, GString *text, BatchLines *ret_lines) {
  PieceCursor lines(text->str, text->len, '\n');
  gsize number = 0;
  for (Piece piece; lines.next(&piece);) {
    gchar *line = text->str + piece.start;
    line[piece.length] = '\0';
    ++number;
    if (!is_skipped(line)) {
      CharPtr name(g_strdup_printf("line %" G_GSIZE_FORMAT, number));
      const Ambiguity ambiguity = find_ambiguity(line);
      if (ambiguity.kind != LineAmbiguity::kNone)
        return fail_ambiguous_line(file, name.get(), ambiguity.kind, ambiguity.character);
      CharPtr problem;
      if (!ret_lines->add(line, number, &problem))
        return fail_broken_quoting(file, name.get(), problem.get());
    }
  }
  return StepResult::go_on();
}

// Adds the changes of one line. Goes on, or stops with the status of what was reported.
StepResult add_line(const FileName &file, gchar **words, const gchar *name, gboolean existing,
                    ChangeList *changes) {
  const int argc = static_cast<int>(g_strv_length(words));
  if (strcmp(words[0], "set") == 0) {
    SetArguments line(argc);
    ArgumentScanner arguments(SET_LINE, argc, words, file, name);
    const StepResult scanned = scan_set_arguments(arguments, 1, &line);
    if (scanned.stops())
      return scanned.exit_status();
    if (line.operands.count() < 1)
      return fail_missing(UsagePlace(file, name), "GROUP");
    if (line.pairs.count() == 0)
      return fail_missing(UsagePlace(file, name), "KEY=VALUE pairs");
    return changes->add_pairs(file, line.operands[0], line.pairs, name, existing || line.existing);
  }
  if (strcmp(words[0], "remove") == 0) {
    Operands operands(argc);
    ArgumentScanner arguments(REMOVE_LINE, argc, words, file, name);
    for (ScanStep step; (step = arguments.next()) != ScanStep::kEnd;) {
      if (step != ScanStep::kOperand)
        return arguments.exit_status();
      operands.add(arguments.operand());
    }
    if (operands.count() < 1)
      return fail_missing(UsagePlace(file, name), "GROUP");
    if (operands.count() > 2)
      return fail_too_many_arguments(UsagePlace(file, name));
    changes->add_removal(operands[0], operands.count() == 2 ? operands[1] : nullptr, name);
    return StepResult::go_on();
  }
  return fail_unknown_line_command(file, name, words[0]);
}

ExitStatus apply_lines(const FileName &file, const SetArguments &request, GString *text) {
  if (strlen(text->str) != text->len)
    return fail_nul_in_lines(file);
  BatchLines lines;
  const StepResult split = split_lines(file, text, &lines);
  if (split.stops())
    return split.exit_status();
  ChangeList changes(lines.word_count());
  for (guint i = 0; i < lines.count(); ++i) {
    const StepResult added =
        add_line(file, lines.words(i), lines.name(i), request.existing, &changes);
    if (added.stops())
      return added.exit_status();
  }
  return apply_checked(file, changes, request.has_mode ? &request.mode : nullptr);
}

// The NUL-ended fields of a -z batch, taken in their order.
class Fields {
 public:
  explicit Fields(const GString *text) : text_(text->str), fields_(text->str, text->len, '\0') {}

  // The next field, or NULL after the last.
  const gchar *take() {
    Piece field;
    return fields_.next(&field) ? text_ + field.start : nullptr;
  }

 private:
  const gchar *text_;
  PieceCursor fields_;
};

// The value type of a record that sets: "set" a string, "set-TYPE" a value of TYPE.
const ValueType *find_set_record_type(const gchar *command) {
  if (strcmp(command, "set") == 0)
    return &STRING_TYPE;
  return g_str_has_prefix(command, "set-") ? find_value_type(command + strlen("set-")) : nullptr;
}

// Adds the change of the record that starts with @command. Goes on, or stops with the status of
// what was reported.
StepResult add_record(const FileName &file, const gchar *command, Fields *fields, const gchar *name,
                      gboolean existing, ChangeList *changes) {
  const ValueType *type = find_set_record_type(command);
  const gboolean removes_key = strcmp(command, "remove") == 0;
  const gboolean removes_group = strcmp(command, "remove-group") == 0;
  if (type == nullptr && g_str_has_prefix(command, "set-"))
    return fail_unknown_record_type(file, name, command);
  if (type == nullptr && !removes_key && !removes_group)
    return fail_unknown_record_command(file, name, command);
  const gchar *group = fields->take();
  const gchar *key = removes_group || group == nullptr ? nullptr : fields->take();
  const gchar *value = type == nullptr || key == nullptr ? nullptr : fields->take();
  if (group == nullptr || (!removes_group && key == nullptr) ||
      (type != nullptr && value == nullptr))
    return fail_record_cut_short(file, name, command,
                                 removes_group ? "GROUP"
                                 : removes_key ? "GROUP and KEY"
                                               : "GROUP, KEY and VALUE");
  if (type == nullptr) {
    changes->add_removal(group, key, name);
    return StepResult::go_on();
  }
  PairList pair(1);
  pair.add(*type, key, value);
  return changes->add_pairs(file, group, pair, name, existing);
}

// The names of the records of a -z batch, kept until the changes that point to them are applied.
class RecordNames {
 public:
  RecordNames() : names_(g_ptr_array_new_with_free_func(g_free)) {}
  const gchar *add(gsize number) {
    gchar *name = g_strdup_printf("record %" G_GSIZE_FORMAT, number);
    g_ptr_array_add(names_.get(), name);
    return name;
  }

 private:
  PtrArrayPtr names_;
};

ExitStatus apply_records(const FileName &file, const SetArguments &request, const GString *text) {
  if (text->len > 0 && text->str[text->len - 1] != '\0')
    return fail_last_field_unended(file);
  gsize field_count = 0;
  for (Fields counted(text); counted.take() != nullptr;)
    ++field_count;
  ChangeList changes(field_count);
  RecordNames names;
  Fields fields(text);
  gsize number = 0;
  for (const gchar *command; (command = fields.take()) != nullptr;) {
    const StepResult added =
        add_record(file, command, &fields, names.add(++number), request.existing, &changes);
    if (added.stops())
      return added.exit_status();
  }
  return apply_checked(file, changes, request.has_mode ? &request.mode : nullptr);
}

}  // namespace

const Command BATCH_COMMAND = {CommandId::kBatch, "batch", BATCH_HELP, BATCH_OPTIONS,
                               G_N_ELEMENTS(BATCH_OPTIONS), FALSE};

ExitStatus run_batch(const Command &command, int argc, char **argv) {
  SetArguments request(argc);
  ArgumentScanner arguments(command, argc, argv);
  const StepResult scanned = scan_set_arguments(arguments, 1, &request);
  if (scanned.stops())
    return scanned.exit_status();
  if (request.operands.count() < 1)
    return fail_missing(UsagePlace(command.name), "FILE");
  if (request.pairs.count() > 0)
    return fail_too_many_arguments(UsagePlace(command.name));
  const StepResult checked = check_file_operand(command.name, request.operands[0]);
  if (checked.stops())
    return checked.exit_status();
  if (is_standard_input(request.operands[0]))
    return fail_standard_input_takes_changes(command.name);
  const FileName file{request.operands[0], request.operands[0]};
  StringPtr text(g_string_new(NULL));
  const StepResult read = read_standard_input(FileName{"-", STANDARD_INPUT_NAME}, text.get());
  if (read.stops())
    return read.exit_status();
  return request.null_separated ? apply_records(file, request, text.get())
                                : apply_lines(file, request, text.get());
}
