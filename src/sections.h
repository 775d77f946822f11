// A group written in several sections. The key-file layer reads them as one group and writes that
// group where its first section stands, so that the lines of a later section would land below
// whatever stands at the end of the first, another group's comment block among others. A change
// to such a file starts from its text with every later section moved into the first one: the file
// it writes holds the group once, and every comment block stays above its header.
#ifndef VEXLO_SRC_SECTIONS_H
#define VEXLO_SRC_SECTIONS_H

#include <glib.h>

namespace vexlo_utility {

// Parses into @key_file, which was parsed from @text of @length bytes, the text with the sections
// of each group merged, when a group has several; leaves it as it is otherwise (or when the merged
// text does not parse, which it always does where the text did).
void merge_split_groups(GKeyFile *key_file, const gchar *text, gsize length);

}  // namespace vexlo_utility

#endif
