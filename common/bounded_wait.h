// How long a writer waits for another writer's lock. Internal and header only; the writers' lock
// (writer_lock.h) waits so, with one deadline for the whole of a take.
#ifndef VEXLO_COMMON_BOUNDED_WAIT_H
#define VEXLO_COMMON_BOUNDED_WAIT_H

#include <glib.h>

// A lock is held for one write: a read, a parse and one fsync of the file and one of its
// directory, which on a device's worn flash can take a few seconds each. Ten seconds covers that
// with room to spare, and is still short enough that a boot script or a web request behind a
// stopped or stuck writer fails with a clear message instead of hanging.
constexpr gint64 kMostLockWaitMicroseconds = 10 * G_USEC_PER_SEC;

#endif
