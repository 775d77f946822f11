// Writes on a hostile or unlucky machine, with the real companion: the file a change was computed
// from is the file replaced, whatever links do meanwhile; links are followed only where the kernel
// would follow them for the caller; a file that cannot be looked at is never taken for a missing
// one; no wait for another writer is endless; no file this library did not create is removed;
// and the smaller faults (long names, loops, FIFOs, huge files, special mode bits) are refused or
// kept. Rows that need another user fork a child that drops to unused ids, and are skipped when
// the test does not run as root.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mirelo_file.h"
#include "support/child_call.h"
#include "support/error_check.h"
#include "support/syscall_seam.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "support/unused_ids.h"
#include "support/writers_lock.h"
#include "vexlo_utility.h"

namespace {

using table::operator<<;

using child_call::call_in_child;
using child_call::kHung;
using child_call::kSucceeds;
using child_call::run_child;
using child_call::StoppedHolder;

struct stat status_of(const std::string &path) {
  struct stat status = {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

std::string link_text(const std::string &link) {
  gchar *text = g_file_read_link(link.c_str(), NULL);
  const std::string result = text ? text : "(not a link)";
  g_free(text);
  return result;
}

// The value of @key in @group of @file, or "(none)".
std::string value_in(const std::string &file, const char *group, const char *key) {
  gchar *value = nullptr;
  if (!vexlo_get_key_value_pairs_from_group(nullptr, file.c_str(), group,
                                            VEXLO_GET_STRING(key, &value), NULL))
    return "(unreadable)";
  const std::string result = value ? value : "(none)";
  g_free(value);
  return result;
}

gboolean set_value(const std::string &file, GError **error) {
  return vexlo_set_group_name_and_key_value_pairs(error, file.c_str(), "g",
                                                  VEXLO_SET_STRING("new", "1"), NULL);
}

// The temporary names a writer of params.conf in @directory could use: the usual one, and the
// common ".<name>.tmp" convention, which other programs use too.
std::vector<std::string> temporary_names(const std::string &directory) {
  return {directory + "/.params.conf.mirelo-tmp", directory + "/.params.conf.tmp"};
}

// Those names and the writers' lock's.
std::vector<std::string> names_a_writer_uses(const std::string &directory) {
  std::vector<std::string> names = temporary_names(directory);
  names.push_back(writers_lock_path(directory + "/params.conf"));
  return names;
}

// Creates every name a writer in @directory uses as a writer does (O_EXCL, owner-only) and locks
// each as a writer holds its own. Returns -1 when that fails.
int create_and_flock(const std::vector<std::string> &paths) {
  for (const std::string &path : paths) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(fd, "half a write", 12) != 12)
      return -1;
  }
  return 0;
}

// What a reader, who may open what it may read, can lock.
enum class ReaderLock { kSharedFlock, kExclusiveFlock, kOfdReadLock, kPosixReadLock };

int lock_as_a_reader(const std::string &path, ReaderLock how) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return -1;
  struct flock whole_file = {};
  whole_file.l_type = F_RDLCK;
  whole_file.l_whence = SEEK_SET;
  switch (how) {
    case ReaderLock::kSharedFlock:
      return flock(fd, LOCK_SH);
    case ReaderLock::kExclusiveFlock:
      return flock(fd, LOCK_EX);
    case ReaderLock::kOfdReadLock:
      return fcntl(fd, F_OFD_SETLK, &whole_file);
    case ReaderLock::kPosixReadLock:
      return fcntl(fd, F_SETLK, &whole_file);
  }
  return -1;
}

class WriteSafetyTest : public TempDirTest {
 public:
  // For the rows' own set-up and checks.
  using TempDirTest::dir;
  using TempDirTest::path;
  uid_t other_user() const { return other_user_; }
  gid_t other_group() const { return other_group_; }

 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    file_ = path("params.conf");
    temp_ = path(".params.conf.mirelo-tmp");
  }

  void need_root() {
    if (geteuid() != 0)
      GTEST_SKIP() << "another user's files need root to be made";
    other_user_ = unused_user_id(54321);
    other_group_ = unused_group_id(54321);
  }

  // Makes @directory a sticky, world-writable directory such as /tmp, owned by @owner.
  void make_sticky_directory(const std::string &directory, uid_t owner) {
    ASSERT_EQ(g_mkdir(directory.c_str(), 0700), 0);
    ASSERT_EQ(chown(directory.c_str(), owner, owner == 0 ? 0 : other_group_), 0);
    ASSERT_EQ(chmod(directory.c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  }

  std::string file_;
  std::string temp_;
  uid_t other_user_ = 0;
  gid_t other_group_ = 0;
};

// ---- One object is read and replaced -----------------------------------------------------------

// A child keeps flipping a link between two files while the test changes the link's path a few
// hundred times: the change computed from one file must never land in the other, nor take its
// owner to the other. Under the old resolve-twice design, about one write in six crossed over.
struct RaceCase {
  const char *name;
  std::function<gboolean(const std::string &path, int round)> change;
};

class LinkRace : public WriteSafetyTest, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(LinkRace, TheFileReadIsTheFileReplaced) {
  std::string keys;
  for (int round = 0; round < 300; ++round)
    keys += "k" + std::to_string(round) + "=1\n";
  write_bytes(path("a.conf"), "[who]\nfile=a\n[g]\n" + keys);
  write_bytes(path("b.conf"), "[who]\nfile=b\n[g]\n" + keys);
  ASSERT_EQ(chmod(path("a.conf").c_str(), 0640), 0);
  ASSERT_EQ(chmod(path("b.conf").c_str(), 0600), 0);
  const bool root = geteuid() == 0;
  const uid_t a_owner = root ? unused_user_id(54321) : geteuid();
  ASSERT_EQ(chown(path("a.conf").c_str(), a_owner, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(symlink("a.conf", file_.c_str()), 0);

  fflush(nullptr);
  const pid_t flipper = fork();
  ASSERT_GE(flipper, 0);
  if (flipper == 0) {
    const std::string next = path("flip");
    for (bool to_b = true;; to_b = !to_b) {
      unlink(next.c_str());
      if (symlink(to_b ? "b.conf" : "a.conf", next.c_str()) == 0)
        rename(next.c_str(), file_.c_str());
    }
  }
  int crossed = 0;
  for (int round = 0; round < 300 && crossed == 0; ++round) {
    GetParam().change(file_, round);
    if (value_in(path("a.conf"), "who", "file") != "a" ||
        value_in(path("b.conf"), "who", "file") != "b" ||
        status_of(path("a.conf")).st_uid != a_owner || status_of(path("b.conf")).st_uid != geteuid())
      crossed = round + 1;
  }
  kill(flipper, SIGKILL);
  waitpid(flipper, nullptr, 0);
  EXPECT_EQ(crossed, 0) << "round " << crossed << " wrote one file's text into the other";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, LinkRace,
    ::testing::Values(
        RaceCase{"set",
                 [](const std::string &path, int round) {
                   return vexlo_set_group_name_and_key_value_pairs_mode(
                       nullptr, path.c_str(), 0640, "g", VEXLO_SET_INT("round", round), NULL);
                 }},
        RaceCase{"remove_key",
                 [](const std::string &path, int round) {
                   const std::string key = "k" + std::to_string(round);
                   return vexlo_remove_key_from_group(path.c_str(), "g", key.c_str(), nullptr);
                 }}),
    table::RowName());

// A link in a sticky, world-writable directory is followed only when it belongs to the caller or
// to the directory's owner, as the kernel's protected_symlinks rule has it, whatever that setting
// says: otherwise another user could make root write wherever the link points.
enum class Owner { kCaller, kOtherUser };

struct ProtectedLinkCase {
  const char *name;
  Owner directory_owner;
  Owner link_owner;
  bool target_exists;
  bool followed;
};

class ProtectedLink : public WriteSafetyTest,
                      public ::testing::WithParamInterface<ProtectedLinkCase> {};

TEST_P(ProtectedLink, IsFollowedOnlyAsTheKernelWould) {
  need_root();
  const ProtectedLinkCase &row = GetParam();
  const uid_t other = other_user_;
  const std::string sticky = path("sticky");
  make_sticky_directory(sticky, row.directory_owner == Owner::kCaller ? 0 : other);
  ASSERT_EQ(g_mkdir(path("private").c_str(), 0700), 0);
  const std::string target = path("private/root.conf");
  const char original[] = "[secret]\nkey=root only\n";
  if (row.target_exists)
    write_bytes(target, original);
  const std::string link = sticky + "/params.conf";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), row.link_owner == Owner::kCaller ? 0 : other, 0), 0);
  ErrorHolder error;

  const gboolean written = set_value(link, error.out());

  EXPECT_EQ(link_text(link), target);
  if (row.followed) {
    ASSERT_TRUE(written) << error.get()->message;
    EXPECT_EQ(value_in(target, "g", "new"), "1");
    return;
  }
  EXPECT_FALSE(written);
  ASSERT_NE(error.get(), nullptr);
  EXPECT_EQ(error.get()->code, VEXLO_ERROR_FAILED) << error.get()->message;
  EXPECT_NE(std::string(error.get()->message).find(g_strerror(EACCES)), std::string::npos)
      << error.get()->message;
  if (row.target_exists)
    EXPECT_EQ(read_bytes(target), original);
  else
    EXPECT_FALSE(path_exists(target));
  EXPECT_EQ(list_dir(sticky), std::vector<std::string>{"params.conf"});
}

INSTANTIATE_TEST_SUITE_P(
    InAStickyDirectory, ProtectedLink,
    ::testing::Values(
        ProtectedLinkCase{"another_users_link", Owner::kCaller, Owner::kOtherUser, true, false},
        ProtectedLinkCase{"another_users_dangling_link", Owner::kCaller, Owner::kOtherUser, false,
                          false},
        ProtectedLinkCase{"own_link", Owner::kCaller, Owner::kCaller, true, true},
        ProtectedLinkCase{"link_of_the_directory_owner", Owner::kOtherUser, Owner::kOtherUser,
                          true, true}),
    table::RowName());

// A regular file in a sticky, world-writable directory is changed only when it belongs to the
// caller or to the directory's owner, as the kernel's protected_regular rule has it for opens,
// whatever that setting says: a file another user planted there for root to fill would keep her
// as its owner, and she would read what root wrote into it. Reads are not concerned.
struct ProtectedFileCase {
  const char *name;
  Owner directory_owner;
  Owner file_owner;  // kOtherUser: planted by a child on another user's ids
  bool changed;
};

using FileChange = gboolean (*)(const char *file, GError **error);

const std::pair<const char *, FileChange> kChanges[] = {
    {"set",
     [](const char *file, GError **error) {
       return vexlo_set_group_name_and_key_value_pairs_mode(
           error, file, 0600, "g", VEXLO_SET_STRING("psk", "correct horse"), NULL);
     }},
    {"remove_key",
     [](const char *file, GError **error) {
       return vexlo_remove_key_from_group(file, "g", "old", error);
     }},
    {"companion",
     [](const char *file, GError **error) {
       return mirelo_set_file_contents_with_sync_mode(file, "[g]\n", 4, 0600, error);
     }},
};

class ProtectedFile : public WriteSafetyTest,
                      public ::testing::WithParamInterface<ProtectedFileCase> {};

TEST_P(ProtectedFile, IsChangedOnlyAsTheKernelWouldOpenIt) {
  need_root();
  const ProtectedFileCase &row = GetParam();
  const uid_t other = other_user_;
  const gid_t other_group = other_group_;
  const std::string sticky = path("sticky");
  make_sticky_directory(sticky, row.directory_owner == Owner::kCaller ? 0 : other);
  const std::string file = sticky + "/wifi.conf";
  const std::string original = "[g]\nold=1\n";
  for (const auto &[change_name, change] : kChanges) {
    SCOPED_TRACE(change_name);
    if (row.file_owner == Owner::kOtherUser) {
      ASSERT_EQ(run_child([&] {
                  if (setresgid(other_group, other_group, other_group) != 0 ||
                      setresuid(other, other, other) != 0)
                    return 1;
                  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                  return fd >= 0 && write(fd, original.data(), original.size()) ==
                                        static_cast<ssize_t>(original.size()) &&
                                 close(fd) == 0
                             ? 0
                             : 1;
                }),
                0);
    } else {
      write_bytes(file, original);
    }
    const uid_t owner = status_of(file).st_uid;
    EXPECT_EQ(value_in(file, "g", "old"), "1") << "a read of the file is refused";
    GError *error = nullptr;

    const gboolean changed = change(file.c_str(), &error);

    if (row.changed) {
      EXPECT_TRUE(changed) << error->message;
    } else {
      EXPECT_FALSE(changed);
      ASSERT_NE(error, nullptr);
      const std::string expected_end = "“" + file + "” belongs to user " + std::to_string(other) +
                                        ", who is neither the caller nor the owner of its sticky "
                                        "directory that others may write";
      if (std::string(change_name) == "companion") {
        EXPECT_EQ(error->domain, G_FILE_ERROR);
        EXPECT_EQ(error->code, G_FILE_ERROR_PERM);
        EXPECT_EQ(error->message, "Failed to replace '" + file + "': it belongs to user " +
                                      std::to_string(other) +
                                      ", who is neither the caller nor the owner of its sticky "
                                      "directory that others may write");
      } else {
        expect_vexlo_error(error, VEXLO_ERROR_FAILED,
                           "Error writing file, " + file + ", to disk. '" + expected_end + "'");
      }
      EXPECT_EQ(read_bytes(file), original);
      EXPECT_EQ(list_dir(sticky), std::vector<std::string>{"wifi.conf"});
    }
    EXPECT_EQ(status_of(file).st_uid, owner);
    g_clear_error(&error);
    ASSERT_EQ(unlink(file.c_str()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    InAStickyDirectory, ProtectedFile,
    ::testing::Values(
        ProtectedFileCase{"planted_by_another_user", Owner::kCaller, Owner::kOtherUser, false},
        ProtectedFileCase{"own_file", Owner::kCaller, Owner::kCaller, true},
        ProtectedFileCase{"file_of_the_directory_owner", Owner::kOtherUser, Owner::kOtherUser,
                          true}),
    table::RowName());

// A read follows links as changes do: root never reads, nor quotes a line of in a message, a file
// it reached through another user's link in a sticky directory.
TEST_F(WriteSafetyTest, AReadThroughAnotherUsersLinkIsRefusedAndQuotesNothing) {
  need_root();
  const std::string sticky = path("sticky");
  make_sticky_directory(sticky, 0);
  ASSERT_EQ(g_mkdir(path("private").c_str(), 0700), 0);
  const std::string target = path("private/shadow");
  write_bytes(target, "root:$6$secret-hash:19000:0:99999:7:::\n");
  const std::string link = sticky + "/params.conf";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), other_user_, other_group_), 0);
  const std::function<gboolean(GError **)> reads[] = {
      [&](GError **error) {
        gchar *value = nullptr;
        const gboolean read = vexlo_get_key_value_pairs_from_group(
            error, link.c_str(), "g", VEXLO_GET_STRING("k", &value), NULL);
        g_free(value);
        return read;
      },
      [&](GError **error) {
        gchar **groups = nullptr;
        const gboolean listed = vexlo_get_all_groups(link.c_str(), &groups, nullptr, error);
        g_strfreev(groups);
        return listed;
      },
  };
  for (const auto &read : reads) {
    ErrorHolder error;
    EXPECT_FALSE(read(error.out()));
    expect_vexlo_error(error.get(), VEXLO_ERROR_FAILED,
                       "Error getting content from file, " + link + ". 'Failed to open file “" +
                           link + "”: " + g_strerror(EACCES) + "'");
  }
  // The same link of root's own is followed, so the refusal is the rule's.
  ASSERT_EQ(lchown(link.c_str(), 0, 0), 0);
  ErrorHolder error;
  EXPECT_FALSE(reads[0](error.out()));
  ASSERT_NE(error.get(), nullptr);
  EXPECT_NE(std::string(error.get()->message).find("secret-hash"), std::string::npos);
}

// ---- Absent means ENOENT ------------------------------------------------------------------------

// The lookup of the file fails with an I/O error: interposed for the test's own path below.
bool fail_lookups = false;

bool is_failing_name(const char *path) {
  if (!fail_lookups || path == nullptr)
    return false;
  const char *slash = strrchr(path, '/');
  return strcmp(slash ? slash + 1 : path, "params.conf") == 0;
}

}  // namespace

// Every way a program may ask whether the file is there fails for it; everything else goes on.
extern "C" {
#define VEXLO_FAIL_LOOKUP(name_argument)      \
  if (is_failing_name(name_argument)) {       \
    errno = EIO;                              \
    return -1;                                \
  }
int access(const char *path, int mode) {
  VEXLO_FAIL_LOOKUP(path);
  static const auto real = reinterpret_cast<int (*)(const char *, int)>(dlsym(RTLD_NEXT, "access"));
  return real(path, mode);
}
int stat64(const char *path, struct stat64 *buf) noexcept {
  VEXLO_FAIL_LOOKUP(path);
  static const auto real =
      reinterpret_cast<int (*)(const char *, struct stat64 *)>(dlsym(RTLD_NEXT, "stat64"));
  return real(path, buf);
}
int fstatat64(int directory, const char *path, struct stat64 *buf, int flags) noexcept {
  VEXLO_FAIL_LOOKUP(path);
  static const auto real = reinterpret_cast<int (*)(int, const char *, struct stat64 *, int)>(
      dlsym(RTLD_NEXT, "fstatat64"));
  return real(directory, path, buf, flags);
}
// A change pins what the name holds (O_PATH opens nothing, so that is a lookup too); every other
// open goes on.
// (Under 64-bit file offsets the header names the 64-bit call, which the library calls too.)
int openat(int directory, const char *path, int flags, ...) {
  if ((flags & O_PATH) != 0)
    VEXLO_FAIL_LOOKUP(path);
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  va_end(args);
#if defined(_FILE_OFFSET_BITS) && _FILE_OFFSET_BITS == 64
  static const char kRealName[] = "openat64";
#else
  static const char kRealName[] = "openat";
#endif
  static const auto real =
      reinterpret_cast<int (*)(int, const char *, int, ...)>(dlsym(RTLD_NEXT, kRealName));
  return real(directory, path, flags, mode);
}
// A read pins the file in one openat2 call, which the C library offers only through syscall().
long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  const long result = syscall_seam::stand_in(number, args, [](const syscall_seam::Call &call) {
    if (is_failing_name(syscall_seam::path_of(call))) {
      errno = EIO;
      return -1L;
    }
    return syscall_seam::make(call);
  });
  va_end(args);
  return result;
}
#undef VEXLO_FAIL_LOOKUP
}

namespace {

struct UnknownCase {
  const char *name;
  std::function<gboolean(const std::string &file, GError **error)> call;
};

class UnknownExistence : public WriteSafetyTest,
                         public ::testing::WithParamInterface<UnknownCase> {
 protected:
  void TearDown() override {
    fail_lookups = false;
    WriteSafetyTest::TearDown();
  }
};

TEST_P(UnknownExistence, IsReportedAndNothingIsWritten) {
  const char original[] = "[g]\nkept=1\n";
  write_bytes(file_, original);
  const std::vector<std::string> names_before = list_dir(dir());
  ErrorHolder error;
  fail_lookups = true;

  const gboolean result = GetParam().call(file_, error.out());

  fail_lookups = false;
  EXPECT_FALSE(result);
  expect_vexlo_error_starting(error.get(), VEXLO_ERROR_FAILED,
                              "Error getting content from file, " + file_ + ". 'Failed to open file");
  expect_untouched(file_, original, dir(), names_before);
}

INSTANTIATE_TEST_SUITE_P(
    LookupFails, UnknownExistence,
    ::testing::Values(
        UnknownCase{"set", set_value},
        UnknownCase{"remove_key",
                    [](const std::string &file, GError **error) {
                      return vexlo_remove_key_from_group(file.c_str(), "g", "kept", error);
                    }},
        UnknownCase{"read",
                    [](const std::string &file, GError **error) {
                      gint kept = 0;
                      return vexlo_get_key_value_pairs_from_group(
                          error, file.c_str(), "g", VEXLO_GET_INT("kept", &kept), NULL);
                    }},
        UnknownCase{"list", [](const std::string &file, GError **error) {
                      gchar **groups = nullptr;
                      gsize length = 0;
                      const gboolean listed = vexlo_get_all_groups(file.c_str(), &groups, &length,
                                                                   error);
                      g_strfreev(groups);
                      return listed;
                    }}),
    table::RowName());

// A set-user-ID program run by another user: the real user may not look into the directory, the
// effective one may. Existence is the effective user's answer, so the file is kept and changed.
TEST_F(WriteSafetyTest, ExistenceIsDecidedWithTheEffectiveUsersRights) {
  need_root();
  ASSERT_EQ(chmod(dir().c_str(), 0700), 0);
  write_bytes(file_, "[g]\nkept=1\n");
  const uid_t real_user = other_user_;
  std::string message;

  const int result = call_in_child(
      [&](GError **error) {
        if (setresuid(real_user, 0, 0) != 0)
          return FALSE;
        return set_value(file_, error);
      },
      &message);

  EXPECT_EQ(result, kSucceeds) << message;
  EXPECT_EQ(read_bytes(file_), "[g]\nkept=1\nnew=1\n");
}

// ---- No unbounded wait ---------------------------------------------------------------------------

struct WaitCase {
  const char *name;
  bool needs_root;  // the holder runs as another user, in a sticky directory unless @shared
  bool shared = false;  // a plain directory that other users may read, not write
  // Takes a lock in the holder (runs in the stopped child); @test gives paths and ids.
  std::function<int(WriteSafetyTest *test, const std::string &directory)> hold;
  int expected;  // kSucceeds, or the code of the failure
  const char *message_part;  // in the failure's message
};

class StoppedWriter : public WriteSafetyTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(StoppedWriter, DelaysOthersOnlyWithinTheBound) {
  const WaitCase &row = GetParam();
  if (row.needs_root)
    need_root();
  else
    other_user_ = geteuid();
  std::string directory = dir();
  if (row.needs_root && row.shared) {
    directory = path("shared");
    ASSERT_EQ(g_mkdir(directory.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  } else if (row.needs_root) {
    directory = path("sticky");
    make_sticky_directory(directory, 0);
  }
  const std::string file = directory + "/params.conf";
  const char original[] = "[g]\nkept=1\n";
  write_bytes(file, original);
  StoppedHolder holder([&] { return row.hold(this, directory); });
  ASSERT_TRUE(holder.stopped()) << "the holder could not take its lock";
  std::string message;

  const int result = call_in_child([&](GError **error) { return set_value(file, error); },
                                   &message);

  EXPECT_NE(result, kHung) << "the write still waited after two minutes";
  EXPECT_EQ(result, row.expected) << message;
  if (row.expected == kSucceeds) {
    EXPECT_EQ(read_bytes(file), "[g]\nkept=1\nnew=1\n");
    return;
  }
  EXPECT_NE(message.find(file), std::string::npos) << message;
  EXPECT_NE(message.find(row.message_part), std::string::npos) << message;
  EXPECT_EQ(read_bytes(file), original);
}

// The holder becomes another user, who may read what a reader may, and locks @path as a reader.
WaitCase reader_row(const char *name, ReaderLock how,
                    const std::function<std::string(const std::string &directory)> &arrange) {
  return WaitCase{name, true, true,
                  [how, arrange](WriteSafetyTest *test, const std::string &directory) {
                    const std::string locked = arrange(directory);
                    if (locked.empty() || setgid(test->other_group()) != 0 ||
                        setuid(test->other_user()) != 0)
                      return -1;
                    return lock_as_a_reader(locked, how);
                  },
                  kSucceeds, ""};
}

std::string the_file(const std::string &directory) { return directory + "/params.conf"; }
std::string the_directory(const std::string &directory) { return directory; }
// What a writer killed between giving its temporary file the final mode and the rename leaves.
std::string left_over_temporary_file(const std::string &directory) {
  const std::string temp = directory + "/.params.conf.mirelo-tmp";
  write_bytes(temp, "[g]\nhalf=1\n");
  return chmod(temp.c_str(), 0644) == 0 ? temp : "";
}
// What a power cut between the rename and the directory's sync can leave: two names, one file.
std::string two_links(const std::string &directory) {
  const std::string temp = directory + "/.params.conf.mirelo-tmp";
  return link(the_file(directory).c_str(), temp.c_str()) == 0 ? temp : "";
}

INSTANTIATE_TEST_SUITE_P(
    HoldingALock, StoppedWriter,
    ::testing::Values(
        WaitCase{"writer_of_the_same_file", false, false,
                 [](WriteSafetyTest *, const std::string &directory) {
                   return take_writers_lock(the_file(directory));
                 },
                 VEXLO_ERROR_FAILED, "another writer has held its lock"},
        // Another user's files at the temporary names are no writer's of this file: they are
        // neither waited for nor removed, and the write goes through another name.
        WaitCase{"another_users_planted_temporary_files", true, false,
                 [](WriteSafetyTest *test, const std::string &directory) {
                   if (setgid(test->other_group()) != 0 || setuid(test->other_user()) != 0)
                     return -1;
                   return create_and_flock(temporary_names(directory));
                 },
                 kSucceeds, ""},
        // At the lock's name such a file is refused at once, not waited for: its holder is no
        // writer.
        WaitCase{"another_users_planted_lock", true, false,
                 [](WriteSafetyTest *test, const std::string &directory) {
                   if (setgid(test->other_group()) != 0 || setuid(test->other_user()) != 0)
                     return -1;
                   return create_and_flock(names_a_writer_uses(directory));
                 },
                 VEXLO_ERROR_FAILED, "which no writer of the file makes"},
        // Whatever a reader locks, on whatever it can open, delays no writer.
        reader_row("shared_flock_on_the_file", ReaderLock::kSharedFlock, the_file),
        reader_row("exclusive_flock_on_the_file", ReaderLock::kExclusiveFlock, the_file),
        reader_row("ofd_read_lock_on_the_file", ReaderLock::kOfdReadLock, the_file),
        reader_row("posix_read_lock_on_the_file", ReaderLock::kPosixReadLock, the_file),
        reader_row("flock_on_the_directory", ReaderLock::kExclusiveFlock, the_directory),
        reader_row("shared_flock_on_a_left_over_temporary_file", ReaderLock::kSharedFlock,
                   left_over_temporary_file),
        reader_row("read_lock_on_a_left_over_temporary_file", ReaderLock::kOfdReadLock,
                   left_over_temporary_file),
        reader_row("shared_flock_on_the_two_link_state", ReaderLock::kSharedFlock, two_links),
        reader_row("exclusive_flock_on_the_two_link_state", ReaderLock::kExclusiveFlock,
                   two_links)),
    table::RowName());

// ---- One deadline for the whole call ---------------------------------------------------------

// A directory's owner may replace any name in it. One who keeps putting a fresh file of its own,
// locked, at the lock's name or the temporary file's holds a writer back for the one deadline of
// its call at most, however many times the name changes.
struct ReplacerCase {
  const char *name;
  const char *replaced;  // the name kept replaced
  int expected;          // kSucceeds, or the code of the failure
  const char *message_part;
};

class NameReplacer : public WriteSafetyTest, public ::testing::WithParamInterface<ReplacerCase> {};

// Replaces @target in @directory with a fresh locked file every 5 ms, holding the newest one's
// lock, for at most a minute.
[[noreturn]] void keep_replacing(const std::string &directory, const std::string &target) {
  const std::string fresh = directory + "/.fresh";
  int held = -1;
  for (int round = 0; round < 12000; ++round) {
    const int fd = open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0 && flock(fd, LOCK_EX) == 0 && rename(fresh.c_str(), target.c_str()) == 0) {
      if (held >= 0)
        close(held);
      held = fd;
    } else if (fd >= 0) {
      close(fd);
    }
    g_usleep(5000);
  }
  _exit(0);
}

TEST_P(NameReplacer, HoldsAWriterBackForOneDeadlineAtMost) {
  const ReplacerCase &row = GetParam();
  need_root();
  const std::string directory = path("owned");
  ASSERT_EQ(g_mkdir(directory.c_str(), 0755), 0);
  ASSERT_EQ(chown(directory.c_str(), other_user_, other_group_), 0);
  ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  const std::string file = directory + "/params.conf";
  write_bytes(file, "[g]\nkept=1\n");
  const uid_t owner = other_user_;
  const gid_t owner_group = other_group_;
  fflush(nullptr);
  const pid_t replacer = fork();
  ASSERT_GE(replacer, 0);
  if (replacer == 0) {
    if (setgid(owner_group) != 0 || setuid(owner) != 0)
      _exit(1);
    keep_replacing(directory, directory + "/" + row.replaced);
  }
  g_usleep(100 * 1000);
  std::string message;

  // Twice the deadline: a bound per round would run far past it.
  const int result = call_in_child([&](GError **error) { return set_value(file, error); },
                                   &message, 20);
  kill(replacer, SIGKILL);
  waitpid(replacer, nullptr, 0);

  EXPECT_NE(result, kHung) << "the write was held back past its deadline";
  EXPECT_EQ(result, row.expected) << message;
  EXPECT_NE(message.find(row.message_part), std::string::npos) << message;
  EXPECT_EQ(read_bytes(file), row.expected == kSucceeds ? "[g]\nkept=1\nnew=1\n" : "[g]\nkept=1\n");
}

INSTANTIATE_TEST_SUITE_P(
    OwnerOfTheDirectory, NameReplacer,
    ::testing::Values(ReplacerCase{"lock_name", ".params.conf.mirelo-lock", VEXLO_ERROR_FAILED,
                                   "which no writer of the file makes"},
                      ReplacerCase{"temporary_name", ".params.conf.mirelo-tmp", kSucceeds, ""}),
    table::RowName());

// ---- No file this library did not create is removed ------------------------------------------

struct ForeignFileCase {
  const char *name;
  const char *file_name;
};

class ForeignFile : public WriteSafetyTest, public ::testing::WithParamInterface<ForeignFileCase> {
};

TEST_P(ForeignFile, SurvivesEveryWrite) {
  const std::string foreign = path(GetParam().file_name);
  write_bytes(file_, "[g]\nkept=1\n");
  write_bytes(foreign, "another program's update\n");
  ErrorHolder error;

  ASSERT_TRUE(set_value(file_, error.out())) << error.get()->message;
  ASSERT_TRUE(vexlo_remove_key_from_group(file_.c_str(), "g", "kept", error.out()))
      << error.get()->message;

  EXPECT_EQ(read_bytes(foreign), "another program's update\n");
  EXPECT_EQ(read_bytes(file_), "[g]\nnew=1\n");
  std::vector<std::string> names{GetParam().file_name, "params.conf"};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(list_dir(dir()), names);
}

INSTANTIATE_TEST_SUITE_P(BesideTheFile, ForeignFile,
                         ::testing::Values(ForeignFileCase{"dot_tmp", ".params.conf.tmp"},
                                           ForeignFileCase{"tmp", "params.conf.tmp"},
                                           ForeignFileCase{"backup", "params.conf~"},
                                           ForeignFileCase{"swap", ".params.conf.swp"}),
                         table::RowName());

// Something another user planted at the usual temporary name, in a sticky directory where the
// writer may not remove it, neither makes the write fail nor is touched.
TEST_F(WriteSafetyTest, APlantedTemporaryNameMakesNoWriteFail) {
  need_root();
  const std::string sticky = path("sticky");
  make_sticky_directory(sticky, 0);
  const std::string file = sticky + "/params.conf";
  write_bytes(file, "[g]\nkept=1\n");
  ASSERT_EQ(chown(file.c_str(), other_user_, other_group_), 0);
  for (const std::string &planted : temporary_names(sticky)) {
    ASSERT_EQ(symlink("/nowhere", planted.c_str()), 0);
    ASSERT_EQ(lchown(planted.c_str(), other_user_ + 1, other_group_), 0);
  }
  const uid_t writer = other_user_;
  const gid_t writer_group = other_group_;
  std::string message;

  const int result = call_in_child(
      [&](GError **error) {
        if (setgid(writer_group) != 0 || setuid(writer) != 0)
          return FALSE;
        return set_value(file, error);
      },
      &message);

  EXPECT_EQ(result, kSucceeds) << message;
  EXPECT_EQ(read_bytes(file), "[g]\nkept=1\nnew=1\n");
  for (const std::string &planted : temporary_names(sticky))
    EXPECT_EQ(link_text(planted), "/nowhere");
  EXPECT_EQ(list_dir(sticky), (std::vector<std::string>{".params.conf.mirelo-tmp",
                                                        ".params.conf.tmp", "params.conf"}));
}

// ---- The smaller faults ---------------------------------------------------------------------------

struct SmallFaultCase {
  const char *name;
  // Builds the situation and returns the path to change; "" skips the row with @ret_why.
  std::function<std::string(WriteSafetyTest *test, std::string *ret_why)> arrange;
  std::function<gboolean(const std::string &path, GError **error)> change;
  int expected;               // kSucceeds, or the code of the failure
  const char *message_part;   // in the failure's message
  std::function<void(WriteSafetyTest *test, const std::string &path)> check;
};

class SmallFault : public WriteSafetyTest, public ::testing::WithParamInterface<SmallFaultCase> {
 public:
  int released_ = -1;  // read end of a pipe that a released FIFO writer writes to
  pid_t fifo_writer_ = -1;

  void TearDown() override {
    if (fifo_writer_ > 0) {
      kill(fifo_writer_, SIGKILL);
      waitpid(fifo_writer_, nullptr, 0);
    }
    if (released_ >= 0)
      close(released_);
    WriteSafetyTest::TearDown();
  }
};

TEST_P(SmallFault, IsRefusedOrKept) {
  const SmallFaultCase &row = GetParam();
  std::string why;
  const std::string target = row.arrange(this, &why);
  if (target.empty())
    GTEST_SKIP() << why;
  ErrorHolder error;

  const gboolean changed = row.change(target, error.out());

  if (row.expected == kSucceeds) {
    EXPECT_TRUE(changed) << error.get()->message;
  } else {
    EXPECT_FALSE(changed);
    ASSERT_NE(error.get(), nullptr);
    EXPECT_EQ(error.get()->code, row.expected) << error.get()->message;
    EXPECT_NE(std::string(error.get()->message).find(row.message_part), std::string::npos)
        << error.get()->message;
  }
  row.check(this, target);
}

std::string long_name_file(WriteSafetyTest *test, std::string *) {
  return test->path(std::string(255, 'n'));
}

std::string link_loop(WriteSafetyTest *test, std::string *) {
  EXPECT_EQ(symlink("b.conf", test->path("a.conf").c_str()), 0);
  EXPECT_EQ(symlink("a.conf", test->path("b.conf").c_str()), 0);
  return test->path("a.conf");
}

// Larger than the address space: only a 32-bit system has files that big.
constexpr guint64 kHugeSize = static_cast<guint64>(G_MAXUINT32) + 4097;

std::string huge_sparse_file(WriteSafetyTest *test, std::string *ret_why) {
  if (sizeof(gsize) > 4) {
    *ret_why = "no file is too large for a 64-bit gsize";
    return "";
  }
  const std::string file = test->path("huge.conf");
  write_bytes(file, "[g]\nkept=1\n");
  if (truncate(file.c_str(), static_cast<off_t>(kHugeSize)) != 0) {
    *ret_why = std::string("the file system holds no sparse file that large: ") + strerror(errno);
    return "";
  }
  return file;
}

// A FIFO with a writer blocked in opening it: the writer tells through a pipe when it gets out.
std::string fifo_with_blocked_writer(WriteSafetyTest *test, std::string *) {
  auto *self = static_cast<SmallFault *>(test);
  const std::string fifo = self->path("params.conf");
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int released[2];
  EXPECT_EQ(pipe(released), 0);
  fflush(nullptr);
  self->fifo_writer_ = fork();
  if (self->fifo_writer_ == 0) {
    close(released[0]);
    signal(SIGPIPE, SIG_IGN);
    const int fd = open(fifo.c_str(), O_WRONLY);
    (void)!write(released[1], "x", 1);
    _exit(fd >= 0 ? 0 : 1);
  }
  close(released[1]);
  self->released_ = released[0];
  // Only a writer already waiting in its open can be released by the change; the kernel names that
  // wait (wait_for_partner, fifo_open in older kernels).
  const std::string wchan = "/proc/" + std::to_string(self->fifo_writer_) + "/wchan";
  for (int tenth = 0; tenth < 100; ++tenth) {
    gchar *waiting_in = nullptr;
    const bool blocked = g_file_get_contents(wchan.c_str(), &waiting_in, nullptr, nullptr) &&
                         (strstr(waiting_in, "partner") || strstr(waiting_in, "fifo"));
    g_free(waiting_in);
    if (blocked)
      return fifo;
    g_usleep(100 * 1000);
  }
  ADD_FAILURE() << "the FIFO's writer never blocked in its open";
  return fifo;
}

std::string special_mode_file(WriteSafetyTest *test, std::string *) {
  const std::string file = test->path("params.conf");
  write_bytes(file, "[g]\nkept=1\nold=1\n");
  EXPECT_EQ(chmod(file.c_str(), 07754), 0);
  return file;
}

gboolean remove_old(const std::string &path, GError **error) {
  return vexlo_remove_key_from_group(path.c_str(), "g", "old", error);
}

void expect_both_links(WriteSafetyTest *test, const std::string &) {
  EXPECT_EQ(link_text(test->path("a.conf")), "b.conf");
  EXPECT_EQ(link_text(test->path("b.conf")), "a.conf");
  EXPECT_EQ(list_dir(test->dir()), (std::vector<std::string>{"a.conf", "b.conf"}));
}

void expect_huge_file_untouched(WriteSafetyTest *test, const std::string &path) {
  EXPECT_EQ(static_cast<guint64>(status_of(path).st_size), kHugeSize);
  EXPECT_EQ(list_dir(test->dir()), std::vector<std::string>{"huge.conf"});
  char start[12] = {};
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_EQ(read(fd, start, 11), 11);
  close(fd);
  EXPECT_STREQ(start, "[g]\nkept=1\n");
}

// Nothing opened the FIFO: its writer is still blocked (it would tell at once if it got out).
void expect_writer_still_blocked(WriteSafetyTest *test, const std::string &path) {
  auto *self = static_cast<SmallFault *>(test);
  struct pollfd released = {self->released_, POLLIN, 0};
  EXPECT_EQ(poll(&released, 1, 300), 0) << "refusing the FIFO released its writer";
  EXPECT_TRUE(S_ISFIFO(status_of(path).st_mode));
}

void expect_special_bits_kept(WriteSafetyTest *, const std::string &path) {
  EXPECT_EQ(status_of(path).st_mode & 07777, 07754u);
  EXPECT_EQ(read_bytes(path), "[g]\nkept=1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SmallFault,
    ::testing::Values(
        SmallFaultCase{"name_of_255_bytes", long_name_file, set_value, kSucceeds, "",
                       [](WriteSafetyTest *test, const std::string &path) {
                         EXPECT_EQ(read_bytes(path), "[g]\nnew=1\n");
                         EXPECT_EQ(list_dir(test->dir()),
                                   std::vector<std::string>{std::string(255, 'n')});
                       }},
        SmallFaultCase{"link_loop", link_loop, set_value, VEXLO_ERROR_FAILED,
                       "”: Too many levels of symbolic links", expect_both_links},
        SmallFaultCase{"file_too_large_for_memory", huge_sparse_file, set_value,
                       VEXLO_ERROR_FAILED, "more than this system can hold in memory",
                       expect_huge_file_untouched},
        SmallFaultCase{"fifo_with_a_blocked_writer", fifo_with_blocked_writer, set_value,
                       VEXLO_ERROR_FAILED, "is a named pipe (FIFO), not a regular file",
                       expect_writer_still_blocked},
        SmallFaultCase{"removal_keeps_special_bits", special_mode_file, remove_old, kSucceeds, "",
                       expect_special_bits_kept}),
    table::RowName());

}  // namespace
