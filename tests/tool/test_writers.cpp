// Changes as writers meet them: runs at the same time, the writers' lock and its holders, a run
// killed on its way, a missing file created whole, any umask.

#include "tool/fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>
#include <grp.h>
#include <sys/file.h>

#include "support/unused_ids.h"
#include "support/writers_lock.h"

namespace {

using table::operator<<;
using namespace std::string_literals;

// ---- Locking ------------------------------------------------------------------------------------

constexpr int kWriters = 8;
constexpr int kSetsPerWriter = 50;

// Every run of `set` is a read-modify-write of the whole file: without the tool's lock, runs that
// overlap write back what they read and lose each other's keys.
TEST_F(ToolTest, ConcurrentSetsLoseNoKey) {
  const std::string file = path("params.conf");
  std::vector<pid_t> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kSetsPerWriter; ++i) {
        const std::string pair =
            "w" + std::to_string(writer) + "_" + std::to_string(i) + "=" + std::to_string(i);
        failures += run_tool({"set", file, "keys", pair}).status != 0;
      }
      _exit(failures == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }
  for (const pid_t pid : writers)
    EXPECT_EQ(wait_for(pid), 0) << "a writer's set failed";

  std::vector<std::string> keys;
  std::string expected_values;
  for (int writer = 0; writer < kWriters; ++writer)
    for (int i = 0; i < kSetsPerWriter; ++i) {
      keys.push_back("w" + std::to_string(writer) + "_" + std::to_string(i));
      expected_values += std::to_string(i) + "\n";
    }
  std::vector<std::string> get = {"get", file, "keys"};
  get.insert(get.end(), keys.begin(), keys.end());
  const ToolRun run = run_tool(get);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected_values);
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"});
}

struct LockRow {
  const char *name;
  bool through_link;  // the settings path is a link into another directory
};

class ToolLockTest : public TempDirTest, public ::testing::WithParamInterface<LockRow> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(g_mkdir(path("storage").c_str(), 0700), 0);
    if (GetParam().through_link) {
      file_ = path("params.conf");
      ASSERT_EQ(symlink("storage/params.conf", file_.c_str()), 0);
    } else {
      file_ = path("storage/params.conf");
    }
    write_bytes(path("storage/params.conf"), "[g]\nk=0\n");
  }

  std::string file_;
  // The file the write replaces, which for a link is its target.
  std::string locked_file() const { return path("storage/params.conf"); }
};

// The lock is on the file the write replaces, which for a link is its target.
TEST_P(ToolLockTest, ChangesWaitForTheHolder) {
  FileLock lock(locked_file());
  const GPid set = start_tool({"set", file_, "g", "a=1"});
  const GPid remove = start_tool({"remove", file_, "g", "k"});
  ASSERT_NE(set, 0);
  ASSERT_NE(remove, 0);
  g_usleep(300 * 1000);
  int wait_status = 0;
  EXPECT_EQ(waitpid(set, &wait_status, WNOHANG), 0) << "set did not wait for the lock";
  EXPECT_EQ(waitpid(remove, &wait_status, WNOHANG), 0) << "remove did not wait for the lock";
  EXPECT_EQ(read_bytes(path("storage/params.conf")), "[g]\nk=0\n");

  lock.release();
  EXPECT_EQ(wait_for(set), 0);
  EXPECT_EQ(wait_for(remove), 0);
  // In either order, the change of each reached the file.
  EXPECT_EQ(read_bytes(path("storage/params.conf")), "[g]\na=1\n");
}

TEST_P(ToolLockTest, ReadersTakeNoLock) {
  FileLock lock(locked_file());
  const ToolRun get = run_tool({"get", file_, "g", "k"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "0\n");
  const ToolRun groups = run_tool({"groups", file_});
  EXPECT_EQ(groups.status, 0) << groups.err;
  EXPECT_EQ(groups.out, "g\n");
}

TEST_P(ToolLockTest, AKilledHolderBlocksNoOne) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    if (take_file_lock(locked_file()) < 0)
      _exit(1);
    (void)!write(ready[1], "x", 1);
    for (;;)
      pause();
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the holder did not take the lock";
  close(ready[0]);
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  EXPECT_EQ(wait_for(holder), 128 + SIGKILL);

  const ToolRun set = run_tool({"set", file_, "g", "k=2"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(read_bytes(path("storage/params.conf")), "[g]\nk=2\n");
  EXPECT_EQ(list_dir(path("storage")), std::vector<std::string>{"params.conf"});
}

// A lock that someone else holds and never lets go of, in a child stopped while holding it: only
// a writer's lock delays a change, and then only within the bound; whatever a reader locks delays
// nothing.
enum class Held { kDirectoryFlock, kFileFlockShared, kFileReadLock, kWritersLock };

// Takes @held on @file or its @directory; the descriptor holding it, or -1.
int hold(Held held, const std::string &file, const std::string &directory) {
  if (held == Held::kWritersLock)
    return take_file_lock(file);
  const int fd = held == Held::kDirectoryFlock ? open(directory.c_str(), O_RDONLY | O_DIRECTORY)
                                               : open(file.c_str(), O_RDONLY);
  if (fd < 0)
    return -1;
  struct flock whole_file = {};
  whole_file.l_type = F_RDLCK;
  whole_file.l_whence = SEEK_SET;
  const bool locked = held == Held::kDirectoryFlock    ? flock(fd, LOCK_EX) == 0
                      : held == Held::kFileFlockShared ? flock(fd, LOCK_SH) == 0
                                                       : fcntl(fd, F_OFD_SETLK, &whole_file) == 0;
  return locked ? fd : -1;
}

struct StuckHolderRow {
  const char *name;
  Held held;
  int status;
  const char *err;        // {FILE} stands for the settings path, {DIR} for its directory
};

class ToolStuckHolderTest : public TempDirTest,
                            public ::testing::WithParamInterface<StuckHolderRow> {};

TEST_P(ToolStuckHolderTest, DelaysAChangeOnlyWithinTheBound) {
  const StuckHolderRow &row = GetParam();
  ASSERT_EQ(g_mkdir(path("storage").c_str(), 0700), 0);
  const std::string file = path("storage/params.conf");
  write_bytes(file, "[g]\nk=0\n");
  const std::string directory = path("storage");
  fflush(nullptr);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    if (hold(row.held, file, directory) < 0)
      _exit(1);
    raise(SIGSTOP);
    _exit(0);
  }
  int wait_status = 0;
  ASSERT_EQ(waitpid(holder, &wait_status, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(wait_status)) << "the holder could not take its lock";

  const ToolRun set = run_tool({"set", file, "g", "a=1"});
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);

  EXPECT_EQ(set.status, row.status) << set.err;
  EXPECT_EQ(set.err, replace_all(replace_all(row.err, "{FILE}", file), "{DIR}", directory));
  EXPECT_EQ(read_bytes(file), row.status == 0 ? "[g]\nk=0\na=1\n" : "[g]\nk=0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Holders, ToolStuckHolderTest,
    ::testing::Values(StuckHolderRow{"reader_of_the_directory", Held::kDirectoryFlock, 0, ""},
                      StuckHolderRow{"shared_flock_on_the_file", Held::kFileFlockShared, 0, ""},
                      StuckHolderRow{"read_lock_on_the_file", Held::kFileReadLock, 0, ""},
                      StuckHolderRow{"writer_of_the_file", Held::kWritersLock, 5,
                                     "vexlo-param: Error writing file, {FILE}, to disk. 'Failed to "
                                     "lock '{FILE}': another writer has held its lock "
                                     "'{DIR}/.params.conf.mirelo-lock' for 10 seconds'\n"}),
    table::RowName());

const LockRow kLockRows[] = {
    {"plain_file", false},
    {"through_a_link", true},
};

INSTANTIATE_TEST_SUITE_P(Paths, ToolLockTest, ::testing::ValuesIn(kLockRows), table::RowName());

// ---- Creating a file ------------------------------------------------------------------------------

// The tool's change of a missing file creates its name only by the rename of the whole new file:
// while it waits for the writers' lock (or is killed there) the name stays absent, so no empty
// settings file can be left behind.
TEST_F(ToolTest, ASetOfAMissingFileCreatesNothingBeforeItsRename) {
  if (g_getenv("VEXLO_PARAM_WRAPPER") != nullptr)
    GTEST_SKIP() << "a kill would stop the wrapper's shell, not the tool under it";
  const std::string file = path("params.conf");
  const int held = take_writers_lock(file);
  ASSERT_GE(held, 0);
  const GPid waiting = start_tool({"set", file, "g", "k=1"});
  const GPid killed = start_tool({"set", file, "g", "other=2"});
  ASSERT_NE(waiting, 0);
  ASSERT_NE(killed, 0);
  g_usleep(300 * 1000);
  EXPECT_FALSE(path_exists(file)) << "the target was made before the rename";
  ASSERT_EQ(kill(killed, SIGKILL), 0);
  EXPECT_EQ(wait_for(killed), 128 + SIGKILL);
  EXPECT_FALSE(path_exists(file));

  unlink(writers_lock_path(file).c_str());
  close(held);
  EXPECT_EQ(wait_for(waiting), 0);
  EXPECT_EQ(read_bytes(file), "[g]\nk=1\n");
  EXPECT_EQ(permissions_of(file), 0660u);
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"});
}

// The tool as another user, under @mask; its output is dropped.
int run_tool_as(uid_t user, gid_t group, mode_t mask, const std::vector<std::string> &args) {
  Argv command(args);
  struct Identity {
    uid_t user;
    gid_t group;
    mode_t mask;
  } identity{user, group, mask};
  int wait_status = 0;
  const gboolean started = g_spawn_sync(
      NULL, command.argv(), command.envp(),
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                               G_SPAWN_STDERR_TO_DEV_NULL),
      [](gpointer data) {
        const Identity *as = static_cast<const Identity *>(data);
        umask(as->mask);
        if (setgroups(0, nullptr) != 0 || setgid(as->group) != 0 || setuid(as->user) != 0)
          _exit(126);
      },
      &identity, NULL, NULL, &wait_status, NULL);
  return started ? exit_status_of(wait_status) : -1;
}

// Whatever umask a user runs under, the tool makes, changes and reads that user's own files.
TEST_F(ToolTest, WorksUnderAnyUmask) {
  if (geteuid() != 0)
    GTEST_SKIP() << "another user needs root to be made";
  if (g_getenv("VEXLO_PARAM_WRAPPER") != nullptr)
    GTEST_SKIP() << "the memory checker's wrapper needs a umask of its own";
  const uid_t user = unused_user_id(54321);
  const gid_t group = unused_group_id(54321);
  ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  const std::string directory = path("home");
  ASSERT_EQ(g_mkdir(directory.c_str(), 0700), 0);
  ASSERT_EQ(chown(directory.c_str(), user, group), 0);
  const std::string file = directory + "/params.conf";

  for (const mode_t mask : {0477, 0277, 0077}) {
    SCOPED_TRACE(mask);
    unlink(file.c_str());
    EXPECT_EQ(run_tool_as(user, group, mask, {"set", file, "g", "k=1"}), 0);
    EXPECT_EQ(run_tool_as(user, group, mask, {"set", file, "g", "k=2"}), 0);
    EXPECT_EQ(run_tool_as(user, group, mask, {"get", file, "g", "k"}), 0);
    EXPECT_EQ(read_bytes(file), "[g]\nk=2\n");
    EXPECT_EQ(permissions_of(file), 0660u);
    EXPECT_EQ(list_dir(directory), std::vector<std::string>{"params.conf"});
  }
}

// A run killed at any system call of a set of a missing file, as strace can kill it, leaves the
// file absent or whole, never empty nor half written; and the next set succeeds and clears what
// the killed run left.
TEST_F(ToolTest, AKillAtAnyStepOfASetLeavesTheFileAbsentOrWhole) {
  if (g_getenv("VEXLO_PARAM_WRAPPER") != nullptr || g_getenv("MESON_EXE_WRAPPER") != nullptr)
    GTEST_SKIP() << "strace would stop the wrapper, not the tool";
  gchar *strace = g_find_program_in_path("strace");
  ASSERT_NE(strace, nullptr) << "strace is needed (scripts/install-deps.sh installs it)";
  const std::string file = path("params.conf");
  // The leak checker of a sanitized build refuses to run under a tracer; the rest of it works.
  const char *sanitizer_options = g_getenv("ASAN_OPTIONS");
  const std::string options =
      std::string(sanitizer_options ? sanitizer_options : "") + ":detect_leaks=0";
  gchar **environment = g_environ_setenv(g_get_environ(), "ASAN_OPTIONS", options.c_str(), TRUE);
  int finished_at = 0;
  for (int call = 1; call < 1000 && finished_at == 0; ++call) {
    const std::string when = "inject=all:signal=KILL:when=" + std::to_string(call);
    std::vector<std::string> command = {strace, "-f", "-o", "/dev/null", "-e", "trace=all", "-e",
                                        when};
    for (const std::string &part : tool_command())
      command.push_back(part);
    for (const char *part : {"set", "FILE", "g", "k=1"})
      command.push_back(part);
    command[command.size() - 3] = file;
    gchar **argv = g_new0(gchar *, command.size() + 1);
    for (size_t i = 0; i < command.size(); ++i)
      argv[i] = const_cast<gchar *>(command[i].c_str());
    int wait_status = 0;
    ASSERT_TRUE(g_spawn_sync(NULL, argv, environment,
                             static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL |
                                                      G_SPAWN_STDERR_TO_DEV_NULL),
                             NULL, NULL, NULL, NULL, &wait_status, NULL));
    g_free(argv);
    if (exit_status_of(wait_status) == 0)
      finished_at = call;
    if (path_exists(file)) {
      EXPECT_EQ(read_bytes(file), "[g]\nk=1\n") << "killed at call " << call;
      EXPECT_EQ(permissions_of(file), 0660u) << "killed at call " << call;
    }
    // A write that changes something: one that changes nothing takes no lock, so it leaves a
    // left-over lock for the next one that does.
    const ToolRun next = run_tool({"set", file, "g", "k=2"});
    EXPECT_EQ(next.status, 0) << "after a kill at call " << call << ": " << next.err;
    EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"})
        << "after a kill at call " << call;
    ASSERT_EQ(unlink(file.c_str()), 0);
  }
  g_free(strace);
  g_strfreev(environment);
  EXPECT_GT(finished_at, 10) << "the run was never killed on its way";
}

}  // namespace
