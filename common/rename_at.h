// Renames inside one directory that say what they may replace: an exchange of two names, and a
// rename that replaces nothing. Internal and header only; the writers' lock and the companion
// rename so. A file system or kernel without them fails with EINVAL or ENOSYS, which callers
// take as "not offered here".
#ifndef VEXLO_COMMON_RENAME_AT_H
#define VEXLO_COMMON_RENAME_AT_H

#include <errno.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

enum RenameFlags : unsigned {
  kRenameNoReplace = 1u << 0,  // fail with EEXIST when something is at the new name
  kRenameExchange = 1u << 1,   // swap the two names, both of which must exist
};

inline int rename_in_directory(int directory_fd, const char *from, const char *to,
                               unsigned flags) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
  return renameat2(directory_fd, from, directory_fd, to, flags);
#elif defined(SYS_renameat2)
  return static_cast<int>(syscall(SYS_renameat2, directory_fd, from, directory_fd, to, flags));
#else
  (void)directory_fd;
  (void)from;
  (void)to;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

inline bool rename_flags_unsupported(int errno_value) {
  return errno_value == EINVAL || errno_value == ENOSYS;
}

#endif
