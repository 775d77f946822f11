// The steps of a change to a loaded key file that both the single calls (the writers, the removals)
// and the list of changes take, so that each refusal and each removal is written once.
#ifndef VEXLO_SRC_CHANGE_STEPS_H
#define VEXLO_SRC_CHANGE_STEPS_H

#include <glib.h>

#include "new_key_placement.h"
#include "write_decision.h"
#include "local_error.h"
#include "vexlo_utility.h"

namespace vexlo_utility {

// What applying the pairs of a change came to, beyond success.
struct AppliedPairs {
  EncodingCheck encoding_check = EncodingCheck::kNotNeeded;
  bool values_unchanged = true;  // every pair stored the value its key already had
  // A new key goes directly below the group's last key, above the lines that ended the group
  // (the comment of the group after it among them): noted as each is stored, moved there once
  // all keys are in.
  NewKeyPlacement new_keys;
};

// Stores @value, of the tag @value_type, under @key of @group_name unless the key already reads as
// that value, noting in @applied a new key
// (whose new_keys.place_noted_keys() must follow the group's last pair), whether the value
// changed and whether the first group's encoding must be checked; refuses, reporting into @error,
// an unsupported tag and a string that is not UTF-8 or would not read back as written.
gboolean apply_pair(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                    GType value_type, const VexloValue &value, AppliedPairs *applied,
                    GError **error);

// Whether @group_name is the first group of @key_file, which the parser holds to stricter rules.
gboolean is_start_group(GKeyFile *key_file, const gchar *group_name);

// Removes every copy of @key from @group_name; on failure the key-file layer's error, if it gave
// one, is in @inner.
gboolean remove_every_copy_of_key(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                                  LocalError *inner);

// Removes every section of @group_name with its own comment block, keeping every other line; on
// failure the error is in @inner.
gboolean remove_group_and_its_comment(GKeyFile *key_file, const gchar *group_name,
                                      LocalError *inner);

}  // namespace vexlo_utility

#endif
