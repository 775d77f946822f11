// Power cuts at every point of every write. Each operation runs once under the recorder; the
// explorer then builds every state of the directory that a power cut after any of its calls may
// leave, under the weak and the ordered persistence models, and checks the write promise in each:
// the target is the old file or the whole new one, nothing else changed, a leftover is only the
// temporary file and the next write clears it, and after TRUE the new file is there.
//
// The negative controls replace a file with deliberately broken protocols: the explorer must find
// exactly the broken promises that each flaw allows under each model.
//
// vexlo-param is a program of its own: it runs with the recorder preloaded (power_cut_recorder,
// named by POWER_CUT_RECORDER). A build without the tool (POWER_CUT_WITH_TOOL undefined) has the
// library's rows alone. In a cross build the tool runs under the emulator in
// MESON_EXE_WRAPPER, which must hand the preload to the guest's loader, not its own: qemu-user
// takes it from QEMU_SET_ENV.

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "power_cut/explorer.h"
#include "power_cut/protocols.h"
#include "power_cut/recorder.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"

namespace {

using power_cut::Model;
using table::operator<<;

const char kTarget[] = "params.conf";
const char kTemp[] = ".params.conf.mirelo-tmp";
const char kLock[] = ".params.conf.mirelo-lock";
const char kNeighbour[] = "device.conf";

const Model kModels[] = {Model::kWeak, Model::kOrdered};

const char kSmallFile[] = "# settings\n\n[network]\nhost=sensor-7\nport=8080\n\n[log]\nlevel=3\n";

// Over three blocks, so that a write of it can stop between blocks.
std::string big_file() {
  std::string text = "# many settings\n\n[network]\nhost=sensor-7\n\n[table]\n";
  for (int i = 0; text.size() < 3 * power_cut::kBlockSize; ++i)
    text += "entry" + std::to_string(i) + "=value number " + std::to_string(i * 7919) + "\n";
  return text;
}

// ---- Running an operation under the recorder ----------------------------------------------------

// Runs @call with the recorder on; the result of the call.
template <typename Call>
bool recorded(const std::string &log, Call call) {
  EXPECT_TRUE(power_cut::start_recording(log.c_str())) << "cannot write the log " << log;
  const gboolean result = call();
  power_cut::stop_recording();
  return result;
}

bool set_values(const std::string &target, const std::string &log) {
  return recorded(log, [&] {
    return vexlo_set_group_name_and_key_value_pairs(
        nullptr, target.c_str(), "network", VEXLO_SET_STRING("host", "sensor-8"),
        VEXLO_SET_INT("port", 8081), VEXLO_SET_BOOLEAN("dhcp", TRUE), NULL);
  });
}

bool set_values_with_mode(const std::string &target, const std::string &log) {
  const std::string payload(5000, 'p');
  return recorded(log, [&] {
    return vexlo_set_group_name_and_key_value_pairs_mode(
        nullptr, target.c_str(), 0640, "network", VEXLO_SET_STRING("payload", payload.c_str()),
        VEXLO_SET_DOUBLE("ratio", 0.5), NULL);
  });
}

bool remove_key(const std::string &target, const std::string &log) {
  return recorded(log, [&] {
    return vexlo_remove_key_from_group(target.c_str(), "network", "host", nullptr);
  });
}

bool remove_group(const std::string &target, const std::string &log) {
  return recorded(log, [&] { return vexlo_remove_group(target.c_str(), "log", nullptr); });
}

// Changes in three groups, one of them a removal.
bool apply_changes(const std::string &target, const std::string &log) {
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
  return recorded(log, [&] {
    return vexlo_apply_changes(target.c_str(), changes, 3, VEXLO_MODE_POLICY_KEEP, 0, nullptr,
                               nullptr);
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
                       const char *input_path, std::string *ret_out = nullptr) {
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
  environment = g_environ_setenv(environment, "POWER_CUT_LOG", log.c_str(), TRUE);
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

bool tool_set(const std::string &target, const std::string &log) {
  return run_recorded_tool({"set", target, "network", "host=sensor-9", "--int", "port=9090",
                            "--bool", "dhcp=false"},
                           log, nullptr);
}

// The input lies beside the log, outside the directory that is explored.
bool tool_batch(const std::string &target, const std::string &log) {
  const std::string input = log + ".input";
  const char changes[] = "set network --int port=9\nremove log\nset wifi ssid=home\n";
  if (!g_file_set_contents(input.c_str(), changes, -1, nullptr))
    return false;
  return run_recorded_tool({"batch", target}, log, input.c_str());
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

// The next write of a target in an explored state: a successful library write.
bool write_once_more(const std::string &target, std::string *ret_why) {
  GError *error = nullptr;
  if (vexlo_set_group_name_and_key_value_pairs(&error, target.c_str(), "power_cut",
                                               VEXLO_SET_INT("next", 1), NULL))
    return true;
  *ret_why = error->message;
  g_error_free(error);
  return false;
}

class PowerCutTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    work_ = path("work");
    scratch_ = path("scratch");
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(scratch_.c_str(), 0755), 0);
    put(kNeighbour, "[other]\nkey=1\n", 0644);
  }

  void put(const std::string &name, const std::string &contents, mode_t mode) {
    const std::string file = work_ + "/" + name;
    write_bytes(file, contents);
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
  }

  std::string target() const { return work_ + "/" + kTarget; }
  std::string log() const { return path("calls.log"); }

  power_cut::DirectoryState snapshot() {
    power_cut::DirectoryState state;
    std::string problem;
    EXPECT_TRUE(power_cut::read_directory(work_, &state, &problem)) << problem;
    return state;
  }

  // Runs @operation under the recorder and explores its log under @model.
  template <typename Operation>
  std::vector<power_cut::Exploration> record_and_explore(Operation operation) {
    power_cut::Promise promise;
    promise.directory = work_;
    promise.target_name = kTarget;
    promise.temp_name = kTemp;
    promise.lock_name = kLock;
    promise.before = snapshot();
    promise.returned_true = operation(target(), log());
    promise.after = snapshot();
    std::vector<power_cut::Event> events;
    std::string problem;
    EXPECT_TRUE(power_cut::read_log(log(), &events, &problem)) << problem;
    EXPECT_TRUE(promise.returned_true) << "the operation failed";
    std::vector<power_cut::Exploration> explorations;
    for (Model model : kModels) {
      explorations.push_back(
          power_cut::explore(events, promise, model, scratch_, write_once_more));
      EXPECT_EQ(explorations.back().problem, "") << power_cut::model_name(model);
    }
    return explorations;
  }

 private:
  std::string work_;
  std::string scratch_;
};

std::string describe(const power_cut::Violation &violation) {
  return "broken: " + violation.check + "\n" + violation.detail + "\npower cut after " +
         std::to_string(violation.crash_point) + " calls, the last " + violation.last_call +
         "; the directory:\n" + violation.state.describe();
}

void print_figures(const char *what, Model model, const power_cut::Exploration &exploration) {
  printf("%s, %s model: %zu crash points, %zu distinct states (%zu choices)\n", what,
         power_cut::model_name(model), exploration.crash_points, exploration.states,
         exploration.combinations);
}

// ---- The library and the tool keep the promise --------------------------------------------------

struct OperationCase {
  const char *name;
  const char *old_contents;  // nullptr: the target does not exist yet
  bool big_old_file;         // the old file spans several blocks
  mode_t old_mode;
  const char *stale_temp;    // what a killed writer left at the temporary name, or nullptr
  bool (*operation)(const std::string &target, const std::string &log);
};

class PowerCutOperation : public PowerCutTest,
                          public ::testing::WithParamInterface<OperationCase> {};

TEST_P(PowerCutOperation, EveryStateKeepsThePromise) {
  const OperationCase &row = GetParam();
  if (row.old_contents || row.big_old_file)
    put(kTarget, row.big_old_file ? big_file() : row.old_contents, row.old_mode);
  if (row.stale_temp)
    put(kTemp, row.stale_temp, 0600);
  const std::vector<power_cut::Exploration> explorations = record_and_explore(row.operation);
  for (size_t i = 0; i < explorations.size(); ++i) {
    print_figures(row.name, kModels[i], explorations[i]);
    EXPECT_GT(explorations[i].crash_points, 3u) << "the recorder saw too few calls";
    const std::vector<power_cut::Violation> &violations = explorations[i].violations;
    EXPECT_TRUE(violations.empty()) << power_cut::model_name(kModels[i]) << " model, "
                                    << violations.size() << " states; the first one "
                                    << describe(violations.front());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, PowerCutOperation,
    ::testing::Values(
        OperationCase{"set_new_file", nullptr, false, 0, nullptr, set_values},
        OperationCase{"set_existing", kSmallFile, false, 0644, nullptr, set_values},
        OperationCase{"set_mode_big_file", nullptr, true, 0600, nullptr, set_values_with_mode},
        OperationCase{"set_over_stale_temp", kSmallFile, false, 0660, "[network]\nho", set_values},
        OperationCase{"remove_key_big_file", nullptr, true, 0640, nullptr, remove_key},
        OperationCase{"remove_group", kSmallFile, false, 0600, nullptr, remove_group},
        OperationCase{"apply_changes", kSmallFile, false, 0600, nullptr, apply_changes}),
    table::RowName());

#ifdef POWER_CUT_WITH_TOOL
INSTANTIATE_TEST_SUITE_P(
    Tool, PowerCutOperation,
    ::testing::Values(OperationCase{"tool_set", kSmallFile, false, 0644, nullptr, tool_set},
                      OperationCase{"tool_batch", kSmallFile, false, 0600, nullptr, tool_batch}),
    table::RowName());
#endif

// A list of changes in three groups, from the library and from `vexlo-param batch`, is one write:
// one temporary file renamed over the target once, with the file's own mode.
struct OneWriteCase {
  const char *name;
  bool (*operation)(const std::string &target, const std::string &log);
};

class ChangesInOneWrite : public PowerCutTest,
                          public ::testing::WithParamInterface<OneWriteCase> {};

TEST_P(ChangesInOneWrite, RenamesOnce) {
  put(kTarget, kSmallFile, 0600);
  ASSERT_TRUE(GetParam().operation(target(), log()));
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
// with values of another.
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
      [&](const power_cut::Event &event) { return event.kind == "open" && event.path == file; });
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
  // The checks that some state breaks, under the weak and the ordered model.
  std::vector<std::string> weak_finds;
  std::vector<std::string> ordered_finds;
};

class PowerCutControl : public PowerCutTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(PowerCutControl, FindsWhatTheFlawBreaks) {
  const ControlCase &row = GetParam();
  if (row.target_exists)
    put(kTarget, kSmallFile, 0644);
  const std::string contents = big_file();
  const std::vector<power_cut::Exploration> explorations =
      record_and_explore([&](const std::string &target, const std::string &log) {
        std::string why;
        const bool replaced = recorded(log, [&] {
          return power_cut::replace_file(row.protocol, target, contents, 0660, &why);
        });
        EXPECT_TRUE(replaced) << why;
        return replaced;
      });
  const std::vector<std::string> *expected[] = {&row.weak_finds, &row.ordered_finds};
  for (size_t i = 0; i < explorations.size(); ++i) {
    print_figures(row.name, kModels[i], explorations[i]);
    std::set<std::string> found;
    for (const power_cut::Violation &violation : explorations[i].violations)
      found.insert(violation.check);
    EXPECT_EQ(found, std::set<std::string>(expected[i]->begin(), expected[i]->end()))
        << power_cut::model_name(kModels[i]) << " model";
    // The state that shows each flaw goes into the log.
    std::set<std::string> shown;
    for (const power_cut::Violation &violation : explorations[i].violations)
      if (shown.insert(violation.check).second)
        printf("%s, %s model, %s\n", row.name, power_cut::model_name(kModels[i]),
               describe(violation).c_str());
  }
}

using power_cut::kCheckDurable;
using power_cut::kCheckTarget;

INSTANTIATE_TEST_SUITE_P(
    Controls, PowerCutControl,
    ::testing::Values(
        // The same protocol with nothing broken: the controls fail by their flaw alone.
        ControlCase{"sound", {}, true, {}, {}},
        ControlCase{"sound_new_file", {}, false, {}, {}},
        ControlCase{"no_temp_sync", {true, false, false, false}, true,
                    {kCheckTarget, kCheckDurable}, {}},
        ControlCase{"no_temp_sync_new_file", {true, false, false, false}, false,
                    {kCheckTarget, kCheckDurable}, {kCheckTarget, kCheckDurable}},
        ControlCase{"no_directory_sync", {false, true, false, false}, true,
                    {kCheckDurable}, {kCheckDurable}},
        ControlCase{"in_place", {false, false, true, false}, true, {kCheckTarget},
                    {kCheckTarget}},
        ControlCase{"rename_before_write", {false, false, false, true}, true, {kCheckTarget},
                    {kCheckTarget}}),
    table::RowName());

}  // namespace
