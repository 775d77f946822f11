// The door to the companion, for this project's companion and for one with the whole-file write
// alone.

#include "companion_door.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errors.h"
#include "local_error.h"

// Present only in this project's companion: a program may bring one that has the whole-file write
// alone, so these are bound only where they exist and looked at before every use.
#pragma weak mirelo_file_lock_at
#pragma weak mirelo_file_lock_replace
#pragma weak mirelo_file_lock_set_mode
#pragma weak mirelo_file_lock_release
// Later than the others: a companion with the lock may not tell what it found, nor take the lock
// from what the caller read.
#pragma weak mirelo_file_lock_get_found
#pragma weak mirelo_file_lock_at_version

namespace vexlo_utility {

namespace {

MireloFileOwner owner_of(const ChangeTarget &target) {
  return MireloFileOwner{target.read_status.st_uid, target.read_status.st_gid};
}

MireloFileVersion version_of(const struct stat &status) {
  return MireloFileVersion{static_cast<guint64>(status.st_dev),
                           static_cast<guint64>(status.st_ino),
                           static_cast<gint64>(status.st_size),
                           static_cast<guint32>(status.st_mode),
                           static_cast<guint32>(status.st_uid),
                           static_cast<guint32>(status.st_gid),
                           static_cast<gint64>(status.st_mtim.tv_sec),
                           static_cast<gint64>(status.st_mtim.tv_nsec),
                           static_cast<gint64>(status.st_ctim.tv_sec),
                           static_cast<gint64>(status.st_ctim.tv_nsec)};
}

bool same_version(const MireloFileVersion &a, const MireloFileVersion &b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.mode == b.mode &&
         a.uid == b.uid && a.gid == b.gid && a.modified_seconds == b.modified_seconds &&
         a.modified_nanoseconds == b.modified_nanoseconds &&
         a.changed_seconds == b.changed_seconds &&
         a.changed_nanoseconds == b.changed_nanoseconds;
}

}  // namespace

// Whether the name of @target still holds the version the change was computed from, now that no
// other writer can replace it. The file read is still open, so no other file can have its inode
// number, and what the name holds is that file only when it has its number; a change in place (by
// a program that takes no lock) shows in its size and times. The lock looked at the name once it
// was held, and tells what it found; a companion that does not tell has the name looked up again.
bool CompanionDoor::still_as_read(const ChangeTarget &target) const {
  MireloFileVersion named = {};
  bool named_exists = false;
  if (companion_lock_ != nullptr && mirelo_file_lock_get_found != nullptr) {
    named_exists = mirelo_file_lock_get_found(companion_lock_, &named);
  } else if (companion_lock_ == nullptr && held_own_lock_) {
    named_exists = own_lock_.target_exists();
    if (named_exists)
      named = version_of(own_lock_.target_status());
  } else {
    const ResolvedPath &resolved = target.resolved;
    struct stat status;
    named_exists = fstatat(resolved.directory.get(), resolved.name.get(), &status,
                           AT_SYMLINK_NOFOLLOW) == 0;
    if (!named_exists && errno != ENOENT)
      return false;
    if (named_exists)
      named = version_of(status);
  }
  if (!target.was_read)
    return !named_exists;
  return named_exists && same_version(named, version_of(target.read_status));
}

bool companion_has_writer_lock() {
  return mirelo_file_lock_at != nullptr && mirelo_file_lock_replace != nullptr &&
         mirelo_file_lock_set_mode != nullptr && mirelo_file_lock_release != nullptr;
}

bool CompanionDoor::take(const gchar *filepath, const ChangeTarget &target, GError **error) {
  const ResolvedPath &resolved = target.resolved;
  LocalError inner;
  // The lock is shaped by what the change read (or found absent) rather than by a lookup of its
  // own.
  if (companion_has_writer_lock()) {
    const MireloFileOwner owner = owner_of(target);
    const MireloFileVersion read = version_of(target.read_status);
    companion_lock_ =
        mirelo_file_lock_at_version != nullptr
            ? mirelo_file_lock_at_version(resolved.directory.get(), resolved.directory_path.get(),
                                          resolved.name.get(), target.was_read ? &read : NULL,
                                          inner.out())
            : mirelo_file_lock_at(resolved.directory.get(), resolved.directory_path.get(),
                                  resolved.name.get(), target.was_read ? &owner : NULL,
                                  inner.out());
    if (companion_lock_ != nullptr)
      return true;
  } else {
    const LockTaken taken =
        own_lock_.take_as_read(resolved.directory.get(), resolved.name.get(),
                               target.was_read ? &target.read_status : nullptr);
    held_own_lock_ = taken == LockTaken::kHeld;
    if (held_own_lock_)
      return true;
    CharPtr path(g_build_filename(resolved.directory_path.get(), resolved.name.get(), NULL));
    report_lock_failure(inner.out(), own_lock_, taken, path.get(), resolved.directory_path.get());
  }
  report_write_failure(error, filepath, inner);
  return false;
}

// A companion with the whole-file write alone resolves the path itself, as it always has.
gboolean CompanionDoor::replace(const gchar *filepath, const ChangeTarget &target,
                                const PlannedWrite &plan, GError **error) {
  LocalError inner;
  const MireloFileOwner owner = owner_of(target);
  const gchar *text = plan.text.get();
  const gboolean written =
      companion_lock_ != nullptr
          ? mirelo_file_lock_replace(companion_lock_, target.was_read ? &owner : NULL, text,
                                     plan.length, plan.mode, inner.out())
          : mirelo_set_file_contents_with_sync_mode(filepath, text, plan.length, plan.mode,
                                                    inner.out());
  if (!written)
    report_write_failure(error, filepath, inner);
  return written;
}

CompanionDoor::ModeChange CompanionDoor::set_mode(const gchar *filepath, gint mode, GError **error) {
  if (companion_lock_ == nullptr)
    return ModeChange::kReplaceInstead;
  LocalError inner;
  if (mirelo_file_lock_set_mode(companion_lock_, mode, inner.out()))
    return ModeChange::kDone;
  if (inner.matches(G_FILE_ERROR, G_FILE_ERROR_PERM))
    return ModeChange::kReplaceInstead;
  report_write_failure(error, filepath, inner);
  return ModeChange::kFailed;
}

// The permissions alone are tried once; where they cannot change so, the text is written, which
// the change makes only then.
DoorResult CompanionDoor::write(const gchar *filepath, const ChangeTarget &target,
                                const PlannedWrite &plan, GError **error) {
  if (!held() && !take(filepath, target, error))
    return DoorResult::kFailed;
  if (!checked_) {
    checked_ = true;
    if (!still_as_read(target))
      return DoorResult::kStale;
  }
  if (plan.need == WriteNeed::kModeOnly && !mode_tried_) {
    mode_tried_ = true;
    switch (set_mode(filepath, plan.mode, error)) {
      case ModeChange::kDone:
        release();
        return DoorResult::kWritten;
      case ModeChange::kFailed:
        release();
        return DoorResult::kFailed;
      case ModeChange::kReplaceInstead:
        break;
    }
  }
  if (!plan.text)
    return DoorResult::kNeedsText;
  const gboolean written = replace(filepath, target, plan, error);
  release();
  return written ? DoorResult::kWritten : DoorResult::kFailed;
}

void CompanionDoor::release() {
  if (companion_lock_ != nullptr) {
    mirelo_file_lock_release(companion_lock_);
    companion_lock_ = nullptr;
  } else if (held_own_lock_) {
    own_lock_.release();
  }
  held_own_lock_ = false;
}

gboolean sync_unchanged_file(const gchar *filepath, const ChangeTarget &target, GError **error) {
  const ResolvedPath &resolved = target.resolved;
  if (fsync(target.file.get()) != 0) {
    report_sync_failure(error, filepath, "", filepath, errno);
    return FALSE;
  }
  if (fsync(resolved.directory.get()) != 0) {
    report_sync_failure(error, filepath, "directory ", resolved.directory_path.get(), errno);
    return FALSE;
  }
  return TRUE;
}

}  // namespace vexlo_utility
