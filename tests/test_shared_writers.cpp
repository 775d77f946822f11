// Writers of one file who are several users of one group, beside users who may write the directory
// but not the file: every change is serialised or refused whatever such a user plants at the
// lock's name or removes there; a writer killed while holding the lock holds no other writer up;
// and only who may write the file changes it. Every row acts through forked children on unused
// ids, and is skipped when the test does not run as root.

#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "mirelo_file.h"
#include "support/child_call.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "support/unused_ids.h"
#include "vexlo_utility.h"

namespace {

using child_call::become;
using child_call::call_in_child;
using child_call::Identity;
using child_call::kHung;
using child_call::kSucceeds;
using child_call::run_child;
using table::operator<<;

const char kLockName[] = ".params.conf.mirelo-lock";

gboolean set_value(const std::string &file, const char *key, const char *value, GError **error) {
  return vexlo_set_group_name_and_key_value_pairs(error, file.c_str(), "g",
                                                  VEXLO_SET_STRING(key, value), NULL);
}

// A and B write the shared file, both in the writers' group; M may write the directories that
// A and B may write, but not the file. Every one of them is in the directories' group.
class SharedWritersTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (geteuid() != 0)
      GTEST_SKIP() << "other users need root to be made";
    writers_group_ = unused_group_id(61000);
    directory_group_ = unused_group_id(writers_group_ + 1);
    other_group_ = unused_group_id(directory_group_ + 1);
    a_ = {unused_user_id(61000), writers_group_, {directory_group_}};
    b_ = {unused_user_id(a_.user + 1), writers_group_, {directory_group_}};
    m_ = {unused_user_id(b_.user + 1), other_group_, {directory_group_}};
    ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  }

  // A directory of root and the directories' group, with @mode whatever the umask.
  std::string make_directory(const char *name, mode_t mode) {
    const std::string directory = path(name);
    EXPECT_EQ(g_mkdir(directory.c_str(), 0700), 0);
    EXPECT_EQ(chown(directory.c_str(), 0, directory_group_), 0);
    EXPECT_EQ(chmod(directory.c_str(), mode), 0);
    return directory;
  }

  // "params.conf" in @directory holding @text, of @owner and @group with @mode.
  static std::string make_file(const std::string &directory, const std::string &text, uid_t owner,
                               gid_t group, mode_t mode) {
    const std::string file = directory + "/params.conf";
    write_bytes(file, text);
    EXPECT_EQ(chown(file.c_str(), owner, group), 0);
    EXPECT_EQ(chmod(file.c_str(), mode), 0);
    return file;
  }

  // The file A and B share: A's, of their group, 0660 as the writers make it.
  std::string make_shared_file(const std::string &directory, const std::string &text) {
    return make_file(directory, text, a_.user, writers_group_, 0660);
  }

  // Runs @call in a child as @who; see call_in_child().
  static int call_as(const Identity &who, const std::function<gboolean(GError **)> &call,
                     std::string *ret_message, int limit_seconds = 60) {
    return call_in_child(
        [&](GError **error) { return become(who) && call(error); }, ret_message, limit_seconds);
  }

  gid_t writers_group_ = 0, directory_group_ = 0, other_group_ = 0;
  Identity a_, b_, m_;
  const Identity root_{0, 0, {}};
};

// ---- Something planted at the lock's name ------------------------------------------------------

// Each puts its kind of thing at @lock, as M; @beside is a free name in the same directory.
bool plant_owner_only_file(const std::string &lock, const std::string &) {
  const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  return fd >= 0 && fchmod(fd, 0600) == 0 && close(fd) == 0;
}
bool plant_file_all_may_read(const std::string &lock, const std::string &) {
  const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  return fd >= 0 && fchmod(fd, 0644) == 0 && close(fd) == 0;
}
bool plant_link(const std::string &lock, const std::string &) {
  return symlink("/etc/passwd", lock.c_str()) == 0;
}
bool plant_directory(const std::string &lock, const std::string &) {
  return mkdir(lock.c_str(), 0700) == 0;
}
bool plant_fifo(const std::string &lock, const std::string &) {
  return mkfifo(lock.c_str(), 0600) == 0;
}
bool plant_socket(const std::string &lock, const std::string &) {
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (lock.size() >= sizeof address.sun_path)
    return false;
  memcpy(address.sun_path, lock.c_str(), lock.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  return fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0;
}
bool plant_hard_link(const std::string &lock, const std::string &beside) {
  return plant_owner_only_file(beside, "") && link(beside.c_str(), lock.c_str()) == 0;
}

struct PlantCase {
  const char *name;
  bool (*plant)(const std::string &lock, const std::string &beside);
  const char *described;  // as the refusal names it
};

const PlantCase kPlants[] = {
    {"owner_only_file", plant_owner_only_file, "a regular file of mode 0600 with 1 link"},
    {"file_all_may_read", plant_file_all_may_read, "a regular file of mode 0644 with 1 link"},
    {"link", plant_link, "a symbolic link"},
    {"directory", plant_directory, "a directory"},
    {"fifo", plant_fifo, "a named pipe (FIFO)"},
    {"socket", plant_socket, "a socket"},
    {"hard_link", plant_hard_link, "a regular file of mode 0600 with 2 links"},
};

enum class SharedDirectory { kStickyForAll, kGroupWritable };
enum class Writer { kRoot, kOwner };

using PlantRow = std::tuple<PlantCase, SharedDirectory, Writer>;

class PlantedLockName : public SharedWritersTest,
                        public ::testing::WithParamInterface<PlantRow> {};

// Nothing is written, the refusal says what stands there, whose it is and who may remove it, and
// what was planted is left as it was.
TEST_P(PlantedLockName, RefusesTheChange) {
  const auto &[plant, kind, writer] = GetParam();
  const bool sticky = kind == SharedDirectory::kStickyForAll;
  const std::string directory = make_directory("shared", sticky ? 01777 : 0770);
  const char original[] = "[g]\nk=1\n";
  // In a sticky directory a writer changes only its own files (or the directory owner's).
  const Identity &caller = writer == Writer::kRoot ? root_ : a_;
  const std::string file = make_file(directory, original, caller.user, writers_group_, 0660);
  const std::string lock = directory + "/" + kLockName;
  const PlantCase &row = plant;
  ASSERT_EQ(run_child([&] { return become(m_) && row.plant(lock, directory + "/m-own") ? 0 : 1; }),
            0);
  struct stat planted = {};
  ASSERT_EQ(lstat(lock.c_str(), &planted), 0);
  const std::vector<std::string> names_before = list_dir(directory);
  std::string message;

  const int result = call_as(caller,
                             [&](GError **error) { return set_value(file, "k", "2", error); },
                             &message);

  EXPECT_EQ(result, VEXLO_ERROR_FAILED) << message;
  const std::string what = "its lock's name '" + lock + "' holds " + row.described +
                           " of user " + std::to_string(m_.user) +
                           ", which no writer of the file makes";
  EXPECT_NE(message.find(what), std::string::npos) << message;
  const std::string who = sticky ? "user " + std::to_string(m_.user) +
                                       ", the directory's owner (user 0) or root removes it"
                                 : "a user who may write the directory '" + directory +
                                       "' removes it";
  EXPECT_NE(message.find(who), std::string::npos) << message;
  EXPECT_EQ(read_bytes(file), original);
  struct stat after = {};
  ASSERT_EQ(lstat(lock.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, planted.st_ino);
  EXPECT_EQ(after.st_mode, planted.st_mode);
  EXPECT_EQ(list_dir(directory), names_before);
}

std::string plant_row_name(const ::testing::TestParamInfo<PlantRow> &info) {
  const auto &[plant, kind, writer] = info.param;
  return std::string(plant.name) +
         (kind == SharedDirectory::kStickyForAll ? "_in_sticky_directory"
                                                 : "_in_group_directory") +
         (writer == Writer::kRoot ? "_root" : "_owner");
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, PlantedLockName,
    ::testing::Combine(::testing::ValuesIn(kPlants),
                       ::testing::Values(SharedDirectory::kStickyForAll,
                                         SharedDirectory::kGroupWritable),
                       ::testing::Values(Writer::kRoot, Writer::kOwner)),
    plant_row_name);

// ---- The lock's name removed under the writers -------------------------------------------------

// What the watchers saw, in memory the children share.
struct Watch {
  std::atomic<int> writers_left{0};
  std::atomic<int> removals{0};
  std::atomic<int> versions_seen{0};
  std::atomic<int> bad_versions{0};
  std::atomic<int> calls_succeeded{0};
  std::atomic<int> calls_failed{0};
  char first_bad[512] = "";
  char last_failure[512] = "";
};

// Why a version of the shared file is not one a writer wrote whole, or "".
std::string fault_of_version(const std::string &text, mode_t mode) {
  if ((mode & 07777) != 0660)
    return "mode " + std::to_string(mode & 07777);
  if (text.empty() || text.back() != '\n')
    return "cut short: '" + text.substr(text.size() > 40 ? text.size() - 40 : 0) + "'";
  size_t start = 0;
  for (size_t line = 0; start < text.size(); ++line) {
    const size_t end = text.find('\n', start);
    const std::string content = text.substr(start, end - start);
    start = end + 1;
    if (line == 0) {
      if (content != "[g]")
        return "first line '" + content + "'";
      continue;
    }
    // w<writer>_<call>=<call>
    const size_t underscore = content.find('_');
    const size_t equals = content.find('=');
    if (content.empty() || content[0] != 'w' || underscore == std::string::npos ||
        equals == std::string::npos || content.substr(underscore + 1, equals - underscore - 1) !=
                                           content.substr(equals + 1))
      return "line '" + content + "'";
  }
  return "";
}

void watch_versions(const std::string &file, Watch *watch) {
  while (watch->writers_left.load() > 0) {
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
      continue;
    struct stat status = {};
    std::string text;
    char buffer[8192];
    ssize_t got = 0;
    fstat(fd, &status);
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<size_t>(got));
    close(fd);
    ++watch->versions_seen;
    const std::string fault = fault_of_version(text, status.st_mode);
    if (!fault.empty() && watch->bad_versions++ == 0)
      g_strlcpy(watch->first_bad, fault.c_str(), sizeof watch->first_bad);
  }
}

// Removing the lock's name lets two writers overlap; then each still writes and renames only its
// own temporary file, and a reader sees only whole versions with their mode. Updates may be lost
// (as they may when such a user deletes the file), and an overlap a writer sees fails its call.
TEST_F(SharedWritersTest, RemovingTheLockNameLeavesEveryVersionWhole) {
  constexpr int kWriters = 8, kCalls = 50;
  const std::string directory = make_directory("shared", 0770);
  const std::string file = make_shared_file(directory, "[g]\n");
  const std::string lock = directory + "/" + kLockName;
  void *memory = mmap(nullptr, sizeof(Watch), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                      -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  Watch *watch = new (memory) Watch();
  watch->writers_left = kWriters;
  fflush(nullptr);
  std::vector<pid_t> children;
  auto start = [&](const std::function<void()> &body) {
    const pid_t pid = fork();
    if (pid == 0) {
      body();
      _exit(0);
    }
    children.push_back(pid);
  };
  start([&] {
    if (!become(m_))
      _exit(1);
    while (watch->writers_left.load() > 0)
      if (unlink(lock.c_str()) == 0)
        ++watch->removals;
  });
  start([&] { watch_versions(file, watch); });
  for (int writer = 0; writer < kWriters; ++writer)
    start([&, writer] {
      if (become(writer % 2 ? b_ : a_)) {
        for (int call = 0; call < kCalls; ++call) {
          const std::string key = "w" + std::to_string(writer) + "_" + std::to_string(call);
          GError *error = nullptr;
          const bool done = set_value(file, key.c_str(), std::to_string(call).c_str(), &error);
          ++(done ? watch->calls_succeeded : watch->calls_failed);
          if (error != nullptr)
            g_strlcpy(watch->last_failure, error->message, sizeof watch->last_failure);
          g_clear_error(&error);
        }
      }
      --watch->writers_left;
    });
  for (pid_t child : children)
    ASSERT_EQ(waitpid(child, nullptr, 0), child);

  EXPECT_EQ(watch->bad_versions.load(), 0) << "first: " << watch->first_bad;
  EXPECT_GT(watch->versions_seen.load(), 0);
  EXPECT_GT(watch->removals.load(), 0) << "the lock's name was never removed: the test proved nothing";
  EXPECT_GT(watch->calls_succeeded.load(), 0);
  struct stat status = {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  EXPECT_EQ(fault_of_version(read_bytes(file), status.st_mode), "");
  EXPECT_EQ(list_dir(directory), std::vector<std::string>{"params.conf"});
  printf("%d calls succeeded, %d failed (the last with: %s); the lock's name was removed %d "
         "times; %d versions read\n",
         watch->calls_succeeded.load(), watch->calls_failed.load(), watch->last_failure,
         watch->removals.load(), watch->versions_seen.load());
  munmap(memory, sizeof(Watch));
}

// ---- A writer killed while holding the lock ---------------------------------------------------

// @who takes the lock of @file's name as any writer does, and is killed holding it.
int take_lock_and_die(const Identity &who, const std::string &directory) {
  return run_child([&] {
    if (!become(who))
      return 1;
    const int directory_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (directory_fd < 0 ||
        mirelo_file_lock_at(directory_fd, directory.c_str(), "params.conf", nullptr, nullptr) ==
            nullptr)
      return 2;
    raise(SIGKILL);
    return 3;
  });
}

// Four killed holders of each of the two users, each followed at once by a write of the other,
// and one killed root: the next writer takes the lock over, within its first try, and removes it
// afterwards. (In a sticky directory only the file's or the directory's owner may replace the
// file at all, so a shared file lives in a directory that is not.)
TEST_F(SharedWritersTest, AKilledHolderHoldsNoOtherWriterUp) {
  const std::string directory = make_directory("shared", 0770);
  const std::string file = make_shared_file(directory, "[g]\n");
  const std::string lock = directory + "/" + kLockName;
  for (int round = 0; round < 9; ++round) {
    const Identity &killed = round == 8 ? root_ : round % 2 ? b_ : a_;
    const Identity &next = round % 2 ? a_ : b_;
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(take_lock_and_die(killed, directory), 128 + SIGKILL);
    ASSERT_TRUE(path_exists(lock)) << "the killed writer left no lock";
    std::string message;
    const std::string value = std::to_string(round);

    // Far less than one deadline of waiting: a writer that waited for the dead one would fail.
    EXPECT_EQ(call_as(next, [&](GError **error) { return set_value(file, "round", value.c_str(),
                                                                   error); },
                      &message),
              kSucceeds)
        << message;

    EXPECT_EQ(read_bytes(file), "[g]\nround=" + value + "\n");
    EXPECT_EQ(list_dir(directory), std::vector<std::string>{"params.conf"})
        << "the lock taken over was left behind";
  }
}

// A run killed at any step of the lock, under a umask that takes every bit away, leaves nothing
// that holds the other writer, or the same one, up.
TEST_F(SharedWritersTest, AKillAtAnyStepUnderAnyUmaskHoldsNoWriterUp) {
  if (g_getenv("VEXLO_PARAM_WRAPPER") != nullptr || g_getenv("MESON_EXE_WRAPPER") != nullptr)
    GTEST_SKIP() << "strace would stop the wrapper, not the tool";
  const char *tool = g_getenv("VEXLO_PARAM");
  if (tool == nullptr)
    GTEST_SKIP() << "the tool is not built";
  gchar *strace = g_find_program_in_path("strace");
  ASSERT_NE(strace, nullptr) << "strace is needed (scripts/install-deps.sh installs it)";
  const std::string directory = make_directory("shared", 0770);
  const std::string file = make_shared_file(directory, "[g]\n");
  int finished_at = 0;
  for (int call = 1; call < 1000 && finished_at == 0; ++call) {
    SCOPED_TRACE("killed at call " + std::to_string(call));
    const std::string when = "inject=all:signal=KILL:when=" + std::to_string(call);
    const std::string value = std::to_string(call);
    const std::string assignment = "k=" + value;
    const int killed = run_child([&] {
      umask(0777);
      // The leak checker of a sanitized build refuses to run under a tracer.
      g_setenv("ASAN_OPTIONS", "detect_leaks=0", TRUE);
      if (!become(a_))
        return 126;
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(strace, strace, "-f", "-o", "/dev/null", "-e", "trace=all", "-e", when.c_str(), tool,
            "set", file.c_str(), "g", assignment.c_str(), static_cast<char *>(nullptr));
      return 127;
    });
    ASSERT_NE(killed, 126);
    ASSERT_NE(killed, 127);
    if (killed == 0)
      finished_at = call;
    for (const Identity *writer : {&b_, &a_}) {
      std::string message;
      EXPECT_EQ(call_as(*writer, [&](GError **error) { return set_value(file, "k", "next", error); },
                        &message),
                kSucceeds)
          << message;
      ASSERT_TRUE(set_value(file, "k", "reset", nullptr));
    }
    EXPECT_EQ(list_dir(directory), std::vector<std::string>{"params.conf"});
  }
  g_free(strace);
  EXPECT_GT(finished_at, 10) << "the run was never killed on its way";
}

// ---- The name swapped just before the rename ---------------------------------------------------

// A user who may rename in the directory keeps exchanging the file's name with a FIFO's while root
// writes the file: the write replaces only the version it was computed from, so the FIFO is never
// replaced, and the file never lost; a write that finds the FIFO in place of the file fails.
TEST_F(SharedWritersTest, ASwapBeforeTheRenameReplacesNoOtherObject) {
  constexpr int kWrites = 300;
  const std::string directory = make_directory("shared", 0770);
  const std::string file = make_shared_file(directory, "[g]\n");
  const std::string fifo = directory + "/other";
  ASSERT_EQ(run_child([&] { return become(m_) && mkfifo(fifo.c_str(), 0600) == 0 ? 0 : 1; }), 0);
  void *memory = mmap(nullptr, sizeof(std::atomic<int>) * 2, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto *done = new (memory) std::atomic<int>(0);
  auto *swaps = new (done + 1) std::atomic<int>(0);
  fflush(nullptr);
  const pid_t swapper = fork();
  if (swapper == 0) {
    if (!become(m_))
      _exit(1);
    while (done->load() == 0)
      if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE) == 0)
        ++*swaps;
    _exit(0);
  }
  // Most writes find the FIFO and fail; enough of them get as far as the rename, except under an
  // emulator, where the swapper may leave them no chance at all (the property holds the same).
  int succeeded = 0, write = 0;
  for (; write < 10 * kWrites && succeeded < kWrites / 2; ++write)
    succeeded += set_value(file, "w", std::to_string(write).c_str(), nullptr);
  *done = 1;
  ASSERT_EQ(waitpid(swapper, nullptr, 0), swapper);

  int fifos = 0, files = 0;
  for (const std::string &name : {file, fifo}) {
    struct stat status = {};
    ASSERT_EQ(lstat(name.c_str(), &status), 0) << name << " is gone";
    fifos += S_ISFIFO(status.st_mode);
    if (S_ISREG(status.st_mode)) {
      ++files;
      EXPECT_EQ(read_bytes(name).rfind("[g]\n", 0), 0u) << read_bytes(name);
    }
  }
  EXPECT_EQ(fifos, 1) << "the FIFO was replaced";
  EXPECT_EQ(files, 1);
  EXPECT_EQ(list_dir(directory), (std::vector<std::string>{"other", "params.conf"}));
  EXPECT_GT(swaps->load(), 0) << "the names were never exchanged: the test proved nothing";
  printf("%d of %d writes succeeded; the names were exchanged %d times\n", succeeded, write,
         swaps->load());
  munmap(memory, sizeof(std::atomic<int>) * 2);
}

// ---- Locks that others hold -------------------------------------------------------------------

// Puts a lock-shaped file at the lock's name as @who and holds a flock and a write lease on it;
// the descriptor, or -1. For a StoppedHolder.
int hold_with_lease(const Identity &who, const std::string &lock, gid_t group, mode_t mode) {
  if (!become(who))
    return -1;
  int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0 || fchown(fd, -1, group) != 0 || fchmod(fd, mode) != 0 || close(fd) != 0)
    return -1;
  fd = open(lock.c_str(), O_RDONLY);
  if (fd < 0 || flock(fd, LOCK_EX) != 0 || fcntl(fd, F_SETLEASE, F_WRLCK) != 0)
    return -1;
  return fd;
}

// No open of the lock blocks for the kernel's lease-break time, whoever holds a lease: a
// non-writer's lock is refused without being opened, a writer's lease is waited for within the
// one deadline and named.
TEST_F(SharedWritersTest, ALeaseOnTheLockHoldsAWriterUpForOneDeadlineAtMost) {
  const std::string directory = make_directory("shared", 0770);
  const char original[] = "[g]\nk=1\n";
  const std::string file = make_shared_file(directory, original);
  const std::string lock = directory + "/" + kLockName;
  struct Row {
    const char *name;
    const Identity &holder;
    gid_t group;
    mode_t mode;
    const Identity &writer;
    std::string message_part;
  };
  const Row rows[] = {
      {"non-writer's lock", m_, other_group_, 0600, root_, "which no writer of the file makes"},
      {"writer's lock", b_, writers_group_, 0660, a_,
       "a lease that user " + std::to_string(b_.user) + " holds on its lock"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    child_call::StoppedHolder holder(
        [&] { return hold_with_lease(row.holder, lock, row.group, row.mode); });
    ASSERT_TRUE(holder.stopped()) << "the holder could not take its lease";
    std::string message;

    const int result = call_as(row.writer,
                               [&](GError **error) { return set_value(file, "k", "2", error); },
                               &message, 40);

    EXPECT_NE(result, kHung) << "the write waited for the lease to break";
    EXPECT_EQ(result, VEXLO_ERROR_FAILED) << message;
    EXPECT_NE(message.find(row.message_part), std::string::npos) << message;
    EXPECT_EQ(read_bytes(file), original);
    unlink(lock.c_str());
  }
}

// ---- Who may change the file -------------------------------------------------------------------

enum class Outcome { kChanged, kNothingToWrite, kDenied };

struct PermissionCase {
  const char *name;
  const char *owner;   // "a" or "m": whose file it is
  bool writers_group;  // of A and B's group (else of M's own)
  mode_t mode;
  const char *writer;  // "a", "b" or "root"
  const char *value;   // what the call sets k to; the file holds k=1
  Outcome outcome;
};

class WhoMayChange : public SharedWritersTest,
                     public ::testing::WithParamInterface<PermissionCase> {
 protected:
  const Identity &identity(const char *name) const {
    const std::string who = name;
    return who == "a" ? a_ : who == "b" ? b_ : who == "m" ? m_ : root_;
  }
};

// In a directory every one of them may write, a caller who may not write the file, by its
// permission bits, is refused with "Permission denied" when the call would write; the owner
// changes its own file whatever its mode, and a call that writes nothing still succeeds.
TEST_P(WhoMayChange, OnlyWhoMayWriteTheFile) {
  const PermissionCase &row = GetParam();
  const std::string directory = make_directory("shared", 0770);
  const char original[] = "[g]\nk=1\n";
  const std::string file = make_file(directory, original, identity(row.owner).user,
                                     row.writers_group ? writers_group_ : other_group_, row.mode);
  const std::vector<std::string> names_before = list_dir(directory);
  std::string message;

  // With the mode the file has, so that a value already there leaves nothing to write.
  const int result = call_as(identity(row.writer),
                             [&](GError **error) {
                               return vexlo_set_group_name_and_key_value_pairs_mode(
                                   error, file.c_str(), static_cast<gint>(row.mode), "g",
                                   VEXLO_SET_STRING("k", row.value), NULL);
                             },
                             &message);

  if (row.outcome != Outcome::kDenied) {
    EXPECT_EQ(result, kSucceeds) << message;
    EXPECT_EQ(read_bytes(file), "[g]\nk=" + std::string(row.value) + "\n");
  } else {
    EXPECT_EQ(result, VEXLO_ERROR_FAILED) << message;
    EXPECT_NE(message.find("Failed to replace '" + file + "': Permission denied"),
              std::string::npos)
        << message;
    EXPECT_EQ(read_bytes(file), original);
  }
  EXPECT_EQ(list_dir(directory), names_before);
}

INSTANTIATE_TEST_SUITE_P(
    SharedDirectory, WhoMayChange,
    ::testing::Values(
        PermissionCase{"another_users_file_all_may_read", "m", false, 0644, "a", "2",
                       Outcome::kDenied},
        PermissionCase{"another_users_file_its_group_may_write", "m", false, 0664, "a", "2",
                       Outcome::kDenied},
        PermissionCase{"a_file_only_its_group_may_read", "a", true, 0640, "b", "2",
                       Outcome::kDenied},
        PermissionCase{"unchanged_value_in_another_users_file", "m", false, 0644, "a", "1",
                       Outcome::kNothingToWrite},
        PermissionCase{"group_writable_file_of_another_writer", "a", true, 0660, "b", "2",
                       Outcome::kChanged},
        PermissionCase{"own_read_only_file", "a", true, 0444, "a", "2", Outcome::kChanged},
        PermissionCase{"another_users_file_by_root", "m", false, 0600, "root", "2",
                       Outcome::kChanged}),
    table::RowName());

// In a sticky directory that a group may write, a file another member made there is hers, as in
// /tmp: root refuses to write into it, and so does every other member.
TEST_F(SharedWritersTest, AFileAnotherMemberMadeInAStickyGroupDirectoryIsRefused) {
  const std::string directory = make_directory("sticky", 03770);
  const std::string file = directory + "/params.conf";
  ASSERT_EQ(run_child([&] {
              if (!become(m_))
                return 1;
              write_bytes(file, "[g]\nk=1\n");
              return chmod(file.c_str(), 0666) == 0 ? 0 : 2;
            }),
            0);
  for (const Identity *writer : {&root_, static_cast<const Identity *>(&a_)}) {
    std::string message;
    const int result = call_as(
        *writer, [&](GError **error) { return set_value(file, "secret", "root's", error); },
        &message);
    EXPECT_EQ(result, VEXLO_ERROR_FAILED) << message;
    EXPECT_NE(message.find("belongs to user " + std::to_string(m_.user) +
                           ", who is neither the caller nor the owner of its sticky directory "
                           "that others may write"),
              std::string::npos)
        << message;
    EXPECT_EQ(read_bytes(file), "[g]\nk=1\n");
  }
}

}  // namespace
