// Opening what a name holds only once its kind is known, for names another user may swap or plant
// something at: the name is pinned with O_PATH (which opens nothing: a FIFO is not released, a
// device does not act), checked with fstat, and the object pinned is then reopened through
// /proc/self/fd, which reaches that same object whatever the name holds by then. Internal and
// header only; the library, the companion, the writers' lock and the tool open names so.
#ifndef VEXLO_COMMON_PINNED_OPEN_H
#define VEXLO_COMMON_PINNED_OPEN_H

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include "fd.h"

// The path through which the kernel reaches the very object that the descriptor @fd holds,
// whatever name it has (or none): "/proc/self/fd/<fd>".
class ProcFdPath {
 public:
  explicit ProcFdPath(int fd) { g_snprintf(text_, sizeof text_, "/proc/self/fd/%d", fd); }
  const char *get() const { return text_; }

 private:
  char text_[32];
};

// Pins @name in @directory_fd without following a link; @follow_flag 0 follows one.
inline Fd pin_name(int directory_fd, const char *name, int follow_flag = O_NOFOLLOW) {
  return Fd(openat(directory_fd, name, O_PATH | follow_flag | O_CLOEXEC));
}

// Opens the object @pinned holds with @flags (O_RDONLY or O_WRONLY, and others). Where /proc is
// not mounted the name is opened again, not blocking, without a controlling terminal and with
// @follow_flag, which leaves the race the pin closes: the caller checks what it opened.
// @ret_same_object, when given, says whether what was opened is the object pinned (whose status
// the caller then has already).
inline Fd reopen_pinned(const Fd &pinned, int directory_fd, const char *name, int flags,
                        int follow_flag = O_NOFOLLOW, bool *ret_same_object = nullptr) {
  Fd file(open(ProcFdPath(pinned.get()).get(), flags | O_CLOEXEC));
  const bool through_proc = file.is_open() || errno != ENOENT;
  if (!through_proc)
    file = Fd(openat(directory_fd, name,
                     flags | follow_flag | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (ret_same_object != nullptr)
    *ret_same_object = through_proc;
  return file;
}

// Where a pinned open stopped, for the caller's report; errno is that of the failed call.
enum class PinnedStep {
  kOpened,
  kPin,        // the name could not be pinned
  kStatus,     // the status of what is pinned, or of what was opened, could not be had
  kRefused,    // what is there (its status in *ret_status) is not what the caller opens
  kOpen,       // the reopen failed
};

// Opens what @pinned holds (the pin of @name in @directory_fd, @follow_flag as for pin_name(),
// of the status @ret_status) with @flags only when @accept takes that status, saying in @ret_step
// where it stopped. Without /proc what was opened is looked at again (into @ret_status) and must
// be accepted too, unless @check_again is false (a caller that checks what it opened itself).
template <typename Accept>
Fd open_what_is_pinned(const Fd &pinned, int directory_fd, const char *name, int flags,
                       int follow_flag, struct stat *ret_status, Accept accept,
                       PinnedStep *ret_step, bool check_again = true) {
  Fd file;  // the one object returned, so that it is built in the caller's place
  if (!accept(*ret_status)) {
    *ret_step = PinnedStep::kRefused;
    return file;
  }
  bool same_object = false;
  file = reopen_pinned(pinned, directory_fd, name, flags, follow_flag, &same_object);
  *ret_step = PinnedStep::kOpened;
  if (!file.is_open())
    *ret_step = PinnedStep::kOpen;
  else if (!same_object && check_again && fstat(file.get(), ret_status) != 0)
    *ret_step = PinnedStep::kStatus;
  else if (!same_object && check_again && !accept(*ret_status))
    *ret_step = PinnedStep::kRefused;
  if (*ret_step != PinnedStep::kOpened)
    file = Fd();
  return file;
}

// The one pinned open: pins @name in @directory_fd (@follow_flag as for pin_name()), and opens it
// as open_what_is_pinned() does, the status of what is pinned going to @ret_status.
template <typename Accept>
Fd open_pinned(int directory_fd, const char *name, int flags, int follow_flag,
               struct stat *ret_status, Accept accept, PinnedStep *ret_step,
               bool check_again = true) {
  Fd pinned(pin_name(directory_fd, name, follow_flag));
  if (!pinned.is_open() || fstat(pinned.get(), ret_status) != 0) {
    *ret_step = pinned.is_open() ? PinnedStep::kStatus : PinnedStep::kPin;
    return Fd();
  }
  return open_what_is_pinned(pinned, directory_fd, name, flags, follow_flag, ret_status, accept,
                             ret_step, check_again);
}

// A function object rather than a function, so that open_pinned() takes the test in line.
struct IsRegularFile {
  bool operator()(const struct stat &status) const { return S_ISREG(status.st_mode); }
};

// Opens the regular file at @name, and nothing else whatever is swapped in at the name meanwhile:
// a FIFO or a device is never opened.
inline Fd open_regular_file_at(int directory_fd, const char *name, int flags, int follow_flag,
                               struct stat *ret_status, PinnedStep *ret_step) {
  return open_pinned(directory_fd, name, flags, follow_flag, ret_status, IsRegularFile(),
                     ret_step);
}

#endif
