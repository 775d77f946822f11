// The writers' lock of one file: the bodies of common/writer_lock.h, compiled once into the library
// and once into the companion, each keeping its copy hidden.

#include "writer_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "bounded_wait.h"
#include "file_kind.h"
#include "hidden_name.h"
#include "ownership.h"
#include "pinned_open.h"
#include "rename_at.h"

namespace {

// A lock grants read and write to its owner and, where the file grants them write, to its group
// or to everyone; nothing else. With no file yet, whoever may create one in the directory may be
// its writer.
struct LockShape {
  mode_t mode = 0600;
  uid_t owner = static_cast<uid_t>(-1);  // who it is given to; -1 keeps its maker
  gid_t group = static_cast<gid_t>(-1);
};

LockShape lock_shape(bool target_exists, const struct stat &target, const struct stat &directory,
                     uid_t writer) {
  LockShape shape;
  const mode_t writable = target_exists ? target.st_mode : directory.st_mode;
  const bool sticky = !target_exists && is_sticky(directory);
  if (writable & S_IWGRP) {
    shape.mode |= 0060;
    shape.group = target_exists ? target.st_gid : directory.st_gid;
  }
  if ((writable & S_IWOTH) && !sticky)
    shape.mode |= 0006;
  if (writer == 0 && target_exists && target.st_uid != 0) {
    shape.owner = target.st_uid;
    shape.group = target.st_gid;
  }
  return shape;
}

}  // namespace

bool WriterLock::look_at_target() {
  target_exists_ = fstatat(directory_fd_, name_, &target_, AT_SYMLINK_NOFOLLOW) == 0;
  return target_exists_ || errno == ENOENT;
}

// The directory's status shapes the lock of a file not there yet, and tells a lock found at the
// name (and the temporary file it records) from a plant; a lock made for an existing file is shaped
// by the file alone, so the directory is looked at only when one of those comes up, once a take.
bool WriterLock::look_at_directory() {
  if (directory_known_)
    return true;
  if (fstat(directory_fd_, &directory_) != 0)
    return false;
  directory_known_ = true;
  return true;
}

// Whether @found, at the lock's name, can be a lock that a writer of this file made.
bool WriterLock::is_writers_lock(const struct stat &found) const {
  const mode_t permissions = found.st_mode & 07777;
  const mode_t group = permissions & 0070, others = permissions & 0007;
  if (!S_ISREG(found.st_mode) || found.st_nlink != 1 || (permissions & 07700) != 0600 ||
      (group != 0 && group != 0060) || (others != 0 && others != 0006))
    return false;
  // Who made it is told by its owner and its group, not by its permissions: a power cut may
  // keep its name and lose the change of its permissions, which no sync covers.
  const uid_t uid = found.st_uid;
  if (uid == euid_ || uid == 0)
    return true;
  if (target_exists_)
    return uid == target_.st_uid ||
           ((target_.st_mode & S_IWGRP) && found.st_gid == target_.st_gid) ||
           (target_.st_mode & S_IWOTH);
  return uid == directory_.st_uid ||
         ((directory_.st_mode & S_IWGRP) && found.st_gid == directory_.st_gid) ||
         ((directory_.st_mode & S_IWOTH) && !is_sticky(directory_));
}

// Opens a new lock file that nobody else can know of yet: unnamed where the file system makes
// such files, else under a random name.
WriterLock::Try WriterLock::open_fresh_lock() {
  if (!fresh_named_) {
    fresh_fd_ = Fd(openat(directory_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fresh_fd_.is_open())
      return Try::kHeld;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
      return fail(errno);
    fresh_named_ = true;
  }
  for (int round = 0; round < 4; ++round) {
    fresh_name_ = unpredictable_hidden_name(name_, kLockSuffix);
    if (!fresh_name_)
      return fail(errno);
    fresh_fd_ = Fd(openat(directory_fd_, fresh_name_.get(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fresh_fd_.is_open())
      return Try::kHeld;
    if (errno != EEXIST)
      return fail(errno);
  }
  return fail(EEXIST);
}

// Makes the lock whole before it gets its name: its owner, its permissions and its flock, which
// nobody can contend yet.
WriterLock::Try WriterLock::make_fresh_lock() {
  const Try opened = open_fresh_lock();
  if (opened != Try::kHeld)
    return opened;
  const LockShape shape = lock_shape(target_exists_, target_, directory_, euid_);
  struct stat &made = held_status_;
  int failed = fstat(fresh_fd_.get(), &made);
  // A writer that may not give the lock away or to the group leaves it its own; the writers that
  // then cannot open it are told whose it is. Only what differs is changed: each change is one
  // more step that a power cut may or may not keep.
  const bool give_owner = shape.owner != static_cast<uid_t>(-1) && made.st_uid != shape.owner;
  const bool give_group = shape.group != static_cast<gid_t>(-1) && made.st_gid != shape.group;
  if (failed == 0 && (give_owner || give_group))
    (void)fchown(fresh_fd_.get(), shape.owner, shape.group);
  // After the change of owner, which may clear mode bits; fchmod is not subject to the umask.
  const bool changed = give_owner || give_group || (made.st_mode & 07777) != shape.mode;
  if (failed == 0 && changed)
    failed = fchmod(fresh_fd_.get(), shape.mode);
  // A power cut may keep the lock's name and lose its owner or permissions, which would leave the
  // other writers a lock they cannot open or take for planted: so they are synced before it is
  // named, where they were changed (a lock of the writer's own, 0600, needs no change).
  if (failed == 0 && changed)
    failed = fsync(fresh_fd_.get());
  if (failed != 0 || !record_temp_name(fresh_fd_.get()) || flock(fresh_fd_.get(), LOCK_EX) != 0) {
    const int errno_value = errno;
    discard_fresh_lock();
    return fail(errno_value);
  }
  return Try::kHeld;
}

// Gives the fresh lock the lock's name, which fails with EEXIST when something is there.
int WriterLock::link_fresh_lock() {
  if (fresh_name_) {
    const int renamed = rename_in_directory(directory_fd_, fresh_name_.get(), lock_name_.get(),
                                            kRenameNoReplace);
    if (renamed == 0 || !rename_flags_unsupported(errno))
      return renamed;
    // A second name for a moment, which a writer looking then takes for something planted.
    if (linkat(directory_fd_, fresh_name_.get(), directory_fd_, lock_name_.get(), 0) != 0)
      return -1;
    (void)unlinkat(directory_fd_, fresh_name_.get(), 0);
    return 0;
  }
  const int linked = linkat(AT_FDCWD, ProcFdPath(fresh_fd_.get()).get(), directory_fd_,
                            lock_name_.get(), AT_SYMLINK_FOLLOW);
  if (linked == 0 || errno != ENOENT)
    return linked;
  // Without /proc only a caller that may look up any file can name a descriptor.
  return linkat(fresh_fd_.get(), "", directory_fd_, lock_name_.get(), AT_EMPTY_PATH);
}

// Puts a fresh lock at the lock's name, unless something is there.
WriterLock::Try WriterLock::place_fresh_lock() {
  if (!fresh_fd_.is_open()) {
    const Try made = make_fresh_lock();
    if (made != Try::kHeld)
      return made;
  }
  if (link_fresh_lock() == 0) {
    fd_ = std::move(fresh_fd_);
    fresh_name_.reset();
    return Try::kHeld;
  }
  if (errno == EEXIST)
    return take_over_found_lock();
  if (!fresh_named_ && (errno == ENOENT || errno == EPERM || errno == EACCES)) {
    // An unnamed file that cannot be named here: a named one from now on.
    discard_fresh_lock();
    fresh_named_ = true;
    return Try::kRetry;
  }
  return fail(errno);
}

// Looks at what stands at the lock's name without opening anything else than a writer's lock
// (common/pinned_open.h): a live writer's is waited for, one nobody holds is taken over.
WriterLock::Try WriterLock::take_over_found_lock() {
  if (!look_at_directory())
    return fail(errno);
  const auto openable = [this](const struct stat &found) {
    return found.st_nlink != 0 && is_writers_lock(found);
  };
  PinnedStep step;
  Fd fd(open_pinned(directory_fd_, lock_name_.get(), O_RDWR | O_NONBLOCK, O_NOFOLLOW, &found_,
                    openable, &step, false));
  switch (step) {
    case PinnedStep::kOpened:
      break;
    case PinnedStep::kPin:
      return errno == ENOENT ? Try::kRetry : fail(errno);
    case PinnedStep::kStatus:
      return fail(errno);
    case PinnedStep::kRefused:
      // Let go of since the pin, or something no writer makes.
      return found_.st_nlink == 0 ? Try::kRetry : Try::kPlanted;
    case PinnedStep::kOpen:
      if (errno == EACCES)
        return Try::kUnopenable;
      if (errno == EWOULDBLOCK)
        return Try::kLeased;
      // Let go of meanwhile, or (without /proc) something else put at the name since the pin.
      return errno == ENOENT || errno == ELOOP || errno == ENXIO || errno == EISDIR ? Try::kRetry
                                                                                  : fail(errno);
  }
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? Try::kBusy : fail(errno);
  // Its holder removes it before letting go: one that still has its name was left by a writer
  // that died.
  struct stat taken;
  if (fstat(fd.get(), &taken) != 0)
    return fail(errno);
  if (taken.st_nlink != 1 || !name_points_to(directory_fd_, lock_name_.get(), taken))
    return Try::kRetry;
  clear_recorded_temp(fd.get(), taken.st_uid);
  if (ftruncate(fd.get(), 0) != 0 || !record_temp_name(fd.get()))
    return fail(errno);
  fd_ = std::move(fd);
  held_status_ = taken;
  return Try::kHeld;
}

namespace {

// Whether @recorded is a name that unpredictable_hidden_name() makes for @name and kTempSuffix:
// what a lock records is a writer's word, and names nothing else beside the file.
bool is_temp_name_of(const char *recorded, const char *name) {
  char pattern_tail[sizeof kTempSuffix + 1 + 2 * kUnpredictableBytes];
  g_snprintf(pattern_tail, sizeof pattern_tail, "%s.%0*d", kTempSuffix,
             static_cast<int>(2 * kUnpredictableBytes), 0);
  const CharPtr pattern(hidden_name_beside(name, pattern_tail));
  const size_t length = strlen(pattern.get());
  const size_t random_at = length - 2 * kUnpredictableBytes;
  return strlen(recorded) == length && strncmp(recorded, pattern.get(), random_at) == 0 &&
         strspn(recorded + random_at, "0123456789abcdef") == 2 * kUnpredictableBytes;
}

}  // namespace

bool WriterLock::record_temp_name(int fd) {
  return pwrite(fd, temp_name_.get(), strlen(temp_name_.get()), 0) ==
         static_cast<ssize_t>(strlen(temp_name_.get()));
}

// Removes the temporary file that the lock's dead holder recorded, when it is still what a writer
// of this file leaves: a regular file with no other name but possibly the file's own (a power cut
// between the rename and the directory's sync can leave both). Its owner may be anyone who owned
// the file (the old version exchanged out) or wrote it; in a sticky directory, where only its
// owner may remove it otherwise, it must be the dead writer's, this one's or the file's owner's.
void WriterLock::clear_recorded_temp(int fd, uid_t dead_writer) {
  char recorded[NAME_MAX + 2];
  const ssize_t length = pread(fd, recorded, sizeof recorded - 1, 0);
  if (length <= 0 || static_cast<size_t>(length) > NAME_MAX)
    return;
  recorded[length] = '\0';
  if (!is_temp_name_of(recorded, name_))
    return;
  struct stat left;
  if (fstatat(directory_fd_, recorded, &left, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(left.st_mode))
    return;
  const bool owned = !is_sticky(directory_) || left.st_uid == dead_writer ||
                     left.st_uid == euid_ ||
                     (target_exists_ && left.st_uid == target_.st_uid);
  const bool one_name = left.st_nlink == 1 ||
                        (left.st_nlink == 2 && name_points_to(directory_fd_, name_, left));
  if (owned && one_name)
    (void)unlinkat(directory_fd_, recorded, 0);
}

// The kernel decides, with its permission bits and ACLs; the owner may change its own file
// whatever its mode, as it could chmod it first, and root may change any.
bool WriterLock::may_write_target() {
  if (!target_exists_ || euid_ == 0 || target_.st_uid == euid_)
    return true;
  if (faccessat(directory_fd_, name_, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0)
    return true;
  if (errno == EINVAL || errno == ENOSYS) {
    if (faccessat(directory_fd_, name_, W_OK, AT_EACCESS) == 0)
      return true;
  }
  failed_errno_ = errno;
  return false;
}

LockTaken WriterLock::take(int directory_fd, const char *name) {
  return take_with(directory_fd, name, false, nullptr);
}

LockTaken WriterLock::take_as_read(int directory_fd, const char *name,
                                   const struct stat *as_read) {
  return take_with(directory_fd, name, true, as_read);
}

// @known says whether @as_read (nullptr: nothing) stands for the look at the target before the
// take.
LockTaken WriterLock::take_with(int directory_fd, const char *name, bool known,
                                const struct stat *as_read) {
  release();
  directory_fd_ = directory_fd;
  name_ = name;
  lock_name_ = hidden_name_beside(name, kLockSuffix);
  temp_name_ = unpredictable_hidden_name(name, kTempSuffix);
  fresh_named_ = false;
  if (!temp_name_) {
    failed_errno_ = errno;
    return LockTaken::kFailed;
  }
  // Asked once: the writer's identity does not change during one take.
  euid_ = geteuid();
  directory_known_ = false;
  if (known) {
    target_exists_ = as_read != nullptr;
    target_ = {};
    if (as_read != nullptr)
      target_ = *as_read;
  }
  if ((!known && !look_at_target()) || (!target_exists_ && !look_at_directory())) {
    failed_errno_ = errno;
    return LockTaken::kFailed;
  }
  if (!may_write_target())
    return LockTaken::kNotWritable;
  const gint64 deadline = g_get_monotonic_time() + kMostLockWaitMicroseconds;
  gulong pause = 1000;
  LockTaken waited_for = LockTaken::kKeptReplaced;
  for (int tries = 0;; ++tries) {
    switch (place_fresh_lock()) {
      case Try::kHeld:
        discard_fresh_lock();
        // The version every write under the lock must replace; the directory's status is not
        // needed any more.
        if (!look_at_target()) {
          failed_errno_ = errno;
          release();
          return LockTaken::kFailed;
        }
        if (!may_write_target()) {
          release();
          return LockTaken::kNotWritable;
        }
        return LockTaken::kHeld;
      case Try::kPlanted:
        discard_fresh_lock();
        return LockTaken::kPlanted;
      case Try::kUnopenable:
        discard_fresh_lock();
        return LockTaken::kUnopenable;
      case Try::kFailed:
        discard_fresh_lock();
        return LockTaken::kFailed;
      case Try::kBusy:
        waited_for = LockTaken::kHeldByWriter;
        break;
      case Try::kLeased:
        waited_for = LockTaken::kLeased;
        break;
      case Try::kRetry:
        // A lock just let go of: the next try is likely to succeed.
        if (tries % 4 != 3)
          continue;
        waited_for = LockTaken::kKeptReplaced;
        break;
    }
    if (g_get_monotonic_time() >= deadline) {
      discard_fresh_lock();
      return waited_for;
    }
    g_usleep(pause);
    pause = MIN(pause * 2, 50000);
  }
}

void WriterLock::discard_fresh_lock() {
  if (!fresh_fd_.is_open())
    return;
  const int saved_errno = errno;
  if (fresh_name_)
    (void)unlinkat(directory_fd_, fresh_name_.get(), 0);
  fresh_fd_.close();
  fresh_name_.reset();
  errno = saved_errno;
}

// In a sticky directory a writer may not remove a lock it took over from another user; it stays,
// for the next writer to take over in turn.
void WriterLock::release() {
  discard_fresh_lock();
  if (!fd_.is_open())
    return;
  const int saved_errno = errno;
  if (name_points_to(directory_fd_, lock_name_.get(), held_status_))
    (void)unlinkat(directory_fd_, lock_name_.get(), 0);
  fd_.close();
  errno = saved_errno;
}

namespace {

// What stands at a lock's name, in words: "a symbolic link", "a regular file of mode 0644 with 2
// links", ...
CharPtr describe_found_lock(const struct stat &found) {
  if (!S_ISREG(found.st_mode))
    return CharPtr(g_strdup(describe_file_type(found.st_mode)));
  return CharPtr(g_strdup_printf("a regular file of mode %04o with %lu link%s",
                                 static_cast<unsigned>(found.st_mode & 07777),
                                 static_cast<unsigned long>(found.st_nlink),
                                 found.st_nlink == 1 ? "" : "s"));
}

// Who may remove an entry of @owner in a directory whose status is @directory, in words.
CharPtr who_may_remove(const struct stat &directory, uid_t owner,
                              const char *directory_path) {
  if (is_sticky(directory))
    return CharPtr(g_strdup_printf("user %u, the directory's owner (user %u) or root",
                                   static_cast<unsigned>(owner),
                                   static_cast<unsigned>(directory.st_uid)));
  return CharPtr(g_strdup_printf("a user who may write the directory '%s'", directory_path));
}

}  // namespace

void report_lock_failure(GError **error, const WriterLock &lock, LockTaken taken,
                                const char *path, const char *directory_path) {
  CharPtr lock_path(g_build_filename(directory_path, lock.lock_name(), NULL));
  const int seconds = static_cast<int>(kMostLockWaitMicroseconds / G_USEC_PER_SEC);
  const struct stat &found = lock.found();
  const unsigned found_owner = static_cast<unsigned>(found.st_uid);
  switch (taken) {
    case LockTaken::kPlanted: {
      CharPtr what(describe_found_lock(found));
      CharPtr who(who_may_remove(lock.directory_status(), found.st_uid, directory_path));
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_EXIST,
                  "Failed to lock '%s': its lock's name '%s' holds %s of user %u, which no writer "
                  "of the file makes; nothing is written until %s removes it",
                  path, lock_path.get(), what.get(), found_owner, who.get());
      return;
    }
    case LockTaken::kUnopenable:
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_ACCES,
                  "Failed to lock '%s': its lock '%s' belongs to user %u and this user may not "
                  "open it; only that user or root can take it or remove it",
                  path, lock_path.get(), found_owner);
      return;
    case LockTaken::kHeldByWriter:
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_AGAIN,
                  "Failed to lock '%s': another writer has held its lock '%s' for %d seconds",
                  path, lock_path.get(), seconds);
      return;
    case LockTaken::kLeased:
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_AGAIN,
                  "Failed to lock '%s': a lease that user %u holds on its lock '%s' kept every "
                  "open of it waiting for %d seconds; writers take no leases",
                  path, found_owner, lock_path.get(), seconds);
      return;
    case LockTaken::kKeptReplaced:
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_AGAIN,
                  "Failed to lock '%s': its lock '%s' was replaced under every try for %d seconds",
                  path, lock_path.get(), seconds);
      return;
    case LockTaken::kNotWritable:
      g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(lock.failed_errno()),
                  "Failed to replace '%s': %s", path, g_strerror(lock.failed_errno()));
      return;
    case LockTaken::kFailed:
    case LockTaken::kHeld:
      break;
  }
  g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(lock.failed_errno()),
              "Failed to create lock '%s': %s", lock_path.get(), g_strerror(lock.failed_errno()));
}
