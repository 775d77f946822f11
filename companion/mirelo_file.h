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
 * Replaces the file with exactly @length bytes of @contents. Only a regular file is replaced, or
 * an absent one created: a target that is a directory, a device node, a FIFO or a socket fails
 * (%G_FILE_ERROR_ISDIR for a directory, %G_FILE_ERROR_FAILED otherwise) and nothing is created.
 * The bytes go to a temporary file in the target's own directory (readable by its owner only
 * while it is written), which gets the existing target's owner and group where the caller may
 * give them, is given its permissions, synced and renamed over the target; the directory is then
 * synced so that the rename survives a power cut. A reader sees either the old file or the whole
 * new one, never a mix.
 *
 * The temporary file is ".<name>.tmp" beside the target, created exclusively and locked (flock)
 * until it has been renamed. A writer killed before its rename leaves it behind; the next replace
 * of the same target removes it, after checking on the file it opened (without following links)
 * that it is a regular file with one link, of this user (any user's, for root), that no writer
 * holds locked and that the name still points to. One that a live writer holds is waited for.
 * Anything else at that name makes the call fail with %G_FILE_ERROR_EXIST and is left alone.
 * The cost of a replace does not depend on how many other entries the directory holds. Calls that
 * replace one file must still be serialised by their callers, or one's update is lost; none fails
 * because of another.
 *
 * On failure the temporary file is removed and the target is left as it was, with two
 * exceptions. A temporary file that could not be locked is left for the next replace to remove
 * (removing an unlocked file could remove another writer's). When syncing the directory or
 * closing the file fails after the rename, the new contents are in place but may not survive a
 * crash, and the call still fails. %G_FILE_ERROR_NOENT means that the directory does not exist.
 *
 * Returns: %TRUE when the file holds the new contents durably, %FALSE on failure.
 */
__attribute__((visibility("default"))) gboolean mirelo_set_file_contents_with_sync_mode(
    const gchar *filepath, const gchar *contents, gsize length, gint mode, GError **error);

/**
 * mirelo_set_file_mode_with_sync:
 * @filepath: the file whose permissions change; a symbolic link is followed and the file it points
 *   to changed
 * @mode: the new permissions; only the bits 0777 are applied, as by
 *   mirelo_set_file_contents_with_sync_mode()
 * @error: return location for a #GError in the %G_FILE_ERROR domain, or %NULL
 *
 * Gives an existing regular file the permissions a replace with @mode would give it, in place,
 * and syncs the file so that the change survives a power cut; its contents are not touched. A
 * target that is not a regular file fails as for mirelo_set_file_contents_with_sync_mode(); an
 * absent one fails with %G_FILE_ERROR_NOENT, and a file the caller may not change the
 * permissions of with %G_FILE_ERROR_PERM.
 *
 * Returns: %TRUE when the file has the new permissions durably, %FALSE on failure.
 */
__attribute__((visibility("default"))) gboolean mirelo_set_file_mode_with_sync(
    const gchar *filepath, gint mode, GError **error);

G_END_DECLS

#endif /* MIRELO_FILE_H */
