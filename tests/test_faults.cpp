// Every step of the durable write failing in turn, through the public API with the real companion:
// the call fails with the documented code and message, the file on disk is byte for byte what it
// was (or still absent), and nothing is left beside it (but for a lock file that could not be
// locked, which the next write clears).

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "support/change_makers.h"
#include "support/error_check.h"
#include "support/fault_injection.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"

namespace {

using table::operator<<;

using fault_injection::Step;

struct FaultCase {
  const char *name;
  Step step;
  int errno_value;
  const char *failed_step;  // as the companion's message names it
  bool before_read = false;  // the step fails the lookup, before anything is read or written
};

const char kOriginal[] = "# settings\n\n[g]\nkept=1\nold=2\n";

class WriteFault : public TempDirTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void TearDown() override {
    fault_injection::disarm();
    TempDirTest::TearDown();
  }

  // Runs @call with the fault armed and checks the report and the disk.
  void expect_clean_failure(const std::string &file, bool existed,
                            const std::function<gboolean(GError **)> &call) {
    const std::vector<std::string> names_before = list_dir(dir());
    ErrorHolder error;
    fault_injection::arm(GetParam().step, GetParam().errno_value);
    const gboolean result = call(error.out());
    fault_injection::disarm();

    EXPECT_FALSE(result);
    EXPECT_GE(fault_injection::hits(), 1) << "the fault never fired";
    ASSERT_NE(error.get(), nullptr);
    EXPECT_EQ(error.get()->domain, parameter_file_error_domain());
    EXPECT_EQ(error.get()->code, VEXLO_ERROR_FAILED) << error.get()->message;
    const std::string message = error.get()->message;
    const std::string start =
        GetParam().before_read
            ? "Error getting content from file, " + file + ". 'Failed to open file “" + file + "”: "
            : "Error writing file, " + file + ", to disk. 'Failed to " + GetParam().failed_step +
                  " '";
    EXPECT_EQ(message.rfind(start, 0), 0u) << message;
    const std::string reason = std::string(g_strerror(GetParam().errno_value)) + "'";
    EXPECT_EQ(message.substr(message.size() - reason.size()), reason) << message;
    const std::vector<std::string> names_after = list_dir(dir());
    if (existed)
      expect_untouched(file, kOriginal, dir(), names_before);
    else
      EXPECT_EQ(names_after, names_before);
  }
};

TEST_P(WriteFault, WriterLeavesAnExistingFileIntact) {
  const std::string file = path("params.conf");
  write_bytes(file, kOriginal);
  expect_clean_failure(file, true, [&](GError **error) {
    return vexlo_set_group_name_and_key_value_pairs(error, file.c_str(), "g", "new", G_TYPE_INT,
                                                    3, NULL);
  });
}

// Setting what the file already holds, with the mode it already has, takes none of the steps of a
// replace: no temporary file, no write, no sync, no rename.
TEST_P(WriteFault, AWriteThatChangesNothingTakesNoStep) {
  const std::string file = path("params.conf");
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, file.c_str(), "g", "kept",
                                                       G_TYPE_INT, 1, NULL));
  fault_injection::arm(GetParam().step, GetParam().errno_value);
  ErrorHolder error;
  const gboolean done = vexlo_set_group_name_and_key_value_pairs(error.out(), file.c_str(), "g",
                                                                 "kept", G_TYPE_INT, 1, NULL);
  const int hits = fault_injection::hits();
  fault_injection::disarm();
  if (GetParam().before_read) {
    // The file is looked up through its directory before anything can be compared.
    EXPECT_FALSE(done);
    EXPECT_EQ(hits, 1);
  } else {
    EXPECT_TRUE(done) << error.get()->message;
    EXPECT_EQ(hits, 0);
  }
  EXPECT_EQ(read_bytes(file), "[g]\nkept=1\n");
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"});
}

TEST_P(WriteFault, WriterLeavesAnAbsentFileAbsent) {
  const std::string file = path("params.conf");
  expect_clean_failure(file, false, [&](GError **error) {
    return vexlo_set_group_name_and_key_value_pairs(error, file.c_str(), "g", "new", G_TYPE_INT,
                                                    3, NULL);
  });
}

TEST_P(WriteFault, RemoverLeavesTheFileIntact) {
  const std::string file = path("params.conf");
  write_bytes(file, kOriginal);
  expect_clean_failure(file, true, [&](GError **error) {
    return vexlo_remove_key_from_group(file.c_str(), "g", "old", error);
  });
}

TEST_P(WriteFault, ChangeListLeavesTheFileIntact) {
  const std::string file = path("params.conf");
  write_bytes(file, kOriginal);
  const VexloChange changes[2] = {set_int("h", "new", 3), remove_key("g", "old")};
  expect_clean_failure(file, true, [&](GError **error) {
    return vexlo_apply_changes(file.c_str(), changes, 2, VEXLO_MODE_POLICY_KEEP, 0, nullptr,
                               error);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WriteFault,
    ::testing::Values(FaultCase{"open_directory", Step::kOpenDirectory, EACCES, "open directory",
                                true},
                      FaultCase{"create_lock", Step::kCreateLock, ENOSPC, "create lock"},
                      FaultCase{"lock_lock", Step::kLockLock, ENOLCK, "create lock"},
                      FaultCase{"create_temp", Step::kCreateTemp, ENOSPC,
                                "create temporary file in"},
                      FaultCase{"write_io_error", Step::kWrite, EIO, "write"},
                      FaultCase{"write_disk_full", Step::kWrite, ENOSPC, "write"},
                      FaultCase{"set_permissions", Step::kChmod, EPERM, "set permissions of"},
                      FaultCase{"sync", Step::kSync, EIO, "sync"},
                      FaultCase{"rename", Step::kRename, EXDEV,
                                "rename temporary file over"}),
    table::RowName());

class WriteFaultTest : public TempDirTest {
 protected:
  void TearDown() override {
    fault_injection::disarm();
    TempDirTest::TearDown();
  }
};

// Short and interrupted writes are no failure: the companion completes them.
TEST_F(WriteFaultTest, ShortAndInterruptedWritesAreCompleted) {
  const std::string file = path("params.conf");
  const std::string value(100000, 'z');
  for (Step step : {Step::kShortWrites, Step::kInterruptedWrite}) {
    write_bytes(file, kOriginal);
    fault_injection::arm(step, 0);
    ErrorHolder error;
    ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(error.out(), file.c_str(), "g", "big",
                                                         G_TYPE_STRING, value.c_str(), NULL))
        << error.get()->message;
    EXPECT_GE(fault_injection::hits(), 1);
    fault_injection::disarm();
    EXPECT_EQ(read_bytes(file), "# settings\n\n[g]\nkept=1\nold=2\nbig=" + value + "\n");
    EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"});
  }
}

// A program that takes no writers' lock may put its own version at the name between the read and
// the rename: the exchange puts that version back rather than replacing it, and the call fails.
TEST_F(WriteFaultTest, AVersionPutInPlaceMeanwhileIsKept) {
  const std::string file = path("params.conf");
  write_bytes(file, kOriginal);
  fault_injection::arm(Step::kReplacedMeanwhile, 0);
  ErrorHolder error;

  EXPECT_FALSE(vexlo_set_group_name_and_key_value_pairs(error.out(), file.c_str(), "g", "new",
                                                        G_TYPE_INT, 3, NULL));

  EXPECT_EQ(fault_injection::hits(), 1);
  fault_injection::disarm();
  ASSERT_NE(error.get(), nullptr);
  EXPECT_EQ(error.get()->code, VEXLO_ERROR_FAILED);
  EXPECT_NE(std::string(error.get()->message).find("replaced meanwhile"), std::string::npos)
      << error.get()->message;
  EXPECT_EQ(read_bytes(file), "[g]\nother=1\n");
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"});
}

struct LateFaultCase {
  const char *name;
  Step step;
  std::string message_after_path;  // what the report says after "Error writing file, PATH, to disk."
};

class LateWriteFault : public WriteFaultTest, public ::testing::WithParamInterface<LateFaultCase> {};

// After the rename the new contents are in place; the call still fails, since they may not
// survive a power cut. The file is the whole new version, never a mix, and no temporary is left.
TEST_P(LateWriteFault, IsReportedWithTheNewVersionInPlace) {
  const std::string file = path("params.conf");
  write_bytes(file, kOriginal);
  fault_injection::arm(GetParam().step, EIO);
  ErrorHolder error;

  EXPECT_FALSE(vexlo_remove_key_from_group(file.c_str(), "g", "old", error.out()));

  EXPECT_EQ(fault_injection::hits(), 1);
  fault_injection::disarm();
  ASSERT_NE(error.get(), nullptr);
  EXPECT_EQ(error.get()->code, VEXLO_ERROR_FAILED);
  std::string expected = GetParam().message_after_path;
  for (size_t at; (at = expected.find("DIR")) != std::string::npos;)
    expected.replace(at, 3, dir());
  EXPECT_EQ(std::string(error.get()->message), "Error writing file, " + file + ", to disk. '" +
                                                   expected + g_strerror(EIO) + "'");
  EXPECT_EQ(read_bytes(file), "# settings\n\n[g]\nkept=1\n");
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"});
}

INSTANTIATE_TEST_SUITE_P(
    AfterTheRename, LateWriteFault,
    ::testing::Values(
        LateFaultCase{"sync_directory", Step::kSyncDirectory, "Failed to sync directory 'DIR': "},
        LateFaultCase{"close", Step::kClose, "Failed to close 'DIR/params.conf': "}),
    table::RowName());

// The system calls show a list of changes in several groups as one write: one rename of one new
// version over the file, whatever the number of changes.
TEST_F(WriteFaultTest, ChangesInSeveralGroupsAreOneRename) {
  const std::string file = path("params.conf");
  write_bytes(file, kOriginal);
  const char *const groups[] = {"network", "dhcp", "firewall", "g"};
  std::vector<VexloChange> changes;
  for (int i = 0; i < 40; ++i)
    changes.push_back(set_int(groups[i % 4], (i / 4) % 2 == 0 ? "a" : "b", i));
  changes.push_back(remove_key("g", "old"));
  fault_injection::arm(Step::kNone, 0);
  ErrorHolder error;

  ASSERT_TRUE(vexlo_apply_changes(file.c_str(), changes.data(), changes.size(),
                                  VEXLO_MODE_POLICY_KEEP, 0, nullptr, error.out()))
      << error.get()->message;

  EXPECT_EQ(fault_injection::renames(), 1);
  EXPECT_EQ(read_bytes(file),
            "# settings\n\n[g]\nkept=1\na=35\nb=39\n\n[network]\na=32\nb=36\n\n"
            "[dhcp]\na=33\nb=37\n\n[firewall]\na=34\nb=38\n");
}

// A call whose last sync failed leaves its change in place but maybe not on disk. The same call
// again finds nothing to change, and still answers TRUE only once the file and its directory entry
// are synced: as long as the sync fails, so does the call.
struct SyncAgainCase {
  const char *name;
  Step step;
  const char *original;
  mode_t original_mode;
  std::function<gboolean(const std::string &file, GError **error)> change;
};

class SyncAgain : public WriteFaultTest, public ::testing::WithParamInterface<SyncAgainCase> {};

TEST_P(SyncAgain, ASecondCallSyncsOrFails) {
  const SyncAgainCase &row = GetParam();
  const std::string file = path("params.conf");
  write_bytes(file, row.original);
  ASSERT_EQ(chmod(file.c_str(), row.original_mode), 0);
  fault_injection::arm(row.step, EIO);
  ErrorHolder first;
  ErrorHolder second;

  EXPECT_FALSE(row.change(file, first.out()));
  const std::string changed = read_bytes(file);
  EXPECT_FALSE(row.change(file, second.out())) << "TRUE without a sync";
  EXPECT_EQ(fault_injection::hits(), 2);
  fault_injection::arm(Step::kNone, 0);
  ErrorHolder third;
  EXPECT_TRUE(row.change(file, third.out())) << third.get()->message;

  EXPECT_EQ(fault_injection::directory_syncs(), 1);
  EXPECT_EQ(fault_injection::file_syncs(), 1);
  EXPECT_EQ(fault_injection::renames(), 0);
  ASSERT_NE(second.get(), nullptr);
  EXPECT_EQ(second.get()->code, VEXLO_ERROR_FAILED);
  EXPECT_NE(std::string(second.get()->message).find(g_strerror(EIO)), std::string::npos)
      << second.get()->message;
  EXPECT_EQ(read_bytes(file), changed);
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"});
}

INSTANTIATE_TEST_SUITE_P(
    AfterAFailedSync, SyncAgain,
    ::testing::Values(
        SyncAgainCase{"directory_after_a_replace", Step::kSyncDirectory, "[g]\nk=1\n", 0660,
                      [](const std::string &file, GError **error) {
                        return vexlo_set_group_name_and_key_value_pairs(
                            error, file.c_str(), "g", "k", G_TYPE_INT, 2, NULL);
                      }},
        SyncAgainCase{"file_after_a_change_of_mode", Step::kSyncFile, "[g]\nk=1\n", 0644,
                      [](const std::string &file, GError **error) {
                        return vexlo_set_group_name_and_key_value_pairs_mode(
                            error, file.c_str(), 0600, "g", "k", G_TYPE_INT, 1, NULL);
                      }}),
    table::RowName());

}  // namespace
