// The comparison of a change with the file it was computed from.

#include "write_decision.h"

#include <string.h>
#include <sys/stat.h>

#include "errors.h"
#include "load.h"
#include "keyfile_text.h"

namespace vexlo_utility {

namespace {

// Whether the file of @target already has the permission bits a replace with @mode gives.
WriteNeed permissions_need(const ChangeTarget &target, gint mode) {
  if (!target.was_read)
    return WriteNeed::kContents;
  return (target.read_status.st_mode & 07777) == (static_cast<mode_t>(mode) & 07777)
             ? WriteNeed::kNothing
             : WriteNeed::kModeOnly;
}

// Whether @text of @length bytes, written with @mode (a companion mode, of which the bits 07777
// are applied), would change the file of @target; a file that was not read always needs its
// contents.
WriteNeed what_a_write_changes(const ChangeTarget &target, const gchar *text, gsize length,
                               gint mode) {
  if (!target.was_read || target.length != length ||
      memcmp(target.contents.get(), text, length) != 0)
    return WriteNeed::kContents;
  return permissions_need(target, mode);
}

}  // namespace

gboolean serialise(GKeyFile *key_file, const gchar *filepath, EncodingCheck encoding_check,
                   PlannedWrite *plan, GError **error) {
  if (plan->text)
    return TRUE;
  plan->text = text_as_written(key_file, &plan->length);
  return encoding_check == EncodingCheck::kNotNeeded ||
         first_group_declares_utf8(plan->text.get(), plan->length, filepath, error);
}

// KEEP_EXISTING_MODE stands for the whole st_mode word of the file read, type bits included: the
// companion decides which bits it honours. It is the mode of the very file the change was computed
// from, where a second lookup by path could find another. Setting the same values again (at every
// boot, on every save of a settings page) would otherwise cost two syncs and an erase cycle of the
// flash each time. The bytes read go as soon as they have been compared with the new text: held
// on to until after the key file made from them, they would stand between the heap blocks the
// next parse allocates, which costs a change of a large file several per cent.
gboolean plan_write(GKeyFile *key_file, const gchar *filepath, ChangeTarget *target,
                    const ChangeOutcome &outcome, PlannedWrite *ret_plan, GError **error) {
  gint mode = outcome.mode;
  if (mode == KEEP_EXISTING_MODE) {
    if (!target->was_read) {
      report_mode_lookup_failure(error, filepath);
      return FALSE;
    }
    mode = static_cast<gint>(target->read_status.st_mode);
  }
  ret_plan->mode = mode;
  if (!target->resolved.directory.is_open()) {
    report_missing_directory(error, filepath, target->resolved.directory_path.get(),
                             target->directory_errno);
    return FALSE;
  }
  if (outcome.values_unchanged) {
    ret_plan->need = permissions_need(*target, mode);
  } else {
    if (!serialise(key_file, filepath, outcome.encoding_check, ret_plan, error))
      return FALSE;
    ret_plan->need = what_a_write_changes(*target, ret_plan->text.get(), ret_plan->length, mode);
  }
  target->contents.reset();
  return TRUE;
}

}  // namespace vexlo_utility
