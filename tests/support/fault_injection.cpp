// The interposed definitions must be the plain symbols, not the large-file aliases the headers
// would otherwise redirect them to on 32-bit targets.
#undef _FILE_OFFSET_BITS

#include "fault_injection.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "syscall_seam.h"

namespace fault_injection {
namespace {

std::atomic<Step> armed{Step::kNone};
std::atomic<int> armed_errno{0};
std::atomic<int> hit_count{0};
std::atomic<int> rename_count{0};
std::atomic<int> directory_sync_count{0};
std::atomic<int> file_sync_count{0};
std::atomic<int> temp_fd{-1};
std::atomic<int> lock_fd{-1};
std::atomic<int> directory_fd{-1};

// The C library's own definition of @name, found behind this program's.
template <typename Function>
Function real(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Fails the call when @step is armed: sets errno and counts the hit.
bool fire(Step step) {
  // The step stays armed after a hit, so later matching calls fail as well and hits() can exceed
  // 1.
  if (armed.load() != step)
    return false;
  ++hit_count;
  errno = armed_errno.load();
  return true;
}

// What a program that takes no writers' lock does: writes its own version and renames it over
// the name, which the lock cannot stop.
void replace_without_lock(int directory, const char *name) {
  static const char other[] = "[g]\nother=1\n";
  const int fd = real<int (*)(int, const char *, int, ...)>("openat")(
      directory, ".other-program", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  const bool written = real<ssize_t (*)(int, const void *, size_t)>("write")(
                           fd, other, sizeof other - 1) == static_cast<ssize_t>(sizeof other - 1);
  real<int (*)(int)>("close")(fd);
  if (written)
    real<int (*)(int, const char *, int, const char *)>("renameat")(directory, ".other-program",
                                                                   directory, name);
}

bool is_temp(int fd) { return fd >= 0 && fd == temp_fd.load(); }
bool is_lock(int fd) { return fd >= 0 && fd == lock_fd.load(); }
bool is_directory(int fd) { return fd >= 0 && fd == directory_fd.load(); }

// Shared by the open calls: the write opens its directory with O_DIRECTORY, creates its lock
// unnamed with O_TMPFILE (or, where a file system cannot, under a name of its own) and its
// temporary file with O_CREAT | O_EXCL. @open_function opens @path with @flags and @mode.
template <typename Open>
int tracked_open(Open open_function, const char *path, int flags) {
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  const bool directory = (flags & O_DIRECTORY) != 0 && !unnamed;
  const bool creates = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  const bool creates_lock = unnamed || (creates && strstr(path, ".mirelo-lock") != nullptr);
  const bool creates_temp = creates && !creates_lock;
  if (armed.load() != Step::kNone) {
    if (directory && fire(Step::kOpenDirectory))
      return -1;
    if (creates_temp && fire(Step::kCreateTemp))
      return -1;
    if (creates_lock && fire(Step::kCreateLock))
      return -1;
  }
  const int fd = open_function();
  if (fd >= 0 && directory)
    directory_fd = fd;
  if (fd >= 0 && creates_temp)
    temp_fd = fd;
  if (fd >= 0 && creates_lock)
    lock_fd = fd;
  return fd;
}

mode_t mode_argument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

void arm(Step step, int errno_value) {
  armed_errno = errno_value;
  hit_count = 0;
  rename_count = 0;
  directory_sync_count = 0;
  file_sync_count = 0;
  temp_fd = -1;
  lock_fd = -1;
  directory_fd = -1;
  armed = step;
}

// Leaves the counters alone, so hits() and renames() can still be read afterwards.
void disarm() { armed = Step::kNone; }

int hits() { return hit_count.load(); }

int renames() { return rename_count.load(); }
int directory_syncs() { return directory_sync_count.load(); }
int file_syncs() { return file_sync_count.load(); }

}  // namespace fault_injection

using fault_injection::Step;
using fault_injection::fire;
using fault_injection::is_directory;
using fault_injection::is_lock;
using fault_injection::is_temp;
using fault_injection::real;

extern "C" {

int open(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = fault_injection::mode_argument(flags, args);
  va_end(args);
  static const auto real_open = real<int (*)(const char *, int, ...)>("open");
  return fault_injection::tracked_open([&] { return real_open(path, flags, mode); }, path,
                                       flags);
}

int open64(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = fault_injection::mode_argument(flags, args);
  va_end(args);
  static const auto real_open = real<int (*)(const char *, int, ...)>("open64");
  return fault_injection::tracked_open([&] { return real_open(path, flags, mode); }, path,
                                       flags);
}

int openat(int directory, const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = fault_injection::mode_argument(flags, args);
  va_end(args);
  static const auto real_open = real<int (*)(int, const char *, int, ...)>("openat");
  return fault_injection::tracked_open([&] { return real_open(directory, path, flags, mode); },
                                       path, flags);
}

int openat64(int directory, const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = fault_injection::mode_argument(flags, args);
  va_end(args);
  static const auto real_open = real<int (*)(int, const char *, int, ...)>("openat64");
  return fault_injection::tracked_open([&] { return real_open(directory, path, flags, mode); },
                                       path, flags);
}

ssize_t write(int fd, const void *buffer, size_t count) {
  static const auto real_write = real<ssize_t (*)(int, const void *, size_t)>("write");
  // Writes to other descriptors, such as the test's own output, pass through untouched.
  if (is_temp(fd)) {
    switch (fault_injection::armed.load()) {
      case Step::kWrite:
        fire(Step::kWrite);
        return -1;
      case Step::kInterruptedWrite:
        // Must run before disarm(), or the hit would not be counted. The errno it sets is then
        // replaced by EINTR, whatever value arm() was given.
        fire(Step::kInterruptedWrite);
        fault_injection::disarm();  // only the first write is interrupted
        errno = EINTR;
        return -1;
      case Step::kShortWrites:
        // Cuts each write to a third, but never to nothing. A caller that loops over 10 bytes gets
        // 3, 2, 1, 1, 1 and 1 written, six hits, and the last single byte goes through uncounted.
        // The hit is counted here and not by fire(), as a short write is a success and sets no
        // errno.
        if (count > 1) {
          ++fault_injection::hit_count;
          count = count >= 3 ? count / 3 : 1;
        }
        break;
      default:
        break;
    }
  }
  return real_write(fd, buffer, count);
}

int flock(int fd, int operation) {
  if (is_lock(fd) && fire(Step::kLockLock))
    return -1;
  return real<int (*)(int, int)>("flock")(fd, operation);
}

int fchmod(int fd, mode_t mode) {
  if (is_temp(fd) && fire(Step::kChmod))
    return -1;
  return real<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

int fsync(int fd) {
  if (is_temp(fd) && fire(Step::kSync))
    return -1;
  if (is_directory(fd)) {
    ++fault_injection::directory_sync_count;
    if (fire(Step::kSyncDirectory))
      return -1;
  } else if (fd >= 0 && !is_temp(fd)) {
    ++fault_injection::file_sync_count;
    if (fire(Step::kSyncFile))
      return -1;
  }
  return real<int (*)(int)>("fsync")(fd);
}

int close(int fd) {
  const bool temp = is_temp(fd);
  if (temp)
    fault_injection::temp_fd = -1;
  if (is_lock(fd))
    fault_injection::lock_fd = -1;
  if (fd >= 0 && fd == fault_injection::directory_fd.load())
    fault_injection::directory_fd = -1;
  const int result = real<int (*)(int)>("close")(fd);
  // Linux frees the descriptor even when close reports an error, so the fault comes after.
  if (temp && fire(Step::kClose))
    return -1;
  return result;
}

int renameat(int from_directory, const char *from, int to_directory, const char *to) {
  // Counts attempts, including those failed on purpose. No descriptor of the file is passed here,
  // so every renameat() of the process counts and can be failed.
  ++fault_injection::rename_count;
  if (fire(Step::kRename))
    return -1;
  return real<int (*)(int, const char *, int, const char *)>("renameat")(from_directory, from,
                                                                          to_directory, to);
}

// The replace exchanges names, or renames into a free one; the lock made under a name of its own
// is renamed so too, and is not counted.
int renameat2(int from_directory, const char *from, int to_directory, const char *to,
              unsigned int flags) {
  const bool of_lock = strstr(to, ".mirelo-lock") != nullptr;
  if (!of_lock) {
    ++fault_injection::rename_count;
    if (fire(Step::kRename))
      return -1;
    if (fault_injection::armed.load() == Step::kReplacedMeanwhile &&
        fault_injection::hit_count.load() == 0) {
      ++fault_injection::hit_count;
      fault_injection::replace_without_lock(to_directory, to);
    }
  }
  return real<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2")(
      from_directory, from, to_directory, to, flags);
}

// The library opens its directory with openat2 when it can.
long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  const long result = syscall_seam::stand_in(number, args, [](const syscall_seam::Call &call) {
    return fault_injection::tracked_open(
        [&] { return static_cast<int>(syscall_seam::make(call)); }, syscall_seam::path_of(call),
        syscall_seam::flags_of(call));
  });
  va_end(args);
  return result;
}

}  // extern "C"
