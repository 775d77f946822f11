// The placement of new keys: where the keys a change adds to a group go in the text of the file.
#ifndef VEXLO_SRC_NEW_KEY_PLACEMENT_H
#define VEXLO_SRC_NEW_KEY_PLACEMENT_H

#include <glib.h>

#include <memory>

#include "glib_holders.h"

namespace vexlo_utility {

struct PtrArrayDeleter {
  void operator()(GPtrArray *array) const { g_ptr_array_unref(array); }
};
using PtrArrayPtr = std::unique_ptr<GPtrArray, PtrArrayDeleter>;

// Where the new keys of one group go: directly below the group's last key line (below its header
// when it has none), above the comment and blank lines that end it, the comment block of the
// group after it among them. The key-file layer adds a key after every line of its group, so the
// new keys are stored as usual and noted here; place_noted_keys() then takes them out
// again, puts their lines there in the text of the file without them, in the order they were
// added, and parses that text. A group that is not there yet is added at the end of the file,
// with its keys below its header, where they belong already.
class NewKeyPlacement {
 public:
  NewKeyPlacement() = default;
  NewKeyPlacement(const NewKeyPlacement &) = delete;
  NewKeyPlacement &operator=(const NewKeyPlacement &) = delete;

  // Notes that @key, which @group_name does not hold, is about to be stored there. All keys noted
  // are of one group.
  void note_new_key(GKeyFile *key_file, const gchar *group_name, const gchar *key);
  // Moves the keys noted above the lines that ended their group before them.
  void place_noted_keys(GKeyFile *key_file);

 private:
  bool decided_ = false;
  CharPtr group_name_;  // when the group was there before its first new key
  PtrArrayPtr keys_;
};

}  // namespace vexlo_utility

#endif
