// The library's door to the companion that the loading program brings: the writers' lock, the
// replace, the change of permissions alone, and the sync of a file a change leaves as it is.
//
// With this project's companion every step goes through its calls, which work inside the directory
// the change resolved. A companion that offers only the whole-file write by path still gets every
// change serialised (the library takes the same writers' lock itself) and made durable as that
// companion makes it, but the write is addressed by path again, and a change of permissions alone
// rewrites the file.
#ifndef VEXLO_SRC_COMPANION_DOOR_H
#define VEXLO_SRC_COMPANION_DOOR_H

#include <glib.h>

#include "load.h"
#include "mirelo_file.h"
#include "writer_lock.h"

namespace vexlo_utility {

// Whether the companion loaded beside the library is this project's, with the writers' lock.
bool companion_has_writer_lock();

// What a change of permissions alone came to.
enum class ModeChange { kDone, kReplaceInstead, kFailed };

// The writers' lock of the file of a change, held from take() until it goes out of scope, and the
// writes made under it. Every failure is reported in the library's words.
class ChangeLock {
 public:
  ChangeLock() = default;
  ChangeLock(const ChangeLock &) = delete;
  ChangeLock &operator=(const ChangeLock &) = delete;
  ~ChangeLock() { release(); }

  gboolean take(const gchar *filepath, const ChangeTarget &target, GError **error);
  // Replaces the file of @target with @length bytes of @text and the permissions @mode.
  gboolean replace(const gchar *filepath, const ChangeTarget &target, const gchar *text,
                   gsize length, gint mode, GError **error);
  // Gives the locked file the permissions @mode in place; kReplaceInstead where that cannot be
  // done but a replace may (a file of another user in a directory the caller may write, or a
  // companion without the call), having reported nothing.
  ModeChange set_mode(const gchar *filepath, gint mode, GError **error);
  void release();

 private:
  MireloFileLock *companion_lock_ = nullptr;  // with this project's companion
  WriterLock own_lock_;                        // with a companion that has no lock of its own
};

// Makes sure that the file a change read and left as it was, and its name in the directory, are
// on disk: an earlier call may have put them there and failed to sync them. A sync of what is
// already on disk writes nothing.
gboolean sync_unchanged_file(const gchar *filepath, const ChangeTarget &target, GError **error);

}  // namespace vexlo_utility

#endif
