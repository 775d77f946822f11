#include "lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "bounded_wait.h"
#include "messages.h"
#include "path_resolver.h"

// The lock is an open file description lock (F_OFD_SETLK) for writing on the settings file itself,
// opened for writing: only someone who may write the file can take such a lock, where an flock()
// on the directory could be taken by anyone who may read the directory. It belongs to the open
// descriptor, the kernel drops it however its holder dies, and it does not touch the companion's
// own lock on its temporary file. Every write renames a new file over the old one, so after the
// lock is taken the name must still be the locked file; when another run replaced it meanwhile,
// the new file is locked instead. An absent file is created empty (exclusively, owner-only, so
// nothing another user made is locked or changed) to have something to lock; a change that then
// does not happen removes it again. A reader of the file could still take a read lock on it that
// conflicts: the wait is bounded, so that makes a run fail, never hang.
//
// Links are followed by the library's own resolver, so that the lock is taken on the file the
// write replaces. Where nothing can be written, because the links loop or the directory does not
// exist, the run goes on without the lock and the library reports the failure in its own words.

WriteLock::~WriteLock() {
  if (!created_)
    return;
  struct stat locked;
  struct stat named;
  if (fstat(file.get(), &locked) == 0 && locked.st_size == 0 &&
      fstatat(directory.get(), name.get(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == locked.st_dev && named.st_ino == locked.st_ino)
    unlinkat(directory.get(), name.get(), 0);
}

namespace {

int try_write_lock(int fd) {
  struct flock whole_file = {};
  whole_file.l_type = F_WRLCK;
  whole_file.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &whole_file);
}

// What one try at locking the file under its name came to.
enum class Locked { kYes, kReplaced, kNoLock, kFailed };

int fail_lock(const gchar *filepath, int errno_value) {
  return fail(EXIT_STATUS_FAILED, "Failed to lock '%s': %s", filepath, g_strerror(errno_value));
}

Locked lock_once(const gchar *filepath, Creation creation, WriteLock *lock, int *ret_status) {
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  Fd file(openat(lock->directory.get(), lock->name.get(), flags));
  bool created = false;
  if (!file.is_open() && errno == ENOENT && creation == Creation::kAllowed) {
    file = Fd(openat(lock->directory.get(), lock->name.get(), flags | O_CREAT | O_EXCL, 0600));
    created = file.is_open();
    if (!file.is_open() && errno == EEXIST)
      return Locked::kReplaced;
  }
  // Whatever else is there (nothing, for a remove; a link, a directory, a file this user may not
  // write) fails the change in the library's words, which need no lock.
  if (!file.is_open())
    return Locked::kNoLock;
  if (lock_within_bound([&file] { return try_write_lock(file.get()); }) != 0) {
    if (created)
      unlinkat(lock->directory.get(), lock->name.get(), 0);
    *ret_status = errno == EWOULDBLOCK
                      ? fail(EXIT_STATUS_FAILED,
                             "Failed to lock '%s': another writer has held it for %d seconds",
                             filepath, static_cast<int>(kMostLockWaitMicroseconds / G_USEC_PER_SEC))
                      : fail_lock(filepath, errno);
    return Locked::kFailed;
  }
  struct stat locked;
  struct stat named;
  if (fstat(file.get(), &locked) != 0) {
    *ret_status = fail_lock(filepath, errno);
    return Locked::kFailed;
  }
  if (fstatat(lock->directory.get(), lock->name.get(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != locked.st_dev || named.st_ino != locked.st_ino)
    return Locked::kReplaced;
  lock->file = std::move(file);
  lock->created_ = created;
  return Locked::kYes;
}

}  // namespace

int lock_for_writing(const gchar *filepath, Creation creation, WriteLock *ret_lock) {
  ResolvedPath target;
  if (!resolve_path(filepath, &target) || (target.exists && !S_ISREG(target.status.st_mode)))
    return EXIT_STATUS_SUCCESS;
  ret_lock->directory = std::move(target.directory);
  ret_lock->name = std::move(target.name);
  // Each round that finds the file replaced follows another run's progress; the bound only stops
  // a livelock.
  for (int round = 0; round < 1000; ++round) {
    int status = EXIT_STATUS_SUCCESS;
    switch (lock_once(filepath, creation, ret_lock, &status)) {
      case Locked::kYes:
      case Locked::kNoLock:
        return EXIT_STATUS_SUCCESS;
      case Locked::kFailed:
        return status;
      case Locked::kReplaced:
        continue;
    }
  }
  return fail(EXIT_STATUS_FAILED, "Failed to lock '%s': other writers kept replacing it",
              filepath);
}
