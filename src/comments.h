// The one rule for comments, and the text of a key file that keeps it.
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
#ifndef VEXLO_SRC_COMMENTS_H
#define VEXLO_SRC_COMMENTS_H

#include <glib.h>

#include "glib_holders.h"

namespace vexlo_utility {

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
