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
constexpr guint64 STANDARD_INPUT_LIMIT = 16 * 1024 * 1024;

// The bound in force: STANDARD_INPUT_LIMIT, or what --max-size set.
guint64 read_bound();
// Takes the text of --max-size (a byte count, with an optional K, M or G for binary multiples);
// FALSE, and nothing set, for anything else.
gboolean set_read_bound(const gchar *text);

// Reads all of standard input into @ret_text, up to read_bound() bytes; @name is what messages
// call it. Returns -1, or the status of a failure that was reported.
int read_standard_input(const FileName &name, GString *ret_text);

// Whether @operand names standard input; a change refuses it (there is no file to write).
gboolean is_standard_input(const gchar *operand);

// Refuses a FILE operand of @command_name that names no file: an empty one, which an unset
// variable gives and which would otherwise read as a missing file, and one that ends in '/',
// which names a directory. Returns -1, or the status of the usage error it reported.
int check_file_operand(const gchar *command_name, const gchar *operand);

// The first line of the parameter file at @path that the library cannot parse: its number from 1
// into @ret_number and its text, without the line end, into @ret_text. The lines are found by
// giving the library ever longer beginnings of the file's text, in memory. FALSE when the whole
// text parses, or when the file cannot be read again or copied into memory.
gboolean find_unparsed_line(const gchar *path, gsize *ret_number, CharPtr *ret_text);

// The library reads paths only, so standard input is copied into an anonymous memory file (a
// regular file that no other process can reach, that leaves nothing behind and is gone when the
// tool exits), which the library then reads through its /proc/self/fd path like any file, with all
// its checks.
class ReadSource {
 public:
  // Takes @operand, reading standard input for "-". A regular file larger than read_bound() is
  // refused before anything of it is read; one within it is copied into memory, from the very
  // object whose size was checked, so that what the library reads is what was checked, and so
  // that several library calls read one version of it, whatever writers do in between. A file
  // that cannot be copied (one that is not there or is no regular file, that cannot be read, or a
  // system without /proc) is left to the library, which reads it by its path and, when it cannot
  // either, reports why in its words. Returns -1, or the status of a failure that was reported.
  int open(const gchar *operand);
  // The same: every file is a snapshot now; kept for the commands that need one.
  int open_snapshot(const gchar *operand);
  FileName name() const { return FileName{path(), shown_}; }
  const gchar *path() const { return path_ ? path_.get() : operand_; }

 private:
  // Makes the empty memory file that path() then names; FALSE with errno when it cannot.
  gboolean make_memory_file();
  // Copies the regular file @operand into a memory file when it is within the bound. Returns -1,
  // with the memory file made or, when it cannot be (nothing is reported then), none; or the
  // status of a file too large, which was reported.
  int copy_regular_file(const gchar *operand);

  const gchar *operand_ = nullptr;
  const gchar *shown_ = nullptr;
  Fd memory_;
  CharPtr path_;
};

#endif
