// mirelo_file: replaces a file so that a reader, or the file system after a crash, sees either the
// old contents or the whole new contents.
//
// The shape of the replace: a temporary file beside the target under one well-known name, write
// every byte, give it the target's owner and the asked permissions, fsync, rename over the target,
// fsync the directory. Any failure before the rename removes the temporary file and leaves the
// target untouched.
//
// The temporary file's life cycle. Every writer of a target uses the same name, ".<name>.tmp", and
// holds the file locked (flock) from just after creating it until after its rename. A writer
// killed on the way leaves the file behind, unlocked; the next writer that finds the name taken
// opens what is there without following links, locks it, and removes it only when it is an
// abandoned temporary file: a regular file with one link, owned by this user (or any, for root),
// that the name still points to. While a writer holds that lock and the name points to the locked
// file, no other writer can change the name (creating uses O_EXCL; removing and renaming need the
// lock), so a live writer's file is never removed. A name held by a live writer is waited for.
// The cost of a write therefore does not depend on what else the directory holds, and a crash
// leaves at most one temporary file per target.

#include "mirelo_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "fd.h"
#include "file_kind.h"
#include "glib_holders.h"
#include "link_follower.h"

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

// The file that receives the contents: where the links lead, and what is there now.
struct Target {
  CharPtr path;
  CharPtr directory;
  CharPtr temp_name;  // the temporary file's name inside @directory
  bool exists = false;
  struct stat status = {};
};

// Only a regular file is replaced (or an absent one created): renaming over a device node, a
// FIFO or a socket would swap a system object for a plain file.
// A link is followed (the settings stay where the link puts them); a loop is refused.
gboolean resolve_target(const gchar *filepath, Target *target, GError **error) {
  FollowedPath followed;
  if (!follow_links(filepath, &followed))
    return report_step_failure(error, errno, "follow the links of", filepath);
  target->path = std::move(followed.path);
  target->exists = followed.exists;
  target->status = followed.status;
  if (target->exists && !S_ISREG(target->status.st_mode) && !S_ISLNK(target->status.st_mode)) {
    g_set_error(error, G_FILE_ERROR,
                S_ISDIR(target->status.st_mode) ? G_FILE_ERROR_ISDIR : G_FILE_ERROR_FAILED,
                "Failed to replace '%s': it is %s, not a regular file", target->path.get(),
                describe_file_type(target->status.st_mode));
    return FALSE;
  }
  target->directory.reset(g_path_get_dirname(target->path.get()));
  CharPtr base(g_path_get_basename(target->path.get()));
  target->temp_name.reset(g_strconcat(".", base.get(), ".tmp", NULL));
  return TRUE;
}

gboolean open_directory(const gchar *directory, Fd *ret_fd, GError **error) {
  Fd fd(::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.is_open())
    return report_step_failure(error, errno, "open directory", directory);
  *ret_fd = std::move(fd);
  return TRUE;
}

int lock_exclusively(int fd) {
  int result;
  do
    result = flock(fd, LOCK_EX);
  while (result != 0 && errno == EINTR);
  return result;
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

// What clear_taken_name() found.
enum class NameState { kFree, kForeign, kFailed };

// The temporary name is taken. Waits for a live writer to finish with it, or removes an abandoned
// file; returns kFree when the name may be tried again. Something that is not a temporary file of
// ours (a link, a directory, a file with other names or of another user) is never touched.
NameState clear_taken_name(int directory_fd, const gchar *name, const gchar *directory,
                           GError **error) {
  Fd fd(openat(directory_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.is_open()) {
    if (errno == ENOENT)
      return NameState::kFree;  // its writer renamed it meanwhile
    if (errno == ELOOP || errno == ENXIO || errno == EACCES)
      return NameState::kForeign;
    report_step_failure(error, errno, "open temporary file in", directory);
    return NameState::kFailed;
  }
  struct stat opened;
  if (fstat(fd.get(), &opened) != 0) {
    report_step_failure(error, errno, "open temporary file in", directory);
    return NameState::kFailed;
  }
  // Renamed into place and then replaced by yet another writer: gone from the directory.
  if (opened.st_nlink == 0)
    return NameState::kFree;
  const uid_t user = geteuid();
  if (!S_ISREG(opened.st_mode) || opened.st_nlink != 1 || (opened.st_uid != user && user != 0))
    return NameState::kForeign;
  // A live writer holds the lock until it has renamed the file away; then the name is free.
  if (lock_exclusively(fd.get()) != 0) {
    report_step_failure(error, errno, "lock temporary file in", directory);
    return NameState::kFailed;
  }
  if (name_points_to(directory_fd, name, opened))
    unlinkat(directory_fd, name, 0);
  return NameState::kFree;
}

// A temporary file that this write created and holds locked; removed by name, while still
// locked, unless it was committed (renamed into place).
class TempFile {
 public:
  TempFile(int directory_fd, const gchar *name) : directory_fd_(directory_fd), name_(name) {}
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  ~TempFile() {
    if (owned_ && !committed_) {
      const int saved_errno = errno;
      unlinkat(directory_fd_, name_, 0);
      errno = saved_errno;
    }
  }

  // Creates the file under its name and locks it, clearing what a killed writer left there.
  gboolean create(const gchar *directory, GError **error);
  int fd() const { return fd_.get(); }
  const struct stat &status() const { return status_; }
  void commit() { committed_ = true; }
  // Closes the file, which releases the lock: only once it has been renamed away.
  int close() { return fd_.close(); }

 private:
  int directory_fd_;
  const gchar *name_;
  Fd fd_;
  struct stat status_ = {};
  bool owned_ = false;
  bool committed_ = false;
};

// Each round either creates the file or waits for, or clears, the one in the way, so a round
// that has to start again follows another writer's progress; the bound only stops a livelock.
constexpr int kMostCreateRounds = 1000;

gboolean TempFile::create(const gchar *directory, GError **error) {
  for (int round = 0; round < kMostCreateRounds; ++round) {
    Fd fd(openat(directory_fd_, name_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0600));
    if (!fd.is_open()) {
      if (errno != EEXIST)
        return report_step_failure(error, errno, "create temporary file in", directory);
      switch (clear_taken_name(directory_fd_, name_, directory, error)) {
        case NameState::kFree:
          continue;
        case NameState::kForeign:
          g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_EXIST,
                      "Failed to create temporary file in '%s': '%s' is in the way and is not "
                      "a temporary file of this user",
                      directory, name_);
          return FALSE;
        case NameState::kFailed:
          return FALSE;
      }
    }
    // Between the create and the lock another writer may have taken the file for an abandoned
    // one; it then is no longer under the name, and the round starts again.
    if (lock_exclusively(fd.get()) != 0)
      return report_temp_failure(error, errno, "lock temporary file", directory, name_);
    if (fstat(fd.get(), &status_) == 0 && name_points_to(directory_fd_, name_, status_)) {
      fd_ = std::move(fd);
      owned_ = true;
      return TRUE;
    }
  }
  g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_AGAIN,
              "Failed to create temporary file in '%s': other writers kept taking '%s'", directory,
              name_);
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
void keep_owner(int fd, const struct stat &temp, const Target &target) {
  if (!target.exists ||
      (temp.st_uid == target.status.st_uid && temp.st_gid == target.status.st_gid))
    return;
  if (fchown(fd, target.status.st_uid, target.status.st_gid) == 0)
    return;
  if (temp.st_gid != target.status.st_gid)
    (void)fchown(fd, static_cast<uid_t>(-1), target.status.st_gid);
}

gboolean fill_temp_file(const TempFile &temp, const Target &target, const gchar *contents,
                        gsize length, gint mode, GError **error) {
  const gchar *directory = target.directory.get();
  const gchar *name = target.temp_name.get();
  if (!write_all(temp.fd(), contents, length))
    return report_temp_failure(error, errno, "write", directory, name);
  // A change of owner clears set-id bits, so it comes before the permissions.
  keep_owner(temp.fd(), temp.status(), target);
  // fchmod is not subject to the umask, so the file gets exactly the bits asked for; it comes
  // before fsync so that the sync covers the permissions too.
  if (fchmod(temp.fd(), static_cast<mode_t>(mode) & 0777) != 0)
    return report_temp_failure(error, errno, "set permissions of", directory, name);
  if (fsync(temp.fd()) != 0)
    return report_temp_failure(error, errno, "sync", directory, name);
  return TRUE;
}

}  // namespace

extern "C" gboolean mirelo_set_file_contents_with_sync_mode(const gchar *filepath,
                                                           const gchar *contents, gsize length,
                                                           gint mode, GError **error) {
  g_return_val_if_fail(filepath != NULL, FALSE);
  g_return_val_if_fail(contents != NULL || length == 0, FALSE);

  Target target;
  if (!resolve_target(filepath, &target, error))
    return FALSE;
  // Opened before anything is created: a directory that cannot be opened (and so could not be
  // synced after the rename) fails the call while the target is still untouched.
  Fd directory_fd;
  if (!open_directory(target.directory.get(), &directory_fd, error))
    return FALSE;

  TempFile temp(directory_fd.get(), target.temp_name.get());
  if (!temp.create(target.directory.get(), error) ||
      !fill_temp_file(temp, target, contents, length, mode, error))
    return FALSE;
  CharPtr target_name(g_path_get_basename(target.path.get()));
  if (renameat(directory_fd.get(), target.temp_name.get(), directory_fd.get(), target_name.get()) !=
      0)
    return report_step_failure(error, errno, "rename temporary file over", target.path.get());
  temp.commit();

  // Without this the rename itself may be lost in a power cut, bringing the old file back.
  if (fsync(directory_fd.get()) != 0)
    return report_step_failure(error, errno, "sync directory", target.directory.get());
  // The data was synced already; a late error (network file systems report them here) is still
  // reported, with the new contents in place.
  if (temp.close() != 0)
    return report_step_failure(error, errno, "close", target.path.get());
  return TRUE;
}

// The file is opened without following a link planted since the links were followed, and checked
// to be the regular file that was found, so that the mode goes to nothing else.
extern "C" gboolean mirelo_set_file_mode_with_sync(const gchar *filepath, gint mode,
                                                  GError **error) {
  g_return_val_if_fail(filepath != NULL, FALSE);

  Target target;
  if (!resolve_target(filepath, &target, error))
    return FALSE;
  if (!target.exists)
    return report_step_failure(error, ENOENT, "change permissions of", target.path.get());
  Fd fd(::open(target.path.get(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.is_open())
    return report_step_failure(error, errno, "open", target.path.get());
  struct stat opened;
  if (fstat(fd.get(), &opened) != 0)
    return report_step_failure(error, errno, "open", target.path.get());
  if (!S_ISREG(opened.st_mode) || !is_same_file(opened, target.status)) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                "Failed to change permissions of '%s': it was replaced meanwhile",
                target.path.get());
    return FALSE;
  }
  if (fchmod(fd.get(), static_cast<mode_t>(mode) & 0777) != 0)
    return report_step_failure(error, errno, "change permissions of", target.path.get());
  if (fsync(fd.get()) != 0)
    return report_step_failure(error, errno, "sync", target.path.get());
  if (fd.close() != 0)
    return report_step_failure(error, errno, "close", target.path.get());
  return TRUE;
}
