/*
 * Replaces a file's contents by a sequence of system calls whose order and syncs the Protocol
 * flags vary. replace_file() takes a lock file, replace_under_lock() writes either the target
 * itself or a temporary file renamed over it, and fill() does the writing, ownership, mode and
 * file sync. The steps are chained with &&, so the first failure stops the sequence and its
 * message reaches ret_why. Nothing is undone then: the lock and any temporary file stay in the
 * directory.
 */
#include "protocols.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace power_cut {
namespace {

// Reads errno at once, so the call being checked must be the last one made before it.
bool step(bool ok, const char *what, std::string *ret_why) {
  if (!ok)
    *ret_why = std::string(what) + ": " + strerror(errno);
  return ok;
}

bool write_all(int fd, const std::string &contents) {
  for (size_t done = 0; done < contents.size();) {
    const ssize_t written = write(fd, contents.data() + done, contents.size() - done);
    if (written < 0 && errno == EINTR)
      continue;
    // A return of 0 counts as failure too, otherwise the loop could spin without progress.
    if (written <= 0)
      return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// Closes its descriptor on every path.
struct Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0)
      close(fd);
  }
  // A copy would close the same descriptor number twice, perhaps after it had been reused for
  // another file.
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int fd;
};

// The owner of the file replaced, when there is one; nullptr otherwise.
struct Owner {
  uid_t uid;
  gid_t gid;
};

bool give(int fd, const Owner *owner, std::string *ret_why) {
  return owner == nullptr || step(fchown(fd, owner->uid, owner->gid) == 0, "fchown", ret_why);
}

// The order matters: fchown may clear set-ID bits, so by default the mode is set after it, and the
// fsync then covers data, owner and mode. With owner_after_sync the owner changes after that
// fsync, which therefore doesn't cover it.
bool fill(const Protocol &protocol, int fd, const std::string &contents, mode_t mode,
          const Owner *owner, std::string *ret_why) {
  return step(write_all(fd, contents), "write", ret_why) &&
         (protocol.owner_after_sync || give(fd, owner, ret_why)) &&
         step(fchmod(fd, mode) == 0, "fchmod", ret_why) &&
         (protocol.skip_temp_sync || step(fsync(fd) == 0, "fsync", ret_why)) &&
         (!protocol.owner_after_sync || give(fd, owner, ret_why));
}

bool replace_under_lock(const Protocol &protocol, int directory, const std::string &name,
                        const std::string &temp_name, const std::string &contents, mode_t mode,
                        std::string *ret_why) {
  struct stat existing;
  const bool exists = fstatat(directory, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  const Owner found = {existing.st_uid, existing.st_gid};
  // Writing in place keeps the existing file and so its owner; only a newly made temporary file
  // needs the old one's.
  const Owner *owner = exists && !protocol.in_place ? &found : nullptr;
  const auto sync_directory = [&] {
    return protocol.skip_directory_sync ||
           step(fsync(directory) == 0, "fsync the directory", ret_why);
  };
  if (protocol.in_place) {
    Descriptor fd(openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                         0600));
    return step(fd.fd >= 0, "open the target", ret_why) &&
           fill(protocol, fd.fd, contents, mode, owner, ret_why) && sync_directory();
  }
  Descriptor fd(openat(directory, temp_name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!step(fd.fd >= 0, "create the temporary file", ret_why))
    return false;
  const auto rename_over = [&] {
    return step(renameat(directory, temp_name.c_str(), directory, name.c_str()) == 0,
                "rename", ret_why);
  };
  // The descriptor follows the file through the rename, so fill() now writes to what already bears
  // the target's name.
  if (protocol.rename_before_write)
    return rename_over() && fill(protocol, fd.fd, contents, mode, owner, ret_why) &&
           sync_directory();
  return fill(protocol, fd.fd, contents, mode, owner, ret_why) && rename_over() && sync_directory();
}

}  // namespace

// As the companion does it: a lock that records the temporary file, so that what a control leaves
// behind, the next write meets as it would meet its own.
bool replace_file(const Protocol &protocol, const std::string &path, const std::string &contents,
                  mode_t mode, std::string *ret_why) {
  // The path needs a directory part: "/d/f" gives "/d", "f" and the lock "/d/.f.mirelo-lock".
  const size_t slash = path.rfind('/');
  const std::string directory = path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  const std::string lock_name = "." + name + ".mirelo-lock";
  const std::string temp_name = "." + name + ".mirelo-tmp.0123456789abcdef01";
  Descriptor directory_fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!step(directory_fd.fd >= 0, "open the directory", ret_why))
    return false;
  // O_EXCL makes a lock that already exists a failure.
  Descriptor lock(openat(directory_fd.fd, lock_name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!step(lock.fd >= 0 && write_all(lock.fd, temp_name), "make the lock", ret_why) ||
      !replace_under_lock(protocol, directory_fd.fd, name, temp_name, contents, mode, ret_why))
    return false;
  return step(unlinkat(directory_fd.fd, lock_name.c_str(), 0) == 0, "remove the lock", ret_why);
}

}  // namespace power_cut
