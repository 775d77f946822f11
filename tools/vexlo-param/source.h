// The FILE of a command that only reads: a path, or "-" for standard input.
#ifndef VEXLO_PARAM_SOURCE_H
#define VEXLO_PARAM_SOURCE_H

#include <glib.h>

#include "fd.h"
#include "glib_holders.h"
#include "messages.h"

// The most that is read of any FILE and of standard input, unless --max-size says otherwise:
// parameter files are far smaller than this, and a 4 GiB sparse file takes 4 KB on disk, so a
// file's size is no reason to read it all.
constexpr guint64 DEFAULT_READ_BOUND = 16 * 1024 * 1024;

// The bound in force: DEFAULT_READ_BOUND, or what --max-size set. Every read of FILE or of
// standard input, and every reading of it again for a message, is bounded by it.
guint64 read_bound();
// Takes the text of --max-size (a byte count, with an optional K, M or G for binary multiples);
// FALSE, and nothing set, for anything else.
gboolean set_read_bound(const gchar *text);

// Reads all of standard input into @ret_text, up to read_bound() bytes; @name is what messages
// call it. Goes on, or stops with the status of a failure that was reported.
StepResult read_standard_input(const FileName &name, GString *ret_text);

// Whether @operand names standard input; a change refuses it (there is no file to write).
gboolean is_standard_input(const gchar *operand);

// Refuses a FILE operand of @command_name that names no file: an empty one, which an unset
// variable gives and which would otherwise read as a missing file, and one that ends in '/',
// which names a directory. Goes on, or stops with the status of the usage error it reported.
StepResult check_file_operand(const gchar *command_name, const gchar *operand);

// The first line of the parameter file at @path that the library cannot parse: its number from 1
// into @ret_number and its text, without the line end, into @ret_text. The file is read once, as
// ReadSource reads it, and the lines are found by giving the library ever longer beginnings of
// that text, in memory. FALSE when the whole text parses, or when the file cannot be read so.
gboolean find_unparsed_line(const gchar *path, gsize *ret_number, CharPtr *ret_text);

// What ReadSource::snapshot() made of FILE.
enum class Snapshot {
  kCopied,         // a regular file within the bound, copied
  kTooLarge,       // a regular file whose size is beyond the bound; nothing read
  kBeyondBound,    // a regular file that held more than the bound; the bound and one byte read
  kNotRegular,     // something else, pinned unopened, for the library to refuse
  kAbsent,         // nothing there
  kLeftToLibrary,  // not looked at or not copied (a link refused, no /proc): read by its name
};

// The library reads paths only, so FILE and standard input are copied into an anonymous memory
// file (a regular file that no other process can reach, that leaves nothing behind and is gone
// when the tool exits), which the library then reads through its /proc/self/fd path like any
// file, with all its checks.
class ReadSource {
 public:
  // Takes @operand, reading standard input for "-". A regular file is copied from the very object
  // that was found, and no more than one byte beyond read_bound() is read of it, whatever size it
  // reports, so that what the library reads is what was checked, and so that several library
  // calls read one version of it, whatever writers do in between; one larger is refused. What is
  // no regular file is handed to the library pinned, and a missing file as a name nothing is at,
  // so that it reports them in its words without anything being opened or read at FILE's name.
  // Goes on, or stops with the status of a failure that was reported.
  StepResult open(const gchar *operand);
  // The copying of open(), for FILE only, reporting nothing.
  Snapshot snapshot(const gchar *operand);
  // The bytes copied by snapshot(); FALSE when nothing was.
  gboolean read_copy(GString *ret_text) const;
  FileName name() const { return FileName{path(), shown_}; }
  const gchar *path() const { return path_ ? path_.get() : operand_; }

 private:
  // Makes the empty memory file that path() then names, reached through /proc; FALSE when it
  // cannot be.
  gboolean make_memory_file();
  // Refuses a FILE that snapshot() found beyond the bound; goes on for every other outcome.
  StepResult refuse_beyond_bound(Snapshot outcome);
  // The outcome of a snapshot that opened nothing, errno being @error: nothing there (ENOENT,
  // ENOTDIR), with path() naming a name nothing is at, or FILE left to the library.
  Snapshot unopened(int error);
  // Keeps @pinned, which is no regular file, for the library to refuse through its /proc path.
  Snapshot keep_pinned(Fd pinned);
  // Copies the regular file @file into the memory file, up to one byte beyond the bound.
  Snapshot copy_regular_file(const Fd &file);

  const gchar *operand_ = nullptr;
  const gchar *shown_ = nullptr;
  guint64 size_ = 0;  // the size the file reported
  Fd memory_;         // the memory file, or the object that is no regular file
  CharPtr path_;
};

#endif
