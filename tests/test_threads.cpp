// Every operation called at once from many threads, each on its own file, and readers sharing one
// file. Run under ThreadSanitizer as well as plainly: no reports, every result right.

#include <glib/gstdio.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/error_check.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 40;

// One thread's work on its own file: write typed values, read them back, list, remove a key and
// a group. Returns a description of the first wrong result, or an empty string.
std::string exercise_own_file(const std::string &file, int thread) {
  for (int round = 0; round < kRounds; ++round) {
    const gint64 stamp = static_cast<gint64>(thread) * 1000000 + round;
    const std::string text = "thread " + std::to_string(thread) + " round " + std::to_string(round);
    GError *error = nullptr;
    if (!vexlo_set_group_name_and_key_value_pairs(&error, file.c_str(), "values", "stamp",
                                                  G_TYPE_INT64, stamp, "text", G_TYPE_STRING,
                                                  text.c_str(), "ratio", G_TYPE_DOUBLE,
                                                  round / 8.0, "flag", G_TYPE_BOOLEAN,
                                                  round % 2, NULL) ||
        !vexlo_set_group_name_and_key_value_pairs_mode(&error, file.c_str(), 0600, "scratch",
                                                       "n", G_TYPE_INT, round, NULL)) {
      std::string message = error->message;
      g_error_free(error);
      return "write: " + message;
    }
    gint64 read_stamp = -1;
    gchar *read_text = nullptr;
    gdouble read_ratio = -1;
    gboolean read_flag = 2;
    if (!vexlo_get_key_value_pairs_from_group(nullptr, file.c_str(), "values", "stamp",
                                              G_TYPE_INT64, &read_stamp, "text", G_TYPE_STRING,
                                              &read_text, "ratio", G_TYPE_DOUBLE, &read_ratio,
                                              "flag", G_TYPE_BOOLEAN, &read_flag, NULL))
      return "read failed";
    const bool right = read_stamp == stamp && read_text == text && read_ratio == round / 8.0 &&
                       read_flag == round % 2;
    g_free(read_text);
    if (!right)
      return "read back wrong values in round " + std::to_string(round);
    gchar **groups = nullptr;
    gsize count = 0;
    if (!vexlo_get_all_groups(file.c_str(), &groups, &count, nullptr))
      return "listing failed";
    g_strfreev(groups);
    if (count != 2)
      return "listed " + std::to_string(count) + " groups";
    if (!vexlo_remove_key_from_group(file.c_str(), "values", "flag", nullptr) ||
        !vexlo_remove_group(file.c_str(), "scratch", nullptr))
      return "removal failed";
  }
  return std::string();
}

class ThreadsTest : public TempDirTest {
 protected:
  // GLib creates some internal locks lazily and publishes them with atomics that
  // ThreadSanitizer cannot see in an uninstrumented GLib; one round of every operation before the
  // threads start creates them in this thread, so the reports that remain are about this library.
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(exercise_own_file(path("warm-up.conf"), -1), "");
    g_unlink(path("warm-up.conf").c_str());
  }
};

TEST_F(ThreadsTest, EveryOperationFromManyThreadsOnTheirOwnFiles) {
  std::vector<std::string> problems(kThreads);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread)
    threads.emplace_back([&, thread] {
      problems[thread] = exercise_own_file(path("own-" + std::to_string(thread) + ".conf"), thread);
    });
  for (std::thread &thread : threads)
    thread.join();
  for (int thread = 0; thread < kThreads; ++thread)
    EXPECT_EQ(problems[thread], "") << "thread " << thread;
  EXPECT_EQ(list_dir(dir()).size(), static_cast<size_t>(kThreads)) << "temporary files left";
  // 6 calls a round: two writes, a read, a listing and two removals.
  printf("%d threads x %d calls on their own files\n", kThreads, kRounds * 6);
}

TEST_F(ThreadsTest, ReadersShareOneFile) {
  const std::string file = path("shared.conf");
  write_bytes(file, "[g]\nname=\"shared value\"\ncount=42\nbig=18446744073709551615\n");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread)
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds * 4; ++round) {
        gchar *name = nullptr;
        gint count = 0;
        guint64 big = 0;
        gchar **groups = nullptr;
        const bool read = vexlo_get_key_value_pairs_from_group(nullptr, file.c_str(), "g", "name",
                                                               G_TYPE_STRING, &name, "count",
                                                               G_TYPE_INT, &count, "big",
                                                               G_TYPE_UINT64, &big, NULL);
        const bool listed = vexlo_get_all_groups(file.c_str(), &groups, nullptr, nullptr);
        if (!read || !listed || g_strcmp0(name, "shared value") != 0 || count != 42 ||
            big != G_MAXUINT64 || g_strcmp0(groups[0], "g") != 0)
          ++wrong;
        g_free(name);
        g_strfreev(groups);
      }
    });
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(wrong.load(), 0);
  printf("%d threads x %d calls on one shared file\n", kThreads, kRounds * 4 * 2);
}

}  // namespace
