// The one path resolver: a path becomes an open directory and a final name in it, once, so that
// the file a change is computed from and the file it replaces are found in the same directory,
// whatever happens to links on the path meanwhile. Settings directories on devices are often links
// into persistent storage, so links are followed (a link to the file stays a link, and the file it
// names is written), but only where the kernel itself would follow them for the caller: a link in
// a sticky, world-writable directory is followed only when the caller or the directory's owner
// owns it. That is the kernel's protected_symlinks rule, applied here also when the setting is
// off, since the caller cannot tell which it relies on. Internal and header only; the library,
// the companion and the tool resolve paths with it.
#ifndef VEXLO_COMMON_PATH_RESOLVER_H
#define VEXLO_COMMON_PATH_RESOLVER_H

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define VEXLO_HAVE_OPENAT2 1
#endif

#include "fd.h"
#include "glib_holders.h"
#include "ownership.h"

// As many links as the kernel itself follows in one path (its MAXSYMLINKS).
constexpr int kMostLinkHops = 40;

struct ResolvedPath {
  Fd directory;             // the directory holding @name, open for reading and syncing
  CharPtr directory_path;   // its path, for messages
  CharPtr path;             // the path with the file's own links followed, for messages
  CharPtr name;             // the final name inside @directory
  bool exists = false;      // whether anything is at @name
  struct stat status = {};  // what is there (not followed), when it exists
  // What is at @name, held with O_PATH by the lookup itself (of the status @status), for callers
  // that ask for it and open it then (common/pinned_open.h); never a link.
  Fd pinned;
  // Whether the lookup failed at the status of what it pinned (errno tells why), not at the name.
  bool pin_status_failed = false;
  // Whether @name is a link of /proc that names an open object rather than a path (such as
  // /proc/self/fd/N, which may name a file no path reaches): only the kernel can follow it, and
  // @status is then what it leads to. Set only for callers that ask for such links.
  bool kernel_link = false;
  // Whether @filepath is a link of /proc whose text leads to no file, or to another one, than the
  // object the link names (a memory file, a pipe, a deleted file): a change of it would create or
  // replace a file it was not named. Set for callers that take such links by their text, with
  // resolve_path() failing (ENXIO).
  bool no_path_reaches = false;
};

// How the file's own links in /proc are taken: by their text as every other link, or, for a read,
// as the kernel takes them (to the object they name). No directory of /proc is sticky, so the
// kernel's own following there is the rule's.
enum class ProcLinks { kByText, kByKernel };

// Whether the lookup of the final name pins what is there, for a caller that opens it: the pin
// and its status then stand for the lookup's own status call.
enum class NamePin { kNone, kPin };

namespace path_resolver {

// The text of the link @name in @directory_fd, after checking that the caller may follow it;
// empty with errno set otherwise (EACCES, as the kernel refuses such a link). @directory names
// the directory itself relative to @directory_fd ("." or, for a name looked up from the root, "/").
inline CharPtr follow_link(int directory_fd, const char *directory, const char *name,
                           const struct stat &link, int *hops) {
  if (++*hops > kMostLinkHops) {
    errno = ELOOP;
    return nullptr;
  }
  struct stat directory_status;
  if (fstatat(directory_fd, directory, &directory_status, 0) != 0)
    return nullptr;
  if (!may_follow(directory_status, link.st_uid)) {
    errno = EACCES;
    return nullptr;
  }
  char text[PATH_MAX];
  const ssize_t length = readlinkat(directory_fd, name, text, sizeof text);
  if (length < 0)
    return nullptr;
  if (static_cast<size_t>(length) == sizeof text) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  return CharPtr(g_strndup(text, static_cast<gsize>(length)));
}

// Opens the directory @text names, relative to @start, in one call when no link is on the way: the
// kernel is told to refuse every link, so none can slip past the rule, and the walk below, with its
// call per component, is left for paths that hold a link.
inline Fd open_directory_without_links(int start, const char *text) {
#ifdef VEXLO_HAVE_OPENAT2
  struct open_how how;
  memset(&how, 0, sizeof how);
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  return Fd(static_cast<int>(syscall(SYS_openat2, start, text, &how, sizeof how)));
#else
  (void)start;
  (void)text;
  errno = ENOSYS;
  return Fd();
#endif
}

// Opens the directory @text names, relative to @start (AT_FDCWD or a directory), one component at
// a time without letting the kernel follow a link, so that every link on the way passes the rule.
// Components before the last are opened for lookups only (a directory may be searchable and not
// readable); the last is opened for reading. The first component of an absolute path is looked up
// as "/name" from AT_FDCWD, which saves opening the root. Returns an empty Fd with errno set on
// failure.
inline Fd walk_to_directory(int start, const char *text, int *hops) {
  Fd current;
  int base = start;
  bool from_root = text[0] == '/';
  CharPtr rest(g_strdup(text));
  for (;;) {
    gchar *component = rest.get();
    while (*component == '/')
      ++component;
    gchar *end = strchr(component, '/');
    const bool last = end == nullptr || end[strspn(end, "/")] == '\0';
    if (end != nullptr)
      *end = '\0';
    if (from_root)
      base = AT_FDCWD;
    if (*component == '\0')
      return Fd(openat(base, from_root ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    CharPtr name(from_root ? g_strconcat("/", component, NULL) : g_strdup(component));
    const int flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd next(openat(base, name.get(), flags));
    if (!next.is_open()) {
      struct stat link;
      if (errno != ENOTDIR && errno != ELOOP)
        return Fd();
      if (fstatat(base, name.get(), &link, AT_SYMLINK_NOFOLLOW) != 0)
        return Fd();
      if (!S_ISLNK(link.st_mode)) {
        errno = ENOTDIR;
        return Fd();
      }
      CharPtr target(follow_link(base, from_root ? "/" : ".", name.get(), link, hops));
      if (!target)
        return Fd();
      // The link's text takes its place; an absolute one starts again from the root.
      CharPtr spliced(last ? g_strdup(target.get())
                           : g_strconcat(target.get(), "/", end + 1, NULL));
      if (spliced.get()[0] == '/')
        from_root = true;
      rest = std::move(spliced);
      continue;
    }
    if (last)
      return next;
    current = std::move(next);
    base = current.get();
    from_root = false;
    CharPtr remaining(g_strdup(end + 1));
    rest = std::move(remaining);
  }
}

// Whether the one-call open failed for a reason the walk must settle: a link on the way, or a
// kernel, an emulator or a sandbox that does not offer the call. Any other failure is met at the
// same component by the walk too, which goes through the components in the same order.
inline bool walk_decides(int errno_value) {
  return errno_value == ELOOP || errno_value == ENOSYS || errno_value == EPERM ||
         errno_value == EINVAL || errno_value == E2BIG;
}

// Whether the directory @directory_fd is one of /proc (the proc file system's magic number).
inline bool is_in_proc(int directory_fd) {
  struct statfs file_system;
  return fstatfs(directory_fd, &file_system) == 0 && file_system.f_type == 0x9fa0;
}

inline Fd open_directory(int start, const char *text, int *hops) {
  Fd direct(open_directory_without_links(start, text));
  if (direct.is_open() || !walk_decides(errno))
    return direct;
  return walk_to_directory(start, text, hops);
}

// The status of what is at @ret's name, not followed, pinned too for @pin; false with errno set
// when it cannot be had (ENOENT: nothing there).
inline bool look_at_name(ResolvedPath *ret, NamePin pin) {
  ret->pin_status_failed = false;
  if (pin == NamePin::kNone)
    return fstatat(ret->directory.get(), ret->name.get(), &ret->status, AT_SYMLINK_NOFOLLOW) == 0;
  ret->pinned = Fd(openat(ret->directory.get(), ret->name.get(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!ret->pinned.is_open())
    return false;
  if (fstat(ret->pinned.get(), &ret->status) == 0)
    return true;
  ret->pin_status_failed = true;
  ret->pinned = Fd();
  return false;
}

}  // namespace path_resolver

namespace path_resolver {

// What the kernel reaches through a link of /proc, for a check that its text reaches the same.
struct KernelObject {
  bool known = false;
  struct stat status = {};
};

// Notes what the link @name in @directory_fd leads to when the kernel follows it, the first time a
// link of /proc is met on the way: the kernel follows the rest of the chain from there.
inline void note_kernel_object(int directory_fd, const char *name, KernelObject *object) {
  if (!object->known && is_in_proc(directory_fd))
    object->known = fstatat(directory_fd, name, &object->status, 0) == 0;
}

// Whether the end of the chain, @ret (no link), is the object that the first link of /proc on the way
// names; false with ENXIO when it is not, or when nothing is there.
inline bool reaches_kernel_object(const KernelObject &object, ResolvedPath *ret) {
  if (!object.known)
    return true;
  if (ret->exists && ret->status.st_dev == object.status.st_dev &&
      ret->status.st_ino == object.status.st_ino)
    return true;
  ret->no_path_reaches = true;
  errno = ENXIO;
  return false;
}

}  // namespace path_resolver

// Resolves @filepath into @ret: the directory that holds the file (every link on the way followed
// by the rule above), and what is at the final name, following the file's own chain of links.
// Returns false with errno set when that cannot be done: ELOOP for a chain longer than the kernel
// would follow (such as a loop a -> b -> a), EACCES for a link the rule does not follow, EISDIR for
// a path that ends in '/' (it names a directory, whatever is there, and a file must never be made
// inside one that it names), ENXIO for a link of /proc taken by its text that does not reach the
// object it names (no_path_reaches), ENOENT for an empty path, or the error of the lookup that
// failed (ENOENT for a missing directory). A missing final name is no failure: @ret->exists tells.
// @proc_links says how a final link in /proc is taken; @pin whether what is found is pinned.
inline bool resolve_path(const gchar *filepath, ResolvedPath *ret,
                         ProcLinks proc_links = ProcLinks::kByText, NamePin pin = NamePin::kNone) {
  ret->kernel_link = false;
  ret->no_path_reaches = false;
  ret->pin_status_failed = false;
  ret->path.reset(g_strdup(filepath));
  if (*filepath == '\0') {
    // The directory of an empty path is no directory at all, not the current one.
    ret->directory_path.reset(g_strdup(filepath));
    ret->name.reset(g_strdup(filepath));
    errno = ENOENT;
    return false;
  }
  if (g_str_has_suffix(filepath, "/")) {
    errno = EISDIR;
    return false;
  }
  int hops = 0;
  path_resolver::KernelObject kernel_object;
  ret->directory_path.reset(g_path_get_dirname(filepath));
  ret->name.reset(g_path_get_basename(filepath));
  ret->directory = path_resolver::open_directory(AT_FDCWD, ret->directory_path.get(), &hops);
  for (;;) {
    if (!ret->directory.is_open())
      return false;
    if (!path_resolver::look_at_name(ret, pin)) {
      ret->exists = false;
      return errno == ENOENT && path_resolver::reaches_kernel_object(kernel_object, ret);
    }
    ret->exists = true;
    if (!S_ISLNK(ret->status.st_mode))
      return path_resolver::reaches_kernel_object(kernel_object, ret);
    ret->pinned = Fd();  // a link is followed by its text, never opened
    if (proc_links == ProcLinks::kByKernel && path_resolver::is_in_proc(ret->directory.get())) {
      ret->kernel_link = true;
      if (fstatat(ret->directory.get(), ret->name.get(), &ret->status, 0) == 0)
        return true;
      ret->exists = false;
      return errno == ENOENT;
    }
    path_resolver::note_kernel_object(ret->directory.get(), ret->name.get(), &kernel_object);
    CharPtr target(path_resolver::follow_link(ret->directory.get(), ".", ret->name.get(),
                                              ret->status, &hops));
    if (!target)
      return false;
    // A relative text starts in the link's own directory, which is still open.
    CharPtr target_directory(g_path_get_dirname(target.get()));
    ret->name.reset(g_path_get_basename(target.get()));
    if (g_path_is_absolute(target.get()))
      ret->path = std::move(target);
    else
      ret->path.reset(g_build_filename(ret->directory_path.get(), target.get(), NULL));
    ret->directory_path.reset(g_path_get_dirname(ret->path.get()));
    Fd link_directory(std::move(ret->directory));
    ret->directory =
        path_resolver::open_directory(link_directory.get(), target_directory.get(), &hops);
  }
}

#endif
