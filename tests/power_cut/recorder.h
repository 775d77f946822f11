// The recorder: logs, in order, every system call of this process that changes the file system or
// syncs it, with the descriptors it uses, what they were opened on, and the bytes written. The
// explorer (explorer.h) reads the log back and builds the disk states a power cut may leave.
//
// Paths are logged as the kernel resolved them: the directory part has every link and ".." taken
// out, so that a write reached through a link names the directory it really changed.
//
// Linked into a test program, its definitions of the calls interpose the C library's, and only the
// calls between start_recording() and stop_recording() are logged. Built as a preloaded module
// (power_cut_recorder), it logs the whole run of a program to the file named by POWER_CUT_LOG, and
// stops it (SIGSTOP) right after its N-th call that changes or syncs something when POWER_CUT_STOP
// is N, for a test to cut the power of a real file system there (power_cut/real_cuts.py).
// Test-only: nothing of it is in the installed libraries.
#ifndef VEXLO_TESTS_POWER_CUT_RECORDER_H
#define VEXLO_TESTS_POWER_CUT_RECORDER_H

#include <stddef.h>

namespace power_cut {

// Starts logging to @log_path, which is created or emptied; false when it cannot be opened.
bool start_recording(const char *log_path);
// Stops logging and closes the log.
void stop_recording();
// Makes the @nth (from 1) call of @kind ("fsync", "rename", ... as the log names them) that the
// recording sees fail with @errno_value, without making it: a failed sync may have synced nothing.
// Set after start_recording(), which forgets an earlier one. A preloaded recorder takes it from
// POWER_CUT_FAIL, as "KIND:NTH:ERRNO".
void fail_call(const char *kind, int nth, int errno_value);
// Makes the next getrandom() of @length bytes in this process return @bytes (at most 63), so that a
// test knows the random name a writer takes next and can put something there first.
void give_next_random_bytes(const unsigned char *bytes, size_t length);

}  // namespace power_cut

#endif
