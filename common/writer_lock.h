// The writers' lock of one file, which serialises every change of it from the read it is computed
// from to its durable rename, so that no writer loses another's change.
//
// The lock is a file ".<name>.mirelo-lock" beside the target, held with flock() and removed
// before it is let go of. It is made whole without a name (or under a random one where the file
// system cannot make unnamed files): its permissions, its owner and its flock are set before it
// is linked to its name, so that no writer ever finds a lock half
// made, whatever kills its maker. Its permissions follow who may write the target: read and write
// for its owner, and for the target's group (with that group) or for everyone where the target
// grants them write; a root writer gives it to the target's owner. So every writer of the file
// can open it, and a writer that finds one nobody holds (its writer died, or the power failed)
// takes it over at once; nobody who may not write the file can open it, so no reader can hold it.
//
// Anything else at its name (a link, a directory, a FIFO, a file with other permissions or other
// links, or a file of a user who cannot be a writer of this file) was planted: it is never opened,
// waited for or removed, and the change fails, saying what stands there and who may remove it. A
// caller that may not write the existing file (neither its owner nor root, and refused write
// access by the kernel) fails with "Permission denied". Every wait of one take shares one
// deadline, and no open of a name another user may hold blocks.
//
// Internal: its bodies are in writer_lock.cpp, which the library and the companion both compile;
// the companion takes it for every replace, and the library takes it itself where the companion
// loaded beside it does not offer it.
#ifndef VEXLO_COMMON_WRITER_LOCK_H
#define VEXLO_COMMON_WRITER_LOCK_H

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include "fd.h"
#include "glib_holders.h"

constexpr char kLockSuffix[] = ".mirelo-lock";
// The temporary files of a writer are ".<name>.mirelo-tmp.<random>": nobody can guess the name
// ahead, and two writers never share one.
constexpr char kTempSuffix[] = ".mirelo-tmp";

inline bool is_same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether @name in @directory_fd (not followed) is the file whose status is @opened.
inline bool name_points_to(int directory_fd, const char *name, const struct stat &opened) {
  struct stat named;
  return fstatat(directory_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         is_same_file(named, opened);
}

// What taking the lock came to.
enum class LockTaken {
  kHeld,          // this writer holds it
  kPlanted,       // something no writer makes stands at its name: found()
  kUnopenable,    // a lock of user found().st_uid stands there, which this user cannot open
  kHeldByWriter,  // another writer held it until the deadline
  kLeased,        // a lease on it kept every open waiting until the deadline
  kKeptReplaced,  // its name was replaced under every try until then
  kNotWritable,   // this user may not write the file: failed_errno()
  kFailed,        // a call failed: failed_errno()
};

// The calling sequence:
//
//   - Construct a WriterLock (on the stack, or inside the companion's MireloFileLock handle); it
//     holds nothing.
//   - take(directory_fd, name): kHeld once this writer holds the lock of @name, after a wait
//     within one deadline for a live writer that holds it; any other result holds nothing and is
//     worded by report_lock_failure().
//   - While held: target_exists() and target_status() tell the version that every write under the
//     lock must replace, temp_name() the temporary name to write it under.
//   - release(), or the destructor: removes the lock file and lets go. A WriterLock may take
//     again after it let go.
//
// The states:
//
//   - unheld: after construction, after release(), and after every take() that did not return
//     kHeld.
//   - making: inside take(), a fresh lock file made whole (owner, permissions, recorded temporary
//     name, flock) without a name, or under a random one; discarded on every way out that does
//     not end held.
//   - held: the lock file at ".<name>.mirelo-lock" is this writer's, flocked, recording
//     temp_name(); take() looked at the target once held.
//   - A writer that dies while holding it leaves the lock file at its name, unlocked: the next
//     take() finds it, takes it over (removing the temporary file it records) and holds it.
class WriterLock {
 public:
  WriterLock() = default;
  WriterLock(const WriterLock &) = delete;
  WriterLock &operator=(const WriterLock &) = delete;
  ~WriterLock() { release(); }

  // Takes the lock of @name in @directory_fd within one deadline. Both must stay valid until the
  // lock is released.
  LockTaken take(int directory_fd, const char *name);
  // The same for a writer that has just looked at the file itself: @as_read is what it found at
  // @name (nullptr: nothing), which shapes the lock instead of a lookup of its own; the name is
  // still looked at once the lock is held.
  LockTaken take_as_read(int directory_fd, const char *name, const struct stat *as_read);
  bool held() const { return fd_.is_open(); }
  const char *lock_name() const { return lock_name_.get(); }
  // What stood at the lock's name, for kPlanted and kUnopenable; and the directory's status, which
  // is known with those (and for a file not there when the take began).
  const struct stat &found() const { return found_; }
  const struct stat &directory_status() const { return directory_; }
  int failed_errno() const { return failed_errno_; }
  // What the file's name held once the lock was held: the version every write under it must
  // replace, and nothing else.
  bool target_exists() const { return target_exists_; }
  const struct stat &target_status() const { return target_; }
  // The name of the temporary file the holder writes, which the lock file records, so that a
  // writer that takes over the lock of one that died removes what it left.
  const char *temp_name() const { return temp_name_.get(); }
  // Removes the lock file and lets go of it; nothing when it is not held. Keeps errno.
  void release();

 private:
  // What one try came to; kRetry when the name changed in a way that may let the next try succeed
  // at once.
  enum class Try { kHeld, kPlanted, kUnopenable, kBusy, kLeased, kRetry, kFailed };
  LockTaken take_with(int directory_fd, const char *name, bool known, const struct stat *as_read);
  bool look_at_target();
  bool look_at_directory();
  Try open_fresh_lock();
  Try make_fresh_lock();
  int link_fresh_lock();
  Try place_fresh_lock();
  Try take_over_found_lock();
  bool is_writers_lock(const struct stat &found) const;
  bool may_write_target();
  bool record_temp_name(int fd);
  void clear_recorded_temp(int fd, uid_t dead_writer);
  void discard_fresh_lock();
  Try fail(int errno_value) {
    failed_errno_ = errno_value;
    return Try::kFailed;
  }

  int directory_fd_ = -1;
  const char *name_ = nullptr;
  uid_t euid_ = 0;  // the writer's effective user, asked once per take
  CharPtr lock_name_;
  CharPtr temp_name_;
  struct stat directory_ = {};  // when directory_known_
  bool directory_known_ = false;
  bool target_exists_ = false;
  struct stat target_ = {};  // before the take, then once held
  Fd fd_;                    // the lock held
  struct stat held_status_ = {};
  Fd fresh_fd_;          // a lock made whole, not yet at its name
  bool fresh_named_ = false;  // whether it has a name of its own, fresh_name_, until then
  CharPtr fresh_name_;
  struct stat found_ = {};
  int failed_errno_ = 0;
};

// Reports a lock that could not be taken (anything but kHeld) for the file @path in
// @directory_path, as a G_FILE_ERROR: G_FILE_ERROR_AGAIN for a lock that stood until the deadline.
void report_lock_failure(GError **error, const WriterLock &lock, LockTaken taken, const char *path,
                         const char *directory_path);

#endif
