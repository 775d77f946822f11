#include "lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include <utility>

#include "glib_holders.h"
#include "link_follower.h"
#include "messages.h"

// The lock is flock() on the directory that holds the file written: every write renames a new
// file over the old one, so a lock on the file would guard an inode that the next run no longer
// opens, while the directory stays the same. flock() belongs to the open descriptor: it leaves
// nothing behind in the directory, the kernel drops it however its holder dies, and it does not
// touch the companion's own lock on its temporary file.
//
// Links are followed as the companion follows them before it replaces a file, so that the lock is
// taken where the write happens. Where nothing can be written, because the links loop or the
// directory does not exist or is not one, the run goes on without the lock and the library
// reports the failure in its own words.
int lock_for_writing(const gchar *filepath, Fd *ret_lock) {
  FollowedPath target;
  if (!follow_links(filepath, &target))
    return EXIT_STATUS_SUCCESS;
  CharPtr directory(g_path_get_dirname(target.path.get()));
  Fd lock(open(directory.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock.is_open()) {
    if (errno == ENOENT || errno == ENOTDIR)
      return EXIT_STATUS_SUCCESS;
    return fail(EXIT_STATUS_FAILED, "Failed to lock directory '%s': %s", directory.get(),
                g_strerror(errno));
  }
  while (flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      return fail(EXIT_STATUS_FAILED, "Failed to lock directory '%s': %s", directory.get(),
                  g_strerror(errno));
  }
  *ret_lock = std::move(lock);
  return EXIT_STATUS_SUCCESS;
}
