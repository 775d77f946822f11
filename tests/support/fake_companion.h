// A recording stand-in for the companion's locked calls (mirelo_file_lock_at and the replace and
// the change of permissions made under it), linked into the library's test programs:
// libvexlo_utility binds to them at load time instead of to libmirelo_file. Both writes apply the
// bits 07777 of the mode, as the real companion does, and fail as set_behaviour() says.
#ifndef VEXLO_TESTS_FAKE_COMPANION_H
#define VEXLO_TESTS_FAKE_COMPANION_H

#include <glib.h>

#include <string>

namespace fake_companion {

enum class Behaviour {
  kWrite,                 // record the call and write the contents to the file
  kFailWithoutError,      // record the call, return FALSE and set no error
  kFailWithError,         // record the call, return FALSE with a G_FILE_ERROR of failure_code()
};

struct Call {
  std::string path;
  std::string contents;
  gsize length = 0;
  gint mode = 0;
};

// Forgets recorded calls and goes back to Behaviour::kWrite.
void reset();
void set_behaviour(Behaviour behaviour, gint failure_code = G_FILE_ERROR_FAILED);
// The same for the change of permissions alone (set_behaviour() sets both).
void set_mode_behaviour(Behaviour behaviour, gint failure_code = G_FILE_ERROR_FAILED);
int call_count();
const Call &last_call();
// The changes of permissions alone (path and mode of the last one in last_mode_call()).
int mode_call_count();
const Call &last_mode_call();
// How many times the writers' lock was taken.
int lock_count();

}  // namespace fake_companion

#endif
