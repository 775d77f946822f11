#include "source.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "path_resolver.h"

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
// none); its size is checked against the bound apart.
gboolean is_copyable(const struct stat &status) {
  return S_ISREG(status.st_mode) && status.st_size > 0;
}

guint64 bound = STANDARD_INPUT_LIMIT;

// The regular file @operand names, found as the library finds it (so that no link the library
// would refuse is followed) and opened without being opened for reading: a FIFO or a device put
// there is never opened. Its status goes to @ret_status; empty when there is no such file.
Fd pin_regular_file(const gchar *operand, struct stat *ret_status) {
  ResolvedPath found;
  if (!resolve_path(operand, &found, ProcLinks::kByKernel) || !found.exists ||
      !S_ISREG(found.status.st_mode))
    return Fd();
  const int follow = found.kernel_link ? 0 : O_NOFOLLOW;
  Fd pinned(openat(found.directory.get(), found.name.get(), O_PATH | follow | O_CLOEXEC));
  if (!pinned.is_open() || fstat(pinned.get(), ret_status) != 0 || !S_ISREG(ret_status->st_mode))
    return Fd();
  return pinned;
}

}  // namespace

guint64 read_bound() { return bound; }

gboolean set_read_bound(const gchar *text) {
  gchar *end = nullptr;
  if (!g_ascii_isdigit(text[0]))
    return FALSE;
  errno = 0;
  const guint64 count = g_ascii_strtoull(text, &end, 10);
  guint64 unit = 1;
  if (*end != '\0' && end[1] == '\0') {
    const gchar *const units = "KMG";
    const gchar *at = strchr(units, *end);
    if (at == nullptr)
      return FALSE;
    unit = G_GUINT64_CONSTANT(1) << (10 * (at - units + 1));
    ++end;
  }
  if (errno != 0 || *end != '\0' || count > G_MAXUINT64 / unit)
    return FALSE;
  bound = count * unit;
  return TRUE;
}

int read_standard_input(const FileName &name, GString *ret_text) {
  gchar buffer[16384];
  for (;;) {
    const ssize_t got = read_some(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0)
      return fail_on(EXIT_STATUS_FAILED, name, Subject{}, "Failed to read: %s", g_strerror(errno));
    if (got == 0)
      return -1;
    if (ret_text->len + static_cast<guint64>(got) > bound)
      return fail_on(EXIT_STATUS_FAILED, name, Subject{},
                     "more than %" G_GUINT64_FORMAT " bytes; a parameter file is not that large",
                     bound);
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
  if (!is_standard_input(operand)) {
    const int copied = copy_regular_file(operand);
    if (!path_)
      memory_ = Fd();
    return copied;
  }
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

// The size is checked on the object pinned, and the copy is made from that object, reopened
// through /proc/self/fd: whatever is renamed into the name meanwhile, nothing larger is read and
// nothing but a regular file is opened. The copy takes no more than the size checked, should the
// file grow.
int ReadSource::copy_regular_file(const gchar *operand) {
  struct stat status;
  Fd pinned(pin_regular_file(operand, &status));
  if (!pinned.is_open())
    return -1;
  if (static_cast<guint64>(status.st_size) > bound)
    return fail_on(EXIT_STATUS_FAILED, name(), Subject{},
                   "%" G_GUINT64_FORMAT " bytes, more than the bound of %" G_GUINT64_FORMAT
                   " bytes (--max-size)",
                   static_cast<guint64>(status.st_size), bound);
  if (!is_copyable(status))
    return -1;
  CharPtr pinned_path(g_strdup_printf("/proc/self/fd/%d", pinned.get()));
  Fd file(::open(pinned_path.get(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.is_open())
    return -1;
  if (make_memory_file() && reaches(path_.get(), memory_.get()) &&
      copy_contents(file.get(), memory_.get(), static_cast<gsize>(status.st_size)))
    return -1;
  path_.reset();
  return -1;
}

int ReadSource::open_snapshot(const gchar *operand) { return open(operand); }
