// Calls made in a forked child, for tests that act as another user or must turn a call that never
// returns into a failure. Test-only.
#ifndef VEXLO_TESTS_CHILD_CALL_H
#define VEXLO_TESTS_CHILD_CALL_H

#include <glib.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace child_call {

// Who acts: a user, its primary group and its further groups.
struct Identity {
  uid_t user;
  gid_t group;
  std::vector<gid_t> more_groups;
};

inline bool become(const Identity &who) {
  std::vector<gid_t> groups = {who.group};
  groups.insert(groups.end(), who.more_groups.begin(), who.more_groups.end());
  return setgroups(groups.size(), groups.data()) == 0 && setgid(who.group) == 0 &&
         setuid(who.user) == 0;
}

constexpr int kSucceeds = -1;
constexpr int kHung = -3;  // a child that did not end within its limit

// The exit status of a child running @body, or kHung when it did not end within @limit_seconds
// (it is killed then): the limit only turns a hang into a failure.
inline int run_child(const std::function<int()> &body, int limit_seconds = 120) {
  fflush(nullptr);
  const pid_t child = fork();
  if (child < 0)
    return -2;
  if (child == 0)
    _exit(body());
  int wait_status = 0;
  for (int tenth = 0; tenth < 10 * limit_seconds; ++tenth) {
    if (waitpid(child, &wait_status, WNOHANG) == child)
      return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    g_usleep(100 * 1000);
  }
  kill(child, SIGKILL);
  waitpid(child, &wait_status, 0);
  return kHung;
}

// Runs a library call in a child (so that one which never returns fails the test) and tells what
// it came to: kSucceeds, or the code of its error; the message goes to @ret_message.
inline int call_in_child(const std::function<gboolean(GError **)> &call, std::string *ret_message,
                         int limit_seconds = 120) {
  int messages[2];
  if (pipe(messages) != 0)
    return -2;
  const int status = run_child(
      [&] {
        close(messages[0]);
        GError *error = nullptr;
        if (call(&error))
          return 100;
        const int code = error ? error->code : 99;
        if (error)
          (void)!write(messages[1], error->message, strlen(error->message));
        g_clear_error(&error);
        return code;
      },
      limit_seconds);
  close(messages[1]);
  char buffer[4096];
  const ssize_t got = read(messages[0], buffer, sizeof buffer);
  close(messages[0]);
  ret_message->assign(buffer, got > 0 ? static_cast<size_t>(got) : 0);
  return status == 100 ? kSucceeds : status;
}

// A child that holds a lock (taken by @take, which returns the descriptor or -1) and stops itself
// while holding it, as a writer stopped by SIGSTOP or a stuck device would; killed on destruction.
class StoppedHolder {
 public:
  explicit StoppedHolder(const std::function<int()> &take) {
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (take() < 0)
        _exit(1);
      raise(SIGSTOP);
      _exit(0);
    }
    int wait_status = 0;
    stopped_ = pid_ > 0 && waitpid(pid_, &wait_status, WUNTRACED) == pid_ &&
               WIFSTOPPED(wait_status);
  }
  ~StoppedHolder() { kill_now(); }
  StoppedHolder(const StoppedHolder &) = delete;
  StoppedHolder &operator=(const StoppedHolder &) = delete;

  bool stopped() const { return stopped_; }
  void kill_now() {
    if (pid_ <= 0)
      return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool stopped_ = false;
};

}  // namespace child_call

#endif
