// Crash consistency: a child rewrites one file in a loop through the public API while the parent
// kills it with SIGKILL at random moments. After every kill the file parses and holds one whole
// version that the child wrote, and abandoned temporary files do not pile up.

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <random>

#include "support/error_check.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"

namespace {

constexpr int kKills = 200;

// What the child tells the parent, in memory shared across fork. Versions are 32-bit here, as
// 64-bit atomics are not lock-free on the 32-bit target.
struct Progress {
  std::atomic<gint> completed;  // the last version whose write returned TRUE, or -1
  std::atomic<gint> writing;    // the version being written
  std::atomic<int> in_write;      // 1 while a library call is under way
  std::atomic<int> started;
};

// A version's contents are derived from its number, so that a reader can check them.
std::string payload_of(gint64 version) {
  std::string payload(static_cast<size_t>(100 + (version % 40) * 997), 'a');
  for (size_t i = 0; i < payload.size(); i += 7)
    payload[i] = static_cast<char>('a' + (version + static_cast<gint64>(i)) % 26);
  return payload;
}

guint64 checksum_of(gint64 version, const std::string &payload) {
  guint64 hash = 1469598103934665603ull ^ static_cast<guint64>(version);
  for (unsigned char c : payload)
    hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

[[noreturn]] void rewrite_forever(const std::string &file, gint first, Progress *progress) {
  progress->started = 1;
  for (gint version = first;; ++version) {
    const std::string payload = payload_of(version);
    progress->writing = version;
    progress->in_write = 1;
    gboolean written = vexlo_set_group_name_and_key_value_pairs(
        nullptr, file.c_str(), "state", "version", G_TYPE_INT64, static_cast<gint64>(version), "payload",
        G_TYPE_STRING, payload.c_str(), "checksum", G_TYPE_UINT64,
        checksum_of(version, payload), "scratch", G_TYPE_BOOLEAN, TRUE, NULL);
    // Every fourth version also goes through a removal, which rewrites the file once more.
    if (written && version % 4 == 0)
      written = vexlo_remove_key_from_group(file.c_str(), "state", "scratch", nullptr);
    progress->in_write = 0;
    if (!written)
      _exit(3);
    progress->completed = version;
  }
}

struct Version {
  gint64 number = -1;
  bool consistent = false;
};

Version read_version(const std::string &file, std::string *problem) {
  Version result;
  gint64 version = -1;
  guint64 checksum = 0;
  gchar *payload = nullptr;
  ErrorHolder error;
  if (!vexlo_get_key_value_pairs_from_group(error.out(), file.c_str(), "state", "version",
                                            G_TYPE_INT64, &version, "payload", G_TYPE_STRING,
                                            &payload, "checksum", G_TYPE_UINT64, &checksum, NULL)) {
    *problem = error.get()->message;
    return result;
  }
  result.number = version;
  result.consistent = payload != nullptr && payload == payload_of(version) &&
                      checksum == checksum_of(version, payload);
  if (!result.consistent)
    *problem = "version " + std::to_string(version) + " does not match its payload or checksum";
  g_free(payload);
  return result;
}

// The temporary files and the writers' lock files left beside the file.
size_t count_left_over(const std::string &dir, const char *suffix) {
  size_t count = 0;
  for (const std::string &name : list_dir(dir))
    count += name.rfind(".params.conf.", 0) == 0 && g_str_has_suffix(name.c_str(), suffix);
  return count;
}

size_t count_temporary_files(const std::string &dir) {
  size_t count = 0;
  for (const std::string &name : list_dir(dir))
    count += name.rfind(".params.conf.", 0) == 0;
  return count;
}

class CrashConsistencyTest : public TempDirTest {};

TEST_F(CrashConsistencyTest, EveryKillLeavesOneWholeVersion) {
  const std::string file = path("params.conf");
  void *shared = mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  Progress *progress = new (shared) Progress();
  progress->completed = -1;

  const unsigned seed = static_cast<unsigned>(time(nullptr));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  int kills_mid_write = 0, kills_leaving_temp = 0, most_temps = 0, most_locks = 0;
  gint next_version = 0;

  for (int kill_number = 0; kill_number < kKills; ++kill_number) {
    progress->started = 0;
    progress->in_write = 0;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
      rewrite_forever(file, next_version, progress);
    while (!progress->started)
      usleep(50);
    usleep(static_cast<useconds_t>(delay_us(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself (a write failed), status "
                                     << status << ", seed " << seed;

    kills_mid_write += progress->in_write.load();
    const size_t temps = count_left_over(dir(), ".mirelo-tmp");
    kills_leaving_temp += temps > 0;
    most_temps = std::max(most_temps, static_cast<int>(temps));
    most_locks = std::max(most_locks, static_cast<int>(count_left_over(dir(), ".mirelo-lock")));
    const gint completed = progress->completed.load();
    if (completed < 0 && !path_exists(file))
      continue;  // killed before the very first write finished
    std::string problem;
    const Version found = read_version(file, &problem);
    ASSERT_TRUE(found.consistent) << "after kill " << kill_number << ": " << problem << ", seed "
                                  << seed;
    // The file holds the last completed version or the one being written, nothing older.
    EXPECT_GE(found.number, completed) << "after kill " << kill_number;
    EXPECT_LE(found.number, progress->writing.load()) << "after kill " << kill_number;
    next_version = progress->writing.load() + 1;
  }

  // The next write clears what the killed writers left behind.
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, file.c_str(), "state", "done",
                                                       G_TYPE_BOOLEAN, TRUE, NULL));
  EXPECT_EQ(count_temporary_files(dir()), 0u);
  EXPECT_LE(most_temps, 1) << "abandoned temporary files piled up";
  EXPECT_LE(most_locks, 1) << "abandoned lock files piled up";

  printf("%d kills, %d while a write was under way, %d left a temporary file (seed %u)\n", kKills,
         kills_mid_write, kills_leaving_temp, seed);
  RecordProperty("kills", kKills);
  RecordProperty("kills_mid_write", kills_mid_write);
  EXPECT_GT(kills_mid_write, 0) << "no kill landed during a write; the test proved nothing";
  munmap(shared, sizeof(Progress));
}

}  // namespace
