/* mirelo_file: atomic, durable replacement of a whole file. */
#ifndef MIRELO_FILE_H
#define MIRELO_FILE_H

#include <glib.h>

G_BEGIN_DECLS

/**
 * mirelo_set_file_contents_with_sync_mode:
 * @filepath: the file to replace; a symbolic link is followed and the file it points to replaced
 * @contents: the new contents
 * @length: the number of bytes of @contents to write
 * @mode: permissions for the file; only the bits 0777 are applied, whatever the process umask
 * @error: return location for a #GError in the %G_FILE_ERROR domain, or %NULL
 *
 * Replaces the file with exactly @length bytes of @contents. The bytes go to a temporary file in
 * the target's own directory (readable by its owner only while it is written), which is synced,
 * given its permissions and renamed over the target; the directory is then synced so that the
 * rename survives a power cut. A reader sees either the old file or the whole new one, never a
 * mix.
 *
 * The temporary file is named ".<name>.XXXXXX" beside the target and locked while it is written.
 * A writer killed before its rename leaves it behind; the next replace of the same target removes
 * such abandoned files (those no writer holds locked). Calls that replace one file must still be
 * serialised by their callers.
 *
 * On failure the temporary file is removed and the target is left as it was, except when syncing
 * the directory fails after the rename: then the new contents are in place but may not survive a
 * crash, and the call still fails. %G_FILE_ERROR_NOENT means that the directory does not exist.
 *
 * Returns: %TRUE when the file holds the new contents durably, %FALSE on failure.
 */
__attribute__((visibility("default"))) gboolean mirelo_set_file_contents_with_sync_mode(
    const gchar *filepath, const gchar *contents, gsize length, gint mode, GError **error);

G_END_DECLS

#endif /* MIRELO_FILE_H */
