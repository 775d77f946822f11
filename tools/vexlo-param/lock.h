// The lock that serialises this tool's read-modify-write of a file against other runs of it; the
// library itself takes no locks. Kept apart so that another way of locking can replace it whole.
#ifndef VEXLO_PARAM_LOCK_H
#define VEXLO_PARAM_LOCK_H

#include <glib.h>

#include "fd.h"

// Takes the lock for a change of @filepath into *ret_lock, held until the process exits. Returns
// EXIT_STATUS_SUCCESS, also when no lock is needed because the write cannot happen, or the status
// of the failure it reported.
int lock_for_writing(const gchar *filepath, Fd *ret_lock);

#endif
