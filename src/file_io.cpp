// Existence, the read of a regular file, the load and the durable write through the companion.

#include "file_io.h"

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
#include "mirelo_file.h"
#include "vexlo_utility.h"

namespace vexlo_utility {

gboolean file_exists(const gchar *filepath) {
  VEXLO_ASSERT(filepath);
  return g_file_test(filepath, G_FILE_TEST_EXISTS);
}

namespace {

// A socket cannot even be opened (ENXIO); what is there is still worth naming.
void report_open_failure(GError **error, const gchar *filepath, int errno_value) {
  struct stat status;
  if (errno_value == ENXIO && stat(filepath, &status) == 0 && S_ISSOCK(status.st_mode))
    report_not_regular_file(error, filepath, status.st_mode);
  else
    report_read_failure(error, filepath, "Failed to open file “%s”: %s", errno_value);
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

}  // namespace

// The file is opened without blocking (a FIFO would otherwise wait for a writer) and never as a
// controlling terminal, then checked and read through the same descriptor, so what is checked is
// what is read: a FIFO, a device (such as /dev/zero, which never ends), a socket or a directory is
// refused before any of it is read.
CharPtr read_regular_file(const gchar *filepath, gsize *ret_length, GError **error,
                          mode_t *ret_mode) {
  Fd fd(open(filepath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.is_open()) {
    report_open_failure(error, filepath, errno);
    return nullptr;
  }
  struct stat status;
  if (fstat(fd.get(), &status) != 0) {
    report_read_failure(error, filepath, "Failed to get attributes of file “%s”: fstat() failed: %s",
                        errno);
    return nullptr;
  }
  if (!S_ISREG(status.st_mode)) {
    report_not_regular_file(error, filepath, status.st_mode);
    return nullptr;
  }
  if (ret_mode != nullptr)
    *ret_mode = status.st_mode;
  return read_contents(fd.get(), filepath, static_cast<gsize>(status.st_size), ret_length, error);
}

KeyFilePtr load_key_file(const gchar *filepath, LoadPurpose purpose, GError **error,
                         FileSnapshot *ret_snapshot) {
  gsize length = 0;
  mode_t file_mode = 0;
  CharPtr contents(read_regular_file(filepath, &length, error, &file_mode));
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
  if (ret_snapshot != nullptr) {
    ret_snapshot->contents = std::move(contents);
    ret_snapshot->length = length;
    ret_snapshot->permissions = file_mode & 07777;
  }
  return key_file;
}

// A replace applies the bits 0777 alone, so a file with set-id or sticky bits differs in mode from
// what any write leaves.
WriteNeed what_a_write_changes(const FileSnapshot *before, const gchar *text, gsize length,
                               gint mode) {
  if (before == nullptr || before->length != length ||
      memcmp(before->contents.get(), text, length) != 0)
    return WriteNeed::kContents;
  return permissions_need(*before, mode);
}

namespace {

// Changes only the permissions of a file whose text is already the new one. A file whose mode
// the caller may not change (one of another user, in a directory the caller may write) is
// replaced instead, as it would have been anyway; FALSE after reporting any other failure.
enum class ModeChange { kDone, kReplaceInstead, kFailed };

ModeChange change_mode_only(const gchar *filepath, gint mode, GError **error) {
  LocalError inner;
  if (mirelo_set_file_mode_with_sync(filepath, mode, inner.out()))
    return ModeChange::kDone;
  if (inner.matches(G_FILE_ERROR, G_FILE_ERROR_PERM))
    return ModeChange::kReplaceInstead;
  report_write_failure(error, filepath, inner);
  return ModeChange::kFailed;
}

}  // namespace

// Whether @before's permissions are those a replace with @mode would give.
WriteNeed permissions_need(const FileSnapshot &before, gint mode) {
  return before.permissions == (static_cast<mode_t>(mode) & 0777) ? WriteNeed::kNothing
                                                                  : WriteNeed::kModeOnly;
}

namespace {

// Whether what is left to do after the comparison with the file is done already: nothing to
// write, or a mode changed alone. kContents when the file is to be replaced after all.
WriteNeed settle_without_replace(WriteNeed need, const gchar *filepath, gint mode,
                                 GError **error, gboolean *ret_result) {
  *ret_result = TRUE;
  if (need != WriteNeed::kModeOnly)
    return need;
  switch (change_mode_only(filepath, mode, error)) {
    case ModeChange::kDone:
      return WriteNeed::kNothing;
    case ModeChange::kFailed:
      *ret_result = FALSE;
      return WriteNeed::kNothing;
    case ModeChange::kReplaceInstead:
      break;
  }
  return WriteNeed::kContents;
}

}  // namespace

// KEEP_EXISTING_MODE passes the file's whole st_mode word on, type bits included: the companion
// decides which bits it honours. Setting the same values again (at every boot, on every save of a
// settings page) would otherwise cost two syncs and an erase cycle of the flash each time; when
// no value changed, not even the text is made.
gboolean write_key_file(GKeyFile *key_file, const gchar *filepath, gint mode,
                        EncodingCheck encoding_check, GError **error,
                        const FileSnapshot *before) {
  if (mode == KEEP_EXISTING_MODE) {
    struct stat64 status;
    if (g_stat_wrapper(filepath, &status) < 0) {
      report_mode_lookup_failure(error, filepath);
      return FALSE;
    }
    mode = static_cast<gint>(status.st_mode);
  }
  gboolean result = TRUE;
  if (before != nullptr && before->values_unchanged &&
      settle_without_replace(permissions_need(*before, mode), filepath, mode, error, &result) ==
          WriteNeed::kNothing)
    return result;
  gsize length = 0;
  CharPtr text(g_key_file_to_data(key_file, &length, NULL));
  if (encoding_check == EncodingCheck::kNeeded &&
      !first_group_declares_utf8(text.get(), length, filepath, error))
    return FALSE;
  if (before != nullptr && !before->values_unchanged &&
      settle_without_replace(what_a_write_changes(before, text.get(), length, mode), filepath,
                             mode, error, &result) == WriteNeed::kNothing)
    return result;
  LocalError inner;
  const gboolean written =
      mirelo_set_file_contents_with_sync_mode(filepath, text.get(), length, mode, inner.out());
  if (!written)
    report_write_failure(error, filepath, inner);
  return written;
}

}  // namespace vexlo_utility

extern "C" int g_stat_wrapper(const gchar *filename, struct stat64 *buf) {
  return stat64(filename, buf);
}
