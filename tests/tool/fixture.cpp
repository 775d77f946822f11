// The shared part of the tool's tests: see fixture.h.

#include "tool/fixture.h"

#include <errno.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/writers_lock.h"

namespace {

using table::operator<<;

// An unset or empty variable adds no words. Otherwise the line is split by shell quoting, so
// "valgrind -q '--log-file=a b'" adds three words, the last with its space.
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

// Reads all of @fd into @text, and closes it.
void read_all(int fd, std::string *text) {
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      break;
    // Appending by count keeps the NUL bytes of -z output; appending as a C string would stop at
    // the first one.
    text->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
}

}  // namespace

std::vector<std::string> tool_command() {
  std::vector<std::string> command;
  // The order makes the memory checker's wrapper the outermost: with both variables set the words
  // are wrapper, emulator, tool, and each starts what follows it.
  append_command_line("VEXLO_PARAM_WRAPPER", &command);
  append_command_line("MESON_EXE_WRAPPER", &command);
  const char *tool = g_getenv("VEXLO_PARAM");
  command.push_back(tool ? tool : "VEXLO_PARAM is not set");
  return command;
}

Argv::Argv(const std::vector<std::string> &args) {
  for (const std::string &part : tool_command())
    strings_.push_back(part);
  strings_.insert(strings_.end(), args.begin(), args.end());
  // Pointers are taken only once strings_ has its final size. Growing the vector moves the
  // strings, and a short string keeps its characters inside the object, so earlier pointers would
  // dangle.
  for (std::string &part : strings_)
    pointers_.push_back(&part[0]);
  pointers_.push_back(nullptr);
  // Init scripts run in the C locale.
  environment_ = g_environ_setenv(g_get_environ(), "LC_ALL", "C", TRUE);
}

int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status))
    return WEXITSTATUS(wait_status);
  // A process killed by SIGKILL (9) gives 137. -1 is left for a status that is neither an exit nor
  // a death by signal.
  return WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : -1;
}

int wait_for(GPid pid) {
  int wait_status = 0;
  if (waitpid(pid, &wait_status, 0) != pid)
    return -1;
  return exit_status_of(wait_status);
}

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
    // The child's copy of the write end has to go as well: while it is open, the tool would never
    // see the end of its input.
    close(input_pipe[1]);
    // As g_spawn with G_SPAWN_SEARCH_PATH: the emulator or valgrind is found on PATH.
    execvpe(command.argv()[0], command.argv(), command.envp());
    // Reached only when execvpe fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, and 127 is what a shell reports for a command it cannot find.
    _exit(127);
  }
  close(input_pipe[0]);
  // A tool that refuses its arguments may exit before reading its input. The write below then
  // fails with EPIPE and ends the loop, where the signal would kill the test process.
  signal(SIGPIPE, SIG_IGN);
  for (size_t done = 0; done < input.size();) {
    const ssize_t written = write(input_pipe[1], input.data() + done, input.size() - done);
    if (written <= 0)
      break;
    done += static_cast<size_t>(written);
  }
  // This gives the tool its end of input, so it must come before the wait: a tool that reads to
  // the end would otherwise never exit.
  close(input_pipe[1]);
  run.status = wait_for(pid);
  // The child wrote through the same open files, so their shared offset stands at the end of the
  // output until it is rewound.
  rewind(out);
  rewind(err);
  // read_all() closes the descriptor it is given, so it gets a duplicate and the original is left
  // for fclose().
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
  // out and err are C strings, so a result is cut at its first NUL. Runs that print NUL bytes need
  // run_tool_with_input().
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
  // G_SPAWN_DO_NOT_REAP_CHILD keeps the child waitable, so the caller can pass the pid to
  // wait_for(). Only standard output is discarded; standard error stays that of the test process.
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
  // The search resumes after the inserted text, so @to may contain @from: "a" to "aa" turns "aba"
  // into "aabaa". @from must not be empty, since an empty string is found at every position and
  // the loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// "FILE" at the start of an argument stands for the file's path ("FILE/" for it with a slash).
std::vector<std::string> with_file(std::vector<std::string> args, const std::string &file) {
  for (std::string &arg : args)
    if (arg.compare(0, 4, "FILE") == 0)
      arg = file + arg.substr(4);
  return args;
}

mode_t permissions_of(const std::string &path) {
  GStatBuf status;
  EXPECT_EQ(g_stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

int take_file_lock(const std::string &file) { return take_writers_lock(file); }

std::string usage(const char *message, const char *try_line) {
  return std::string("vexlo-param: ") + message + "\n" + try_line;
}

std::string sample_with(const std::string &from, const std::string &to) {
  return replace_all(kSample, from, to);
}

std::string fields(const std::vector<std::string> &texts) {
  std::string joined;
  for (const std::string &text : texts)
    joined += text + '\0';
  return joined;
}

std::string quoted_tool_command() {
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

const char *const kShells[2] = {"dash", "bash"};

bool under_a_wrapper() {
  const char *wrapper = g_getenv("VEXLO_PARAM_WRAPPER");
  return wrapper != nullptr && *wrapper != '\0';
}

// Instantiated by each command's file with its own rows; the other files have none.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ToolExitTest);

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
  // The mode is set after the file is written, so a read-only mode cannot hinder the setup, and
  // chmod, unlike creation, is not subject to the umask.
  if (row.mode != 0) {
    ASSERT_EQ(g_chmod(file.c_str(), row.mode), 0);
  }
  const std::vector<std::string> names_before = list_dir(dir());

  // Through files, since -z output holds NUL bytes.
  const ToolRun run = run_tool_with_input(with_file(row.args, file), row.input);

  EXPECT_EQ(run.status, row.status);
  EXPECT_EQ(run.out, row.out);
  const std::string err = replace_all(row.err, "{FILE}", file);
  const size_t prefix = err.size() >= 3 ? err.size() - 3 : std::string::npos;
  if (prefix != std::string::npos && err.compare(prefix, 3, "...") == 0)
    EXPECT_EQ(run.err.substr(0, prefix), err.substr(0, prefix)) << run.err;
  else
    EXPECT_EQ(run.err, err);

  // A row with an expected result also demands that params.conf is the only name in the directory,
  // so a leftover temporary or lock file fails it.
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
