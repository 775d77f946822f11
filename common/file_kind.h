// What a file system entry is, in words, for messages that refuse anything but a regular file.
// Internal and header only; shared by the library and the companion.
#ifndef VEXLO_COMMON_FILE_KIND_H
#define VEXLO_COMMON_FILE_KIND_H

#include <sys/stat.h>

inline const char *describe_file_type(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return "a directory";
    case S_IFIFO:
      return "a named pipe (FIFO)";
    case S_IFSOCK:
      return "a socket";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFLNK:
      return "a symbolic link";
    default:
      return "not a regular file";
  }
}

#endif
