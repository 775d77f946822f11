// The frame of every change: load the file, apply the change in memory, and write what it leaves
// to write under the writers' lock, so that changes of one file made at the same time, through
// any of the library's calls, the tool or the companion, are applied one after another.
#ifndef VEXLO_SRC_CHANGE_FRAME_H
#define VEXLO_SRC_CHANGE_FRAME_H

#include <glib.h>

#include "write_decision.h"

namespace vexlo_utility {

// A change's own work on the key file loaded from the file (@existed: whether there was one);
// reports into @error and returns FALSE to refuse the change. It may be run a second time, on the
// file as another writer left it.
using ChangeWork = gboolean (*)(void *context, GKeyFile *key_file, gboolean existed,
                                ChangeOutcome *ret_outcome, GError **error);

// Applies @work to the file at @filepath and writes the result. A change that leaves the file as
// it is takes no lock, creates nothing and only makes sure the file is on disk. Otherwise the
// lock is taken, and when the file is no longer the version read, it is loaded and the work
// applied again before anything is written.
gboolean run_change(const gchar *filepath, ChangeWork work, void *context, GError **error);

// The same for any callable of the shape of ChangeWork without its context.
template <typename Work>
gboolean run_change(const gchar *filepath, Work &work, GError **error) {
  return run_change(
      filepath,
      [](void *context, GKeyFile *key_file, gboolean existed, ChangeOutcome *ret_outcome,
         GError **work_error) -> gboolean {
        return (*static_cast<Work *>(context))(key_file, existed, ret_outcome, work_error);
      },
      &work, error);
}

}  // namespace vexlo_utility

#endif
