// The library with the real companion on a real file system: permissions, links and failures as a
// program on a device sees them.

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/error_check.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"

namespace {

mode_t permissions_of(const std::string &path) {
  GStatBuf status;
  EXPECT_EQ(g_stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class EndToEndTest : public TempDirTest, public ::testing::WithParamInterface<mode_t> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    saved_umask_ = umask(GetParam());
    file_ = path("params.conf");
  }
  void TearDown() override {
    umask(saved_umask_);
    TempDirTest::TearDown();
  }
  std::string file_;

 private:
  mode_t saved_umask_ = 022;
};

TEST_P(EndToEndTest, RemovalsKeepThePermissionsTheFileHas) {
  write_bytes(file_, "[a]\nx=1\ny=2\n[b]\nz=3\n");
  ASSERT_EQ(g_chmod(file_.c_str(), 0640), 0);

  ASSERT_TRUE(vexlo_remove_key_from_group(file_.c_str(), "a", "x", nullptr));
  EXPECT_EQ(permissions_of(file_), 0640u);
  ASSERT_TRUE(vexlo_remove_group(file_.c_str(), "b", nullptr));
  EXPECT_EQ(permissions_of(file_), 0640u);
  EXPECT_EQ(read_bytes(file_), "[a]\ny=2\n");  // the last group goes with the blank line above it
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"});
}

// Setting what the file holds again leaves it alone: same inode (no rename), same modification and
// change times (no write, no chmod), so a watcher sees no event and the flash no erase cycle.
// When only the mode differs, it alone changes, in place.
TEST_P(EndToEndTest, AWriteThatChangesNothingLeavesTheFileAlone) {
  auto set = [&](gint mode) {
    return vexlo_set_group_name_and_key_value_pairs_mode(nullptr, file_.c_str(), mode, "a", "k",
                                                         G_TYPE_STRING, "v", "n", G_TYPE_INT, 5,
                                                         NULL);
  };
  ASSERT_TRUE(set(0640));
  GStatBuf before;
  ASSERT_EQ(g_stat(file_.c_str(), &before), 0);
  // Coarse file system clocks would hide a rewrite within the same tick.
  g_usleep(20000);

  ASSERT_TRUE(set(0640));
  GStatBuf after;
  ASSERT_EQ(g_stat(file_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);

  ASSERT_TRUE(set(0600));
  ASSERT_EQ(g_stat(file_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(permissions_of(file_), 0600u);
  EXPECT_EQ(read_bytes(file_), "[a]\nk=v\nn=5\n");
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"});
}

TEST_P(EndToEndTest, WritersApplyTheirModeWhateverTheUmask) {
  write_bytes(file_, "[a]\n");
  ASSERT_EQ(g_chmod(file_.c_str(), 0600), 0);
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, file_.c_str(), "a", "k",
                                                       G_TYPE_INT, 1, NULL));
  EXPECT_EQ(permissions_of(file_), 0660u);

  const std::string created = path("created.conf");
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs_mode(nullptr, created.c_str(), 0644, "a",
                                                            "k", G_TYPE_INT, 1, NULL));
  EXPECT_EQ(permissions_of(created), 0644u);
}

TEST_P(EndToEndTest, ASettingsLinkStaysALinkIntoItsStorage) {
  ASSERT_EQ(g_mkdir(path("persistent").c_str(), 0700), 0);
  ASSERT_EQ(symlink("persistent/params.conf", file_.c_str()), 0);

  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, file_.c_str(), "g", "a",
                                                       G_TYPE_INT, 1, "b", G_TYPE_INT, 2, NULL));
  ASSERT_TRUE(vexlo_remove_key_from_group(file_.c_str(), "g", "a", nullptr));

  EXPECT_TRUE(g_file_test(file_.c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_EQ(read_bytes(path("persistent/params.conf")), "[g]\nb=2\n");
  EXPECT_EQ(permissions_of(path("persistent/params.conf")), 0660u);
}

TEST_P(EndToEndTest, AMissingDirectoryIsNotFound) {
  const std::string file = path("no-such-dir/params.conf");
  ErrorHolder error;
  EXPECT_FALSE(vexlo_set_group_name_and_key_value_pairs(error.out(), file.c_str(), "g", "k",
                                                        G_TYPE_INT, 1, NULL));
  expect_vexlo_error_starting(error.get(), VEXLO_ERROR_NOT_FOUND,
                              "Error writing file, " + file + ", to disk. '");
}

INSTANTIATE_TEST_SUITE_P(Umasks, EndToEndTest, ::testing::Values(022, 077, 0),
                         [](const ::testing::TestParamInfo<mode_t> &info) {
                           return "umask_0" + std::to_string(info.param / 8) +
                                  std::to_string(info.param % 8);
                         });

// Writers of one file at the same time may lose each other's updates (callers serialise their
// read-modify-writes), but none of them may fail because of another: every call returns TRUE,
// the file parses afterwards and no temporary file is left.
class ConcurrentWritersTest : public TempDirTest {};

TEST_F(ConcurrentWritersTest, NoCallFailsBecauseOfAnotherWriter) {
  constexpr int kProcesses = 8;
  constexpr int kWrites = 50;
  const std::string file = path("params.conf");
  std::vector<pid_t> children;
  for (int process = 0; process < kProcesses; ++process) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failures = 0;
      for (int write = 0; write < kWrites; ++write) {
        const std::string key = "p" + std::to_string(process) + "_" + std::to_string(write);
        GError *error = nullptr;
        if (!vexlo_set_group_name_and_key_value_pairs(&error, file.c_str(), "shared",
                                                      key.c_str(), G_TYPE_INT, write, NULL)) {
          fprintf(stderr, "%s\n", error->message);
          g_error_free(error);
          ++failures;
        }
      }
      _exit(failures > 100 ? 100 : failures);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "calls of one writer failed";
  }
  gchar **groups = nullptr;
  ErrorHolder error;
  ASSERT_TRUE(vexlo_get_all_groups(file.c_str(), &groups, nullptr, error.out()))
      << error.get()->message;
  g_strfreev(groups);
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"});
}

}  // namespace
