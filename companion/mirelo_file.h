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
 * MireloFileLock:
 *
 * The writers' lock of one file, held by one writer from before it reads the file until its new
 * version is durably in place, so that writers that change the file at the same time change it
 * one after another and none loses another's change. Every replace of this library takes it (the
 * calls below that do not take a #MireloFileLock take it for their own duration), and so does
 * libvexlo_utility for the whole of each change.
 *
 * It is a file ".<name>.mirelo-lock" beside the target (a long name is shortened and given 64
 * bits of a hash of the whole), made whole before it is linked to its name: its permissions follow
 * who may write the target (read and write for its owner, and for the target's group or for
 * everyone where the target grants them write; a root writer gives it to the target's owner), the
 * name of its holder's temporary file is written into it, and it is held with flock(). So every
 * writer of the file can open it and nobody else can: nothing that a reader of the file, of its
 * directory or of a temporary file does delays a writer. A writer killed while holding it leaves
 * it behind, unlocked; the next writer takes it over at once, removes the temporary file it
 * records, and removes it when done. A lock that a live writer holds is waited for: every wait of
 * one take shares one deadline of 10 seconds, after which the take fails with
 * %G_FILE_ERROR_AGAIN, saying whether a writer held it, a lease kept every open of it waiting, or
 * the name was replaced under every try. Anything at the name that no writer makes (a link, a
 * directory, a FIFO, a socket, a file with other permissions or other links, a file of a user who
 * cannot be a writer of the target) is never opened, waited for or removed: the take fails with
 * %G_FILE_ERROR_EXIST, saying what stands there and who may remove it. A caller that is neither
 * the target's owner nor root and may not write it fails with %G_FILE_ERROR_ACCES.
 */
typedef struct _MireloFileLock MireloFileLock;

/**
 * mirelo_file_lock_at:
 * @directory_fd: an open directory, readable (it is synced after a replace); it must stay open
 *   until the lock is released
 * @directory_path: its path, for messages only
 * @name: the file inside @directory_fd that the holder is going to change
 * @owner: unused: the lock looks at the file there itself once it holds it; %NULL is fine
 * @error: return location for a #GError in the %G_FILE_ERROR domain, or %NULL
 *
 * Takes the writers' lock of @name, waiting for a writer that holds it within the deadline
 * described under #MireloFileLock.
 *
 * Returns: the lock, to be released with mirelo_file_lock_release(); %NULL on failure.
 */
__attribute__((visibility("default"))) MireloFileLock *mirelo_file_lock_at(
    int directory_fd, const gchar *directory_path, const gchar *name,
    const MireloFileOwner *owner, GError **error);

/**
 * mirelo_file_lock_replace:
 * @lock: the lock of the file to replace, held by this caller
 * @owner: the owner and group of the file that the new contents were computed from, which the
 *   new version keeps where the caller may give them; %NULL when there was no file
 * @contents: the new contents
 * @length: the number of bytes of @contents to write
 * @mode: permissions for the file; the bits 07777 are applied, whatever the process umask
 * @error: return location for a #GError in the %G_FILE_ERROR domain, or %NULL
 *
 * Replaces the locked file with exactly @length bytes of @contents, and only the version that
 * the lock found at the name when it was taken: the bytes go to a temporary file in the same
 * directory (readable by its owner only while it is written), which gets @owner where the caller
 * may give it, is given its permissions and synced; it is then exchanged with the file's name
 * (renamed into it, for a new file, only while nothing is there), and what came out is checked.
 * Anything else (a symbolic link, a directory, a device node, a FIFO, a socket, another version
 * written by a program that takes no lock) is exchanged back at once, and the call fails
 * (%G_FILE_ERROR_ISDIR for a directory, %G_FILE_ERROR_FAILED for another kind,
 * %G_FILE_ERROR_AGAIN for another version) and leaves it as it is. The old version is removed and
 * the directory synced so that the change survives a power cut. A reader sees either the old file
 * or the whole new one, never a mix. A file system that cannot exchange names gets a check of the
 * name and a plain rename.
 *
 * The temporary file is ".<name>.mirelo-tmp.<random>" beside the target, the name the lock
 * records: no two writers share one, and what a killed writer left is removed by the writer that
 * takes its lock over. Should something stand there, the write goes through another random name.
 * The cost of a replace does not depend on how many other entries the directory holds.
 *
 * On failure the temporary file is removed and the target is left as it was, except when syncing
 * the directory or closing the file fails after the rename: the new contents are then in place
 * but may not survive a crash, and the call still fails.
 *
 * Returns: %TRUE when the file holds the new contents durably, %FALSE on failure.
 */
__attribute__((visibility("default"))) gboolean mirelo_file_lock_replace(
    MireloFileLock *lock, const MireloFileOwner *owner, const gchar *contents, gsize length,
    gint mode, GError **error);

/**
 * mirelo_file_lock_set_mode:
 * @lock: the lock of the file, held by this caller
 * @mode: the new permissions; the bits 07777 are applied, as by mirelo_file_lock_replace()
 * @error: return location for a #GError in the %G_FILE_ERROR domain, or %NULL
 *
 * Gives the existing regular file under @lock the permissions a replace with @mode would give it,
 * in place, and syncs the file so that the change survives a power cut; its contents are not
 * touched. A name that is not a regular file fails as for mirelo_file_lock_replace() (a symbolic
 * link with %G_FILE_ERROR_LOOP); an absent one fails with %G_FILE_ERROR_NOENT, and a file the
 * caller may not change the permissions of with %G_FILE_ERROR_PERM.
 *
 * Returns: %TRUE when the file has the new permissions durably, %FALSE on failure.
 */
__attribute__((visibility("default"))) gboolean mirelo_file_lock_set_mode(MireloFileLock *lock,
                                                                          gint mode,
                                                                          GError **error);

/**
 * MireloFileVersion:
 * @device: the device the file is on
 * @inode: its inode number there
 * @size: its size in bytes
 * @mode: its type and permissions, as st_mode
 * @uid: its owner
 * @gid: its group
 * @modified_seconds: the time its contents last changed, seconds
 * @modified_nanoseconds: and nanoseconds
 * @changed_seconds: the time its status last changed, seconds
 * @changed_nanoseconds: and nanoseconds
 *
 * What stands at a file's name, enough to tell one version of the file from another: another
 * file, or the same file changed in place.
 */
typedef struct {
  guint64 device;
  guint64 inode;
  gint64 size;
  guint32 mode;
  guint32 uid;
  guint32 gid;
  gint64 modified_seconds;
  gint64 modified_nanoseconds;
  gint64 changed_seconds;
  gint64 changed_nanoseconds;
} MireloFileVersion;

/**
 * mirelo_file_lock_get_found:
 * @lock: the lock of the file, held by this caller
 * @ret_version: (out): where what the file's name held goes
 *
 * Tells what the file's name held (not followed) once @lock was held: the version that every
 * write under @lock replaces, and nothing else. A caller that read the file before it took the
 * lock compares it with what it read, without looking the name up once more.
 *
 * Returns: %TRUE with @ret_version set when something was at the name, %FALSE when nothing was.
 */
__attribute__((visibility("default"))) gboolean mirelo_file_lock_get_found(
    const MireloFileLock *lock, MireloFileVersion *ret_version);

/**
 * mirelo_file_lock_at_version:
 * @directory_fd: as for mirelo_file_lock_at()
 * @directory_path: its path, for messages only
 * @name: the file inside @directory_fd that the holder is going to change
 * @as_read: (nullable): what the caller found at @name (not followed) when it read the file just
 *   before, or %NULL when it found nothing there
 * @error: return location for a #GError in the %G_FILE_ERROR domain, or %NULL
 *
 * As mirelo_file_lock_at(), for a caller that has just looked at the file itself: the lock's
 * permissions and owner, and whether the caller may write the file, are decided from @as_read
 * instead of a lookup of the lock's own. The name is still looked at once the lock is held
 * (mirelo_file_lock_get_found()), and only that version is ever replaced.
 *
 * Returns: the lock, to be released with mirelo_file_lock_release(); %NULL on failure.
 */
__attribute__((visibility("default"))) MireloFileLock *mirelo_file_lock_at_version(
    int directory_fd, const gchar *directory_path, const gchar *name,
    const MireloFileVersion *as_read, GError **error);

/**
 * mirelo_file_lock_release:
 * @lock: (nullable): a lock from mirelo_file_lock_at()
 *
 * Removes the lock file and lets the next writer in, then frees @lock.
 */
__attribute__((visibility("default"))) void mirelo_file_lock_release(MireloFileLock *lock);

/**
 * mirelo_replace_file_at:
 * @directory_fd: an open directory, readable (it is synced after the rename)
 * @directory_path: its path, for messages only
 * @name: the file to replace inside @directory_fd; never followed if it is a symbolic link
 * @owner: as for mirelo_file_lock_replace()
 * @contents: the new contents
 * @length: the number of bytes of @contents to write
 * @mode: permissions for the file; the bits 07777 are applied, whatever the process umask
 * @error: return location for a #GError in the %G_FILE_ERROR domain, or %NULL
 *
 * Takes the writers' lock of @name, replaces the file as mirelo_file_lock_replace() does and
 * releases the lock. A caller that computed @contents from the file's earlier contents should hold
 * the lock from before it read them instead (mirelo_file_lock_at()), or another writer's change
 * made in between is lost.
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
 * mirelo_replace_file_at() does (under the writers' lock), keeping the owner and group of the
 * file found there. Links are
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
 * Takes the writers' lock of @name, changes the file's permissions as mirelo_file_lock_set_mode()
 * does and releases the lock.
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
