// vexlo-param as scripts run it: the built tool on temporary files, in the C locale. Each case
// checks the exit status, the exact stdout and stderr, and the file's bytes afterwards.
//
// The tool's path comes in VEXLO_PARAM. In a cross build this program runs under the emulator that
// Meson names in MESON_EXE_WRAPPER, and so must start the tool through it too: the kernel could not
// start a program of the target by itself. VEXLO_PARAM_WRAPPER, set by the memcheck setup, starts
// the tool under valgrind. Both are command lines in shell quoting.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/awkward_strings.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "support/writers_lock.h"

namespace {

using table::operator<<;

// ---- Running the tool ----------------------------------------------------------------------------

void append_command_line(const char *variable, std::vector<std::string> *command) {
  const char *command_line = g_getenv(variable);
  if (command_line == nullptr || *command_line == '\0')
    return;
  gchar **parts = nullptr;
  GError *error = nullptr;
  if (!g_shell_parse_argv(command_line, NULL, &parts, &error)) {
    ADD_FAILURE() << variable << ": " << error->message;
    g_error_free(error);
    return;
  }
  for (gchar **part = parts; *part; ++part)
    command->push_back(*part);
  g_strfreev(parts);
}

std::vector<std::string> tool_command() {
  std::vector<std::string> command;
  append_command_line("VEXLO_PARAM_WRAPPER", &command);
  append_command_line("MESON_EXE_WRAPPER", &command);
  const char *tool = g_getenv("VEXLO_PARAM");
  command.push_back(tool ? tool : "VEXLO_PARAM is not set");
  return command;
}

class Argv {
 public:
  explicit Argv(const std::vector<std::string> &args) {
    for (const std::string &part : tool_command())
      strings_.push_back(part);
    strings_.insert(strings_.end(), args.begin(), args.end());
    for (std::string &part : strings_)
      pointers_.push_back(&part[0]);
    pointers_.push_back(nullptr);
    // Init scripts run in the C locale.
    environment_ = g_environ_setenv(g_get_environ(), "LC_ALL", "C", TRUE);
  }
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

int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status))
    return WEXITSTATUS(wait_status);
  return WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : -1;
}

int wait_for(GPid pid) {
  int wait_status = 0;
  if (waitpid(pid, &wait_status, 0) != pid)
    return -1;
  return exit_status_of(wait_status);
}

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads all of @fd into @text, and closes it.
void read_all(int fd, std::string *text) {
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      break;
    text->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
}

// Runs the tool with @input on its standard input. Output goes to files, so that neither side can
// block the other however much either writes.
ToolRun run_tool_with_input(const std::vector<std::string> &args, const std::string &input) {
  Argv command(args);
  ToolRun run;
  FILE *out = tmpfile();
  FILE *err = tmpfile();
  int input_pipe[2];
  if (out == nullptr || err == nullptr || pipe(input_pipe) != 0) {
    ADD_FAILURE() << "cannot make the tool's streams";
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(input_pipe[0], STDIN_FILENO);
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    close(input_pipe[0]);
    close(input_pipe[1]);
    // As g_spawn with G_SPAWN_SEARCH_PATH: the emulator or valgrind is found on PATH.
    execvpe(command.argv()[0], command.argv(), command.envp());
    _exit(127);
  }
  close(input_pipe[0]);
  signal(SIGPIPE, SIG_IGN);
  for (size_t done = 0; done < input.size();) {
    const ssize_t written = write(input_pipe[1], input.data() + done, input.size() - done);
    if (written <= 0)
      break;
    done += static_cast<size_t>(written);
  }
  close(input_pipe[1]);
  run.status = wait_for(pid);
  rewind(out);
  rewind(err);
  read_all(dup(fileno(out)), &run.out);
  read_all(dup(fileno(err)), &run.err);
  fclose(out);
  fclose(err);
  return run;
}

ToolRun run_tool(const std::vector<std::string> &args) {
  Argv command(args);
  gchar *out = nullptr;
  gchar *err = nullptr;
  int wait_status = 0;
  GError *error = nullptr;
  ToolRun run;
  if (!g_spawn_sync(NULL, command.argv(), command.envp(), G_SPAWN_SEARCH_PATH, NULL, NULL, &out,
                    &err, &wait_status, &error)) {
    ADD_FAILURE() << "cannot start " << command.argv()[0] << ": " << error->message;
    g_error_free(error);
    return run;
  }
  run.status = exit_status_of(wait_status);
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
  const GSpawnFlags flags = static_cast<GSpawnFlags>(
      G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL);
  if (!g_spawn_async(NULL, command.argv(), command.envp(), flags, NULL, NULL, &pid, &error)) {
    ADD_FAILURE() << "cannot start " << command.argv()[0] << ": " << error->message;
    g_error_free(error);
    return 0;
  }
  return pid;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> with_file(std::vector<std::string> args, const std::string &file) {
  for (std::string &arg : args)
    if (arg == "FILE")
      arg = file;
  return args;
}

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

// ---- Exit status, output and the file afterwards --------------------------------------------------

enum class Setup { kSample, kFile, kNoFile, kDirectory, kMissingDirectory, kFifo };

struct ExitRow {
  const char *name;
  Setup setup;
  const char *before;  // the file's bytes for Setup::kFile
  std::vector<std::string> args;  // "FILE" stands for the file's path
  int status;
  std::string out;
  std::string err;    // "{FILE}" stands for the path; a trailing "..." matches a prefix (GLib's words)
  const char *after;  // the file's bytes afterwards; nullptr: as before (or still absent)
  const char *input = nullptr;  // the tool's standard input; nullptr: none
  mode_t mode = 0;              // for Setup::kSample and kFile: the file's permissions; 0: as made
};

const char kUsageGet[] = "Try 'vexlo-param get --help' for more information.\n";
const char kUsageSet[] = "Try 'vexlo-param set --help' for more information.\n";
const char kUsageTool[] = "Try 'vexlo-param --help' for more information.\n";

std::string usage(const char *message, const char *try_line) {
  return std::string("vexlo-param: ") + message + "\n" + try_line;
}

class ToolExitTest : public TempDirTest, public ::testing::WithParamInterface<ExitRow> {};

TEST_P(ToolExitTest, StatusOutputAndFile) {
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
    case Setup::kMissingDirectory:
      file = path("missing/params.conf");
      break;
    case Setup::kFifo:
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
      break;
    case Setup::kNoFile:
      break;
  }
  if (row.mode != 0) {
    ASSERT_EQ(g_chmod(file.c_str(), row.mode), 0);
  }
  const std::vector<std::string> names_before = list_dir(dir());

  // Through files, since -z output holds NUL bytes.
  const ToolRun run = run_tool_with_input(with_file(row.args, file), row.input ? row.input : "");

  EXPECT_EQ(run.status, row.status);
  EXPECT_EQ(run.out, row.out);
  const std::string err = replace_all(row.err, "{FILE}", file);
  const size_t prefix = err.size() >= 3 ? err.size() - 3 : std::string::npos;
  if (prefix != std::string::npos && err.compare(prefix, 3, "...") == 0)
    EXPECT_EQ(run.err.substr(0, prefix), err.substr(0, prefix)) << run.err;
  else
    EXPECT_EQ(run.err, err);

  if (row.after != nullptr) {
    EXPECT_EQ(read_bytes(file), row.after);
    EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"});
    if (row.mode != 0) {
      EXPECT_EQ(permissions_of(file), row.mode) << "a change without --mode keeps the mode";
    }
  } else if (row.setup == Setup::kSample || row.setup == Setup::kFile) {
    expect_untouched(file, before, dir(), names_before);
  } else {
    EXPECT_EQ(list_dir(dir()), names_before) << "the tool left something behind";
  }
}

std::string sample_with(const std::string &from, const std::string &to) {
  return replace_all(kSample, from, to);
}

const std::string kSampleNewPort = sample_with("port=8080\n", "port=80\n");

// Fields each ended by a NUL, as -z prints them.
std::string fields(const std::vector<std::string> &texts) {
  std::string joined;
  for (const std::string &text : texts)
    joined += text + '\0';
  return joined;
}

const char kNoGroupFirst[] = "k=1\n[g]\n";
// A file whose group g holds a value that cannot be read as a string, after a group that can.
const char kUnreadableValue[] = "[a]\nk=1\n[g]\nok=1\ns=\"bad\\qescape\"\n";
const char kUnreadableValueMessage[] =
    "vexlo-param: {FILE}: group 'g': Error getting param value s from group g. 'Key file contains "
    "key \u201cs\u201d which has a value that cannot be interpreted.'\n";
const char kNoGroupFirstMessage[] =
    "Error getting content from file, {FILE}. 'Key file does not start with a group'\n";
// The sample after a batch that sets two keys of network, removes calibration and adds wifi.
std::string batch_result() {
  std::string text = sample_with("port=8080\ndhcp=true\n", "port=80\ndhcp=false\n");
  return text.replace(text.find("[calibration]"), std::string::npos, "[wifi]\nssid=my net\n");
}
const std::string kBatchResult = batch_result();
const std::string kSampleNoGain = sample_with("gain=0.10000000000000001\n", "");
const std::string kSampleNoCalibration =
    sample_with("[calibration]\ngain=0.10000000000000001\noffset=-1500000000000\n", "");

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
     "vexlo-param: {FILE}: group 'network': Error getting param value host from group network. "
     "'...",
     nullptr},
    {"get_negative_as_uint64", Setup::kFile, "[g]\nneg=-5\n",
     {"get", "--type=uint64", "FILE", "g", "neg"}, 3, "",
     "vexlo-param: {FILE}: group 'g': Error getting param value neg from group g. 'Key “neg” in "
     "group “g” has value “-5” where uint64 was expected'\n",
     nullptr},
    {"get_beyond_int64", Setup::kFile, "[g]\nbig=9223372036854775808\n",
     {"get", "--type=int64", "FILE", "g", "big"}, 3, "",
     "vexlo-param: {FILE}: group 'g': Error getting param value big from group g. 'Key “big” in "
     "group “g” has value “9223372036854775808” where int64 was expected'\n",
     nullptr},
    {"get_double_overflow", Setup::kFile, "[g]\nhuge=1e400\n",
     {"get", "--type=double", "FILE", "g", "huge"}, 3, "",
     "vexlo-param: {FILE}: group 'g': Error getting param value huge from group g. 'Value "
     "“1e400” cannot be interpreted as a number.'\n",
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
    {"show_shell", Setup::kSample, nullptr, {"show", "--shell", "FILE", "network"}, 0,
     "host='sensor-7'\nport='8080'\ndhcp='true'\nlabel='factory default'\nempty=''\n"
     "quote='it'\\''s'\n",
     "", nullptr},
    {"show_shell_needs_a_group", Setup::kSample, nullptr, {"show", "--shell", "FILE"}, 2, "",
     usage("--shell needs GROUP", "Try 'vexlo-param show --help' for more information.\n"),
     nullptr},
    {"show_shell_refuses_a_key_that_is_no_name", Setup::kFile, "[g]\nName[de]=x\n",
     {"show", "--shell", "FILE", "g"}, 3, "",
     "vexlo-param: {FILE}: group 'g', key 'Name[de]': not a shell variable name, for --shell\n",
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
     "with a group'\n",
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
     0, "", "", kSampleNewPort.c_str(), nullptr, 0600},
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
     nullptr, 0600},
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
  const char *text;
  const char *stored;  // the value as the file holds it; nullptr: refused
};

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
  const ValueRow &row = GetParam();
  const std::string file = path("params.conf");

  const ToolRun set = run_tool({"set", file, "g", row.option, std::string("k=") + row.text});

  if (row.stored == nullptr) {
    EXPECT_EQ(set.status, 3);
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(set.err, "vexlo-param: " + file + ": Invalid " + row.type + " value '" + row.text +
                           "' for key 'k': expected " + expected_form(row.type) + "\n");
    EXPECT_TRUE(list_dir(dir()).empty()) << "a refused value was written";
    return;
  }
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "");
  EXPECT_EQ(read_bytes(file), std::string("[g]\nk=") + row.stored + "\n");

  const ToolRun get = run_tool({"get", std::string("--type=") + row.type, file, "g", "k"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, std::string(row.stored) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, ToolValueTest, ::testing::ValuesIn(kValueRows), table::RowName());

// ---- Strings read back as they were set ------------------------------------------------------

class ToolRoundTripTest : public TempDirTest,
                          public ::testing::WithParamInterface<awkward::AwkwardString> {};

TEST_P(ToolRoundTripTest, GetPrintsWhatSetStored) {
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
  const ToolRun set = run_tool({"set", file, "mixed", "s=text", "--int64", "min=-9223372036854775808",
                            "--double", "d=2.5", "--bool", "b=true", "--uint64",
                            "max=18446744073709551615", "--int", "i=-7", "--double", "tenth=0.1",
                            "--int64", "big=4294967297", "t=end"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(read_bytes(file),
            "[mixed]\ns=text\nmin=-9223372036854775808\nd=2.5\nb=true\n"
            "max=18446744073709551615\ni=-7\ntenth=0.10000000000000001\nbig=4294967297\nt=end\n");

  const ToolRun get = run_tool({"get", "--type=int64", file, "mixed", "min", "big"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "-9223372036854775808\n4294967297\n");
}

// A secrets file stays as narrow as it was: only --mode changes an existing file's permissions.
TEST_F(ToolTest, ModeOptionSetsThePermissionsAndChangesWithoutItKeepThem) {
  const std::string file = path("params.conf");
  const mode_t saved_umask = umask(077);
  ASSERT_EQ(run_tool({"set", file, "g", "k=0"}).status, 0);
  EXPECT_EQ(permissions_of(file), 0660u) << "a new file gets 0660";
  ASSERT_EQ(run_tool({"set", "--mode=0600", file, "g", "k=1"}).status, 0);
  EXPECT_EQ(permissions_of(file), 0600u);
  ASSERT_EQ(run_tool({"set", file, "g", "k=2"}).status, 0);
  EXPECT_EQ(permissions_of(file), 0600u);
  ASSERT_EQ(run_tool_with_input({"batch", file}, "set g k=3\n").status, 0);
  EXPECT_EQ(permissions_of(file), 0600u);
  ASSERT_EQ(run_tool_with_input({"batch", "--mode=0640", file}, "set g k=4\n").status, 0);
  EXPECT_EQ(permissions_of(file), 0640u);
  umask(saved_umask);
  EXPECT_EQ(read_bytes(file), "[g]\nk=4\n");
}

TEST_F(ToolTest, ALinkedSettingsFileIsWrittenInItsTarget) {
  ASSERT_EQ(g_mkdir(path("persistent").c_str(), 0700), 0);
  ASSERT_EQ(symlink("persistent/params.conf", path("params.conf").c_str()), 0);

  ASSERT_EQ(run_tool({"set", path("params.conf"), "g", "a=1", "b=2"}).status, 0);
  ASSERT_EQ(run_tool({"remove", path("params.conf"), "g", "a"}).status, 0);

  EXPECT_TRUE(g_file_test(path("params.conf").c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_EQ(read_bytes(path("persistent/params.conf")), "[g]\nb=2\n");
  EXPECT_EQ(list_dir(path("persistent")), std::vector<std::string>{"params.conf"});
}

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
  const std::string prefix = "vexlo-param: Error getting content from file, " + path("a.conf") + ". '";
  EXPECT_EQ(set.err.substr(0, prefix.size()), prefix) << set.err;
  EXPECT_NE(set.err.find("Too many levels of symbolic links"), std::string::npos) << set.err;
  EXPECT_EQ(link_text(path("a.conf")), "b.conf");
  EXPECT_EQ(link_text(path("b.conf")), "a.conf");
  EXPECT_EQ(list_dir(dir()), (std::vector<std::string>{"a.conf", "b.conf"}));
}

struct HelpRow {
  const char *name;
  std::vector<std::string> args;
  const char *first_line;
};

const HelpRow kHelpRows[] = {
    {"tool", {"--help"},
     "Usage: vexlo-param get [--type=TYPE] [--default=VALUE] [--shell] [-z] FILE GROUP KEY...\n"},
    {"get", {"get", "--help"},
     "Usage: vexlo-param get [--type=TYPE] [--default=VALUE] [--shell] [-z] FILE GROUP KEY...\n"},
    {"set", {"set", "FILE", "--help"}, "Usage: vexlo-param set [--mode=OCTAL] FILE GROUP PAIR...\n"},
    {"groups", {"groups", "--help"}, "Usage: vexlo-param groups [-z] FILE\n"},
    {"remove", {"remove", "--help"}, "Usage: vexlo-param remove [--force] FILE GROUP [KEY]\n"},
    {"keys", {"keys", "--help"}, "Usage: vexlo-param keys [-z] FILE GROUP\n"},
    {"show", {"show", "--help"}, "Usage: vexlo-param show [--shell] [-z] FILE [GROUP]\n"},
    {"batch", {"batch", "--help"}, "Usage: vexlo-param batch [--mode=OCTAL] FILE\n"},
};

class ToolHelpTest : public ::testing::TestWithParam<HelpRow> {};

TEST_P(ToolHelpTest, HelpGoesToStdout) {
  const ToolRun run = run_tool(GetParam().args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::string first_line = GetParam().first_line;
  EXPECT_EQ(run.out.substr(0, first_line.size()), first_line) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolHelpTest, ::testing::ValuesIn(kHelpRows), table::RowName());

TEST(ToolVersionTest, VersionGoesToStdout) {
  const ToolRun run = run_tool({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(g_regex_match_simple("^vexlo-param [0-9]+\\.[0-9]+\\.[0-9]+\n$", run.out.c_str(),
                                   G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT))
      << run.out;
}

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

}  // namespace
