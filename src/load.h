// Loading a parameter file: its lookup, the pinned open and read of a regular file and the parse
// into a key file, for the reads and for the changes.
#ifndef VEXLO_SRC_LOAD_H
#define VEXLO_SRC_LOAD_H

#include <glib.h>
#include <sys/stat.h>

#include "fd.h"
#include "glib_holders.h"
#include "path_resolver.h"

namespace vexlo_utility {

// What a lookup found. Only ENOENT (or ENOTDIR: a file on the way, so nothing can be there)
// means absent: any other failure to find out is reported, so
// that a file that could not be looked at is never taken for a missing one and rewritten empty.
enum class Presence { kPresent, kAbsent, kFailed };

// What a read's lookup found: for a path without links, what the lookup pinned (@pinned_directly),
// of the status @status, and opened already (@opened) when it is a regular file; any other path
// is resolved (@resolved), for read_regular_file() to open.
struct ReadTarget {
  bool pinned_directly = false;
  Fd opened;
  struct stat status = {};
  ResolvedPath resolved;
};

// Looks @filepath up for a read, with the effective user's rights and links followed as the
// kernel follows them when its protected_symlinks rule is on, whatever the setting says (a link
// the rule does not follow is a failure, EACCES); what was found goes to @ret_found. kFailed after
// reporting into @error.
Presence file_exists(const gchar *filepath, ReadTarget *ret_found, GError **error);

// The file a change reads and replaces: resolved once, so that the file replaced is the one whose
// text the change was computed from, in the same directory, whatever links on the path do
// meanwhile. Its directory is not open when the directory itself does not exist.
struct ChangeTarget {
  ResolvedPath resolved;
  int directory_errno = 0;       // why the directory could not be opened, when it could not
  bool was_read = false;         // whether a file was there and has been read
  struct stat read_status = {};  // of that file
  // The file read, held open: while it is, no other file can take its inode number, so the
  // writers' lock can tell whether the name still holds the version read; and a change that
  // leaves it as it is syncs it.
  Fd file;
  // The bytes read, so that the write can tell whether it would change anything at all; let go
  // of once compared.
  CharPtr contents;
  gsize length = 0;
};

// Resolves @filepath for a change into @target; a link loop, a link the resolver may not follow
// or a failed lookup is reported (kFailed), and anything but a regular file is refused. The file
// is checked again when it is opened (load_change_target()), which also refuses another user's
// file in a sticky directory that others may write.
Presence find_for_change(const gchar *filepath, ChangeTarget *target, GError **error);

// The whole of the regular file that file_exists() found at @filepath, NUL-terminated, or empty
// after reporting into @error; its length goes to @ret_length. Nothing but a regular file is
// opened, whatever is swapped in at its name meanwhile.
CharPtr read_regular_file(const gchar *filepath, const ReadTarget &found, gsize *ret_length,
                          GError **error);

// A new key file holding the parsed file found by file_exists(), for a read, or empty after
// reporting.
KeyFilePtr load_key_file(const gchar *filepath, const ReadTarget &found, GError **error);

// The same for the file of a change, read through the target's directory; the status of what was
// read goes to @target.
KeyFilePtr load_change_target(const gchar *filepath, ChangeTarget *target, GError **error);

// How an operation reports a file that is not there, in its own words.
using AbsentFileReport = void (*)(GError **error, const gchar *filepath);

// The frame of every operation that reads: looks @filepath up and loads it, or reports a missing
// file with @report_absent; empty after reporting.
KeyFilePtr load_existing_file(const gchar *filepath, AbsentFileReport report_absent,
                              GError **error);

// As load_existing_file(), for a reader to whom a missing file is no error: empty with
// @ret_absent set and nothing reported when there is no file, so that absence is told apart from
// a failure without looking at an error the caller may not have asked for.
KeyFilePtr load_file_if_present(const gchar *filepath, bool *ret_absent, GError **error);

// The frame of every change: resolves @filepath into @target and loads the file there, or starts
// from an empty key file when there is none (@ret_existed says which); empty after reporting.
KeyFilePtr load_for_change(const gchar *filepath, ChangeTarget *target, gboolean *ret_existed,
                           GError **error);

// Loads the file of @target again, as it is now, in the directory already resolved, for a change
// that found it replaced once it held the writers' lock; starts from an empty key file when the
// name is gone (@ret_existed says which). Empty after reporting.
KeyFilePtr reload_for_change(const gchar *filepath, ChangeTarget *target, gboolean *ret_existed,
                             GError **error);

}  // namespace vexlo_utility

#endif
