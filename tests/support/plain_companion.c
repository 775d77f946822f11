/* A companion that offers the whole-file write by path and nothing else, as the companions shipped
 * on devices do: it writes the whole file through a temporary file and a rename, then gives it the
 * mode. Built as a shared library whose one export is that call, so that a program linked against
 * it and libvexlo_utility proves the library loads and works beside such a companion. */
#include <errno.h>
#include <glib.h>
#include <glib/gstdio.h>

__attribute__((visibility("default"))) gboolean mirelo_set_file_contents_with_sync_mode(
    const gchar *filepath, const gchar *contents, gsize length, gint mode, GError **error);

gboolean mirelo_set_file_contents_with_sync_mode(const gchar *filepath, const gchar *contents,
                                                 gsize length, gint mode, GError **error) {
  if (!g_file_set_contents(filepath, contents, (gssize)length, error))
    return FALSE;
  if (g_chmod(filepath, (mode_t)mode & 07777) != 0) {
    int saved_errno = errno;
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved_errno),
                "Failed to change the mode of '%s': %s", filepath, g_strerror(saved_errno));
    return FALSE;
  }
  return TRUE;
}
