// Listing the groups of a parameter file.

#include <glib/gstdio.h>

#include <vector>

#include "support/error_check.h"
#include "support/fake_companion.h"
#include "support/strv.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"

namespace {

using table::operator<<;

// Runs vexlo_get_all_groups on files written into a temporary directory and checks both what it
// returns and what it leaves alone. Rows that load go through GroupListing, which compares the
// returned array, its length and the file's bytes. Rows that fail to load go through
// GroupListingLoadFailure, which seeds the outputs with known values and expects them back
// unchanged. Null required pointers have death tests, because they end the process instead of
// setting an error. A successful call hands over an array that the caller frees with g_strfreev.
struct GroupsCase {
  const char *name;
  const char *contents;
  std::vector<std::string> groups;
};

class GroupListing : public TempDirTest, public ::testing::WithParamInterface<GroupsCase> {};

// The length starts at 99 so that a call that never stores it fails even the rows that expect 0.
// An empty file must still yield an array, one with nothing before its terminator, so the null
// check applies to those rows too.
TEST_P(GroupListing, ListsEveryGroupOnceInFileOrder) {
  const std::string file = path("params.conf");
  write_bytes(file, GetParam().contents);
  fake_companion::reset();
  gchar **groups = nullptr;
  gsize length = 99;
  ErrorHolder error;

  ASSERT_TRUE(vexlo_get_all_groups(file.c_str(), &groups, &length, error.out()));

  ASSERT_NE(groups, nullptr);
  EXPECT_EQ(to_vector(groups), GetParam().groups);
  EXPECT_EQ(length, GetParam().groups.size());
  EXPECT_EQ(read_bytes(file), GetParam().contents) << "listing must not rewrite the file";
  EXPECT_EQ(fake_companion::call_count(), 0);
  g_strfreev(groups);
}

// GLib merges sections with the same name, so in repeated_group_once the second [a] adds y to the
// first, and the list is a, b with a where it first appeared. The first two rows hold no group
// header at all, which counts as a file without groups and not as an error.
INSTANTIATE_TEST_SUITE_P(
    Files, GroupListing,
    ::testing::Values(
        GroupsCase{"empty", "", {}},
        GroupsCase{"comments_only", "# nothing here\n\n# yet\n", {}},
        GroupsCase{"one_group", "[network]\nhostname=a\n", {"network"}},
        GroupsCase{"file_order", "[zeta]\n[alpha]\nk=1\n[mid]\n", {"zeta", "alpha", "mid"}},
        GroupsCase{"repeated_group_once", "[a]\nx=1\n[b]\n[a]\ny=2\n", {"a", "b"}},
        GroupsCase{"names_with_spaces_and_utf8", "[Wi Fi]\n[Gerät]\n", {"Wi Fi", "Gerät"}},
        GroupsCase{"no_final_newline", "[last]\nk=v", {"last"}}),
    table::RowName());

class GroupListingTest : public TempDirTest {};

TEST_F(GroupListingTest, LengthIsOptional) {
  const std::string file = path("params.conf");
  write_bytes(file, "[a]\n[b]\n");
  gchar **groups = nullptr;

  ASSERT_TRUE(vexlo_get_all_groups(file.c_str(), &groups, nullptr, nullptr));
  EXPECT_EQ(to_vector(groups), (std::vector<std::string>{"a", "b"}));
  g_strfreev(groups);
}

TEST_F(GroupListingTest, MissingFileLeavesOutputsAlone) {
  const std::string file = path("absent.conf");
  // The sentinel is a stack array that is itself a valid empty list. Comparing pointers afterwards
  // reveals a cleared output as well as a replaced one. It must not be passed to g_strfreev.
  gchar *sentinel[] = {nullptr};
  gchar **groups = sentinel;
  gsize length = 7;
  ErrorHolder error;

  EXPECT_FALSE(vexlo_get_all_groups(file.c_str(), &groups, &length, error.out()));

  expect_vexlo_error(error.get(), VEXLO_ERROR_NOT_FOUND, file + " file does not exist");
  EXPECT_EQ(groups, sentinel);
  EXPECT_EQ(length, 7u);
  EXPECT_FALSE(path_exists(file));
}

struct LoadFailureCase {
  const char *name;
  const char *contents;  // what the file holds, or NULL for a directory in its place
  int code;
  const char *inner;  // the key-file or file layer's message quoted in the report
};

class GroupListingLoadFailure : public TempDirTest,
                                public ::testing::WithParamInterface<LoadFailureCase> {
 protected:
  // Makes the situation the row describes and returns the path to list.
  std::string arrange() {
    const std::string file = path("params.conf");
    if (GetParam().contents != nullptr)
      write_bytes(file, GetParam().contents);
    else
      EXPECT_EQ(g_mkdir(file.c_str(), 0700), 0);
    return file;
  }
};

TEST_P(GroupListingLoadFailure, ReportsTheLoadAndTouchesNothing) {
  const std::string file = arrange();
  const bool is_regular = g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR);
  // The directory row has no bytes to read, so the content check at the end applies to regular
  // files alone.
  const std::string before = is_regular ? read_bytes(file) : std::string();
  const std::vector<std::string> names_before = list_dir(dir());
  gchar *sentinel[] = {nullptr};
  gchar **groups = sentinel;
  gsize length = 7;
  ErrorHolder error;

  EXPECT_FALSE(vexlo_get_all_groups(file.c_str(), &groups, &length, error.out()));

  expect_vexlo_error_starting(error.get(), GetParam().code,
                              "Error getting content from file, " + file + ". '");
  // The next check dereferences the error, so a missing one has to stop the test here.
  ASSERT_NE(error.get(), nullptr);
  EXPECT_NE(std::string(error.get()->message).find(GetParam().inner), std::string::npos)
      << error.get()->message;
  EXPECT_EQ(groups, sentinel);
  EXPECT_EQ(length, 7u);
  if (is_regular)
    expect_untouched(file, before, dir(), names_before);
}

// A pair before the first header is reported as a missing group and not as a parse error, so the
// two rows with bad text expect different codes.
INSTANTIATE_TEST_SUITE_P(
    Files, GroupListingLoadFailure,
    ::testing::Values(
        LoadFailureCase{"not_key_file_syntax", "[ok]\nthis line is neither\n", VEXLO_ERROR_PARSE,
                        "this line is neither"},
        LoadFailureCase{"pair_before_first_group", "orphan=1\n[g]\n", VEXLO_ERROR_GROUP_NOT_FOUND,
                        "group"},
        LoadFailureCase{"directory_in_place_of_file", nullptr, VEXLO_ERROR_FAILED,
                        "params.conf"}),
    table::RowName());

TEST_F(GroupListingTest, NullErrorLocationStillFails) {
  const std::string file = path("absent.conf");
  gchar **groups = nullptr;
  EXPECT_FALSE(vexlo_get_all_groups(file.c_str(), &groups, nullptr, nullptr));
  EXPECT_EQ(groups, nullptr);
}

TEST(GroupListingDeathTest, NullPathIsAProgrammingError) {
  gchar **groups = nullptr;
  // EXPECT_DEATH makes the call in a child process and matches the pattern against its stderr, so
  // groups stays null here. The parentheses are escaped because the assertion text contains them
  // literally.
  EXPECT_DEATH(vexlo_get_all_groups(nullptr, &groups, nullptr, nullptr),
               "vexlo_utility:[0-9]+:vexlo_get_all_groups: assertion failed: \\(filepath\\)");
}

// Checked before the file is looked at: a listable file would otherwise crash on the store, and a
// missing one would hide the mistake behind its error.
class GroupListingOutputDeathTest : public TempDirTest {};

TEST_F(GroupListingOutputDeathTest, NullGroupsIsAProgrammingError) {
  const std::string file = path("params.conf");
  write_bytes(file, "[a]\n");
  const std::string expected =
      "vexlo_utility:[0-9]+:vexlo_get_all_groups: assertion failed: \\(groups\\)";
  // Both paths must die with the same message; the trace tells which one did not.
  for (const std::string &listed : {file, path("absent.conf")}) {
    SCOPED_TRACE(listed);
    GError *error = nullptr;
    EXPECT_DEATH(vexlo_get_all_groups(listed.c_str(), nullptr, nullptr, &error), expected);
  }
}

}  // namespace
