// How long a writer waits for another writer's lock, and the one loop that waits. Internal and
// header only; the companion waits so for its temporary file, the tool for the file it changes.
#ifndef VEXLO_COMMON_BOUNDED_WAIT_H
#define VEXLO_COMMON_BOUNDED_WAIT_H

#include <errno.h>
#include <glib.h>

// A lock is held for one write: a read, a parse and one fsync of the file and one of its
// directory, which on a device's worn flash can take a few seconds each. Ten seconds covers that
// with room to spare, and is still short enough that a boot script or a web request behind a
// stopped or stuck writer fails with a clear message instead of hanging.
constexpr gint64 kMostLockWaitMicroseconds = 10 * G_USEC_PER_SEC;

// Calls @try_lock (0 when taken, -1 with errno otherwise) until it succeeds, fails for another
// reason than EWOULDBLOCK or EAGAIN, or the bound has passed; then returns -1 with errno
// EWOULDBLOCK. The pause between tries grows from a millisecond to 50 ms, so that a short wait
// stays short and a long one costs little.
template <typename TryLock>
int lock_within_bound(TryLock try_lock) {
  const gint64 deadline = g_get_monotonic_time() + kMostLockWaitMicroseconds;
  gulong pause = 1000;
  for (;;) {
    if (try_lock() == 0)
      return 0;
    if (errno == EINTR)
      continue;
    if (errno != EWOULDBLOCK && errno != EAGAIN && errno != EACCES)
      return -1;
    if (g_get_monotonic_time() >= deadline) {
      errno = EWOULDBLOCK;
      return -1;
    }
    g_usleep(pause);
    pause = MIN(pause * 2, 50000);
  }
}

#endif
