// The door to the companion, for this project's companion and for one with the whole-file write
// alone.

#include "companion_door.h"

#include <errno.h>
#include <unistd.h>

#include "errors.h"
#include "local_error.h"

// Present only in this project's companion: a program may bring one that has the whole-file write
// alone, so these are bound only where they exist and looked at before every use.
#pragma weak mirelo_file_lock_at
#pragma weak mirelo_file_lock_replace
#pragma weak mirelo_file_lock_set_mode
#pragma weak mirelo_file_lock_release

namespace vexlo_utility {

namespace {

MireloFileOwner owner_of(const ChangeTarget &target) {
  return MireloFileOwner{target.read_status.st_uid, target.read_status.st_gid};
}

void report_sync_failure(GError **error, const gchar *filepath, const gchar *what,
                         const gchar *path, int errno_value) {
  LocalError inner;
  g_set_error(inner.out(), G_FILE_ERROR, g_file_error_from_errno(errno_value),
              "Failed to sync %s'%s': %s", what, path, g_strerror(errno_value));
  report_write_failure(error, filepath, inner);
}

}  // namespace

bool companion_has_writer_lock() {
  return mirelo_file_lock_at != nullptr && mirelo_file_lock_replace != nullptr &&
         mirelo_file_lock_set_mode != nullptr && mirelo_file_lock_release != nullptr;
}

gboolean ChangeLock::take(const gchar *filepath, const ChangeTarget &target, GError **error) {
  const ResolvedPath &resolved = target.resolved;
  LocalError inner;
  if (companion_has_writer_lock()) {
    const MireloFileOwner owner = owner_of(target);
    companion_lock_ = mirelo_file_lock_at(resolved.directory.get(), resolved.directory_path.get(),
                                          resolved.name.get(), target.was_read ? &owner : NULL,
                                          inner.out());
    if (companion_lock_ != nullptr)
      return TRUE;
  } else {
    const LockTaken taken = own_lock_.take(resolved.directory.get(), resolved.name.get());
    if (taken == LockTaken::kHeld)
      return TRUE;
    CharPtr path(g_build_filename(resolved.directory_path.get(), resolved.name.get(), NULL));
    report_lock_failure(inner.out(), own_lock_, taken, path.get(), resolved.directory_path.get());
  }
  report_write_failure(error, filepath, inner);
  return FALSE;
}

// A companion with the whole-file write alone resolves the path itself, as it always has.
gboolean ChangeLock::replace(const gchar *filepath, const ChangeTarget &target, const gchar *text,
                             gsize length, gint mode, GError **error) {
  LocalError inner;
  const MireloFileOwner owner = owner_of(target);
  const gboolean written =
      companion_lock_ != nullptr
          ? mirelo_file_lock_replace(companion_lock_, target.was_read ? &owner : NULL, text,
                                     length, mode, inner.out())
          : mirelo_set_file_contents_with_sync_mode(filepath, text, length, mode, inner.out());
  if (!written)
    report_write_failure(error, filepath, inner);
  return written;
}

ModeChange ChangeLock::set_mode(const gchar *filepath, gint mode, GError **error) {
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

void ChangeLock::release() {
  if (companion_lock_ != nullptr)
    mirelo_file_lock_release(companion_lock_);
  companion_lock_ = nullptr;
  own_lock_.release();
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
