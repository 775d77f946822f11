#include "fake_companion.h"

#include "mirelo_file.h"

namespace fake_companion {
namespace {

Behaviour current_behaviour = Behaviour::kWrite;
gint current_failure_code = G_FILE_ERROR_FAILED;
int calls = 0;
Call last;

}  // namespace

void reset() {
  current_behaviour = Behaviour::kWrite;
  current_failure_code = G_FILE_ERROR_FAILED;
  calls = 0;
  last = Call();
}

void set_behaviour(Behaviour behaviour, gint failure_code) {
  current_behaviour = behaviour;
  current_failure_code = failure_code;
}

int call_count() { return calls; }

const Call &last_call() { return last; }

}  // namespace fake_companion

using fake_companion::Behaviour;

// The library hands the companion an open directory and a name; the fake writes through the
// path they make, which is what the tests look at.
extern "C" gboolean mirelo_replace_file_at(int, const gchar *directory_path, const gchar *name,
                                          const MireloFileOwner *, const gchar *contents,
                                          gsize length, gint mode, GError **error) {
  ++fake_companion::calls;
  gchar *filepath = g_build_filename(directory_path, name, NULL);
  fake_companion::last.path = filepath;
  fake_companion::last.contents.assign(contents, length);
  fake_companion::last.length = length;
  fake_companion::last.mode = mode;
  gboolean written = FALSE;
  switch (fake_companion::current_behaviour) {
    case Behaviour::kWrite:
      written = g_file_set_contents(filepath, contents, static_cast<gssize>(length), error);
      break;
    case Behaviour::kFailWithoutError:
      break;
    case Behaviour::kFailWithError:
      g_set_error(error, G_FILE_ERROR, fake_companion::current_failure_code,
                  "fake companion refused %s", filepath);
      break;
  }
  g_free(filepath);
  return written;
}
