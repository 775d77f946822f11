// Fault injection for the durable write: this program's definitions of the system calls that
// libmirelo_file makes interpose the C library's, and fail the step that is armed. Only the calls
// on the write's own temporary file and directory are touched, so the rest of the program is not
// disturbed. Test-only: nothing of it is in the installed libraries.
#ifndef VEXLO_TESTS_FAULT_INJECTION_H
#define VEXLO_TESTS_FAULT_INJECTION_H

namespace fault_injection {

enum class Step {
  kNone,
  kOpenDirectory,     // opening the target's directory fails
  kCreateLock,        // creating the writers' lock file fails
  kLockLock,          // locking the writers' lock file fails
  kCreateTemp,        // creating the temporary file fails
  kWrite,             // the first write to the temporary file fails
  kShortWrites,       // every write to the temporary file writes a third of what it was given
  kInterruptedWrite,  // the first write to the temporary file is interrupted (EINTR)
  kChmod,             // setting the temporary file's permissions fails
  kSync,              // syncing the temporary file fails
  kClose,             // closing the temporary file reports an error
  kRename,            // renaming the temporary file over the target fails
  kReplacedMeanwhile, // just before that rename, a program that takes no lock puts its own
                      // version ("[g]\nother=1\n") at the target's name
  kSyncDirectory,     // syncing the directory fails
  kSyncFile,          // syncing any other file than the temporary file fails (the target itself)
};

// Arms @step to fail with @errno_value (ignored by kShortWrites and kInterruptedWrite).
void arm(Step step, int errno_value);
void disarm();
// How many calls the armed step has affected since arm().
int hits();
// How many renames were made (or failed) since arm(), whatever step is armed.
int renames();
// How many syncs of the directory, and of files other than the temporary file, were made (or
// failed) since arm(), whatever step is armed.
int directory_syncs();
int file_syncs();

}  // namespace fault_injection

#endif
