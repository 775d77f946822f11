// Ids of no user and no group on this machine, for tests that act as another user.
#ifndef VEXLO_TESTS_UNUSED_IDS_H
#define VEXLO_TESTS_UNUSED_IDS_H

#include <grp.h>
#include <pwd.h>

// An id that names no user (or no group) on this machine, starting the search at @from.
inline uid_t unused_user_id(uid_t from) {
  while (getpwuid(from) != nullptr)
    ++from;
  return from;
}

inline gid_t unused_group_id(gid_t from) {
  while (getgrgid(from) != nullptr)
    ++from;
  return from;
}

#endif
