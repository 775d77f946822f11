// Power cuts at every point of every write. Each operation runs once under the recorder; the
// explorer then builds every state of the directory that a power cut after any of its calls may
// leave, under the weak and the ext4 data=ordered persistence models, and checks the write promise
// in each: the target is the old file or the whole new one (bytes, mode and owner), nothing else
// changed, a leftover is only what the next write clears (or a random temporary name, which stays),
// and after TRUE the new file is there. A row may first run an earlier call, succeeding or with a
// call the recorder makes fail: the states of the call explored then start from what it left
// unsynced, and its version counts as the old one. A row may be written by a member of the file's
// group, in a child on an unused id: each state is then followed by the next write of root, of the
// file's owner and of that member.
//
// The negative controls replace a file with deliberately broken protocols: the explorer must find
// exactly the broken promises, and what the target holds in them, that each flaw allows under each
// model.
//
// vexlo-param is a program of its own: it runs with the recorder preloaded (power_cut_recorder,
// named by POWER_CUT_RECORDER). A build without the tool (POWER_CUT_WITH_TOOL undefined) has the
// library's rows alone. In a cross build the tool runs under the emulator in
// MESON_EXE_WRAPPER, which must hand the preload to the guest's loader, not its own: qemu-user
// takes it from QEMU_SET_ENV.

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "mirelo_file.h"
#include "power_cut/explorer.h"
#include "power_cut/next_library_write.h"
#include "power_cut/protocols.h"
#include "power_cut/recorder.h"
#include "support/child_call.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "support/unused_ids.h"
#include "vexlo_utility.h"

namespace {

using power_cut::Model;
using table::operator<<;

const char kTarget[] = "params.conf";
const char kTemp[] = ".params.conf.mirelo-tmp";
const char kKilledWritersTempName[] = ".params.conf.mirelo-tmp.0123456789abcdef01";
const char kLock[] = ".params.conf.mirelo-lock";
const char kNeighbour[] = "device.conf";

const Model kModels[] = {Model::kWeak, Model::kExt4Ordered};

const char kSmallFile[] = "# settings\n\n[network]\nhost=sensor-7\nport=8080\n\n[log]\nlevel=3\n";

// Over three blocks, so that a write of it can stop between blocks.
std::string big_file() {
  std::string text = "# many settings\n\n[network]\nhost=sensor-7\n\n[table]\n";
  for (int i = 0; text.size() < 3 * power_cut::kBlockSize; ++i)
    text += "entry" + std::to_string(i) + "=value number " + std::to_string(i * 7919) + "\n";
  return text;
}

// ---- Running an operation under the recorder ----------------------------------------------------

// A call of the recording that fails (with EIO, as a sync on failing flash does); none when kind
// is nullptr.
struct Failure {
  const char *kind;
  int nth;
};
const Failure kNoFailure = {nullptr, 0};

// Runs @call with the recorder on, making the call that @failure names fail; the call's result.
template <typename Call>
bool recorded(const std::string &log, const Failure &failure, Call call) {
  EXPECT_TRUE(power_cut::start_recording(log.c_str())) << "cannot write the log " << log;
  if (failure.kind != nullptr)
    power_cut::fail_call(failure.kind, failure.nth, EIO);
  const gboolean result = call();
  power_cut::stop_recording();
  return result;
}

template <typename Call>
bool recorded(const std::string &log, Call call) {
  return recorded(log, kNoFailure, call);
}

using Operation = bool (*)(const std::string &target, const std::string &log,
                           const Failure &failure);

bool set_values(const std::string &target, const std::string &log, const Failure &failure) {
  return recorded(log, failure, [&] {
    return vexlo_set_group_name_and_key_value_pairs(
        nullptr, target.c_str(), "network", VEXLO_SET_STRING("host", "sensor-8"),
        VEXLO_SET_INT("port", 8081), VEXLO_SET_BOOLEAN("dhcp", TRUE), NULL);
  });
}

bool set_values_with_mode(const std::string &target, const std::string &log,
                          const Failure &failure) {
  const std::string payload(5000, 'p');
  return recorded(log, failure, [&] {
    return vexlo_set_group_name_and_key_value_pairs_mode(
        nullptr, target.c_str(), 0640, "network", VEXLO_SET_STRING("payload", payload.c_str()),
        VEXLO_SET_DOUBLE("ratio", 0.5), NULL);
  });
}

// A value the file already holds, with another mode: the permissions alone change.
bool set_mode_alone(const std::string &target, const std::string &log, const Failure &failure) {
  return recorded(log, failure, [&] {
    return vexlo_set_group_name_and_key_value_pairs_mode(
        nullptr, target.c_str(), 0640, "network", VEXLO_SET_STRING("host", "sensor-7"), NULL);
  });
}

bool remove_key(const std::string &target, const std::string &log, const Failure &failure) {
  return recorded(log, failure, [&] {
    return vexlo_remove_key_from_group(target.c_str(), "network", "host", nullptr);
  });
}

bool remove_group(const std::string &target, const std::string &log, const Failure &failure) {
  return recorded(log, failure,
                  [&] { return vexlo_remove_group(target.c_str(), "log", nullptr); });
}

// Changes in three groups, one of them a removal.
bool apply_changes(const std::string &target, const std::string &log, const Failure &failure) {
  VexloChange changes[3] = {};
  changes[0].kind = VEXLO_CHANGE_SET;
  changes[0].group_name = "network";
  changes[0].key = "port";
  changes[0].type = G_TYPE_INT;
  changes[0].value.integer = 9;
  changes[1].kind = VEXLO_CHANGE_REMOVE_GROUP;
  changes[1].group_name = "log";
  changes[2].kind = VEXLO_CHANGE_SET;
  changes[2].group_name = "wifi";
  changes[2].key = "ssid";
  changes[2].type = G_TYPE_STRING;
  changes[2].value.string = "home";
  return recorded(log, failure, [&] {
    return vexlo_apply_changes(target.c_str(), changes, 3, VEXLO_MODE_POLICY_KEEP, 0, nullptr,
                               nullptr);
  });
}

// The companion's whole-file write, called directly, with a mode.
bool companion_set_contents(const std::string &target, const std::string &log,
                            const Failure &failure) {
  const std::string contents = "[network]\nhost=sensor-5\nport=7070\n";
  return recorded(log, failure, [&] {
    return mirelo_set_file_contents_with_sync_mode(target.c_str(), contents.data(),
                                                   contents.size(), 0660, nullptr);
  });
}

#ifdef POWER_CUT_WITH_TOOL
// ---- vexlo-param under the preloaded recorder ---------------------------------------------------

void append_command_line(const char *variable, std::vector<std::string> *command) {
  const char *command_line = g_getenv(variable);
  gchar **parts = nullptr;
  if (command_line == nullptr || *command_line == '\0' ||
      !g_shell_parse_argv(command_line, NULL, &parts, NULL))
    return;
  for (gchar **part = parts; *part; ++part)
    command->push_back(*part);
  g_strfreev(parts);
}

// In the child, before the tool starts: standard input from the file named by @data.
void read_input_from(gpointer data) {
  const int fd = open(static_cast<const char *>(data), O_RDONLY);
  if (fd >= 0) {
    dup2(fd, STDIN_FILENO);
    close(fd);
  }
}

// Runs the tool with @args under the recorder, with standard input from @input_path (or
// /dev/null when it is nullptr) and its standard output into @ret_out when that is not nullptr.
bool run_recorded_tool(const std::vector<std::string> &args, const std::string &log,
                       const char *input_path, std::string *ret_out = nullptr,
                       const Failure &failure = kNoFailure) {
  const char *tool = g_getenv("VEXLO_PARAM");
  const char *recorder = g_getenv("POWER_CUT_RECORDER");
  if (tool == nullptr || recorder == nullptr) {
    ADD_FAILURE() << "VEXLO_PARAM and POWER_CUT_RECORDER must name the tool and the recorder";
    return false;
  }
  std::vector<std::string> command;
  append_command_line("VEXLO_PARAM_WRAPPER", &command);
  append_command_line("MESON_EXE_WRAPPER", &command);
  const bool emulated = g_getenv("MESON_EXE_WRAPPER") && *g_getenv("MESON_EXE_WRAPPER");
  command.push_back(tool);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<gchar *> argv;
  for (std::string &part : command)
    argv.push_back(&part[0]);
  argv.push_back(nullptr);
  gchar **environment = g_get_environ();
  const std::string fail =
      failure.kind ? std::string(failure.kind) + ":" + std::to_string(failure.nth) + ":" +
                         std::to_string(EIO)
                   : std::string();
  environment = g_environ_setenv(environment, "POWER_CUT_LOG", log.c_str(), TRUE);
  if (failure.kind != nullptr)
    environment = g_environ_setenv(environment, "POWER_CUT_FAIL", fail.c_str(), TRUE);
  const std::string preload = std::string("LD_PRELOAD=") + recorder;
  environment = emulated ? g_environ_setenv(environment, "QEMU_SET_ENV", preload.c_str(), TRUE)
                         : g_environ_setenv(environment, "LD_PRELOAD", recorder, TRUE);
  int wait_status = -1;
  GError *error = nullptr;
  gchar *out = nullptr;
  const gboolean started =
      g_spawn_sync(NULL, argv.data(), environment, G_SPAWN_SEARCH_PATH, read_input_from,
                   const_cast<char *>(input_path ? input_path : "/dev/null"),
                   ret_out ? &out : NULL, NULL, &wait_status, &error);
  g_strfreev(environment);
  if (ret_out != nullptr && out != nullptr)
    ret_out->assign(out);
  g_free(out);
  if (!started) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
    g_error_free(error);
    return false;
  }
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

bool tool_set(const std::string &target, const std::string &log, const Failure &failure) {
  return run_recorded_tool({"set", target, "network", "host=sensor-9", "--int", "port=9090",
                            "--bool", "dhcp=false"},
                           log, nullptr, nullptr, failure);
}

// The input lies beside the log, outside the directory that is explored.
bool run_tool_batch(const std::string &target, const std::string &log, const char *changes,
                    const Failure &failure) {
  const std::string input = log + ".input";
  if (!g_file_set_contents(input.c_str(), changes, -1, nullptr))
    return false;
  return run_recorded_tool({"batch", target}, log, input.c_str(), nullptr, failure);
}

bool tool_batch(const std::string &target, const std::string &log, const Failure &failure) {
  return run_tool_batch(target, log, "set network --int port=9\nremove log\nset wifi ssid=home\n",
                        failure);
}

// For a file that does not exist yet, which has no group to remove.
bool tool_batch_of_sets(const std::string &target, const std::string &log,
                        const Failure &failure) {
  return run_tool_batch(target, log, "set network --int port=9\nset wifi ssid=home\n", failure);
}

bool tool_remove_key(const std::string &target, const std::string &log, const Failure &failure) {
  return run_recorded_tool({"remove", target, "network", "port"}, log, nullptr, nullptr, failure);
}

bool tool_show_group(const std::string &target, const std::string &log, std::string *ret_shown) {
  return run_recorded_tool({"show", target, "network"}, log, nullptr, ret_shown);
}

bool tool_show_every_group(const std::string &target, const std::string &log,
                           std::string *ret_shown) {
  return run_recorded_tool({"show", target}, log, nullptr, ret_shown);
}
#endif  // POWER_CUT_WITH_TOOL

// ---- The fixture --------------------------------------------------------------------------------

using power_cut::write_once_more;

// Where the settings file is, as the caller names it.
enum class Layout {
  kPlain,          // work/params.conf
  kFileLink,       // work/params.conf, a link to ../real/params.conf
  kDirectoryLink,  // work/settings/params.conf, with work/settings a link to ../real
};

// One recorded call; the calls of a test are explored as one run.
using RecordedCall = std::function<bool(const std::string &target, const std::string &log)>;

class PowerCutTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    work_ = path("work");
    scratch_ = path("scratch");
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(scratch_.c_str(), 0755), 0);
    lay_out(Layout::kPlain);
  }

  // Puts the directory the file really is in (explored_) behind @layout.
  void lay_out(Layout layout) {
    target_ = work_ + "/" + kTarget;
    explored_ = work_;
    if (layout != Layout::kPlain) {
      explored_ = path("real");
      ASSERT_EQ(mkdir(explored_.c_str(), 0755), 0);
    }
    if (layout == Layout::kFileLink) {
      ASSERT_EQ(symlink((std::string("../real/") + kTarget).c_str(), target_.c_str()), 0);
    }
    if (layout == Layout::kDirectoryLink) {
      ASSERT_EQ(symlink("../real", (work_ + "/settings").c_str()), 0);
      target_ = work_ + "/settings/" + kTarget;
    }
    char real[PATH_MAX];
    ASSERT_NE(realpath(explored_.c_str(), real), nullptr);
    explored_ = real;
    put(kNeighbour, "[other]\nkey=1\n", 0644);
  }

  void put(const std::string &name, const std::string &contents, mode_t mode) {
    const std::string file = explored_ + "/" + name;
    write_bytes(file, contents);
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
  }

  // The explored directory and the scratch one, of @owner and @group with @mode: states are
  // written out into a directory like the one explored, for writers who are not root.
  void give_directories(uid_t owner, gid_t group, mode_t mode) {
    ASSERT_EQ(chmod(path("").c_str(), 0755), 0);
    for (const std::string &directory : {explored_, scratch_}) {
      ASSERT_EQ(chown(directory.c_str(), owner, group), 0);
      ASSERT_EQ(chmod(directory.c_str(), mode), 0);
    }
  }

  std::string target() const { return target_; }
  std::string explored(const std::string &name) const { return explored_ + "/" + name; }
  std::string log() const { return path("calls.log"); }

  power_cut::DirectoryState snapshot() {
    power_cut::DirectoryState state;
    std::string problem;
    EXPECT_TRUE(power_cut::read_directory(explored_, &state, &problem)) << problem;
    return state;
  }

  // Runs @calls one after the other under the recorder and explores their logs, as one, under
  // each model, each state followed by the next write of each of @next_writers; the promise's
  // result is the last call's, whose log goes to @ret_last_events.
  std::vector<power_cut::Exploration> record_and_explore(
      const std::vector<RecordedCall> &calls, std::vector<power_cut::Event> *ret_last_events,
      const std::vector<power_cut::NextWriter> &next_writers = {{"the test's user",
                                                                 write_once_more}}) {
    power_cut::Promise promise;
    promise.directory = explored_;
    promise.target_name = kTarget;
    promise.temp_name = kTemp;
    promise.lock_name = kLock;
    promise.before = snapshot();
    std::vector<power_cut::Event> events;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (i > 0)
        promise.earlier.push_back({events.size(), promise.after, promise.returned_true});
      const std::string call_log = log() + "." + std::to_string(i);
      // A caller who is not root writes its log too.
      write_bytes(call_log, "");
      EXPECT_EQ(chmod(call_log.c_str(), 0666), 0);
      promise.returned_true = calls[i](target(), call_log);
      std::string problem;
      EXPECT_TRUE(power_cut::read_log(call_log, ret_last_events, &problem)) << problem;
      events.insert(events.end(), ret_last_events->begin(), ret_last_events->end());
      promise.after = snapshot();
    }
    std::vector<power_cut::Exploration> explorations;
    for (Model model : kModels) {
      explorations.push_back(
          power_cut::explore(events, promise, model, scratch_, next_writers));
      EXPECT_EQ(explorations.back().problem, "") << power_cut::model_name(model);
    }
    return explorations;
  }

 private:
  std::string work_;
  std::string scratch_;
  std::string explored_;
  std::string target_;
};

std::string describe(const power_cut::Violation &violation) {
  const std::string shape = violation.shape.empty() ? "" : " (" + violation.shape + ")";
  return "broken: " + violation.check + shape + "\n" + violation.detail +
         "\npower cut after " + std::to_string(violation.crash_point) + " calls, the last " +
         violation.last_call + "; the directory:\n" + violation.state.describe();
}

void print_figures(const char *what, Model model, const power_cut::Exploration &exploration) {
  printf("%s, %s model: %zu crash points, %zu distinct states (%zu choices)\n", what,
         power_cut::model_name(model), exploration.crash_points, exploration.states,
         exploration.combinations);
}

// ---- The library and the tool keep the promise --------------------------------------------------

// The way through the write protocol that the explored call takes, as its log shows.
enum class Path {
  kReplace,   // the temporary file that the lock records renamed or exchanged over the target
  kFallback,  // one under another random name, which the lock does not record
  kModeOnly,  // the target's permissions changed in place, nothing renamed
  kSyncOnly,  // nothing changed, the target and its directory synced
  kNoRename,  // a failed write: nothing renamed, the target never created
};

Path path_taken(const std::vector<power_cut::Event> &events, const std::string &target,
                const std::string &temp) {
  bool renamed = false, random_name = false, mode_changed = false, changed = false;
  // The temporary name the lock records, as a path: what is written into the lock, which is made
  // without a name, is the only write of such a name.
  const std::string stem = temp.substr(temp.rfind('/') + 1) + ".";
  std::string recorded;
  for (const power_cut::Event &event : events) {
    if (event.kind == "write" && event.bytes.compare(0, stem.size(), stem) == 0)
      recorded = temp.substr(0, temp.rfind('/') + 1) + event.bytes;
    if (event.kind == "rename" && event.path2 == target) {
      renamed = true;
      random_name = event.path != recorded;
    }
    mode_changed = mode_changed || (event.kind == "chmod" && event.path == target);
    changed = changed || !(event.kind == "open" || event.kind == "close" ||
                           event.kind == "fsync" || event.kind == "fdatasync");
    changed = changed || (event.kind == "open" && event.created);
  }
  if (renamed)
    return random_name ? Path::kFallback : Path::kReplace;
  if (mode_changed)
    return Path::kModeOnly;
  return changed ? Path::kNoRename : Path::kSyncOnly;
}

const char *path_name(Path path) {
  switch (path) {
    case Path::kReplace:
      return "replace";
    case Path::kFallback:
      return "replace through a random name";
    case Path::kModeOnly:
      return "mode only";
    case Path::kSyncOnly:
      return "sync only";
    case Path::kNoRename:
      return "no rename";
  }
  return "";
}

// What stands beside the target before the first call.
enum class Beside {
  kNothing,
  kKilledWritersTemp,  // a writer killed before its rename: its lock, and the temporary file it
                       // records
  kDirectoryAtTemp,    // a directory at the name temporary files once had: never touched
  kKilledWritersLock,  // the lock of a writer killed while holding it: the write takes it over
  // In a sticky directory, as /tmp, another user's file at the random temporary name that the
  // writer draws (the recorder gives it the random bytes): the lock records that name, the write
  // goes through another one, and nobody but its owner removes the file, not even the next
  // writers, who take over the lock that records its name.
  kOtherUsersFileAtRecordedName,
};

const unsigned char kPlantedRandom[] = {0xfe, 0xed, 0xfa, 0xce, 0xca, 0xfe, 0xbe, 0xef, 0x01};
const char kPlantedName[] = ".params.conf.mirelo-tmp.feedfacecafebeef01";

struct Step {
  Operation operation;  // nullptr: no such call
  Failure failure;
  bool succeeds;
};

const Step kNoStep = {nullptr, kNoFailure, true};

Step succeeding(Operation operation) { return {operation, kNoFailure, true}; }
Step failing(Operation operation, const Failure &failure) { return {operation, failure, false}; }

// The target before the first call.
struct OldFile {
  const char *contents;   // nullptr: the target does not exist yet (unless big)
  bool big;               // it spans several blocks
  mode_t mode;
  bool other_users_file;  // it belongs to another user (root only)
};

const OldFile kNoFile = {nullptr, false, 0, false};
OldFile small_file(mode_t mode) { return {kSmallFile, false, mode, false}; }
OldFile big_old_file(mode_t mode) { return {nullptr, true, mode, false}; }
OldFile other_users_file(mode_t mode) { return {kSmallFile, false, mode, true}; }

// Who writes the file, and who makes the next write after a power cut.
enum class Writers {
  kTestUser,  // the test's own user, for both
  // A file of its owner A and the writers' group, 0660, in a directory of root and that group,
  // 0770: the calls are made by B, a member of the group whose own group is another, so that the
  // temporary file is given the file's group; the next write is made by root, A and B in turn.
  kGroupMember,
};

struct OperationCase {
  const char *name;
  Layout layout;
  OldFile old_file;
  Beside beside;
  Step call;
  Path path;
  Step earlier = kNoStep;  // a call before the one explored, whose states are explored too
  Writers writers = Writers::kTestUser;
};

using child_call::become;
using child_call::Identity;

// Runs @body in a child as @who and waits for it; what the child writes to the descriptor it is
// given comes back in @ret_message. An alarm ends a child that hangs, so that it fails the row
// rather than the run; each state has its children, so none is polled for.
int as_user(const Identity &who, const std::function<int(int message_fd)> &body,
            std::string *ret_message = nullptr) {
  int messages[2];
  if (pipe(messages) != 0)
    return -1;
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(messages[0]);
    alarm(60);
    _exit(become(who) ? body(messages[1]) : 2);
  }
  close(messages[1]);
  std::string message;
  char buffer[1024];
  for (ssize_t got; (got = read(messages[0], buffer, sizeof buffer)) > 0;)
    message.append(buffer, static_cast<size_t>(got));
  close(messages[0]);
  int wait_status = 0;
  if (child < 0 || waitpid(child, &wait_status, 0) != child)
    return -1;
  if (ret_message != nullptr)
    *ret_message = message;
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// The next write made by @who, in a child.
power_cut::NextWriter next_writer(const std::string &name, const Identity &who) {
  return {name, [who](const std::string &target, std::string *ret_why) {
            const int status = as_user(
                who,
                [&](int message_fd) {
                  std::string why;
                  if (write_once_more(target, &why))
                    return 0;
                  (void)!write(message_fd, why.data(), why.size());
                  return 1;
                },
                ret_why);
            if (status > 1)
              *ret_why = "the writer's child ended with " + std::to_string(status);
            return status == 0;
          }};
}

class PowerCutOperation : public PowerCutTest,
                          public ::testing::WithParamInterface<OperationCase> {};

// @caller, when there is one, makes the call in a child; the log is the child's.
RecordedCall call_of(const Step &step, const Identity *caller = nullptr) {
  return [step, caller](const std::string &target, const std::string &log) {
    bool succeeded = false;
    if (caller == nullptr) {
      succeeded = step.operation(target, log, step.failure);
    } else {
      const Identity who = *caller;
      const int status = as_user(who, [&](int) {
        return step.operation(target, log, step.failure) ? 0 : 1;
      });
      EXPECT_TRUE(status == 0 || status == 1) << "the caller's child ended with " << status;
      succeeded = status == 0;
    }
    EXPECT_EQ(succeeded, step.succeeds) << "the call's result";
    return succeeded;
  };
}

TEST_P(PowerCutOperation, EveryStateKeepsThePromise) {
  const OperationCase &row = GetParam();
  const OldFile &old_file = row.old_file;
  if (old_file.other_users_file && geteuid() != 0)
    GTEST_SKIP() << "only root can give a file to another user";
  if ((row.writers == Writers::kGroupMember ||
       row.beside == Beside::kOtherUsersFileAtRecordedName) &&
      geteuid() != 0)
    GTEST_SKIP() << "other users need root to be made";
  if (row.layout != Layout::kPlain)
    lay_out(row.layout);
  if (old_file.contents || old_file.big)
    put(kTarget, old_file.big ? big_file() : old_file.contents, old_file.mode);
  if (old_file.other_users_file) {
    ASSERT_EQ(chown(explored(kTarget).c_str(), unused_user_id(4000), unused_group_id(4000)), 0);
  }
  if (row.beside == Beside::kKilledWritersTemp) {
    put(kLock, kKilledWritersTempName, 0660);
    put(kKilledWritersTempName, "[network]\nho", 0600);
  }
  if (row.beside == Beside::kDirectoryAtTemp) {
    ASSERT_EQ(mkdir(explored(kTemp).c_str(), 0700), 0);
  }
  if (row.beside == Beside::kKilledWritersLock)
    put(kLock, "", 0660);
  if (row.beside == Beside::kOtherUsersFileAtRecordedName) {
    give_directories(0, 0, 01777);
    put(kPlantedName, "[planted]\n", 0644);
    ASSERT_EQ(
        chown(explored(kPlantedName).c_str(), unused_user_id(4100), unused_group_id(4100)), 0);
    power_cut::give_next_random_bytes(kPlantedRandom, sizeof kPlantedRandom);
  }
  std::vector<power_cut::NextWriter> next_writers = {{"the test's user", write_once_more}};
  const Identity *caller = nullptr;
  Identity owner, member;
  if (row.writers == Writers::kGroupMember) {
    const gid_t writers_group = unused_group_id(62000);
    owner = {unused_user_id(62000), writers_group, {}};
    member = {unused_user_id(owner.user + 1), unused_group_id(writers_group + 1), {writers_group}};
    ASSERT_EQ(chown(explored(kTarget).c_str(), owner.user, writers_group), 0);
    ASSERT_EQ(chmod(explored(kTarget).c_str(), 0660), 0);
    give_directories(0, writers_group, 0770);
    caller = &member;
    next_writers = {{"root", write_once_more}, next_writer("the owner", owner),
                    next_writer("a member of the file's group", member)};
  }
  std::vector<RecordedCall> calls;
  if (row.earlier.operation != nullptr)
    calls.push_back(call_of(row.earlier, caller));
  calls.push_back(call_of(row.call, caller));
  std::vector<power_cut::Event> last_events;
  const std::vector<power_cut::Exploration> explorations =
      record_and_explore(calls, &last_events, next_writers);
  EXPECT_STREQ(path_name(path_taken(last_events, explored(kTarget), explored(kTemp))),
               path_name(row.path));
  printf("%s, path: %s%s\n", row.name, path_name(row.path), row.call.succeeds ? "" : " (FALSE)");
  for (size_t i = 0; i < explorations.size(); ++i) {
    print_figures(row.name, kModels[i], explorations[i]);
    const std::vector<power_cut::Violation> &violations = explorations[i].violations;
    EXPECT_TRUE(violations.empty()) << power_cut::model_name(kModels[i]) << " model, "
                                    << violations.size() << " states; the first one "
                                    << describe(violations.front());
  }
}

const Failure kTempSyncFails = {"fsync", 1};
const Failure kDirectorySyncFails = {"fsync", 2};
// The mode-only change's one sync.
const Failure kModeSyncFails = {"fsync", 1};
// The exchange of the temporary file with the target.
const Failure kRenameFails = {"rename", 1};


// Each row: name, layout, the old file, what stands beside it, the call explored and the path it
// takes, and an earlier call when there is one.
INSTANTIATE_TEST_SUITE_P(
    Operations, PowerCutOperation,
    ::testing::Values(
        OperationCase{"set_new_file", Layout::kPlain, kNoFile, Beside::kNothing,
                      succeeding(set_values), Path::kReplace},
        OperationCase{"set_existing", Layout::kPlain, small_file(0644), Beside::kNothing,
                      succeeding(set_values), Path::kReplace},
        OperationCase{"set_mode_big_file", Layout::kPlain, big_old_file(0600), Beside::kNothing,
                      succeeding(set_values_with_mode), Path::kReplace},
        OperationCase{"set_over_killed_writers_temp", Layout::kPlain, small_file(0660),
                      Beside::kKilledWritersTemp, succeeding(set_values), Path::kReplace},
        OperationCase{"remove_key_big_file", Layout::kPlain, big_old_file(0640), Beside::kNothing,
                      succeeding(remove_key), Path::kReplace},
        OperationCase{"remove_group", Layout::kPlain, small_file(0600), Beside::kNothing,
                      succeeding(remove_group), Path::kReplace},
        OperationCase{"apply_changes", Layout::kPlain, small_file(0600), Beside::kNothing,
                      succeeding(apply_changes), Path::kReplace},
        OperationCase{"mode_alone", Layout::kPlain, small_file(0644), Beside::kNothing,
                      succeeding(set_mode_alone), Path::kModeOnly},
        OperationCase{"set_through_file_link", Layout::kFileLink, small_file(0644),
                      Beside::kNothing, succeeding(set_values), Path::kReplace},
        OperationCase{"set_through_directory_link", Layout::kDirectoryLink, small_file(0644),
                      Beside::kNothing, succeeding(set_values), Path::kReplace},
        OperationCase{"set_beside_directory_at_temp", Layout::kPlain, small_file(0644),
                      Beside::kDirectoryAtTemp, succeeding(set_values), Path::kReplace},
        OperationCase{"set_over_killed_writers_lock", Layout::kPlain, small_file(0660),
                      Beside::kKilledWritersLock, succeeding(set_values), Path::kReplace},
        OperationCase{"set_beside_other_users_file_at_temp_name", Layout::kPlain,
                      small_file(0644), Beside::kOtherUsersFileAtRecordedName,
                      succeeding(set_values), Path::kFallback},
        OperationCase{"set_other_users_file_as_root", Layout::kPlain, other_users_file(0640),
                      Beside::kNothing, succeeding(set_values), Path::kReplace},
        OperationCase{"set_after_failed_temp_sync", Layout::kPlain, small_file(0644),
                      Beside::kNothing, succeeding(set_values), Path::kReplace,
                      failing(set_values, kTempSyncFails)},
        OperationCase{"same_set_after_failed_directory_sync", Layout::kPlain, small_file(0644),
                      Beside::kNothing, succeeding(set_values), Path::kSyncOnly,
                      failing(set_values, kDirectorySyncFails)},
        OperationCase{"same_mode_after_failed_mode_sync", Layout::kPlain, small_file(0644),
                      Beside::kNothing, succeeding(set_mode_alone), Path::kSyncOnly,
                      failing(set_mode_alone, kModeSyncFails)},
        // A member of the file's group whose own group is another: the lock it leaves is given
        // the file's group and permissions, synced before it is named, so the owner and root
        // take it over; the old version a cut after the exchange leaves at the recorded name is
        // the owner's, and whoever takes the lock over removes it.
        OperationCase{"set_as_group_member", Layout::kPlain, small_file(0660), Beside::kNothing,
                      succeeding(set_values), Path::kReplace, kNoStep, Writers::kGroupMember},
        // The second call starts from every state the first one left.
        OperationCase{"set_then_apply_changes", Layout::kPlain, small_file(0644),
                      Beside::kNothing, succeeding(apply_changes), Path::kReplace,
                      succeeding(set_values)},
        OperationCase{"set_then_apply_changes_as_group_member", Layout::kPlain, small_file(0660),
                      Beside::kNothing, succeeding(apply_changes), Path::kReplace,
                      succeeding(set_values), Writers::kGroupMember},
        OperationCase{"same_set_after_failed_rename", Layout::kPlain, small_file(0644),
                      Beside::kNothing, succeeding(set_values), Path::kReplace,
                      failing(set_values, kRenameFails)},
        OperationCase{"companion_set_contents", Layout::kPlain, small_file(0644),
                      Beside::kNothing, succeeding(companion_set_contents), Path::kReplace},
        OperationCase{"companion_set_contents_new_file", Layout::kPlain, kNoFile,
                      Beside::kNothing, succeeding(companion_set_contents), Path::kReplace}),
    table::RowName());

#ifdef POWER_CUT_WITH_TOOL
INSTANTIATE_TEST_SUITE_P(
    Tool, PowerCutOperation,
    ::testing::Values(
        OperationCase{"tool_set", Layout::kPlain, small_file(0644), Beside::kNothing,
                      succeeding(tool_set), Path::kReplace},
        OperationCase{"tool_batch", Layout::kPlain, small_file(0600), Beside::kNothing,
                      succeeding(tool_batch), Path::kReplace},
        OperationCase{"tool_set_new_file", Layout::kPlain, kNoFile, Beside::kNothing,
                      succeeding(tool_set), Path::kReplace},
        OperationCase{"tool_batch_new_file", Layout::kPlain, kNoFile, Beside::kNothing,
                      succeeding(tool_batch_of_sets), Path::kReplace},
        OperationCase{"tool_set_new_file_temp_sync_fails", Layout::kPlain, kNoFile,
                      Beside::kNothing, failing(tool_set, kTempSyncFails), Path::kNoRename},
        OperationCase{"tool_batch_new_file_directory_sync_fails", Layout::kPlain, kNoFile,
                      Beside::kNothing, failing(tool_batch_of_sets, kDirectorySyncFails),
                      Path::kReplace},
        OperationCase{"tool_remove_key", Layout::kPlain, small_file(0640), Beside::kNothing,
                      succeeding(tool_remove_key), Path::kReplace}),
    table::RowName());
#endif

// A list of changes in three groups, from the library and from `vexlo-param batch`, is one write:
// one temporary file renamed over the target once, with the file's own mode.
struct OneWriteCase {
  const char *name;
  Operation operation;
};

class ChangesInOneWrite : public PowerCutTest,
                          public ::testing::WithParamInterface<OneWriteCase> {};

TEST_P(ChangesInOneWrite, RenamesOnce) {
  put(kTarget, kSmallFile, 0600);
  ASSERT_TRUE(GetParam().operation(target(), log(), kNoFailure));
  std::vector<power_cut::Event> events;
  std::string problem;
  ASSERT_TRUE(power_cut::read_log(log(), &events, &problem)) << problem;
  const auto renames =
      std::count_if(events.begin(), events.end(),
                    [](const power_cut::Event &event) { return event.kind == "rename"; });
  EXPECT_EQ(renames, 1);
  EXPECT_EQ(read_bytes(target()),
            "# settings\n\n[network]\nhost=sensor-7\nport=9\n\n[wifi]\nssid=home\n");
  struct stat status;
  ASSERT_EQ(stat(target().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(Lists, ChangesInOneWrite,
                         ::testing::Values(OneWriteCase{"library", apply_changes}),
                         table::RowName());

#ifdef POWER_CUT_WITH_TOOL
INSTANTIATE_TEST_SUITE_P(Tool, ChangesInOneWrite,
                         ::testing::Values(OneWriteCase{"tool_batch", tool_batch}),
                         table::RowName());
#endif

// ---- A show reads one version of the file --------------------------------------------------------

// The keys of one group with their values, from the library, as `KEY=VALUE` lines.
bool library_pairs(const std::string &target, const std::string &log, std::string *ret_shown) {
  gchar **keys = nullptr;
  gchar **values = nullptr;
  const bool listed = recorded(log, [&] {
    return vexlo_get_all_key_value_pairs_from_group(target.c_str(), "network", &keys, &values,
                                                    nullptr, nullptr);
  });
  for (gsize i = 0; listed && keys[i] != nullptr; ++i)
    *ret_shown += std::string(keys[i]) + "=" + values[i] + "\n";
  g_strfreev(keys);
  g_strfreev(values);
  return listed;
}

// What is shown must come from one version of the file, so the file is opened once, whatever the
// number of groups: a writer between two opens would make it show keys or groups of one version
// with values of another. (Pinning the name with O_PATH opens nothing; the one open for reading
// reopens the object pinned.)
struct OneLoadCase {
  const char *name;
  bool (*show)(const std::string &target, const std::string &log, std::string *ret_shown);
  const char *shown;
};

class ShowInOneLoad : public PowerCutTest, public ::testing::WithParamInterface<OneLoadCase> {};

TEST_P(ShowInOneLoad, OpensTheFileOnce) {
  put(kTarget, kSmallFile, 0644);
  std::string shown;
  ASSERT_TRUE(GetParam().show(target(), log(), &shown));
  std::vector<power_cut::Event> events;
  std::string problem;
  ASSERT_TRUE(power_cut::read_log(log(), &events, &problem)) << problem;
  const std::string file = target();
  const auto opens = std::count_if(
      events.begin(), events.end(),
      [&](const power_cut::Event &event) {
        return event.kind == "open" && event.path == file && (event.open_flags & O_PATH) == 0;
      });
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(shown, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ShowInOneLoad,
    ::testing::Values(OneLoadCase{"library", library_pairs, "host=sensor-7\nport=8080\n"}),
    table::RowName());

#ifdef POWER_CUT_WITH_TOOL
INSTANTIATE_TEST_SUITE_P(
    Tool, ShowInOneLoad,
    ::testing::Values(
        OneLoadCase{"tool_show_group", tool_show_group, "[network]\nhost=sensor-7\nport=8080\n"},
        OneLoadCase{"tool_show_every_group", tool_show_every_group,
                    "[network]\nhost=sensor-7\nport=8080\n[log]\nlevel=3\n"}),
    table::RowName());
#endif

// ---- Negative controls: broken protocols are caught ---------------------------------------------

struct ControlCase {
  const char *name;
  power_cut::Protocol protocol;
  bool target_exists;
  bool other_users_file;  // the target belongs to another user (root only)
  // Each broken check with what the target held, under the weak and the ext4 model.
  std::vector<std::string> weak_finds;
  std::vector<std::string> ext4_finds;
};

class PowerCutControl : public PowerCutTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(PowerCutControl, FindsWhatTheFlawBreaks) {
  const ControlCase &row = GetParam();
  if (row.other_users_file && geteuid() != 0)
    GTEST_SKIP() << "only root can give a file to another user";
  if (row.target_exists)
    put(kTarget, kSmallFile, 0644);
  if (row.other_users_file) {
    ASSERT_EQ(chown(explored(kTarget).c_str(), unused_user_id(4000), unused_group_id(4000)), 0);
  }
  const std::string contents = big_file();
  std::vector<power_cut::Event> events;
  const std::vector<power_cut::Exploration> explorations = record_and_explore(
      {[&](const std::string &target, const std::string &log) {
        std::string why;
        const bool replaced = recorded(log, [&] {
          return power_cut::replace_file(row.protocol, target, contents, 0660, &why);
        });
        EXPECT_TRUE(replaced) << why;
        return replaced;
      }},
      &events);
  const std::vector<std::string> *expected[] = {&row.weak_finds, &row.ext4_finds};
  for (size_t i = 0; i < explorations.size(); ++i) {
    print_figures(row.name, kModels[i], explorations[i]);
    std::set<std::string> found;
    for (const power_cut::Violation &violation : explorations[i].violations)
      found.insert(violation.check + ": " + violation.shape);
    EXPECT_EQ(found, std::set<std::string>(expected[i]->begin(), expected[i]->end()))
        << power_cut::model_name(kModels[i]) << " model";
    // The state that shows each finding goes into the log.
    std::set<std::string> shown;
    for (const power_cut::Violation &violation : explorations[i].violations)
      if (shown.insert(violation.check + ": " + violation.shape).second)
        printf("%s, %s model, %s\n", row.name, power_cut::model_name(kModels[i]),
               describe(violation).c_str());
  }
}

// What a broken check found the target to hold.
std::string broken(const char *check, const char *shape) {
  return std::string(check) + ": " + shape;
}

const char kEmpty[] = "empty";
const char kCutShort[] = "the new cut short";
const char kZeros[] = "zeros in place of new data";
const char kMixed[] = "old and new blocks mixed";
const char kNewBytesOtherMode[] = "the new bytes, other mode or owner";
const char kOldBytesOtherMode[] = "the old bytes, other mode or owner";
const char kOldFile[] = "the old file";

using power_cut::kCheckDurable;
using power_cut::kCheckTarget;

// An unsynced temporary file: what its target may hold after the rename, and after TRUE.
std::vector<std::string> unsynced_temp_file(std::vector<const char *> shapes) {
  std::vector<std::string> finds;
  for (const char *shape : shapes) {
    finds.push_back(broken(kCheckTarget, shape));
    finds.push_back(broken(kCheckDurable, shape));
  }
  return finds;
}

INSTANTIATE_TEST_SUITE_P(
    Controls, PowerCutControl,
    ::testing::Values(
        // The same protocol with nothing broken: the controls fail by their flaw alone.
        ControlCase{"sound", {}, true, false, {}, {}},
        ControlCase{"sound_new_file", {}, false, false, {}, {}},
        ControlCase{"sound_other_users_file", {}, true, true, {}, {}},
        // Under ext4 too: the model does not count on auto_da_alloc.
        ControlCase{"no_temp_sync", {true, false, false, false, false}, true, false,
                    unsynced_temp_file({kEmpty, kCutShort, kZeros, kNewBytesOtherMode}),
                    unsynced_temp_file({kEmpty, kCutShort})},
        ControlCase{"no_temp_sync_new_file", {true, false, false, false, false}, false, false,
                    unsynced_temp_file({kEmpty, kCutShort, kZeros, kNewBytesOtherMode}),
                    unsynced_temp_file({kEmpty, kCutShort})},
        ControlCase{"no_directory_sync", {false, true, false, false, false}, true, false,
                    {broken(kCheckDurable, kOldFile)}, {broken(kCheckDurable, kOldFile)}},
        ControlCase{"in_place", {false, false, true, false, false}, true, false,
                    {broken(kCheckTarget, kEmpty), broken(kCheckTarget, kCutShort),
                     broken(kCheckTarget, kZeros), broken(kCheckTarget, kMixed),
                     broken(kCheckTarget, kNewBytesOtherMode),
                     broken(kCheckTarget, kOldBytesOtherMode)},
                    {broken(kCheckTarget, kEmpty), broken(kCheckTarget, kCutShort),
                     broken(kCheckTarget, kNewBytesOtherMode)}},
        ControlCase{"rename_before_write", {false, false, false, true, false}, true, false,
                    {broken(kCheckTarget, kEmpty), broken(kCheckTarget, kCutShort),
                     broken(kCheckTarget, kZeros), broken(kCheckTarget, kNewBytesOtherMode)},
                    {broken(kCheckTarget, kEmpty), broken(kCheckTarget, kCutShort),
                     broken(kCheckTarget, kNewBytesOtherMode)}},
        // ext4 commits the owner with the rename that follows it; the weak model may lose it.
        ControlCase{"owner_after_sync", {false, false, false, false, true}, true, true,
                    unsynced_temp_file({kNewBytesOtherMode}), {}}),
    table::RowName());

}  // namespace
