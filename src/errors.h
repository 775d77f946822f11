// The library's error domain, the translation of inner codes into it, and the catalogue of its
// reports: one helper per message, so that each text is written once.
#ifndef VEXLO_SRC_ERRORS_H
#define VEXLO_SRC_ERRORS_H

#include <sys/types.h>

#include "local_error.h"
#include "vexlo_utility.h"

namespace vexlo_utility {

GQuark vexlo_error_quark();

// ---- Mapping inner codes -----------------------------------------------------------------------

VexloError map_key_file_error(gint code);
// Takes a bare code without its domain, so the caller has to know which domain the inner error
// came from: 0 is G_FILE_ERROR_EXIST among file errors but G_KEY_FILE_ERROR_UNKNOWN_ENCODING among
// key-file errors.
VexloError map_file_error(gint code);

// ---- Loading -----------------------------------------------------------------------------------

void report_load_failure(GError **error, VexloError code, const gchar *filepath,
                         const LocalError &inner);
// The format must hold exactly two %s, the path first and the error text second, as in "Failed to
// read from file “%s”: %s".
void report_read_failure(GError **error, const gchar *filepath, const gchar *glib_format,
                         int errno_value);
// ENOENT and ENOTDIR from a stat become Presence::kAbsent before this is reached, so a failed
// lookup brings other errors such as EACCES; a failed open can bring any errno.
void report_lookup_failure(GError **error, const gchar *filepath, int errno_value);
void report_attributes_failure(GError **error, const gchar *filepath, int errno_value);
// The size is the buffer asked for, terminating NUL included: 101 for a file of 100 bytes.
void report_no_memory_for(GError **error, const gchar *filepath, gsize size);
// Pass st_mode unmasked, since the file type sits in the bits above 07777.
void report_not_regular_file(GError **error, const gchar *filepath, mode_t mode);
// The offset counts from zero: the bytes "ab\0cd" give 2. Only loads for a change get here.
void report_embedded_nul(GError **error, const gchar *filepath, gsize offset);
// A 64-bit size, because the file may be larger than gsize can express: with a 32-bit gsize,
// 4294967295 bytes are refused, as the NUL would no longer fit.
void report_too_large(GError **error, const gchar *filepath, guint64 size);

// ---- Writing -----------------------------------------------------------------------------------

void report_foreign_file(GError **error, const gchar *filepath, const gchar *resolved_path,
                         uid_t owner);
void report_no_path_reaches(GError **error, const gchar *filepath);
// Takes no errno because no call has failed: KEEP_EXISTING_MODE was asked for a file that was not
// read.
void report_mode_lookup_failure(GError **error, const gchar *filepath);
void report_write_failure(GError **error, const gchar *filepath, const LocalError &inner);
void report_sync_failure(GError **error, const gchar *filepath, const gchar *what,
                         const gchar *path, int errno_value);
// The errno is a parameter because the lookup fails long before the write reports it; ChangeTarget
// carries it in between.
void report_missing_directory(GError **error, const gchar *filepath, const gchar *directory_path,
                              int errno_value);
void report_unsupported_encoding(GError **error, const gchar *filepath, const gchar *value,
                                 gsize value_length);
void report_invalid_mode(GError **error, gint mode);
void report_invalid_mode_policy(GError **error, gint mode_policy);
void report_invalid_change_kind(GError **error, gint kind);
void report_invalid_group_name(GError **error, const gchar *group_name);
void report_invalid_key_name(GError **error, const gchar *key);
void report_invalid_type(GError **error);
void report_string_not_utf8(GError **error);
void report_string_not_kept(GError **error, const gchar *key);

// ---- Finding -----------------------------------------------------------------------------------

void report_path_file_does_not_exist(GError **error, const gchar *filepath);
// The parameter order must stay error, then path: load_existing_file() calls its absence report
// that way.
void report_file_path_does_not_exist(GError **error, const gchar *filepath);
// The group comes before the path; both are plain strings, so swapped arguments would still
// compile.
void report_group_not_found(GError **error, const gchar *group_name, const gchar *filepath);

// ---- Reading -----------------------------------------------------------------------------------

void report_param_value_failure(GError **error, const gchar *key, const gchar *group_name,
                                const LocalError &inner);
void report_unsupported_type(GError **error);
void report_invalid_read_flags(GError **error, gint flags);

// The key-file layer's own refusals of a value text, in its words and translation, for the getters
// that convert the text themselves. They report into an inner error (G_KEY_FILE_ERROR domain).
void report_value_not_of_type(GError **error, const gchar *key, const gchar *group_name,
                              const gchar *value, const gchar *type_name);
void report_value_not_interpreted(GError **error, const gchar *key, const gchar *group_name);
// Receives neither key nor group, so the message can name only the value.
void report_value_not_a_number(GError **error, const gchar *value);

// ---- Removing ----------------------------------------------------------------------------------

void report_removal_failure(GError **error, const gchar *filepath, const LocalError &inner);

}  // namespace vexlo_utility

#endif
