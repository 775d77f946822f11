// mirelo_file: replaces a file so that a reader, or the file system after a crash, sees either the
// old contents or the whole new contents.
//
// The shape of the replace: a temporary file beside the target, write every byte, give it the
// target's owner and the asked permissions, fsync, check that the target's name still holds a
// regular file (or nothing), rename over it, fsync the directory. Any failure before the rename
// removes the temporary file and leaves the target untouched. Everything happens inside one open
// directory, so links on the path cannot move the write elsewhere once the caller has resolved it.
//
// The temporary file's life cycle. Every writer of a target first tries the same name,
// ".<name>.mirelo-tmp", which no other program has a reason to use, and holds the file locked
// (flock) from just after creating it until after its rename. A writer killed on the way leaves
// the file behind, unlocked; the next writer that finds the name taken opens what is there without
// following links, locks it, and removes it only when it is an abandoned temporary file: a regular
// file of this user (for root, also of the target's owner, to whom the file was being given) with
// one link, or with two when the other is the target itself (a power cut between the rename and
// the directory's sync can leave the temporary name beside the target as a second name of the new
// file; removing that name loses nothing), and that the name still points to. While a writer holds
// that lock and the name points to the locked file, no other writer can change the name (creating
// uses O_EXCL; removing needs the lock), so a live writer's file is never removed. A name held by
// a live writer is waited for, within a bound. Anything else at the name (a link, a directory,
// another user's file, a file with other links) is never touched: the write then goes through a
// name with a random part, created exclusively, so nobody can make a write fail or wait by
// planting something beforehand. Such a name is only ever used when the usual one is blocked, and
// its file is removed on every failure; only a writer killed while using one leaves it behind.
// The cost of a write therefore does not depend on what else the directory holds, and a crash
// leaves at most one temporary file per target under the usual name.

#include "mirelo_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "bounded_wait.h"
#include "fd.h"
#include "file_kind.h"
#include "glib_holders.h"
#include "path_resolver.h"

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

// Where the contents go: a name inside an open directory, and the owner to keep.
struct Target {
  int directory_fd;
  const gchar *directory_path;
  const gchar *name;
  const MireloFileOwner *owner;  // nullptr when there was no file
};

gboolean report_target_failure(GError **error, int errno_value, const gchar *step,
                               const Target &target) {
  return report_temp_failure(error, errno_value, step, target.directory_path, target.name);
}

// Renaming over a device node, a FIFO, a socket or a link would swap a system object (or a link
// the caller keeps) for a plain file.
gboolean refuse_unless_regular(GError **error, const Target &target, const struct stat &found) {
  CharPtr path(g_build_filename(target.directory_path, target.name, NULL));
  g_set_error(error, G_FILE_ERROR, S_ISDIR(found.st_mode) ? G_FILE_ERROR_ISDIR : G_FILE_ERROR_FAILED,
              "Failed to replace '%s': it is %s, not a regular file", path.get(),
              S_ISLNK(found.st_mode) ? "a symbolic link" : describe_file_type(found.st_mode));
  return FALSE;
}

// The target's name must still hold a regular file or nothing: the file the contents were computed
// from, or another writer's newer version of it.
gboolean check_still_replaceable(const Target &target, GError **error) {
  struct stat found;
  if (fstatat(target.directory_fd, target.name, &found, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? TRUE : report_target_failure(error, errno, "look up", target);
  return S_ISREG(found.st_mode) ? TRUE : refuse_unless_regular(error, target, found);
}

// The longest name the directory takes, and what the temporary names add to the target's.
constexpr gsize kMostNameBytes = NAME_MAX;
constexpr char kTempSuffix[] = ".mirelo-tmp";
constexpr gsize kRandomBytes = 9;  // 72 bits: as good as unguessable

// ".<name><tail>", within NAME_MAX: a name too long for that keeps its beginning and gets a hash
// of the whole, so that two long names of one directory still get different temporary names.
CharPtr temp_name_with(const gchar *name, const gchar *tail) {
  const gsize room = kMostNameBytes - 1 - strlen(tail);
  if (strlen(name) <= room)
    return CharPtr(g_strconcat(".", name, tail, NULL));
  CharPtr hash(g_strdup_printf("~%08x", g_str_hash(name)));
  CharPtr start(g_strndup(name, room - strlen(hash.get())));
  return CharPtr(g_strconcat(".", start.get(), hash.get(), tail, NULL));
}

// A name of the same form that nobody can guess ahead, for when the usual one is blocked.
CharPtr unpredictable_temp_name(const gchar *name) {
  guchar random_bytes[kRandomBytes];
  if (getrandom(random_bytes, sizeof random_bytes, 0) != sizeof random_bytes)
    return nullptr;
  gchar tail[sizeof kTempSuffix + 1 + 2 * kRandomBytes];
  gchar *at = tail + g_strlcpy(tail, kTempSuffix, sizeof tail);
  *at++ = '.';
  for (guchar byte : random_bytes)
    at += g_snprintf(at, 3, "%02x", byte);
  return temp_name_with(name, tail);
}

bool is_same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether @name in @directory_fd still points to the file that @fd has open.
bool name_points_to(int directory_fd, const gchar *name, const struct stat &opened) {
  struct stat named;
  return fstatat(directory_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         is_same_file(named, opened);
}

int lock_exclusively(int fd) {
  return lock_within_bound([fd] { return flock(fd, LOCK_EX | LOCK_NB); });
}

// Whether this writer may take @opened, found at the usual temporary name, for an abandoned
// temporary file: a regular file this library could have left, with no name but that one and
// possibly the target's own.
bool may_be_ours(const struct stat &opened, const Target &target) {
  const uid_t user = geteuid();
  const bool owned = opened.st_uid == user ||
                     (user == 0 && target.owner != nullptr && opened.st_uid == target.owner->uid);
  if (!S_ISREG(opened.st_mode) || !owned)
    return false;
  if (opened.st_nlink == 1)
    return true;
  return opened.st_nlink == 2 && name_points_to(target.directory_fd, target.name, opened);
}

// What clear_taken_name() found.
enum class NameState { kFree, kForeign, kBusy, kFailed };

// The usual temporary name is taken. Waits for a live writer to finish with it, or removes an
// abandoned file; returns kFree when the name may be tried again.
NameState clear_taken_name(const Target &target, const gchar *name, GError **error) {
  const int directory_fd = target.directory_fd;
  Fd fd(openat(directory_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.is_open()) {
    if (errno == ENOENT)
      return NameState::kFree;  // its writer renamed it meanwhile
    if (errno == ELOOP || errno == ENXIO || errno == EACCES)
      return NameState::kForeign;
    report_temp_failure(error, errno, "open temporary file", target.directory_path, name);
    return NameState::kFailed;
  }
  struct stat opened;
  if (fstat(fd.get(), &opened) != 0) {
    report_temp_failure(error, errno, "open temporary file", target.directory_path, name);
    return NameState::kFailed;
  }
  // Renamed into place and then replaced by yet another writer: gone from the directory.
  if (opened.st_nlink == 0)
    return NameState::kFree;
  if (!may_be_ours(opened, target))
    return NameState::kForeign;
  // A live writer holds the lock until it has renamed the file away; then the name is free.
  if (lock_exclusively(fd.get()) != 0) {
    if (errno == EWOULDBLOCK)
      return NameState::kBusy;
    report_temp_failure(error, errno, "lock temporary file", target.directory_path, name);
    return NameState::kFailed;
  }
  if (name_points_to(directory_fd, name, opened))
    unlinkat(directory_fd, name, 0);
  return NameState::kFree;
}

gboolean report_busy(GError **error, const Target &target, const gchar *name) {
  CharPtr path(g_build_filename(target.directory_path, name, NULL));
  g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_AGAIN,
              "Failed to lock temporary file '%s': another writer has held it for %d seconds",
              path.get(), static_cast<int>(kMostLockWaitMicroseconds / G_USEC_PER_SEC));
  return FALSE;
}

// A temporary file that this write created and holds locked; removed by name, while still
// locked, unless it was committed (renamed into place).
class TempFile {
 public:
  explicit TempFile(const Target &target) : target_(target) {}
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  ~TempFile() {
    if (owned_ && !committed_) {
      const int saved_errno = errno;
      unlinkat(target_.directory_fd, name_.get(), 0);
      errno = saved_errno;
    }
  }

  // Creates the file and locks it, clearing what a killed writer left at the usual name.
  gboolean create(GError **error);
  int fd() const { return fd_.get(); }
  const gchar *name() const { return name_.get(); }
  const struct stat &status() const { return status_; }
  void commit() { committed_ = true; }
  // Closes the file, which releases the lock: only once it has been renamed away.
  int close() { return fd_.close(); }

 private:
  // What one try at creating the file under @name_ came to.
  enum class Created { kYes, kTaken, kLost, kFailed };
  Created create_once(GError **error);

  const Target &target_;
  CharPtr name_;
  Fd fd_;
  struct stat status_ = {};
  bool owned_ = false;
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
  // Between the create and the lock another writer may have taken the file for an abandoned one
  // and removed it: it then has no name left, and the try starts again.
  if (lock_exclusively(fd.get()) != 0) {
    if (errno == EWOULDBLOCK)
      errno = ENOLCK;
    report_temp_failure(error, errno, "lock temporary file", target_.directory_path, name_.get());
    return Created::kFailed;
  }
  if (fstat(fd.get(), &status_) != 0) {
    report_temp_failure(error, errno, "create temporary file in", target_.directory_path, "");
    return Created::kFailed;
  }
  if (status_.st_nlink == 0)
    return Created::kLost;
  fd_ = std::move(fd);
  owned_ = true;
  return Created::kYes;
}

// Each round either creates the file or waits for, or clears, the one in the way, so a round
// that has to start again follows another writer's progress; the bound only stops a livelock.
constexpr int kMostCreateRounds = 1000;

gboolean TempFile::create(GError **error) {
  name_ = temp_name_with(target_.name, kTempSuffix);
  for (int round = 0; round < kMostCreateRounds; ++round) {
    switch (create_once(error)) {
      case Created::kYes:
        return TRUE;
      case Created::kFailed:
        return FALSE;
      case Created::kLost:
        continue;
      case Created::kTaken:
        break;
    }
    if (g_str_has_suffix(name_.get(), kTempSuffix)) {
      switch (clear_taken_name(target_, name_.get(), error)) {
        case NameState::kFree:
          continue;
        case NameState::kBusy:
          return report_busy(error, target_, name_.get());
        case NameState::kFailed:
          return FALSE;
        case NameState::kForeign:
          break;
      }
    }
    name_ = unpredictable_temp_name(target_.name);
    if (!name_)
      return report_temp_failure(error, errno, "create temporary file in", target_.directory_path,
                                 "");
  }
  g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_AGAIN,
              "Failed to create temporary file in '%s': other writers kept taking '%s'",
              target_.directory_path, name_.get());
  return FALSE;
}

// Writes every byte, going on after short and interrupted writes; errno tells why it failed.
gboolean write_all(int fd, const gchar *contents, gsize length) {
  while (length > 0) {
    const gsize chunk = MIN(length, static_cast<gsize>(SSIZE_MAX));
    const ssize_t written = ::write(fd, contents, chunk);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return FALSE;
    }
    contents += written;
    length -= static_cast<gsize>(written);
  }
  return TRUE;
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

gboolean replace_file(const Target &target, const gchar *contents, gsize length, gint mode,
                      GError **error) {
  TempFile temp(target);
  if (!temp.create(error) || !fill_temp_file(temp, target, contents, length, mode, error) ||
      !check_still_replaceable(target, error))
    return FALSE;
  if (renameat(target.directory_fd, temp.name(), target.directory_fd, target.name) != 0)
    return report_target_failure(error, errno, "rename temporary file over", target);
  temp.commit();

  // Without this the rename itself may be lost in a power cut, bringing the old file back.
  if (fsync(target.directory_fd) != 0)
    return report_step_failure(error, errno, "sync directory", target.directory_path);
  // The data was synced already; a late error (network file systems report them here) is still
  // reported, with the new contents in place.
  if (temp.close() != 0)
    return report_target_failure(error, errno, "close", target);
  return TRUE;
}

}  // namespace

extern "C" gboolean mirelo_replace_file_at(int directory_fd, const gchar *directory_path,
                                          const gchar *name, const MireloFileOwner *owner,
                                          const gchar *contents, gsize length, gint mode,
                                          GError **error) {
  g_return_val_if_fail(directory_fd >= 0, FALSE);
  g_return_val_if_fail(directory_path != NULL && name != NULL, FALSE);
  g_return_val_if_fail(contents != NULL || length == 0, FALSE);
  const Target target{directory_fd, directory_path, name, owner};
  return replace_file(target, contents, length, mode, error);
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
                      resolved.name.get(), nullptr};
  if (resolved.exists && !S_ISREG(resolved.status.st_mode))
    return refuse_unless_regular(error, target, resolved.status);
  const MireloFileOwner owner{resolved.status.st_uid, resolved.status.st_gid};
  return mirelo_replace_file_at(target.directory_fd, target.directory_path, target.name,
                                resolved.exists ? &owner : nullptr, contents, length, mode, error);
}

// The name is opened without following a link and checked to be a regular file, so that the mode
// goes to nothing else; the file keeps its inode, so readers holding it open see the change too.
extern "C" gboolean mirelo_set_file_mode_at(int directory_fd, const gchar *directory_path,
                                           const gchar *name, gint mode, GError **error) {
  g_return_val_if_fail(directory_fd >= 0, FALSE);
  g_return_val_if_fail(directory_path != NULL && name != NULL, FALSE);
  const Target target{directory_fd, directory_path, name, nullptr};
  Fd fd(openat(directory_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.is_open())
    return report_target_failure(error, errno, "open", target);
  struct stat opened;
  if (fstat(fd.get(), &opened) != 0)
    return report_target_failure(error, errno, "open", target);
  if (!S_ISREG(opened.st_mode))
    return refuse_unless_regular(error, target, opened);
  if (fchmod(fd.get(), static_cast<mode_t>(mode) & 07777) != 0)
    return report_target_failure(error, errno, "change permissions of", target);
  if (fsync(fd.get()) != 0)
    return report_target_failure(error, errno, "sync", target);
  if (fd.close() != 0)
    return report_target_failure(error, errno, "close", target);
  return TRUE;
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
