// Existence, the read of a regular file and the load: for the reads, and for the changes.

#include "load.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "assertion.h"
#include "errors.h"
#include "fd.h"
#include "keyfile_text.h"
#include "local_error.h"
#include "pinned_open.h"
#include "vexlo_utility.h"

namespace vexlo_utility {

namespace {

// Nothing is there: no such name, or a component of the path is no directory, so nothing can be.
// Every other failure leaves it unknown.
bool is_absence(int errno_value) { return errno_value == ENOENT || errno_value == ENOTDIR; }

// One more byte than the file holds is needed for the terminating NUL.
bool too_large_for_memory(off_t size) {
  return static_cast<guint64>(size) > static_cast<guint64>(G_MAXSIZE - 1);
}

// Reads the whole of @fd, a regular file of @size bytes by its status, into a NUL-terminated
// buffer. A file that reports no size (as files of kernel file systems do) is read to its end.
CharPtr read_contents(int fd, const gchar *filepath, gsize size, gsize *ret_length,
                      GError **error) {
  const bool size_known = size > 0;
  gsize capacity = size_known ? size + 1 : 4096;
  CharPtr buffer(static_cast<gchar *>(g_try_malloc(capacity)));
  if (!buffer) {
    report_no_memory_for(error, filepath, capacity);
    return nullptr;
  }
  gsize length = 0;
  while (!size_known || length < size) {
    if (!size_known && length + 1 == capacity) {
      capacity *= 2;
      gchar *grown = static_cast<gchar *>(g_try_realloc(buffer.get(), capacity));
      if (grown == nullptr) {
        report_no_memory_for(error, filepath, capacity);
        return nullptr;
      }
      buffer.release();
      buffer.reset(grown);
    }
    const ssize_t got = read(fd, buffer.get() + length, capacity - 1 - length);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      report_read_failure(error, filepath, "Failed to read from file “%s”: %s", errno);
      return nullptr;
    }
    if (got == 0)
      break;
    length += static_cast<gsize>(got);
  }
  buffer.get()[length] = '\0';
  *ret_length = length;
  return buffer;
}


// Reads an opened regular file of the status @status (that of the descriptor itself) after
// checking that it fits in memory.
CharPtr read_opened_file(int fd, const gchar *filepath, const struct stat &status,
                         gsize *ret_length, GError **error) {
  if (too_large_for_memory(status.st_size)) {
    report_too_large(error, filepath, static_cast<guint64>(status.st_size));
    return nullptr;
  }
  return read_contents(fd, filepath, static_cast<gsize>(status.st_size), ret_length, error);
}

// What the loaded key file is for. Parsing stops at an embedded NUL byte: a reader just sees less,
// but a rewrite would silently drop everything after it, so loads for a change refuse such files.
enum class LoadPurpose { kRead, kChange };

KeyFilePtr parse_contents(const gchar *filepath, const CharPtr &contents, gsize length,
                          LoadPurpose purpose, GError **error) {
  if (!contents)
    return nullptr;
  KeyFilePtr key_file(g_key_file_new());
  LocalError inner;
  const gsize text_length = strlen(contents.get());
  if (purpose == LoadPurpose::kChange && text_length != length) {
    report_embedded_nul(error, filepath, text_length);
    return nullptr;
  }
  if (!g_key_file_load_from_data(key_file.get(), contents.get(), text_length, LOAD_FLAGS,
                                 inner.out())) {
    report_load_failure(error, map_key_file_error(inner.code()), filepath, inner);
    return nullptr;
  }
  return key_file;
}

}  // namespace

namespace {

// What the read's one-call open came to: the regular file opened, something else there (its
// status given), nothing there, or a path for the walk.
enum class DirectOpen { kOpened, kRefused, kAbsent, kWalk };

// A path without links, the usual one, is pinned in one call that refuses every link on the way
// and at the end (so that none slips past the rule below), its kind checked on the object pinned,
// and that object reopened through /proc, with no directory opened at all (common/pinned_open.h).
// Whatever else comes up (a link, a kernel or a sandbox without the call, no /proc, any failure)
// is left to the resolver's walk, which decides and reports it as it always has; nothing there
// (ENOENT) and anything but a regular file or a link are what the walk finds too.
DirectOpen open_without_links(const gchar *filepath, Fd *ret_file, struct stat *ret_status) {
#ifdef VEXLO_HAVE_OPENAT2
  if (*filepath == '\0' || g_str_has_suffix(filepath, "/"))
    return DirectOpen::kWalk;
  struct open_how how;
  memset(&how, 0, sizeof how);
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const Fd pinned(static_cast<int>(syscall(SYS_openat2, AT_FDCWD, filepath, &how, sizeof how)));
  if (!pinned.is_open())
    return errno == ENOENT ? DirectOpen::kAbsent : DirectOpen::kWalk;
  if (fstat(pinned.get(), ret_status) != 0 || S_ISLNK(ret_status->st_mode))
    return DirectOpen::kWalk;
  if (!S_ISREG(ret_status->st_mode))
    return DirectOpen::kRefused;
  *ret_file = Fd(open(ProcFdPath(pinned.get()).get(),
                      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return ret_file->is_open() ? DirectOpen::kOpened : DirectOpen::kWalk;
#else
  (void)filepath;
  (void)ret_file;
  (void)ret_status;
  return DirectOpen::kWalk;
#endif
}

}  // namespace

// The file is looked up as a change looks it up, every link on the way passing the rule that
// keeps another user's link in a sticky directory from being followed: a read through such a link
// would show root's file to her in what is printed or in a message quoting a line of it.
Presence file_exists(const gchar *filepath, ReadTarget *ret_found, GError **error) {
  VEXLO_ASSERT(filepath);
  switch (open_without_links(filepath, &ret_found->opened, &ret_found->status)) {
    case DirectOpen::kOpened:
    case DirectOpen::kRefused:
      ret_found->pinned_directly = true;
      return Presence::kPresent;
    case DirectOpen::kAbsent:
      return Presence::kAbsent;
    case DirectOpen::kWalk:
      break;
  }
  ResolvedPath *resolved = &ret_found->resolved;
  if (!resolve_path(filepath, resolved, ProcLinks::kByKernel)) {
    if (is_absence(errno))
      return Presence::kAbsent;
    report_lookup_failure(error, filepath, errno);
    return Presence::kFailed;
  }
  return resolved->exists ? Presence::kPresent : Presence::kAbsent;
}

Presence find_for_change(const gchar *filepath, ChangeTarget *target, GError **error) {
  ResolvedPath &resolved = target->resolved;
  if (!resolve_path(filepath, &resolved, ProcLinks::kByText, NamePin::kPin)) {
    if (resolved.pin_status_failed) {
      report_attributes_failure(error, filepath, errno);
      return Presence::kFailed;
    }
    if (resolved.no_path_reaches) {
      report_no_path_reaches(error, filepath);
      return Presence::kFailed;
    }
    if (is_absence(errno)) {
      target->directory_errno = errno;
      return Presence::kAbsent;
    }
    report_lookup_failure(error, filepath, errno);
    return Presence::kFailed;
  }
  if (!resolved.exists)
    return Presence::kAbsent;
  if (!S_ISREG(resolved.status.st_mode)) {
    report_not_regular_file(error, filepath, resolved.status.st_mode);
    return Presence::kFailed;
  }
  return Presence::kPresent;
}

namespace {

// Opens what @found names for reading, deciding on the object itself that it is a regular file
// before opening it for real (common/pinned_open.h): opening a FIFO would release a writer blocked
// on opening it, and a device may act on being opened, so a name that something else is swapped
// into between a lookup and an open must not be opened at all. Without /proc the name is opened
// again and checked once open. A name that became a link since it was looked up is refused, never
// followed. @ret_status is the status of what was opened. What the lookup pinned, when it did
// (@pinned, taken and let go of here), is opened rather than pinned again.
Fd open_regular_file(const gchar *filepath, const ResolvedPath &found, Fd *pinned,
                     struct stat *ret_status, GError **error) {
  const Fd pin(std::move(*pinned));
  if (!S_ISREG(found.status.st_mode)) {
    report_not_regular_file(error, filepath, found.status.st_mode);
    return Fd();
  }
  const int follow = found.kernel_link ? 0 : O_NOFOLLOW;
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  PinnedStep step;
  Fd file;
  if (pin.is_open()) {
    *ret_status = found.status;
    file = open_what_is_pinned(pin, found.directory.get(), found.name.get(), flags, follow,
                               ret_status, IsRegularFile(), &step);
  } else {
    file = open_regular_file_at(found.directory.get(), found.name.get(), flags, follow,
                                ret_status, &step);
  }
  switch (step) {
    case PinnedStep::kOpened:
      break;
    case PinnedStep::kPin:
    case PinnedStep::kOpen:
      report_lookup_failure(error, filepath, errno);
      break;
    case PinnedStep::kStatus:
      report_attributes_failure(error, filepath, errno);
      break;
    case PinnedStep::kRefused:
      report_not_regular_file(error, filepath, ret_status->st_mode);
      break;
  }
  return file;
}

// A change takes over the file it rewrites, by the one take-over rule (common/ownership.h),
// decided on the object opened: another user's file in a sticky directory that others may write
// is refused as the kernel's protected_regular rule refuses to open it for writing.
bool may_take_over(const gchar *filepath, const ResolvedPath &resolved, const struct stat &file,
                   GError **error) {
  switch (take_over_of(resolved.directory.get(), file.st_uid)) {
    case TakeOver::kAllowed:
      return true;
    case TakeOver::kForeign:
      report_foreign_file(error, filepath, resolved.path.get(), file.st_uid);
      return false;
    case TakeOver::kUnknown:
      break;
  }
  report_lookup_failure(error, filepath, errno);
  return false;
}

}  // namespace

CharPtr read_regular_file(const gchar *filepath, const ReadTarget &found, gsize *ret_length,
                          GError **error) {
  if (found.pinned_directly) {
    if (found.opened.is_open())
      return read_opened_file(found.opened.get(), filepath, found.status, ret_length, error);
    report_not_regular_file(error, filepath, found.status.st_mode);
    return nullptr;
  }
  struct stat status;
  Fd no_pin;
  Fd fd(open_regular_file(filepath, found.resolved, &no_pin, &status, error));
  if (!fd.is_open())
    return nullptr;
  return read_opened_file(fd.get(), filepath, status, ret_length, error);
}

namespace {

// In line in the read's frame, which every read takes.
inline __attribute__((always_inline)) KeyFilePtr load_for_read(const gchar *filepath,
                                                               const ReadTarget &found,
                                                               GError **error) {
  gsize length = 0;
  CharPtr contents(read_regular_file(filepath, found, &length, error));
  return parse_contents(filepath, contents, length, LoadPurpose::kRead, error);
}

}  // namespace

KeyFilePtr load_key_file(const gchar *filepath, const ReadTarget &found, GError **error) {
  return load_for_read(filepath, found, error);
}

// The name is opened in the resolved directory without following a link: one put there since
// the lookup fails the change instead of being read through.
KeyFilePtr load_change_target(const gchar *filepath, ChangeTarget *target, GError **error) {
  ResolvedPath &resolved = target->resolved;
  Fd fd(open_regular_file(filepath, resolved, &resolved.pinned, &target->read_status, error));
  if (!fd.is_open() || !may_take_over(filepath, resolved, target->read_status, error))
    return nullptr;
  target->contents = read_opened_file(fd.get(), filepath, target->read_status, &target->length,
                                      error);
  target->was_read = target->contents != nullptr;
  target->file = std::move(fd);
  return parse_contents(filepath, target->contents, target->length, LoadPurpose::kChange, error);
}

KeyFilePtr load_file_if_present(const gchar *filepath, bool *ret_absent, GError **error) {
  ReadTarget found;
  const Presence presence = file_exists(filepath, &found, error);
  *ret_absent = presence == Presence::kAbsent;
  if (presence != Presence::kPresent)
    return nullptr;
  return load_for_read(filepath, found, error);
}

KeyFilePtr load_existing_file(const gchar *filepath, AbsentFileReport report_absent,
                              GError **error) {
  bool absent = false;
  KeyFilePtr key_file(load_file_if_present(filepath, &absent, error));
  if (absent)
    report_absent(error, filepath);
  return key_file;
}

KeyFilePtr load_for_change(const gchar *filepath, ChangeTarget *target, gboolean *ret_existed,
                           GError **error) {
  const Presence presence = find_for_change(filepath, target, error);
  *ret_existed = presence == Presence::kPresent;
  switch (presence) {
    case Presence::kPresent:
      return load_change_target(filepath, target, error);
    case Presence::kAbsent:
      return KeyFilePtr(g_key_file_new());
    case Presence::kFailed:
      break;
  }
  return nullptr;
}

KeyFilePtr reload_for_change(const gchar *filepath, ChangeTarget *target, gboolean *ret_existed,
                             GError **error) {
  ResolvedPath &resolved = target->resolved;
  target->file = Fd();
  target->contents.reset();
  target->was_read = false;
  target->read_status = {};
  *ret_existed = FALSE;
  if (!path_resolver::look_at_name(&resolved, NamePin::kPin)) {
    if (resolved.pin_status_failed) {
      report_attributes_failure(error, filepath, errno);
      return nullptr;
    }
    if (errno == ENOENT)
      return KeyFilePtr(g_key_file_new());
    report_lookup_failure(error, filepath, errno);
    return nullptr;
  }
  *ret_existed = TRUE;
  return load_change_target(filepath, target, error);
}

}  // namespace vexlo_utility
