// batch: applies the changes read from standard input, all of them in one library call and so in
// one atomic, durable write.

#include <string.h>

#include "changes.h"
#include "commands.h"
#include "messages.h"
#include "source.h"

namespace {

constexpr char BATCH_HELP[] =
    "Usage: vexlo-param batch [--mode=OCTAL] FILE\n"
    "\n"
    "Reads changes from standard input, one a line, and applies all of them to FILE in one\n"
    "atomic, durable write, creating FILE when it does not exist:\n"
    "\n"
    "  set GROUP PAIR...    store the pairs into GROUP, with the pairs of 'vexlo-param set'\n"
    "  remove GROUP [KEY]   remove KEY from GROUP or, without KEY, the whole group\n"
    "\n"
    "Words are split and quoted as the shell does it; empty lines and lines starting with '#'\n"
    "are skipped. Each change acts on the file as the lines before it left it. A malformed or\n"
    "refused line writes nothing at all, and its number is reported.\n"
    "\n"
    "  --mode=OCTAL  write the file with these permissions (by default an existing file keeps\n"
    "                its own, and a new one gets 0660)\n";

constexpr OptionSpec BATCH_OPTIONS[] = {
    {"--mode", "a value", nullptr},
};

// The line commands take the pairs of `set`, with no option of their own.
const Command SET_LINE = {CommandId::kSet, "set", "", nullptr, 0, TRUE};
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
  std::unique_ptr<GPtrArray, PtrArrayDeleter> words_;
  std::unique_ptr<GPtrArray, PtrArrayDeleter> names_;
  gsize word_count_ = 0;
};

// Leading white space is passed over first, so "  # note" is skipped, and so is a line holding
// only the carriage return of a CRLF ending.
gboolean is_skipped(const gchar *line) {
  while (g_ascii_isspace(*line))
    ++line;
  return *line == '\0' || *line == '#';
}

// Splits the batch @text into its lines' words. Returns -1, or the status of what was reported.
int split_lines(const FileName &file, gchar *text, BatchLines *ret_lines) {
  gsize number = 0;
  for (gchar *line = text; line != nullptr;) {
    gchar *newline = strchr(line, '\n');
    if (newline != nullptr)
      *newline = '\0';
    // Skipped lines are numbered too, so that reports match the input: in "set g a=1\n\n#
    // x\nremove g" the kept lines are 1 and 4.
    ++number;
    if (!is_skipped(line)) {
      CharPtr problem;
      if (!ret_lines->add(line, number, &problem)) {
        // add() stores a name only for a line it could split, so the report builds its own.
        CharPtr name(g_strdup_printf("line %" G_GSIZE_FORMAT, number));
        return fail_on(EXIT_STATUS_USAGE, file, Subject{nullptr, nullptr, name.get()}, "%s",
                       problem.get());
      }
    }
    // After a final newline this leaves one more, empty line, which is_skipped() drops.
    line = newline != nullptr ? newline + 1 : nullptr;
  }
  return -1;
}

// Adds the changes of one line. Returns -1, or the status of what was reported.
int add_line(const FileName &file, gchar **words, const gchar *name, ChangeList *changes) {
  const int argc = static_cast<int>(g_strv_length(words));
  const Subject where{nullptr, nullptr, name};
  if (strcmp(words[0], "set") == 0) {
    SetArguments line(argc);
    ArgumentScanner arguments(SET_LINE, argc, words, file, name);
    const int scanned = scan_set_arguments(arguments, 1, &line);
    if (scanned >= 0)
      return scanned;
    if (line.operands.count() < 1)
      return fail_on(EXIT_STATUS_USAGE, file, where, "missing GROUP");
    if (line.pairs.count() == 0)
      return fail_on(EXIT_STATUS_USAGE, file, where, "missing KEY=VALUE pairs");
    return changes->add_pairs(file, line.operands[0], line.pairs, name);
  }
  // Takes one or two operands: "remove net" passes a null key for the whole group, "remove net
  // mtu" passes "mtu".
  if (strcmp(words[0], "remove") == 0) {
    Operands operands(argc);
    ArgumentScanner arguments(REMOVE_LINE, argc, words, file, name);
    for (ScanStep step; (step = arguments.next()) != ScanStep::kEnd;) {
      if (step != ScanStep::kOperand)
        return arguments.exit_status();
      operands.add(arguments.operand());
    }
    if (operands.count() < 1)
      return fail_on(EXIT_STATUS_USAGE, file, where, "missing GROUP");
    if (operands.count() > 2)
      return fail_on(EXIT_STATUS_USAGE, file, where, "too many arguments");
    changes->add_removal(operands[0], operands.count() == 2 ? operands[1] : nullptr, name);
    return -1;
  }
  return fail_on(EXIT_STATUS_USAGE, file, where,
                 "unknown command '%s': expected 'set' or 'remove'", words[0]);
}

}  // namespace

const Command BATCH_COMMAND = {CommandId::kBatch, "batch", BATCH_HELP, BATCH_OPTIONS,
                               G_N_ELEMENTS(BATCH_OPTIONS), FALSE};

// Arguments are checked before standard input is read, and every line is turned into changes
// before apply() is called. Any status of 0 or more ends the run early, so a bad last line leaves
// the earlier ones unapplied as well.
int run_batch(const Command &command, int argc, char **argv) {
  SetArguments request(argc);
  ArgumentScanner arguments(command, argc, argv);
  const int scanned = scan_set_arguments(arguments, 1, &request);
  if (scanned >= 0)
    return scanned;
  if (request.operands.count() < 1)
    return fail_usage(command.name, "missing FILE");
  // The scan shared with the set lines also collects pairs, but here they belong on standard
  // input.
  if (request.pairs.count() > 0)
    return fail_usage(command.name, "too many arguments");
  if (is_standard_input(request.operands[0]))
    return fail_usage(command.name, "FILE '-' is standard input, which takes the changes");
  const FileName file{request.operands[0], request.operands[0]};
  StringPtr text(g_string_new(NULL));
  const int read = read_standard_input(FileName{"-", "standard input"}, text.get());
  if (read >= 0)
    return read;
  // The splitting works on C strings and would silently drop whatever follows a NUL. With a NUL at
  // offset 9 of 20 bytes, strlen() gives 9 against a len of 20.
  if (strlen(text->str) != text->len)
    return fail_on(EXIT_STATUS_USAGE, file, Subject{},
                   "the changes on standard input hold a NUL byte");
  // Declared before the ChangeList so that it is destroyed after it, as the changes point into
  // these words.
  BatchLines lines;
  const int split = split_lines(file, text->str, &lines);
  if (split >= 0)
    return split;
  ChangeList changes(lines.word_count());
  for (guint i = 0; i < lines.count(); ++i) {
    const int added = add_line(file, lines.words(i), lines.name(i), &changes);
    if (added >= 0)
      return added;
  }
  // Reached even when no line was kept, with an empty list. A null mode means that --mode was not
  // given.
  return changes.apply(file, request.has_mode ? &request.mode : nullptr);
}
