// Power cuts of the library's writes beside a companion that has the whole-file write alone
// (support/plain_companion.c, GLib's g_file_set_contents and a chmod): the library then takes the
// writers' lock itself, around that call. The companion's write is not wholly durable (it never
// syncs the mode it gives after the rename) and leaves its temporary file under a name of its
// own, and the explorer finds exactly that; what is the library's own holds in every state: the
// lock a power cut leaves is taken over by the next write, which succeeds and leaves no lock.

#include <glib.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "power_cut/explorer.h"
#include "power_cut/next_library_write.h"
#include "power_cut/recorder.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"

namespace {

using power_cut::Model;

const char kTarget[] = "params.conf";
const char kSmallFile[] = "# settings\n\n[network]\nhost=sensor-7\nport=8080\n\n[log]\nlevel=3\n";

using power_cut::write_once_more;

class PlainCompanionPowerCut : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    explored_ = path("explored");
    scratch_ = path("scratch");
    ASSERT_EQ(mkdir(explored_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(scratch_.c_str(), 0755), 0);
    char real[PATH_MAX];
    ASSERT_NE(realpath(explored_.c_str(), real), nullptr);
    explored_ = real;
  }

  power_cut::DirectoryState snapshot() {
    power_cut::DirectoryState state;
    std::string problem;
    EXPECT_TRUE(power_cut::read_directory(explored_, &state, &problem)) << problem;
    return state;
  }

  std::string explored_;
  std::string scratch_;
};

// Each finding as "check: what the target held", under each model.
std::set<std::string> findings(const power_cut::Exploration &exploration) {
  std::set<std::string> found;
  for (const power_cut::Violation &violation : exploration.violations)
    found.insert(violation.check + ": " + violation.shape);
  return found;
}

TEST_F(PlainCompanionPowerCut, OnlyTheCompanionsOwnWriteIsFound) {
  const std::string target = explored_ + "/" + kTarget;
  write_bytes(target, kSmallFile);
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  power_cut::Promise promise;
  promise.directory = explored_;
  promise.target_name = kTarget;
  promise.temp_name = ".params.conf.mirelo-tmp";
  promise.lock_name = ".params.conf.mirelo-lock";
  promise.before = snapshot();
  const std::string log = path("calls.log");
  ASSERT_TRUE(power_cut::start_recording(log.c_str()));
  promise.returned_true = vexlo_set_group_name_and_key_value_pairs(
      nullptr, target.c_str(), "network", VEXLO_SET_STRING("host", "sensor-8"),
      VEXLO_SET_INT("port", 8081), NULL);
  power_cut::stop_recording();
  ASSERT_TRUE(promise.returned_true);
  promise.after = snapshot();
  std::vector<power_cut::Event> events;
  std::string problem;
  ASSERT_TRUE(power_cut::read_log(log, &events, &problem)) << problem;
  bool locked = false;
  for (const power_cut::Event &event : events)
    locked = locked || event.path2 == promise.directory + "/" + promise.lock_name;
  EXPECT_TRUE(locked) << "the library took no lock of its own";

  // The companion's temporary file, made beside the target under a name of GLib's, may be there
  // (the others' check), and the mode it gives after the rename is never synced: the new bytes
  // with the mode of the temporary file, even after TRUE. Nothing else, and nothing of the lock.
  const std::string new_bytes_other_mode = ": the new bytes, other mode or owner";
  const std::set<std::string> expected = {
      std::string(power_cut::kCheckOthers) + ": ",
      power_cut::kCheckTarget + new_bytes_other_mode,
      power_cut::kCheckDurable + new_bytes_other_mode};
  for (Model model : {Model::kWeak, Model::kExt4Ordered}) {
    const power_cut::Exploration exploration =
        power_cut::explore(events, promise, model, scratch_, {{"the next writer", write_once_more}});
    ASSERT_EQ(exploration.problem, "") << power_cut::model_name(model);
    printf("plain companion, %s model: %zu crash points, %zu distinct states\n",
           power_cut::model_name(model), exploration.crash_points, exploration.states);
    EXPECT_EQ(findings(exploration), expected) << power_cut::model_name(model);
    size_t checked_next_write = 0;
    for (const power_cut::Violation &violation : exploration.violations)
      checked_next_write += violation.check == power_cut::kCheckNextWrite;
    EXPECT_EQ(checked_next_write, 0u);
  }
}

}  // namespace
