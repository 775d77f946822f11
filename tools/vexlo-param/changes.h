// What `set` and `batch` share: the typed pairs of a command line (or of a batch's line), the list
// of changes they and the removals of a batch make, and its one library call, which writes them
// all at once.
#ifndef VEXLO_PARAM_CHANGES_H
#define VEXLO_PARAM_CHANGES_H

#include <glib.h>

#include "command_line.h"
#include "glib_holders.h"
#include "messages.h"
#include "values.h"
#include "vexlo_utility.h"

// The operands and pairs of a `set` command line or a batch's `set` line, in their order; each key
// is a copy of the text before the '='.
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
  gboolean add(const ValueType &type, const gchar *arg);
  // A pair whose key and value come apart already (a record of `batch -z`); @key may hold '=',
  // which the library then refuses.
  void add(const ValueType &type, const gchar *key, const gchar *text);
  int count() const { return count_; }
  const gchar *key(int index) const { return pairs_[index].key; }
  const ValueType &type(int index) const { return *pairs_[index].type; }
  const gchar *text(int index) const { return pairs_[index].text; }

 private:
  struct Pair {
    gchar *key;
    const ValueType *type;
    const gchar *text;
  };

  ArrayPtr<Pair> pairs_;
  int count_ = 0;
};

struct SetArguments {
  explicit SetArguments(int capacity) : operands(capacity), pairs(capacity) {}

  Operands operands;
  PairList pairs;
  gint mode = 0;
  gboolean has_mode = FALSE;
  gboolean existing = FALSE;        // --existing
  gboolean null_separated = FALSE;  // -z, of `batch`
};

// Reads a `set` command line, or a batch's `set` line: the first @operand_count operands, then
// plain and typed pairs (and --mode, --existing and -z, for a command that has them). Goes on,
// or stops with the status of what was reported.
StepResult scan_set_arguments(ArgumentScanner &arguments, int operand_count,
                              SetArguments *ret_arguments);

// Parses octal permission bits; FALSE for anything else.
gboolean parse_mode(const gchar *text, gint *ret_mode);

// The changes of one `set` or `batch` in their order, each with the line it came from. It keeps
// its own copies of the keys of pairs; the other names and texts it is given must outlive it.
class ChangeList {
 public:
  explicit ChangeList(gsize capacity)
      : changes_(new_array<VexloChange>(capacity)),
        origins_(new_array<Origin>(capacity)),
        keys_(g_ptr_array_new_with_free_func(g_free)) {}

  // Parses @pairs strictly for their types and adds a set of each to @group; with @existing, each
  // may only replace a value (see check_existing()). Goes on, or stops with the status of a refused
  // value, which was reported.
  StepResult add_pairs(const FileName &file, const gchar *group, const PairList &pairs,
                       const gchar *line, gboolean existing = FALSE);
  // A removal of @key, or of the whole group when @key is NULL.
  void add_removal(const gchar *group, const gchar *key, const gchar *line);

  gsize count() const { return count_; }
  const VexloChange &change(gsize index) const { return changes_[index]; }
  const gchar *line(gsize index) const { return origins_[index].line; }
  gboolean existing(gsize index) const { return origins_[index].existing; }

  // Applies every change in one library call and so one write, under the tool's lock; an
  // existing file keeps its mode unless @mode is given. Returns the status to exit with.
  ExitStatus apply(const FileName &file, const gint *mode) const;

 private:
  bool has_a_set() const;

  struct Origin {
    const gchar *line;
    gboolean existing;
  };

  ArrayPtr<VexloChange> changes_;
  ArrayPtr<Origin> origins_;
  PtrArrayPtr keys_;
  gsize count_ = 0;
};

#endif
