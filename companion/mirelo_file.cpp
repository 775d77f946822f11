// mirelo_file: replaces a file so that a reader, or the file system after a crash, sees either the
// old contents or the whole new contents.
//
// The shape of the replace: temporary file beside the target, write every byte, set permissions,
// fsync, close, rename over the target, fsync the directory. Any failure before the rename removes
// the temporary file and leaves the target untouched.

#include "mirelo_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace {

struct CharDeleter {
  void operator()(gchar *text) const { g_free(text); }
};
using CharPtr = std::unique_ptr<gchar, CharDeleter>;

// Owns a file descriptor; close() reports the result, destruction closes silently.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd &operator=(Fd &&other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      const int saved_errno = errno;
      ::close(fd_);
      errno = saved_errno;
    }
  }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// A temporary file that is unlinked when it goes out of scope unless it was committed (renamed
// into place).
class TempFile {
 public:
  explicit TempFile(gchar *path) : path_(path) {}
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  ~TempFile() {
    if (path_ && !committed_) {
      const int saved_errno = errno;
      ::unlink(path_.get());
      errno = saved_errno;
    }
  }

  const gchar *path() const { return path_.get(); }
  void commit() { committed_ = true; }

 private:
  CharPtr path_;
  bool committed_ = false;
};

// Reports a failed step with the errno it left; @errno_value must be saved right after the call.
gboolean report_step_failure(GError **error, int errno_value, const gchar *step,
                             const gchar *path) {
  g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno_value), "Failed to %s '%s': %s",
              step, path, g_strerror(errno_value));
  return FALSE;
}

// Follows a chain of symbolic links to the file that should receive the contents. Settings
// directories on devices are often links into persistent storage: replacing the link itself
// would detach the settings from it. A path that is not a link (or does not exist yet) is its own
// target; a link loop is left for the later steps to fail on.
gchar *resolve_target(const gchar *filepath) {
  CharPtr target(g_strdup(filepath));
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status;
    if (lstat(target.get(), &status) != 0 || !S_ISLNK(status.st_mode))
      break;
    CharPtr link_text(g_file_read_link(target.get(), NULL));
    if (!link_text)
      break;
    if (g_path_is_absolute(link_text.get())) {
      target = std::move(link_text);
    } else {
      CharPtr directory(g_path_get_dirname(target.get()));
      target.reset(g_build_filename(directory.get(), link_text.get(), NULL));
    }
  }
  return target.release();
}

gboolean write_all(int fd, const gchar *contents, gsize length, const gchar *temp_path,
                   GError **error) {
  while (length > 0) {
    const gsize chunk = MIN(length, static_cast<gsize>(SSIZE_MAX));
    const ssize_t written = ::write(fd, contents, chunk);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return report_step_failure(error, errno, "write", temp_path);
    }
    contents += written;
    length -= static_cast<gsize>(written);
  }
  return TRUE;
}

gboolean open_directory(const gchar *directory, Fd *ret_fd, GError **error) {
  Fd fd(::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.is_open())
    return report_step_failure(error, errno, "open directory", directory);
  *ret_fd = std::move(fd);
  return TRUE;
}

// Temporary files are named ".<target name>.XXXXXX", the X's being g_mkstemp's letters and digits.
constexpr gsize TEMP_SUFFIX_LENGTH = 6;

gboolean is_temp_file_name_of(const gchar *name, const gchar *base) {
  const gsize base_length = strlen(base);
  if (name[0] != '.' || strncmp(name + 1, base, base_length) != 0 || name[base_length + 1] != '.')
    return FALSE;
  const gchar *suffix = name + base_length + 2;
  if (strlen(suffix) != TEMP_SUFFIX_LENGTH)
    return FALSE;
  for (const gchar *c = suffix; *c; ++c)
    if (!g_ascii_isalnum(*c))
      return FALSE;
  return TRUE;
}

// Removes @name if it is a regular file that no writer holds locked, and still the same file
// when it is unlinked.
void remove_if_abandoned(int directory_fd, const gchar *name) {
  Fd fd(openat(directory_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened, named;
  if (!fd.is_open() || fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
    return;
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return;
  if (fstatat(directory_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
    unlinkat(directory_fd, name, 0);
}

// A writer killed before its rename leaves its temporary file behind; on a device with little
// storage these would pile up, so each write first removes those of its own target. A writer at
// work holds its temporary file locked, so only abandoned ones go. Best effort: a failure here
// never fails the write.
void remove_abandoned_temp_files(int directory_fd, const gchar *target) {
  const int scan_fd = fcntl(directory_fd, F_DUPFD_CLOEXEC, 0);
  if (scan_fd < 0)
    return;
  DIR *directory = fdopendir(scan_fd);
  if (directory == nullptr) {
    ::close(scan_fd);
    return;
  }
  CharPtr base(g_path_get_basename(target));
  while (const struct dirent *entry = readdir(directory))
    if (is_temp_file_name_of(entry->d_name, base.get()))
      remove_if_abandoned(directory_fd, entry->d_name);
  closedir(directory);
}

// The temporary file sits in the target's own directory so that the rename stays within one file
// system and is atomic. It is created owner-only and locked at once, which marks it as in use for
// remove_abandoned_temp_files(); its final permissions come just before the rename.
gboolean create_temp_file(const gchar *target, Fd *ret_fd, gchar **ret_path, GError **error) {
  CharPtr directory(g_path_get_dirname(target));
  CharPtr base(g_path_get_basename(target));
  CharPtr name(g_strdup_printf(".%s.XXXXXX", base.get()));
  CharPtr path(g_build_filename(directory.get(), name.get(), NULL));
  Fd fd(g_mkstemp_full(path.get(), O_WRONLY | O_CLOEXEC, 0600));
  if (!fd.is_open())
    return report_step_failure(error, errno, "create temporary file for", target);
  if (flock(fd.get(), LOCK_EX) != 0) {
    const int saved_errno = errno;
    ::unlink(path.get());
    return report_step_failure(error, saved_errno, "lock temporary file", path.get());
  }
  *ret_fd = std::move(fd);
  *ret_path = path.release();
  return TRUE;
}

gboolean fill_temp_file(Fd *fd, const gchar *temp_path, const gchar *contents, gsize length,
                        gint mode, GError **error) {
  if (!write_all(fd->get(), contents, length, temp_path, error))
    return FALSE;
  // fchmod is not subject to the umask, so the file gets exactly the bits asked for; it comes
  // before fsync so that the sync covers the permissions too.
  if (fchmod(fd->get(), static_cast<mode_t>(mode) & 0777) != 0)
    return report_step_failure(error, errno, "set permissions of", temp_path);
  if (fsync(fd->get()) != 0)
    return report_step_failure(error, errno, "sync", temp_path);
  // close can report a deferred write error (network file systems do).
  if (fd->close() != 0)
    return report_step_failure(error, errno, "close", temp_path);
  return TRUE;
}

}  // namespace

extern "C" gboolean mirelo_set_file_contents_with_sync_mode(const gchar *filepath,
                                                           const gchar *contents, gsize length,
                                                           gint mode, GError **error) {
  g_return_val_if_fail(filepath != NULL, FALSE);
  g_return_val_if_fail(contents != NULL || length == 0, FALSE);

  CharPtr target(resolve_target(filepath));
  CharPtr directory(g_path_get_dirname(target.get()));
  // Opened before anything is created: a directory that cannot be opened (and so could not be
  // synced after the rename) fails the call while the target is still untouched.
  Fd directory_fd;
  if (!open_directory(directory.get(), &directory_fd, error))
    return FALSE;

  remove_abandoned_temp_files(directory_fd.get(), target.get());
  Fd temp_fd;
  gchar *raw_temp_path = nullptr;
  if (!create_temp_file(target.get(), &temp_fd, &raw_temp_path, error))
    return FALSE;
  TempFile temp(raw_temp_path);
  if (!fill_temp_file(&temp_fd, temp.path(), contents, length, mode, error))
    return FALSE;
  if (rename(temp.path(), target.get()) != 0)
    return report_step_failure(error, errno, "rename temporary file over", target.get());
  temp.commit();

  // Without this the rename itself may be lost in a power cut, bringing the old file back.
  if (fsync(directory_fd.get()) != 0)
    return report_step_failure(error, errno, "sync directory", directory.get());
  return TRUE;
}
