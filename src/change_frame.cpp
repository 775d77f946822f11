// The frame of every change: it loads, applies the change's steps, decides, and hands the one
// decision to the door, which takes the writers' lock, writes and lets go.

#include "change_frame.h"

#include "companion_door.h"
#include "load.h"
#include "sections.h"

namespace vexlo_utility {

namespace {

// Loads the file of @target for a change (again, once the door found it replaced: @reload), and
// merges a group written in several sections into its first.
KeyFilePtr load(const gchar *filepath, ChangeTarget *target, bool reload, gboolean *ret_existed,
                GError **error) {
  KeyFilePtr key_file(reload ? reload_for_change(filepath, target, ret_existed, error)
                             : load_for_change(filepath, target, ret_existed, error));
  if (key_file)
    merge_split_groups(key_file.get(), target->contents.get(), target->length);
  return key_file;
}

gboolean apply_and_plan(const gchar *filepath, ChangeWork work, void *context, GKeyFile *key_file,
                        gboolean existed, ChangeTarget *target, ChangeOutcome *ret_outcome,
                        PlannedWrite *ret_plan, GError **error) {
  *ret_outcome = ChangeOutcome();
  *ret_plan = PlannedWrite();
  return work(context, key_file, existed, ret_outcome, error) &&
         plan_write(key_file, filepath, target, *ret_outcome, ret_plan, error);
}

}  // namespace

// A change that leaves the file as it is takes no lock and creates nothing. The door comes back
// only when the file was replaced before the lock was held (the change is computed again from
// the file as it is now, under the lock) or when the permissions cannot change alone (the text is
// made then).
gboolean run_change(const gchar *filepath, ChangeWork work, void *context, GError **error) {
  ChangeTarget target;
  gboolean existed = FALSE;
  KeyFilePtr key_file(load(filepath, &target, false, &existed, error));
  ChangeOutcome outcome;
  PlannedWrite plan;
  if (!key_file || !apply_and_plan(filepath, work, context, key_file.get(), existed, &target,
                                   &outcome, &plan, error))
    return FALSE;
  if (plan.need == WriteNeed::kNothing)
    return sync_unchanged_file(filepath, target, error);
  CompanionDoor door;
  for (;;) {
    switch (door.write(filepath, target, plan, error)) {
      case DoorResult::kWritten:
        return TRUE;
      case DoorResult::kFailed:
        return FALSE;
      case DoorResult::kNeedsText:
        if (!serialise(key_file.get(), filepath, outcome.encoding_check, &plan, error))
          return FALSE;
        break;
      case DoorResult::kStale:
        key_file = load(filepath, &target, true, &existed, error);
        if (!key_file || !apply_and_plan(filepath, work, context, key_file.get(), existed,
                                         &target, &outcome, &plan, error))
          return FALSE;
        if (plan.need == WriteNeed::kNothing) {
          door.release();
          return sync_unchanged_file(filepath, target, error);
        }
        break;
    }
  }
}

}  // namespace vexlo_utility
