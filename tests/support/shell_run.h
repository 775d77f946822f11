// Runs a shell as scripts are run, for the tests of the tool in shell scripts: in the C locale,
// in a given directory, optionally with a directory put first on PATH. Test-only.
#ifndef VEXLO_TESTS_SHELL_RUN_H
#define VEXLO_TESTS_SHELL_RUN_H

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

struct ShellRun {
  int status = -1;  // the exit status, 128 + the signal for a killed shell, -1 when it did not run
  std::string out;
  std::string err;
};

// Runs @command (the shell and its arguments) in @dir, with @path_first before PATH unless empty.
inline ShellRun run_in_shell(std::vector<std::string> command, const std::string &dir,
                             const std::string &path_first = "") {
  std::vector<gchar *> argv;
  for (std::string &part : command)
    argv.push_back(&part[0]);
  argv.push_back(nullptr);
  gchar **environment = g_environ_setenv(g_get_environ(), "LC_ALL", "C", TRUE);
  if (!path_first.empty()) {
    const char *path = g_getenv("PATH");
    environment = g_environ_setenv(
        environment, "PATH", (path_first + ":" + (path ? path : "/usr/bin:/bin")).c_str(), TRUE);
  }
  gchar *out = nullptr;
  gchar *err = nullptr;
  int wait_status = 0;
  GError *error = nullptr;
  ShellRun run;
  if (g_spawn_sync(dir.c_str(), argv.data(), environment, G_SPAWN_SEARCH_PATH, NULL, NULL, &out,
                   &err, &wait_status, &error)) {
    run.status = WIFEXITED(wait_status)     ? WEXITSTATUS(wait_status)
                 : WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status)
                                            : -1;
    run.out = out;
    run.err = err;
  } else {
    ADD_FAILURE() << "cannot start " << command[0] << ": " << error->message;
    g_error_free(error);
  }
  g_free(out);
  g_free(err);
  g_strfreev(environment);
  return run;
}

#endif
