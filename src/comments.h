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

#include <memory>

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

struct PtrArrayDeleter {
  void operator()(GPtrArray *array) const { g_ptr_array_unref(array); }
};
using PtrArrayPtr = std::unique_ptr<GPtrArray, PtrArrayDeleter>;

// Where the new keys of one group go: directly below the group's last key line (below its header
// when it has none), above the comment and blank lines that end it, the comment block of the
// group after it among them. The key-file layer adds a key after every line of its group, so the
// new keys are stored as usual and noted here; put_back() then takes them out again, puts their
// lines there in the text of the file without them, in the order they were added, and parses
// that text. A group that is not there yet is added at the end of the file, with its keys below
// its header, where they belong already.
class NewKeyPlacement {
 public:
  NewKeyPlacement() = default;
  NewKeyPlacement(const NewKeyPlacement &) = delete;
  NewKeyPlacement &operator=(const NewKeyPlacement &) = delete;

  // Notes that @key, which @group_name does not hold, is about to be stored there. All keys noted
  // are of one group.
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
