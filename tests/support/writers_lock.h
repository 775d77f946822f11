// Holds the writers' lock of a file as a writer does, for tests that make a writer wait: the lock
// file ".<name>.mirelo-lock" beside it, created exclusively, owner-only and locked. Test-only.
#ifndef VEXLO_TESTS_WRITERS_LOCK_H
#define VEXLO_TESTS_WRITERS_LOCK_H

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

// The lock file's path for @file (a short name).
inline std::string writers_lock_path(const std::string &file) {
  gchar *directory = g_path_get_dirname(file.c_str());
  gchar *name = g_path_get_basename(file.c_str());
  const std::string path = std::string(directory) + "/." + name + ".mirelo-lock";
  g_free(directory);
  g_free(name);
  return path;
}

// Returns the descriptor that holds the lock (closing it lets go, leaving the file behind as a
// killed writer does), or -1.
inline int take_writers_lock(const std::string &file) {
  const int fd = open(writers_lock_path(file).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0 && flock(fd, LOCK_EX) == 0)
    return fd;
  if (fd >= 0)
    close(fd);
  return -1;
}

#endif
