/* vexlo_utility: typed, durable access to parameter files in GLib's key-file format.
 *
 * Every call works on the file itself: it checks that the file exists, reads and parses the whole
 * file, acts on it in memory and, for changes, hands the whole new text to the companion library,
 * which replaces the file atomically and durably: through its writers' lock and
 * mirelo_file_lock_replace() where the loaded companion offers them, else through
 * mirelo_set_file_contents_with_sync_mode(), which every companion has. Nothing is cached between
 * calls, and the library keeps no state of its own.
 *
 * TRUE from a change means that the file on disk holds the change, durably: also for a change that
 * finds nothing to change and writes nothing, which still syncs the file and its directory entry
 * (an earlier call may have left them unsynced) and fails when that fails.
 *
 * Errors are reported in the VEXLO_ERROR domain with a VexloError code. Every GError ** argument may
 * be NULL; when it is not, it must point to a NULL GError *.
 *
 * Only regular files are read or replaced: a path that leads to a FIFO, a socket, a device node or
 * a directory fails at once with VEXLO_ERROR_FAILED ("Error getting content from file, %s. '“%s”
 * is a named pipe (FIFO), not a regular file'", and likewise for the other kinds), before anything
 * is read, and the node is left as it is. A rewrite keeps the file's owner and group where the
 * caller may give them (root always; otherwise the group, for a member of it); extended
 * attributes and ACLs are not copied.
 *
 * Threads and processes: the library starts no threads and holds no global state, so calls may be
 * made from any number of threads at once. Every change holds the file's writers' lock (a lock file
 * beside it that only writers can open) from its read to its durable rename, so changes of one file
 * made at the same time by threads, processes, vexlo-param or other programs writing through the
 * companion are applied one after another and none is lost. A change waits at most 10 seconds for
 * another writer, then fails with VEXLO_ERROR_FAILED. Nothing a reader does delays a change.
 */
#ifndef VEXLO_UTILITY_H
#define VEXLO_UTILITY_H

#include <glib.h>
#include <glib-object.h>
/* For the large-file status record of g_stat_wrapper(): musl names it struct stat64 by a macro
 * for struct stat, so the prototype must see the C library's own header to mean the same type
 * as the definition does. */
#include <sys/stat.h>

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
 * vexlo_get_all_keys_from_group:
 * @filepath: path of the parameter file; must not be %NULL
 * @group_name: the group whose keys to list; must not be %NULL
 * @keys: (out): receives a %NULL-terminated array of the key names, in file order; must not be
 *   %NULL
 * @length: (out) (optional): receives the number of keys, or %NULL
 * @error: return location for a #GError, or %NULL
 *
 * Lists the keys of one group. Each name comes once, where it first stands, also when the group's
 * lines hold it twice or the group has a second section; translations such as `key[de]` are keys
 * of their own, listed as the file has them. A group without keys gives an empty array. @keys and
 * @length are written only on success; the caller frees the array with g_strfreev().
 *
 * Errors: "%s file does not exist" (%VEXLO_ERROR_NOT_FOUND), "Group %s is not found in %s"
 * (%VEXLO_ERROR_GROUP_NOT_FOUND), and a read or parse failure as for vexlo_get_all_groups() (a file
 * whose first line that is not a comment is a key reports %VEXLO_ERROR_GROUP_NOT_FOUND too, with
 * the key-file layer's words). The file is never written.
 *
 * Returns: %TRUE on success, %FALSE on failure.
 */
VEXLO_PUBLIC gboolean vexlo_get_all_keys_from_group(const gchar *filepath,
                                                    const gchar *group_name, gchar ***keys,
                                                    gsize *length, GError **error);

/**
 * vexlo_get_all_key_value_pairs_from_group:
 * @filepath: path of the parameter file; must not be %NULL
 * @group_name: the group whose keys and values to list; must not be %NULL
 * @keys: (out): receives a %NULL-terminated array of the key names, as
 *   vexlo_get_all_keys_from_group() lists them; must not be %NULL
 * @values: (out): receives a %NULL-terminated array of the values, `values[i]` that of `keys[i]`;
 *   must not be %NULL
 * @length: (out) (optional): receives the number of keys, or %NULL
 * @error: return location for a #GError, or %NULL
 *
 * Lists the keys of one group with their values, from one read of the file, so that keys and
 * values come from the same version of it. The keys are those of vexlo_get_all_keys_from_group();
 * each value is the string that vexlo_get_key_value_pairs_from_group() reads for its key with
 * %G_TYPE_STRING (one pair of enclosing quotes removed, escapes inside them decoded). A group
 * without keys gives two empty arrays. @keys, @values and @length are written only on success;
 * the caller frees each array with g_strfreev().
 *
 * Errors: as vexlo_get_all_keys_from_group(), and "Error getting param value %s from group %s.
 * '%s'" for the first value that cannot be read as a string, with the code the reader reports for
 * it (%VEXLO_ERROR_INVALID_VALUE for an escape sequence the key-file format rejects,
 * %VEXLO_ERROR_PARSE for a value that is not UTF-8). The file is never written.
 *
 * Returns: %TRUE on success, %FALSE on failure.
 */
VEXLO_PUBLIC gboolean vexlo_get_all_key_value_pairs_from_group(const gchar *filepath,
                                                               const gchar *group_name,
                                                               gchar ***keys, gchar ***values,
                                                               gsize *length, GError **error);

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
 * 1.0, not 1) and a NUL-terminated UTF-8 const gchar * for %G_TYPE_STRING. Nothing checks this,
 * and a wrong type reads the arguments after it from the wrong place. Write each pair with one
 * of the VEXLO_SET_* macros instead, which passes the value in the tag's type or fails to compile:
 *
 * |[<!-- language="C" -->
 * vexlo_set_group_name_and_key_value_pairs (&error, path, "network",
 *                                           VEXLO_SET_STRING ("host", "sensor-7"),
 *                                           VEXLO_SET_INT64 ("uptime", 5),
 *                                           VEXLO_SET_DOUBLE ("ratio", 1),
 *                                           NULL);
 * ]|
 *
 * Pairs are applied in list order; a key named twice keeps the last value. Other keys and groups
 * of the file remain, and so do its comments and translations. A new key's line goes directly
 * below the last key line of its group (below the header of a group without keys), above the
 * comment and blank lines that end the group; every other line stays as the key-file layer
 * writes it.
 *
 * Strings are stored with the key-file escaping. Since vexlo_get_key_value_pairs_from_group()
 * removes one pair of enclosing quotes, a string that begins and ends with the same quote
 * character (both " or both ') is stored inside one more pair of double quotes, its backslashes
 * doubled: "\"q\"" is stored as ""q"", and every string reads back exactly as it was written.
 * Every other string is stored as the key-file layer escapes it, with no quotes added.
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
 * Returns: %TRUE when the file durably holds the values, %FALSE on failure.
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
 * Returns: %TRUE when the file durably holds the values, %FALSE on failure.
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
 *   %G_TYPE_STRING; the VEXLO_GET_* macros write a triple and refuse to compile a pointer of
 *   another type: VEXLO_GET_INT ("port", &port)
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
 * VexloRead:
 * @key: the key to read; must not be %NULL
 * @type: the #GType tag to read the value as (one of the six tags of the typed lists)
 * @destination: where the value goes, a pointer of the type the tag names: a gboolean * for
 *   %G_TYPE_BOOLEAN, gint * for %G_TYPE_INT, gint64 * for %G_TYPE_INT64, guint64 * for
 *   %G_TYPE_UINT64, gdouble * for %G_TYPE_DOUBLE and gchar ** for %G_TYPE_STRING
 *
 * One read of a list given to vexlo_get_values(): a triple of the reader's typed list as a record.
 * Nothing checks that @destination has the type that @type names; make each record with one of
 * the VEXLO_READ_* macros instead, which fails to compile for a pointer of another type (see
 * "Typed list macros" below):
 *
 * |[<!-- language="C" -->
 * gint port = 80;
 * gchar *host = NULL;
 * VexloRead reads[] = {
 *   VEXLO_READ_STRING ("host", &host),
 *   VEXLO_READ_INT ("port", &port),
 * };
 * gsize refused_read = 0;
 * vexlo_get_values (path, "network", reads, G_N_ELEMENTS (reads), &refused_read, &error);
 * ]|
 *
 * Records filled by hand, member by member, stay supported.
 */
typedef struct {
  const gchar *key;
  GType type;
  gpointer destination;
} VexloRead;

/**
 * vexlo_get_values:
 * @filepath: path of the parameter file; must not be %NULL
 * @group_name: the group to read from; must not be %NULL
 * @reads: (array length=n_reads): the keys to read, their tags and destinations, read in their
 *   order; may be %NULL only when @n_reads is 0
 * @n_reads: the number of reads
 * @refused_read: (out) (optional): receives the index in @reads of the read that failed, when the
 *   call fails because of one; not touched otherwise. May be %NULL.
 * @error: return location for a #GError, or %NULL
 *
 * As vexlo_get_key_value_pairs_from_group(), with the typed list as an array of records, for a
 * program that learns its keys at run time: one read of the file, the same conventions, codes and
 * messages. A key that the group lacks leaves its destination as it was, and neither its tag nor
 * its destination is looked at; a string value loses one pair of enclosing quotes, as there.
 *
 * Ownership: each string stored is newly allocated and belongs to the caller (free it with
 * g_free()); what the destination held before is overwritten, not freed.
 *
 * On failure the reads after the failing one are not made and their destinations are not
 * touched; the failing one holds what its getter returned (0, 0.0, %FALSE or %NULL), and its index
 * goes to @refused_read. When @error is not %NULL, every string this call handed out is freed and
 * its destination set to %NULL; when @error is %NULL, those strings stay with the caller. A missing
 * file, a missing group or a read or parse failure leaves @refused_read alone.
 *
 * Errors: as vexlo_get_key_value_pairs_from_group(): "File %s does not exist"
 * (%VEXLO_ERROR_NOT_FOUND), "Group %s is not found in %s" (%VEXLO_ERROR_GROUP_NOT_FOUND), a read or
 * parse failure, "Unsupported parameter type" (%VEXLO_ERROR_INVALID_VALUE) for a present key with
 * another tag, and "Error getting param value %s from group %s. '%s'" for a value that does not
 * convert (%VEXLO_ERROR_INVALID_VALUE) or a string that is not UTF-8 (%VEXLO_ERROR_PARSE). A %NULL
 * key, a %G_TYPE_INVALID tag, or a %NULL destination for a present key, is a programming error and
 * aborts. The file is never written.
 *
 * Returns: %TRUE when every present key was read, %FALSE on failure.
 */
VEXLO_PUBLIC gboolean vexlo_get_values(const gchar *filepath, const gchar *group_name,
                                       const VexloRead *reads, gsize n_reads,
                                       gsize *refused_read, GError **error);

/**
 * VexloGroupReads:
 * @group_name: the group to read from; must not be %NULL
 * @reads: (array length=n_reads): the reads of that group, as vexlo_get_values() takes them; may
 *   be %NULL only when @n_reads is 0
 * @n_reads: the number of reads
 *
 * One group of a list given to vexlo_get_values_from_groups(), with its #VexloRead records (make
 * each with a VEXLO_READ_* macro).
 */
typedef struct {
  const gchar *group_name;
  const VexloRead *reads;
  gsize n_reads;
} VexloGroupReads;

/**
 * VexloReadFlags:
 * @VEXLO_READ_FLAGS_NONE: a missing file or group fails the read, as in vexlo_get_values()
 * @VEXLO_READ_FLAGS_KEEP_DEFAULTS: a file that does not exist reads as an empty file and a group
 *   that the file lacks as an empty group: the call succeeds and their destinations keep what
 *   they hold, as those of absent keys do. A file that exists but cannot be read or parsed still
 *   fails.
 *
 * How vexlo_get_values_from_groups() takes a file or a group that is not there.
 */
typedef enum {
  VEXLO_READ_FLAGS_NONE = 0,
  VEXLO_READ_FLAGS_KEEP_DEFAULTS = 1 << 0
} VexloReadFlags;

/**
 * vexlo_get_values_from_groups:
 * @filepath: path of the parameter file; must not be %NULL
 * @groups: (array length=n_groups): the groups to read and the reads of each, read in their
 *   order; may be %NULL only when @n_groups is 0
 * @n_groups: the number of groups
 * @flags: %VEXLO_READ_FLAGS_NONE, or %VEXLO_READ_FLAGS_KEEP_DEFAULTS to take a missing file or
 *   group as one without keys
 * @refused_group: (out) (optional): receives the index in @groups of the group that failed, when
 *   the call fails because of one (a read of it, or its absence); not touched otherwise. May be
 *   %NULL.
 * @refused_read: (out) (optional): receives the index in that group's reads of the read that
 *   failed, when the call fails because of one; not touched otherwise. May be %NULL.
 * @error: return location for a #GError, or %NULL
 *
 * Reads the records of several groups from one read of the file, so that all of them come from
 * the same version of it: a change made meanwhile, by this process or another, is seen in all of
 * them or in none. Each group's reads are made as vexlo_get_values() makes them, with the same
 * conventions, codes and messages: a key that the group lacks leaves its destination as it was,
 * and neither its tag nor its destination is looked at; a string value loses one pair of
 * enclosing quotes. A group may come more than once; its reads are then made each time.
 *
 * Absent file and groups: with %VEXLO_READ_FLAGS_NONE a missing file fails with "File %s does not
 * exist" (%VEXLO_ERROR_NOT_FOUND) and a missing group with "Group %s is not found in %s"
 * (%VEXLO_ERROR_GROUP_NOT_FOUND, its index to @refused_group), as vexlo_get_values() reports them.
 * With %VEXLO_READ_FLAGS_KEEP_DEFAULTS neither is an error: every destination of a missing file,
 * or of a missing group, keeps its default, and the other groups are read. The library tells a
 * missing group from a file that does not parse (whose first line that is not a comment is a key,
 * which the other calls report with %VEXLO_ERROR_GROUP_NOT_FOUND too): that one fails whatever
 * the flags, so first boot is not taken for a broken file. This is the way to read defaults on
 * first boot; one group alone is a list of one.
 *
 * Ownership: each string stored is newly allocated and belongs to the caller (free it with
 * g_free()); what the destination held before is overwritten, not freed.
 *
 * On failure the reads after the failing one, in its group and in the groups after it, are not
 * made and their destinations are not touched; the failing one holds what its getter returned (0,
 * 0.0, %FALSE or %NULL). When @error is not %NULL, every string this call handed out, in every
 * group, is freed and its destination set to %NULL; when @error is %NULL, those strings stay with
 * the caller. A missing file or a read or parse failure of the file leaves @refused_group and
 * @refused_read alone; a missing group leaves @refused_read alone.
 *
 * Errors: as vexlo_get_values(), and "Invalid read flags %d" (%VEXLO_ERROR_INVALID_VALUE) for
 * @flags with a bit that has no meaning, before the file is looked at. A %NULL group name, a
 * %NULL key, a %G_TYPE_INVALID tag, or a %NULL destination for a present key, is a programming
 * error and aborts. The file is never written.
 *
 * Returns: %TRUE when every present key of every group was read, %FALSE on failure.
 */
VEXLO_PUBLIC gboolean vexlo_get_values_from_groups(const gchar *filepath,
                                                   const VexloGroupReads *groups, gsize n_groups,
                                                   VexloReadFlags flags, gsize *refused_group,
                                                   gsize *refused_read, GError **error);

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
 * Returns: %TRUE when the file durably holds the change, %FALSE on failure.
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
 * Returns: %TRUE when the file durably holds the change, %FALSE on failure.
 */
VEXLO_PUBLIC gboolean vexlo_remove_group(const gchar *filepath, const gchar *group_name,
                                         GError **error);

/**
 * VexloChangeKind:
 * @VEXLO_CHANGE_SET: store the typed value of the change into its group, as the writers do
 * @VEXLO_CHANGE_REMOVE_KEY: remove the key, every copy of it, as vexlo_remove_key_from_group()
 * @VEXLO_CHANGE_REMOVE_GROUP: remove the group with its keys and the comment above it, as
 *   vexlo_remove_group()
 *
 * What one change of vexlo_apply_changes() does.
 */
typedef enum {
  VEXLO_CHANGE_SET = 0,
  VEXLO_CHANGE_REMOVE_KEY = 1,
  VEXLO_CHANGE_REMOVE_GROUP = 2
} VexloChangeKind;

/**
 * VexloValue:
 * @boolean: the value for %G_TYPE_BOOLEAN
 * @integer: the value for %G_TYPE_INT
 * @int64: the value for %G_TYPE_INT64
 * @uint64: the value for %G_TYPE_UINT64
 * @number: the value for %G_TYPE_DOUBLE
 * @string: the value for %G_TYPE_STRING: NUL-terminated UTF-8, not %NULL
 *
 * A typed value, in the member that its #GType tag names.
 */
typedef union {
  gboolean boolean;
  gint integer;
  gint64 int64;
  guint64 uint64;
  gdouble number;
  const gchar *string;
} VexloValue;

/**
 * VexloChange:
 * @kind: what the change does
 * @group_name: the group it changes; must not be %NULL
 * @key: the key it sets or removes; must not be %NULL for %VEXLO_CHANGE_SET and
 *   %VEXLO_CHANGE_REMOVE_KEY, and is not looked at for %VEXLO_CHANGE_REMOVE_GROUP
 * @type: for %VEXLO_CHANGE_SET, the #GType tag of @value (one of the six tags of the typed
 *   lists); not looked at otherwise
 * @value: for %VEXLO_CHANGE_SET, the value in the member of @type
 *
 * One change of a list given to vexlo_apply_changes(). Nothing checks that @value is in the member
 * that @type names, so a record filled by hand can store a value that was never given; make each
 * record with one of the VEXLO_CHANGE_* macros instead, which puts the value in the member of the
 * tag or fails to compile (see "Typed list macros" below):
 *
 * |[<!-- language="C" -->
 * VexloChange changes[] = {
 *   VEXLO_CHANGE_SET_STRING ("network", "mode", "static"),
 *   VEXLO_CHANGE_DROP_GROUP ("dhcp"),
 *   VEXLO_CHANGE_SET_INT ("firewall", "open_ports", 2),
 *   VEXLO_CHANGE_SET_DOUBLE ("network", "gain", 2),
 *   VEXLO_CHANGE_DROP_KEY ("network", "gateway"),
 * };
 * vexlo_apply_changes (path, changes, G_N_ELEMENTS (changes), VEXLO_MODE_POLICY_KEEP, 0, NULL,
 *                      &error);
 * ]|
 *
 * Records filled by hand, member by member, stay supported.
 */
typedef struct {
  VexloChangeKind kind;
  const gchar *group_name;
  const gchar *key;
  GType type;
  VexloValue value;
} VexloChange;

/**
 * VexloModePolicy:
 * @VEXLO_MODE_POLICY_DEFAULT: write with %VEXLO_DEFAULT_FILE_MODE (0660), as
 *   vexlo_set_group_name_and_key_value_pairs() does
 * @VEXLO_MODE_POLICY_GIVEN: write with the mode given beside the policy, which must be positive,
 *   as vexlo_set_group_name_and_key_value_pairs_mode() does
 * @VEXLO_MODE_POLICY_KEEP: keep the mode an existing file has, as the removals do; a new file gets
 *   %VEXLO_DEFAULT_FILE_MODE
 *
 * The permission mode that vexlo_apply_changes() writes the file with.
 */
typedef enum {
  VEXLO_MODE_POLICY_DEFAULT = 0,
  VEXLO_MODE_POLICY_GIVEN = 1,
  VEXLO_MODE_POLICY_KEEP = 2
} VexloModePolicy;

/**
 * vexlo_apply_changes:
 * @filepath: path of the parameter file; must not be %NULL
 * @changes: (array length=n_changes): the changes, applied in their order; may be %NULL only
 *   when @n_changes is 0
 * @n_changes: the number of changes
 * @mode_policy: which permission mode the file is written with
 * @mode: the mode for %VEXLO_MODE_POLICY_GIVEN; not looked at for the other policies
 * @refused_change: (out) (optional): receives the index in @changes of the change that was
 *   refused, when the call fails because of one; not touched otherwise. May be %NULL.
 * @error: return location for a #GError, or %NULL
 *
 * Applies typed sets, key removals and group removals, in any groups, to one file in a single
 * atomic, durable write: a reader, or the file after a power cut, sees all of them or none. The
 * file is created when it does not exist. Each change acts on the file as the changes before it
 * left it, so a key set and then removed is gone, and a group removed and then set again holds
 * only the new key. Everything else of the file stays, its comments and translations too.
 *
 * Each change is refused exactly as its single call would refuse it, with the same code and
 * message: for %VEXLO_CHANGE_SET the group and key names, the tag ("Invalid GType") and the value
 * as for vexlo_set_group_name_and_key_value_pairs(); for a removal, a key that the group lacks
 * (%VEXLO_ERROR_KEY_NOT_FOUND) or a group that the file lacks (%VEXLO_ERROR_GROUP_NOT_FOUND) with
 * "Error removing data from file, %s. '%s'", and on a file that does not exist (and that no
 * change before it created the data) "%s file does not exist" (%VEXLO_ERROR_NOT_FOUND). A change
 * of another @kind is refused with %VEXLO_ERROR_INVALID_VALUE ("Invalid change kind %d"). A refused
 * change writes nothing at all, also when the changes before it were sound, and its index goes to
 * @refused_change. The write is refused as the writers' is, for a text that would not parse back.
 *
 * @mode_policy %VEXLO_MODE_POLICY_GIVEN with a @mode of zero or below fails with
 * %VEXLO_ERROR_INVALID_VALUE ("Invalid file mode %d") before anything else is looked at; another
 * policy fails with %VEXLO_ERROR_INVALID_VALUE ("Invalid file mode policy %d"). A list of no
 * changes still writes the file, as the writers do with an empty list.
 *
 * An existing file that cannot be read or parsed, or that holds a NUL byte, is never overwritten;
 * its load failure is reported as for the writers (a file whose first line that is not a comment
 * is a key reports %VEXLO_ERROR_GROUP_NOT_FOUND, and leaves @refused_change alone). A %NULL group
 * name, a %NULL key where one is needed and a %G_TYPE_INVALID tag in a set are programming errors
 * and abort.
 *
 * Returns: %TRUE when the file durably holds every change, %FALSE on failure.
 */
VEXLO_PUBLIC gboolean vexlo_apply_changes(const gchar *filepath, const VexloChange *changes,
                                          gsize n_changes, VexloModePolicy mode_policy,
                                          gint mode, gsize *refused_change, GError **error);

/**
 * g_stat_wrapper:
 * @filename: the path to examine
 * @buf: receives the large-file status record
 *
 * Calls the C library's stat64() with the same arguments. struct stat64 is declared by
 * <sys/stat.h> only when _LARGEFILE64_SOURCE (or _GNU_SOURCE) is defined before the first system
 * header: a caller that passes a struct stat64 needs -D_LARGEFILE64_SOURCE or that #define at the
 * top of its source, since this header declares the structure only by name.
 *
 * Returns: stat64()'s result unchanged: 0, or -1 with errno set.
 */
VEXLO_PUBLIC int g_stat_wrapper(const gchar *filename, struct stat64 *buf);

G_END_DECLS

/* Typed list macros
 *
 * Each macro stands for one whole triple of a typed list: the key, the tag, and the value or
 * destination in exactly the C type of the tag.
 *
 * |[<!-- language="C" -->
 * gint64 uptime = 0;
 * gchar *host = NULL;
 * vexlo_get_key_value_pairs_from_group (&error, path, "network",
 *                                       VEXLO_GET_STRING ("host", &host),
 *                                       VEXLO_GET_INT64 ("uptime", &uptime),
 *                                       NULL);
 * ]|
 *
 * Writers: VEXLO_SET_BOOLEAN (key, value), VEXLO_SET_INT, VEXLO_SET_INT64, VEXLO_SET_UINT64,
 * VEXLO_SET_DOUBLE and VEXLO_SET_STRING. A number converts to the tag's type as an assignment
 * would, so VEXLO_SET_INT64 ("big", 5) passes a gint64 5 and VEXLO_SET_DOUBLE ("ratio", 1) a
 * gdouble 1.0. A value that cannot stand for the tag does not compile: a pointer or a string
 * where a number or a truth value belongs, anything but a gchar string (char * or const char *)
 * for VEXLO_SET_STRING. NULL is not a string here: the writer would refuse it anyway.
 *
 * Reader: VEXLO_GET_BOOLEAN (key, pointer), VEXLO_GET_INT, VEXLO_GET_INT64, VEXLO_GET_UINT64,
 * VEXLO_GET_DOUBLE and VEXLO_GET_STRING take exactly a gboolean *, gint *, gint64 *, guint64 *,
 * gdouble * or gchar ** (a const pointer, a void * or a bare NULL does not compile). gboolean and
 * gint are the same C type, so a gint * passes for VEXLO_GET_BOOLEAN and a gboolean * for
 * VEXLO_GET_INT; a guint64 * for VEXLO_GET_INT64, a bool * for VEXLO_GET_BOOLEAN or a gint * for
 * VEXLO_GET_INT64 does not compile.
 *
 * Read records: VEXLO_READ_BOOLEAN (key, pointer), VEXLO_READ_INT, VEXLO_READ_INT64,
 * VEXLO_READ_UINT64, VEXLO_READ_DOUBLE and VEXLO_READ_STRING each make one #VexloRead for
 * vexlo_get_values(), with the destination checked as by the VEXLO_GET_* macro of the same tag,
 * so VEXLO_READ_INT64 ("uptime", &port) with a gint port does not compile. Each is an expression
 * of type #VexloRead (in C a compound literal), for an array initializer or an assignment; in C it
 * is not a constant expression, so it cannot initialize an array of static storage. A refusal
 * names the macro: "VEXLO_READ_INT: the destination must be a gint *".
 *
 * Change records: VEXLO_CHANGE_SET_BOOLEAN (group_name, key, value), VEXLO_CHANGE_SET_INT,
 * VEXLO_CHANGE_SET_INT64, VEXLO_CHANGE_SET_UINT64, VEXLO_CHANGE_SET_DOUBLE and
 * VEXLO_CHANGE_SET_STRING each make one #VexloChange that sets a value, with the value checked
 * and converted as by the VEXLO_SET_* macro of the same tag, so
 * VEXLO_CHANGE_SET_DOUBLE ("network", "gain", 2) stores 2.0; VEXLO_CHANGE_DROP_KEY (group_name,
 * key) and VEXLO_CHANGE_DROP_GROUP (group_name) make a removal. Each is an expression of type
 * #VexloChange (in C a compound literal), for an array initializer or an assignment; in C it is
 * not a constant expression, so it cannot initialize an array of static storage. A refusal names
 * the macro: "VEXLO_CHANGE_SET_INT: the value must be a number".
 *
 * Every refusal is a hard error, whatever the warning flags. In C11 and later, in C++ and in the
 * GNU modes (-std=gnu99, ...) it is a static assertion that names the macro, such as
 * "VEXLO_GET_INT64: the destination must be a gint64 *". In the strict ISO modes before C11
 * (-std=c89, -std=c99) glibc takes _Static_assert away, and the error is a negative width of the
 * bit-field vexlo_typed_list_argument_of_wrong_type instead. In C the macros use C11's _Generic,
 * which GCC and Clang accept in every mode; each expansion is marked __extension__, so that
 * -pedantic (even with -Werror) accepts correct code from -std=c99 on (with -std=c89 -pedantic
 * GLib's own headers are refused). In C++ they work from C++11 on; C++98 and C++03 get the
 * functions above without the macros, and write the triples out. Each argument is evaluated once.
 * C++17 callers may prefer vexlo_utility.hpp, which takes the tag from the C++ type and writes no
 * tags at all.
 */
#if !defined (__cplusplus) || __cplusplus >= 201103L

#define VEXLO_SET_BOOLEAN(key, value) \
  (key), G_TYPE_BOOLEAN, VEXLO_NUMBER_VALUE_ (gboolean, boolean, value, \
                                              VEXLO_BOOLEAN_REFUSED_ ("VEXLO_SET_BOOLEAN"))
#define VEXLO_SET_INT(key, value) \
  (key), G_TYPE_INT, VEXLO_NUMBER_VALUE_ (gint, int, value, VEXLO_NUMBER_REFUSED_ ("VEXLO_SET_INT"))
#define VEXLO_SET_INT64(key, value) \
  (key), G_TYPE_INT64, VEXLO_NUMBER_VALUE_ (gint64, int64, value, \
                                            VEXLO_NUMBER_REFUSED_ ("VEXLO_SET_INT64"))
#define VEXLO_SET_UINT64(key, value) \
  (key), G_TYPE_UINT64, VEXLO_NUMBER_VALUE_ (guint64, uint64, value, \
                                             VEXLO_NUMBER_REFUSED_ ("VEXLO_SET_UINT64"))
#define VEXLO_SET_DOUBLE(key, value) \
  (key), G_TYPE_DOUBLE, VEXLO_NUMBER_VALUE_ (gdouble, double, value, \
                                             VEXLO_NUMBER_REFUSED_ ("VEXLO_SET_DOUBLE"))
#define VEXLO_SET_STRING(key, value) (key), G_TYPE_STRING, VEXLO_STRING_VALUE_ (value)

#define VEXLO_GET_BOOLEAN(key, pointer) \
  (key), G_TYPE_BOOLEAN, VEXLO_DESTINATION_ (gboolean, boolean, pointer, \
                         VEXLO_DESTINATION_REFUSED_ ("VEXLO_GET_BOOLEAN", "gboolean *"))
#define VEXLO_GET_INT(key, pointer) \
  (key), G_TYPE_INT, VEXLO_DESTINATION_ (gint, int, pointer, \
                         VEXLO_DESTINATION_REFUSED_ ("VEXLO_GET_INT", "gint *"))
#define VEXLO_GET_INT64(key, pointer) \
  (key), G_TYPE_INT64, VEXLO_DESTINATION_ (gint64, int64, pointer, \
                         VEXLO_DESTINATION_REFUSED_ ("VEXLO_GET_INT64", "gint64 *"))
#define VEXLO_GET_UINT64(key, pointer) \
  (key), G_TYPE_UINT64, VEXLO_DESTINATION_ (guint64, uint64, pointer, \
                         VEXLO_DESTINATION_REFUSED_ ("VEXLO_GET_UINT64", "guint64 *"))
#define VEXLO_GET_DOUBLE(key, pointer) \
  (key), G_TYPE_DOUBLE, VEXLO_DESTINATION_ (gdouble, double, pointer, \
                         VEXLO_DESTINATION_REFUSED_ ("VEXLO_GET_DOUBLE", "gdouble *"))
#define VEXLO_GET_STRING(key, pointer) \
  (key), G_TYPE_STRING, VEXLO_DESTINATION_ (gchar *, string, pointer, \
                         VEXLO_DESTINATION_REFUSED_ ("VEXLO_GET_STRING", "gchar **"))

#define VEXLO_READ_BOOLEAN(key, pointer) \
  VEXLO_READ_RECORD_ (gboolean, boolean, G_TYPE_BOOLEAN, key, pointer, \
                      VEXLO_DESTINATION_REFUSED_ ("VEXLO_READ_BOOLEAN", "gboolean *"))
#define VEXLO_READ_INT(key, pointer) \
  VEXLO_READ_RECORD_ (gint, int, G_TYPE_INT, key, pointer, \
                      VEXLO_DESTINATION_REFUSED_ ("VEXLO_READ_INT", "gint *"))
#define VEXLO_READ_INT64(key, pointer) \
  VEXLO_READ_RECORD_ (gint64, int64, G_TYPE_INT64, key, pointer, \
                      VEXLO_DESTINATION_REFUSED_ ("VEXLO_READ_INT64", "gint64 *"))
#define VEXLO_READ_UINT64(key, pointer) \
  VEXLO_READ_RECORD_ (guint64, uint64, G_TYPE_UINT64, key, pointer, \
                      VEXLO_DESTINATION_REFUSED_ ("VEXLO_READ_UINT64", "guint64 *"))
#define VEXLO_READ_DOUBLE(key, pointer) \
  VEXLO_READ_RECORD_ (gdouble, double, G_TYPE_DOUBLE, key, pointer, \
                      VEXLO_DESTINATION_REFUSED_ ("VEXLO_READ_DOUBLE", "gdouble *"))
#define VEXLO_READ_STRING(key, pointer) \
  VEXLO_READ_RECORD_ (gchar *, string, G_TYPE_STRING, key, pointer, \
                      VEXLO_DESTINATION_REFUSED_ ("VEXLO_READ_STRING", "gchar **"))

#define VEXLO_CHANGE_SET_BOOLEAN(group_name, key, value) \
  VEXLO_SET_CHANGE_ (gboolean, boolean, boolean, G_TYPE_BOOLEAN, group_name, key, value, \
                     VEXLO_BOOLEAN_REFUSED_ ("VEXLO_CHANGE_SET_BOOLEAN"))
#define VEXLO_CHANGE_SET_INT(group_name, key, value) \
  VEXLO_SET_CHANGE_ (gint, int, integer, G_TYPE_INT, group_name, key, value, \
                     VEXLO_NUMBER_REFUSED_ ("VEXLO_CHANGE_SET_INT"))
#define VEXLO_CHANGE_SET_INT64(group_name, key, value) \
  VEXLO_SET_CHANGE_ (gint64, int64, int64, G_TYPE_INT64, group_name, key, value, \
                     VEXLO_NUMBER_REFUSED_ ("VEXLO_CHANGE_SET_INT64"))
#define VEXLO_CHANGE_SET_UINT64(group_name, key, value) \
  VEXLO_SET_CHANGE_ (guint64, uint64, uint64, G_TYPE_UINT64, group_name, key, value, \
                     VEXLO_NUMBER_REFUSED_ ("VEXLO_CHANGE_SET_UINT64"))
#define VEXLO_CHANGE_SET_DOUBLE(group_name, key, value) \
  VEXLO_SET_CHANGE_ (gdouble, double, number, G_TYPE_DOUBLE, group_name, key, value, \
                     VEXLO_NUMBER_REFUSED_ ("VEXLO_CHANGE_SET_DOUBLE"))
#define VEXLO_CHANGE_SET_STRING(group_name, key, value) \
  VEXLO_SET_STRING_CHANGE_ (group_name, key, value)
#define VEXLO_CHANGE_DROP_KEY(group_name, key) \
  VEXLO_REMOVAL_ (VEXLO_CHANGE_REMOVE_KEY, group_name, key)
#define VEXLO_CHANGE_DROP_GROUP(group_name) \
  VEXLO_REMOVAL_ (VEXLO_CHANGE_REMOVE_GROUP, group_name, NULL)

/* What follows is the macros' machinery, not API. */

#define VEXLO_NUMBER_REFUSED_(macro) macro ": the value must be a number"
#define VEXLO_BOOLEAN_REFUSED_(macro) macro ": the value must be TRUE, FALSE or a number"
#define VEXLO_STRING_REFUSED_(macro) macro ": the value must be a string (const gchar *)"
#define VEXLO_DESTINATION_REFUSED_(macro, pointer_type) \
  macro ": the destination must be a " pointer_type

#ifdef __cplusplus

/* In C++ the checks are overloads: the exact type passes, and a template that fits everything
 * else asserts. */
extern "C++" {
namespace vexlo {
namespace macro_detail {

template <typename T> struct Refused {
  static const bool value = false;
};

#define VEXLO_NUMBER_ARGUMENT_(type, name, message) \
  inline type name##_value (type value) { return value; } \
  template <typename T> type name##_value (T *) \
  { \
    static_assert (Refused<T>::value, message); \
    return 0; \
  }
#define VEXLO_DESTINATION_ARGUMENT_(type, name, message) \
  inline type *name##_destination (type *pointer) { return pointer; } \
  template <typename T> type *name##_destination (T) \
  { \
    static_assert (Refused<T>::value, message); \
    return nullptr; \
  }

VEXLO_NUMBER_ARGUMENT_ (gboolean, boolean, VEXLO_BOOLEAN_REFUSED_ ("VEXLO_SET_BOOLEAN"))
VEXLO_NUMBER_ARGUMENT_ (gint, int, VEXLO_NUMBER_REFUSED_ ("VEXLO_SET_INT"))
VEXLO_NUMBER_ARGUMENT_ (gint64, int64, VEXLO_NUMBER_REFUSED_ ("VEXLO_SET_INT64"))
VEXLO_NUMBER_ARGUMENT_ (guint64, uint64, VEXLO_NUMBER_REFUSED_ ("VEXLO_SET_UINT64"))
VEXLO_NUMBER_ARGUMENT_ (gdouble, double, VEXLO_NUMBER_REFUSED_ ("VEXLO_SET_DOUBLE"))

/* gchar * needs its own overload: the template's exact match would beat adding const. */
inline const gchar *string_value (const gchar *value) { return value; }
inline const gchar *string_value (gchar *value) { return value; }
template <typename T> const gchar *string_value (const T &)
{
  static_assert (Refused<T>::value, VEXLO_STRING_REFUSED_ ("VEXLO_SET_STRING"));
  return nullptr;
}

/* A change record is made by a function, the only C++11 way to fill a member of its union that
 * is not the first. */
inline VexloChange change_record (VexloChangeKind kind, const gchar *group_name, const gchar *key,
                                  GType type)
{
  VexloChange change = VexloChange ();
  change.kind = kind;
  change.group_name = group_name;
  change.key = key;
  change.type = type;
  return change;
}

#define VEXLO_CHANGE_ARGUMENT_(type, name, member, tag, message) \
  inline VexloChange name##_change (const gchar *group_name, const gchar *key, type value) \
  { \
    VexloChange change = change_record (VEXLO_CHANGE_SET, group_name, key, tag); \
    change.value.member = value; \
    return change; \
  } \
  template <typename T> VexloChange name##_change (const gchar *, const gchar *, T *) \
  { \
    static_assert (Refused<T>::value, message); \
    return VexloChange (); \
  }

VEXLO_CHANGE_ARGUMENT_ (gboolean, boolean, boolean, G_TYPE_BOOLEAN,
                        VEXLO_BOOLEAN_REFUSED_ ("VEXLO_CHANGE_SET_BOOLEAN"))
VEXLO_CHANGE_ARGUMENT_ (gint, int, integer, G_TYPE_INT,
                        VEXLO_NUMBER_REFUSED_ ("VEXLO_CHANGE_SET_INT"))
VEXLO_CHANGE_ARGUMENT_ (gint64, int64, int64, G_TYPE_INT64,
                        VEXLO_NUMBER_REFUSED_ ("VEXLO_CHANGE_SET_INT64"))
VEXLO_CHANGE_ARGUMENT_ (guint64, uint64, uint64, G_TYPE_UINT64,
                        VEXLO_NUMBER_REFUSED_ ("VEXLO_CHANGE_SET_UINT64"))
VEXLO_CHANGE_ARGUMENT_ (gdouble, double, number, G_TYPE_DOUBLE,
                        VEXLO_NUMBER_REFUSED_ ("VEXLO_CHANGE_SET_DOUBLE"))

inline VexloChange string_change (const gchar *group_name, const gchar *key, const gchar *value)
{
  VexloChange change = change_record (VEXLO_CHANGE_SET, group_name, key, G_TYPE_STRING);
  change.value.string = value;
  return change;
}
inline VexloChange string_change (const gchar *group_name, const gchar *key, gchar *value)
{
  return string_change (group_name, key, static_cast<const gchar *> (value));
}
template <typename T> VexloChange string_change (const gchar *, const gchar *, const T &)
{
  static_assert (Refused<T>::value, VEXLO_STRING_REFUSED_ ("VEXLO_CHANGE_SET_STRING"));
  return VexloChange ();
}

VEXLO_DESTINATION_ARGUMENT_ (gboolean, boolean,
                             VEXLO_DESTINATION_REFUSED_ ("VEXLO_GET_BOOLEAN", "gboolean *"))
VEXLO_DESTINATION_ARGUMENT_ (gint, int, VEXLO_DESTINATION_REFUSED_ ("VEXLO_GET_INT", "gint *"))
VEXLO_DESTINATION_ARGUMENT_ (gint64, int64,
                             VEXLO_DESTINATION_REFUSED_ ("VEXLO_GET_INT64", "gint64 *"))
VEXLO_DESTINATION_ARGUMENT_ (guint64, uint64,
                             VEXLO_DESTINATION_REFUSED_ ("VEXLO_GET_UINT64", "guint64 *"))
VEXLO_DESTINATION_ARGUMENT_ (gdouble, double,
                             VEXLO_DESTINATION_REFUSED_ ("VEXLO_GET_DOUBLE", "gdouble *"))
VEXLO_DESTINATION_ARGUMENT_ (gchar *, string,
                             VEXLO_DESTINATION_REFUSED_ ("VEXLO_GET_STRING", "gchar **"))

#define VEXLO_READ_ARGUMENT_(type, name, tag, message) \
  inline VexloRead name##_read (const gchar *key, type *pointer) \
  { \
    VexloRead read = { key, tag, pointer }; \
    return read; \
  } \
  template <typename T> VexloRead name##_read (const gchar *, T) \
  { \
    static_assert (Refused<T>::value, message); \
    return VexloRead (); \
  }

VEXLO_READ_ARGUMENT_ (gboolean, boolean, G_TYPE_BOOLEAN,
                      VEXLO_DESTINATION_REFUSED_ ("VEXLO_READ_BOOLEAN", "gboolean *"))
VEXLO_READ_ARGUMENT_ (gint, int, G_TYPE_INT,
                      VEXLO_DESTINATION_REFUSED_ ("VEXLO_READ_INT", "gint *"))
VEXLO_READ_ARGUMENT_ (gint64, int64, G_TYPE_INT64,
                      VEXLO_DESTINATION_REFUSED_ ("VEXLO_READ_INT64", "gint64 *"))
VEXLO_READ_ARGUMENT_ (guint64, uint64, G_TYPE_UINT64,
                      VEXLO_DESTINATION_REFUSED_ ("VEXLO_READ_UINT64", "guint64 *"))
VEXLO_READ_ARGUMENT_ (gdouble, double, G_TYPE_DOUBLE,
                      VEXLO_DESTINATION_REFUSED_ ("VEXLO_READ_DOUBLE", "gdouble *"))
VEXLO_READ_ARGUMENT_ (gchar *, string, G_TYPE_STRING,
                      VEXLO_DESTINATION_REFUSED_ ("VEXLO_READ_STRING", "gchar **"))

#undef VEXLO_NUMBER_ARGUMENT_
#undef VEXLO_DESTINATION_ARGUMENT_
#undef VEXLO_CHANGE_ARGUMENT_
#undef VEXLO_READ_ARGUMENT_

}  /* namespace macro_detail */
}  /* namespace vexlo */
}  /* extern "C++" */

#define VEXLO_NUMBER_VALUE_(type, name, value, message) \
  (::vexlo::macro_detail::name##_value (value))
#define VEXLO_STRING_VALUE_(value) (::vexlo::macro_detail::string_value (value))
#define VEXLO_DESTINATION_(type, name, pointer, message) \
  (::vexlo::macro_detail::name##_destination (pointer))
#define VEXLO_SET_CHANGE_(type, name, member, tag, group_name, key, value, message) \
  (::vexlo::macro_detail::name##_change ((group_name), (key), (value)))
#define VEXLO_SET_STRING_CHANGE_(group_name, key, value) \
  (::vexlo::macro_detail::string_change ((group_name), (key), (value)))
#define VEXLO_REMOVAL_(kind, group_name, key) \
  (::vexlo::macro_detail::change_record ((kind), (group_name), (key), G_TYPE_INVALID))
#define VEXLO_READ_RECORD_(type, name, tag, key, pointer, message) \
  (::vexlo::macro_detail::name##_read ((key), (pointer)))

#else /* C */

/* In C a pointer converts to a number, and one pointer type to another, with a mere warning, so
 * the checks are _Generic selections on the argument's type inside a _Static_assert, which is an
 * error whatever the flags. A static assertion may stand in a structure declaration, and sizeof
 * turns that into an expression. */
#ifndef _Static_assert
#define VEXLO_REQUIRE_(condition, message) \
  ((void) sizeof (struct { _Static_assert (condition, message); int vexlo_unused_; }))
#else
/* Strict C89/C99 modes: the C library has replaced the keyword by a declaration, which cannot
 * stand in a structure, so a negative bit-field width is the error instead. */
#define VEXLO_REQUIRE_(condition, message) \
  ((void) sizeof (struct { \
    int vexlo_typed_list_argument_of_wrong_type : (condition) ? 1 : -1; \
  }))
#endif

#define VEXLO_NUMBER_ASSOCIATIONS_(result) \
  _Bool: result, char: result, signed char: result, unsigned char: result, short: result, \
  unsigned short: result, int: result, unsigned int: result, long: result, \
  unsigned long: result, long long: result, unsigned long long: result, float: result, \
  double: result, long double: result

/* The compound literal converts as an assignment would, warnings included; a refused value is
 * replaced by 0 so that the assertion is the only diagnostic. */
#define VEXLO_NUMBER_VALUE_(type, name, value, message) \
  (__extension__ ( \
   VEXLO_REQUIRE_ (_Generic ((value), VEXLO_NUMBER_ASSOCIATIONS_ (1), default: 0), message), \
   (type) { _Generic ((value), VEXLO_NUMBER_ASSOCIATIONS_ ((value)), default: 0) }))

#define VEXLO_STRING_VALUE_(value) VEXLO_CHECKED_STRING_ (value, "VEXLO_SET_STRING")
#define VEXLO_CHECKED_STRING_(value, macro) \
  (__extension__ ( \
   VEXLO_REQUIRE_ (_Generic ((value), char *: 1, const char *: 1, default: 0), \
                   VEXLO_STRING_REFUSED_ (macro)), \
   (const gchar *) _Generic ((value), char *: (value), const char *: (value), default: 0)))

#define VEXLO_DESTINATION_(type, name, pointer, message) \
  (__extension__ ( \
   VEXLO_REQUIRE_ (_Generic ((pointer), type *: 1, default: 0), message), \
   (pointer)))

/* A change record is a compound literal, so it stands wherever an expression does: in the
 * initializer of an array of automatic storage, or on the right of an assignment. */
#define VEXLO_SET_CHANGE_(type, name, member, tag, group_name, key, value, message) \
  (__extension__ (VexloChange) { VEXLO_CHANGE_SET, (group_name), (key), (tag), \
                                 { .member = VEXLO_NUMBER_VALUE_ (type, name, value, message) } })
#define VEXLO_SET_STRING_CHANGE_(group_name, key, value) \
  (__extension__ (VexloChange) { \
   VEXLO_CHANGE_SET, (group_name), (key), G_TYPE_STRING, \
   { .string = VEXLO_CHECKED_STRING_ (value, "VEXLO_CHANGE_SET_STRING") } })
#define VEXLO_REMOVAL_(kind, group_name, key) \
  (__extension__ (VexloChange) { (kind), (group_name), (key), G_TYPE_INVALID, { 0 } })
#define VEXLO_READ_RECORD_(type, name, tag, key, pointer, message) \
  (__extension__ (VexloRead) { (key), (tag), VEXLO_DESTINATION_ (type, name, pointer, message) })

#endif /* __cplusplus */

#endif /* C or C++11 */

#endif /* VEXLO_UTILITY_H */
