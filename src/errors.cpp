// The error domain, the translation of inner codes, and every report the library writes.

#include "errors.h"

#include "file_kind.h"
#include "glib_holders.h"

namespace vexlo_utility {

// Turns failures into GErrors for the caller, most of them in the domain named here. A failure
// from GLib arrives as an errno value or a held inner error; its code goes through one of the two
// mapping functions where a translation applies, and its message is quoted inside the library's
// own. Three of the value reports instead use G_KEY_FILE_ERROR. The reports return nothing, so the
// caller must return its own failure value. As g_set_error() requires, a non-NULL error must not
// already hold one; with NULL the report is dropped.
GQuark vexlo_error_quark() { return g_quark_from_static_string("Parameter file error"); }

// ---- Mapping inner codes -----------------------------------------------------------------------

VexloError map_key_file_error(gint code) {
  // Indexed by the GKeyFileError value, so the entries must stay in that enumeration's order: code
  // 3, KEY_NOT_FOUND, picks the fourth entry.
  static const VexloError by_key_file_code[] = {
      VEXLO_ERROR_PARSE,           // G_KEY_FILE_ERROR_UNKNOWN_ENCODING
      VEXLO_ERROR_PARSE,           // G_KEY_FILE_ERROR_PARSE
      VEXLO_ERROR_NOT_FOUND,       // G_KEY_FILE_ERROR_NOT_FOUND
      VEXLO_ERROR_KEY_NOT_FOUND,   // G_KEY_FILE_ERROR_KEY_NOT_FOUND
      VEXLO_ERROR_GROUP_NOT_FOUND, // G_KEY_FILE_ERROR_GROUP_NOT_FOUND
      VEXLO_ERROR_INVALID_VALUE,   // G_KEY_FILE_ERROR_INVALID_VALUE
  };
  // The cast to unsigned lets one comparison reject both ends: -1 becomes a huge number, and 6 is
  // already past the six entries.
  if (static_cast<guint>(code) < G_N_ELEMENTS(by_key_file_code))
    return by_key_file_code[code];
  g_log(NULL, G_LOG_LEVEL_DEBUG, "Unknown GKeyFileError encountered in vexlo_utility");
  return VEXLO_ERROR_UNKNOWN;
}

// Only a missing file keeps a meaning of its own; a refused permission, for example, becomes
// VEXLO_ERROR_FAILED. The code must come from G_FILE_ERROR, since the key-file codes reuse the
// same numbers: 4 is NOENT here but GROUP_NOT_FOUND there.
VexloError map_file_error(gint code) {
  return code == G_FILE_ERROR_NOENT ? VEXLO_ERROR_NOT_FOUND : VEXLO_ERROR_FAILED;
}

// ---- Loading -----------------------------------------------------------------------------------

void report_lookup_failure(GError **error, const gchar *filepath, int errno_value) {
  report_read_failure(error, filepath, "Failed to open file “%s”: %s", errno_value);
}

void report_attributes_failure(GError **error, const gchar *filepath, int errno_value) {
  report_read_failure(error, filepath, "Failed to get attributes of file “%s”: fstat() failed: %s",
                      errno_value);
}

void report_load_failure(GError **error, VexloError code, const gchar *filepath,
                         const LocalError &inner) {
  g_set_error(error, vexlo_error_quark(), code, "Error getting content from file, %s. '%s'",
              filepath, inner.message());
}

// A failed open, stat or read, in the words (and the translation) of GLib's own file reader, so
// that messages stay what callers of a g_file_get_contents() based reader have seen.
void report_read_failure(GError **error, const gchar *filepath, const gchar *glib_format,
                         int errno_value) {
  // A file name may hold bytes that are not UTF-8, so the inner message shows its display form.
  CharPtr display_name(g_filename_display_name(filepath));
  LocalError inner;
  // The format is looked up as a message of GLib and must take two strings, the file name and then
  // the system's error text. ENOENT, for example, becomes G_FILE_ERROR_NOENT here and
  // VEXLO_ERROR_NOT_FOUND in the report below.
  g_set_error(inner.out(), G_FILE_ERROR, g_file_error_from_errno(errno_value),
              g_dgettext("glib20", glib_format), display_name.get(), g_strerror(errno_value));
  report_load_failure(error, map_file_error(inner.code()), filepath, inner);
}

void report_no_memory_for(GError **error, const gchar *filepath, gsize size) {
  CharPtr display_name(g_filename_display_name(filepath));
  LocalError inner;
  // The size is passed twice: once to choose the singular or plural form in the user's language,
  // and once to be printed. The casts match %lu, because gsize need not be an unsigned long.
  g_set_error(inner.out(), G_FILE_ERROR, G_FILE_ERROR_NOMEM,
              g_dngettext("glib20", "Could not allocate %lu byte to read file “%s”",
                          "Could not allocate %lu bytes to read file “%s”",
                          static_cast<gulong>(size)),
              static_cast<gulong>(size), display_name.get());
  report_load_failure(error, VEXLO_ERROR_FAILED, filepath, inner);
}

void report_not_regular_file(GError **error, const gchar *filepath, mode_t mode) {
  CharPtr display_name(g_filename_display_name(filepath));
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_FAILED,
              "Error getting content from file, %s. '“%s” is %s, not a regular file'", filepath,
              display_name.get(), describe_file_type(mode));
}

void report_foreign_file(GError **error, const gchar *filepath, const gchar *resolved_path,
                         uid_t owner) {
  CharPtr display_name(g_filename_display_name(resolved_path));
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_FAILED,
              "Error writing file, %s, to disk. '“%s” belongs to user %lu, who is neither the "
              "caller nor the owner of its sticky directory that others may write'",
              filepath, display_name.get(), static_cast<unsigned long>(owner));
}

void report_embedded_nul(GError **error, const gchar *filepath, gsize offset) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_PARSE,
              "Error getting content from file, %s. 'The file holds a NUL byte at offset %" G_GSIZE_FORMAT
              "; rewriting it would lose what follows'",
              filepath, offset);
}

// A size that does not fit in memory at all: a read of it would be cut short, and a rewrite of
// what was read would destroy the rest.
void report_too_large(GError **error, const gchar *filepath, guint64 size) {
  // The size stays 64 bits wide because it may exceed gsize: 5368709120 bytes do not fit where
  // gsize ends at 4294967295.
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_FAILED,
              "Error getting content from file, %s. 'The file holds %" G_GUINT64_FORMAT
              " bytes, more than this system can hold in memory'",
              filepath, size);
}

// ---- Writing -----------------------------------------------------------------------------------

// The link's text would have the change write a file it was not named: one beside a deleted
// file, one named after a memory file in the root directory, one in /proc for a pipe.
void report_no_path_reaches(GError **error, const gchar *filepath) {
  CharPtr display_name(g_filename_display_name(filepath));
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_FAILED,
              "Error writing file, %s, to disk. '“%s” names an open file that no path reaches "
              "(a memory file, a pipe or a deleted file), which a change cannot replace'",
              filepath, display_name.get());
}

void report_mode_lookup_failure(GError **error, const gchar *filepath) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_FAILED,
              "Error getting file permissions for '%s'", filepath);
}

void report_write_failure(GError **error, const gchar *filepath, const LocalError &inner) {
  // Without an inner error there is no code to translate and no reason to quote, so the plain form
  // with VEXLO_ERROR_FAILED is used.
  if (inner.is_set())
    g_set_error(error, vexlo_error_quark(), map_file_error(inner.code()),
                "Error writing file, %s, to disk. '%s'", filepath, inner.message());
  else
    g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_FAILED, "Error writing file, %s, to disk.",
                filepath);
}

// A failed sync of a file a change left as it was (@what "") or of its directory ("directory "),
// in the companion's words.
void report_sync_failure(GError **error, const gchar *filepath, const gchar *what,
                         const gchar *path, int errno_value) {
  LocalError inner;
  g_set_error(inner.out(), G_FILE_ERROR, g_file_error_from_errno(errno_value),
              "Failed to sync %s'%s': %s", what, path, g_strerror(errno_value));
  report_write_failure(error, filepath, inner);
}

// A directory that does not exist, in the companion's words, for the write that cannot happen.
void report_missing_directory(GError **error, const gchar *filepath, const gchar *directory_path,
                              int errno_value) {
  LocalError inner;
  g_set_error(inner.out(), G_FILE_ERROR, g_file_error_from_errno(errno_value),
              "Failed to open directory '%s': %s", directory_path, g_strerror(errno_value));
  report_write_failure(error, filepath, inner);
}

// Quotes the key-file parser's own words for the refusal, in its own translation.
void report_unsupported_encoding(GError **error, const gchar *filepath, const gchar *value,
                                 gsize value_length) {
  // The value is taken by length and needs no terminating NUL. Bytes that are not UTF-8 are
  // replaced, so the message can carry it.
  CharPtr valid_value(g_utf8_make_valid(value, static_cast<gssize>(value_length)));
  CharPtr parser_message(g_strdup_printf(
      g_dgettext("glib20", "Key file contains unsupported encoding “%s”"),
      valid_value.get()));
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE,
              "Error writing file, %s, to disk. 'The new contents would not parse back: %s'",
              filepath, parser_message.get());
}

// The mode policy check comes here for a given mode of 0 or below.
void report_invalid_mode(GError **error, gint mode) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE, "Invalid file mode %d", mode);
}

// Takes a plain int because the value matches no enumerator and must be printed as the caller
// stored it.
void report_invalid_mode_policy(GError **error, gint mode_policy) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE, "Invalid file mode policy %d",
              mode_policy);
}

void report_invalid_change_kind(GError **error, gint kind) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE, "Invalid change kind %d",
              kind);
}

// The name goes straight to %s, so it must not be NULL; the change list asserts that before it
// validates the name.
void report_invalid_group_name(GError **error, const gchar *group_name) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE, "Invalid group name %s",
              group_name);
}

void report_invalid_key_name(GError **error, const gchar *key) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE, "Invalid key name %s", key);
}

void report_invalid_type(GError **error) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE, "Invalid GType");
}

// The string itself is left out, since an error message is expected to be UTF-8.
void report_string_not_utf8(GError **error) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE, "String not UTF-8");
}

void report_string_not_kept(GError **error, const gchar *key) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE,
              "String value of key %s would not read back as written", key);
}

// ---- Finding -----------------------------------------------------------------------------------

void report_path_file_does_not_exist(GError **error, const gchar *filepath) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_NOT_FOUND, "%s file does not exist",
              filepath);
}

void report_file_path_does_not_exist(GError **error, const gchar *filepath) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_NOT_FOUND, "File %s does not exist",
              filepath);
}

void report_group_not_found(GError **error, const gchar *group_name, const gchar *filepath) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_GROUP_NOT_FOUND,
              "Group %s is not found in %s", group_name, filepath);
}

// ---- Reading -----------------------------------------------------------------------------------

void report_param_value_failure(GError **error, const gchar *key, const gchar *group_name,
                                const LocalError &inner) {
  // The inner code is read as a key-file code without looking at its domain. An INVALID_VALUE, 5
  // in GLib, comes out as VEXLO_ERROR_INVALID_VALUE.
  g_set_error(error, vexlo_error_quark(), map_key_file_error(inner.code()),
              "Error getting param value %s from group %s. '%s'", key, group_name,
              inner.message());
}

void report_unsupported_type(GError **error) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE, "Unsupported parameter type");
}

void report_value_not_of_type(GError **error, const gchar *key, const gchar *group_name,
                              const gchar *value, const gchar *type_name) {
  // The length -1 means up to the terminating NUL.
  CharPtr valid_value(g_utf8_make_valid(value, -1));
  // The text must match GLib's own message exactly, curly quotes included, or its translation is
  // not found and the English is shown.
  g_set_error(error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_INVALID_VALUE,
              g_dgettext("glib20", "Key “%s” in group “%s” has value “%s” where %s was expected"),
              key, group_name, valid_value.get(), type_name);
}

void report_value_not_interpreted(GError **error, const gchar *key, const gchar *group_name) {
  // Set in the key-file domain, so its code is one that map_key_file_error() can translate.
  g_set_error(error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_INVALID_VALUE,
              g_dgettext("glib20", "Key file contains key “%s” in group “%s” which has a value "
                                   "that cannot be interpreted."),
              key, group_name);
}

void report_value_not_a_number(GError **error, const gchar *value) {
  CharPtr valid_value(g_utf8_make_valid(value, -1));
  g_set_error(error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_INVALID_VALUE,
              g_dgettext("glib20", "Value “%s” cannot be interpreted as a number."),
              valid_value.get());
}

void report_invalid_read_flags(GError **error, gint flags) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE, "Invalid read flags %d", flags);
}

// ---- Removing ----------------------------------------------------------------------------------

// A failed removal is never left unreported, also when the call that failed said nothing.
void report_removal_failure(GError **error, const gchar *filepath, const LocalError &inner) {
  // With an inner error the code tells a missing key from a missing group; without one only
  // VEXLO_ERROR_FAILED is left.
  if (inner.is_set())
    g_set_error(error, vexlo_error_quark(), map_key_file_error(inner.code()),
                "Error removing data from file, %s. '%s'", filepath, inner.message());
  else
    g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_FAILED,
                "Error removing data from file, %s.", filepath);
}

}  // namespace vexlo_utility
