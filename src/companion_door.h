// The library's door to the companion that the loading program brings: a change hands it one
// decision (what the change leaves to write), and the door takes the writers' lock, writes under it
// and lets go; and the sync of a file a change leaves as it is.
//
// With this project's companion every step goes through its calls, which work inside the directory
// the change resolved. A companion that offers only the whole-file write by path still gets every
// change serialised (the library takes the same writers' lock itself, common/writer_lock.h) and
// made durable as that companion makes it, but the write is addressed by path again, and a change
// of permissions alone rewrites the file.
#ifndef VEXLO_SRC_COMPANION_DOOR_H
#define VEXLO_SRC_COMPANION_DOOR_H

#include <glib.h>

#include "load.h"
#include "mirelo_file.h"
#include "write_decision.h"
#include "writer_lock.h"

namespace vexlo_utility {

// Whether the companion loaded beside the library is this project's, with the writers' lock.
bool companion_has_writer_lock();

// What the door did with a decision.
enum class DoorResult {
  kWritten,    // done, and the lock let go of
  kFailed,     // reported, and the lock let go of
  kStale,      // the file is no longer the version read: the lock stays held for the change to be
               // computed again from the file as it is now
  kNeedsText,  // the permissions cannot change alone: the lock stays held for the text to write
};

// One change's way through the companion: the writers' lock of its file, held from the first
// write() until the door lets go of it (at once on kWritten and kFailed, or when it goes out of
// scope). Every failure is reported in the library's words.
class CompanionDoor {
 public:
  CompanionDoor() = default;
  CompanionDoor(const CompanionDoor &) = delete;
  CompanionDoor &operator=(const CompanionDoor &) = delete;
  ~CompanionDoor() { release(); }

  // Takes the lock unless held, checks once that the file of @target is still the version read,
  // and writes what @plan leaves to write: the permissions alone (tried once) or the text.
  DoorResult write(const gchar *filepath, const ChangeTarget &target, const PlannedWrite &plan,
                   GError **error);
  void release();

 private:
  bool take(const gchar *filepath, const ChangeTarget &target, GError **error);
  bool held() const { return companion_lock_ != nullptr || held_own_lock_; }
  bool still_as_read(const ChangeTarget &target) const;
  gboolean replace(const gchar *filepath, const ChangeTarget &target, const PlannedWrite &plan,
                   GError **error);
  // kReplaceInstead where the permissions cannot change alone but a replace may (a file of
  // another user in a directory the caller may write, or a companion without the call), having
  // reported nothing.
  enum class ModeChange { kDone, kReplaceInstead, kFailed };
  ModeChange set_mode(const gchar *filepath, gint mode, GError **error);

  MireloFileLock *companion_lock_ = nullptr;  // with this project's companion
  WriterLock own_lock_;                        // with a companion that has no lock of its own
  bool held_own_lock_ = false;
  bool checked_ = false;                       // whether the file was found as read once held
  bool mode_tried_ = false;                    // whether the permissions were tried alone
};

// Makes sure that the file a change read and left as it was, and its name in the directory, are
// on disk: an earlier call may have put them there and failed to sync them. A sync of what is
// already on disk writes nothing.
gboolean sync_unchanged_file(const gchar *filepath, const ChangeTarget &target, GError **error);

}  // namespace vexlo_utility

#endif
