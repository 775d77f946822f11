/* mirelo_file: atomic, durable replacement of a whole file. */
#ifndef MIRELO_FILE_H
#define MIRELO_FILE_H

#include <glib.h>

G_BEGIN_DECLS

/**
 * MireloFileOwner:
 * @uid: the user that owns the file being replaced
 * @gid: its group
 *
 * The owner and group of the file that a replace takes the place of.
 */
typedef struct {
  guint32 uid;
  guint32 gid;
} MireloFileOwner;

/**
 * mirelo_replace_file_at:
 * @directory_fd: an open directory, readable (it is synced after the rename)
 * @directory_path: its path, for messages only
 * @name: the file to replace inside @directory_fd; never followed if it is a symbolic link
 * @owner: the owner and group of the file that the new contents were computed from, which the
 *   new version keeps where the caller may give them; %NULL when there was no file
 * @contents: the new contents
 * @length: the number of bytes of @contents to write
 * @mode: permissions for the file; the bits 07777 are applied, whatever the process umask
 * @error: return location for a #GError in the %G_FILE_ERROR domain, or %NULL
 *
 * Replaces @name in @directory_fd with exactly @length bytes of @contents. Only a regular file is
 * replaced, or an absent one created: the check is made just before the rename, so a name that
 * meanwhile became a symbolic link, a directory, a device node, a FIFO or a socket fails
 * (%G_FILE_ERROR_ISDIR for a directory, %G_FILE_ERROR_FAILED otherwise) and is left as it is. A
 * regular file put there meanwhile by another writer is replaced. The bytes go to a temporary file
 * in the same directory (readable by its owner only while it is written), which gets @owner where
 * the caller may give it, is given its permissions, synced and renamed over @name; the directory is
 * then synced so that the rename survives a power cut. A reader sees either the old file or the
 * whole new one, never a mix.
 *
 * The temporary file is ".<name>.mirelo-tmp" beside the target (a long name is shortened and
 * given a hash of the whole), created exclusively and locked (flock) until it has been renamed.
 * A writer killed before its rename leaves it behind; the next replace of the same target removes
 * it, after checking on the file it opened (without following links) that it is a regular file of
 * this user (for root: also of @owner's user) with one link, or with two when the other one is the
 * target itself (a power cut can leave that), that no writer holds locked and that the name still
 * points to. One that a live writer holds is waited for, for at most 10 seconds; then the call
 * fails with %G_FILE_ERROR_AGAIN, saying that another writer holds it. Anything else at that name
 * is left alone and the write goes through a temporary file of an unpredictable name instead.
 * The cost of a replace does not depend on how many other entries the directory holds. Calls that
 * replace one file must still be serialised by their callers, or one's update is lost.
 *
 * On failure the temporary file is removed and the target is left as it was, with two
 * exceptions. A temporary file that could not be locked is left for the next replace to remove
 * (removing an unlocked file could remove another writer's). When syncing the directory or
 * closing the file fails after the rename, the new contents are in place but may not survive a
 * crash, and the call still fails.
 *
 * Returns: %TRUE when the file holds the new contents durably, %FALSE on failure.
 */
__attribute__((visibility("default"))) gboolean mirelo_replace_file_at(
    int directory_fd, const gchar *directory_path, const gchar *name,
    const MireloFileOwner *owner, const gchar *contents, gsize length, gint mode, GError **error);

/**
 * mirelo_set_file_contents_with_sync_mode:
 * @filepath: the file to replace; a symbolic link is followed and the file it points to replaced
 * @contents: the new contents
 * @length: the number of bytes of @contents to write
 * @mode: permissions for the file; the bits 07777 are applied, whatever the process umask
 * @error: return location for a #GError in the %G_FILE_ERROR domain, or %NULL
 *
 * Resolves @filepath once into its directory and final name and replaces that file as
 * mirelo_replace_file_at() does, keeping the owner and group of the file found there. Links are
 * followed as the kernel follows them, but a link in a sticky, world-writable directory only when
 * it belongs to the caller or to the directory's owner, whatever fs.protected_symlinks says
 * (%G_FILE_ERROR_ACCES otherwise); a chain of links that loops fails with %G_FILE_ERROR_LOOP. A
 * target that is not a regular file fails before anything is created. %G_FILE_ERROR_NOENT means
 * that the directory does not exist.
 *
 * Returns: %TRUE when the file holds the new contents durably, %FALSE on failure.
 */
__attribute__((visibility("default"))) gboolean mirelo_set_file_contents_with_sync_mode(
    const gchar *filepath, const gchar *contents, gsize length, gint mode, GError **error);

/**
 * mirelo_set_file_mode_at:
 * @directory_fd: an open directory
 * @directory_path: its path, for messages only
 * @name: the file inside @directory_fd; never followed if it is a symbolic link
 * @mode: the new permissions; the bits 07777 are applied, as by mirelo_replace_file_at()
 * @error: return location for a #GError in the %G_FILE_ERROR domain, or %NULL
 *
 * Gives an existing regular file the permissions a replace with @mode would give it, in place,
 * and syncs the file so that the change survives a power cut; its contents are not touched. A
 * name that is not a regular file fails as for mirelo_replace_file_at() (a symbolic link with
 * %G_FILE_ERROR_LOOP); an absent one fails with %G_FILE_ERROR_NOENT, and a file the caller may
 * not change the permissions of with %G_FILE_ERROR_PERM.
 *
 * Returns: %TRUE when the file has the new permissions durably, %FALSE on failure.
 */
__attribute__((visibility("default"))) gboolean mirelo_set_file_mode_at(
    int directory_fd, const gchar *directory_path, const gchar *name, gint mode, GError **error);

/**
 * mirelo_set_file_mode_with_sync:
 * @filepath: the file whose permissions change; links are followed as by
 *   mirelo_set_file_contents_with_sync_mode()
 * @mode: the new permissions; the bits 07777 are applied
 * @error: return location for a #GError in the %G_FILE_ERROR domain, or %NULL
 *
 * Resolves @filepath once and changes the mode of the file found there as
 * mirelo_set_file_mode_at() does.
 *
 * Returns: %TRUE when the file has the new permissions durably, %FALSE on failure.
 */
__attribute__((visibility("default"))) gboolean mirelo_set_file_mode_with_sync(
    const gchar *filepath, gint mode, GError **error);

G_END_DECLS

#endif /* MIRELO_FILE_H */
