// Every read of FILE is one pinned read of no more than the bound: --max-size, files larger than
// it, /proc files, and files swapped while the tool runs.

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
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>

#include "support/unused_ids.h"

namespace {

using table::operator<<;
using namespace std::string_literals;

// ---- No more than a bound is read of any file ---------------------------------------------------

// A FILE larger than the bound (16 MiB, or --max-size) is refused by its size before anything of it
// is read or copied: a 4 GiB sparse file takes 4 KB on disk. A watcher on the file sees every open
// and read of it (the pinning O_PATH open that finds its size is neither).
struct SizeBoundRow {
  const char *name;
  std::vector<std::string> args;  // {FILE} stands for the file
  guint64 size;                   // the file's size: sparse beyond the text
  int status;
  const char *out;
  const char *err;  // {FILE} as in the arguments
};

class ToolSizeBoundTest : public TempDirTest, public ::testing::WithParamInterface<SizeBoundRow> {};

TEST_P(ToolSizeBoundTest, RefusesALargerFileBeforeReadingIt) {
  const SizeBoundRow &row = GetParam();
  const std::string file = path("params.conf");
  write_bytes(file, "[g]\nk=1\n");
  ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(row.size)), 0);
  std::vector<std::string> args;
  for (const std::string &arg : row.args)
    args.push_back(replace_all(arg, "{FILE}", file));
  const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(watcher, file.c_str(), IN_OPEN | IN_ACCESS), 0);

  const ToolRun run = run_tool(args);

  EXPECT_EQ(run.status, row.status) << run.err;
  EXPECT_EQ(run.out, row.out);
  EXPECT_EQ(run.err, replace_all(row.err, "{FILE}", file));
  char events[4096];
  const ssize_t got = read(watcher, events, sizeof events);
  close(watcher);
  if (row.status == 5)
    EXPECT_LE(got, 0) << "the file was opened or read";
  else
    EXPECT_GT(got, 0) << "the watcher saw no read of a file that was read";
  struct rusage children = {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, 1024L * 1024) << "kilobytes at most in any run so far";
}

constexpr guint64 kFourGiB = G_GUINT64_CONSTANT(4) << 30;
const char kFourGiBRefused[] =
    "vexlo-param: {FILE}: 4294967296 bytes, more than the bound of 16777216 bytes (--max-size)\n";

INSTANTIATE_TEST_SUITE_P(
    Sizes, ToolSizeBoundTest,
    ::testing::Values(
        SizeBoundRow{"show_of_a_4_gib_sparse_file", {"show", "{FILE}"}, kFourGiB, 5, "",
                     kFourGiBRefused},
        SizeBoundRow{"show_group_of_a_4_gib_sparse_file", {"show", "{FILE}", "g"}, kFourGiB, 5,
                     "", kFourGiBRefused},
        SizeBoundRow{"get_of_a_4_gib_sparse_file", {"get", "{FILE}", "g", "k"}, kFourGiB, 5, "",
                     kFourGiBRefused},
        SizeBoundRow{"groups_of_a_4_gib_sparse_file", {"groups", "{FILE}"}, kFourGiB, 5, "",
                     kFourGiBRefused},
        SizeBoundRow{"one_byte_over_the_default_bound", {"keys", "{FILE}", "g"},
                     16 * 1024 * 1024 + 1, 5, "",
                     "vexlo-param: {FILE}: 16777217 bytes, more than the bound of 16777216 bytes "
                     "(--max-size)\n"},
        SizeBoundRow{"over_a_smaller_bound", {"--max-size=7", "get", "{FILE}", "g", "k"}, 8, 5, "",
                     "vexlo-param: {FILE}: 8 bytes, more than the bound of 7 bytes "
                     "(--max-size)\n"},
        SizeBoundRow{"at_a_smaller_bound", {"--max-size", "8", "get", "{FILE}", "g", "k"}, 8, 0,
                     "1\n", ""},
        SizeBoundRow{"within_a_larger_bound", {"--max-size=1G", "show", "{FILE}"},
                     32 * 1024 * 1024, 0, "[g]\nk=1\n", ""}),
    table::RowName());

// A file beyond the default bound but within --max-size is read whole for every message too: the
// line a file stops parsing at is found in all of it, also at its very end.
TEST_F(ToolTest, MaxSizeBoundsTheReadingForALineHintToo) {
  const std::string file = path("params.conf");
  std::string text = "[g]\n";
  const std::string line = "k=" + std::string(10000, 'x') + "\n";
  while (text.size() <= 17 * 1024 * 1024)
    text += line;
  const std::string lines = std::to_string(1 + (text.size() - 4) / line.size());
  text += "[bad\n";
  write_bytes(file, text);
  const std::string hint = " (line " + std::to_string(std::stoul(lines) + 1) + ": '[bad')\n";
  std::vector<std::vector<std::string>> commands = {{"get", file, "g", "k"}};
  if (!under_a_wrapper()) {
    commands.push_back({"set", file, "g", "k=1"});
    commands.push_back({"get", "-", "g", "k"});
  }
  for (std::vector<std::string> command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    command.insert(command.begin(), "--max-size=32M");
    const ToolRun run = command[2] == "-" ? run_tool_with_input(command, text) : run_tool(command);
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.out, "");
    ASSERT_GE(run.err.size(), hint.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - hint.size()), hint) << run.err.substr(0, 300);
  }
  EXPECT_EQ(read_bytes(file), text);
  const ToolRun bounded = run_tool({"get", file, "g", "k"});
  EXPECT_EQ(bounded.status, 5);
  EXPECT_EQ(bounded.err, "vexlo-param: " + file + ": " + std::to_string(text.size()) +
                             " bytes, more than the bound of 16777216 bytes (--max-size)\n");
}

// The bound applies to standard input too, and takes only byte counts.
TEST_F(ToolTest, MaxSizeBoundsStandardInputAndTakesOnlyByteCounts) {
  const ToolRun piped = run_tool_with_input({"--max-size=4K", "get", "-", "g", "k"},
                                            "[g]\nk=1\n" + std::string(4096, '#'));
  EXPECT_EQ(piped.status, 5);
  EXPECT_EQ(piped.err,
            "vexlo-param: standard input: more than 4096 bytes; a parameter file is not that "
            "large\n");
  for (const char *wrong : {"", "-1", "4X", "1KK", "18446744073709551616", "1 K"}) {
    const ToolRun run = run_tool({std::string("--max-size=") + wrong, "groups", "-"});
    EXPECT_EQ(run.status, 2) << wrong;
    EXPECT_EQ(run.err, std::string("vexlo-param: '") + wrong +
                           "' is not a byte count for '--max-size'\nTry 'vexlo-param --help' for "
                           "more information.\n");
  }
}

// Another user M, in a sticky directory "st" that root's change names a path through, swaps what
// the path leads to while root's `set` runs again and again: M's own directory "mdir" (holding a
// file that does not parse, so that the tool quotes a line of it) with her link to root's own
// directory, or that file with her FIFO. What the tool quotes must come from the one read it made
// through the links rule, never from root's 0600 file; and the FIFO must never be opened.
enum class SwapIn { kLinkToRootsDirectory, kFifo };

struct SwapRow {
  const char *name;
  SwapIn swap_in;
  std::vector<std::string> args;  // FILE stands for st/mdir/secret.conf
  std::string input;
};

class ToolSwapTest : public TempDirTest, public ::testing::WithParamInterface<SwapRow> {};

// The swapper: drops to @user, makes what it swaps, says so on @ready, and once a byte comes on
// @go exchanges the two names until it is killed.
[[noreturn]] void swap_forever(const std::string &dir, SwapIn swap_in, uid_t user, int ready,
                               int go) {
  if (setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0)
    _exit(2);
  const std::string st = dir + "/st";
  std::string first = st + "/mdir", second = st + "/alt";
  if (mkdir(first.c_str(), 0755) != 0)
    _exit(3);
  FILE *bad = fopen((first + "/secret.conf").c_str(), "w");
  if (bad == nullptr || fputs("[g\n", bad) < 0 || fclose(bad) != 0)
    _exit(4);
  if (swap_in == SwapIn::kLinkToRootsDirectory) {
    if (symlink((dir + "/root").c_str(), second.c_str()) != 0)
      _exit(5);
  } else {
    second = first + "/fifo";
    first += "/secret.conf";
    if (mkfifo(second.c_str(), 0644) != 0)
      _exit(5);
  }
  char byte = 0;
  if (write(ready, "x", 1) != 1 || read(go, &byte, 1) != 1)
    _exit(6);
  for (;;)
    if (renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0)
      _exit(7);
}

TEST_P(ToolSwapTest, QuotesOnlyWhatItsOneReadReturnedAndOpensNoFifo) {
  const SwapRow &row = GetParam();
  const uid_t user = unused_user_id(54400);
  ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("st").c_str(), 0700), 0);
  ASSERT_EQ(chmod(path("st").c_str(), 01777), 0);
  ASSERT_EQ(mkdir(path("root").c_str(), 0700), 0);
  write_bytes(path("root/secret.conf"), "ROOT-SECRET-LINE\n");
  ASSERT_EQ(chmod(path("root/secret.conf").c_str(), 0600), 0);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0)
    swap_forever(dir(), row.swap_in, user, ready[1], go[0]);
  close(ready[1]);
  close(go[0]);
  struct pollfd started = {ready[0], POLLIN, 0};
  char said = 0;
  const bool swapping = poll(&started, 1, 20000) == 1 && read(ready[0], &said, 1) == 1;
  close(ready[0]);
  int watcher = -1;
  if (swapping && row.swap_in == SwapIn::kFifo) {
    // Watched by its inode, whatever name it has later.
    watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(inotify_add_watch(watcher, path("st/mdir/fifo").c_str(), IN_OPEN), 0);
  }
  EXPECT_EQ(write(go[1], "x", 1), 1);
  close(go[1]);
  std::vector<std::string> args;
  for (const std::string &arg : row.args)
    args.push_back(arg == "FILE" ? path("st/mdir/secret.conf") : arg);
  const int runs = under_a_wrapper() ? 20 : 300;
  int leaks = 0, quoted_her_line = 0;
  for (int run = 0; swapping && run < runs; ++run) {
    const ToolRun result = run_tool_with_input(args, row.input);
    leaks += result.err.find("ROOT-SECRET") != std::string::npos;
    quoted_her_line += result.err.find("(line 1: '[g')") != std::string::npos;
  }
  kill(swapper, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(swapper, &status, 0), swapper);
  ASSERT_TRUE(swapping) << "the swapper did not start (status " << status << ")";
  EXPECT_EQ(leaks, 0) << "runs that printed a line of root's file, of " << runs;
  EXPECT_GT(quoted_her_line, 0) << "no run reached the quoting of a line: the test saw nothing";
  EXPECT_EQ(read_bytes(path("root/secret.conf")), "ROOT-SECRET-LINE\n");
  if (watcher >= 0) {
    char events[4096];
    EXPECT_LE(read(watcher, events, sizeof events), 0) << "the FIFO was opened";
    // The watcher sees an open when there is one.
    struct stat fifo_status = {};
    ASSERT_EQ(lstat(path("st/mdir/fifo").c_str(), &fifo_status), 0);
    const std::string name =
        S_ISFIFO(fifo_status.st_mode) ? path("st/mdir/fifo") : path("st/mdir/secret.conf");
    const int opened = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(opened, 0);
    close(opened);
    EXPECT_GT(read(watcher, events, sizeof events), 0) << "the watcher missed a deliberate open";
    close(watcher);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, ToolSwapTest,
    ::testing::Values(
        SwapRow{"set_through_a_swapped_link", SwapIn::kLinkToRootsDirectory,
                {"set", "FILE", "g", "k=v"}, ""},
        SwapRow{"batch_through_a_swapped_link", SwapIn::kLinkToRootsDirectory,
                {"batch", "FILE"}, "set g k=v\n"},
        SwapRow{"remove_through_a_swapped_link", SwapIn::kLinkToRootsDirectory,
                {"remove", "FILE", "g", "k"}, ""},
        SwapRow{"set_with_a_fifo_swapped_in", SwapIn::kFifo, {"set", "FILE", "g", "k=v"}, ""},
        SwapRow{"get_with_a_fifo_swapped_in", SwapIn::kFifo, {"get", "FILE", "g", "k"}, ""}),
    table::RowName());

// A /proc file reports size 0 whatever it holds, and a file swapped in after its size was checked
// reports another: neither is read beyond the bound and one byte.
TEST_F(ToolTest, ProcFilesAreReadNoFurtherThanTheBound) {
  const ToolRun run = run_tool({"--max-size=1K", "get", "/proc/self/smaps", "g", "k"});
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.err, "vexlo-param: /proc/self/smaps: more than the bound of 1024 bytes "
                     "(--max-size)\n");
}

TEST_F(ToolTest, ABigFileSwappedForAnEmptyOneIsNeverReadWhole) {
  const std::string file = path("params.conf");
  const std::string big = path("big");
  write_bytes(file, "");
  write_bytes(big, "[g]\nk=1\n");
  constexpr off_t kBig = off_t(2) << 30;
  ASSERT_EQ(truncate(big.c_str(), kBig), 0);
  const uid_t user = unused_user_id(54500);
  ASSERT_EQ(chown(dir().c_str(), user, user), 0);
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0)
      _exit(2);
    for (;;)
      if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, big.c_str(), RENAME_EXCHANGE) != 0)
        _exit(3);
  }
  const int runs = under_a_wrapper() ? 20 : 100;
  int refused = 0;
  for (int run = 0; run < runs; ++run) {
    const ToolRun result = run_tool({"--max-size=1K", "get", file, "g", "k"});
    EXPECT_TRUE(result.status == 1 || result.status == 5) << result.err;
    refused += result.status == 5;
  }
  kill(swapper, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(swapper, &status, 0), swapper);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the swapper stopped swapping: " << status;
  EXPECT_GT(refused, 0) << "no run met the big file";
  struct rusage children = {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, 1024L * 1024) << "kilobytes at most in any run so far";
}

}  // namespace
