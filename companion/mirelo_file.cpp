// mirelo_file: replaces a file so that a reader, or the file system after a crash, sees either the
// old contents or the whole new contents, one writer at a time.
//
// The shape of the replace: under the writers' lock (common/writer_lock.h), a temporary file beside
// the target, write every byte, give it the target's owner and the asked permissions, fsync, then
// exchange it with the target's name and check that what came out is the version the lock found
// there (put back otherwise, and the call fails), remove that old version and fsync the directory;
// a new file is renamed into a name that must still be free. Any failure before the exchange
// removes the temporary file and leaves the target untouched. Everything happens inside one open
// directory, so links on the path cannot move the write elsewhere once the caller has resolved it.
//
// The temporary file's life cycle. A writer writes ".<name>.mirelo-tmp.<random>", a name nobody
// can guess ahead, created exclusively, which its lock file records. So no two writers ever share
// a temporary file, even when they overlap because someone removed the lock's name under them,
// and nobody can make a write fail or wait by planting something beforehand. It is removed on
// every failure; a writer that dies before its rename leaves it, and the writer that takes over
// the dead writer's lock removes it (common/writer_lock.h). Nothing else beside the file is ever
// removed or opened.

#include "mirelo_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <utility>

#include "fd.h"
#include "file_kind.h"
#include "glib_holders.h"
#include "hidden_name.h"
#include "path_resolver.h"
#include "ownership.h"
#include "pinned_open.h"
#include "rename_at.h"
#include "write_all.h"
#include "writer_lock.h"

namespace {

// Reports a failed step with the errno it left; @errno_value must be saved right after the call.
gboolean report_step_failure(GError **error, int errno_value, const gchar *step,
                             const gchar *path) {
  g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno_value), "Failed to %s '%s': %s",
              step, path, g_strerror(errno_value));
  return FALSE;
}

// The same for a step on the temporary file @name in @directory, whose path is only put together
// for the report.
gboolean report_temp_failure(GError **error, int errno_value, const gchar *step,
                             const gchar *directory, const gchar *name) {
  CharPtr path(g_build_filename(directory, name, NULL));
  return report_step_failure(error, errno_value, step, path.get());
}

// Where the contents go: a name inside an open directory, the owner to keep, and what the name
// held when its lock was taken, which is all a write under that lock may replace.
struct Target {
  int directory_fd;
  const gchar *directory_path;
  const gchar *name;
  const MireloFileOwner *owner;  // nullptr when there was no file
  const struct stat *expected;   // nullptr when there was nothing at the name
  const gchar *temp_name;        // the temporary name the lock records; nullptr for none
};

gboolean report_target_failure(GError **error, int errno_value, const gchar *step,
                               const Target &target) {
  return report_temp_failure(error, errno_value, step, target.directory_path, target.name);
}

// Renaming over a device node, a FIFO, a socket or a link would swap a system object (or a link
// the caller keeps) for a plain file.
gboolean refuse_not_regular(GError **error, const Target &target, const struct stat &found) {
  CharPtr path(g_build_filename(target.directory_path, target.name, NULL));
  g_set_error(error, G_FILE_ERROR, S_ISDIR(found.st_mode) ? G_FILE_ERROR_ISDIR : G_FILE_ERROR_FAILED,
              "Failed to replace '%s': it is %s, not a regular file", path.get(),
              S_ISLNK(found.st_mode) ? "a symbolic link" : describe_file_type(found.st_mode));
  return FALSE;
}

// The new file takes the old one's owner, by the one take-over rule (common/ownership.h): another
// user's file in a sticky directory that others may write was planted there for the caller to
// fill, and is refused as the kernel's protected_regular rule refuses to open it.
gboolean may_take_over(const Target &target, const struct stat &found, GError **error) {
  switch (take_over_of(target.directory_fd, found.st_uid)) {
    case TakeOver::kAllowed:
      return TRUE;
    case TakeOver::kUnknown:
      return report_target_failure(error, errno, "look up", target);
    case TakeOver::kForeign:
      break;
  }
  CharPtr path(g_build_filename(target.directory_path, target.name, NULL));
  g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_PERM,
              "Failed to replace '%s': it belongs to user %lu, who is neither the caller nor the "
              "owner of its sticky directory that others may write",
              path.get(), static_cast<unsigned long>(found.st_uid));
  return FALSE;
}

// The version a write replaces went away, or another took its place, while the lock was held: a
// program that takes no lock wrote the file, or someone removed the lock's name and another
// writer took the lock anew. Writing now would lose that change.
gboolean refuse_changed_meanwhile(GError **error, const Target &target, const gchar *how) {
  CharPtr path(g_build_filename(target.directory_path, target.name, NULL));
  g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_AGAIN,
              "Failed to replace '%s': it was %s meanwhile by a writer that does not hold its "
              "lock; nothing was written",
              path.get(), how);
  return FALSE;
}

// Whether the target's name holds what the lock found there: that version or, when there was
// none, nothing.
gboolean check_still_expected(const Target &target, GError **error) {
  struct stat found;
  if (fstatat(target.directory_fd, target.name, &found, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT)
      return report_target_failure(error, errno, "look up", target);
    return target.expected == nullptr ? TRUE : refuse_changed_meanwhile(error, target, "removed");
  }
  if (target.expected != nullptr && is_same_file(found, *target.expected))
    return TRUE;
  if (!S_ISREG(found.st_mode))
    return refuse_not_regular(error, target, found);
  return refuse_changed_meanwhile(error, target, target.expected ? "replaced" : "created");
}

// A temporary file that this write created; removed by name unless it was committed (renamed
// into place).
class TempFile {
 public:
  explicit TempFile(const Target &target) : target_(target) {}
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  ~TempFile() {
    if (fd_.is_open() && !committed_) {
      const int saved_errno = errno;
      unlinkat(target_.directory_fd, name_.get(), 0);
      errno = saved_errno;
    }
  }

  // Creates the file under the name the lock records, or, when something stands there, under
  // another unpredictable one.
  gboolean create(GError **error);
  int fd() const { return fd_.get(); }
  const gchar *name() const { return name_.get(); }
  const struct stat &status() const { return status_; }
  void commit() { committed_ = true; }
  int close() { return fd_.close(); }

 private:
  // Creates the file under @name_; kTaken when the name is taken.
  enum class Created { kYes, kTaken, kFailed };
  Created create_once(GError **error);
  gboolean create_unpredictable(GError **error);

  const Target &target_;
  CharPtr name_;
  Fd fd_;
  struct stat status_ = {};
  bool committed_ = false;
};

TempFile::Created TempFile::create_once(GError **error) {
  Fd fd(openat(target_.directory_fd, name_.get(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.is_open()) {
    if (errno == EEXIST)
      return Created::kTaken;
    report_temp_failure(error, errno, "create temporary file in", target_.directory_path, "");
    return Created::kFailed;
  }
  if (fstat(fd.get(), &status_) != 0) {
    report_temp_failure(error, errno, "create temporary file in", target_.directory_path, "");
    return Created::kFailed;
  }
  fd_ = std::move(fd);
  return Created::kYes;
}

// An unpredictable name is taken only by a guess of 72 bits; a few tries cover a clash.
constexpr int kMostUnpredictableTries = 4;

gboolean TempFile::create_unpredictable(GError **error) {
  for (int round = 0; round < kMostUnpredictableTries; ++round) {
    name_ = unpredictable_hidden_name(target_.name, kTempSuffix);
    if (!name_)
      return report_temp_failure(error, errno, "create temporary file in", target_.directory_path,
                                 "");
    switch (create_once(error)) {
      case Created::kYes:
        return TRUE;
      case Created::kFailed:
        return FALSE;
      case Created::kTaken:
        break;
    }
  }
  return report_temp_failure(error, EEXIST, "create temporary file in", target_.directory_path,
                             "");
}

gboolean TempFile::create(GError **error) {
  if (target_.temp_name != nullptr) {
    name_.reset(g_strdup(target_.temp_name));
    const Created created = create_once(error);
    if (created != Created::kTaken)
      return created == Created::kYes;
  }
  return create_unpredictable(error);
}

// An existing target's owner and group go to the new version, so that a rewrite by root does not
// take a service's settings away from it. A caller that may not give the file away keeps at least
// the group when it is a member of it; failing both is no failure of the write.
void keep_owner(int fd, const struct stat &temp, const MireloFileOwner *owner) {
  if (owner == nullptr || (temp.st_uid == owner->uid && temp.st_gid == owner->gid))
    return;
  if (fchown(fd, owner->uid, owner->gid) == 0)
    return;
  if (temp.st_gid != owner->gid)
    (void)fchown(fd, static_cast<uid_t>(-1), owner->gid);
}

gboolean fill_temp_file(const TempFile &temp, const Target &target, const gchar *contents,
                        gsize length, gint mode, GError **error) {
  const gchar *directory = target.directory_path;
  if (!write_all(temp.fd(), contents, length))
    return report_temp_failure(error, errno, "write", directory, temp.name());
  // A change of owner clears set-id bits, so it comes before the permissions.
  keep_owner(temp.fd(), temp.status(), target.owner);
  // fchmod is not subject to the umask, so the file gets exactly the bits asked for; it comes
  // before fsync so that the sync covers the permissions too.
  if (fchmod(temp.fd(), static_cast<mode_t>(mode) & 07777) != 0)
    return report_temp_failure(error, errno, "set permissions of", directory, temp.name());
  if (fsync(temp.fd()) != 0)
    return report_temp_failure(error, errno, "sync", directory, temp.name());
  return TRUE;
}

// Where the file system cannot exchange names or refuse to replace: a check, then a plain rename.
// Something put at the name between the two is replaced.
gboolean rename_after_check(const Target &target, TempFile *temp, GError **error) {
  if (!check_still_expected(target, error))
    return FALSE;
  if (renameat(target.directory_fd, temp->name(), target.directory_fd, target.name) != 0)
    return report_target_failure(error, errno, "rename temporary file over", target);
  temp->commit();
  return TRUE;
}

// Puts the temporary file at the target's name, replacing only what the lock found there: the
// names are exchanged and what came out is checked, and put back if it is anything else; a new
// file replaces nothing.
gboolean put_in_place(const Target &target, TempFile *temp, GError **error) {
  const int directory_fd = target.directory_fd;
  const unsigned how = target.expected != nullptr ? kRenameExchange : kRenameNoReplace;
  if (rename_in_directory(directory_fd, temp->name(), target.name, how) != 0) {
    if (rename_flags_unsupported(errno))
      return rename_after_check(target, temp, error);
    if (errno == EEXIST || errno == ENOENT)
      return check_still_expected(target, error) &&
             report_target_failure(error, EAGAIN, "rename temporary file over", target);
    return report_target_failure(error, errno, "rename temporary file over", target);
  }
  if (how == kRenameNoReplace) {
    temp->commit();
    return TRUE;
  }
  struct stat came_out;
  if (fstatat(directory_fd, temp->name(), &came_out, AT_SYMLINK_NOFOLLOW) != 0)
    return report_temp_failure(error, errno, "look up", target.directory_path, temp->name());
  if (!is_same_file(came_out, *target.expected)) {
    if (rename_in_directory(directory_fd, temp->name(), target.name, kRenameExchange) != 0)
      return report_target_failure(error, errno, "put back what was found at", target);
    return S_ISREG(came_out.st_mode) ? refuse_changed_meanwhile(error, target, "replaced")
                                     : refuse_not_regular(error, target, came_out);
  }
  temp->commit();
  // The version replaced, under the name the lock records: a writer that takes the lock over after
  // a crash removes it.
  (void)unlinkat(directory_fd, temp->name(), 0);
  return TRUE;
}

gboolean replace_file(const Target &target, const gchar *contents, gsize length, gint mode,
                      GError **error) {
  if (target.expected != nullptr && !S_ISREG(target.expected->st_mode))
    return refuse_not_regular(error, target, *target.expected);
  TempFile temp(target);
  if (!temp.create(error) || !fill_temp_file(temp, target, contents, length, mode, error) ||
      !put_in_place(target, &temp, error))
    return FALSE;

  // Without this the rename itself may be lost in a power cut, bringing the old file back.
  if (fsync(target.directory_fd) != 0)
    return report_step_failure(error, errno, "sync directory", target.directory_path);
  // The data was synced already; a late error (network file systems report them here) is still
  // reported, with the new contents in place.
  if (temp.close() != 0)
    return report_target_failure(error, errno, "close", target);
  return TRUE;
}

// Opens the regular file at the target's name, after pinning the name without following a link and
// checking on the object that it is one (common/pinned_open.h), so that no FIFO or device swapped
// in is ever opened; checked again once open, for a system without /proc. Empty after reporting.
Fd open_regular_target(const Target &target, GError **error) {
  struct stat found;
  PinnedStep step;
  Fd fd(open_regular_file_at(target.directory_fd, target.name, O_RDONLY | O_NONBLOCK, O_NOFOLLOW,
                             &found, &step));
  if (step == PinnedStep::kRefused)
    refuse_not_regular(error, target, found);
  else if (step != PinnedStep::kOpened)
    report_target_failure(error, errno, "open", target);
  return fd;
}

// The mode goes to the regular file there and nothing else; the file keeps its inode, so readers
// holding it open see the change too.
gboolean set_mode(const Target &target, gint mode, GError **error) {
  Fd fd(open_regular_target(target, error));
  if (!fd.is_open())
    return FALSE;
  struct stat opened;
  if (fstat(fd.get(), &opened) != 0)
    return report_target_failure(error, errno, "look up", target);
  if (target.expected == nullptr || !is_same_file(opened, *target.expected))
    return refuse_changed_meanwhile(error, target, target.expected ? "replaced" : "created");
  if (fchmod(fd.get(), static_cast<mode_t>(mode) & 07777) != 0)
    return report_target_failure(error, errno, "change permissions of", target);
  if (fsync(fd.get()) != 0)
    return report_target_failure(error, errno, "sync", target);
  if (fd.close() != 0)
    return report_target_failure(error, errno, "close", target);
  return TRUE;
}

}  // namespace

// The directory and the name the lock is for, and the lock itself.
struct _MireloFileLock {
  int directory_fd;
  CharPtr directory_path;
  CharPtr name;
  WriterLock lock;

  Target target(const MireloFileOwner *owner) const {
    return Target{directory_fd, directory_path.get(), name.get(), owner,
                  lock.target_exists() ? &lock.target_status() : nullptr, lock.temp_name()};
  }
};

namespace {

// Frees a lock on every path out of the calls that take one for their own duration.
struct LockReleaser {
  void operator()(MireloFileLock *lock) const { mirelo_file_lock_release(lock); }
};
using LockPtr = std::unique_ptr<MireloFileLock, LockReleaser>;

}  // namespace

namespace {

// The status a version stands for, as far as the lock looks at it.
struct stat status_of(const MireloFileVersion &version) {
  struct stat status = {};
  status.st_dev = static_cast<dev_t>(version.device);
  status.st_ino = static_cast<ino_t>(version.inode);
  status.st_size = static_cast<off_t>(version.size);
  status.st_mode = static_cast<mode_t>(version.mode);
  status.st_uid = static_cast<uid_t>(version.uid);
  status.st_gid = static_cast<gid_t>(version.gid);
  return status;
}

// Takes the lock of @name; @known says whether @as_read (nullptr: nothing) is what the caller
// found there.
MireloFileLock *lock_at(int directory_fd, const gchar *directory_path, const gchar *name,
                        bool known, const MireloFileVersion *as_read, GError **error) {
  // Placement construction: the companion carries no C++ runtime, so no operator new.
  LockPtr lock(new (g_malloc0(sizeof(MireloFileLock))) MireloFileLock{
      directory_fd, CharPtr(g_strdup(directory_path)), CharPtr(g_strdup(name)), WriterLock()});
  struct stat read_status;
  if (as_read != nullptr)
    read_status = status_of(*as_read);
  const LockTaken taken =
      known ? lock->lock.take_as_read(directory_fd, lock->name.get(),
                                      as_read != nullptr ? &read_status : nullptr)
            : lock->lock.take(directory_fd, lock->name.get());
  if (taken == LockTaken::kHeld)
    return lock.release();
  CharPtr path(g_build_filename(directory_path, name, NULL));
  report_lock_failure(error, lock->lock, taken, path.get(), directory_path);
  return NULL;
}

}  // namespace

extern "C" MireloFileLock *mirelo_file_lock_at(int directory_fd, const gchar *directory_path,
                                               const gchar *name, const MireloFileOwner *owner,
                                               GError **error) {
  (void)owner;  // the lock looks at the file itself, once it holds it
  g_return_val_if_fail(directory_fd >= 0, NULL);
  g_return_val_if_fail(directory_path != NULL && name != NULL, NULL);
  return lock_at(directory_fd, directory_path, name, false, nullptr, error);
}

extern "C" MireloFileLock *mirelo_file_lock_at_version(int directory_fd,
                                                       const gchar *directory_path,
                                                       const gchar *name,
                                                       const MireloFileVersion *as_read,
                                                       GError **error) {
  g_return_val_if_fail(directory_fd >= 0, NULL);
  g_return_val_if_fail(directory_path != NULL && name != NULL, NULL);
  return lock_at(directory_fd, directory_path, name, true, as_read, error);
}

extern "C" gboolean mirelo_file_lock_replace(MireloFileLock *lock, const MireloFileOwner *owner,
                                             const gchar *contents, gsize length, gint mode,
                                             GError **error) {
  g_return_val_if_fail(lock != NULL, FALSE);
  g_return_val_if_fail(contents != NULL || length == 0, FALSE);
  return replace_file(lock->target(owner), contents, length, mode, error);
}

extern "C" gboolean mirelo_file_lock_set_mode(MireloFileLock *lock, gint mode, GError **error) {
  g_return_val_if_fail(lock != NULL, FALSE);
  return set_mode(lock->target(nullptr), mode, error);
}

extern "C" gboolean mirelo_file_lock_get_found(const MireloFileLock *lock,
                                               MireloFileVersion *ret_version) {
  g_return_val_if_fail(lock != NULL && ret_version != NULL, FALSE);
  if (!lock->lock.target_exists())
    return FALSE;
  const struct stat &found = lock->lock.target_status();
  *ret_version = MireloFileVersion{static_cast<guint64>(found.st_dev),
                                   static_cast<guint64>(found.st_ino),
                                   static_cast<gint64>(found.st_size),
                                   static_cast<guint32>(found.st_mode),
                                   static_cast<guint32>(found.st_uid),
                                   static_cast<guint32>(found.st_gid),
                                   static_cast<gint64>(found.st_mtim.tv_sec),
                                   static_cast<gint64>(found.st_mtim.tv_nsec),
                                   static_cast<gint64>(found.st_ctim.tv_sec),
                                   static_cast<gint64>(found.st_ctim.tv_nsec)};
  return TRUE;
}

extern "C" void mirelo_file_lock_release(MireloFileLock *lock) {
  if (lock == NULL)
    return;
  lock->~MireloFileLock();
  g_free(lock);
}

extern "C" gboolean mirelo_replace_file_at(int directory_fd, const gchar *directory_path,
                                          const gchar *name, const MireloFileOwner *owner,
                                          const gchar *contents, gsize length, gint mode,
                                          GError **error) {
  g_return_val_if_fail(directory_fd >= 0, FALSE);
  g_return_val_if_fail(directory_path != NULL && name != NULL, FALSE);
  g_return_val_if_fail(contents != NULL || length == 0, FALSE);
  LockPtr lock(mirelo_file_lock_at(directory_fd, directory_path, name, owner, error));
  return lock && mirelo_file_lock_replace(lock.get(), owner, contents, length, mode, error);
}

extern "C" gboolean mirelo_set_file_contents_with_sync_mode(const gchar *filepath,
                                                           const gchar *contents, gsize length,
                                                           gint mode, GError **error) {
  g_return_val_if_fail(filepath != NULL, FALSE);
  g_return_val_if_fail(contents != NULL || length == 0, FALSE);

  ResolvedPath resolved;
  if (!resolve_path(filepath, &resolved))
    return report_step_failure(error, errno, "resolve", filepath);
  const Target target{resolved.directory.get(), resolved.directory_path.get(),
                      resolved.name.get(), nullptr, nullptr, nullptr};
  if (resolved.exists && !S_ISREG(resolved.status.st_mode))
    return refuse_not_regular(error, target, resolved.status);
  if (resolved.exists && !may_take_over(target, resolved.status, error))
    return FALSE;
  const MireloFileOwner owner{resolved.status.st_uid, resolved.status.st_gid};
  return mirelo_replace_file_at(target.directory_fd, target.directory_path, target.name,
                                resolved.exists ? &owner : nullptr, contents, length, mode, error);
}

extern "C" gboolean mirelo_set_file_mode_at(int directory_fd, const gchar *directory_path,
                                           const gchar *name, gint mode, GError **error) {
  g_return_val_if_fail(directory_fd >= 0, FALSE);
  g_return_val_if_fail(directory_path != NULL && name != NULL, FALSE);
  LockPtr lock(mirelo_file_lock_at(directory_fd, directory_path, name, nullptr, error));
  return lock && mirelo_file_lock_set_mode(lock.get(), mode, error);
}

extern "C" gboolean mirelo_set_file_mode_with_sync(const gchar *filepath, gint mode,
                                                  GError **error) {
  g_return_val_if_fail(filepath != NULL, FALSE);

  ResolvedPath resolved;
  if (!resolve_path(filepath, &resolved))
    return report_step_failure(error, errno, "resolve", filepath);
  if (!resolved.exists)
    return report_step_failure(error, ENOENT, "change permissions of", filepath);
  return mirelo_set_file_mode_at(resolved.directory.get(), resolved.directory_path.get(),
                                 resolved.name.get(), mode, error);
}
