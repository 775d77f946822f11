// Opening what a name holds only once its kind is known, for names another user may swap or plant
// something at: the name is pinned with O_PATH (which opens nothing: a FIFO is not released, a
// device does not act), checked with fstat, and the object pinned is then reopened through
// /proc/self/fd, which reaches that same object whatever the name holds by then. Internal and
// header only; the library, the companion and the writers' lock open names so.
#ifndef VEXLO_COMMON_PINNED_OPEN_H
#define VEXLO_COMMON_PINNED_OPEN_H

#include <errno.h>
#include <fcntl.h>
#include <glib.h>

#include "fd.h"

// Pins @name in @directory_fd without following a link; @follow_flag 0 follows one.
inline Fd pin_name(int directory_fd, const char *name, int follow_flag = O_NOFOLLOW) {
  return Fd(openat(directory_fd, name, O_PATH | follow_flag | O_CLOEXEC));
}

// Opens the object @pinned holds with @flags (O_RDONLY or O_WRONLY, and others). Where /proc is
// not mounted the name is opened again, not blocking, without a controlling terminal and with
// @follow_flag, which leaves the race the pin closes: the caller checks what it opened.
// @ret_same_object, when given, says whether what was opened is the object pinned (whose status
// the caller then has already).
inline Fd reopen_pinned(const Fd &pinned, int directory_fd, const char *name, int flags,
                        int follow_flag = O_NOFOLLOW, bool *ret_same_object = nullptr) {
  char pinned_path[32];
  g_snprintf(pinned_path, sizeof pinned_path, "/proc/self/fd/%d", pinned.get());
  Fd file(open(pinned_path, flags | O_CLOEXEC));
  const bool through_proc = file.is_open() || errno != ENOENT;
  if (!through_proc)
    file = Fd(openat(directory_fd, name,
                     flags | follow_flag | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (ret_same_object != nullptr)
    *ret_same_object = through_proc;
  return file;
}

#endif
