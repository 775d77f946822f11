// The interposed definitions must be the plain symbols, not the large-file aliases the headers
// would otherwise redirect them to on 32-bit targets; both are defined below.
#undef _FILE_OFFSET_BITS

#include "recorder.h"
#include "../support/syscall_seam.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// The log is a text file, one call a line:
//   KIND FD A B C PATH PATH2 DATA
// KIND names the call; FD is the descriptor it used (-1 for calls on names); A, B and C are
// numbers whose meaning depends on KIND (see the emit calls); PATH, PATH2 and DATA are bytes in
// hexadecimal, "-" when empty. Paths are absolute, put together from the descriptor or working
// directory they were given relative to. Only calls that succeeded are logged.

namespace power_cut {
namespace {

// One program is recorded at a time, from one thread: the tests call the operation under test
// and nothing else while recording.
bool recording = false;
// -1 whenever no log is open.
int log_fd = -1;
// Set while the recorder itself calls into the C library, so that nothing of its own is logged.
bool inside = false;

// A descriptor numbered from here on gets no entry in the tables: its open is still logged, its
// later writes and syncs are not.
constexpr int kMostTrackedFds = 1024;
// Indexed by descriptor: the absolute path it was opened by, allocated and freed here. Null means
// that no open of it was recorded or that it was closed since. A rename does not change the entry,
// so later events on the descriptor still carry the old name.
char *fd_paths[kMostTrackedFds];
// The flags of the open, meaningful only where fd_paths has an entry, since untrack() leaves the
// old value in place.
int fd_flags[kMostTrackedFds];

// RTLD_NEXT looks the name up behind the object this code is in, and so finds the C library's
// function. Calling the plain name instead would end up in the wrapper again.
template <typename Function>
Function real(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The log is written through this and not through write(), which is interposed below. The symbol
// is looked up once, on the first call.
ssize_t real_write(int fd, const void *buffer, size_t count) {
  static const auto function = real<ssize_t (*)(int, const void *, size_t)>("write");
  return function(fd, buffer, count);
}

// Whether a call should be logged; the guard keeps the recorder's own calls out.
class Scope {
 public:
  // Only the outermost wrapper becomes active. Should the real function call another interposed
  // one on its way, that one finds inside set and just passes through, so an operation is logged
  // once.
  Scope() : active_(recording && !inside) {
    if (active_)
      inside = true;
  }
  // A nested, inactive Scope must leave the flag alone, or it would clear it while the outer call
  // is still at work.
  ~Scope() {
    if (active_)
      inside = false;
  }
  Scope(const Scope &) = delete;
  Scope &operator=(const Scope &) = delete;
  bool active() const { return active_; }

 private:
  // Whether this object set the flag and so has to clear it.
  bool active_;
};

// ---- Writing the log ----------------------------------------------------------------------------

char line[16384];
// The bytes of line in use, 0 between two entries. put() flushes a full buffer before it stores
// the next byte, so an entry may be longer than the buffer and then goes out in pieces.
size_t line_length = 0;

void flush_line() {
  size_t done = 0;
  while (done < line_length) {
    const ssize_t written = real_write(log_fd, line + done, line_length - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      break;
    done += static_cast<size_t>(written);
  }
  // The buffer is emptied even after a failed write, so that put() has room again and the recorded
  // program goes on.
  line_length = 0;
}

void put(const char *text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (line_length == sizeof line)
      flush_line();
    line[line_length++] = text[i];
  }
}

// The longest number takes a space, a sign, 19 digits and the terminator, 22 of the 32 bytes.
void put_number(long long number) {
  char text[32];
  const int length = snprintf(text, sizeof text, " %lld", number);
  put(text, static_cast<size_t>(length));
}

// Hexadecimal keeps spaces, newlines and zero bytes from breaking up the line: "a b" becomes
// 612062, the high half of each byte first. The dash for an empty value keeps the number of fields
// the same in every entry.
void put_hex(const void *bytes, size_t length) {
  put(" ", 1);
  if (bytes == nullptr || length == 0) {
    put("-", 1);
    return;
  }
  static const char digits[] = "0123456789abcdef";
  const unsigned char *at = static_cast<const unsigned char *>(bytes);
  for (size_t i = 0; i < length; ++i) {
    const char pair[2] = {digits[at[i] >> 4], digits[at[i] & 15]};
    put(pair, 2);
  }
}

void put_path(const char *path) { put_hex(path, path ? strlen(path) : 0); }

// ---- Real power cuts ----------------------------------------------------------------------------

// POWER_CUT_STOP (N) stops the program right after its N-th call that changes or syncs something,
// for the test that runs it to cut the power of a real file system there and kill it: a program
// that is not root may not shut a file system down itself. Nothing more of it runs; should it be
// continued, it ends with status 99.
int cut_countdown = 0;

// Whether a logged call is one after which the disk may hold something new: a read-only open or a
// close changes nothing a power cut could show.
// A call on nothing the recorder tracks (a write to standard output) is not counted either.
bool changes_or_syncs(const char *kind, long long a, long long b, const char *path,
                      const char *path2) {
  if ((path == nullptr && path2 == nullptr) || strcmp(kind, "close") == 0)
    return false;
  if (strcmp(kind, "open") == 0)
    return b != 0 || (a & O_TMPFILE) == O_TMPFILE ||
           ((a & O_TRUNC) && (a & O_ACCMODE) != O_RDONLY);
  return true;
}

void count_towards_cut(const char *kind, long long a, long long b, const char *path,
                       const char *path2) {
  if (cut_countdown <= 0 || !changes_or_syncs(kind, a, b, path, path2) || --cut_countdown != 0)
    return;
  raise(SIGSTOP);
  _exit(99);
}

void emit(const char *kind, int fd, long long a, long long b, long long c, const char *path,
          const char *path2, const void *data = nullptr, size_t length = 0) {
  count_towards_cut(kind, a, b, path, path2);
  int saved_errno = errno;
  put(kind, strlen(kind));
  put_number(fd);
  put_number(a);
  put_number(b);
  put_number(c);
  put_path(path);
  put_path(path2);
  put_hex(data, length);
  put("\n", 1);
  flush_line();
  errno = saved_errno;
}

// ---- Descriptors and paths ----------------------------------------------------------------------

const char *tracked_path(int fd) {
  // The range check also covers AT_FDCWD and -1, which are negative and must not be used as an
  // index.
  return fd >= 0 && fd < kMostTrackedFds ? fd_paths[fd] : nullptr;
}

void track(int fd, const char *path, int flags) {
  if (fd < 0 || fd >= kMostTrackedFds)
    return;
  // An entry may still be there when the number was freed without passing through close() below
  // and then given out again.
  free(fd_paths[fd]);
  fd_paths[fd] = strdup(path);
  fd_flags[fd] = flags;
}

void untrack(int fd) {
  if (fd < 0 || fd >= kMostTrackedFds)
    return;
  free(fd_paths[fd]);
  fd_paths[fd] = nullptr;
}

void canonical_path(const char *path, char *ret, size_t size);

// The absolute path of @path taken relative to @directory_fd, as openat() takes it.
void absolute_path(int directory_fd, const char *path, char *ret, size_t size) {
  // A descriptor reopened through /proc (as the library reopens a file it pinned) names the file
  // that descriptor has open.
  if (strncmp(path, "/proc/self/fd/", strlen("/proc/self/fd/")) == 0) {
    char target[PATH_MAX];
    const ssize_t length = readlink(path, target, sizeof target - 1);
    if (length > 0 && target[0] == '/') {
      target[length] = '\0';
      canonical_path(target, ret, size);
      return;
    }
  }
  if (path[0] == '/') {
    canonical_path(path, ret, size);
    return;
  }
  char base[PATH_MAX] = "";
  if (directory_fd == AT_FDCWD) {
    if (getcwd(base, sizeof base) == nullptr)
      base[0] = '\0';
  } else if (const char *known = tracked_path(directory_fd)) {
    snprintf(base, sizeof base, "%s", known);
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", directory_fd);
    const ssize_t length = readlink(link, base, sizeof base - 1);
    base[length > 0 ? length : 0] = '\0';
  }
  // A path resolved one component at a time starts at "/" and may go through ".." and links.
  const size_t base_length = strlen(base);
  const bool base_ends_in_slash = base_length > 0 && base[base_length - 1] == '/';
  char joined[2 * PATH_MAX];
  if (strcmp(path, ".") == 0)
    snprintf(joined, sizeof joined, "%s", base_length > 0 ? base : "/");
  else
    snprintf(joined, sizeof joined, "%s%s%s", base, base_ends_in_slash ? "" : "/", path);
  canonical_path(joined, ret, size);
}

// An absolute path given whole has its directory part resolved the same way.
void canonical_path(const char *path, char *ret, size_t size) {
  const char *slash = strrchr(path, '/');
  if (slash == nullptr || slash == path) {
    snprintf(ret, size, "%s", path);
    return;
  }
  char directory[PATH_MAX];
  snprintf(directory, sizeof directory, "%.*s", static_cast<int>(slash - path), path);
  char canonical[PATH_MAX];
  if (realpath(directory, canonical) == nullptr)
    snprintf(ret, size, "%s", path);
  else if (strcmp(slash + 1, ".") == 0 || strcmp(slash + 1, "..") == 0 || slash[1] == '\0')
    snprintf(ret, size, "%s", realpath(path, directory) ? directory : path);
  else
    snprintf(ret, size, "%s%s", strcmp(canonical, "/") == 0 ? "" : canonical, slash);
}

// ---- Injected failures --------------------------------------------------------------------------

char fail_kind[32] = "";
int fail_countdown = 0;
int fail_errno = 0;

// Whether this call of @kind is the one to fail; then errno is set as it would be.
bool injected_failure(const char *kind) {
  if (fail_countdown <= 0 || strcmp(kind, fail_kind) != 0 || --fail_countdown != 0)
    return false;
  errno = fail_errno;
  return true;
}

// ---- The calls ----------------------------------------------------------------------------------

mode_t mode_argument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// Shared by every open: @open_function opens @path (relative to @directory_fd) with @flags.
// The owner and group of a file a call made, as DATA: "UID:GID". The explorer gives the file it
// replays those, which are the caller's (or the directory's group, where it is set-group-ID).
int owner_text(const struct stat64 &made, char *text, size_t size) {
  return snprintf(text, size, "%u:%u", static_cast<unsigned>(made.st_uid),
                  static_cast<unsigned>(made.st_gid));
}

// A = flags, B = 1 when the call created the file, C = the mode of what was opened; DATA = the
// owner of a file it made (owner_text()).
template <typename Open>
int recorded_open(Open open_function, int directory_fd, const char *path, int flags) {
  Scope scope;
  if (!scope.active())
    return open_function();
  bool existed = true;
  if (flags & O_CREAT) {
    struct stat64 before;
    const int follow = (flags & (O_NOFOLLOW | O_EXCL)) ? AT_SYMLINK_NOFOLLOW : 0;
    existed = fstatat64(directory_fd, path, &before, follow) == 0;
  }
  const int fd = open_function();
  if (fd < 0)
    return fd;
  char full[2 * PATH_MAX];
  absolute_path(directory_fd, path, full, sizeof full);
  track(fd, full, flags);
  struct stat64 opened = {};
  fstat64(fd, &opened);
  char owner[48];
  const bool made = !existed || (flags & O_TMPFILE) == O_TMPFILE;
  const int owner_length = made ? owner_text(opened, owner, sizeof owner) : 0;
  emit("open", fd, flags, existed ? 0 : 1, opened.st_mode, full, nullptr, owner,
       static_cast<size_t>(owner_length));
  return fd;
}

// A = the offset written at, B = the bytes written; DATA = those bytes.
ssize_t recorded_write(int fd, const void *buffer, ssize_t written, long long offset) {
  // A short write logs what was taken: of 100 bytes with 60 written, B is 60 and DATA holds the
  // first 60. A failed or empty write logs nothing.
  if (written > 0)
    emit("write", fd, offset, written, 0, tracked_path(fd), nullptr, buffer,
         static_cast<size_t>(written));
  return written;
}

// Where the next write() will land; to be asked before that write, which moves the position. With
// O_APPEND the kernel writes at the end of the file whatever the position is: just opened on a
// file of 10 bytes, the descriptor stands at 0 but writes at 10. Gives -1 when there is no
// position to be had, as on a pipe.
long long current_offset(int fd) {
  if (fd >= 0 && fd < kMostTrackedFds && (fd_flags[fd] & O_APPEND)) {
    struct stat64 status;
    return fstat64(fd, &status) == 0 ? status.st_size : -1;
  }
  return lseek64(fd, 0, SEEK_CUR);
}

// Calls on names log a path (and a second one for rename and link) made absolute first.
void emit_names(const char *kind, int directory_fd, const char *path, int directory_fd2,
                const char *path2, long long a) {
  char full[2 * PATH_MAX];
  char full2[2 * PATH_MAX];
  absolute_path(directory_fd, path, full, sizeof full);
  if (path2 != nullptr)
    absolute_path(directory_fd2, path2, full2, sizeof full2);
  char owner[48];
  int owner_length = 0;
  struct stat64 made;
  if (strcmp(kind, "mkdir") == 0 && fstatat64(directory_fd, path, &made, AT_SYMLINK_NOFOLLOW) == 0)
    owner_length = owner_text(made, owner, sizeof owner);
  emit(kind, -1, a, 0, 0, full, path2 ? full2 : nullptr, owner,
       static_cast<size_t>(owner_length));
}

template <typename Call>
int recorded_names(Call call, const char *kind, int directory_fd, const char *path,
                   int directory_fd2, const char *path2, long long a) {
  Scope scope;
  if (scope.active() && injected_failure(kind))
    return -1;
  const int result = call();
  if (scope.active() && result == 0)
    emit_names(kind, directory_fd, path, directory_fd2, path2, a);
  return result;
}

// Calls on a descriptor that the recorder saw opened.
template <typename Call>
int recorded_fd_call(Call call, const char *kind, int fd, long long a, long long b) {
  Scope scope;
  if (scope.active() && tracked_path(fd) != nullptr && injected_failure(kind))
    return -1;
  const int result = call();
  if (scope.active() && result == 0 && tracked_path(fd) != nullptr)
    emit(kind, fd, a, b, 0, tracked_path(fd), nullptr);
  return result;
}

}  // namespace

bool start_recording(const char *log_path) {
  static const auto real_open = real<int (*)(const char *, int, ...)>("open");
  log_fd = real_open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0600);
  if (log_fd < 0)
    return false;
  for (char *&path : fd_paths) {
    free(path);
    path = nullptr;
  }
  fail_countdown = 0;
  recording = true;
  return true;
}

void fail_call(const char *kind, int nth, int errno_value) {
  snprintf(fail_kind, sizeof fail_kind, "%s", kind);
  fail_countdown = nth;
  fail_errno = errno_value;
}

// The bytes that the next getrandom() of their length returns instead of random ones.
unsigned char given_random[64];
size_t given_random_length = 0;

void give_next_random_bytes(const unsigned char *bytes, size_t length) {
  given_random_length = length < sizeof given_random ? length : 0;
  memcpy(given_random, bytes, given_random_length);
}

void stop_recording() {
  recording = false;
  if (log_fd >= 0) {
    static const auto real_close = real<int (*)(int)>("close");
    real_close(log_fd);
    log_fd = -1;
  }
}

#ifdef POWER_CUT_PRELOAD
// Preloaded into a program, the recorder logs all of its run.
__attribute__((constructor)) void start_from_environment() {
  const char *log_path = getenv("POWER_CUT_LOG");
  if (log_path == nullptr || *log_path == '\0' || !start_recording(log_path))
    return;
  const char *failure = getenv("POWER_CUT_FAIL");
  char kind[32];
  int nth = 0;
  int errno_value = 0;
  if (failure != nullptr && sscanf(failure, "%31[a-z]:%d:%d", kind, &nth, &errno_value) == 3)
    fail_call(kind, nth, errno_value);
  const char *stop = getenv("POWER_CUT_STOP");
  if (stop != nullptr)
    cut_countdown = atoi(stop);
}
#endif

}  // namespace power_cut

using power_cut::real;
using power_cut::recorded_fd_call;
using power_cut::recorded_names;
using power_cut::recorded_open;
using power_cut::Scope;
using power_cut::absolute_path;
using power_cut::emit;
using power_cut::injected_failure;

extern "C" {

ssize_t getrandom(void *buffer, size_t length, unsigned int flags) {
  if (power_cut::given_random_length != 0 && length == power_cut::given_random_length) {
    memcpy(buffer, power_cut::given_random, length);
    power_cut::given_random_length = 0;
    return static_cast<ssize_t>(length);
  }
  static const auto real_getrandom = real<ssize_t (*)(void *, size_t, unsigned int)>("getrandom");
  return real_getrandom(buffer, length, flags);
}

#define POWER_CUT_OPEN(name)                                                                   \
  int name(const char *path, int flags, ...) {                                                 \
    va_list args;                                                                              \
    va_start(args, flags);                                                                     \
    const mode_t mode = power_cut::mode_argument(flags, args);                                 \
    va_end(args);                                                                              \
    static const auto real_open = real<int (*)(const char *, int, ...)>(#name);                \
    return recorded_open([&] { return real_open(path, flags, mode); }, AT_FDCWD, path, flags); \
  }
#define POWER_CUT_OPENAT(name)                                                                 \
  int name(int directory, const char *path, int flags, ...) {                                  \
    va_list args;                                                                              \
    va_start(args, flags);                                                                     \
    const mode_t mode = power_cut::mode_argument(flags, args);                                 \
    va_end(args);                                                                              \
    static const auto real_open = real<int (*)(int, const char *, int, ...)>(#name);           \
    return recorded_open([&] { return real_open(directory, path, flags, mode); }, directory,   \
                         path, flags);                                                         \
  }
#define POWER_CUT_CREAT(name)                                                                  \
  int name(const char *path, mode_t mode) {                                                    \
    static const auto real_creat = real<int (*)(const char *, mode_t)>(#name);                 \
    return recorded_open([&] { return real_creat(path, mode); }, AT_FDCWD, path,               \
                         O_CREAT | O_WRONLY | O_TRUNC);                                        \
  }

// Programs call the plain or the 64 names depending on how they were built, and a name not defined
// here would go past the recorder.
POWER_CUT_OPEN(open)
POWER_CUT_OPEN(open64)
POWER_CUT_OPENAT(openat)
POWER_CUT_OPENAT(openat64)
POWER_CUT_CREAT(creat)
POWER_CUT_CREAT(creat64)

ssize_t write(int fd, const void *buffer, size_t count) {
  Scope scope;
  // Only files opened during the recording are logged, so the program's ordinary output goes
  // straight through.
  if (!scope.active() || power_cut::tracked_path(fd) == nullptr)
    return power_cut::real_write(fd, buffer, count);
  // Taken in a statement of its own, before the real write moves the position: two writes of 5
  // bytes from the start of a file log 0 and 5.
  const long long offset = power_cut::current_offset(fd);
  return power_cut::recorded_write(fd, buffer, power_cut::real_write(fd, buffer, count), offset);
}

// The logged offset is the argument itself, so the real call can come first. A failure reaches
// recorded_write() as -1, which logs nothing and is returned as it is.
ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset) {
  static const auto real_pwrite = real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
  Scope scope;
  const ssize_t written = real_pwrite(fd, buffer, count, offset);
  if (!scope.active() || power_cut::tracked_path(fd) == nullptr)
    return written;
  return power_cut::recorded_write(fd, buffer, written, offset);
}

// Separate from pwrite() because off_t may be narrower than off64_t on 32-bit targets.
ssize_t pwrite64(int fd, const void *buffer, size_t count, off64_t offset) {
  static const auto real_pwrite =
      real<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
  Scope scope;
  const ssize_t written = real_pwrite(fd, buffer, count, offset);
  if (!scope.active() || power_cut::tracked_path(fd) == nullptr)
    return written;
  return power_cut::recorded_write(fd, buffer, written, offset);
}

// A = the new length.
int ftruncate(int fd, off_t length) {
  static const auto real_ftruncate = real<int (*)(int, off_t)>("ftruncate");
  return recorded_fd_call([&] { return real_ftruncate(fd, length); }, "truncate", fd, length, 0);
}

// Logged under the same kind as ftruncate(), so a reader of the log need not tell the two apart.
int ftruncate64(int fd, off64_t length) {
  static const auto real_ftruncate = real<int (*)(int, off64_t)>("ftruncate64");
  return recorded_fd_call([&] { return real_ftruncate(fd, length); }, "truncate", fd, length, 0);
}

// A = the mode.
int fchmod(int fd, mode_t mode) {
  // A is the mode as it was passed, without the file type bits that an open entry has in C.
  static const auto real_fchmod = real<int (*)(int, mode_t)>("fchmod");
  return recorded_fd_call([&] { return real_fchmod(fd, mode); }, "chmod", fd, mode, 0);
}

// Through a name, which a companion may use (GLib's g_chmod): A = the mode, and no descriptor.
int chmod(const char *path, mode_t mode) {
  static const auto real_chmod = real<int (*)(const char *, mode_t)>("chmod");
  return recorded_names([&] { return real_chmod(path, mode); }, "chmod", AT_FDCWD, path, AT_FDCWD,
                        nullptr, mode);
}

int fchmodat(int directory, const char *path, mode_t mode, int flags) {
  static const auto real_fchmodat = real<int (*)(int, const char *, mode_t, int)>("fchmodat");
  return recorded_names([&] { return real_fchmodat(directory, path, mode, flags); }, "chmod",
                        directory, path, AT_FDCWD, nullptr, mode);
}

// A = the owner, B = the group (-1 for unchanged).
int fchown(int fd, uid_t owner, gid_t group) {
  static const auto real_fchown = real<int (*)(int, uid_t, gid_t)>("fchown");
  // Both ids are unsigned, so "unchanged" arrives as 4294967295; the cast to int turns it into the
  // -1 of the log.
  return recorded_fd_call([&] { return real_fchown(fd, owner, group); }, "chown", fd,
                          static_cast<int>(owner), static_cast<int>(group));
}

// Works for directories too: one opened during the recording has an entry like a file, so its sync
// is logged with its path.
int fsync(int fd) {
  static const auto real_fsync = real<int (*)(int)>("fsync");
  return recorded_fd_call([&] { return real_fsync(fd); }, "fsync", fd, 0, 0);
}

// Keeps a kind of its own, since fdatasync() need not make a change of permissions durable as
// fsync() does.
int fdatasync(int fd) {
  static const auto real_fdatasync = real<int (*)(int)>("fdatasync");
  return recorded_fd_call([&] { return real_fdatasync(fd); }, "fdatasync", fd, 0, 0);
}

int close(int fd) {
  static const auto real_close = real<int (*)(int)>("close");
  Scope scope;
  // Logged before the real call, while the path is still in the table. The entry goes whatever
  // close() returns, because Linux frees the number even when it reports an error such as EINTR.
  if (scope.active() && power_cut::tracked_path(fd) != nullptr) {
    power_cut::emit("close", fd, 0, 0, 0, power_cut::tracked_path(fd), nullptr);
    power_cut::untrack(fd);
  }
  return real_close(fd);
}

// Renames: A = the renameat2() flags.
int rename(const char *from, const char *to) {
  // In a rename PATH is the old name and PATH2 the new one.
  static const auto real_rename = real<int (*)(const char *, const char *)>("rename");
  return recorded_names([&] { return real_rename(from, to); }, "rename", AT_FDCWD, from, AT_FDCWD,
                        to, 0);
}

int renameat(int from_directory, const char *from, int to_directory, const char *to) {
  static const auto real_renameat =
      real<int (*)(int, const char *, int, const char *)>("renameat");
  return recorded_names([&] { return real_renameat(from_directory, from, to_directory, to); },
                        "rename", from_directory, from, to_directory, to, 0);
}

int renameat2(int from_directory, const char *from, int to_directory, const char *to,
              unsigned int flags) {
  // The flags have to be in the log because they change what the call does: RENAME_EXCHANGE swaps
  // the two names instead of replacing the second.
  static const auto real_renameat2 =
      real<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
  return recorded_names(
      [&] { return real_renameat2(from_directory, from, to_directory, to, flags); }, "rename",
      from_directory, from, to_directory, to, flags);
}

int unlink(const char *path) {
  static const auto real_unlink = real<int (*)(const char *)>("unlink");
  return recorded_names([&] { return real_unlink(path); }, "unlink", AT_FDCWD, path, AT_FDCWD,
                        nullptr, 0);
}

int unlinkat(int directory, const char *path, int flags) {
  // With AT_REMOVEDIR the call removes a directory, so it is logged just as rmdir() is.
  static const auto real_unlinkat = real<int (*)(int, const char *, int)>("unlinkat");
  return recorded_names([&] { return real_unlinkat(directory, path, flags); },
                        (flags & AT_REMOVEDIR) ? "rmdir" : "unlink", directory, path, AT_FDCWD,
                        nullptr, 0);
}

int rmdir(const char *path) {
  static const auto real_rmdir = real<int (*)(const char *)>("rmdir");
  return recorded_names([&] { return real_rmdir(path); }, "rmdir", AT_FDCWD, path, AT_FDCWD,
                        nullptr, 0);
}

int remove(const char *path) {
  static const auto real_remove = real<int (*)(const char *)>("remove");
  struct stat64 before;
  // remove() acts as rmdir() on a directory and as unlink() on anything else, so the kind has to
  // be found while the name still exists. lstat64() does not follow a symbolic link: one that
  // points to a directory is itself unlinked.
  const bool directory = lstat64(path, &before) == 0 && S_ISDIR(before.st_mode);
  return recorded_names([&] { return real_remove(path); }, directory ? "rmdir" : "unlink",
                        AT_FDCWD, path, AT_FDCWD, nullptr, 0);
}

int link(const char *from, const char *to) {
  // PATH is the name that existed and PATH2 the one added.
  static const auto real_link = real<int (*)(const char *, const char *)>("link");
  return recorded_names([&] { return real_link(from, to); }, "link", AT_FDCWD, from, AT_FDCWD, to,
                        0);
}

// The descriptor that a link names the file of, as it names an unnamed one: through /proc, or
// with AT_EMPTY_PATH; -1 for a link of a name.
int linked_descriptor(int from_directory, const char *from, int flags) {
  const char prefix[] = "/proc/self/fd/";
  if (strncmp(from, prefix, strlen(prefix)) == 0)
    return atoi(from + strlen(prefix));
  return (flags & AT_EMPTY_PATH) && from[0] == '\0' ? from_directory : -1;
}

// A link of a descriptor's file logs that descriptor as FD and no first path.
int linkat(int from_directory, const char *from, int to_directory, const char *to, int flags) {
  static const auto real_linkat =
      real<int (*)(int, const char *, int, const char *, int)>("linkat");
  const int descriptor = linked_descriptor(from_directory, from, flags);
  if (descriptor < 0)
    return recorded_names(
        [&] { return real_linkat(from_directory, from, to_directory, to, flags); }, "link",
        from_directory, from, to_directory, to, 0);
  Scope scope;
  if (scope.active() && injected_failure("link"))
    return -1;
  const int result = real_linkat(from_directory, from, to_directory, to, flags);
  if (scope.active() && result == 0) {
    char full[2 * PATH_MAX];
    absolute_path(to_directory, to, full, sizeof full);
    emit("link", descriptor, 0, 0, 0, nullptr, full);
  }
  return result;
}

// A = the mode asked for.
int mkdir(const char *path, mode_t mode) {
  // This is the mode before the umask is applied, unlike the mode in an open entry, which is read
  // back from the file.
  static const auto real_mkdir = real<int (*)(const char *, mode_t)>("mkdir");
  return recorded_names([&] { return real_mkdir(path, mode); }, "mkdir", AT_FDCWD, path, AT_FDCWD,
                        nullptr, mode);
}

int mkdirat(int directory, const char *path, mode_t mode) {
  static const auto real_mkdirat = real<int (*)(int, const char *, mode_t)>("mkdirat");
  return recorded_names([&] { return real_mkdirat(directory, path, mode); }, "mkdir", directory,
                        path, AT_FDCWD, nullptr, mode);
}

// The library opens its directory with openat2 when it can.
long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  // The lambda makes the call inside recorded_open(), so it is tracked and logged like any other
  // open. The cast fits the long result to the descriptor that recorded_open() expects. args must
  // stay valid until stand_in() returns, so va_end() comes after it.
  const long result = syscall_seam::stand_in(number, args, [](const syscall_seam::Call &call) {
    return recorded_open([&] { return static_cast<int>(syscall_seam::make(call)); },
                         syscall_seam::directory_of(call), syscall_seam::path_of(call),
                         syscall_seam::flags_of(call));
  });
  va_end(args);
  return result;
}

}  // extern "C"
