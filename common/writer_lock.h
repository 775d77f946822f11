// The writers' lock of one file, which serialises every change of it from the read it is computed
// from to its durable rename, so that no writer loses another's change. Internal and header only;
// the companion takes it for every replace, and the library takes it itself where the companion
// loaded beside it does not offer it.
//
// The lock is a file ".<name>.mirelo-lock" beside the target, created exclusively, owner-only
// (0600, whatever the umask, and never given the target's mode), held with flock() and removed
// before it is let go of. Only its owner and root can open it, so no reader of the target, of its
// directory or of a temporary file can take it or hold it, and the kernel drops it however its
// holder dies. A root writer gives it to the target's owner, so that a writer running as that
// owner can clear what a killed root writer left. A writer that finds the name taken opens what is
// there without following a link, waits while a writer holds it, and removes it when nobody does
// (a writer killed while holding it left it): the lock is then taken afresh, exclusively, and
// checked by inode after each try. A name that holds anything a writer never makes (a link, a
// directory, a file with other permissions or other links, or, in a sticky world-writable
// directory, a file of a user who is neither this one, root, the directory's owner nor the
// target's) was planted: it is neither waited for nor removed, and the write goes on without the
// lock. Every wait of one take shares one deadline.
#ifndef VEXLO_COMMON_WRITER_LOCK_H
#define VEXLO_COMMON_WRITER_LOCK_H

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "bounded_wait.h"
#include "fd.h"
#include "glib_holders.h"
#include "hidden_name.h"
#include "pinned_open.h"

constexpr char kLockSuffix[] = ".mirelo-lock";

inline bool is_same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether @name in @directory_fd (not followed) is the file whose status is @opened.
inline bool name_points_to(int directory_fd, const char *name, const struct stat &opened) {
  struct stat named;
  return fstatat(directory_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         is_same_file(named, opened);
}

// The owner of the file a writer changes, when there is one.
struct LockedFileOwner {
  bool known = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// What taking the lock came to.
enum class LockTaken {
  kHeld,           // this writer holds it
  kNotHeld,        // something planted stands at its name, or this user may create nothing in
                   // the directory: the write goes on without it
  kHeldByWriter,   // another writer held it until the deadline
  kUnknownHolder,  // a lock this user cannot open, of user blocking_owner(), stood until then
  kKeptReplaced,   // its name was replaced under every try until then
  kFailed,         // a call failed: failed_errno()
};

class WriterLock {
 public:
  WriterLock() = default;
  WriterLock(const WriterLock &) = delete;
  WriterLock &operator=(const WriterLock &) = delete;
  ~WriterLock() { release(); }

  // Takes the lock of @name in @directory_fd, whose file belongs to @owner, within one deadline.
  LockTaken take(int directory_fd, const char *name, const LockedFileOwner &owner);
  bool held() const { return fd_.is_open(); }
  const char *lock_name() const { return lock_name_.get(); }
  uid_t blocking_owner() const { return blocking_owner_; }
  int failed_errno() const { return failed_errno_; }
  // Removes the lock file and lets go of it; nothing when it is not held. Keeps errno.
  void release();

 private:
  // What one try came to; kRetry when the name changed in a way that may let the next try succeed
  // at once.
  enum class Try { kHeld, kNotHeld, kBusy, kUnknownHolder, kLost, kRetry, kFailed };
  Try try_create();
  Try inspect_taken_name();
  Try open_taken_name(Fd *ret_fd);
  bool may_belong_to_a_writer(uid_t uid) const;
  Try fail(int errno_value) {
    failed_errno_ = errno_value;
    return Try::kFailed;
  }

  int directory_fd_ = -1;
  CharPtr lock_name_;
  LockedFileOwner owner_;
  Fd fd_;
  struct stat held_status_ = {};  // of the lock file, while held
  uid_t blocking_owner_ = 0;
  int failed_errno_ = 0;
};

// Whether a file of @uid at the lock's name can be another writer's lock. Outside a sticky
// world-writable directory only someone who may replace the target can create anything there.
inline bool WriterLock::may_belong_to_a_writer(uid_t uid) const {
  if (uid == geteuid() || uid == 0 || (owner_.known && uid == owner_.uid))
    return true;
  struct stat directory;
  if (fstat(directory_fd_, &directory) != 0)
    return false;
  const mode_t open_to_all = S_ISVTX | S_IWOTH;
  return (directory.st_mode & open_to_all) != open_to_all || uid == directory.st_uid;
}

inline WriterLock::Try WriterLock::try_create() {
  Fd fd(openat(directory_fd_, lock_name_.get(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               0600));
  if (!fd.is_open()) {
    if (errno == EEXIST)
      return inspect_taken_name();
    // No writer of this user can replace anything in such a directory either; the write itself
    // says why.
    if (errno == EACCES || errno == EPERM || errno == EROFS)
      return Try::kNotHeld;
    return fail(errno);
  }
  // Until the flock another writer may take the new file for a left-over one and remove it.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? Try::kLost : fail(errno);
  struct stat &locked = held_status_;
  if (fstat(fd.get(), &locked) != 0)
    return fail(errno);
  if (locked.st_nlink == 0 || !name_points_to(directory_fd_, lock_name_.get(), locked))
    return Try::kLost;
  // The umask may have taken the owner's own bits away, and a killed holder's file must stay
  // openable by its owner for the next writer to clear it.
  if ((locked.st_mode & 07777) != 0600)
    (void)fchmod(fd.get(), 0600);
  if (owner_.known && geteuid() == 0 && owner_.uid != 0)
    (void)fchown(fd.get(), owner_.uid, owner_.gid);
  fd_ = std::move(fd);
  return Try::kHeld;
}

// Opens what stands at the lock's name, for a lock, once it is pinned and found to be a regular
// file (common/pinned_open.h): a FIFO or a device planted there is never opened. Its owner opens it
// even when the umask of the writer that left it took the owner's read bit away.
inline WriterLock::Try WriterLock::open_taken_name(Fd *ret_fd) {
  Fd pinned(pin_name(directory_fd_, lock_name_.get()));
  if (!pinned.is_open())
    return errno == ENOENT ? Try::kRetry : errno == ELOOP ? Try::kNotHeld : fail(errno);
  struct stat found;
  if (fstat(pinned.get(), &found) != 0)
    return fail(errno);
  if (!S_ISREG(found.st_mode) || (found.st_mode & 0177) != 0 ||
      !may_belong_to_a_writer(found.st_uid))
    return Try::kNotHeld;
  *ret_fd = reopen_pinned(pinned, directory_fd_, lock_name_.get(), O_RDONLY);
  if (!ret_fd->is_open() && errno == EACCES)
    *ret_fd = reopen_pinned(pinned, directory_fd_, lock_name_.get(), O_WRONLY);
  if (ret_fd->is_open())
    return Try::kHeld;
  if (errno == ENOENT)
    return Try::kRetry;  // let go of meanwhile
  if (errno != EACCES)
    return errno == ELOOP || errno == ENXIO || errno == EISDIR ? Try::kNotHeld : fail(errno);
  blocking_owner_ = found.st_uid;
  return Try::kUnknownHolder;
}

inline WriterLock::Try WriterLock::inspect_taken_name() {
  Fd fd;
  const Try opened = open_taken_name(&fd);
  if (opened != Try::kHeld)
    return opened;
  struct stat found;
  if (fstat(fd.get(), &found) != 0)
    return fail(errno);
  if (found.st_nlink == 0)
    return Try::kRetry;
  if (!S_ISREG(found.st_mode) || (found.st_mode & 0177) != 0 || found.st_nlink != 1 ||
      !may_belong_to_a_writer(found.st_uid))
    return Try::kNotHeld;
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? Try::kBusy : fail(errno);
  // Nobody holds it: its writer died. Removed while locked, so that no writer that meanwhile
  // opened it can take it for its own.
  if (name_points_to(directory_fd_, lock_name_.get(), found))
    unlinkat(directory_fd_, lock_name_.get(), 0);
  return Try::kRetry;
}

inline LockTaken WriterLock::take(int directory_fd, const char *name,
                                  const LockedFileOwner &owner) {
  release();
  directory_fd_ = directory_fd;
  lock_name_ = hidden_name_beside(name, kLockSuffix);
  owner_ = owner;
  const gint64 deadline = g_get_monotonic_time() + kMostLockWaitMicroseconds;
  gulong pause = 1000;
  LockTaken waited_for = LockTaken::kKeptReplaced;
  for (int tries = 0;; ++tries) {
    switch (try_create()) {
      case Try::kHeld:
        return LockTaken::kHeld;
      case Try::kNotHeld:
        return LockTaken::kNotHeld;
      case Try::kFailed:
        return LockTaken::kFailed;
      case Try::kBusy:
        waited_for = LockTaken::kHeldByWriter;
        break;
      case Try::kUnknownHolder:
        waited_for = LockTaken::kUnknownHolder;
        break;
      case Try::kLost:
        waited_for = LockTaken::kKeptReplaced;
        break;
      case Try::kRetry:
        // A left-over lock just removed, or one let go of: the next try is likely to succeed.
        if (tries % 4 != 3)
          continue;
        waited_for = LockTaken::kKeptReplaced;
        break;
    }
    if (g_get_monotonic_time() >= deadline)
      return waited_for;
    g_usleep(pause);
    pause = MIN(pause * 2, 50000);
  }
}

inline void WriterLock::release() {
  if (!fd_.is_open())
    return;
  const int saved_errno = errno;
  if (name_points_to(directory_fd_, lock_name_.get(), held_status_))
    unlinkat(directory_fd_, lock_name_.get(), 0);
  fd_.close();
  errno = saved_errno;
}

// Reports a lock that could not be taken (anything but kHeld and kNotHeld) for the file @path in
// @directory_path, as a G_FILE_ERROR: G_FILE_ERROR_AGAIN for a lock that stood until the deadline.
inline void report_lock_failure(GError **error, const WriterLock &lock, LockTaken taken,
                                const char *path, const char *directory_path) {
  CharPtr lock_path(g_build_filename(directory_path, lock.lock_name(), NULL));
  const int seconds = static_cast<int>(kMostLockWaitMicroseconds / G_USEC_PER_SEC);
  switch (taken) {
    case LockTaken::kHeldByWriter:
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_AGAIN,
                  "Failed to lock '%s': another writer has held its lock '%s' for %d seconds",
                  path, lock_path.get(), seconds);
      return;
    case LockTaken::kUnknownHolder:
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_AGAIN,
                  "Failed to lock '%s': for %d seconds its lock '%s' stood, which a writer running "
                  "as user %u holds or left behind; only that user or root can tell or clear it",
                  path, seconds, lock_path.get(), static_cast<unsigned>(lock.blocking_owner()));
      return;
    case LockTaken::kKeptReplaced:
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_AGAIN,
                  "Failed to lock '%s': its lock '%s' was replaced under every try for %d seconds",
                  path, lock_path.get(), seconds);
      return;
    case LockTaken::kFailed:
    case LockTaken::kHeld:
    case LockTaken::kNotHeld:
      break;
  }
  g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(lock.failed_errno()),
              "Failed to create lock '%s': %s", lock_path.get(), g_strerror(lock.failed_errno()));
}

#endif
