#include "fake_companion.h"

#include <glib/gstdio.h>

#include "mirelo_file.h"

namespace fake_companion {
namespace {

// How a call behaves: what it does, and the code it fails with.
struct Conduct {
  Behaviour behaviour = Behaviour::kWrite;
  gint failure_code = G_FILE_ERROR_FAILED;
};

Conduct contents_conduct;
Conduct mode_conduct;
int calls = 0;
Call last;
int mode_calls = 0;
Call last_mode;
int locks = 0;

// The recorded call's outcome: what set_behaviour() asked for, the file changed by @apply when
// that is to write.
gboolean behave(const Conduct &conduct, const gchar *filepath, GError **error,
                gboolean (*apply)(const Call &, GError **), const Call &call) {
  switch (conduct.behaviour) {
    case Behaviour::kWrite:
      return apply(call, error);
    case Behaviour::kFailWithoutError:
      return FALSE;
    case Behaviour::kFailWithError:
      // g_set_error() does nothing when the caller passed no error location, so a refusal works
      // for such callers too.
      g_set_error(error, G_FILE_ERROR, conduct.failure_code, "fake companion refused %s",
                  filepath);
      return FALSE;
  }
  return FALSE;
}

gboolean apply_mode(const Call &call, GError **error) {
  // The mask drops the file type bits: a mode of 0100644 is applied as 0644, while the record
  // keeps the value as it was passed.
  if (g_chmod(call.path.c_str(), static_cast<mode_t>(call.mode) & 07777) == 0)
    return TRUE;
  g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "fake chmod failed");
  return FALSE;
}

gboolean apply_contents(const Call &call, GError **error) {
  // The mode comes second because the file must exist first. If writing fails, && skips the mode
  // step, so the error already set is not set again.
  return g_file_set_contents(call.path.c_str(), call.contents.data(),
                             static_cast<gssize>(call.length), error) &&
         apply_mode(call, error);
}

}  // namespace

void reset() {
  contents_conduct = Conduct();
  mode_conduct = Conduct();
  calls = 0;
  last = Call();
  mode_calls = 0;
  last_mode = Call();
  locks = 0;
}

void set_behaviour(Behaviour behaviour, gint failure_code) {
  // This overwrites the mode call's conduct as well, so a different one for that call must be set
  // afterwards with set_mode_behaviour().
  contents_conduct = Conduct{behaviour, failure_code};
  mode_conduct = contents_conduct;
}

void set_mode_behaviour(Behaviour behaviour, gint failure_code) {
  mode_conduct = Conduct{behaviour, failure_code};
}

int call_count() { return calls; }

// The reference is to the live record: the next call or reset() changes what it shows.
const Call &last_call() { return last; }

int mode_call_count() { return mode_calls; }

const Call &last_mode_call() { return last_mode; }

int lock_count() { return locks; }

}  // namespace fake_companion

// The lock the library takes before it writes: the fake holds nothing, and keeps the directory's
// path and the name for the calls made under it, which write through the path they make.
struct _MireloFileLock {
  gchar *path;
};

extern "C" MireloFileLock *mirelo_file_lock_at(int, const gchar *directory_path,
                                               const gchar *name, const MireloFileOwner *,
                                               GError **) {
  ++fake_companion::locks;
  MireloFileLock *lock = g_new0(MireloFileLock, 1);
  lock->path = g_build_filename(directory_path, name, NULL);
  return lock;
}

extern "C" void mirelo_file_lock_release(MireloFileLock *lock) {
  if (lock == NULL)
    return;
  g_free(lock->path);
  g_free(lock);
}

extern "C" gboolean mirelo_file_lock_replace(MireloFileLock *lock, const MireloFileOwner *,
                                             const gchar *contents, gsize length, gint mode,
                                             GError **error) {
  ++fake_companion::calls;
  fake_companion::last.path = lock->path;
  fake_companion::last.contents.assign(contents, length);
  fake_companion::last.length = length;
  fake_companion::last.mode = mode;
  return fake_companion::behave(fake_companion::contents_conduct, lock->path, error,
                                fake_companion::apply_contents, fake_companion::last);
}

extern "C" gboolean mirelo_file_lock_set_mode(MireloFileLock *lock, gint mode, GError **error) {
  ++fake_companion::mode_calls;
  fake_companion::last_mode.path = lock->path;
  fake_companion::last_mode.mode = mode;
  return fake_companion::behave(fake_companion::mode_conduct, lock->path, error,
                                fake_companion::apply_mode, fake_companion::last_mode);
}

// The library binds the whole-file write by path too, and uses it only where the calls above are
// missing, which they never are here.
extern "C" gboolean mirelo_set_file_contents_with_sync_mode(const gchar *filepath, const gchar *,
                                                           gsize, gint, GError **error) {
  g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
              "the fake companion's locked calls were passed over for %s", filepath);
  return FALSE;
}
