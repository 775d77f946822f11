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

namespace {

// Nothing is there: no such name, or a component of the path is no directory, so nothing can be.
// Every other failure leaves it unknown.
bool is_absence(int errno_value) { return errno_value == ENOENT || errno_value == ENOTDIR; }

void report_lookup_failure(GError **error, const gchar *filepath, int errno_value) {
  report_read_failure(error, filepath, "Failed to open file “%s”: %s", errno_value);
}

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


// Reads an opened file after checking on its descriptor that it is (still) a regular file that
// fits in memory: what is checked is what is read.
CharPtr read_opened_file(int fd, const gchar *filepath, struct stat *ret_status,
                         gsize *ret_length, GError **error) {
  if (fstat(fd, ret_status) != 0) {
    report_read_failure(error, filepath, "Failed to get attributes of file “%s”: fstat() failed: %s",
                        errno);
    return nullptr;
  }
  if (!S_ISREG(ret_status->st_mode)) {
    report_not_regular_file(error, filepath, ret_status->st_mode);
    return nullptr;
  }
  if (too_large_for_memory(ret_status->st_size)) {
    report_too_large(error, filepath, static_cast<guint64>(ret_status->st_size));
    return nullptr;
  }
  return read_contents(fd, filepath, static_cast<gsize>(ret_status->st_size), ret_length, error);
}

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

// A directory that does not exist, in the companion's words, for the write that cannot happen.
gboolean report_missing_directory(GError **error, const gchar *filepath,
                                  const ChangeTarget &target) {
  LocalError inner;
  const int errno_value = target.directory_errno;
  g_set_error(inner.out(), G_FILE_ERROR, g_file_error_from_errno(errno_value),
              "Failed to open directory '%s': %s", target.resolved.directory_path.get(),
              g_strerror(errno_value));
  report_write_failure(error, filepath, inner);
  return FALSE;
}

}  // namespace

// One stat answers both whether the file is there and what it is; the open's fstat confirms it.
Presence file_exists(const gchar *filepath, struct stat *ret_status, GError **error) {
  VEXLO_ASSERT(filepath);
  if (stat(filepath, ret_status) == 0)
    return Presence::kPresent;
  if (is_absence(errno))
    return Presence::kAbsent;
  report_lookup_failure(error, filepath, errno);
  return Presence::kFailed;
}

Presence find_for_change(const gchar *filepath, ChangeTarget *target, GError **error) {
  ResolvedPath &resolved = target->resolved;
  if (!resolve_path(filepath, &resolved)) {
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

// Only a path that a lookup found to be a regular file is opened: opening a FIFO would release a
// writer blocked on opening it, and a device may act on being opened. The open neither blocks nor
// takes a controlling terminal in case something else was put there since.
CharPtr read_regular_file(const gchar *filepath, const struct stat &found, gsize *ret_length,
                          GError **error) {
  if (!S_ISREG(found.st_mode)) {
    report_not_regular_file(error, filepath, found.st_mode);
    return nullptr;
  }
  Fd fd(open(filepath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.is_open()) {
    report_lookup_failure(error, filepath, errno);
    return nullptr;
  }
  struct stat status;
  return read_opened_file(fd.get(), filepath, &status, ret_length, error);
}

KeyFilePtr load_key_file(const gchar *filepath, const struct stat &found, LoadPurpose purpose,
                         GError **error) {
  gsize length = 0;
  CharPtr contents(read_regular_file(filepath, found, &length, error));
  return parse_contents(filepath, contents, length, purpose, error);
}

// The name is opened in the resolved directory without following a link: one put there since
// the lookup fails the change instead of being read through.
KeyFilePtr load_key_file(const gchar *filepath, ChangeTarget *target, GError **error) {
  const ResolvedPath &resolved = target->resolved;
  Fd fd(openat(resolved.directory.get(), resolved.name.get(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.is_open()) {
    report_lookup_failure(error, filepath, errno);
    return nullptr;
  }
  target->contents = read_opened_file(fd.get(), filepath, &target->read_status, &target->length,
                                      error);
  target->was_read = target->contents != nullptr;
  return parse_contents(filepath, target->contents, target->length, LoadPurpose::kChange, error);
}

KeyFilePtr load_existing_file(const gchar *filepath, AbsentFileReport report_absent,
                              GError **error) {
  struct stat found;
  switch (file_exists(filepath, &found, error)) {
    case Presence::kPresent:
      return load_key_file(filepath, found, LoadPurpose::kRead, error);
    case Presence::kAbsent:
      report_absent(error, filepath);
      break;
    case Presence::kFailed:
      break;
  }
  return nullptr;
}

KeyFilePtr load_for_change(const gchar *filepath, ChangeTarget *target, gboolean *ret_existed,
                           GError **error) {
  const Presence presence = find_for_change(filepath, target, error);
  *ret_existed = presence == Presence::kPresent;
  switch (presence) {
    case Presence::kPresent:
      return load_key_file(filepath, target, error);
    case Presence::kAbsent:
      return KeyFilePtr(g_key_file_new());
    case Presence::kFailed:
      break;
  }
  return nullptr;
}

namespace {

// What writing the new text with a mode would change in the file a change read; kFailed when the
// new text was refused.
enum class WriteNeed { kNothing, kModeOnly, kContents, kFailed };

// Whether the file of @target already has the permission bits a replace with @mode gives.
WriteNeed permissions_need(const ChangeTarget &target, gint mode) {
  if (!target.was_read)
    return WriteNeed::kContents;
  return (target.read_status.st_mode & 07777) == (static_cast<mode_t>(mode) & 07777)
             ? WriteNeed::kNothing
             : WriteNeed::kModeOnly;
}

// Whether @text of @length bytes, written with @mode (a companion mode, of which the bits 07777
// are applied), would change the file of @target; a file that was not read always needs its
// contents.
WriteNeed what_a_write_changes(const ChangeTarget &target, const gchar *text, gsize length,
                               gint mode) {
  if (!target.was_read || target.length != length ||
      memcmp(target.contents.get(), text, length) != 0)
    return WriteNeed::kContents;
  return permissions_need(target, mode);
}

// Changes only the permissions of a file whose text is already the new one. A file whose mode
// the caller may not change (one of another user, in a directory the caller may write) is
// replaced instead, as it would have been anyway.
enum class ModeChange { kDone, kReplaceInstead, kFailed };

ModeChange change_mode_only(const gchar *filepath, const ChangeTarget &target, gint mode,
                            GError **error) {
  const ResolvedPath &resolved = target.resolved;
  LocalError inner;
  if (mirelo_set_file_mode_at(resolved.directory.get(), resolved.directory_path.get(),
                              resolved.name.get(), mode, inner.out()))
    return ModeChange::kDone;
  if (inner.matches(G_FILE_ERROR, G_FILE_ERROR_PERM))
    return ModeChange::kReplaceInstead;
  report_write_failure(error, filepath, inner);
  return ModeChange::kFailed;
}

// Whether what is left to do after the comparison with the file is done already: nothing to
// write, or a mode changed alone. kContents when the file is to be replaced after all; the call's
// result goes to @ret_result otherwise.
WriteNeed settle_without_replace(WriteNeed need, const gchar *filepath, const ChangeTarget &target,
                                 gint mode, GError **error, gboolean *ret_result) {
  *ret_result = TRUE;
  if (need != WriteNeed::kModeOnly)
    return need;
  switch (change_mode_only(filepath, target, mode, error)) {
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

// The text of @key_file into @ret_text, refused (reporting into @error) when the change may have
// given the first group an encoding the file format cannot keep.
bool serialise(GKeyFile *key_file, const gchar *filepath, EncodingCheck encoding_check,
               CharPtr *ret_text, gsize *ret_length, GError **error) {
  ret_text->reset(g_key_file_to_data(key_file, ret_length, NULL));
  return encoding_check == EncodingCheck::kNotNeeded ||
         first_group_declares_utf8(ret_text->get(), *ret_length, filepath, error);
}

// What a change leaves to do once it is compared with the file it read: nothing, the mode alone,
// or the contents, whose text then goes to @ret_text. When no value changed, not even the text
// is made: it would differ from the file's in layout at most, which is no reason to write.
WriteNeed compare_with_file_read(GKeyFile *key_file, const gchar *filepath,
                                 const ChangeTarget &target, gint mode,
                                 EncodingCheck encoding_check, CharPtr *ret_text,
                                 gsize *ret_length, GError **error) {
  if (target.values_unchanged)
    return permissions_need(target, mode);
  if (!serialise(key_file, filepath, encoding_check, ret_text, ret_length, error))
    return WriteNeed::kFailed;
  return what_a_write_changes(target, ret_text->get(), *ret_length, mode);
}

}  // namespace

// KEEP_EXISTING_MODE passes the whole st_mode word of the file read on, type bits included: the
// companion decides which bits it honours. It is the mode of the very file the change was computed
// from, where a second lookup by path could find another. Setting the same values again (at every
// boot, on every save of a settings page) would otherwise cost two syncs and an erase cycle of the
// flash each time. The bytes read go as soon as they have been compared with the new text: held
// on to until after the key file made from them, they would stand between the heap blocks the
// next parse allocates, which costs a change of a large file several per cent.
gboolean write_key_file(GKeyFile *key_file, const gchar *filepath, ChangeTarget *target,
                        gint mode, EncodingCheck encoding_check, GError **error) {
  const ResolvedPath &resolved = target->resolved;
  const bool was_read = target->was_read;
  if (mode == KEEP_EXISTING_MODE) {
    if (!was_read) {
      report_mode_lookup_failure(error, filepath);
      return FALSE;
    }
    mode = static_cast<gint>(target->read_status.st_mode);
  }
  if (!resolved.directory.is_open())
    return report_missing_directory(error, filepath, *target);
  CharPtr text;
  gsize length = 0;
  const WriteNeed need = compare_with_file_read(key_file, filepath, *target, mode,
                                                encoding_check, &text, &length, error);
  target->contents.reset();
  if (need == WriteNeed::kFailed)
    return FALSE;
  gboolean result = TRUE;
  if (settle_without_replace(need, filepath, *target, mode, error, &result) ==
      WriteNeed::kNothing)
    return result;
  if (!text && !serialise(key_file, filepath, encoding_check, &text, &length, error))
    return FALSE;
  const MireloFileOwner owner{target->read_status.st_uid, target->read_status.st_gid};
  LocalError inner;
  const gboolean written = mirelo_replace_file_at(
      resolved.directory.get(), resolved.directory_path.get(), resolved.name.get(),
      was_read ? &owner : NULL, text.get(), length, mode, inner.out());
  if (!written)
    report_write_failure(error, filepath, inner);
  return written;
}

}  // namespace vexlo_utility

extern "C" int g_stat_wrapper(const gchar *filename, struct stat64 *buf) {
  return stat64(filename, buf);
}
