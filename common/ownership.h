// Whose an entry is, and what a writer running beside other users may do with it: the sticky-
// directory test and the rules built on it, written once. The path resolver follows links by
// them, the library and the companion take a file over by them, and the writers' lock shapes,
// takes over and clears by the sticky test. Internal and header only.
#ifndef VEXLO_COMMON_OWNERSHIP_H
#define VEXLO_COMMON_OWNERSHIP_H

#include <sys/stat.h>
#include <unistd.h>

// Whether @directory is sticky: only an entry's owner, the directory's owner or root may remove
// or rename an entry there.
inline bool is_sticky(const struct stat &directory) { return (directory.st_mode & S_ISVTX) != 0; }

// Whether @directory is sticky and grants write to any of @writers (S_IWOTH, S_IWGRP): a
// directory shared with users who may plant entries there for others to use.
inline bool is_shared_sticky(const struct stat &directory, mode_t writers) {
  return is_sticky(directory) && (directory.st_mode & writers) != 0;
}

// Whether @owner is the caller or the owner of @directory: the users whose entries in a shared
// sticky directory are no other user's plant.
inline bool is_own_or_directory_owners(const struct stat &directory, uid_t owner) {
  return owner == geteuid() || owner == directory.st_uid;
}

// The kernel's protected_symlinks rule for a link owned by @link_owner in a directory whose status
// is @directory.
inline bool may_follow(const struct stat &directory, uid_t link_owner) {
  return !is_shared_sticky(directory, S_IWOTH) || is_own_or_directory_owners(directory, link_owner);
}

// The take-over rule: a change takes over the file it rewrites (the new version gets its owner),
// which is the kernel's protected_regular rule at its strictest (2) for an existing regular file
// owned by @file_owner in a directory whose status is @directory. A file another user left in a
// sticky directory that others may write (such as /tmp, or a group's shared directory) is hers,
// planted for the caller to fill; taking it over would hand her what is written into it.
inline bool may_adopt(const struct stat &directory, uid_t file_owner) {
  return !is_shared_sticky(directory, S_IWOTH | S_IWGRP) ||
         is_own_or_directory_owners(directory, file_owner);
}

// What the take-over rule says of a file of @file_owner in the open directory @directory_fd.
enum class TakeOver { kAllowed, kForeign, kUnknown /* the directory's status failed: errno */ };

inline TakeOver take_over_of(int directory_fd, uid_t file_owner) {
  struct stat directory;
  if (fstat(directory_fd, &directory) != 0)
    return TakeOver::kUnknown;
  return may_adopt(directory, file_owner) ? TakeOver::kAllowed : TakeOver::kForeign;
}

#endif
