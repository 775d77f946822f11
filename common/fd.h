// Fd: a move-only owner of a file descriptor, closed on every path out of its scope.
// Internal and header only; shared by the library, the companion and the tool.
#ifndef VEXLO_COMMON_FD_H
#define VEXLO_COMMON_FD_H

#include <errno.h>
#include <unistd.h>

#include <utility>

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
  // Closing on the way out keeps errno: a caller may still be about to report it.
  ~Fd() {
    if (fd_ >= 0) {
      const int saved_errno = errno;
      ::close(fd_);
      errno = saved_errno;
    }
  }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Closes now and returns close()'s result, for callers that must hear of a late error.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

#endif
