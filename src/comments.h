// Where the key-file layer keeps a group's comment, and how a change keeps it above its group.
//
// The layer keeps the comment lines above a group's header (and the blank lines before them) at
// the end of the group before it, after its last key. Whatever is added to or removed from that
// earlier group then takes the comment along: a key added there lands below it, and removing the
// group removes it. These helpers take such lines off a group and set them above the group they
// belong to.
#ifndef VEXLO_SRC_COMMENTS_H
#define VEXLO_SRC_COMMENTS_H

#include <glib.h>

#include "glib_holders.h"

namespace vexlo_utility {

// The comment standing above @group_name, without its '#' marks and the blank lines around it, or
// empty when there is none.
CharPtr comment_above(GKeyFile *key_file, const gchar *group_name);

gboolean has_comment_above(GKeyFile *key_file, const gchar *group_name);

// Deletes the comment and blank lines after the last key of @group_name.
void delete_trailing_comment(GKeyFile *key_file, const gchar *group_name);

// The comment of the group after a group that gets new keys, held while they are added. The
// comment and the blank lines that stood at the end of the group are taken off; put_back() sets
// the comment above the group after it again, where the new keys no longer come between them.
class NextGroupComment {
 public:
  NextGroupComment() = default;
  NextGroupComment(const NextGroupComment &) = delete;
  NextGroupComment &operator=(const NextGroupComment &) = delete;

  // Takes the lines off @group_name, once per call, when a group follows it; a group that is last
  // or not there yet has none to take.
  void take_off(GKeyFile *key_file, const gchar *group_name);
  void put_back(GKeyFile *key_file);

 private:
  bool taken_ = false;
  StrvPtr groups_;
  const gchar *next_group_ = nullptr;  // inside groups_
  CharPtr comment_;
};

}  // namespace vexlo_utility

#endif
