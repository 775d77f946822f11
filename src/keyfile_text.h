// The text model: the text of a key file as the key-file layer writes it, the one rule for its
// comments, and the few scans and edits of it where the layer has no call that does the job, all
// going through one line cursor (keyfile_text.cpp).
//
// The comment block directly above a group's header (comment lines with no blank line between
// them and the header) belongs to that group; every other comment line, and every blank line,
// belongs to the group it stands in (before the first header: to the file). The key-file layer
// keeps both kinds alike, as lines at the end of the group before, and writes a blank line between
// the last of them and the next header when there is none, which on the next parse would hand a
// comment block to the group above it. So a change reads and edits the text that
// text_as_written() gives, and every step that changes more than a value parses that text back
// after its edit: a change made in memory then ends exactly as the same change made on the file
// written before it, and a list of changes gives the same bytes as the changes one call at a time.
#ifndef VEXLO_SRC_KEYFILE_TEXT_H
#define VEXLO_SRC_KEYFILE_TEXT_H

#include <glib.h>

#include "glib_holders.h"

namespace vexlo_utility {

// One line of a text, its newline included.
struct TextLine {
  const gchar *start;
  gsize length;
};

// The lines of @text of @length bytes, in order, as TextLine elements.
GArrayPtr lines_of(const gchar *text, gsize length);

// Comments and translations are kept: every change rewrites the whole file, and dropping them
// would delete lines the caller never asked to touch.
constexpr GKeyFileFlags LOAD_FLAGS =
    static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);

// Whether every key "Encoding" of the first group of @text says "UTF-8"; reports into @error
// when one does not.
gboolean first_group_declares_utf8(const gchar *text, gsize length, const gchar *filepath,
                                   GError **error);

// Deletes from @text of @length bytes, in place, the lines of @key inside @group_name and returns
// the new length.
gsize delete_lines_of_key(gchar *text, gsize length, const gchar *group_name, const gchar *key);

// @text of @length bytes, as the key-file layer writes it, with @lines put directly below the last
// key line of the section of @group_name, or below its header when it has no key line; empty when
// @text has no such section.
StringPtr with_lines_below_last_key(const gchar *text, gsize length, const gchar *group_name,
                                    const GString *lines);

// What a line of @length bytes (its newline included) is, for the merge of split groups.
enum class LineKind { kHeader, kComment, kBlank, kKey };
LineKind kind_of_line(const gchar *line, gsize length);

// The number of header lines of @text, as kind_of_line() tells them.
guint count_header_lines(const gchar *text, gsize length);

// Whether the line from @line to @line_end is a comment line: '#' after any white space.
bool is_comment_line(const gchar *line, const gchar *line_end);

// Deletes from @text of @length bytes, in place, every section of @group_name as the key-file
// layer writes it, and returns the new length. A section goes with its own comment block (the
// comment lines directly above its header) and its body up to the comment block of the header
// after it; every other line stays as it is. When nothing follows the last section deleted, the
// blank lines that set it off go too.
gsize delete_sections_of_group(gchar *text, gsize length, const gchar *group_name);

// The text of @key_file as the key-file layer writes it, but for the blank line it adds between a
// comment block and the header below it; its length goes to @ret_length.
CharPtr text_as_written(GKeyFile *key_file, gsize *ret_length);

// Parses @edited, which a step made from @before, the text of @key_file, into @key_file in place
// of what it held. FALSE, with @key_file as it was, when the parser would refuse @edited.
gboolean parse_edited_text(GKeyFile *key_file, const gchar *edited, gsize edited_length,
                           const gchar *before, gsize before_length);

// Adds the empty group @group_name after the last line of @key_file, set off by the blank line
// the key-file layer writes above a header, so that the lines at the end of the file stay where
// they are.
void add_group_at_end(GKeyFile *key_file, const gchar *group_name);

}  // namespace vexlo_utility

#endif
