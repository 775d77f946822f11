// The library beside a companion that has the whole-file write by path alone, linked with every
// symbol bound at load time: every operation works, and changes are still applied one after
// another, under the writers' lock that the library then takes itself.

#include <dlfcn.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/error_check.h"
#include "support/temp_dir.h"
#include "support/writers_lock.h"
#include "vexlo_utility.h"

namespace {

class PlainCompanionTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    file_ = path("params.conf");
  }
  std::string file_;
};

// Nothing but the whole-file write is there to bind: the test is not passing through another
// companion linked in by mistake.
TEST_F(PlainCompanionTest, TheCompanionHasTheWholeFileWriteAlone) {
  EXPECT_NE(dlsym(RTLD_DEFAULT, "mirelo_set_file_contents_with_sync_mode"), nullptr);
  for (const char *name : {"mirelo_file_lock_at", "mirelo_file_lock_replace",
                           "mirelo_file_lock_set_mode", "mirelo_file_lock_get_found",
                           "mirelo_file_lock_at_version",
                           "mirelo_file_lock_release",
                           "mirelo_replace_file_at", "mirelo_set_file_mode_at"})
    EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

TEST_F(PlainCompanionTest, EveryOperationWorks) {
  ErrorHolder error;
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(error.out(), file_.c_str(), "net",
                                                       VEXLO_SET_STRING("host", "example"),
                                                       VEXLO_SET_INT("port", 80), NULL))
      << error.get()->message;
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(error.out(), file_.c_str(), "old",
                                                       VEXLO_SET_BOOLEAN("gone", TRUE), NULL));
  EXPECT_EQ(read_bytes(file_), "[net]\nhost=example\nport=80\n\n[old]\ngone=true\n");

  gchar *host = nullptr;
  gint port = 0;
  ASSERT_TRUE(vexlo_get_key_value_pairs_from_group(error.out(), file_.c_str(), "net",
                                                   VEXLO_GET_STRING("host", &host),
                                                   VEXLO_GET_INT("port", &port), NULL));
  EXPECT_STREQ(host, "example");
  EXPECT_EQ(port, 80);
  g_free(host);

  ASSERT_TRUE(vexlo_remove_key_from_group(file_.c_str(), "net", "port", error.out()));
  ASSERT_TRUE(vexlo_remove_group(file_.c_str(), "old", error.out()));
  EXPECT_EQ(read_bytes(file_), "[net]\nhost=example\n");  // [old] went with the blank line above it

  // A change of the mode alone is a whole write with this companion.
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs_mode(
      error.out(), file_.c_str(), 0600, "net", VEXLO_SET_STRING("host", "example"), NULL));
  GStatBuf status;
  ASSERT_EQ(g_stat(file_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(read_bytes(file_), "[net]\nhost=example\n");
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"});
}

// The library takes the writers' lock itself: a writer holding it holds this one back too.
TEST_F(PlainCompanionTest, ChangesWaitForTheWritersLock) {
  write_bytes(file_, "[g]\nk=0\n");
  const int held = take_writers_lock(file_);
  ASSERT_GE(held, 0);
  fflush(nullptr);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0)
    _exit(vexlo_set_group_name_and_key_value_pairs(nullptr, file_.c_str(), "g",
                                                   VEXLO_SET_INT("k", 1), NULL)
              ? 0
              : 1);
  g_usleep(300 * 1000);
  int status = 0;
  EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the change did not wait for the lock";
  EXPECT_EQ(read_bytes(file_), "[g]\nk=0\n");
  unlink(writers_lock_path(file_).c_str());
  close(held);
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_bytes(file_), "[g]\nk=1\n");
}

// Writers in several processes at once lose none of each other's keys.
TEST_F(PlainCompanionTest, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kKeysEach = 25;
  fflush(nullptr);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kKeysEach; ++i) {
        const std::string key = "w" + std::to_string(w) + "_" + std::to_string(i);
        failures += !vexlo_set_group_name_and_key_value_pairs(nullptr, file_.c_str(), "g",
                                                              VEXLO_SET_INT(key.c_str(), i), NULL);
      }
      _exit(failures == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer's call failed";
  }
  gchar **keys = nullptr;
  gsize length = 0;
  ASSERT_TRUE(vexlo_get_all_keys_from_group(file_.c_str(), "g", &keys, &length, nullptr));
  EXPECT_EQ(length, static_cast<gsize>(kWriters * kKeysEach));
  g_strfreev(keys);
}

}  // namespace
