// vexlo-param as scripts run it: the built tool on temporary files, in the C locale. Each case
// checks the exit status, the exact stdout and stderr, and the file's bytes afterwards.
//
// The tool's path comes in VEXLO_PARAM. In a cross build this program runs under the emulator that
// Meson names in MESON_EXE_WRAPPER, and so must start the tool through it too: the kernel could not
// start a program of the target by itself. VEXLO_PARAM_WRAPPER, set by the memcheck setup, starts
// the tool under valgrind. Both are command lines in shell quoting.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/file.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/awkward_strings.h"
#include "support/shell_run.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "support/unused_ids.h"
#include "support/writers_lock.h"

namespace {

using table::operator<<;
using namespace std::string_literals;

// ---- Running the tool ----------------------------------------------------------------------------

void append_command_line(const char *variable, std::vector<std::string> *command) {
  const char *command_line = g_getenv(variable);
  // An unset variable and an empty one both mean that there is no wrapper, so the command keeps
  // just the words it already has. Only a variable that holds text goes on to be split.
  if (command_line == nullptr || *command_line == '\0')
    return;
  gchar **parts = nullptr;
  GError *error = nullptr;
  // The text is split by shell quoting rules without a shell being run: a value such as qemu-arm
  // -L '/opt/my root' gives the three words qemu-arm, -L and /opt/my root. Nothing is expanded.
  // Text that is all blanks or has an unclosed quote is an error, which fails the test and leaves
  // the command as it was; parts then holds nothing to free.
  if (!g_shell_parse_argv(command_line, NULL, &parts, &error)) {
    ADD_FAILURE() << variable << ": " << error->message;
    g_error_free(error);
    return;
  }
  // Each word is copied into a std::string, so the array that GLib allocated can be freed right
  // after the loop.
  for (gchar **part = parts; *part; ++part)
    command->push_back(*part);
  g_strfreev(parts);
}

// The words go from the outermost program to the innermost: the memcheck wrapper starts the
// emulator, and that starts the tool. Reversing the two calls would put valgrind under the
// emulator. With neither wrapper set the tool is the first word, so when VEXLO_PARAM is missing
// too, the text put in its place is what run_tool() names as the program that it cannot start.
std::vector<std::string> tool_command() {
  std::vector<std::string> command;
  append_command_line("VEXLO_PARAM_WRAPPER", &command);
  append_command_line("MESON_EXE_WRAPPER", &command);
  const char *tool = g_getenv("VEXLO_PARAM");
  command.push_back(tool ? tool : "VEXLO_PARAM is not set");
  return command;
}

// Owns all that exec and GLib's spawn calls need in C form: the words, a null-terminated array of
// pointers to them, and an environment. The pointers lead into the strings of the same object, so
// neither vector may change after the constructor, and the object must live until the child has
// been started.
class Argv {
 public:
  // The tool's own command comes first and the caller's arguments follow, so run_tool({"get",
  // file}) with no wrapper gives the tool's path, get and the file.
  explicit Argv(const std::vector<std::string> &args) {
    for (const std::string &part : tool_command())
      strings_.push_back(part);
    strings_.insert(strings_.end(), args.begin(), args.end());
    // The pointers are taken in a second pass, once strings_ has its final size. Adding a string
    // later could move the others, and a short string may keep its characters inside itself, so
    // pointers taken during the first pass could be left dangling.
    for (std::string &part : strings_)
      pointers_.push_back(&part[0]);
    // The null marks the end of the array, as execvpe and the g_spawn functions expect; without it
    // they would read past the last argument.
    pointers_.push_back(nullptr);
    // Init scripts run in the C locale.
    environment_ = g_environ_setenv(g_get_environ(), "LC_ALL", "C", TRUE);
  }
  // The list belongs to this object: g_environ_setenv takes over the copy that g_get_environ makes
  // and returns the list to use from then on. Freeing it here does not touch the environment of
  // the test program.
  ~Argv() { g_strfreev(environment_); }
  // A copy would hold pointers into the strings of the object it was copied from, and both
  // destructors would free the same environment.
  Argv(const Argv &) = delete;
  Argv &operator=(const Argv &) = delete;

  // The pointers handed out here and by envp() stay valid only as long as the object does; callers
  // keep the Argv in a local variable across the call that starts the child.
  gchar **argv() { return pointers_.data(); }
  gchar **envp() { return environment_; }

 private:
  std::vector<std::string> strings_;
  std::vector<gchar *> pointers_;
  gchar **environment_;
};

// Turns a wait status into one number, in the way shells do: the exit code, or 128 plus the
// signal's number. A run ended by SIGKILL, signal 9, comes out as 137, which the tests write as
// 128 + SIGKILL. Any other status, such as that of a stopped child, gives -1, which equals no exit
// code.
int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status))
    return WEXITSTATUS(wait_status);
  return WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : -1;
}

// Blocks until the child ends and reaps it, so a pid can be waited for once. If waitpid does not
// return that very child, for example because it has been reaped already, the result is -1 and
// cannot be mistaken for a successful exit.
int wait_for(GPid pid) {
  int wait_status = 0;
  if (waitpid(pid, &wait_status, 0) != pid)
    return -1;
  return exit_status_of(wait_status);
}

// What a run of the tool (or of a shell) came to.
using ToolRun = ShellRun;

// Reads all of @fd into @text, and closes it.
void read_all(int fd, std::string *text) {
  char buffer[4096];
  // A read of 0 bytes is the end of the data and the loop's normal way out. A read interrupted by
  // a signal is tried again, while another error ends the loop with what has been collected so
  // far. The bytes are appended by count, so NUL bytes in the output of -z survive.
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      break;
    text->append(buffer, static_cast<size_t>(got));
  }
  // The caller gives the descriptor away. run_tool_with_input() therefore passes a duplicate, and
  // the stream's own descriptor stays open for its fclose.
  close(fd);
}

// Runs the tool with @input on its standard input. Output goes to files, so that neither side can
// block the other however much either writes.
ToolRun run_tool_with_input(const std::vector<std::string> &args, const std::string &input) {
  Argv command(args);
  ToolRun run;
  // Files from tmpfile() have no name in the test's directory, so they cannot show up in the
  // listings by which the tests look for what the tool left behind.
  FILE *out = tmpfile();
  FILE *err = tmpfile();
  int input_pipe[2];
  if (out == nullptr || err == nullptr || pipe(input_pipe) != 0) {
    ADD_FAILURE() << "cannot make the tool's streams";
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // The pipe's read end and the two files take the places of descriptors 0, 1 and 2, which is
    // where the program that is started next finds its streams.
    dup2(input_pipe[0], STDIN_FILENO);
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    close(input_pipe[0]);
    // The child has to close its copy of the write end too. If it stayed open across exec, the
    // tool would itself count as a possible writer, and its read of standard input would wait for
    // an end that could not come.
    close(input_pipe[1]);
    // As g_spawn with G_SPAWN_SEARCH_PATH: the emulator or valgrind is found on PATH.
    execvpe(command.argv()[0], command.argv(), command.envp());
    // Reached only when execvpe has failed; 127 is also what a shell gives for a command it cannot
    // find. _exit leaves at once, without running the exit handlers or flushing the stdio buffers
    // that the child copied from the test program.
    _exit(127);
  }
  // With the parent's copy of the read end closed, the tool is the only reader. If it ends without
  // reading its input, a write fails with EPIPE instead of blocking on a full pipe.
  close(input_pipe[0]);
  // Ignoring the signal turns a write to a tool that has already exited into an ordinary error. By
  // default SIGPIPE would end the whole test program. The setting stays in force for the rest of
  // the process.
  signal(SIGPIPE, SIG_IGN);
  // One write may take only a part of the input, so the loop goes on from where the last one
  // stopped. An error ends it without a test failure: a run that refuses its arguments may well
  // exit before it reads anything, and its status and messages are then what the test looks at.
  for (size_t done = 0; done < input.size();) {
    const ssize_t written = write(input_pipe[1], input.data() + done, input.size() - done);
    if (written <= 0)
      break;
    done += static_cast<size_t>(written);
  }
  // Closing the write end is what gives the tool its end of input, so it must come before the
  // wait. In the other order the tool would wait for more input while this function waits for the
  // tool.
  close(input_pipe[1]);
  run.status = wait_for(pid);
  // The child wrote through the same open files, so their shared position stands at the end of the
  // output. It has to go back to the start before reading; the duplicates made below share the
  // position as well.
  rewind(out);
  rewind(err);
  read_all(dup(fileno(out)), &run.out);
  read_all(dup(fileno(err)), &run.err);
  fclose(out);
  fclose(err);
  return run;
}

// For runs without input, whose output is text. GLib gives the child /dev/null as standard input
// and collects both outputs while the child runs, so the tool does not stall on a full pipe.
ToolRun run_tool(const std::vector<std::string> &args) {
  Argv command(args);
  gchar *out = nullptr;
  gchar *err = nullptr;
  int wait_status = 0;
  GError *error = nullptr;
  ToolRun run;
  // G_SPAWN_SEARCH_PATH matters when the first word is a wrapper given by bare name, such as
  // valgrind. A failure to start is reported as a test failure with the program's name, and out
  // and err then hold nothing to copy or free.
  if (!g_spawn_sync(NULL, command.argv(), command.envp(), G_SPAWN_SEARCH_PATH, NULL, NULL, &out,
                    &err, &wait_status, &error)) {
    ADD_FAILURE() << "cannot start " << command.argv()[0] << ": " << error->message;
    g_error_free(error);
    return run;
  }
  run.status = exit_status_of(wait_status);
  // The text is assigned as a C string and so ends at its first NUL byte. Tests that read the
  // output of -z go through run_tool_with_input(), which keeps every byte.
  run.out = out;
  run.err = err;
  g_free(out);
  g_free(err);
  return run;
}

// Starts the tool without waiting for it; its output goes nowhere.
GPid start_tool(const std::vector<std::string> &args) {
  Argv command(args);
  GPid pid = 0;
  GError *error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the child to the caller, who must collect it with waitpid or
  // wait_for(); without the flag GLib would reap it and those calls would fail. Only standard
  // output is discarded. Standard error is inherited, so a message from the tool shows up among
  // the test's own output.
  const GSpawnFlags flags = static_cast<GSpawnFlags>(
      G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL);
  if (!g_spawn_async(NULL, command.argv(), command.envp(), flags, NULL, NULL, &pid, &error)) {
    ADD_FAILURE() << "cannot start " << command.argv()[0] << ": " << error->message;
    g_error_free(error);
    // Callers must check for 0 before they use the result: kill() with a pid of 0 signals the
    // caller's whole process group, not one process.
    return 0;
  }
  return pid;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again: changing a to aa in aba gives aabaa and stops. The searched text must not be
// empty, since an empty one is found at every position and the loop would not end.
std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// "FILE" at the start of an argument stands for the file's path ("FILE/" for it with a slash).
std::vector<std::string> with_file(std::vector<std::string> args, const std::string &file) {
  // The arguments come in by value, so the rows of the table stay as they are. For a file
  // /tmp/x/params.conf the argument FILE/ becomes /tmp/x/params.conf/, while an empty argument and
  // a lone - stay unchanged. Any argument that begins with FILE is rewritten, so a row cannot use
  // such a word for something else.
  for (std::string &arg : args)
    if (arg.compare(0, 4, "FILE") == 0)
      arg = file + arg.substr(4);
  return args;
}

// Follows a link to the file behind it. The mask drops the file type and keeps the set-user-ID,
// set-group-ID and sticky bits along with the nine permission bits, so an unexpected special bit
// makes a comparison with 0660 fail.
mode_t permissions_of(const std::string &path) {
  GStatBuf status;
  EXPECT_EQ(g_stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Takes the writers' lock of @file that every change takes. Returns the descriptor holding it,
// or -1.
int take_file_lock(const std::string &file) { return take_writers_lock(file); }

// Holds that lock while in scope.
class FileLock {
 public:
  // A failed lock is reported with EXPECT, since a constructor cannot use the ASSERT macros, which
  // return from the function. The test then goes on without the lock.
  explicit FileLock(const std::string &file) : fd_(take_file_lock(file)) {
    EXPECT_GE(fd_, 0) << file;
  }
  ~FileLock() { release(); }
  FileLock(const FileLock &) = delete;
  FileLock &operator=(const FileLock &) = delete;

  // Closing the descriptor gives up the lock. Setting fd_ to -1 makes a second call harmless: a
  // test may release early, and the destructor must not close the same number again, which could
  // by then belong to another open file.
  void release() {
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
  }

 private:
  // At -1 the object holds nothing, either because the lock could not be taken or because it has
  // been released.
  int fd_;
};

// The settings file that most rows start from. Its values differ in how they must be read: a
// quoted text, an empty value, a lone quote, a double as GLib writes it and an integer too large
// for 32 bits. Many expected outputs and results are written against these exact lines and their
// order, so a change here has to be followed through the tables below.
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

// ---- Exit status, output and the file afterwards --------------------------------------------------

enum class Setup { kSample, kFile, kNoFile, kDirectory, kMissingDirectory, kFifo };

// One run of the tool: how the file is prepared, the arguments and input, and what must come out.
// The order of the fields is the order in which the rows list them. A row may stop early: a
// left-out after is null, which asks for an unchanged file, a left-out input is empty and a
// left-out mode is 0.
struct ExitRow {
  const char *name;
  Setup setup;
  const char *before;  // the file's bytes for Setup::kFile
  std::vector<std::string> args;  // "FILE" stands for the file's path (see with_file())
  int status;
  // Compared byte for byte, including the final newline or the NULs of -z. For a run that fails it
  // is empty, which checks that the tool prints no partial result before the error.
  std::string out;
  std::string err;    // "{FILE}" stands for the path; a trailing "..." matches a prefix (GLib's words)
  const char *after;  // the file's bytes afterwards; nullptr: as before (or still absent)
  std::string input;            // the tool's standard input (a "..."s literal may hold NULs)
  mode_t mode = 0;              // for Setup::kSample and kFile: the file's permissions; 0: as made
};

// The second line of standard error for a misused command line, one text for each subcommand and
// one for the tool itself. Mistakes in the input of batch also end with status 2, but their
// messages come without this hint.
const char kUsageGet[] = "Try 'vexlo-param get --help' for more information.\n";
const char kUsageSet[] = "Try 'vexlo-param set --help' for more information.\n";
const char kUsageTool[] = "Try 'vexlo-param --help' for more information.\n";
const char kUsageShow[] = "Try 'vexlo-param show --help' for more information.\n";
const char kUsageBatch[] = "Try 'vexlo-param batch --help' for more information.\n";
const char kUsageRemove[] = "Try 'vexlo-param remove --help' for more information.\n";
const char kUsageGroups[] = "Try 'vexlo-param groups --help' for more information.\n";
const char kUsageKeys[] = "Try 'vexlo-param keys --help' for more information.\n";

// Builds both lines of a usage error. For example, missing KEY with kUsageGet gives "vexlo-param:
// missing KEY" and, on the next line, "Try 'vexlo-param get --help' for more information." The
// second text brings its own newline.
std::string usage(const char *message, const char *try_line) {
  return std::string("vexlo-param: ") + message + "\n" + try_line;
}

class ToolExitTest : public TempDirTest, public ::testing::WithParamInterface<ExitRow> {};

TEST_P(ToolExitTest, StatusOutputAndFile) {
  // The file is prepared as the row says, the directory is listed, the tool runs once, and then
  // the status, both outputs, the file and the directory are compared. All checks use EXPECT, so
  // one run shows every difference at once.
  const ExitRow &row = GetParam();
  std::string file = path("params.conf");
  std::string before;
  switch (row.setup) {
    case Setup::kSample:
      before = kSample;
      write_bytes(file, before);
      break;
    case Setup::kFile:
      before = row.before;
      write_bytes(file, before);
      break;
    case Setup::kDirectory:
      ASSERT_EQ(g_mkdir(file.c_str(), 0700), 0);
      break;
    // The parent directory is deliberately not created, so the path cannot be opened and a file
    // cannot be made there either.
    case Setup::kMissingDirectory:
      file = path("missing/params.conf");
      break;
    // Opening a FIFO for reading normally waits for a writer, and here there is none. A tool that
    // opened it like a regular file would hang the test, so the row can pass only if the tool
    // recognises what the path is.
    case Setup::kFifo:
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
      break;
    case Setup::kNoFile:
      break;
  }
  // Applied after the file has been written and before the run, which makes the result independent
  // of the umask the test runs under. It needs a file to exist, hence the limit to the two setups
  // that write one.
  if (row.mode != 0) {
    ASSERT_EQ(g_chmod(file.c_str(), row.mode), 0);
  }
  // Listed after the preparation and right before the run, so any name that appears later was left
  // by the tool.
  const std::vector<std::string> names_before = list_dir(dir());

  // Through files, since -z output holds NUL bytes.
  const ToolRun run = run_tool_with_input(with_file(row.args, file), row.input);

  EXPECT_EQ(run.status, row.status);
  EXPECT_EQ(run.out, row.out);
  const std::string err = replace_all(row.err, "{FILE}", file);
  // The position where a trailing "..." would start. When the expected text ends in it, only the
  // part before the dots is compared: "abc..." has 6 characters, the dots start at 3, and the
  // first 3 characters of the output must be abc. A text shorter than three characters cannot end
  // in the dots, and npos marks that case.
  const size_t prefix = err.size() >= 3 ? err.size() - 3 : std::string::npos;
  if (prefix != std::string::npos && err.compare(prefix, 3, "...") == 0)
    EXPECT_EQ(run.err.substr(0, prefix), err.substr(0, prefix)) << run.err;
  else
    EXPECT_EQ(run.err, err);

  // A row with an expected result checks the exact bytes and that params.conf is the only name in
  // the directory, so a temporary file or a lock file left beside it fails the row as well.
  if (row.after != nullptr) {
    EXPECT_EQ(read_bytes(file), row.after);
    EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"});
    if (row.mode != 0) {
      EXPECT_EQ(permissions_of(file), row.mode) << "a change without --mode keeps the mode";
    }
  } else if (row.setup == Setup::kSample || row.setup == Setup::kFile) {
    // The file existed and must not have changed, so it is checked against the bytes and the
    // listing recorded before the run.
    expect_untouched(file, before, dir(), names_before);
  } else {
    // For a missing file, a directory or a FIFO there are no bytes to compare. An unchanged
    // listing shows that the tool neither created the file nor removed what stood in its place.
    EXPECT_EQ(list_dir(dir()), names_before) << "the tool left something behind";
  }
}

// Derives an expected file from kSample, so that a row states just what differs. If the searched
// text is not in the sample, the result is the sample itself, unchanged, so the text has to match
// whole lines exactly, newline included.
std::string sample_with(const std::string &from, const std::string &to) {
  return replace_all(kSample, from, to);
}

// This string and the ones like it below must be defined above kExitRows, which stores their
// c_str() pointers. Objects at namespace scope are initialised from top to bottom within one file,
// and as constants that live to the end of the program they keep those pointers valid.
const std::string kSampleNewPort = sample_with("port=8080\n", "port=80\n");

// Fields each ended by a NUL, as -z prints them.
std::string fields(const std::vector<std::string> &texts) {
  // Adding the character '\0' appends a real NUL, which a string literal passed as a C string
  // would lose. The texts gain and offset give 12 bytes, 4 + 1 + 6 + 1. An empty text still adds
  // its NUL, so an empty value stays visible as a field of its own.
  std::string joined;
  for (const std::string &text : texts)
    joined += text + '\0';
  return joined;
}

// A pair stands before any group header, which the key file format does not allow, so the whole
// file fails to parse. The rows that use it expect status 4 from every command, with --default and
// with --force too.
const char kNoGroupFirst[] = "k=1\n[g]\n";
// A file whose group g holds a value that cannot be read as a string, after a group that can.
const char kUnreadableValue[] = "[a]\nk=1\n[g]\nok=1\ns=\"bad\\qescape\"\n";
// The file parses, but \q is not an escape that the format knows, so reading the value of s fails
// and the status is 3, not 4. The rows of show that use this message also expect an empty standard
// output: group a and the key ok can be read, yet nothing of them may be printed once a later
// value fails.
const char kUnreadableValueMessage[] =
    "vexlo-param: {FILE}: group 'g': Error getting param value s from group g. 'Key file contains "
    "key \u201cs\u201d which has a value that cannot be interpreted.'\n";
// The words inside the quotes come from GLib, and the part in parentheses adds the place in the
// file and the text found there. The rows put the tool's name in front.
const char kNoGroupFirstMessage[] =
    "Error getting content from file, {FILE}. 'Key file does not start with a group' (line 1: "
    "'k=1')\n";
// The sample after a batch that sets two keys of network, removes calibration and adds wifi.
std::string batch_result() {
  // Follows the batch step by step: the two values of network are replaced first, then everything
  // from the calibration header to the end gives way to the wifi group. The blank line that stood
  // above calibration stays and now sets off wifi. The header must be present in the sample, since
  // replace() throws when find() returns npos.
  std::string text = sample_with("port=8080\ndhcp=true\n", "port=80\ndhcp=false\n");
  return text.replace(text.find("[calibration]"), std::string::npos, "[wifi]\nssid=my net\n");
}
const std::string kBatchResult = batch_result();
const std::string kSampleNoGain = sample_with("gain=0.10000000000000001\n", "");
// The last group goes with the blank line that sets it off.
const std::string kSampleNoCalibration = sample_with(
    "\n[calibration]\ngain=0.10000000000000001\noffset=-1500000000000\n", "");
// Two changes on top of each other: the calibration group is gone, with its blank line, and the
// port is 80. The batch rows with CR LF line ends expect this text, which contains no carriage
// return, so the line ends of the input must not reach the values.
const std::string kSampleNewPortNoCalibration =
    replace_all(kSampleNoCalibration, "port=8080\n", "port=80\n");
// A new group is appended after a blank line. The batch that leads here sets ssid to a and then,
// with --existing, to b, so the second line can succeed only if it sees the group that the first
// one has just made.
const std::string kSampleWithWifi = std::string(kSample) + "\n[wifi]\nssid=b\n";
// The records of batch -z give the port as 0080 and dhcp as 0. They are stored in the form of
// their types, 80 and false, and not as the text that came in.
const std::string kSampleTypedRecords =
    sample_with("port=8080\ndhcp=true\n", "port=80\ndhcp=false\n");
// The new keys follow quote, the last key of their group, and not the end of the file. The
// semicolon, the dollar sign, the bar and the tab are stored as plain characters because the batch
// line quoted them.
const std::string kSampleQuotedLiterals =
    sample_with("quote=it's\n", "quote=it's\nprice=$5;a|b\nsemi=x;y\ntab=a\tb\n");
// The newline inside the value is stored as a backslash and an n, so the value stays on one line
// of the file. The text after it looks like a batch command, but the calibration group is still
// there, so it was not run.
const std::string kSampleHostWithNewline =
    sample_with("host=sensor-7\n", "host=evil\\nremove calibration\n");
// The value holds a space and something that looks like a second pair. The sample's own dhcp=true
// is unchanged, which shows that the record was taken as one value.
const std::string kSampleHostWithPair = sample_with("host=sensor-7\n", "host=x dhcp=false\n");
const std::string kSampleRemovedRecords =
    replace_all(kSampleNoCalibration, "label=\"factory default\"\n", "");

// Across the rows, 0 means success, 1 that a file, group, key or directory is not there, and 2
// that the command line or the batch input is not understood. 3 stands for a refused name, value
// or mode, 4 for a file that cannot be parsed or is not UTF-8, and 5 for a path that leads to
// something other than a regular file. Where a failing row leaves the expected file null, the run
// must not have changed anything.
const ExitRow kExitRows[] = {
    // get
    {"get_prints_a_value", Setup::kSample, nullptr, {"get", "FILE", "network", "host"}, 0,
     "sensor-7\n", "", nullptr},
    {"get_prints_values_in_key_order", Setup::kSample, nullptr,
     {"get", "FILE", "network", "port", "host", "label"}, 0, "8080\nsensor-7\nfactory default\n",
     "", nullptr},
    {"get_keeps_a_lone_quote", Setup::kSample, nullptr, {"get", "FILE", "network", "quote"}, 0,
     "it's\n", "", nullptr},
    {"get_empty_value_is_a_value", Setup::kSample, nullptr,
     {"get", "--default=x", "FILE", "network", "empty"}, 0, "\n", "", nullptr},
    {"get_default_for_an_absent_key", Setup::kSample, nullptr,
     {"get", "--default", "none", "FILE", "network", "proxy", "host"}, 0, "none\nsensor-7\n", "",
     nullptr},
    {"get_absent_key_prints_nothing", Setup::kSample, nullptr,
     {"get", "FILE", "network", "host", "proxy"}, 1, "",
     "vexlo-param: Key 'proxy' is not found in group 'network' of {FILE}\n", nullptr},
    {"get_default_for_a_missing_group", Setup::kSample, nullptr,
     {"get", "--default=x", "FILE", "wifi", "ssid", "key"}, 0, "x\nx\n", "", nullptr},
    {"get_default_for_a_missing_file", Setup::kNoFile, nullptr,
     {"get", "--default=x", "FILE", "network", "host"}, 0, "x\n", "", nullptr},
    {"get_missing_group", Setup::kSample, nullptr, {"get", "FILE", "wifi", "ssid"}, 1, "",
     "vexlo-param: Group 'wifi' is not found in {FILE}\n", nullptr},
    {"get_missing_file", Setup::kNoFile, nullptr, {"get", "FILE", "network", "host"}, 1, "",
     "vexlo-param: File {FILE} does not exist\n", nullptr},
    {"get_bool", Setup::kSample, nullptr, {"get", "--type=bool", "FILE", "network", "dhcp"}, 0,
     "true\n", "", nullptr},
    {"get_int", Setup::kSample, nullptr, {"get", "--type=int", "FILE", "network", "port"}, 0,
     "8080\n", "", nullptr},
    {"get_int64", Setup::kSample, nullptr,
     {"get", "--type", "int64", "FILE", "calibration", "offset"}, 0, "-1500000000000\n", "",
     nullptr},
    {"get_double_as_glib_writes_it", Setup::kSample, nullptr,
     {"get", "--type=double", "FILE", "calibration", "gain"}, 0, "0.10000000000000001\n", "",
     nullptr},
    {"get_typed_default_in_the_file_form", Setup::kSample, nullptr,
     {"get", "--type=bool", "--default=1", "FILE", "network", "wifi"}, 0, "true\n", "", nullptr},
    {"get_value_that_does_not_convert", Setup::kSample, nullptr,
     {"get", "--type=int", "FILE", "network", "port", "host"}, 3, "",
     "vexlo-param: {FILE}: group 'network': Invalid int value 'sensor-7' for key 'host': "
     "expected a decimal integer from -2147483648 to 2147483647\n",
     nullptr},
    {"get_int_with_letters_names_the_value", Setup::kFile, "[network]\nhost=h\nport=80x\n",
     {"get", "--type=int", "FILE", "network", "port"}, 3, "",
     "vexlo-param: {FILE}: group 'network': Invalid int value '80x' for key 'port': expected a "
     "decimal integer from -2147483648 to 2147483647\n",
     nullptr},
    {"get_negative_as_uint64", Setup::kFile, "[g]\nneg=-5\n",
     {"get", "--type=uint64", "FILE", "g", "neg"}, 3, "",
     "vexlo-param: {FILE}: group 'g': Invalid uint64 value '-5' for key 'neg': expected a decimal "
     "integer from 0 to 18446744073709551615\n",
     nullptr},
    {"get_beyond_int64", Setup::kFile, "[g]\nbig=9223372036854775808\n",
     {"get", "--type=int64", "FILE", "g", "big"}, 3, "",
     "vexlo-param: {FILE}: group 'g': Invalid int64 value '9223372036854775808' for key 'big': "
     "expected a decimal integer from -9223372036854775808 to 9223372036854775807\n",
     nullptr},
    {"get_double_overflow", Setup::kFile, "[g]\nhuge=1e400\n",
     {"get", "--type=double", "FILE", "g", "huge"}, 3, "",
     "vexlo-param: {FILE}: group 'g': Invalid double value '1e400' for key 'huge': expected a "
     "finite decimal number\n",
     nullptr},
    {"get_bool_names_the_accepted_forms", Setup::kFile, "[g]\nok=true\nb=yes\n",
     {"get", "--type=bool", "FILE", "g", "ok", "b"}, 3, "",
     "vexlo-param: {FILE}: group 'g': Invalid bool value 'yes' for key 'b': expected true, false, "
     "1 or 0\n",
     nullptr},
    {"get_value_with_control_characters_is_shown_escaped", Setup::kFile,
     "[g]\nn=1\\n2\x1b[0m\n", {"get", "--type=int", "FILE", "g", "n"}, 3, "",
     "vexlo-param: {FILE}: group 'g': Invalid int value '1\\n2\\x1b[0m' for key 'n': expected a "
     "decimal integer from -2147483648 to 2147483647\n",
     nullptr},
    {"get_string_that_cannot_be_read_keeps_the_library_words", Setup::kFile, kUnreadableValue,
     {"get", "FILE", "g", "s"}, 3, "",
     "vexlo-param: {FILE}: group 'g': Error getting param value s from group g. 'Key file "
     "contains key \u201cs\u201d which has a value that cannot be interpreted.'\n",
     nullptr},
    {"get_default_that_does_not_parse", Setup::kSample, nullptr,
     {"get", "--type=int", "--default=many", "FILE", "network", "port"}, 3, "",
     "vexlo-param: {FILE}: Invalid int value 'many' for --default: expected a decimal integer from "
     "-2147483648 to 2147483647\n",
     nullptr},
    {"get_shell_lines_for_eval", Setup::kSample, nullptr,
     {"get", "--shell", "FILE", "network", "host", "label", "quote", "empty"}, 0,
     "host='sensor-7'\nlabel='factory default'\nquote='it'\\''s'\nempty=''\n", "", nullptr},
    {"get_shell_refuses_a_key_that_is_no_name", Setup::kSample, nullptr,
     {"get", "--shell", "FILE", "network", "host", "2nd"}, 2, "",
     usage("'2nd' is not a shell variable name", kUsageGet), nullptr},
    {"get_unknown_type", Setup::kSample, nullptr,
     {"get", "--type=float", "FILE", "network", "host"}, 2, "",
     usage("unknown type 'float'", kUsageGet), nullptr},
    {"get_missing_key", Setup::kSample, nullptr, {"get", "FILE", "network"}, 2, "",
     usage("missing KEY", kUsageGet), nullptr},
    {"get_unknown_option", Setup::kSample, nullptr,
     {"get", "--verbose", "FILE", "network", "host"}, 2, "",
     usage("unknown option '--verbose'", kUsageGet), nullptr},
    {"get_option_without_value", Setup::kSample, nullptr,
     {"get", "FILE", "network", "host", "--type"}, 2, "",
     usage("option '--type' needs a value", kUsageGet), nullptr},
    {"get_key_after_double_dash", Setup::kSample, nullptr,
     {"get", "FILE", "network", "--", "--type"}, 1, "",
     "vexlo-param: Key '--type' is not found in group 'network' of {FILE}\n", nullptr},
    {"get_from_a_file_that_does_not_parse", Setup::kFile, "not a parameter file\n",
     {"get", "FILE", "network", "host"}, 4, "",
     "vexlo-param: Error getting content from file, {FILE}. '...", nullptr},
    {"get_from_a_directory", Setup::kDirectory, nullptr, {"get", "FILE", "network", "host"}, 5, "",
     "vexlo-param: Error getting content from file, {FILE}. '...", nullptr},
    // groups
    {"groups_in_file_order", Setup::kSample, nullptr, {"groups", "FILE"}, 0,
     "network\ncalibration\n", "", nullptr},
    {"groups_of_a_missing_file", Setup::kNoFile, nullptr, {"groups", "FILE"}, 1, "",
     "vexlo-param: {FILE} file does not exist\n", nullptr},
    {"groups_too_many_arguments", Setup::kSample, nullptr, {"groups", "FILE", "network"}, 2, "",
     usage("too many arguments", "Try 'vexlo-param groups --help' for more information.\n")
     ,
     nullptr},
    // set
    {"set_creates_the_file", Setup::kNoFile, nullptr,
     {"set", "FILE", "network", "host=sensor-7", "--int", "port=8080", "--bool", "dhcp=true"}, 0,
     "", "", "[network]\nhost=sensor-7\nport=8080\ndhcp=true\n"},
    {"set_keeps_the_other_keys_and_groups", Setup::kSample, nullptr,
     {"set", "FILE", "network", "port=80"}, 0, "", "", kSampleNewPort.c_str()},
    // A new key goes right below its group's last key, above the comment of the group after it.
    {"set_new_keys_below_the_last_key", Setup::kFile,
     "[styling]\n# no syntax highlighting yet\n\n[settings]\na=1\n\n",
     {"set", "FILE", "styling", "x=1", "y=2"}, 0, "", "",
     "[styling]\nx=1\ny=2\n# no syntax highlighting yet\n\n[settings]\na=1\n\n"},
    {"batch_new_key_after_a_group_removal", Setup::kFile,
     "[a]\nk=1\n\n[b]\nn=1\n\n# about c\n[c]\nz=3\n\n", {"batch", "FILE"}, 0, "", "",
     "[a]\nk=1\nnew=2\n\n# about c\n[c]\nz=3\nlast=3\n\n", "remove b\nset a new=2\nset c last=3\n"},
    {"set_key_ends_at_the_first_equals", Setup::kNoFile, nullptr,
     {"set", "FILE", "g", "url=a=b", "empty="}, 0, "", "", "[g]\nurl=a=b\nempty=\n"},
    {"set_key_named_twice_keeps_the_last", Setup::kNoFile, nullptr,
     {"set", "FILE", "g", "k=1", "--int", "k=2"}, 0, "", "", "[g]\nk=2\n"},
    {"set_refused_name_writes_no_pair", Setup::kSample, nullptr,
     {"set", "FILE", "network", "host=other", "#note=1"}, 3, "",
     "vexlo-param: {FILE}: group 'network', key '#note': Invalid key name #note\n", nullptr},
    {"set_refused_group_name", Setup::kNoFile, nullptr, {"set", "FILE", "a]b", "k=1"}, 3, "",
     "vexlo-param: {FILE}: group 'a]b', key 'k': Invalid group name a]b\n", nullptr},
    {"set_string_not_utf8", Setup::kNoFile, nullptr, {"set", "FILE", "g", "k=\xff"}, 3, "",
     "vexlo-param: {FILE}: group 'g', key 'k': String not UTF-8\n", nullptr},
    {"set_key_with_a_trailing_space_is_quoted", Setup::kNoFile, nullptr,
     {"set", "FILE", "g", "k =1"}, 3, "",
     "vexlo-param: {FILE}: group 'g', key 'k ': Invalid key name k \n", nullptr},
    {"set_value_refused_before_anything_is_written", Setup::kSample, nullptr,
     {"set", "FILE", "network", "host=other", "--int", "port=80x"}, 3, "",
     "vexlo-param: {FILE}: Invalid int value '80x' for key 'port': expected a decimal integer "
     "from "
     "-2147483648 to 2147483647\n",
     nullptr},
    {"set_pair_without_equals", Setup::kSample, nullptr, {"set", "FILE", "network", "host"}, 2,
     "", usage("'host' is not a KEY=VALUE pair", kUsageSet), nullptr},
    {"set_typed_pair_without_equals", Setup::kSample, nullptr,
     {"set", "FILE", "network", "--int", "port"}, 2, "",
     usage("'port' is not a KEY=VALUE pair", kUsageSet), nullptr},
    {"set_typed_option_without_pair", Setup::kSample, nullptr,
     {"set", "FILE", "network", "--int"}, 2, "",
     usage("option '--int' needs a KEY=VALUE pair", kUsageSet), nullptr},
    {"set_missing_pairs", Setup::kSample, nullptr, {"set", "FILE", "network"}, 2, "",
     usage("missing KEY=VALUE pairs", kUsageSet), nullptr},
    {"set_missing_group", Setup::kSample, nullptr, {"set", "FILE"}, 2, "",
     usage("missing GROUP", kUsageSet), nullptr},
    {"set_mode_not_octal", Setup::kSample, nullptr,
     {"set", "--mode=0648", "FILE", "network", "port=80"}, 2, "",
     usage("invalid mode '0648': expected octal permissions such as 0640", kUsageSet),
     nullptr},
    {"set_mode_beyond_the_permission_bits", Setup::kSample, nullptr,
     {"set", "--mode", "01777", "FILE", "network", "port=80"}, 2, "",
     usage("invalid mode '01777': expected octal permissions such as 0640", kUsageSet),
     nullptr},
    {"set_mode_zero_is_refused_by_the_library", Setup::kSample, nullptr,
     {"set", "--mode=0", "FILE", "network", "port=80"}, 3, "",
     "vexlo-param: {FILE}: Invalid file mode 0\n", nullptr},
    {"set_into_a_file_that_does_not_parse", Setup::kFile, "not a parameter file\n",
     {"set", "FILE", "g", "k=1"}, 4, "",
     "vexlo-param: Error getting content from file, {FILE}. '...", nullptr},
    {"set_in_a_missing_directory", Setup::kMissingDirectory, nullptr,
     {"set", "FILE", "g", "k=1"}, 1, "", "vexlo-param: Error writing file, {FILE}, to disk. '...",
     nullptr},
    {"set_onto_a_directory", Setup::kDirectory, nullptr, {"set", "FILE", "g", "k=1"}, 5, "",
     "vexlo-param: Error getting content from file, {FILE}. '...", nullptr},
    // remove
    {"remove_a_key", Setup::kSample, nullptr, {"remove", "FILE", "calibration", "gain"}, 0, "", "",
     kSampleNoGain.c_str()},
    {"remove_a_group", Setup::kSample, nullptr, {"remove", "FILE", "calibration"}, 0, "", "",
     kSampleNoCalibration.c_str()},
    {"remove_an_absent_key", Setup::kSample, nullptr, {"remove", "FILE", "network", "proxy"}, 1,
     "", "vexlo-param: Key 'proxy' is not found in group 'network' of {FILE}\n", nullptr},
    {"remove_an_absent_group", Setup::kSample, nullptr, {"remove", "FILE", "wifi"}, 1, "",
     "vexlo-param: Group 'wifi' is not found in {FILE}\n", nullptr},
    {"remove_from_a_missing_file", Setup::kNoFile, nullptr, {"remove", "FILE", "network"}, 1, "",
     "vexlo-param: {FILE} file does not exist\n", nullptr},
    {"remove_too_many_arguments", Setup::kSample, nullptr,
     {"remove", "FILE", "network", "host", "port"}, 2, "",
     usage("too many arguments", "Try 'vexlo-param remove --help' for more information.\n")
     ,
     nullptr},
    // keys
    {"keys_in_file_order", Setup::kSample, nullptr, {"keys", "FILE", "network"}, 0,
     "host\nport\ndhcp\nlabel\nempty\nquote\n", "", nullptr},
    {"keys_null_terminated", Setup::kSample, nullptr, {"keys", "-z", "FILE", "calibration"}, 0,
     fields({"gain", "offset"}), "", nullptr},
    {"keys_each_once_with_translations", Setup::kFile, "[g]\nb=1\nName=x\nName[de]=y\nb=2\n",
     {"keys", "--null", "FILE", "g"}, 0, fields({"b", "Name", "Name[de]"}), "", nullptr},
    {"keys_of_a_missing_group", Setup::kSample, nullptr, {"keys", "FILE", "wifi"}, 1, "",
     "vexlo-param: Group 'wifi' is not found in {FILE}\n", nullptr},
    {"keys_of_a_missing_file", Setup::kNoFile, nullptr, {"keys", "FILE", "g"}, 1, "",
     "vexlo-param: {FILE} file does not exist\n", nullptr},
    {"keys_of_a_file_that_does_not_start_with_a_group", Setup::kFile, kNoGroupFirst,
     {"keys", "FILE", "g"}, 4, "", std::string("vexlo-param: ") + kNoGroupFirstMessage, nullptr},
    {"keys_from_standard_input", Setup::kNoFile, nullptr, {"keys", "-", "g"}, 0, "a\nb\n", "",
     nullptr, "[g]\na=1\nb=2\n"},
    {"keys_missing_group_operand", Setup::kSample, nullptr, {"keys", "FILE"}, 2, "",
     usage("missing FILE or GROUP", "Try 'vexlo-param keys --help' for more information.\n"),
     nullptr},
    // show
    {"show_every_group", Setup::kSample, nullptr, {"show", "FILE"}, 0,
     "[network]\nhost=sensor-7\nport=8080\ndhcp=true\nlabel=factory default\nempty=\n"
     "quote=it's\n[calibration]\ngain=0.10000000000000001\noffset=-1500000000000\n",
     "", nullptr},
    {"show_one_group_escaped", Setup::kFile, "[g]\nm=one\\ntwo\nlead=\\s x\nback=a\\\\b\n[h]\n",
     {"show", "FILE", "g"}, 0, "[g]\nm=one\\ntwo\nlead=\\s x\nback=a\\\\b\n", "", nullptr},
    {"show_null_terminated_unescaped", Setup::kFile, "[g]\nm=one\\ntwo\n[h]\nk=\n",
     {"show", "-z", "FILE"}, 0, fields({"g", "m", "one\ntwo", "h", "k", ""}), "", nullptr},
    {"show_shell", Setup::kSample, nullptr, {"show", "--shell", "--prefix=NET_", "FILE", "network"},
     0,
     "NET_host='sensor-7'\nNET_port='8080'\nNET_dhcp='true'\nNET_label='factory default'\n"
     "NET_empty=''\nNET_quote='it'\\''s'\n",
     "", nullptr},
    {"show_shell_null_terminated", Setup::kFile, "[g]\nm=one\\ntwo\n",
     {"show", "--shell", "-z", "--prefix", "G_", "FILE", "g"}, 0, fields({"G_m='one\ntwo'"}), "",
     nullptr},
    {"show_shell_needs_a_group", Setup::kSample, nullptr,
     {"show", "--shell", "--prefix=NET_", "FILE"}, 2, "",
     usage("--shell needs GROUP", kUsageShow), nullptr},
    {"show_shell_needs_a_prefix", Setup::kSample, nullptr, {"show", "--shell", "FILE", "network"},
     2, "",
     usage("--shell needs --prefix, such as --prefix=NET_, so that the file cannot choose the "
           "variables' names",
           kUsageShow),
     nullptr},
    {"show_shell_prefix_must_end_in_an_underscore", Setup::kSample, nullptr,
     {"show", "--shell", "--prefix=P", "FILE", "network"}, 2, "",
     usage("invalid prefix 'P': expected a shell variable name ending in '_', such as NET_",
           kUsageShow),
     nullptr},
    {"show_shell_prefix_must_be_a_name", Setup::kSample, nullptr,
     {"show", "--shell", "--prefix=1_", "FILE", "network"}, 2, "",
     usage("invalid prefix '1_': expected a shell variable name ending in '_', such as NET_",
           kUsageShow),
     nullptr},
    {"show_shell_empty_prefix", Setup::kSample, nullptr,
     {"show", "--shell", "--prefix=", "FILE", "network"}, 2, "",
     usage("invalid prefix '': expected a shell variable name ending in '_', such as NET_",
           kUsageShow),
     nullptr},
    {"show_prefix_without_shell", Setup::kSample, nullptr,
     {"show", "--prefix=NET_", "FILE", "network"}, 2, "", usage("--prefix is for --shell", kUsageShow),
     nullptr},
    {"show_shell_refuses_a_translation", Setup::kFile, "[g]\nName[de]=x\n",
     {"show", "--shell", "--prefix=G_", "FILE", "g"}, 3, "",
     "vexlo-param: {FILE}: group 'g', key 'Name[de]': 'G_Name[de]' is not a shell variable name, "
     "for --shell\n",
     nullptr},
    {"show_shell_refuses_a_dash", Setup::kFile, "[g]\nok=1\nmax-rate=9\n",
     {"show", "--shell", "--prefix=G_", "FILE", "g"}, 3, "",
     "vexlo-param: {FILE}: group 'g', key 'max-rate': 'G_max-rate' is not a shell variable name, "
     "for --shell\n",
     nullptr},
    {"show_shell_refuses_a_dot", Setup::kFile, "[g]\nnet.ipv4=1\n",
     {"show", "--shell", "--prefix=G_", "FILE", "g"}, 3, "",
     "vexlo-param: {FILE}: group 'g', key 'net.ipv4': 'G_net.ipv4' is not a shell variable name, "
     "for --shell\n",
     nullptr},
    {"show_shell_refuses_non_ascii", Setup::kFile, "[g]\ngr\xc3\xb6\xc3\x9f" "e=1\n",
     {"show", "--shell", "--prefix=G_", "FILE", "g"}, 3, "",
     "vexlo-param: {FILE}: group 'g', key 'gr\xc3\xb6\xc3\x9f" "e': 'G_gr\xc3\xb6\xc3\x9f" "e' is not "
     "a shell variable name, for --shell\n",
     nullptr},
    {"show_a_missing_group", Setup::kSample, nullptr, {"show", "FILE", "wifi"}, 1, "",
     "vexlo-param: Group 'wifi' is not found in {FILE}\n", nullptr},
    {"show_a_file_that_does_not_start_with_a_group", Setup::kFile, kNoGroupFirst,
     {"show", "FILE"}, 4, "", std::string("vexlo-param: ") + kNoGroupFirstMessage, nullptr},
    {"show_standard_input", Setup::kNoFile, nullptr, {"show", "-"}, 0, "[a]\nk=1\n", "", nullptr,
     "[a]\nk=1\n"},
    {"show_every_group_of_an_empty_file", Setup::kFile, "", {"show", "FILE"}, 0, "", "", nullptr},
    {"show_every_group_of_a_missing_file", Setup::kNoFile, nullptr, {"show", "FILE"}, 1, "",
     "vexlo-param: {FILE} file does not exist\n", nullptr},
    {"show_a_group_of_a_missing_file", Setup::kNoFile, nullptr, {"show", "FILE", "g"}, 1, "",
     "vexlo-param: {FILE} file does not exist\n", nullptr},
    {"show_every_group_in_a_missing_directory", Setup::kMissingDirectory, nullptr,
     {"show", "FILE"}, 1, "", "vexlo-param: {FILE} file does not exist\n", nullptr},
    {"show_every_group_of_a_directory", Setup::kDirectory, nullptr, {"show", "FILE"}, 5, "",
     "vexlo-param: Error getting content from file, {FILE}. '\u201c{FILE}\u201d is a directory, "
     "not a regular file'\n",
     nullptr},
    {"show_every_group_of_a_fifo", Setup::kFifo, nullptr, {"show", "FILE"}, 5, "",
     "vexlo-param: Error getting content from file, {FILE}. '\u201c{FILE}\u201d is a named pipe "
     "(FIFO), not a regular file'\n",
     nullptr},
    {"show_a_group_with_a_value_that_cannot_be_read", Setup::kFile, kUnreadableValue,
     {"show", "FILE", "g"}, 3, "", kUnreadableValueMessage, nullptr},
    {"show_every_group_with_a_value_that_cannot_be_read", Setup::kFile, kUnreadableValue,
     {"show", "FILE"}, 3, "", kUnreadableValueMessage, nullptr},
    {"show_every_group_with_a_value_not_utf8", Setup::kFile, "[a]\nk=1\n[g]\ns=\xff\n",
     {"show", "FILE"}, 4, "",
     "vexlo-param: {FILE}: Error getting param value s from group g. 'Key file contains key "
     "\u201cs\u201d with value \u201c\ufffd\u201d which is not UTF-8'\n",
     nullptr},
    // groups, get: -z and standard input
    {"groups_null_terminated", Setup::kSample, nullptr, {"groups", "-z", "FILE"}, 0,
     fields({"network", "calibration"}), "", nullptr},
    {"groups_of_standard_input_that_does_not_parse", Setup::kNoFile, nullptr, {"groups", "-"}, 4,
     "",
     "vexlo-param: Error getting content from file, standard input. 'Key file does not start "
     "with a group' (line 1: 'k=1')\n",
     nullptr, "k=1\n"},
    {"get_null_terminated", Setup::kSample, nullptr, {"get", "-z", "FILE", "network", "host", "label"},
     0, fields({"sensor-7", "factory default"}), "", nullptr},
    {"get_from_standard_input", Setup::kNoFile, nullptr, {"get", "-", "network", "port"}, 0,
     "8080\n", "", nullptr, kSample},
    {"get_from_empty_standard_input", Setup::kNoFile, nullptr, {"get", "-", "network", "port"}, 1,
     "", "vexlo-param: Group 'network' is not found in standard input\n", nullptr, ""},
    {"get_from_a_file_that_does_not_start_with_a_group", Setup::kFile, kNoGroupFirst,
     {"get", "FILE", "g", "k"}, 4, "", std::string("vexlo-param: ") + kNoGroupFirstMessage,
     nullptr},
    {"get_default_does_not_hide_a_file_that_does_not_parse", Setup::kFile, kNoGroupFirst,
     {"get", "--default=x", "FILE", "g", "k"}, 4, "",
     std::string("vexlo-param: ") + kNoGroupFirstMessage, nullptr},
    // set keeps the mode; a file that does not parse is exit 4 there too
    {"set_keeps_an_existing_mode", Setup::kSample, nullptr, {"set", "FILE", "network", "port=80"},
     0, "", "", kSampleNewPort.c_str(), "", 0600},
    {"set_into_a_file_that_does_not_start_with_a_group", Setup::kFile, kNoGroupFirst,
     {"set", "FILE", "g", "k=2"}, 4, "", std::string("vexlo-param: ") + kNoGroupFirstMessage,
     nullptr},
    {"set_refuses_standard_input", Setup::kSample, nullptr, {"set", "-", "g", "k=1"}, 2, "",
     usage("FILE '-' is standard input, which cannot be written", kUsageSet), nullptr},
    // remove --force
    {"remove_force_an_absent_key", Setup::kSample, nullptr,
     {"remove", "--force", "FILE", "network", "proxy"}, 0, "", "", nullptr},
    {"remove_force_an_absent_group", Setup::kSample, nullptr, {"remove", "--force", "FILE", "wifi"},
     0, "", "", nullptr},
    {"remove_force_from_a_missing_file", Setup::kNoFile, nullptr,
     {"remove", "--force", "FILE", "network"}, 0, "", "", nullptr},
    {"remove_force_still_removes", Setup::kSample, nullptr,
     {"remove", "FILE", "--force", "calibration", "gain"}, 0, "", "", kSampleNoGain.c_str(),
     "", 0600},
    {"remove_force_does_not_hide_a_file_that_does_not_parse", Setup::kFile, kNoGroupFirst,
     {"remove", "--force", "FILE", "g"}, 4, "", std::string("vexlo-param: ") + kNoGroupFirstMessage,
     nullptr},
    // batch
    {"batch_applies_every_line_in_one_write", Setup::kSample, nullptr, {"batch", "FILE"}, 0, "", "",
     kBatchResult.c_str(),
     "set network --int port=80 --bool dhcp=false\n# a comment\n\n  remove calibration\n"
     "set wifi 'ssid=my net'\n",
     0600},
    {"batch_refused_last_line_writes_nothing", Setup::kSample, nullptr, {"batch", "FILE"}, 3, "",
     "vexlo-param: {FILE}: line 3: group 'network', key 'k ': Invalid key name k \n", nullptr,
     "set network port=80\nremove calibration\nset network 'k =1'\n"},
    {"batch_absent_key_names_its_line", Setup::kSample, nullptr, {"batch", "FILE"}, 1, "",
     "vexlo-param: line 2: Key 'proxy' is not found in group 'network' of {FILE}\n", nullptr,
     "set network port=80\nremove network proxy\n"},
    {"batch_value_refused_names_its_line", Setup::kSample, nullptr, {"batch", "FILE"}, 3, "",
     "vexlo-param: {FILE}: line 1: Invalid int value '80x' for key 'port': expected a decimal "
     "integer from -2147483648 to 2147483647\n",
     nullptr, "set network --int port=80x\n"},
    {"batch_unknown_command", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 2: unknown command 'frobnicate': expected 'set' or 'remove'\n",
     nullptr, "set network port=80\nfrobnicate x\n"},
    {"batch_unknown_option_in_a_line", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: unknown option '--verbose'\n", nullptr,
     "set network --verbose port=80\n"},
    {"batch_pair_without_equals", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: 'port' is not a KEY=VALUE pair\n", nullptr,
     "set network port\n"},
    {"batch_remove_with_too_many_words", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: too many arguments\n", nullptr, "remove network host port\n"},
    {"batch_broken_quoting", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: ...", nullptr, "set network 'k=1\n"},
    {"batch_into_a_file_that_does_not_start_with_a_group", Setup::kFile, kNoGroupFirst,
     {"batch", "FILE"}, 4, "", std::string("vexlo-param: ") + kNoGroupFirstMessage, nullptr,
     "set g k=2\n"},
    {"batch_creates_the_file", Setup::kNoFile, nullptr, {"batch", "FILE"}, 0, "", "",
     "[a]\nx=1\n\n[b]\ny=true\n", "set a x=1\nset b --bool y=1\n"},
    {"batch_refuses_standard_input_as_file", Setup::kSample, nullptr, {"batch", "-"}, 2, "",
     usage("FILE '-' is standard input, which takes the changes",
           "Try 'vexlo-param batch --help' for more information.\n"),
     nullptr, ""},
    // batch: CR LF line ends, and lines that a shell would read otherwise
    {"batch_takes_crlf_line_ends", Setup::kSample, nullptr, {"batch", "FILE"}, 0, "", "",
     kSampleNewPortNoCalibration.c_str(),
     "# edited elsewhere\r\nset network --int port=80\r\n\r\nremove calibration\r\n"},
    {"batch_takes_a_last_line_without_an_end", Setup::kSample, nullptr, {"batch", "FILE"}, 0, "",
     "",
     kSampleNewPortNoCalibration.c_str(), "set network --int port=80\r\nremove calibration"},
    {"batch_refuses_a_carriage_return_inside_a_line", Setup::kSample, nullptr, {"batch", "FILE"}, 2,
     "",
     "vexlo-param: {FILE}: line 1: a control character (0x0d): use -z for a value that holds one\n",
     nullptr, "set network 'host=a\rb'\n"},
    {"batch_refuses_an_escape_character", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 2: a control character (0x1b): use -z for a value that holds one\n",
     nullptr, "set network port=80\nset network 'host=\x1b[2J'\n"},
    {"batch_refuses_an_unquoted_semicolon", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: an unquoted ';', which a shell would take for an operator: "
     "quote it, or use -z\n",
     nullptr, "set network host=x;remove calibration\n"},
    {"batch_refuses_an_unquoted_pipe", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: an unquoted '|', which a shell would take for an operator: "
     "quote it, or use -z\n",
     nullptr, "set network host=a|b\n"},
    {"batch_refuses_an_unquoted_dollar", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: an unquoted '$', which a shell would expand: use single quotes, "
     "or -z\n",
     nullptr, "set network host=$HOSTNAME\n"},
    {"batch_refuses_a_command_substitution_in_double_quotes", Setup::kSample, nullptr,
     {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: '$' inside double quotes, which a shell would expand: use "
     "single quotes, or -z\n",
     nullptr, "set network \"host=$(id)\"\n"},
    {"batch_refuses_a_backquote", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: an unquoted '`', which a shell would expand: use single quotes, "
     "or -z\n",
     nullptr, "set network host=`id`\n"},
    {"batch_refuses_a_comment_after_a_tab", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: a '#' after a tab, which a shell would take for a comment: "
     "quote it, or put a space before it\n",
     nullptr, "set network port=80\t#note\n"},
    // A line is refused where a shell would expand a pattern, a brace list or a home directory.
    {"batch_refuses_an_unquoted_star", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: an unquoted '*', which a shell would expand: quote it, or use "
     "-z\n",
     nullptr, "set network host=*\n"},
    {"batch_refuses_an_unquoted_question_mark", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: an unquoted '?', which a shell would expand: quote it, or use "
     "-z\n",
     nullptr, "set network host=a?\n"},
    {"batch_refuses_an_unquoted_bracket", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: an unquoted '[', which a shell would expand: quote it, or use "
     "-z\n",
     nullptr, "remove [network]\n"},
    {"batch_refuses_an_unquoted_brace", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: an unquoted '{', which a shell would expand: quote it, or use "
     "-z\n",
     nullptr, "set network host={a,b}\n"},
    {"batch_refuses_a_tilde_starting_a_word", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 2: an unquoted '~' at the start of a word or after '=', which a "
     "shell would expand to a home directory: quote it, or use -z\n",
     nullptr, "set network port=80\nremove ~root\n"},
    {"batch_refuses_a_tilde_after_the_equals_sign", Setup::kSample, nullptr, {"batch", "FILE"}, 2,
     "",
     "vexlo-param: {FILE}: line 1: an unquoted '~' at the start of a word or after '=', which a "
     "shell would expand to a home directory: quote it, or use -z\n",
     nullptr, "set network host=~/x\n"},
    {"batch_stores_quoted_pattern_characters_as_written", Setup::kFile, "[g]\nk=1\n",
     {"batch", "FILE"}, 0, "", "", "[g]\nk=*?[~{\nm=a~b\\\\*\n",
     "set g 'k=*?[~{' m=a~b\\\\\\*\n"},
    {"batch_takes_what_quotes_keep_literal", Setup::kSample, nullptr, {"batch", "FILE"}, 0, "", "",
     kSampleQuotedLiterals.c_str(),
     "set network 'price=$5;a|b' semi=x\\;y 'tab=a\tb' # a comment after a space\n"},
    {"batch_refuses_a_nul_byte_in_lines", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: the changes on standard input hold a NUL byte; use -z for "
     "NUL-separated records\n",
     nullptr, "set\0network\0host\0x\0"s},
    // batch -z: records of NUL-ended fields
    {"batch_z_value_with_a_newline_and_a_second_command", Setup::kSample, nullptr,
     {"batch", "-z", "FILE"}, 0, "", "",
     kSampleHostWithNewline.c_str(),
     "set\0network\0host\0evil\nremove calibration\0"s},
    {"batch_z_value_with_spaces_and_a_pair", Setup::kSample, nullptr, {"batch", "--null", "FILE"},
     0, "", "", kSampleHostWithPair.c_str(),
     "set\0network\0host\0x dhcp=false\0"s},
    {"batch_z_typed_records", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 0, "", "",
     kSampleTypedRecords.c_str(),
     "set-int\0network\0port\0" "0080\0set-bool\0network\0dhcp\0" "0\0"s},
    {"batch_z_removal_records", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 0, "", "",
     kSampleRemovedRecords.c_str(), "remove\0network\0label\0remove-group\0calibration\0"s},
    {"batch_z_empty_value", Setup::kNoFile, nullptr, {"batch", "-z", "FILE"}, 0, "", "",
     "[g]\nk=\n", "set\0g\0k\0\0"s},
    {"batch_z_last_field_without_a_nul", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 2, "",
     "vexlo-param: {FILE}: the last field on standard input is not ended by a NUL\n", nullptr,
     "set\0network\0host\0cut sh"s},
    {"batch_z_record_cut_short", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 2, "",
     "vexlo-param: {FILE}: record 2: 'set' needs GROUP, KEY and VALUE, but the input ends first\n",
     nullptr, "remove-group\0calibration\0set\0network\0host\0"s},
    {"batch_z_removal_cut_short", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 2, "",
     "vexlo-param: {FILE}: record 1: 'remove' needs GROUP and KEY, but the input ends first\n",
     nullptr, "remove\0network\0"s},
    {"batch_z_unknown_command", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 2, "",
     "vexlo-param: {FILE}: record 2: unknown command 'set --int': expected 'set', 'set-TYPE', "
     "'remove' or 'remove-group'\n",
     nullptr, "set\0network\0host\0a\0set --int\0network\0port\0" "1\0"s},
    {"batch_z_unknown_type", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 2, "",
     "vexlo-param: {FILE}: record 1: unknown command 'set-float': expected 'set', 'set-TYPE', "
     "'remove' or 'remove-group'\n",
     nullptr, "set-float\0network\0gain\0" "1\0"s},
    {"batch_z_refused_value_names_its_record", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 3,
     "",
     "vexlo-param: {FILE}: record 2: Invalid int value '80x' for key 'port': expected a decimal "
     "integer from -2147483648 to 2147483647\n",
     nullptr, "set\0network\0host\0a\0set-int\0network\0port\0" "80x\0"s},
    {"batch_z_key_with_an_equals_sign", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 3, "",
     "vexlo-param: {FILE}: record 1: group 'network', key 'a=b': Invalid key name a=b\n", nullptr,
     "set\0network\0a=b\0" "1\0"s},
    {"batch_z_value_that_would_not_read_back", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 3,
     "",
     "vexlo-param: {FILE}: record 1: group 'network', key 'host': String value of key host would "
     "not read back as written\n",
     nullptr, "set\0network\0host\0\fx\0"s},
    {"batch_z_absent_key_names_its_record", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 1, "",
     "vexlo-param: record 1: Key 'proxy' is not found in group 'network' of {FILE}\n", nullptr,
     "remove\0network\0proxy\0"s},
    // --existing
    {"set_existing_replaces_a_value", Setup::kSample, nullptr,
     {"set", "--existing", "FILE", "network", "port=80"}, 0, "", "", kSampleNewPort.c_str()},
    {"set_existing_refuses_a_new_group", Setup::kSample, nullptr,
     {"set", "--existing", "FILE", "netwrok", "host=x"}, 1, "",
     "vexlo-param: Group 'netwrok' is not found in {FILE}\n", nullptr},
    {"set_existing_refuses_a_new_key", Setup::kSample, nullptr,
     {"set", "FILE", "network", "port=80", "hots=x", "--existing"}, 1, "",
     "vexlo-param: Key 'hots' is not found in group 'network' of {FILE}\n", nullptr},
    {"set_existing_on_a_missing_file", Setup::kNoFile, nullptr,
     {"set", "--existing", "FILE", "g", "k=1"}, 1, "", "vexlo-param: {FILE} file does not exist\n",
     nullptr},
    {"set_existing_on_a_file_that_does_not_parse", Setup::kFile, kNoGroupFirst,
     {"set", "--existing", "FILE", "g", "k=2"}, 4, "",
     std::string("vexlo-param: ") + kNoGroupFirstMessage, nullptr},
    {"batch_existing_line_sees_the_lines_before_it", Setup::kSample, nullptr, {"batch", "FILE"}, 0,
     "", "", kSampleWithWifi.c_str(), "set wifi ssid=a\nset --existing wifi ssid=b\n"},
    {"batch_existing_line_after_a_removal", Setup::kSample, nullptr, {"batch", "FILE"}, 1, "",
     "vexlo-param: line 2: Key 'port' is not found in group 'network' of {FILE}\n", nullptr,
     "remove network port\nset --existing network port=80\n"},
    {"batch_existing_line_after_a_group_removal", Setup::kSample, nullptr, {"batch", "FILE"}, 1,
     "", "vexlo-param: line 2: Group 'calibration' is not found in {FILE}\n", nullptr,
     "remove calibration\nset --existing calibration gain=1\n"},
    {"batch_existing_for_every_line", Setup::kSample, nullptr, {"batch", "--existing", "FILE"}, 1,
     "", "vexlo-param: line 2: Group 'netwrok' is not found in {FILE}\n", nullptr,
     "set network port=80\nset netwrok host=x\n"},
    {"batch_z_existing", Setup::kSample, nullptr, {"batch", "-z", "--existing", "FILE"}, 1, "",
     "vexlo-param: record 2: Key 'hots' is not found in group 'network' of {FILE}\n", nullptr,
     "set-int\0network\0port\0" "80\0set\0network\0hots\0x\0"s},
    // a FILE that names no file
    {"get_empty_file", Setup::kSample, nullptr, {"get", "", "network", "host"}, 2, "",
     usage("FILE is empty", kUsageGet), nullptr},
    {"get_default_with_an_empty_file", Setup::kSample, nullptr,
     {"get", "--default=x", "", "network", "host"}, 2, "", usage("FILE is empty", kUsageGet),
     nullptr},
    {"get_file_ending_in_a_slash", Setup::kSample, nullptr,
     {"get", "--default=x", "FILE/", "network", "host"}, 2, "",
     usage("FILE '{FILE}/' ends in '/', so it names a directory", kUsageGet), nullptr},
    {"set_empty_file", Setup::kSample, nullptr, {"set", "", "g", "k=1"}, 2, "",
     usage("FILE is empty", kUsageSet), nullptr},
    {"set_into_a_directory_with_a_slash", Setup::kDirectory, nullptr, {"set", "FILE/", "g", "k=1"},
     2, "", usage("FILE '{FILE}/' ends in '/', so it names a directory", kUsageSet), nullptr},
    {"batch_empty_file", Setup::kSample, nullptr, {"batch", ""}, 2, "",
     usage("FILE is empty", kUsageBatch), nullptr, "set g k=1\n"},
    {"batch_file_ending_in_a_slash", Setup::kNoFile, nullptr, {"batch", "FILE/"}, 2, "",
     usage("FILE '{FILE}/' ends in '/', so it names a directory", kUsageBatch), nullptr,
     "set g k=1\n"},
    {"remove_empty_file", Setup::kSample, nullptr, {"remove", "--force", "", "network"}, 2, "",
     usage("FILE is empty", kUsageRemove), nullptr},
    {"remove_file_ending_in_a_slash", Setup::kSample, nullptr, {"remove", "FILE/", "network"}, 2,
     "", usage("FILE '{FILE}/' ends in '/', so it names a directory", kUsageRemove), nullptr},
    {"remove_refuses_standard_input", Setup::kSample, nullptr, {"remove", "-", "network"}, 2, "",
     usage("FILE '-' is standard input, which cannot be written", kUsageRemove), nullptr},
    {"groups_empty_file", Setup::kSample, nullptr, {"groups", ""}, 2, "",
     usage("FILE is empty", kUsageGroups), nullptr},
    {"keys_file_ending_in_a_slash", Setup::kSample, nullptr, {"keys", "FILE/", "network"}, 2, "",
     usage("FILE '{FILE}/' ends in '/', so it names a directory", kUsageKeys), nullptr},
    {"show_empty_file", Setup::kSample, nullptr, {"show", ""}, 2, "",
     usage("FILE is empty", kUsageShow), nullptr},
    // a file that does not parse: the line the library stops at
    {"get_names_the_line_that_does_not_parse", Setup::kFile,
     "# settings\n[network]\nhost=a\n\nnot a pair\n[b]\nk=1\n", {"get", "FILE", "network", "host"},
     4, "",
     "vexlo-param: Error getting content from file, {FILE}. 'Key file contains line \u201cnot a "
     "pair\u201d which is not a key-value pair, group, or comment' (line 5: 'not a pair')\n",
     nullptr},
    {"groups_name_an_invalid_group_line", Setup::kFile, "[a]\nk=1\n[b\r\n",
     {"groups", "FILE"}, 4, "",
     "vexlo-param: Error getting content from file, {FILE}. 'Key file contains line \u201c[b\u201d "
     "which is not a key-value pair, group, or comment' (line 3: '[b')\n",
     nullptr},
    // Every message is escaped, whichever layer wrote it: exact bytes.
    {"set_escapes_a_refused_key_in_the_library_message", Setup::kSample, nullptr,
     {"set", "FILE", "g", "k\x1b[2J=v"}, 3, "",
     "vexlo-param: {FILE}: group 'g', key 'k\\x1b[2J': Invalid key name k\\x1b[2J\n"},
    {"get_escapes_the_line_the_key_file_layer_quotes", Setup::kFile, "[g]\n\a\xc2\x9bx\x9b\n",
     {"get", "FILE", "g", "k"}, 4, "",
     "vexlo-param: Error getting content from file, {FILE}. 'Key file contains line "
     "\u201c\\x07\\xc2\\x9bx\ufffd\u201d which is not a key-value pair, group, or comment' "
     "(line 2: '\\x07\\xc2\\x9bx\\x9b')\n"},
    {"set_escapes_the_line_of_a_file_that_does_not_parse", Setup::kFile, "[g]\n\a\xc2\x9bx\x9b\n",
     {"set", "FILE", "g", "k=v"}, 4, "",
     "vexlo-param: Error getting content from file, {FILE}. 'Key file contains line "
     "\u201c\\x07\\xc2\\x9bx\ufffd\u201d which is not a key-value pair, group, or comment' "
     "(line 2: '\\x07\\xc2\\x9bx\\x9b')\n"},
    {"batch_z_escapes_a_group_name_of_its_input", Setup::kSample, nullptr,
     {"batch", "-z", "--existing", "FILE"}, 1, "",
     "vexlo-param: record 1: Group 'g\\x1b]0;t\\x07\\n' is not found in {FILE}\n", nullptr,
     "set\0g\x1b]0;t\a\n\0k\0v\0"s},
    {"show_names_a_line_of_standard_input", Setup::kNoFile, nullptr, {"show", "-"}, 4, "",
     "vexlo-param: Error getting content from file, standard input. 'Key file contains line "
     "\u201c\\x1b]0;x\u201d which is not a key-value pair, group, or comment' "
     "(line 2: '\\x1b]0;x')\n",
     nullptr, "[a]\n\x1b]0;x\n"},
    {"batch_names_the_line_of_the_file_not_of_the_batch", Setup::kFile, "[a]\nk=1\n=v\n",
     {"batch", "FILE"}, 4, "",
     "vexlo-param: Error getting content from file, {FILE}. 'Key file contains line \u201c=v\u201d "
     "which is not a key-value pair, group, or comment' (line 3: '=v')\n",
     nullptr, "set a k=2\n"},
    // the tool
    {"no_command", Setup::kSample, nullptr, {}, 2, "", usage("missing command", kUsageTool),
     nullptr},
    {"unknown_command", Setup::kSample, nullptr, {"frobnicate", "FILE"}, 2, "",
     usage("unknown command 'frobnicate'", kUsageTool), nullptr},
    {"unknown_option_of_the_tool", Setup::kSample, nullptr, {"--verbose"}, 2, "",
     usage("unknown option '--verbose'", kUsageTool), nullptr},
    // bytes, in the C locale
    {"set_names_and_values_as_bytes", Setup::kNoFile, nullptr,
     {"set", "FILE", "K\xc3\xbc" "che", "gru\xc3\x9f=Gr\xc3\xbc\xc3\x9f" "e"}, 0, "", "",
     "[K\xc3\xbc" "che]\ngru\xc3\x9f=Gr\xc3\xbc\xc3\x9f" "e\n"},
    {"get_prints_bytes", Setup::kFile, "[K\xc3\xbc" "che]\ngru\xc3\x9f=Gr\xc3\xbc\xc3\x9f" "e\n",
     {"get", "FILE", "K\xc3\xbc" "che", "gru\xc3\x9f"}, 0, "Gr\xc3\xbc\xc3\x9f" "e\n", "", nullptr},
    {"get_default_as_bytes", Setup::kSample, nullptr,
     {"get", "--default=Gr\xc3\xbc\xc3\x9f" "e", "FILE", "network", "gru\xc3\x9f"}, 0,
     "Gr\xc3\xbc\xc3\x9f" "e\n", "", nullptr},
    {"message_names_bytes", Setup::kSample, nullptr,
     {"get", "FILE", "K\xc3\xbc" "che", "x"}, 1, "",
     "vexlo-param: Group 'K\xc3\xbc" "che' is not found in {FILE}\n", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Rows, ToolExitTest, ::testing::ValuesIn(kExitRows), table::RowName());

// ---- Values are parsed strictly for their type ------------------------------------------------

struct ValueRow {
  const char *name;
  const char *option;  // the typed-pair option of `set`
  const char *type;    // the same type for `get --type`
  // Placed right behind k= on the command line, so an empty text gives the argument k=, which is a
  // complete pair with an empty value and not a usage error.
  const char *text;
  const char *stored;  // the value as the file holds it; nullptr: refused
};

// For the integer types the rows stand at the edge of the range and one step beyond it: 2147483648
// is one more than an int can hold and is refused, while -2147483648 is stored. The text 010 is
// read as decimal and stored as 10, not as the octal 8. Spaces, trailing letters, hexadecimal,
// infinities and empty texts are refused instead of being read in part.
const ValueRow kValueRows[] = {
    {"int", "--int", "int", "8080", "8080"},
    {"int_smallest", "--int", "int", "-2147483648", "-2147483648"},
    {"int_plus_sign", "--int", "int", "+5", "5"},
    {"int_leading_zeros_are_decimal", "--int", "int", "010", "10"},
    {"int_too_large", "--int", "int", "2147483648", nullptr},
    {"int_trailing_letters", "--int", "int", "5x", nullptr},
    {"int_hexadecimal", "--int", "int", "0x10", nullptr},
    {"int_leading_space", "--int", "int", " 5", nullptr},
    {"int_empty", "--int", "int", "", nullptr},
    {"int64_smallest", "--int64", "int64", "-9223372036854775808", "-9223372036854775808"},
    {"int64_too_large", "--int64", "int64", "9223372036854775808", nullptr},
    {"uint64_largest", "--uint64", "uint64", "18446744073709551615", "18446744073709551615"},
    {"uint64_too_large", "--uint64", "uint64", "18446744073709551616", nullptr},
    {"uint64_negative", "--uint64", "uint64", "-1", nullptr},
    {"double_tenth_as_glib_writes_it", "--double", "double", "0.1", "0.10000000000000001"},
    {"double_exponent", "--double", "double", "-1e3", "-1000"},
    {"double_half", "--double", "double", "2.5", "2.5"},
    {"double_infinity", "--double", "double", "inf", nullptr},
    {"double_nan", "--double", "double", "nan", nullptr},
    {"double_overflow", "--double", "double", "1e999", nullptr},
    {"double_trailing_letters", "--double", "double", "1.5x", nullptr},
    {"double_leading_space", "--double", "double", " 1", nullptr},
    {"double_empty", "--double", "double", "", nullptr},
    {"bool_true", "--bool", "bool", "true", "true"},
    {"bool_false", "--bool", "bool", "false", "false"},
    {"bool_one", "--bool", "bool", "1", "true"},
    {"bool_zero", "--bool", "bool", "0", "false"},
    {"bool_yes", "--bool", "bool", "yes", nullptr},
    {"bool_upper_case", "--bool", "bool", "TRUE", nullptr},
    {"bool_empty", "--bool", "bool", "", nullptr},
};

// Gives the words with which the tool describes what it would have accepted for a type. Every name
// not listed falls through to the double's text. The same phrases are spelled out in kExitRows, so
// a change of the tool's wording has to be made in both places.
const char *expected_form(const std::string &type) {
  if (type == "bool")
    return "true, false, 1 or 0";
  if (type == "int")
    return "a decimal integer from -2147483648 to 2147483647";
  if (type == "int64")
    return "a decimal integer from -9223372036854775808 to 9223372036854775807";
  if (type == "uint64")
    return "a decimal integer from 0 to 18446744073709551615";
  return "a finite decimal number";
}

class ToolValueTest : public TempDirTest, public ::testing::WithParamInterface<ValueRow> {};

TEST_P(ToolValueTest, SetStoresTheValueOrRefusesIt) {
  // Each row is used in both directions: set must store the text in its normal form or refuse it,
  // and for a stored value get must then print that same form.
  const ValueRow &row = GetParam();
  const std::string file = path("params.conf");

  const ToolRun set = run_tool({"set", file, "g", row.option, std::string("k=") + row.text});

  // A refused value ends the test here, as there is nothing to read back. The message has to name
  // the type, the text as it was given and the key.
  if (row.stored == nullptr) {
    EXPECT_EQ(set.status, 3);
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(set.err, "vexlo-param: " + file + ": Invalid " + row.type + " value '" + row.text +
                           "' for key 'k': expected " + expected_form(row.type) + "\n");
    // The directory started out empty and must still be empty, so the value was checked before the
    // file or anything beside it was created.
    EXPECT_TRUE(list_dir(dir()).empty()) << "a refused value was written";
    return;
  }
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "");
  // The bytes are compared first, without the tool, so that a mistake which set and get both make
  // cannot cancel itself out.
  EXPECT_EQ(read_bytes(file), std::string("[g]\nk=") + row.stored + "\n");

  // What get sees is the stored form and not the text given to set: the row for +5 stores 5 and
  // prints 5, and 0.1 comes back as 0.10000000000000001, the spelling in the file.
  const ToolRun get = run_tool({"get", std::string("--type=") + row.type, file, "g", "k"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, std::string(row.stored) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, ToolValueTest, ::testing::ValuesIn(kValueRows), table::RowName());

// ---- Strings read back as they were set ------------------------------------------------------

class ToolRoundTripTest : public TempDirTest,
                          public ::testing::WithParamInterface<awkward::AwkwardString> {};

TEST_P(ToolRoundTripTest, GetPrintsWhatSetStored) {
  // The table gives each string twice, as the value to set and as the text the file must hold, and
  // both are checked. Without the look at the file, a wrong escape that the reader undoes again
  // would go unnoticed. The output has one newline more than the value, the one that get adds.
  const std::string file = path("params.conf");

  const ToolRun set = run_tool({"set", file, "g", std::string("s=") + GetParam().value});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(read_bytes(file), std::string("[g]\ns=") + GetParam().stored + "\n");

  const ToolRun get = run_tool({"get", file, "g", "s"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, std::string(GetParam().value) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Strings, ToolRoundTripTest, ::testing::ValuesIn(awkward::kAwkwardStrings),
                         table::RowName());

// ---- One call for all pairs, modes, links -----------------------------------------------------

using ToolTest = TempDirTest;

// The typed list is built at run time; on the 32-bit target a 64-bit value or a double after a
// 32-bit tag is aligned to an even register pair, so values of every width alternate here.
TEST_F(ToolTest, ValuesOfEveryTypeGoInOneCall) {
  const std::string file = path("params.conf");
  // The number 4294967297 is 2^32 + 1, so if only its lower half were passed on it would come out
  // as 1. The smallest int64 and the largest uint64 would likewise be recognisably changed by a
  // mix-up of halves or neighbours. Plain strings stand first and last, so that the start and the
  // end of the list are covered too.
  const ToolRun set = run_tool({"set", file, "mixed", "s=text", "--int64", "min=-9223372036854775808",
                            "--double", "d=2.5", "--bool", "b=true", "--uint64",
                            "max=18446744073709551615", "--int", "i=-7", "--double", "tenth=0.1",
                            "--int64", "big=4294967297", "t=end"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(read_bytes(file),
            "[mixed]\ns=text\nmin=-9223372036854775808\nd=2.5\nb=true\n"
            "max=18446744073709551615\ni=-7\ntenth=0.10000000000000001\nbig=4294967297\nt=end\n");

  // Reads the two 64-bit integers back in a single call, which exercises the same mixing of widths
  // on the reading side.
  const ToolRun get = run_tool({"get", "--type=int64", file, "mixed", "min", "big"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "-9223372036854775808\n4294967297\n");
}

// A secrets file stays as narrow as it was: only --mode changes an existing file's permissions.
TEST_F(ToolTest, ModeOptionSetsThePermissionsAndChangesWithoutItKeepThem) {
  const std::string file = path("params.conf");
  // Under this umask a file simply created with mode 0660 would end up as 0600. The check below
  // for 0660 therefore shows that the tool sets the permissions itself. The tool inherits the
  // umask from this process.
  const mode_t saved_umask = umask(077);
  ASSERT_EQ(run_tool({"set", file, "g", "k=0"}).status, 0);
  EXPECT_EQ(permissions_of(file), 0660u) << "a new file gets 0660";
  // After this step the file is narrower than the default of 0660, so the following runs without
  // --mode would reveal themselves if they fell back to the default instead of keeping what is
  // there. One of them goes through set and one through batch.
  ASSERT_EQ(run_tool({"set", "--mode=0600", file, "g", "k=1"}).status, 0);
  EXPECT_EQ(permissions_of(file), 0600u);
  ASSERT_EQ(run_tool({"set", file, "g", "k=2"}).status, 0);
  EXPECT_EQ(permissions_of(file), 0600u);
  ASSERT_EQ(run_tool_with_input({"batch", file}, "set g k=3\n").status, 0);
  EXPECT_EQ(permissions_of(file), 0600u);
  ASSERT_EQ(run_tool_with_input({"batch", "--mode=0640", file}, "set g k=4\n").status, 0);
  EXPECT_EQ(permissions_of(file), 0640u);
  // The umask belongs to the whole process, so it is put back for the tests that run after this
  // one.
  umask(saved_umask);
  EXPECT_EQ(read_bytes(file), "[g]\nk=4\n");
}

// The path given to the tool is a link with a relative target, which is resolved from the
// directory of the link and not from the working directory. Both a set and a removal go through
// it, since each of them replaces the file.
TEST_F(ToolTest, ALinkedSettingsFileIsWrittenInItsTarget) {
  ASSERT_EQ(g_mkdir(path("persistent").c_str(), 0700), 0);
  ASSERT_EQ(symlink("persistent/params.conf", path("params.conf").c_str()), 0);

  ASSERT_EQ(run_tool({"set", path("params.conf"), "g", "a=1", "b=2"}).status, 0);
  ASSERT_EQ(run_tool({"remove", path("params.conf"), "g", "a"}).status, 0);

  // If the tool replaced the path it was given, the link would now be a regular file and the
  // target would be missing or out of date. The listing of the target's directory shows that no
  // temporary file stayed behind there.
  EXPECT_TRUE(g_file_test(path("params.conf").c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_EQ(read_bytes(path("persistent/params.conf")), "[g]\nb=2\n");
  EXPECT_EQ(list_dir(path("persistent")), std::vector<std::string>{"params.conf"});
}

// Returns the text of the link without following it, which is what a loop needs. For anything that
// is not a link GLib returns null, and the placeholder then makes the comparison fail with a
// readable message; g_free accepts that null.
std::string link_text(const std::string &link) {
  gchar *text = g_file_read_link(link.c_str(), NULL);
  const std::string result = text ? text : "(not a link)";
  g_free(text);
  return result;
}

// A loop cannot be written: the change fails at the lookup, before anything is read, with the
// library's words, and both links stay as they were.
TEST_F(ToolTest, ALinkLoopIsRefusedAndBothLinksStay) {
  ASSERT_EQ(symlink("b.conf", path("a.conf").c_str()), 0);
  ASSERT_EQ(symlink("a.conf", path("b.conf").c_str()), 0);

  const ToolRun set = run_tool({"set", path("a.conf"), "g", "k=1"});

  EXPECT_EQ(set.status, 5);
  EXPECT_EQ(set.out, "");
  // Only the start of the message is compared in full. The reason behind it is searched for by the
  // system's words for ELOOP, which are in English because Argv sets LC_ALL to C.
  const std::string prefix = "vexlo-param: Error getting content from file, " + path("a.conf") + ". '";
  EXPECT_EQ(set.err.substr(0, prefix.size()), prefix) << set.err;
  EXPECT_NE(set.err.find("Too many levels of symbolic links"), std::string::npos) << set.err;
  EXPECT_EQ(link_text(path("a.conf")), "b.conf");
  EXPECT_EQ(link_text(path("b.conf")), "a.conf");
  EXPECT_EQ(list_dir(dir()), (std::vector<std::string>{"a.conf", "b.conf"}));
}

struct HelpRow {
  const char *name;
  // These rows go straight to run_tool(), so the word FILE is passed as it stands and no such file
  // exists. The set row shows that --help is honoured after an operand and with the remaining
  // operands missing.
  std::vector<std::string> args;
  // Just the first line is compared, so the rest of the help text can be reworded without touching
  // this table.
  const char *first_line;
};

const HelpRow kHelpRows[] = {
    {"tool", {"--help"},
     "Usage: vexlo-param get [--type=TYPE] [--default=VALUE] [--shell] [-z] FILE GROUP KEY...\n"},
    {"get", {"get", "--help"},
     "Usage: vexlo-param get [--type=TYPE] [--default=VALUE] [--shell] [-z] FILE GROUP KEY...\n"},
    {"set", {"set", "FILE", "--help"},
     "Usage: vexlo-param set [--mode=OCTAL] [--existing] FILE GROUP PAIR...\n"},
    {"groups", {"groups", "--help"}, "Usage: vexlo-param groups [-z] FILE\n"},
    {"remove", {"remove", "--help"}, "Usage: vexlo-param remove [--force] FILE GROUP [KEY]\n"},
    {"keys", {"keys", "--help"}, "Usage: vexlo-param keys [-z] FILE GROUP\n"},
    {"show", {"show", "--help"},
     "Usage: vexlo-param show [--shell --prefix=PREFIX] [-z] FILE [GROUP]\n"},
    {"batch", {"batch", "--help"},
     "Usage: vexlo-param batch [--mode=OCTAL] [--existing] [-z] FILE\n"},
};

// These tests need no files, so the class does without the temporary directory that the other
// fixtures build on.
class ToolHelpTest : public ::testing::TestWithParam<HelpRow> {};

TEST_P(ToolHelpTest, HelpGoesToStdout) {
  const ToolRun run = run_tool(GetParam().args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // If the output is shorter than the expected line, substr returns all of it and the comparison
  // fails, with the whole output shown.
  const std::string first_line = GetParam().first_line;
  EXPECT_EQ(run.out.substr(0, first_line.size()), first_line) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolHelpTest, ::testing::ValuesIn(kHelpRows), table::RowName());

TEST(ToolVersionTest, VersionGoesToStdout) {
  const ToolRun run = run_tool({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The pattern asks for three numbers separated by dots and for nothing else on the line, so a
  // new release does not need a change here.
  EXPECT_TRUE(g_regex_match_simple("^vexlo-param [0-9]+\\.[0-9]+\\.[0-9]+\n$", run.out.c_str(),
                                   G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT))
      << run.out;
}

// ---- Values and names that scripts cannot trust ----------------------------------------------

// The tool's command line in shell quoting, for the scripts the shells run.
std::string quoted_tool_command() {
  // The reverse of the splitting done in tool_command(): each word is quoted on its own, so a
  // shell that reads the result gets the same words back. A tool under /tmp/my dir/ stays one word
  // instead of falling apart at the space.
  std::string command_line;
  for (const std::string &part : tool_command()) {
    gchar *quoted = g_shell_quote(part.c_str());
    command_line += std::string(command_line.empty() ? "" : " ") + quoted;
    g_free(quoted);
  }
  return command_line;
}

// Runs @script in @shell with @dir as the working directory, as `SHELL -c SCRIPT` in the C locale.
ToolRun run_shell(const std::string &shell, const std::string &script, const std::string &dir) {
  return run_in_shell({shell, "-c", script}, dir);
}

// Each script runs in both shells, because the output of show --shell has to mean the same in
// dash, which sticks close to the POSIX language, and in bash with its own extensions.
const char *const kShells[] = {"dash", "bash"};

struct HostileValue {
  const char *name;
  // A C string, so it cannot hold a NUL byte, the one byte that ends a field of batch -z.
  const char *value;
};

// Each value looks like syntax to some layer it passes through. The first would be a second batch
// command, the one with [firewall] would open a new group in the file, and the command
// substitutions would create a file named pwned if a shell expanded them. The trailing newlines
// are there because $(...) strips such newlines from what it captures.
const HostileValue kHostileValues[] = {
    {"newline_and_a_second_command", "evil\nremove calibration"},
    {"spaces_and_a_pair", "x dhcp=false"},
    {"equals_signs", "a=b=c"},
    {"leading_spaces", "  two"},
    {"tab", "a\tb"},
    {"control_bytes", "\x01\x02\x1b[31m\x7f"},
    {"quotes_and_backslashes", "'single' \"double\" \\back\\"},
    {"command_substitutions", "$(touch pwned)`touch pwned`${x:=1}"},
    {"a_group_line", "x\n[firewall]\nopen=1"},
    {"crlf", "line\r\nnext\r\n"},
    {"trailing_newlines", "end\n\n"},
    {"comment_sign", "# not a comment"},
    {"non_ascii", "Gr\xc3\xbc\xc3\x9f" "e"},
    {"empty", ""},
};

class ToolHostileValueTest : public TempDirTest,
                             public ::testing::WithParamInterface<HostileValue> {};

// A value passes through `batch -z` into the file and back out of `get -z` and of `show --shell`
// evaluated by the shells unchanged, and changes nothing else.
TEST_P(ToolHostileValueTest, PassesUnchanged) {
  const std::string value = GetParam().value;
  const std::string file = path("params.conf");
  write_bytes(file, kSample);

  // The s suffix keeps the NULs inside the literal, and the last character ends the value's own
  // field. The record thus has four fields: the command, the group, the key and the value.
  const ToolRun batch =
      run_tool_with_input({"batch", "-z", file}, "set\0network\0host\0"s + value + '\0');
  ASSERT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(batch.err, "");

  // Runs through run_tool_with_input() although there is no input, because run_tool() would cut
  // the output at its first NUL.
  const ToolRun get = run_tool_with_input({"get", "-z", file, "network", "host"}, "");
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, value + '\0');
  // The lists must be exactly those of the sample: a value that broke out of its line in the file
  // would show up here as an additional key or group.
  const ToolRun keys = run_tool({"keys", file, "network"});
  EXPECT_EQ(keys.out, "host\nport\ndhcp\nlabel\nempty\nquote\n");
  const ToolRun groups = run_tool({"groups", file});
  EXPECT_EQ(groups.out, "network\ncalibration\n");

  gchar *quoted_file = g_shell_quote(file.c_str());
  // The assignment takes on the exit status of the tool, so || exit stops the script with that
  // status. The double quotes around $values keep its newlines for eval. The capture strips
  // newlines only after the closing quote of the last assignment, so those that belong to a value
  // survive inside its quotes, and printf '%s' adds none of its own.
  const std::string script = "set -e\nvalues=$(" + quoted_tool_command() +
                             " show --shell --prefix=NET_ " + quoted_file +
                             " network) || exit\neval \"$values\"\nprintf '%s' \"$NET_host\"\n";
  g_free(quoted_file);
  for (const char *shell : kShells) {
    const ToolRun run = run_shell(shell, script, dir());
    EXPECT_EQ(run.status, 0) << shell << ": " << run.err;
    EXPECT_EQ(run.out, value) << shell;
    EXPECT_EQ(run.err, "") << shell;
  }
  // The shells ran with the test's directory as their working directory, so a command hidden in
  // the value would have left the file pwned beside params.conf.
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"}) << "a value ran a command";
}

INSTANTIATE_TEST_SUITE_P(Values, ToolHostileValueTest, ::testing::ValuesIn(kHostileValues),
                         table::RowName());

class ToolShellNameTest : public TempDirTest, public ::testing::WithParamInterface<const char *> {};

// A file that its writer filled with the names that steer a shell: with the script's prefix they
// are the script's own variables, and the shell's are left alone.
TEST_P(ToolShellNameTest, KeysOfTheFileSetOnlyPrefixedVariables) {
  const std::string file = path("params.conf");
  // Taken over unprefixed, these names would change how the script itself runs: PATH decides which
  // programs are found, IFS how words are split, and PS4 is expanded for each traced command. UID
  // is read-only in bash, so assigning to it would fail. The key address is the one the script
  // actually wants.
  write_bytes(file,
              "[net]\naddress=10.0.0.1\nPATH=/nonexistent/evil\nIFS=0\nPS4=$(touch pwned)\n"
              "UID=0\nBASH_ENV=/nonexistent/env\nENV=/nonexistent/env\nOPTIND=x\n");
  gchar *quoted_file = g_shell_quote(file.c_str());
  const std::string script =
      "set -e\nsaved_path=$PATH\nvalues=$(" + quoted_tool_command() +
      " show --shell --prefix=NET_ " + quoted_file +
      " net) || exit\neval \"$values\"\nset -x\n: traced\nset +x\n"
      "printf '%s\\n' \"$NET_address\" \"$NET_PATH\" \"$NET_IFS\" \"$NET_PS4\" \"$NET_UID\" "
      "\"$NET_BASH_ENV\"\n"
      "[ \"$PATH\" = \"$saved_path\" ] && echo 'PATH kept'\n"
      "printf '[%s]\\n' \"$IFS\"\nset -- $NET_address\necho \"$# field\"\n";
  g_free(quoted_file);

  const ToolRun run = run_shell(GetParam(), script, dir());

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "10.0.0.1\n/nonexistent/evil\n0\n$(touch pwned)\n0\n/nonexistent/env\nPATH kept\n"
            "[ \t\n]\n1 field\n");
  // The trace must carry the shell's usual "+ " in front, which shows that PS4 still has its
  // default. This is also why the script's standard error is not expected to be empty.
  EXPECT_NE(run.err.find("+ : traced\n"), std::string::npos) << run.err;
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"}) << "PS4 ran a command";
}

INSTANTIATE_TEST_SUITE_P(Shells, ToolShellNameTest, ::testing::ValuesIn(kShells));

// ---- Locking ------------------------------------------------------------------------------------

constexpr int kWriters = 8;
// With 8 writers this makes 400 separate keys, each set by a run of its own, which leaves many
// chances for two runs to overlap.
constexpr int kSetsPerWriter = 50;

// Every run of `set` is a read-modify-write of the whole file: without the tool's lock, runs that
// overlap write back what they read and lose each other's keys.
TEST_F(ToolTest, ConcurrentSetsLoseNoKey) {
  const std::string file = path("params.conf");
  std::vector<pid_t> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t pid = fork();
    // A failed fork returns -1, which must not get into the list: waitpid would take it to mean
    // any child.
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kSetsPerWriter; ++i) {
        // The writer's number is part of the key, so no two runs set the same one and each of the
        // 400 must be found at the end. The value repeats the second number, as in w3_17=17.
        const std::string pair =
            "w" + std::to_string(writer) + "_" + std::to_string(i) + "=" + std::to_string(i);
        failures += run_tool({"set", file, "keys", pair}).status != 0;
      }
      // The child leaves through _exit, so that it does not return into the test framework and run
      // the remaining tests a second time. The number of failures is reduced to 0 or 1 because an
      // exit status has room for 8 bits only.
      _exit(failures == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }
  // All writers must be finished before the file is read, or keys that are still on their way
  // would count as lost.
  for (const pid_t pid : writers)
    EXPECT_EQ(wait_for(pid), 0) << "a writer's set failed";

  std::vector<std::string> keys;
  std::string expected_values;
  for (int writer = 0; writer < kWriters; ++writer)
    for (int i = 0; i < kSetsPerWriter; ++i) {
      // The file holds the keys in the order in which the runs happened to get the lock. get
      // prints values in the order of its arguments, so the expected output can be built by writer
      // and number, whatever that order was.
      keys.push_back("w" + std::to_string(writer) + "_" + std::to_string(i));
      expected_values += std::to_string(i) + "\n";
    }
  std::vector<std::string> get = {"get", file, "keys"};
  get.insert(get.end(), keys.begin(), keys.end());
  // A single missing key is enough to fail: without --default, get then ends with status 1 and
  // prints no value at all.
  const ToolRun run = run_tool(get);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected_values);
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"});
}

struct LockRow {
  const char *name;
  bool through_link;  // the settings path is a link into another directory
};

// Sets up the same file for both rows and varies just the path the tool is given: the file itself,
// or a link to it from another directory. The tests take the lock on locked_file() in both cases,
// so the link row passes only if the tool resolves the link before it locks.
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
    // Written through its real path. In the link row the link was made before its target existed,
    // which symlink allows.
    write_bytes(path("storage/params.conf"), "[g]\nk=0\n");
  }

  // The path handed to the tool, which is the link in one row and the file itself in the other.
  std::string file_;
  // The file the write replaces, which for a link is its target.
  std::string locked_file() const { return path("storage/params.conf"); }
};

// The lock is on the file the write replaces, which for a link is its target.
TEST_P(ToolLockTest, ChangesWaitForTheHolder) {
  // The lock is taken before either run is started, so neither of them can slip through first.
  FileLock lock(locked_file());
  const GPid set = start_tool({"set", file_, "g", "a=1"});
  const GPid remove = start_tool({"remove", file_, "g", "k"});
  ASSERT_NE(set, 0);
  ASSERT_NE(remove, 0);
  // Gives both runs 0.3 seconds to start and arrive at the lock. The pause has to stay well under
  // the 10 seconds after which a waiting change gives up.
  g_usleep(300 * 1000);
  int wait_status = 0;
  // With WNOHANG a result of 0 means that the child is still running. A run that had ignored the
  // lock would have finished by now, and its pid would come back instead.
  EXPECT_EQ(waitpid(set, &wait_status, WNOHANG), 0) << "set did not wait for the lock";
  EXPECT_EQ(waitpid(remove, &wait_status, WNOHANG), 0) << "remove did not wait for the lock";
  EXPECT_EQ(read_bytes(path("storage/params.conf")), "[g]\nk=0\n");

  // Must come before the two waits below: as long as this test holds the lock, neither child can
  // finish.
  lock.release();
  EXPECT_EQ(wait_for(set), 0);
  EXPECT_EQ(wait_for(remove), 0);
  // In either order, the change of each reached the file.
  EXPECT_EQ(read_bytes(path("storage/params.conf")), "[g]\na=1\n");
}

TEST_P(ToolLockTest, ReadersTakeNoLock) {
  // The lock is held during both commands, so they can succeed at once only if they do not ask for
  // it. They read the file as it stands.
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
    // The child takes the lock itself, because the point of the test is what happens when the
    // process that holds it dies. It writes its byte only after the lock is taken, so the parent
    // cannot kill it too early.
    if (take_file_lock(locked_file()) < 0)
      _exit(1);
    (void)!write(ready[1], "x", 1);
    // The child must keep the lock until it is killed; pause() returns whenever a signal has been
    // handled, hence the loop.
    for (;;)
      pause();
  }
  // With the parent's write end closed, the child's is the only one left. If the child exits
  // without the lock, the read below sees the end of the pipe and returns 0, and the test fails
  // instead of hanging.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the holder did not take the lock";
  close(ready[0]);
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  // The holder is dead and reaped before the next run starts, so what that run meets is what a
  // killed process leaves and not a live lock. The expected value is 137.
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
  // The directory is opened for the one lock that is placed on it, and the file for the other two.
  // Read access is enough, since a read lock set with fcntl asks for no more and flock does not
  // look at the access mode.
  const int fd = held == Held::kDirectoryFlock ? open(directory.c_str(), O_RDONLY | O_DIRECTORY)
                                               : open(file.c_str(), O_RDONLY);
  if (fd < 0)
    return -1;
  // All fields start at zero. A start and a length of 0, counted from the beginning, cover the
  // file to its end however long it grows, and F_OFD_SETLK requires the process ID field to be 0.
  struct flock whole_file = {};
  whole_file.l_type = F_RDLCK;
  whole_file.l_whence = SEEK_SET;
  const bool locked = held == Held::kDirectoryFlock    ? flock(fd, LOCK_EX) == 0
                      : held == Held::kFileFlockShared ? flock(fd, LOCK_SH) == 0
                                                       : fcntl(fd, F_OFD_SETLK, &whole_file) == 0;
  // The lock lasts as long as the descriptor stays open, so the caller has to leave it open. The
  // child in the test below does so by stopping itself right after the call.
  return locked ? fd : -1;
}

struct StuckHolderRow {
  const char *name;
  Held held;
  int status;
  // In each of these rows the text must match in full; it is empty where the lock does not hold up
  // a change.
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
  // Empties the stdio buffers before the fork, so that the child does not begin with a copy of
  // output the parent has yet to write.
  fflush(nullptr);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    if (hold(row.held, file, directory) < 0)
      _exit(1);
    // The child stops itself while it holds the lock. It is alive but cannot react, and that makes
    // it different from the killed holder in the test above, whose lock goes away with it.
    raise(SIGSTOP);
    _exit(0);
  }
  int wait_status = 0;
  // WUNTRACED makes waitpid return when the child stops and not only when it ends. This is how the
  // parent learns that the lock is in place; a child that could not take it has exited with 1 and
  // fails the check on the next line.
  ASSERT_EQ(waitpid(holder, &wait_status, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(wait_status)) << "the holder could not take its lock";

  const ToolRun set = run_tool({"set", file, "g", "a=1"});
  // SIGKILL also ends a stopped process. The holder is removed and reaped before the results are
  // checked, so a failed check does not leave it behind.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);

  EXPECT_EQ(set.status, row.status) << set.err;
  EXPECT_EQ(set.err, replace_all(replace_all(row.err, "{FILE}", file), "{DIR}", directory));
  // If the change went through, the new key stands below the old one; if it gave up, the file has
  // the bytes it had before.
  EXPECT_EQ(read_bytes(file), row.status == 0 ? "[g]\nk=0\na=1\n" : "[g]\nk=0\n");
}

// The first three rows are locks that a reader of the file or its directory might take, and set
// must succeed in spite of them. In the last row the lock is the one that writers take, so the run
// gives up with status 5 once the 10 seconds named in its message are over, and the test takes at
// least that long.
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

// ---- No more than a bound is read of any file ---------------------------------------------------

// A FILE larger than the bound (16 MiB, or --max-size) is refused by its size before anything of it
// is read or copied: a 4 GiB sparse file takes 4 KB on disk. A watcher on the file sees every open
// and read of it (the pinning O_PATH open that finds its size is neither).
struct SizeBoundRow {
  const char *name;
  std::vector<std::string> args;  // {FILE} stands for the file
  // Must be at least 8, the length of the text written first, since a smaller size would cut the
  // text off.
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
  // Extends the file with a hole that reads as zero bytes. The text "[g]\nk=1\n" has 8 bytes, so
  // the rows with size 8 leave the file as written: a bound of 7 refuses it and a bound of 8 lets
  // it through, which shows that the bound itself is still allowed.
  ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(row.size)), 0);
  std::vector<std::string> args;
  for (const std::string &arg : row.args)
    args.push_back(replace_all(arg, "{FILE}", file));
  // Non-blocking, because the refused runs should cause no event at all, and a plain read would
  // then wait forever. The watch is set after the file has been written and resized, so the test's
  // own accesses are not recorded.
  const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(watcher, file.c_str(), IN_OPEN | IN_ACCESS), 0);

  const ToolRun run = run_tool(args);

  EXPECT_EQ(run.status, row.status) << run.err;
  EXPECT_EQ(run.out, row.out);
  EXPECT_EQ(run.err, replace_all(row.err, "{FILE}", file));
  char events[4096];
  // A result of 0 or less means that no event was waiting. The rows that are allowed to read the
  // file expect the opposite, which proves that the watch does see an open when one takes place.
  const ssize_t got = read(watcher, events, sizeof events);
  close(watcher);
  if (row.status == 5)
    EXPECT_LE(got, 0) << "the file was opened or read";
  else
    EXPECT_GT(got, 0) << "the watcher saw no read of a file that was read";
  // For RUSAGE_CHILDREN the value is the largest of all children waited for so far, in kilobytes
  // on Linux. The limit of 1024 * 1024 is 1 GiB, which a run that took in the 4 GiB file would
  // exceed. As it is a maximum, a run of an earlier test can trip it too.
  struct rusage children = {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, 1024L * 1024) << "kilobytes at most in any run so far";
}

// 4 shifted by 30 is 4294967296, one more than 32 bits can hold, so the constant has to be 64 bits
// wide before the shift. The number appears again in the message below, beside the default bound
// of 16777216, which is 16 MiB.
constexpr guint64 kFourGiB = G_GUINT64_CONSTANT(4) << 30;
const char kFourGiBRefused[] =
    "vexlo-param: {FILE}: 4294967296 bytes, more than the bound of 16777216 bytes (--max-size)\n";

// The refused rows go through several commands, since each of them must apply the bound. The size
// 16 * 1024 * 1024 + 1 is the smallest that the default refuses, and the last row shows that a
// larger --max-size lets a 32 MiB file through, which the default would stop.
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

// The bound applies to standard input too, and takes only byte counts.
TEST_F(ToolTest, MaxSizeBoundsStandardInputAndTakesOnlyByteCounts) {
  // 8 bytes of settings and 4096 more make 4104, just over the 4K that the option allows. The
  // message can say no more than that there are over 4096 bytes, as a pipe does not tell its
  // length in advance.
  const ToolRun piped = run_tool_with_input({"--max-size=4K", "get", "-", "g", "k"},
                                            "[g]\nk=1\n" + std::string(4096, '#'));
  EXPECT_EQ(piped.status, 5);
  EXPECT_EQ(piped.err,
            "vexlo-param: standard input: more than 4096 bytes; a parameter file is not that "
            "large\n");
  // The cases are an empty text, a sign, an unknown suffix, two suffixes, 2^64, which is one more
  // than 64 bits can hold, and a space before the suffix. Each has to be refused as a usage error
  // with status 2 and not read as a smaller or larger number.
  for (const char *wrong : {"", "-1", "4X", "1KK", "18446744073709551616", "1 K"}) {
    const ToolRun run = run_tool({std::string("--max-size=") + wrong, "groups", "-"});
    EXPECT_EQ(run.status, 2) << wrong;
    EXPECT_EQ(run.err, std::string("vexlo-param: '") + wrong +
                           "' is not a byte count for '--max-size'\nTry 'vexlo-param --help' for "
                           "more information.\n");
  }
}

}  // namespace

namespace {

// ---- Creating a file ------------------------------------------------------------------------------

// The tool's change of a missing file creates its name only by the rename of the whole new file:
// while it waits for the writers' lock (or is killed there) the name stays absent, so no empty
// settings file can be left behind.
TEST_F(ToolTest, ASetOfAMissingFileCreatesNothingBeforeItsRename) {
  if (g_getenv("VEXLO_PARAM_WRAPPER") != nullptr)
    GTEST_SKIP() << "a kill would stop the wrapper's shell, not the tool under it";
  const std::string file = path("params.conf");
  // The lock can be taken although the file does not exist yet: it lives under a path of its own,
  // which writers_lock_path() gives.
  const int held = take_writers_lock(file);
  ASSERT_GE(held, 0);
  // Both runs meet the held lock. One is killed while it waits and the other is allowed to finish
  // later, so the test covers an abandoned creation and a completed one.
  const GPid waiting = start_tool({"set", file, "g", "k=1"});
  const GPid killed = start_tool({"set", file, "g", "other=2"});
  ASSERT_NE(waiting, 0);
  ASSERT_NE(killed, 0);
  g_usleep(300 * 1000);
  // After 0.3 seconds both runs should be waiting. If one had created the file first and then
  // asked for the lock, an empty params.conf would be visible here.
  EXPECT_FALSE(path_exists(file)) << "the target was made before the rename";
  ASSERT_EQ(kill(killed, SIGKILL), 0);
  EXPECT_EQ(wait_for(killed), 128 + SIGKILL);
  EXPECT_FALSE(path_exists(file));

  // The name of the lock file is removed while the lock is still held, and the descriptor is
  // closed afterwards. In the other order the waiting run could already own the lock when its file
  // was taken away. The run must then cope with a lock whose file has lost its name.
  unlink(writers_lock_path(file).c_str());
  close(held);
  EXPECT_EQ(wait_for(waiting), 0);
  EXPECT_EQ(read_bytes(file), "[g]\nk=1\n");
  EXPECT_EQ(permissions_of(file), 0660u);
  // Neither the killed run nor the finished one may leave a lock file or a temporary file beside
  // the settings.
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"});
}

// The tool as another user, under @mask; its output is dropped.
int run_tool_as(uid_t user, gid_t group, mode_t mask, const std::vector<std::string> &args) {
  Argv command(args);
  // Carries the three values to the function that runs in the child. That function has to be a
  // plain function pointer with one data argument, and a lambda with captures could not be passed
  // in its place. The local object stays alive long enough because g_spawn_sync returns only after
  // the child has ended.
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
        // The user ID has to come last: once it is given up, the process may no longer change its
        // groups. Clearing the supplementary groups keeps root's from giving the child access that
        // the user would not have. On failure the child leaves with 126 and never starts the tool
        // with root's rights.
        if (setgroups(0, nullptr) != 0 || setgid(as->group) != 0 || setuid(as->user) != 0)
          _exit(126);
      },
      &identity, NULL, NULL, &wait_status, NULL);
  // A run that could not be started gives -1, so the caller's comparison with 0 fails instead of
  // reading a status that was not set.
  return started ? exit_status_of(wait_status) : -1;
}

// Whatever umask a user runs under, the tool makes, changes and reads that user's own files.
TEST_F(ToolTest, WorksUnderAnyUmask) {
  // Giving a directory to another user and then running as that user both need root, so the test
  // is skipped for anyone else.
  if (geteuid() != 0)
    GTEST_SKIP() << "another user needs root to be made";
  if (g_getenv("VEXLO_PARAM_WRAPPER") != nullptr)
    GTEST_SKIP() << "the memory checker's wrapper needs a umask of its own";
  const uid_t user = unused_user_id(54321);
  const gid_t group = unused_group_id(54321);
  // The other user has to pass through the test's directory to reach the one below it, and this
  // permission lets it do so. The directory inside belongs to that user and is closed to everyone
  // else but root.
  ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  const std::string directory = path("home");
  ASSERT_EQ(g_mkdir(directory.c_str(), 0700), 0);
  ASSERT_EQ(chown(directory.c_str(), user, group), 0);
  const std::string file = directory + "/params.conf";

  // Each mask takes something different from a file created with 0660: 0477 would leave 0200,
  // which its owner cannot read, 0277 would leave 0400, which its owner cannot write, and 0077
  // would leave 0600. The result must be 0660 under all three.
  for (const mode_t mask : {0477, 0277, 0077}) {
    SCOPED_TRACE(mask);
    // Each mask has to start with a missing file, so that the first set creates it under that
    // mask. In the first round there is nothing to remove, and the failure does not matter.
    unlink(file.c_str());
    EXPECT_EQ(run_tool_as(user, group, mask, {"set", file, "g", "k=1"}), 0);
    // The second set has to read and replace what the first one made, and the get after it has to
    // read the result. Both would fail if the first run had left a file its own user cannot open.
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
  // The new option is added behind those already set, which keeps them in force. With no options
  // set, the text simply begins with the separator.
  const std::string options =
      std::string(sanitizer_options ? sanitizer_options : "") + ":detect_leaks=0";
  gchar **environment = g_environ_setenv(g_get_environ(), "ASAN_OPTIONS", options.c_str(), TRUE);
  // Stays 0 until a run gets through unharmed, and then holds the number of the attempt that did.
  int finished_at = 0;
  // Attempt n kills the run at its nth system call, so the point of the kill moves forward one
  // call at a time. As soon as n exceeds the number of calls a run makes, nothing is injected, the
  // run succeeds and the loop ends. The limit of 1000 keeps the loop from going on forever if no
  // run ever finishes.
  for (int call = 1; call < 1000 && finished_at == 0; ++call) {
    const std::string when = "inject=all:signal=KILL:when=" + std::to_string(call);
    std::vector<std::string> command = {strace, "-f", "-o", "/dev/null", "-e", "trace=all", "-e",
                                        when};
    for (const std::string &part : tool_command())
      command.push_back(part);
    for (const char *part : {"set", "FILE", "g", "k=1"})
      command.push_back(part);
    // The last four words are set, FILE, g and k=1, so the third from the end is the placeholder,
    // which gets the real path here.
    command[command.size() - 3] = file;
    // The extra, zeroed element is the null that ends the array. The other elements only borrow
    // the characters of command, which is why just the array is freed after the run and not the
    // strings.
    gchar **argv = g_new0(gchar *, command.size() + 1);
    for (size_t i = 0; i < command.size(); ++i)
      argv[i] = const_cast<gchar *>(command[i].c_str());
    int wait_status = 0;
    ASSERT_TRUE(g_spawn_sync(NULL, argv, environment,
                             static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL |
                                                      G_SPAWN_STDERR_TO_DEV_NULL),
                             NULL, NULL, NULL, NULL, &wait_status, NULL));
    g_free(argv);
    // strace passes on how the traced program ended, so 0 means that the set ran to its end and
    // was not killed.
    if (exit_status_of(wait_status) == 0)
      finished_at = call;
    // A missing file is fine at this point. If the name exists, it must already have its full
    // content and its final permissions, because a reader could open it at any moment from then
    // on.
    if (path_exists(file)) {
      EXPECT_EQ(read_bytes(file), "[g]\nk=1\n") << "killed at call " << call;
      EXPECT_EQ(permissions_of(file), 0660u) << "killed at call " << call;
    }
    // A write that changes something: one that changes nothing takes no lock, so it leaves a
    // left-over lock for the next one that does.
    const ToolRun next = run_tool({"set", file, "g", "k=2"});
    // The next change must not be held up by what the killed run left, neither by its lock nor by
    // a half-written temporary file, and afterwards just the settings file may remain.
    EXPECT_EQ(next.status, 0) << "after a kill at call " << call << ": " << next.err;
    EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"})
        << "after a kill at call " << call;
    // Removed so that the next attempt again begins with a file that does not exist; otherwise the
    // later kills would hit a replacement and not a creation.
    ASSERT_EQ(unlink(file.c_str()), 0);
  }
  g_free(strace);
  g_strfreev(environment);
  // Guards against a loop that proves nothing: if an early attempt had already succeeded, the
  // injection would not have worked and no kill would have been tested.
  EXPECT_GT(finished_at, 10) << "the run was never killed on its way";
}

// ---- Every read of FILE is one pinned, bounded read ---------------------------------------------

// Another user M, in a sticky directory "st" that root's change names a path through, swaps what
// the path leads to while root's `set` runs again and again: M's own directory "mdir" (holding a
// file that does not parse, so that the tool quotes a line of it) with her link to root's own
// directory, or that file with her FIFO. What the tool quotes must come from the one read it made
// through the links rule, never from root's 0600 file; and the FIFO must never be opened.
enum class SwapIn { kLinkToRootsDirectory, kFifo };

struct SwapRow {
  const char *name;
  SwapIn swap_in;
  // Only an argument that is exactly FILE is replaced in this table, unlike in with_file(), which
  // looks at the start of an argument.
  std::vector<std::string> args;  // FILE stands for st/mdir/secret.conf
  std::string input;
};

class ToolSwapTest : public TempDirTest, public ::testing::WithParamInterface<SwapRow> {};

// The swapper: drops to @user, makes what it swaps, says so on @ready, and once a byte comes on
// @go exchanges the two names until it is killed.
[[noreturn]] void swap_forever(const std::string &dir, SwapIn swap_in, uid_t user, int ready,
                               int go) {
  // The group is changed before the user, since without root's user ID the group change would no
  // longer be allowed. Each step of this function has an exit code of its own, from 2 to 7 (making
  // the link or the FIFO share 5), and the parent prints the status if the swapper does not start.
  if (setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0)
    _exit(2);
  const std::string st = dir + "/st";
  // What gets exchanged depends on the row: either these two names in st, or, as set further down,
  // two names inside mdir.
  std::string first = st + "/mdir", second = st + "/alt";
  if (mkdir(first.c_str(), 0755) != 0)
    _exit(3);
  FILE *bad = fopen((first + "/secret.conf").c_str(), "w");
  // The line lacks its closing bracket, so the file cannot be parsed and the tool quotes [g in its
  // message. The test counts those quotes to know that its runs really got that far.
  if (bad == nullptr || fputs("[g\n", bad) < 0 || fclose(bad) != 0)
    _exit(4);
  if (swap_in == SwapIn::kLinkToRootsDirectory) {
    // After an exchange, st/mdir is the link, and the path st/mdir/secret.conf leads to root's
    // file of the same name. That is why both files are called secret.conf.
    if (symlink((dir + "/root").c_str(), second.c_str()) != 0)
      _exit(5);
  } else {
    // The second name has to be built first, while first still names the directory; the next
    // statement turns first into the file inside it.
    second = first + "/fifo";
    first += "/secret.conf";
    if (mkfifo(second.c_str(), 0644) != 0)
      _exit(5);
  }
  char byte = 0;
  // Everything is in place now, and the parent is told so. The wait for its answer keeps the names
  // still until the parent has set its watch on the FIFO.
  if (write(ready, "x", 1) != 1 || read(go, &byte, 1) != 1)
    _exit(6);
  // RENAME_EXCHANGE swaps the two names in one step, so there is no moment at which either of them
  // is missing. With two ordinary renames the tool would sometimes just find no file, and those
  // runs would test nothing.
  for (;;)
    if (renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0)
      _exit(7);
}

bool under_a_wrapper() {
  // An empty variable counts as no wrapper, as it does when the command line is put together.
  const char *wrapper = g_getenv("VEXLO_PARAM_WRAPPER");
  return wrapper != nullptr && *wrapper != '\0';
}

TEST_P(ToolSwapTest, QuotesOnlyWhatItsOneReadReturnedAndOpensNoFifo) {
  const SwapRow &row = GetParam();
  const uid_t user = unused_user_id(54400);
  ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("st").c_str(), 0700), 0);
  // The sticky bit and the write permission for all are set with chmod, as the mode given to mkdir
  // is reduced by the umask. In such a directory another user can create names and rename those
  // that belong to them.
  ASSERT_EQ(chmod(path("st").c_str(), 01777), 0);
  ASSERT_EQ(mkdir(path("root").c_str(), 0700), 0);
  // The text is recognisable and does not parse either, so if the tool read this file it would
  // quote the line in its message, and the search below would find it.
  write_bytes(path("root/secret.conf"), "ROOT-SECRET-LINE\n");
  ASSERT_EQ(chmod(path("root/secret.conf").c_str(), 0600), 0);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  // The child does not come back from this call, so nothing below runs twice.
  if (swapper == 0)
    swap_forever(dir(), row.swap_in, user, ready[1], go[0]);
  // The parent closes the ends that belong to the child. If the swapper dies early, the read from
  // ready then sees the end of the pipe at once instead of waiting.
  close(ready[1]);
  close(go[0]);
  struct pollfd started = {ready[0], POLLIN, 0};
  char said = 0;
  // Waits at most 20 seconds for the byte. If the swapper has exited, poll reports the closed pipe
  // but the read returns 0, so swapping is false and the runs below are skipped.
  const bool swapping = poll(&started, 1, 20000) == 1 && read(ready[0], &said, 1) == 1;
  close(ready[0]);
  int watcher = -1;
  if (swapping && row.swap_in == SwapIn::kFifo) {
    // Watched by its inode, whatever name it has later.
    watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Must happen before the go signal: until then the name fifo is certain to be the FIFO, and
    // afterwards it may be either of the two.
    EXPECT_GE(inotify_add_watch(watcher, path("st/mdir/fifo").c_str(), IN_OPEN), 0);
  }
  // From here on the names change all the time, while the runs below are under way.
  EXPECT_EQ(write(go[1], "x", 1), 1);
  close(go[1]);
  std::vector<std::string> args;
  for (const std::string &arg : row.args)
    args.push_back(arg == "FILE" ? path("st/mdir/secret.conf") : arg);
  // The tool and the swapper race, so one run proves little and many are needed. Under a wrapper
  // each run is much slower, and fewer have to do.
  const int runs = under_a_wrapper() ? 20 : 300;
  int leaks = 0, quoted_her_line = 0;
  for (int run = 0; swapping && run < runs; ++run) {
    const ToolRun result = run_tool_with_input(args, row.input);
    // Counts the runs whose message contains root's text. The second counter below counts those
    // that quoted the other user's broken line.
    leaks += result.err.find("ROOT-SECRET") != std::string::npos;
    quoted_her_line += result.err.find("(line 1: '[g')") != std::string::npos;
  }
  // The swapper is ended and reaped before any assertion that could leave the function, so it does
  // not stay behind exchanging names after a failure.
  kill(swapper, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(swapper, &status, 0), swapper);
  ASSERT_TRUE(swapping) << "the swapper did not start (status " << status << ")";
  EXPECT_EQ(leaks, 0) << "runs that printed a line of root's file, of " << runs;
  // Without this check the test could pass although every run failed for some other reason, such
  // as a path that could not be opened at all.
  EXPECT_GT(quoted_her_line, 0) << "no run reached the quoting of a line: the test saw nothing";
  EXPECT_EQ(read_bytes(path("root/secret.conf")), "ROOT-SECRET-LINE\n");
  if (watcher >= 0) {
    char events[4096];
    // A read that finds no event returns an error on this non-blocking descriptor, so 0 or less
    // means that no run opened the FIFO.
    EXPECT_LE(read(watcher, events, sizeof events), 0) << "the FIFO was opened";
    // The watcher sees an open when there is one.
    struct stat fifo_status = {};
    // The swapper may have been killed after an odd or an even number of exchanges, so the FIFO
    // can have either name. lstat tells which one it is.
    ASSERT_EQ(lstat(path("st/mdir/fifo").c_str(), &fifo_status), 0);
    const std::string name =
        S_ISFIFO(fifo_status.st_mode) ? path("st/mdir/fifo") : path("st/mdir/secret.conf");
    // O_NONBLOCK lets the open return at once; opening a FIFO for reading would otherwise wait for
    // a writer.
    const int opened = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(opened, 0);
    close(opened);
    // The deliberate open has to show up as an event. Only then does the silence during the runs
    // mean that nothing was opened.
    EXPECT_GT(read(watcher, events, sizeof events), 0) << "the watcher missed a deliberate open";
    close(watcher);
  }
}

// Three of the rows change the file through set, batch and remove while the link is swapped in,
// and two put the FIFO in the file's place, once for a change and once for a read.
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
  // The size reported for this file says nothing about its content, so a check of the size alone
  // would let it pass. The tool has to notice while reading that there are more than 1024 bytes.
  // The message therefore states no exact size, unlike the one for a regular file.
  const ToolRun run = run_tool({"--max-size=1K", "get", "/proc/self/smaps", "g", "k"});
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.err, "vexlo-param: /proc/self/smaps: more than the bound of 1024 bytes "
                     "(--max-size)\n");
}

TEST_F(ToolTest, ABigFileSwappedForAnEmptyOneIsNeverReadWhole) {
  const std::string file = path("params.conf");
  const std::string big = path("big");
  // The empty file is valid and within any bound, so a size taken from it would allow the read.
  // The other file has the content of a settings file followed by a hole of almost 2 GiB.
  write_bytes(file, "");
  write_bytes(big, "[g]\nk=1\n");
  // 2 shifted by 30 is 2147483648, one more than a 32-bit int can hold, so the shift has to be
  // done in off_t.
  constexpr off_t kBig = off_t(2) << 30;
  ASSERT_EQ(truncate(big.c_str(), kBig), 0);
  const uid_t user = unused_user_id(54500);
  // Renaming needs write permission on the directory and not on the files, so the swapper is made
  // its owner, while the two files still belong to root.
  ASSERT_EQ(chown(dir().c_str(), user, user), 0);
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    // The group is given up before the user, as in swap_forever(). This child needs no handshake:
    // both files exist before the fork, and a run that starts before the first exchange just meets
    // the empty file.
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
    // There are two good outcomes: 1 when the run met the empty file, which has no group g, and 5
    // when it met the big one and refused it, by its size or while reading. With any other status
    // the run has got hold of content it should not have used.
    EXPECT_TRUE(result.status == 1 || result.status == 5) << result.err;
    refused += result.status == 5;
  }
  kill(swapper, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(swapper, &status, 0), swapper);
  // The swapper must have lasted until the kill. Had it stopped earlier with 2 or 3, the later
  // runs would have met names that no longer changed.
  EXPECT_TRUE(WIFSIGNALED(status)) << "the swapper stopped swapping: " << status;
  // At least one run has to meet the big file, or the check of the memory below would have nothing
  // to measure.
  EXPECT_GT(refused, 0) << "no run met the big file";
  struct rusage children = {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  // The limit is 1 GiB, counted in kilobytes, which is half the size of the big file. A single run
  // that read it whole would push the maximum beyond it.
  EXPECT_LT(children.ru_maxrss, 1024L * 1024) << "kilobytes at most in any run so far";
}

}  // namespace
