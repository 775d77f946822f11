// The frame of every change, around the writers' lock.

#include "change_frame.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "load.h"
#include "companion_door.h"
#include "sections.h"
#include "writer_lock.h"

namespace vexlo_utility {

namespace {

bool same_version(const struct stat &a, const struct stat &b) {
  return is_same_file(a, b) && a.st_size == b.st_size && a.st_mode == b.st_mode &&
         a.st_uid == b.st_uid && a.st_gid == b.st_gid &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether the name of @target still holds the version the change was computed from, now that no
// other writer can replace it. The file read is still open, so no other file can have its inode
// number, and what the name holds is that file only when it has its number; a change in place (by
// a program that takes no lock) shows in its size and times.
bool still_as_read(const ChangeTarget &target) {
  const ResolvedPath &resolved = target.resolved;
  struct stat named;
  const bool named_exists = fstatat(resolved.directory.get(), resolved.name.get(), &named,
                                    AT_SYMLINK_NOFOLLOW) == 0;
  if (!target.was_read)
    return !named_exists && errno == ENOENT;
  return named_exists && same_version(named, target.read_status);
}

gboolean apply_and_plan(const gchar *filepath, ChangeWork work, void *context, GKeyFile *key_file,
                        gboolean existed, ChangeTarget *target, ChangeOutcome *ret_outcome,
                        PlannedWrite *ret_plan, GError **error) {
  *ret_outcome = ChangeOutcome();
  *ret_plan = PlannedWrite();
  return work(context, key_file, existed, ret_outcome, error) &&
         plan_write(key_file, filepath, target, *ret_outcome, ret_plan, error);
}

// Writes what @plan leaves to write, under @lock.
gboolean write_planned(GKeyFile *key_file, const gchar *filepath, const ChangeTarget &target,
                       const ChangeOutcome &outcome, PlannedWrite *plan, ChangeLock *lock,
                       GError **error) {
  if (plan->need == WriteNeed::kModeOnly) {
    switch (lock->set_mode(filepath, plan->mode, error)) {
      case ModeChange::kDone:
        return TRUE;
      case ModeChange::kFailed:
        return FALSE;
      case ModeChange::kReplaceInstead:
        break;
    }
  }
  return serialise(key_file, filepath, outcome.encoding_check, plan, error) &&
         lock->replace(filepath, target, plan->text.get(), plan->length, plan->mode, error);
}

}  // namespace

gboolean run_change(const gchar *filepath, ChangeWork work, void *context, GError **error) {
  ChangeTarget target;
  gboolean existed = FALSE;
  KeyFilePtr key_file(load_for_change(filepath, &target, &existed, error));
  if (!key_file)
    return FALSE;
  merge_split_groups(key_file.get(), target.contents.get(), target.length);
  ChangeOutcome outcome;
  PlannedWrite plan;
  if (!apply_and_plan(filepath, work, context, key_file.get(), existed, &target, &outcome, &plan,
                      error))
    return FALSE;
  if (plan.need == WriteNeed::kNothing)
    return sync_unchanged_file(filepath, target, error);
  ChangeLock lock;
  if (!lock.take(filepath, target, error))
    return FALSE;
  if (!still_as_read(target)) {
    key_file = reload_for_change(filepath, &target, &existed, error);
    if (key_file)
      merge_split_groups(key_file.get(), target.contents.get(), target.length);
    if (!key_file || !apply_and_plan(filepath, work, context, key_file.get(), existed, &target,
                                     &outcome, &plan, error))
      return FALSE;
    if (plan.need == WriteNeed::kNothing) {
      lock.release();
      return sync_unchanged_file(filepath, target, error);
    }
  }
  const gboolean written =
      write_planned(key_file.get(), filepath, target, outcome, &plan, &lock, error);
  return written ? TRUE : FALSE;
}

}  // namespace vexlo_utility
