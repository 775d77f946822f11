/* vexlo_utility: typed, durable access to parameter files in GLib's key-file format.
 *
 * Every call works on the file itself: it checks that the file exists, reads and parses the whole
 * file, acts on it in memory and, for changes, hands the whole new text to the companion library's
 * mirelo_set_file_contents_with_sync_mode(), which replaces the file atomically. Nothing is cached
 * between calls, and the library keeps no state of its own.
 *
 * Errors are reported in the VEXLO_ERROR domain with a VexloError code. Every GError ** argument may
 * be NULL; when it is not, it must point to a NULL GError *.
 *
 * Threads: the library starts no threads and holds no global state, so calls may be made from any
 * number of threads at once. Every change is a read-modify-write of the whole file, so callers that
 * may change one file from several threads or processes at the same time must serialise those calls
 * themselves.
 */
#ifndef VEXLO_UTILITY_H
#define VEXLO_UTILITY_H

#include <glib.h>
#include <glib-object.h>

G_BEGIN_DECLS

#define VEXLO_PUBLIC __attribute__((visibility("default")))

/* Permission mode given to files written by vexlo_set_group_name_and_key_value_pairs():
 * owner and group may read and write, others have no access (0660). */
#define VEXLO_DEFAULT_FILE_MODE 0660

/* The error domain. No function returns it: the macro interns the domain's text, so any program
 * that interns "Parameter file error" itself gets the same quark. */
#define VEXLO_ERROR (g_quark_from_static_string("Parameter file error"))

typedef enum {
  VEXLO_ERROR_PARSE = 0,           /* not key-file syntax, or a string value that is not UTF-8 */
  VEXLO_ERROR_NOT_FOUND = 1,       /* the file (or a directory on its path) does not exist */
  VEXLO_ERROR_KEY_NOT_FOUND = 2,   /* the key is not in the group */
  VEXLO_ERROR_GROUP_NOT_FOUND = 3, /* the group is not in the file */
  VEXLO_ERROR_INVALID_VALUE = 4,   /* a value does not convert, or an argument is refused */
  VEXLO_ERROR_FAILED = 5,          /* any other failure to read, write or stat the file */
  VEXLO_ERROR_UNKNOWN = 6          /* the key-file layer reported a code outside its known set */
} VexloError;

struct stat64;

/**
 * vexlo_get_all_groups:
 * @filepath: path of the parameter file; must not be %NULL
 * @groups: (out): receives a %NULL-terminated array of the group names, in file order
 * @length: (out) (optional): receives the number of groups, or %NULL
 * @error: return location for a #GError, or %NULL
 *
 * Lists the groups of a parameter file. @groups and @length are written only on success; the
 * caller frees the array with g_strfreev().
 *
 * Errors: %VEXLO_ERROR_NOT_FOUND when the file does not exist; a read or parse failure is reported
 * with %VEXLO_ERROR_NOT_FOUND, %VEXLO_ERROR_PARSE, %VEXLO_ERROR_FAILED or the key-file code that
 * caused it. The file is never written.
 *
 * Returns: %TRUE on success, %FALSE on failure.
 */
VEXLO_PUBLIC gboolean vexlo_get_all_groups(const gchar *filepath, gchar ***groups, gsize *length,
                                           GError **error);

/**
 * vexlo_set_group_name_and_key_value_pairs:
 * @error: return location for a #GError, or %NULL
 * @filepath: path of the parameter file; must not be %NULL
 * @group_name: the group to write into; must not be %NULL
 * @...: triples of key (const gchar *), #GType tag and value, ended by %NULL in a key position
 *
 * Stores typed values into one group of a parameter file in a single write, creating the file
 * when it does not exist. The file is written with mode %VEXLO_DEFAULT_FILE_MODE (0660), also
 * when it existed with other permissions.
 *
 * Each value must be passed with exactly the C type of its tag, since the tag decides how it is
 * fetched from the argument list: a #gboolean for %G_TYPE_BOOLEAN, a #gint for %G_TYPE_INT, a
 * 64-bit #gint64 for %G_TYPE_INT64 (not a plain integer literal: write (gint64) 5 or
 * G_GINT64_CONSTANT (5)), a #guint64 for %G_TYPE_UINT64, a #gdouble for %G_TYPE_DOUBLE (write
 * 1.0, not 1) and a NUL-terminated UTF-8 const gchar * for %G_TYPE_STRING.
 *
 * Pairs are applied in list order; a key named twice keeps the last value. Other keys and groups
 * of the file remain, and so do its comments and translations. Strings are stored with the
 * key-file escaping and no added quotes; note that vexlo_get_key_value_pairs_from_group() removes
 * one pair of enclosing quotes.
 *
 * Nothing is written when a pair is refused. %VEXLO_ERROR_INVALID_VALUE reports a group or key
 * name that the key-file format cannot hold as it is ("Invalid group name %s": empty, '[', ']' or
 * a control character; "Invalid key name %s": empty, '=', '[' or ']' outside a trailing locale
 * suffix such as "Name[de]", a leading or trailing space, a control character, or a leading '#'),
 * a string that is not UTF-8 or is %NULL ("String not UTF-8"), a string starting with a form feed
 * or vertical tab, which the key-file parser would skip ("String value of key %s would not read
 * back as written"), an unsupported tag ("Invalid GType"), and a change whose text would not parse
 * back, such as a key "Encoding" that is not UTF-8 in the first group ("Error writing file, %s, to
 * disk. 'The new contents would not parse back: …'"). An existing file that cannot be read or
 * parsed, or that holds a NUL byte (a rewrite would lose what follows it), is never overwritten.
 * A %G_TYPE_INVALID tag is a programming error and aborts.
 *
 * Returns: %TRUE when the file was written, %FALSE on failure.
 */
VEXLO_PUBLIC gboolean vexlo_set_group_name_and_key_value_pairs(GError **error,
                                                               const gchar *filepath,
                                                               const gchar *group_name, ...)
    G_GNUC_NULL_TERMINATED;

/**
 * vexlo_set_group_name_and_key_value_pairs_mode:
 * @error: return location for a #GError, or %NULL
 * @filepath: path of the parameter file; must not be %NULL
 * @mode: the permission mode to write the file with; must be positive
 * @group_name: the group to write into; must not be %NULL
 * @...: triples of key, #GType tag and value, ended by %NULL, as for
 *   vexlo_set_group_name_and_key_value_pairs()
 *
 * As vexlo_set_group_name_and_key_value_pairs(), but the file is written with @mode. A @mode of
 * zero or below fails with %VEXLO_ERROR_INVALID_VALUE ("Invalid file mode %d") before any other
 * argument is looked at.
 *
 * Returns: %TRUE when the file was written, %FALSE on failure.
 */
VEXLO_PUBLIC gboolean vexlo_set_group_name_and_key_value_pairs_mode(GError **error,
                                                                    const gchar *filepath,
                                                                    gint mode,
                                                                    const gchar *group_name, ...)
    G_GNUC_NULL_TERMINATED;

/**
 * vexlo_get_key_value_pairs_from_group:
 * @error: return location for a #GError, or %NULL
 * @filepath: path of the parameter file; must not be %NULL
 * @group_name: the group to read from; must not be %NULL
 * @...: triples of key (const gchar *), #GType tag and destination pointer, ended by %NULL in a
 *   key position: a gboolean * for %G_TYPE_BOOLEAN, gint * for %G_TYPE_INT, gint64 * for
 *   %G_TYPE_INT64, guint64 * for %G_TYPE_UINT64, gdouble * for %G_TYPE_DOUBLE and gchar ** for
 *   %G_TYPE_STRING
 *
 * Reads typed values of one group into the caller's variables. Parsing stops at a NUL byte in the
 * file: what follows it is not seen. A key that the group lacks leaves
 * its variable as it was, so variables may be preset with defaults; neither its tag nor its
 * destination is looked at. A string value loses one pair of enclosing quotes (both double or
 * both single), and backslash escapes inside such quotes are decoded; other strings are returned
 * as the key-file layer unescapes them.
 *
 * Ownership: each string stored is newly allocated and belongs to the caller (free it with
 * g_free()); what the destination held before is overwritten, not freed.
 *
 * On failure the triples after the failing one are not read and their destinations are not
 * touched; the failing one holds what its getter returned (0, 0.0, %FALSE or %NULL). When @error
 * is not %NULL, every string this call handed out is freed and its destination set to %NULL; when
 * @error is %NULL, those strings stay with the caller.
 *
 * Errors: "File %s does not exist" (%VEXLO_ERROR_NOT_FOUND), "Group %s is not found in %s"
 * (%VEXLO_ERROR_GROUP_NOT_FOUND), a read or parse failure, "Unsupported parameter type"
 * (%VEXLO_ERROR_INVALID_VALUE) for a present key with another tag, and "Error getting param value
 * %s from group %s. '%s'" for a value that does not convert (%VEXLO_ERROR_INVALID_VALUE) or a
 * string that is not UTF-8 (%VEXLO_ERROR_PARSE). A %G_TYPE_INVALID tag, or a %NULL destination
 * for a present key, is a programming error and aborts. The file is never written.
 *
 * Returns: %TRUE when every present key was read, %FALSE on failure.
 */
VEXLO_PUBLIC gboolean vexlo_get_key_value_pairs_from_group(GError **error, const gchar *filepath,
                                                           const gchar *group_name, ...)
    G_GNUC_NULL_TERMINATED;

/**
 * vexlo_remove_key_from_group:
 * @filepath: path of the parameter file; must not be %NULL
 * @group_name: the group holding the key; must not be %NULL
 * @key: the key to remove; must not be %NULL
 * @error: return location for a #GError, or %NULL
 *
 * Removes a key and rewrites the file, keeping the permissions it has. Every copy of the key in the
 * group goes, also one written twice or in a second section of the group, so that reading the file
 * back gives no value for it. The group stays, even when it is left empty; comment lines and
 * translations such as `key[de]` stay too.
 *
 * Errors: "%s file does not exist" (%VEXLO_ERROR_NOT_FOUND), a read or parse failure,
 * %VEXLO_ERROR_KEY_NOT_FOUND or %VEXLO_ERROR_GROUP_NOT_FOUND ("Error removing data from file, %s.
 * '%s'"), "Error getting file permissions for '%s'" (%VEXLO_ERROR_FAILED), a removal whose text
 * would not parse back (%VEXLO_ERROR_INVALID_VALUE; see the writers) and a write failure. A file
 * holding a NUL byte is not rewritten. The file is not changed when the call fails before the
 * write.
 *
 * Returns: %TRUE when the key was removed and the file rewritten, %FALSE on failure.
 */
VEXLO_PUBLIC gboolean vexlo_remove_key_from_group(const gchar *filepath, const gchar *group_name,
                                                  const gchar *key, GError **error);

/**
 * vexlo_remove_group:
 * @filepath: path of the parameter file; must not be %NULL
 * @group_name: the group to remove with all its keys; must not be %NULL
 * @error: return location for a #GError, or %NULL
 *
 * Removes a whole group and rewrites the file, keeping the permissions it has; the other groups
 * stay in their order. The comment above the group goes with it, and the comment above the group
 * that follows stays above that group, without the blank lines around it. The comment above the
 * first group is the file's opening comment and stays. Errors as for
 * vexlo_remove_key_from_group().
 *
 * Returns: %TRUE when the group was removed and the file rewritten, %FALSE on failure.
 */
VEXLO_PUBLIC gboolean vexlo_remove_group(const gchar *filepath, const gchar *group_name,
                                         GError **error);

/**
 * g_stat_wrapper:
 * @filename: the path to examine
 * @buf: receives the large-file status record
 *
 * Calls the C library's stat64() with the same arguments.
 *
 * Returns: stat64()'s result unchanged: 0, or -1 with errno set.
 */
VEXLO_PUBLIC int g_stat_wrapper(const gchar *filename, struct stat64 *buf);

G_END_DECLS

#endif /* VEXLO_UTILITY_H */
