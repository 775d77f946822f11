// The file steps every operation is built from: existence, the read of a regular file, the load
// into a key file and the durable write through the companion.
#ifndef VEXLO_SRC_FILE_IO_H
#define VEXLO_SRC_FILE_IO_H

#include <glib.h>
#include <sys/types.h>

#include <memory>

#include "glib_holders.h"

namespace vexlo_utility {

struct KeyFileDeleter {
  void operator()(GKeyFile *key_file) const { g_key_file_free(key_file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// A mode value that tells write_key_file() to keep the mode the file already has.
constexpr gint KEEP_EXISTING_MODE = -1;

// Comments and translations are kept: every change rewrites the whole file, and dropping them
// would delete lines the caller never asked to touch.
constexpr GKeyFileFlags LOAD_FLAGS =
    static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);

// What the loaded key file is for. Parsing stops at an embedded NUL byte: a reader just sees less,
// but a rewrite would silently drop everything after it, so loads for a change refuse such files.
enum class LoadPurpose { kRead, kChange };

// Whether a change may have given the first group a key "Encoding" it did not have as the first
// group when the file was parsed: by setting it there, or by removing the group that was first.
enum class EncodingCheck { kNotNeeded, kNeeded };

// The file as a change read it: its bytes and permission bits, so that the write can tell whether
// it would change anything at all.
struct FileSnapshot {
  CharPtr contents;
  gsize length = 0;
  mode_t permissions = 0;  // st_mode & 07777
  // Set by a change that stored only values the file already held, in keys it already had: its
  // text would differ from the file's in layout at most, which is no reason to write.
  bool values_unchanged = false;
};

// What writing the new text with a mode would change in the file.
enum class WriteNeed { kNothing, kModeOnly, kContents };

gboolean file_exists(const gchar *filepath);

// The whole of the regular file at @filepath, NUL-terminated, or empty after reporting into
// @error; its length goes to @ret_length, and its st_mode to @ret_mode when that is not NULL.
CharPtr read_regular_file(const gchar *filepath, gsize *ret_length, GError **error,
                          mode_t *ret_mode = nullptr);

// A new key file holding the parsed file, or empty after reporting into @error. With
// @ret_snapshot, the bytes read and the file's permissions are kept there for write_key_file().
KeyFilePtr load_key_file(const gchar *filepath, LoadPurpose purpose, GError **error,
                         FileSnapshot *ret_snapshot = nullptr);

// Whether @text of @length bytes, written with @mode (a companion mode, of which only the bits
// 0777 are applied), would change the file of @before; a file that was not there (NULL) always
// needs its contents.
WriteNeed what_a_write_changes(const FileSnapshot *before, const gchar *text, gsize length,
                               gint mode);
WriteNeed permissions_need(const FileSnapshot &before, gint mode);

// Serialises @key_file and hands it to the companion for an atomic replace of @filepath with
// @mode, or with the mode the file has for KEEP_EXISTING_MODE. When @before, the file as it was
// loaded, already holds exactly that text (or every value the change stored), nothing is
// written; when only its permissions differ, they alone are changed.
gboolean write_key_file(GKeyFile *key_file, const gchar *filepath, gint mode,
                        EncodingCheck encoding_check, GError **error,
                        const FileSnapshot *before = nullptr);

}  // namespace vexlo_utility

#endif
