#include "source.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr char STANDARD_INPUT[] = "standard input";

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

}  // namespace

int read_standard_input(const FileName &name, GString *ret_text) {
  gchar buffer[16384];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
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

int ReadSource::open(const gchar *operand) {
  operand_ = operand;
  shown_ = operand;
  if (!is_standard_input(operand))
    return -1;
  shown_ = STANDARD_INPUT;
  memory_ = Fd(memfd_create("vexlo-param-stdin", MFD_CLOEXEC));
  if (!memory_.is_open())
    return fail_on(EXIT_STATUS_FAILED, name(), Subject{}, "Failed to make room for it: %s",
                   g_strerror(errno));
  path_.reset(g_strdup_printf("/proc/self/fd/%d", memory_.get()));
  StringPtr text(g_string_new(NULL));
  const int read = read_standard_input(name(), text.get());
  if (read >= 0)
    return read;
  if (!write_all(memory_.get(), text->str, text->len))
    return fail_on(EXIT_STATUS_FAILED, name(), Subject{}, "Failed to keep what was read: %s",
                   g_strerror(errno));
  return -1;
}
