// Listing the keys of one group.

#include <glib/gstdio.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/error_check.h"
#include "support/fake_companion.h"
#include "support/library_test.h"
#include "support/strv.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"

namespace {

using table::operator<<;

// One row of the KeyListing table: the file's text, the group asked for and the exact listing
// expected.
struct KeysCase {
  const char *name;
  const char *contents;
  const char *group;
  // Order counts, since the vector is compared whole. An empty vector still expects a non-null
  // array with length 0.
  std::vector<std::string> keys;
};

class KeyListing : public TempDirTest, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(KeyListing, ListsEachKeyOnceInFileOrder) {
  const std::string file = path("params.conf");
  write_bytes(file, GetParam().contents);
  // Done before the call, so that the count of 0 checked below speaks for this listing alone.
  fake_companion::reset();
  gchar **keys = nullptr;
  // No row has 99 keys, so a call that left the length unset would fail the size check, even for
  // the empty group.
  gsize length = 99;
  ErrorHolder error;

  // Fatal on failure because the lines below read the array. The streamed message is evaluated
  // only when the call fails, so error is dereferenced only then.
  ASSERT_TRUE(vexlo_get_all_keys_from_group(file.c_str(), GetParam().group, &keys, &length,
                                            error.out()))
      << error.get()->message;

  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(to_vector(keys), GetParam().keys);
  // The length leaves out the terminating NULL and counts distinct names: b=1, a=2, b=3 gives 2,
  // not 3.
  EXPECT_EQ(length, GetParam().keys.size());
  EXPECT_EQ(read_bytes(file), GetParam().contents) << "listing must not rewrite the file";
  EXPECT_EQ(fake_companion::call_count(), 0);
  // The caller owns the array and its strings, and g_strfreev releases both.
  g_strfreev(keys);
}

// In second_section_of_the_group both [g] sections make one list: a, then c, while the repeated a
// keeps its first place. The UTF-8 literals are split before "e" because a hex escape takes every
// hex digit that follows, so \x9f and e would otherwise merge into one escape too large for a
// char.
INSTANTIATE_TEST_SUITE_P(
    Files, KeyListing,
    ::testing::Values(
        KeysCase{"file_order", "[g]\nzeta=1\nalpha=2\nmid=3\n", "g", {"zeta", "alpha", "mid"}},
        KeysCase{"empty_group", "[g]\n[h]\nk=1\n", "g", {}},
        KeysCase{"comments_are_no_keys", "[g]\n# a=1\nk=1\n\n# end\n", "g", {"k"}},
        KeysCase{"only_the_group_asked_for", "[a]\nx=1\n[b]\ny=2\n[c]\nz=3\n", "b", {"y"}},
        KeysCase{"key_written_twice_once_where_first", "[g]\nb=1\na=2\nb=3\n", "g", {"b", "a"}},
        KeysCase{"second_section_of_the_group", "[g]\na=1\n[h]\nx=1\n[g]\nc=2\na=3\n", "g",
                 {"a", "c"}},
        KeysCase{"translations_as_the_file_has_them",
                 "[g]\nName=Dog\nName[de]=Hund\nName[fr_FR.UTF-8@euro]=Chien\n", "g",
                 {"Name", "Name[de]", "Name[fr_FR.UTF-8@euro]"}},
        KeysCase{"names_with_spaces_and_utf8", "[Wi Fi]\nSSID name=a\nGr\xc3\xbc\xc3\x9f" "e=b\n",
                 "Wi Fi", {"SSID name", "Gr\xc3\xbc\xc3\x9f" "e"}},
        KeysCase{"no_final_newline", "[g]\nk=v", "g", {"k"}}),
    table::RowName());

class KeyListingTest : public TempDirTest {};

TEST_F(KeyListingTest, LengthAndErrorAreOptional) {
  const std::string file = path("params.conf");
  write_bytes(file, "[g]\na=1\nb=2\n");
  gchar **keys = nullptr;

  // Without a length the terminating NULL is what marks the end of the array.
  ASSERT_TRUE(vexlo_get_all_keys_from_group(file.c_str(), "g", &keys, nullptr, nullptr));
  EXPECT_EQ(to_vector(keys), (std::vector<std::string>{"a", "b"}));
  g_strfreev(keys);
}

// ---- Failures, of both listings of a group's keys ---------------------------------------------

struct ListingFailureCase {
  const char *name;
  const char *contents;  // NULL: no file
  // Takes precedence over contents, which the test then doesn't write.
  bool directory;        // a directory in the file's place
  const char *group;
  int code;
  const char *message;  // "{FILE}" stands for the path; a trailing "..." matches a prefix
};

// A listing of the keys of @group, with their values where it lists them.
struct Listing {
  const char *name;
  // One signature for both listings, so that a single test body can drive either.
  gboolean (*list)(const char *path, const char *group, gchar ***keys, gchar ***values,
                   gsize *length, GError **error);
};

// The lambdas capture nothing, which lets them convert to plain function pointers. The keys entry
// drops the values argument, so the check that values is unchanged has force only for the pairs
// entry.
const Listing kListings[] = {
    {"keys",
     [](const char *path, const char *group, gchar ***keys, gchar ***, gsize *length,
        GError **error) { return vexlo_get_all_keys_from_group(path, group, keys, length, error); }},
    {"pairs",
     [](const char *path, const char *group, gchar ***keys, gchar ***values, gsize *length,
        GError **error) {
       return vexlo_get_all_key_value_pairs_from_group(path, group, keys, values, length, error);
     }},
};

class ListingFailure
    : public LibraryTest,
      public ::testing::WithParamInterface<std::tuple<ListingFailureCase, Listing>> {};

TEST_P(ListingFailure, ReportsAndLeavesOutputsAndFileAlone) {
  const ListingFailureCase &row = std::get<0>(GetParam());
  // A row with neither a directory nor contents creates nothing, which leaves the path missing.
  if (row.directory)
    ASSERT_EQ(g_mkdir(file_.c_str(), 0700), 0);
  else if (row.contents != nullptr)
    write_bytes(file_, row.contents);
  // Taken after the setup, so the file or directory just made belongs to the expected state.
  const std::vector<std::string> names_before = list_dir(dir());
  // A non-null start value tells an output left alone from one set to NULL. It lives on the stack
  // and must not be freed.
  gchar *sentinel[] = {nullptr};
  gchar **keys = sentinel;
  gchar **values = sentinel;
  // Nonzero, so that a failing call which cleared the length would be caught.
  gsize length = 7;
  ErrorHolder error;

  EXPECT_FALSE(std::get<1>(GetParam()).list(file_.c_str(), row.group, &keys, &values, &length,
                                            error.out()));

  expect_vexlo_error_about(error.get(), row.code, row.message, file_);
  EXPECT_EQ(keys, sentinel);
  EXPECT_EQ(values, sentinel);
  EXPECT_EQ(length, 7u);
  // Without contents there are no bytes to compare, so only the names in the directory are
  // checked.
  if (row.contents != nullptr)
    expect_untouched(file_, row.contents, dir(), names_before);
  else
    EXPECT_EQ(list_dir(dir()), names_before);
  EXPECT_EQ(fake_companion::call_count(), 0);
}

// Six failures times two listings make twelve tests. A key before any group shares the opening
// words of the syntax error's message but carries the group-not-found code, so the code and the
// message are both needed to tell the rows apart.
INSTANTIATE_TEST_SUITE_P(
    Files, ListingFailure,
    ::testing::Combine(
        ::testing::Values(
            ListingFailureCase{"missing_file", nullptr, false, "g", VEXLO_ERROR_NOT_FOUND,
                               "{FILE} file does not exist"},
            ListingFailureCase{"missing_group", "[g]\nk=1\n", false, "h",
                               VEXLO_ERROR_GROUP_NOT_FOUND, "Group h is not found in {FILE}"},
            ListingFailureCase{"group_name_is_exact", "[g]\nk=1\n", false, "G",
                               VEXLO_ERROR_GROUP_NOT_FOUND, "Group G is not found in {FILE}"},
            ListingFailureCase{"not_key_file_syntax", "[g]\nneither\n", false, "g",
                               VEXLO_ERROR_PARSE, "Error getting content from file, {FILE}. '..."},
            ListingFailureCase{"key_before_any_group", "k=1\n[g]\n", false, "g",
                               VEXLO_ERROR_GROUP_NOT_FOUND,
                               "Error getting content from file, {FILE}. '..."},
            ListingFailureCase{"directory_in_place_of_file", nullptr, true, "g",
                               VEXLO_ERROR_FAILED, "Error getting content from file, {FILE}. '..."}),
        ::testing::ValuesIn(kListings)),
    [](const ::testing::TestParamInfo<std::tuple<ListingFailureCase, Listing>> &info) {
      // Joins both names, as in missing_file_pairs, which keeps each test name unique across the
      // combinations.
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// Each call runs in a child process that must die with matching output. The patterns accept any
// line number and escape the parentheses, which would otherwise group.
TEST(KeyListingDeathTest, RequiredPointersAreProgrammingErrors) {
  gchar **keys = nullptr;
  EXPECT_DEATH(vexlo_get_all_keys_from_group(nullptr, "g", &keys, nullptr, nullptr),
               "vexlo_utility:[0-9]+:vexlo_get_all_keys_from_group: assertion failed: "
               "\\(filepath\\)");
  EXPECT_DEATH(vexlo_get_all_keys_from_group("absent.conf", nullptr, &keys, nullptr, nullptr),
               "vexlo_utility:[0-9]+:vexlo_get_all_keys_from_group: assertion failed: "
               "\\(group_name\\)");
  EXPECT_DEATH(vexlo_get_all_keys_from_group("absent.conf", "g", nullptr, nullptr, nullptr),
               "vexlo_utility:[0-9]+:vexlo_get_all_keys_from_group: assertion failed: "
               "\\(keys\\)");
}

}  // namespace
