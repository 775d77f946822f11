// The lock that serialises this tool's read-modify-write of a file against other runs of it; the
// library itself takes no locks. Kept apart so that another way of locking can replace it whole.
#ifndef VEXLO_PARAM_LOCK_H
#define VEXLO_PARAM_LOCK_H

#include <glib.h>

#include "fd.h"
#include "glib_holders.h"

// Whether the change may create the file (set) or needs it to be there already (remove).
enum class Creation { kAllowed, kNotAllowed };

// A held lock on the file a change writes; released when it goes out of scope. The empty file it
// created to lock an absent one is removed then, unless the change was made.
class WriteLock {
 public:
  WriteLock() = default;
  WriteLock(const WriteLock &) = delete;
  WriteLock &operator=(const WriteLock &) = delete;
  ~WriteLock();

  // Called when the change was made: what is at the name now is the change's.
  void keep() { created_ = false; }

  Fd directory;
  Fd file;
  CharPtr name;
  bool created_ = false;
};

// Takes the lock for a change of @filepath into @ret_lock. Returns EXIT_STATUS_SUCCESS, also when
// no lock is needed because the write cannot happen, or the status of the failure it reported.
int lock_for_writing(const gchar *filepath, Creation creation, WriteLock *ret_lock);

#endif
