// A group written in several sections. The key-file layer reads them as one group and writes
// that group where its first section stands, so every line of a later section would move up into
// the first, under another group's comment block among others. A change to such a file holds
// each later section apart, as a group of its own under a name that no file the layer reads back
// holds, works on the sections by the group's name, and gives the sections their group's name
// back in the text it writes: so each line stays where it was but for those the change changes.
#ifndef VEXLO_SRC_SECTIONS_H
#define VEXLO_SRC_SECTIONS_H

#include <glib.h>

#include "glib_holders.h"

namespace vexlo_utility {

// How the groups of the key file of a change are held.
enum class SectionLayout {
  kMerged,  // as the layer reads them: every group once
  kApart,   // every section of a group written in several on its own
};

// Loads @text of @length bytes, which @key_file was parsed from, into @key_file again with each
// later section of a group apart, when a group of it has several sections; the layout that
// @key_file then has. A file in which a header already holds the byte that marks a section stays
// merged.
SectionLayout hold_sections_apart(GKeyFile *key_file, const gchar *text, gsize length);

// Gives every section in @text of @length bytes, serialised from a key file with its sections
// apart, the name of its group again, in place; returns the new length.
gsize join_sections(gchar *text, gsize length);

// The name under which section @index of @group_name is held (the first, 0, under the group's
// own name).
class SectionName {
 public:
  SectionName(const gchar *group_name, guint index);
  SectionName(const SectionName &) = delete;
  SectionName &operator=(const SectionName &) = delete;

  const gchar *get() const { return name_; }

 private:
  const gchar *name_;
  CharPtr own_name_;  // of a later section
};

// How many sections of @group_name @key_file holds: 0 when it has no such group.
guint count_sections(GKeyFile *key_file, SectionLayout layout, const gchar *group_name);

// The section where @key of @group_name is looked up and stored: the last one holding the key (the
// copy that the layer reads in a merged group), or the last section when none holds it.
guint section_of_key(GKeyFile *key_file, SectionLayout layout, const gchar *group_name,
                     const gchar *key);

}  // namespace vexlo_utility

#endif
