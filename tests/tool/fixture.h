// What the tests of vexlo-param share: running the built tool as scripts run it, on temporary
// files in the C locale, and the table of runs that checks a command's exit status, its exact
// stdout and stderr, and the file's bytes afterwards. Each command's tests are in a file of their
// own beside this one.
//
// The tool's path comes in VEXLO_PARAM. In a cross build the tests run under the emulator that
// Meson names in MESON_EXE_WRAPPER, and so must start the tool through it too: the kernel could not
// start a program of the target by itself. VEXLO_PARAM_WRAPPER, set by the memcheck setup, starts
// the tool under valgrind. Both are command lines in shell quoting.
#ifndef VEXLO_TESTS_TOOL_FIXTURE_H
#define VEXLO_TESTS_TOOL_FIXTURE_H

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/shell_run.h"
#include "support/table.h"
#include "support/temp_dir.h"

// ---- Running the tool ----------------------------------------------------------------------------

// The command that starts the tool: its wrappers, then the tool.
std::vector<std::string> tool_command();
// The same in shell quoting, for the scripts the shells run.
std::string quoted_tool_command();

// The tool's argv with @args after it, and an environment in the C locale, as init scripts run it.
class Argv {
 public:
  explicit Argv(const std::vector<std::string> &args);
  ~Argv() { g_strfreev(environment_); }
  Argv(const Argv &) = delete;
  Argv &operator=(const Argv &) = delete;

  gchar **argv() { return pointers_.data(); }
  gchar **envp() { return environment_; }

 private:
  std::vector<std::string> strings_;
  std::vector<gchar *> pointers_;
  gchar **environment_;
};

// The exit status of a wait status; 128 + the signal for a killed process.
int exit_status_of(int wait_status);
// Waits for @pid; its exit status, or -1.
int wait_for(GPid pid);

// What a run of the tool (or of a shell) came to.
using ToolRun = ShellRun;

// Runs the tool with @input on its standard input. Output goes to files, so that neither side can
// block the other however much either writes (and -z output may hold NUL bytes).
ToolRun run_tool_with_input(const std::vector<std::string> &args, const std::string &input);
ToolRun run_tool(const std::vector<std::string> &args);
// Starts the tool without waiting for it; its output goes nowhere.
GPid start_tool(const std::vector<std::string> &args);
// Runs @script in @shell with @dir as the working directory, as `SHELL -c SCRIPT` in the C locale.
ToolRun run_shell(const std::string &shell, const std::string &script, const std::string &dir);
// Whether the tool runs under the memory checker's wrapper.
bool under_a_wrapper();

extern const char *const kShells[2];

// ---- Files ---------------------------------------------------------------------------------------

std::string replace_all(std::string text, const std::string &from, const std::string &to);
// "FILE" at the start of an argument stands for the file's path ("FILE/" for it with a slash).
std::vector<std::string> with_file(std::vector<std::string> args, const std::string &file);
mode_t permissions_of(const std::string &path);

// Takes the writers' lock of @file that every change takes. Returns the descriptor holding it,
// or -1.
int take_file_lock(const std::string &file);

// Holds that lock while in scope.
class FileLock {
 public:
  explicit FileLock(const std::string &file) : fd_(take_file_lock(file)) {
    EXPECT_GE(fd_, 0) << file;
  }
  ~FileLock() { release(); }
  FileLock(const FileLock &) = delete;
  FileLock &operator=(const FileLock &) = delete;

  void release() {
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

const char kSample[] =
    "[network]\n"
    "host=sensor-7\n"
    "port=8080\n"
    "dhcp=true\n"
    "label=\"factory default\"\n"
    "empty=\n"
    "quote=it's\n"
    "\n"
    "[calibration]\n"
    "gain=0.10000000000000001\n"
    "offset=-1500000000000\n";

// kSample with @from replaced by @to.
std::string sample_with(const std::string &from, const std::string &to);
// Fields each ended by a NUL, as -z prints them.
std::string fields(const std::vector<std::string> &texts);

// A file that does not start with a group.
const char kNoGroupFirst[] = "k=1\n[g]\n";
const char kNoGroupFirstMessage[] =
    "Error getting content from file, {FILE}. 'Key file does not start with a group' (line 1: "
    "'k=1')\n";
// A file whose group g holds a value that cannot be read as a string, after a group that can.
const char kUnreadableValue[] = "[a]\nk=1\n[g]\nok=1\ns=\"bad\\qescape\"\n";
const char kUnreadableValueMessage[] =
    "vexlo-param: {FILE}: group 'g': Error getting param value s from group g. 'Key file contains "
    "key \u201cs\u201d which has a value that cannot be interpreted.'\n";
// The sample without its last group, which goes with the blank line that sets it off.
const std::string kSampleNoCalibration = sample_with(
    "\n[calibration]\ngain=0.10000000000000001\noffset=-1500000000000\n", "");

// ---- Exit status, output and the file afterwards --------------------------------------------------

enum class Setup { kSample, kFile, kNoFile, kDirectory, kMissingDirectory, kFifo };

// One run of the tool. A row is made with a constructor, so that a row may leave out the fields
// that most rows do not need.
struct ExitRow {
  ExitRow(const char *row_name, Setup row_setup, const char *row_before,
          std::vector<std::string> row_args, int row_status, std::string row_out,
          std::string row_err, const char *row_after = nullptr, std::string row_input = "",
          mode_t row_mode = 0)
      : name(row_name), setup(row_setup), before(row_before), args(std::move(row_args)),
        status(row_status), out(std::move(row_out)), err(std::move(row_err)), after(row_after),
        input(std::move(row_input)), mode(row_mode) {}

  const char *name;
  Setup setup;
  const char *before;  // the file's bytes for Setup::kFile
  std::vector<std::string> args;  // "FILE" stands for the file's path (see with_file())
  int status;
  std::string out;
  std::string err;    // "{FILE}" stands for the path; a trailing "..." matches a prefix (GLib's words)
  const char *after;  // the file's bytes afterwards; nullptr: as before (or still absent)
  std::string input;  // the tool's standard input (a "..."s literal may hold NULs)
  mode_t mode;        // for Setup::kSample and kFile: the file's permissions; 0: as made
};

// A row prints as its name: printed as raw bytes, its padding would be uninitialised.
inline void PrintTo(const ExitRow &row, std::ostream *os) { *os << row.name; }

// Each command's file instantiates this with its rows.
class ToolExitTest : public TempDirTest, public ::testing::WithParamInterface<ExitRow> {};

const char kUsageGet[] = "Try 'vexlo-param get --help' for more information.\n";
const char kUsageSet[] = "Try 'vexlo-param set --help' for more information.\n";
const char kUsageTool[] = "Try 'vexlo-param --help' for more information.\n";
const char kUsageShow[] = "Try 'vexlo-param show --help' for more information.\n";
const char kUsageBatch[] = "Try 'vexlo-param batch --help' for more information.\n";
const char kUsageRemove[] = "Try 'vexlo-param remove --help' for more information.\n";
const char kUsageGroups[] = "Try 'vexlo-param groups --help' for more information.\n";
const char kUsageKeys[] = "Try 'vexlo-param keys --help' for more information.\n";

// A usage error's two lines: the message, and the pointer to the help.
std::string usage(const char *message, const char *try_line);

using ToolTest = TempDirTest;

#endif
