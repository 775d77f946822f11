// write_all: every byte of a buffer to a descriptor, going on after short and interrupted writes.
// Internal and header only; the companion writes its temporary file with it, the tool its memory
// copies.
#ifndef VEXLO_COMMON_WRITE_ALL_H
#define VEXLO_COMMON_WRITE_ALL_H

#include <errno.h>
#include <glib.h>
#include <limits.h>
#include <unistd.h>

// FALSE with errno set when a write fails (or writes nothing: ENOSPC then).
inline gboolean write_all(int fd, const gchar *data, gsize length) {
  while (length > 0) {
    const gsize chunk = MIN(length, static_cast<gsize>(SSIZE_MAX));
    const ssize_t written = ::write(fd, data, chunk);
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0)
      return FALSE;
    if (written == 0) {
      errno = ENOSPC;
      return FALSE;
    }
    data += written;
    length -= static_cast<gsize>(written);
  }
  return TRUE;
}

#endif
