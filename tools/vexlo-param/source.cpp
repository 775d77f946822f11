#include "source.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char STANDARD_INPUT[] = "standard input";

// A read of at most @size bytes of @fd into @buffer that an interrupting signal does not cut short.
ssize_t read_some(int fd, gchar *buffer, gsize size) {
  ssize_t got;
  do
    got = read(fd, buffer, size);
  while (got < 0 && errno == EINTR);
  return got;
}

// Writes all of @length bytes of @data to @fd.
gboolean write_all(int fd, const gchar *data, gsize length) {
  while (length > 0) {
    const ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return FALSE;
    data += written;
    length -= static_cast<gsize>(written);
  }
  return TRUE;
}

// Copies the first @size bytes of @from into @to, or all of it when it has become shorter.
gboolean copy_contents(int from, int to, gsize size) {
  gchar buffer[16384];
  for (gsize copied = 0; copied < size;) {
    const ssize_t got = read_some(from, buffer, MIN(sizeof buffer, size - copied));
    if (got < 0)
      return FALSE;
    if (got == 0)
      break;
    if (!write_all(to, buffer, static_cast<gsize>(got)))
      return FALSE;
    copied += static_cast<gsize>(got);
  }
  return TRUE;
}

// Whether @path leads to the open file @fd: the memory file is reached through /proc, which a
// minimal system may not have mounted.
gboolean reaches(const gchar *path, int fd) {
  struct stat by_path;
  struct stat by_fd;
  return stat(path, &by_path) == 0 && fstat(fd, &by_fd) == 0 && by_path.st_dev == by_fd.st_dev &&
         by_path.st_ino == by_fd.st_ino;
}

// A regular file of a size that a read takes as its end (a file of kernel file systems reports
// none) and that fits in memory with the terminating NUL that the library's read adds.
gboolean is_copyable(const struct stat &status) {
  return S_ISREG(status.st_mode) && status.st_size > 0 &&
         static_cast<guint64>(status.st_size) <= static_cast<guint64>(G_MAXSIZE - 1);
}

}  // namespace

int read_standard_input(const FileName &name, GString *ret_text) {
  gchar buffer[16384];
  for (;;) {
    const ssize_t got = read_some(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0)
      return fail_on(EXIT_STATUS_FAILED, name, Subject{}, "Failed to read: %s", g_strerror(errno));
    if (got == 0)
      return -1;
    if (ret_text->len + static_cast<gsize>(got) > STANDARD_INPUT_LIMIT)
      return fail_on(EXIT_STATUS_FAILED, name, Subject{},
                     "more than %" G_GSIZE_FORMAT " bytes; a parameter file is not that large",
                     STANDARD_INPUT_LIMIT);
    g_string_append_len(ret_text, buffer, got);
  }
}

gboolean is_standard_input(const gchar *operand) { return strcmp(operand, "-") == 0; }

gboolean ReadSource::make_memory_file() {
  memory_ = Fd(memfd_create("vexlo-param-copy", MFD_CLOEXEC));
  if (!memory_.is_open())
    return FALSE;
  path_.reset(g_strdup_printf("/proc/self/fd/%d", memory_.get()));
  return TRUE;
}

int ReadSource::open(const gchar *operand) {
  operand_ = operand;
  shown_ = operand;
  if (!is_standard_input(operand))
    return -1;
  shown_ = STANDARD_INPUT;
  if (!make_memory_file())
    return fail_on(EXIT_STATUS_FAILED, name(), Subject{}, "Failed to make room for it: %s",
                   g_strerror(errno));
  StringPtr text(g_string_new(NULL));
  const int read = read_standard_input(name(), text.get());
  if (read >= 0)
    return read;
  if (!write_all(memory_.get(), text->str, text->len))
    return fail_on(EXIT_STATUS_FAILED, name(), Subject{}, "Failed to keep what was read: %s",
                   g_strerror(errno));
  return -1;
}

// The file is looked up before it is opened, as the library does it: opening a FIFO would
// release a writer blocked on opening it, and a device may act on being opened. The open neither
// blocks nor takes a controlling terminal in case something else was put there since.
gboolean ReadSource::copy_regular_file(const gchar *operand) {
  struct stat status;
  if (stat(operand, &status) != 0 || !is_copyable(status))
    return FALSE;
  Fd file(::open(operand, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.is_open() || fstat(file.get(), &status) != 0 || !is_copyable(status))
    return FALSE;
  return make_memory_file() && reaches(path_.get(), memory_.get()) &&
         copy_contents(file.get(), memory_.get(), static_cast<gsize>(status.st_size));
}

int ReadSource::open_snapshot(const gchar *operand) {
  const int opened = open(operand);
  if (opened >= 0 || is_standard_input(operand))
    return opened;
  if (!copy_regular_file(operand)) {
    path_.reset();
    memory_ = Fd();
  }
  return -1;
}
