// The one link follower: where a chain of symbolic links leads. Settings directories on devices
// are often links into persistent storage, so a write goes to the file a link names and the link
// stays. Internal and header only; the companion follows links with it to find what it replaces,
// and the tool to lock the file that will be written.
#ifndef VEXLO_COMMON_LINK_FOLLOWER_H
#define VEXLO_COMMON_LINK_FOLLOWER_H

#include <errno.h>
#include <sys/stat.h>

#include <utility>

#include "glib_holders.h"

// As many links as the kernel itself follows in one path (its MAXSYMLINKS).
constexpr int kMostLinkHops = 40;

struct FollowedPath {
  CharPtr path;              // the first path of the chain that is not a link
  bool exists = false;       // whether anything is there
  struct stat status = {};   // lstat() of it, when it exists
};

// Follows the links from @filepath to the first path that is not a link (or does not exist yet).
// A chain longer than the kernel would follow, such as a loop a -> b -> a, is refused: returns
// false with errno ELOOP, and @ret is left holding the last path reached. A link that vanishes
// or cannot be read on the way ends the chain there; the caller's own steps then meet it.
inline bool follow_links(const gchar *filepath, FollowedPath *ret) {
  ret->path.reset(g_strdup(filepath));
  for (int hops = 0; hops <= kMostLinkHops; ++hops) {
    ret->exists = lstat(ret->path.get(), &ret->status) == 0;
    if (!ret->exists || !S_ISLNK(ret->status.st_mode))
      return true;
    if (hops == kMostLinkHops)
      break;
    CharPtr link_text(g_file_read_link(ret->path.get(), NULL));
    if (!link_text)
      return true;
    if (g_path_is_absolute(link_text.get())) {
      ret->path = std::move(link_text);
    } else {
      CharPtr directory(g_path_get_dirname(ret->path.get()));
      ret->path.reset(g_build_filename(directory.get(), link_text.get(), NULL));
    }
  }
  errno = ELOOP;
  return false;
}

#endif
