// Where comments go when a file changes: the comment block directly above a header is its group's,
// every other comment line the group's it stands in; removals take only their own lines, nothing
// drifts, and one list of changes writes what the same changes one call at a time write.

#include <glib.h>
#include <glib/gstdio.h>

#include <string>
#include <vector>

#include "support/change_makers.h"
#include "support/error_check.h"
#include "support/fake_companion.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"

namespace {

using table::operator<<;

// @change made through the call of its own kind: a writer or a remover.
gboolean call_alone(const char *path, const VexloChange &change) {
  switch (change.kind) {
    case VEXLO_CHANGE_REMOVE_KEY:
      return vexlo_remove_key_from_group(path, change.group_name, change.key, nullptr);
    case VEXLO_CHANGE_REMOVE_GROUP:
      return vexlo_remove_group(path, change.group_name, nullptr);
    case VEXLO_CHANGE_SET:
      break;
  }
  switch (change.type) {
    case G_TYPE_BOOLEAN:
      return vexlo_set_group_name_and_key_value_pairs(
          nullptr, path, change.group_name, VEXLO_SET_BOOLEAN(change.key, change.value.boolean),
          NULL);
    case G_TYPE_INT:
      return vexlo_set_group_name_and_key_value_pairs(
          nullptr, path, change.group_name, VEXLO_SET_INT(change.key, change.value.integer), NULL);
    case G_TYPE_DOUBLE:
      return vexlo_set_group_name_and_key_value_pairs(
          nullptr, path, change.group_name, VEXLO_SET_DOUBLE(change.key, change.value.number),
          NULL);
    default:
      return vexlo_set_group_name_and_key_value_pairs(
          nullptr, path, change.group_name, VEXLO_SET_STRING(change.key, change.value.string),
          NULL);
  }
}

gboolean apply_list(const char *path, const std::vector<VexloChange> &changes) {
  return vexlo_apply_changes(path, changes.data(), changes.size(), VEXLO_MODE_POLICY_KEEP, 0,
                             nullptr, nullptr);
}

// A group in two sections, with the comment block of the group between them.
const char kSplitGroup[] = "[a]\nk=1\n\n# about b\n[b]\nx=1\n\n[a]\nm=3\n";

struct LayoutCase {
  const char *name;
  const char *before;
  std::vector<VexloChange> changes;
  const char *after;  // byte for byte, however the changes are made
};

class Layout : public TempDirTest, public ::testing::WithParamInterface<LayoutCase> {};

// The changes as one list, one list each, and each through its own call, all end in the same bytes.
TEST_P(Layout, EveryWayOfMakingTheChangesLeavesTheSameBytes) {
  const LayoutCase &row = GetParam();
  const std::string file = path("params.conf");
  write_bytes(file, row.before);
  ASSERT_TRUE(apply_list(file.c_str(), row.changes));
  EXPECT_EQ(read_bytes(file), row.after) << "one list";

  write_bytes(file, row.before);
  for (const VexloChange &change : row.changes)
    ASSERT_TRUE(apply_list(file.c_str(), {change}));
  EXPECT_EQ(read_bytes(file), row.after) << "one list per change";

  write_bytes(file, row.before);
  for (const VexloChange &change : row.changes)
    ASSERT_TRUE(call_alone(file.c_str(), change));
  EXPECT_EQ(read_bytes(file), row.after) << "one call per change";
}

INSTANTIATE_TEST_SUITE_P(
    Files, Layout,
    ::testing::Values(
        // A blank line sets the commented-out settings of [Network] off from [DHCPv4]: they stay.
        LayoutCase{"removal_below_commented_out_settings",
                   "[Network]\n#SpeedMeter=no\n#RouteTable=\n\n[DHCPv4]\n#DUIDType=vendor\n\n"
                   "[DHCPv6]\n#DUIDType=vendor\n",
                   {remove_group("DHCPv4")},
                   "[Network]\n#SpeedMeter=no\n#RouteTable=\n\n[DHCPv6]\n#DUIDType=vendor\n"},
        LayoutCase{"removal_above_commented_out_settings",
                   "[a]\nk=1\n\n[b]\nn=1\n#old=2\n\n# about c\n[c]\nz=1\n", {remove_group("b")},
                   "[a]\nk=1\n\n# about c\n[c]\nz=1\n"},
        LayoutCase{"adjacent_removals_bottom_up",
                   "[a]\nk=1\n\n# about x\n[x]\nx=1\n\n[y]\ny=1\n\n# about c\n[c]\nz=1\n",
                   {remove_group("y"), remove_group("x")}, "[a]\nk=1\n\n# about c\n[c]\nz=1\n"},
        LayoutCase{"adjacent_removals_top_down",
                   "[a]\nk=1\n\n# about x\n[x]\nx=1\n\n[y]\ny=1\n\n# about c\n[c]\nz=1\n",
                   {remove_group("x"), remove_group("y")}, "[a]\nk=1\n\n# about c\n[c]\nz=1\n"},
        LayoutCase{"blank_line_in_a_comment_above_a_header",
                   "[a]\nk=1\n\n[b]\nn=1\n# para 1\n\n# para 2\n[c]\nz=1\n", {remove_group("b")},
                   "[a]\nk=1\n\n# para 2\n[c]\nz=1\n"},
        LayoutCase{"blank_line_in_a_comment_that_stays",
                   "[a]\nk=1\n# para 1\n\n# para 2\nj=2\n\n[b]\nn=1\n",
                   {remove_key("a", "j"), remove_group("b")}, "[a]\nk=1\n# para 1\n\n# para 2\n"},
        LayoutCase{"changes_after_a_removal_add_no_blank_line",
                   "[a]\nk=1\n\n[b]\nn=1\n\n# about c\n[c]\nz=1\n",
                   {remove_group("b"), set_int("a", "j", 2), set_int("c", "z", 5)},
                   "[a]\nk=1\nj=2\n\n# about c\n[c]\nz=5\n"},
        LayoutCase{"comment_block_directly_above_stays_there", "[a]\nk=1\n# about b\n[b]\nn=1\n",
                   {set_int("b", "n", 2), set_int("a", "k", 2)},
                   "[a]\nk=2\n# about b\n[b]\nn=2\n"},
        LayoutCase{"key_removal_keeps_a_comment_with_its_group",
                   "[a]\nx=1\n# about k\nk=1\n[b]\nn=1\n", {set_int("a", "x", 2), remove_key("a", "k")},
                   "[a]\nx=2\n# about k\n\n[b]\nn=1\n"},
        LayoutCase{"group_added_and_removed_again", "[a]\nk=1\n#old=2\n",
                   {set_int("c", "x", 1), set_int("a", "k", 3), remove_group("c")},
                   "[a]\nk=3\n#old=2\n"},
        LayoutCase{"new_group_below_a_trailing_comment", "[a]\nk=1\n#old=2\n",
                   {set_int("c", "x", 1), remove_key("a", "k")}, "[a]\n#old=2\n\n[c]\nx=1\n"},
        LayoutCase{"first_group_and_its_own_comment", "# file\n\n# about a\n[a]\nk=1\n\n[b]\nn=1\n",
                   {remove_group("a"), set_int("b", "m", 2)}, "# file\n\n[b]\nn=1\nm=2\n"},
        LayoutCase{"values_in_other_spellings_keep_their_text",
                   "[g]\nd=0.1\nb=1\nn=+5\ns=\"x\"\n",
                   {set_typed("g", "d", G_TYPE_DOUBLE, double_value(0.1)),
                    set_typed("g", "b", G_TYPE_BOOLEAN, boolean_value(TRUE)), set_int("g", "n", 6),
                    set_string("g", "s", "x")},
                   "[g]\nd=0.1\nb=1\nn=6\ns=\"x\"\n"},
        // A group written in several sections is merged into its first one.
        LayoutCase{"split_group_and_a_change_of_the_group_between", kSplitGroup,
                   {set_int("b", "x", 2)}, "[a]\nk=1\nm=3\n\n# about b\n[b]\nx=2\n"},
        LayoutCase{"split_group_removed", kSplitGroup, {remove_group("a")},
                   "# about b\n[b]\nx=1\n"},
        LayoutCase{"split_group_new_key_in_its_last_section", kSplitGroup,
                   {set_int("a", "n", 2), set_int("a", "k", 4)},
                   "[a]\nk=4\nm=3\nn=2\n\n# about b\n[b]\nx=1\n"},
        LayoutCase{"split_group_set_in_its_later_section", kSplitGroup, {set_int("a", "m", 4)},
                   "[a]\nk=1\nm=4\n\n# about b\n[b]\nx=1\n"},
        LayoutCase{"split_group_the_group_between_removed", kSplitGroup, {remove_group("b")},
                   "[a]\nk=1\nm=3\n"},
        LayoutCase{"split_group_key_in_both_sections", "[a]\nk=1\n[b]\nx=1\n[a]\nk=2\nm=3\n",
                   {set_int("a", "k", 5), remove_key("a", "m")},
                   "[a]\nk=1\nk=5\n\n[b]\nx=1\n"},
        LayoutCase{"split_group_key_removed_from_every_section",
                   "[a]\nk=1\n[b]\nx=1\n[a]\nk=2\nm=3\n", {remove_key("a", "k")},
                   "[a]\nm=3\n\n[b]\nx=1\n"},
        LayoutCase{"split_group_each_section_with_its_own_comment",
                   "# about a\n[a]\nk=1\n\n[b]\nx=1\n# more of a\n[a]\nm=3\n\n"
                   "# about c\n[c]\nz=1\n",
                   {remove_group("a"), set_int("c", "y", 1)},
                   "[b]\nx=1\n\n# about c\n[c]\nz=1\ny=1\n"},
        LayoutCase{"split_group_in_three_sections", "[a]\nk=1\n[b]\nx=1\n[a]\nm=3\n[b]\ny=2\n[a]\n",
                   {set_int("b", "x", 0), set_int("a", "n", 1), set_int("b", "z", 9)},
                   "[a]\nk=1\nm=3\nn=1\n\n[b]\nx=0\ny=2\nz=9\n"}),
    table::RowName());

struct UnchangedCase {
  const char *name;
  const char *before;
  std::vector<VexloChange> changes;
};

class AlreadyHeld : public TempDirTest, public ::testing::WithParamInterface<UnchangedCase> {};

// A value that already reads as the one asked for is no change: nothing is written.
TEST_P(AlreadyHeld, WritesNothing) {
  const std::string file = path("params.conf");
  write_bytes(file, GetParam().before);
  ASSERT_EQ(g_chmod(file.c_str(), 0660), 0);  // the writers' mode, so that none is changed
  fake_companion::reset();
  ASSERT_TRUE(apply_list(file.c_str(), GetParam().changes));
  for (const VexloChange &change : GetParam().changes)
    ASSERT_TRUE(call_alone(file.c_str(), change));
  EXPECT_EQ(fake_companion::call_count(), 0);
  EXPECT_EQ(fake_companion::mode_call_count(), 0);
  EXPECT_EQ(read_bytes(file), GetParam().before);
}

INSTANTIATE_TEST_SUITE_P(
    Values, AlreadyHeld,
    ::testing::Values(
        UnchangedCase{"double_spelt_short", "[g]\nd=0.1\n",
                      {set_typed("g", "d", G_TYPE_DOUBLE, double_value(0.1))}},
        UnchangedCase{"double_with_an_exponent", "[g]\nd=1e300\n",
                      {set_typed("g", "d", G_TYPE_DOUBLE, double_value(1e300))}},
        UnchangedCase{"true_spelt_1", "[g]\nb=1\n",
                      {set_typed("g", "b", G_TYPE_BOOLEAN, boolean_value(TRUE))}},
        UnchangedCase{"false_spelt_0", "[g]\nb=0\n",
                      {set_typed("g", "b", G_TYPE_BOOLEAN, boolean_value(FALSE))}},
        UnchangedCase{"int_with_a_plus", "[g]\nn=+5\n", {set_int("g", "n", 5)}},
        UnchangedCase{"string_in_quotes", "[g]\ns=\"factory default\"\n",
                      {set_string("g", "s", "factory default")}},
        UnchangedCase{"layout_of_a_hand_written_file", "# top\n[g]\nn = 5\n[h]\nx=1\n",
                      {set_int("g", "n", 5), set_int("h", "x", 1)}}),
    table::RowName());

struct ChangedCase {
  const char *name;
  const char *before;
  VexloChange change;
  const char *after;
};

class NotHeld : public TempDirTest, public ::testing::WithParamInterface<ChangedCase> {};

// Values that only look alike are changed.
TEST_P(NotHeld, IsWritten) {
  const std::string file = path("params.conf");
  write_bytes(file, GetParam().before);
  fake_companion::reset();
  ASSERT_TRUE(apply_list(file.c_str(), {GetParam().change}));
  EXPECT_EQ(fake_companion::call_count(), 1);
  EXPECT_EQ(read_bytes(file), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Values, NotHeld,
    ::testing::Values(
        ChangedCase{"zero_over_negative_zero", "[g]\nd=-0\n",
                    set_typed("g", "d", G_TYPE_DOUBLE, double_value(0.0)), "[g]\nd=0\n"},
        ChangedCase{"string_over_its_quoted_form", "[g]\ns=\"q\"\n", set_string("g", "s", "\"q\""),
                    "[g]\ns=\"\"q\"\"\n"},
        ChangedCase{"true_over_a_word", "[g]\nb=yes\n",
                    set_typed("g", "b", G_TYPE_BOOLEAN, boolean_value(TRUE)), "[g]\nb=true\n"}),
    table::RowName());

// ---- Random files and change lists ---------------------------------------------------------

const char *const kGroups[] = {"a", "b", "c", "d", "e"};
const char *const kKeys[] = {"k", "m", "n"};

const char *pick(GRand *rand, const char *const *names, gint count) {
  return names[g_rand_int_range(rand, 0, count)];
}

// A file of up to five groups, with comment blocks above headers, comment and blank lines in the
// bodies and before the first header, and now and then a later section of one of them.
std::string random_file(GRand *rand) {
  static const char *const kLines[] = {"# note", "#old=1", "", "# para\n\n# para", "  # indented"};
  std::string text;
  if (g_rand_boolean(rand))
    text += "# file\n\n";
  for (const char *group : kGroups) {
    if (g_rand_int_range(rand, 0, 4) == 0)
      continue;
    if (g_rand_boolean(rand))
      text += std::string("# about ") + group + "\n";
    text += std::string("[") + group + "]\n";
    for (gint line = g_rand_int_range(rand, 0, 5); line > 0; --line) {
      if (g_rand_boolean(rand))
        text += std::string(pick(rand, kKeys, G_N_ELEMENTS(kKeys))) + "=" +
                std::to_string(g_rand_int_range(rand, 0, 3)) + "\n";
      else
        text += std::string(pick(rand, kLines, G_N_ELEMENTS(kLines))) + "\n";
    }
  }
  // A later section of a group, as a hand-edited file has one at its end.
  if (g_rand_int_range(rand, 0, 3) == 0) {
    if (g_rand_boolean(rand))
      text += "# more\n";
    text += std::string("[") + pick(rand, kGroups, G_N_ELEMENTS(kGroups)) + "]\n";
    for (gint line = g_rand_int_range(rand, 0, 3); line > 0; --line)
      text += std::string(pick(rand, kKeys, G_N_ELEMENTS(kKeys))) + "=7\n";
  }
  return text;
}

VexloChange random_change(GRand *rand) {
  const char *group = pick(rand, kGroups, G_N_ELEMENTS(kGroups));
  const char *key = pick(rand, kKeys, G_N_ELEMENTS(kKeys));
  switch (g_rand_int_range(rand, 0, 4)) {
    case 0:
      return remove_group(group);
    case 1:
      return remove_key(group, key);
    default:
      return set_int(group, key, g_rand_int_range(rand, 0, 3));
  }
}

class RandomLists : public TempDirTest {};

// Each list is made one call at a time first, leaving out a change its call refuses (a removal of
// what is not there); the list of the changes made then writes the same bytes in one call, and
// making its last change once more writes nothing.
TEST_F(RandomLists, OneListWritesWhatTheCallsOneAtATimeWrite) {
  GRand *rand = g_rand_new_with_seed(37);
  const std::string one_at_a_time = path("calls.conf");
  const std::string at_once = path("list.conf");
  int lists_with_removals = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string before = random_file(rand);
    write_bytes(one_at_a_time, before);
    std::vector<VexloChange> made;
    bool removes = false;
    for (gint i = g_rand_int_range(rand, 1, 7); i > 0; --i) {
      const VexloChange change = random_change(rand);
      if (apply_list(one_at_a_time.c_str(), {change})) {
        made.push_back(change);
        removes = removes || change.kind != VEXLO_CHANGE_SET;
      }
    }
    lists_with_removals += removes;
    write_bytes(at_once, before);
    ASSERT_TRUE(apply_list(at_once.c_str(), made)) << before;
    const std::string expected = read_bytes(one_at_a_time);
    ASSERT_EQ(read_bytes(at_once), expected) << "from:\n" << before;
    if (!made.empty() && made.back().kind == VEXLO_CHANGE_SET) {
      fake_companion::reset();
      ASSERT_TRUE(apply_list(at_once.c_str(), {made.back()}));
      EXPECT_EQ(fake_companion::call_count(), 0) << expected;
      EXPECT_EQ(read_bytes(at_once), expected);
    }
  }
  g_rand_free(rand);
  EXPECT_GT(lists_with_removals, 100);
}

}  // namespace
