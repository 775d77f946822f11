// What a change leaves to write once it is compared with the file it was computed from: nothing,
// the permissions alone, or the contents, with the text that they are.
#ifndef VEXLO_SRC_WRITE_DECISION_H
#define VEXLO_SRC_WRITE_DECISION_H

#include <glib.h>

#include "glib_holders.h"

namespace vexlo_utility {

// A mode value that tells the write to keep the mode the file already has.
constexpr gint KEEP_EXISTING_MODE = -1;

// Whether a change may have given the first group a key "Encoding" it did not have as the first
// group when the file was parsed: by setting it there, or by removing the group that was first.
enum class EncodingCheck { kNotNeeded, kNeeded };

// The file a change reads and replaces, as loaded (load.h).
struct ChangeTarget;

// What a change's own work came to, for the write.
struct ChangeOutcome {
  // The companion mode to write with, or KEEP_EXISTING_MODE for the mode of the file read.
  gint mode = KEEP_EXISTING_MODE;
  EncodingCheck encoding_check = EncodingCheck::kNotNeeded;
  // Every value stored was the one its key already held, and nothing was removed: the text would
  // differ from the file's in layout at most, which is no reason to write.
  bool values_unchanged = false;
};

enum class WriteNeed { kNothing, kModeOnly, kContents };

struct PlannedWrite {
  WriteNeed need = WriteNeed::kContents;
  gint mode = 0;  // the companion mode, resolved
  // The new text, when it was made to be compared; made by serialise() otherwise.
  CharPtr text;
  gsize length = 0;
};

// Decides what @key_file, changed as @outcome says from the file of @target, leaves to write into
// @ret_plan; reports into @error (a mode to keep without a file, a directory that does not exist,
// an encoding the format cannot keep). The bytes read are let go of once compared.
gboolean plan_write(GKeyFile *key_file, const gchar *filepath, ChangeTarget *target,
                    const ChangeOutcome &outcome, PlannedWrite *ret_plan, GError **error);

// Gives @plan the text of @key_file when it has none yet.
gboolean serialise(GKeyFile *key_file, const gchar *filepath, EncodingCheck encoding_check,
                   PlannedWrite *plan, GError **error);

}  // namespace vexlo_utility

#endif
