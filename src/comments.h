// Where the key-file layer keeps a group's comment, and how a change keeps it above its group.
//
// The layer keeps the comment lines above a group's header (and the blank lines before them) at
// the end of the group before it, after its last key. Whatever is added to or removed from that
// earlier group then takes the comment along: a key added there lands below it, and removing the
// group removes it. These helpers keep such lines with the group they belong to.
#ifndef VEXLO_SRC_COMMENTS_H
#define VEXLO_SRC_COMMENTS_H

#include <glib.h>

#include <memory>

#include "glib_holders.h"

namespace vexlo_utility {

// The comment standing above @group_name, without its '#' marks and the blank lines around it, or
// empty when there is none.
CharPtr comment_above(GKeyFile *key_file, const gchar *group_name);

gboolean has_comment_above(GKeyFile *key_file, const gchar *group_name);

// Deletes the comment and blank lines after the last key of @group_name.
void delete_trailing_comment(GKeyFile *key_file, const gchar *group_name);

struct PtrArrayDeleter {
  void operator()(GPtrArray *array) const { g_ptr_array_unref(array); }
};
using PtrArrayPtr = std::unique_ptr<GPtrArray, PtrArrayDeleter>;

// The lines at the end of a group that gets new keys (the comment of the group after it, blank
// lines, or the group's own trailing comment), kept below those keys. The layer adds a key after
// every line of its group, and its comment calls can put a comment back only as '#' lines with
// no blank line among them. So the new keys are stored as usual and noted here; put_back() then
// takes them out again, and moves their lines, in the order they were added, into the layer's own
// text of the file without them, directly below the last key line of the group (below its header
// when it has none), and parses that text. Every other line is then exactly what the layer writes
// for the file without the new keys, its blank line before each header included.
class NextGroupComment {
 public:
  NextGroupComment() = default;
  NextGroupComment(const NextGroupComment &) = delete;
  NextGroupComment &operator=(const NextGroupComment &) = delete;

  // Notes that @key, which @group_name does not hold, is about to be stored there. All keys noted
  // are of one group. A group that is not there yet is added at the end, and its keys below its
  // header, where they belong already.
  void note_new_key(GKeyFile *key_file, const gchar *group_name, const gchar *key);
  // Moves the keys noted above the lines that ended their group before them.
  void put_back(GKeyFile *key_file);

 private:
  bool decided_ = false;
  CharPtr group_name_;  // when the group was there before its first new key
  PtrArrayPtr keys_;
};

}  // namespace vexlo_utility

#endif
