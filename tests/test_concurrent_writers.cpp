// Writers in several processes changing one file at the same time, through every door that
// changes a file (both writers, the list of changes, the removals and the tool): every call
// succeeds, and every change that a call made is in the file at the end. Each writer changes keys
// or groups of its own, so the end state is known whatever order the changes took.

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/change_makers.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"

namespace {

using table::operator<<;

// What one writer does in its @iteration; true when the call succeeded.
enum class Door { kWriter, kWriterWithMode, kTool, kChangeList, kKeyRemover, kGroupRemover };

std::string writer_key(int writer, int iteration) {
  return "w" + std::to_string(writer) + "_" + std::to_string(iteration);
}

// The tool's command line: in a cross build through the emulator Meson names.
bool run_tool_set(const std::string &file, const std::string &assignment) {
  gchar **wrapper = nullptr;
  const char *emulator = g_getenv("MESON_EXE_WRAPPER");
  if (emulator != nullptr && !g_shell_parse_argv(emulator, nullptr, &wrapper, nullptr))
    return false;
  std::vector<gchar *> argv;
  for (gchar **part = wrapper; part != nullptr && *part != nullptr; ++part)
    argv.push_back(*part);
  for (const char *part : {g_getenv("VEXLO_PARAM"), "set", file.c_str(), "g", assignment.c_str()})
    argv.push_back(const_cast<gchar *>(part));
  argv.push_back(nullptr);
  gint status = -1;
  // The emulator of a cross build is named as a command, found on PATH.
  const GSpawnFlags flags =
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL);
  const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr,
                                nullptr, &status, nullptr) &&
                   g_spawn_check_wait_status(status, nullptr);
  g_strfreev(wrapper);
  return ran;
}

bool change(Door door, const std::string &file, int writer, int iteration) {
  const std::string key = writer_key(writer, iteration);
  const char *path = file.c_str();
  switch (door) {
    case Door::kWriter: {
      GError *error = nullptr;
      const gboolean ok = vexlo_set_group_name_and_key_value_pairs(
          &error, path, "g", VEXLO_SET_INT(key.c_str(), iteration), NULL);
      if (!ok)
        fprintf(stderr, "writer %d, call %d: %s\n", writer, iteration,
                error != nullptr ? error->message : "no message");
      g_clear_error(&error);
      return ok;
    }
    case Door::kWriterWithMode:
      return vexlo_set_group_name_and_key_value_pairs_mode(
          nullptr, path, 0640, "g", VEXLO_SET_INT(key.c_str(), iteration), NULL);
    case Door::kTool:
      return run_tool_set(file, key + "=" + std::to_string(iteration));
    case Door::kChangeList: {
      const std::string own_group = "list" + std::to_string(writer);
      const VexloChange changes[2] = {set_int("g", key.c_str(), iteration),
                                      set_int(own_group.c_str(), "last", iteration)};
      return vexlo_apply_changes(path, changes, 2, VEXLO_MODE_POLICY_KEEP, 0, nullptr, nullptr);
    }
    case Door::kKeyRemover: {
      // Sets a key of its own group, then removes the one it set before.
      const std::string group = "keys" + std::to_string(writer);
      if (!vexlo_set_group_name_and_key_value_pairs(nullptr, path, group.c_str(),
                                                    VEXLO_SET_INT(key.c_str(), iteration), NULL))
        return false;
      return iteration == 0 ||
             vexlo_remove_key_from_group(path, group.c_str(),
                                         writer_key(writer, iteration - 1).c_str(), nullptr);
    }
    case Door::kGroupRemover: {
      // Makes a group of its own, then removes the one it made before.
      if (!vexlo_set_group_name_and_key_value_pairs(nullptr, path, key.c_str(),
                                                    VEXLO_SET_BOOLEAN("made", TRUE), NULL))
        return false;
      return iteration == 0 ||
             vexlo_remove_group(path, writer_key(writer, iteration - 1).c_str(), nullptr);
    }
  }
  return false;
}

// The groups and their keys that the writers' changes leave, whatever their order.
using Contents = std::map<std::string, std::set<std::string>>;

void add_expected(Door door, int writer, int iterations, Contents *expected) {
  const int last = iterations - 1;
  switch (door) {
    case Door::kWriter:
    case Door::kWriterWithMode:
    case Door::kTool:
      for (int i = 0; i < iterations; ++i)
        (*expected)["g"].insert(writer_key(writer, i));
      break;
    case Door::kChangeList:
      for (int i = 0; i < iterations; ++i)
        (*expected)["g"].insert(writer_key(writer, i));
      (*expected)["list" + std::to_string(writer)].insert("last");
      break;
    case Door::kKeyRemover:
      (*expected)["keys" + std::to_string(writer)].insert(writer_key(writer, last));
      break;
    case Door::kGroupRemover:
      (*expected)[writer_key(writer, last)].insert("made");
      break;
  }
}

Contents contents_of(const std::string &file) {
  Contents found;
  gchar **groups = nullptr;
  EXPECT_TRUE(vexlo_get_all_groups(file.c_str(), &groups, nullptr, nullptr));
  for (gchar **group = groups; group != nullptr && *group != nullptr; ++group) {
    gchar **keys = nullptr;
    EXPECT_TRUE(vexlo_get_all_keys_from_group(file.c_str(), *group, &keys, nullptr, nullptr));
    std::set<std::string> &names = found[*group];
    for (gchar **key = keys; key != nullptr && *key != nullptr; ++key)
      names.insert(*key);
    g_strfreev(keys);
  }
  g_strfreev(groups);
  return found;
}

struct WritersCase {
  const char *name;
  std::vector<Door> doors;  // one writer process each
  int iterations;           // calls (or call pairs) per writer
};

class ConcurrentWriters : public TempDirTest, public ::testing::WithParamInterface<WritersCase> {};

TEST_P(ConcurrentWriters, LoseNoChange) {
  const WritersCase &row = GetParam();
  for (Door door : row.doors)
    if (door == Door::kTool && g_getenv("VEXLO_PARAM") == nullptr)
      GTEST_SKIP() << "the tool is not built";
  const std::string file = path("params.conf");
  fflush(nullptr);
  std::vector<pid_t> writers;
  for (size_t w = 0; w < row.doors.size(); ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < row.iterations; ++i)
        failures += !change(row.doors[w], file, static_cast<int>(w), i);
      _exit(failures == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }
  Contents expected;
  for (size_t w = 0; w < row.doors.size(); ++w) {
    int status = 0;
    ASSERT_EQ(waitpid(writers[w], &status, 0), writers[w]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << w << " failed";
    add_expected(row.doors[w], static_cast<int>(w), row.iterations, &expected);
  }

  EXPECT_EQ(contents_of(file), expected);
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"});
}

INSTANTIATE_TEST_SUITE_P(
    Doors, ConcurrentWriters,
    ::testing::Values(
        WritersCase{"library_writers", std::vector<Door>(8, Door::kWriter), 50},
        WritersCase{"library_and_tool",
                    {Door::kWriter, Door::kTool, Door::kWriterWithMode, Door::kTool,
                     Door::kWriter, Door::kTool, Door::kWriterWithMode, Door::kTool},
                    25},
        WritersCase{"change_lists_and_removers",
                    {Door::kChangeList, Door::kKeyRemover, Door::kGroupRemover, Door::kWriter,
                     Door::kChangeList, Door::kKeyRemover, Door::kGroupRemover, Door::kTool},
                    25}),
    table::RowName());

}  // namespace
