// The few loops that scan or edit serialised key-file text directly, where the key-file layer has
// no call that does the job.
#ifndef VEXLO_SRC_KEYFILE_TEXT_H
#define VEXLO_SRC_KEYFILE_TEXT_H

#include <glib.h>

#include "glib_holders.h"

namespace vexlo_utility {

// Comments and translations are kept: every change rewrites the whole file, and dropping them
// would delete lines the caller never asked to touch.
constexpr GKeyFileFlags LOAD_FLAGS =
    static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);

bool is_encoding_key(const gchar *key);

// Whether every key "Encoding" of the first group of @text says "UTF-8"; reports into @error
// when one does not.
gboolean first_group_declares_utf8(const gchar *text, gsize length, const gchar *filepath,
                                   GError **error);

// Deletes from @text, in place, the lines of @key inside @group_name and returns the new length.
gsize delete_lines_of_key(gchar *text, const gchar *group_name, const gchar *key);

// @text of @length bytes, as the key-file layer writes it, with @lines put directly below the last
// key line of the section of @group_name, or below its header when it has no key line; empty when
// @text has no such section.
StringPtr with_lines_below_last_key(const gchar *text, gsize length, const gchar *group_name,
                                    const GString *lines);

// Whether the line from @line to @line_end is a comment line: '#' after any white space.
bool is_comment_line(const gchar *line, const gchar *line_end);

// Deletes from @text of @length bytes, in place, every section of @group_name as the key-file
// layer writes it, and returns the new length. A section goes with its own comment block (the
// comment lines directly above its header) and its body up to the comment block of the header
// after it; every other line stays as it is. When nothing follows the last section deleted, the
// blank lines that set it off go too.
gsize delete_sections_of_group(gchar *text, gsize length, const gchar *group_name);

}  // namespace vexlo_utility

#endif
