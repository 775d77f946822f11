// A list of changes in several groups applied in one write, against the recording fake companion.

#include <glib/gstdio.h>

#include <vector>

#include "support/change_makers.h"
#include "support/error_check.h"
#include "support/fake_companion.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"

namespace {

using table::operator<<;

// Three groups with comments and blank lines between them, to show what a change leaves alone. "#
// lease times" stands right above [dhcp] and goes away with that group, while "# device settings"
// stays. The expected texts below spell out these lines again, so an edit here has to be carried
// into them.
const char kNetwork[] =
    "# device settings\n"
    "[network]\n"
    "mode=dhcp\n"
    "address=10.0.0.7\n"
    "\n"
    "# lease times\n"
    "[dhcp]\n"
    "lease=3600\n"
    "\n"
    "[firewall]\n"
    "open=22\n";

// ---- What a list leaves in the file ------------------------------------------------------------

struct AppliedCase {
  // Becomes part of the test's name through table::RowName, so it has to be unique in the suite
  // and made of letters, digits and underscores.
  const char *name;
  const char *before;  // nullptr: no file
  // Applied in order. For an empty list data() may be null, which is accepted with a count of 0
  // (see NoChangesNeedNoArray).
  std::vector<VexloChange> changes;
  // Compared byte for byte, blank lines and the spaces around "=" included.
  const char *after;
  // Calls the companion should have received: one for a whole list, however many changes it holds.
  // Rows that leave it out get 1.
  int replaces = 1;  // a list that changes nothing replaces nothing
};

// Each row gets its own directory, so no row sees a file left by another.
class AppliedChanges : public TempDirTest, public ::testing::WithParamInterface<AppliedCase> {};

// Checks the outcome from three sides: the number of writes, the bytes in the file and the
// untouched index of a refused change.
TEST_P(AppliedChanges, AllReachTheFileInOneWrite) {
  const AppliedCase &row = GetParam();
  const std::string file = path("params.conf");
  // Without a starting text no file is made, and the call itself has to create it.
  if (row.before != nullptr)
    write_bytes(file, row.before);
  // The fixture does not reset the fake, so without this the count below would include calls of
  // earlier tests.
  fake_companion::reset();
  // A marker larger than any index in these tables: if it is still 99 afterwards, the call did not
  // store an index.
  gsize refused = 99;
  ErrorHolder error;

  // The message is streamed only when the assertion fails, so the error is not dereferenced after
  // a success, when there is none.
  ASSERT_TRUE(vexlo_apply_changes(file.c_str(), row.changes.data(), row.changes.size(),
                                  VEXLO_MODE_POLICY_DEFAULT, 0, &refused, error.out()))
      << error.get()->message;

  EXPECT_EQ(fake_companion::call_count(), row.replaces);
  EXPECT_EQ(read_bytes(file), row.after);
  EXPECT_EQ(refused, 99u) << "a success refuses no change";
}

// In later_change_sees_the_earlier, k goes from 1 to 2 to 3 and n is set and then removed, which
// works only if each change acts on the result of the one before; the file ends as k=3 in a single
// write. A group removed and set again moves to the end, as [g] does behind [h]. 0.1 is written
// with 17 significant digits so that it reads back as the same double. The literal "\x9f" is split
// from "e" because a hex escape would otherwise take the e as another digit.
INSTANTIATE_TEST_SUITE_P(
    Lists, AppliedChanges,
    ::testing::Values(
        AppliedCase{"switch_to_static_addressing",
                    kNetwork,
                    {set_string("network", "mode", "static"), remove_group("dhcp"),
                     set_int("firewall", "open", 443), set_string("firewall", "zone", "lan")},
                    "# device settings\n[network]\nmode=static\naddress=10.0.0.7\n\n"
                    "[firewall]\nopen=443\nzone=lan\n"},
        AppliedCase{"creates_the_file", nullptr,
                    {set_string("a", "x", "1"), set_int("b", "y", 2)},
                    "[a]\nx=1\n\n[b]\ny=2\n"},
        AppliedCase{"every_tag", nullptr,
                    {set_typed("t", "flag", G_TYPE_BOOLEAN, boolean_value(TRUE)),
                     set_int("t", "port", -7),
                     set_typed("t", "smallest", G_TYPE_INT64, int64_value(G_MININT64)),
                     set_typed("t", "largest", G_TYPE_UINT64, uint64_value(G_MAXUINT64)),
                     set_typed("t", "tenth", G_TYPE_DOUBLE, double_value(0.1)),
                     set_string("t", "label", "Gr\xc3\xbc\xc3\x9f" "e")},
                    "[t]\nflag=true\nport=-7\nsmallest=-9223372036854775808\n"
                    "largest=18446744073709551615\ntenth=0.10000000000000001\n"
                    "label=Gr\xc3\xbc\xc3\x9f" "e\n"},
        AppliedCase{"later_change_sees_the_earlier", "[g]\nk=1\n",
                    {set_int("g", "k", 2), set_int("g", "k", 3), set_int("g", "n", 1),
                     remove_key("g", "n")},
                    "[g]\nk=3\n"},
        AppliedCase{"group_removed_then_set_again", "[g]\nold=1\n[h]\nx=1\n",
                    {remove_group("g"), set_int("g", "new", 2)}, "[h]\nx=1\n\n[g]\nnew=2\n"},
        AppliedCase{"key_removal_takes_every_copy", "[g]\n# one\nk=1\nother=2\n# two\nk=3\n",
                    {remove_key("g", "k"), set_int("h", "x", 1)},
                    "[g]\n# one\nother=2\n# two\n\n[h]\nx=1\n"},
        AppliedCase{"group_removal_keeps_comments_in_place", kNetwork, {remove_group("dhcp")},
                    "# device settings\n[network]\nmode=dhcp\naddress=10.0.0.7\n\n[firewall]\n"
                    "open=22\n"},
        // A new key after a removal goes right below its group's last key, and every other line
        // is what the removal alone leaves, also a comment set above the group after the one
        // removed (written right above its header).
        AppliedCase{"new_key_above_a_comment_a_removal_set",
                    "[a]\nk=1\n\n[b]\nn=1\n\n# about c\n[c]\nz=3\n",
                    {remove_group("b"), set_int("a", "new", 2), set_int("c", "new", 2),
                     set_int("a", "x", 3)},
                    "[a]\nk=1\nnew=2\nx=3\n\n# about c\n[c]\nz=3\nnew=2\n"},
        AppliedCase{"new_key_below_a_first_group_comment_a_removal_set",
                    "# top\n\n[a]\nk=1\n\n# about b\n[b]\nn=1\n\n# about c\n[c]\n",
                    {remove_group("a"), set_int("b", "new", 2)},
                    "# top\n\n# about b\n[b]\nn=1\nnew=2\n\n# about c\n[c]\n"},
        AppliedCase{"new_key_where_a_key_was_removed", "[a]\nk=1\nj=2\n# about b\n[b]\n",
                    {remove_key("a", "j"), set_int("a", "new", 2)},
                    "[a]\nk=1\nnew=2\n# about b\n[b]\n"},
        AppliedCase{"no_changes_replace_nothing", "[g]\nk=1\n", {}, "[g]\nk=1\n", 0},
        AppliedCase{"values_already_held_replace_nothing", "[g]\nk = 1\n", {set_int("g", "k", 1)},
                    "[g]\nk = 1\n", 0}),
    table::RowName());

// ---- A refused change writes nothing -----------------------------------------------------------

struct RefusedCase {
  const char *name;
  const char *before;  // nullptr: no file
  // Sound changes placed before the bad one show that nothing of them reaches the file.
  std::vector<VexloChange> changes;
  int code;
  const char *message;  // "{FILE}" stands for the path; a trailing "..." matches a prefix
  // The zero-based index of the change at fault, or the 99 set beforehand when the failure belongs
  // to no single change, as when the file does not parse or the finished contents would not.
  gsize refused;
};

// Separate from AppliedChanges because a refusal is judged by its error and by what did not
// happen.
class RefusedChange : public TempDirTest, public ::testing::WithParamInterface<RefusedCase> {};

// Checks the error, the index and that no write was attempted, then looks at the directory itself.
TEST_P(RefusedChange, WritesNothingAndNamesTheChange) {
  const RefusedCase &row = GetParam();
  const std::string file = path("params.conf");
  if (row.before != nullptr)
    write_bytes(file, row.before);
  // Taken after the file is set up, so the list includes it and any further name found later was
  // left by the call.
  const std::vector<std::string> names_before = list_dir(dir());
  fake_companion::reset();
  gsize refused = 99;
  ErrorHolder error;

  // The keep policy needs no mode, so the 0 is not itself a reason for refusal.
  EXPECT_FALSE(vexlo_apply_changes(file.c_str(), row.changes.data(), row.changes.size(),
                                   VEXLO_MODE_POLICY_KEEP, 0, &refused, error.out()));

  expect_vexlo_error_about(error.get(), row.code, row.message, file);
  EXPECT_EQ(refused, row.refused);
  // No call at all, even where sound changes came first: the companion is reached only once the
  // whole list has been accepted.
  EXPECT_EQ(fake_companion::call_count(), 0);
  // With no file at the start, an earlier sound change must not have created one.
  if (row.before != nullptr)
    expect_untouched(file, row.before, dir(), names_before);
  else
    EXPECT_FALSE(path_exists(file));
}

// The value is filled in, so the tag is the only thing wrong with the record.
VexloChange set_unsupported_tag() {
  VexloChange change = set_change("firewall", "ratio", G_TYPE_FLOAT);
  change.value.number = 1.0;
  return change;
}

// Starts from a removal that kNetwork would accept, so the kind alone is at fault. The cast lets a
// row pass a number that names no kind.
VexloChange of_kind(int kind) {
  VexloChange change = remove_group("network");
  change.kind = static_cast<VexloChangeKind>(kind);
  return change;
}

// In group_removed_earlier the key's group is already gone when change 1 runs, so the error names
// the group, not the key. In removal_from_a_missing_file the first change has set [g], yet the
// removal still reports the missing file. An Encoding entry matters only in the first group:
// "[a]\nx=1\n[b]\nEncoding=latin1\n" parses, but removing [a] puts [b] first and the result would
// not parse back. That shows only in the finished contents, so no index is given and 99 remains.
INSTANTIATE_TEST_SUITE_P(
    Lists, RefusedChange,
    ::testing::Values(
        // The last change is refused after three sound ones in other groups.
        RefusedCase{"refused_last_change", kNetwork,
                    {set_string("network", "mode", "static"), remove_group("dhcp"),
                     set_int("firewall", "open", 443), set_string("firewall", "zone", "\xff")},
                    VEXLO_ERROR_INVALID_VALUE, "String not UTF-8", 3},
        RefusedCase{"invalid_key_name", kNetwork,
                    {set_int("network", "a", 1), set_int("network", "k ", 1)},
                    VEXLO_ERROR_INVALID_VALUE, "Invalid key name k ", 1},
        RefusedCase{"invalid_group_name", kNetwork, {set_int("a]b", "k", 1)},
                    VEXLO_ERROR_INVALID_VALUE, "Invalid group name a]b", 0},
        RefusedCase{"unsupported_tag", kNetwork,
                    {set_int("firewall", "open", 1), set_unsupported_tag()},
                    VEXLO_ERROR_INVALID_VALUE, "Invalid GType", 1},
        RefusedCase{"null_string", kNetwork, {set_string("network", "mode", nullptr)},
                    VEXLO_ERROR_INVALID_VALUE, "String not UTF-8", 0},
        RefusedCase{"string_that_would_not_read_back", kNetwork,
                    {set_string("network", "mode", "\fx")}, VEXLO_ERROR_INVALID_VALUE,
                    "String value of key mode would not read back as written", 0},
        RefusedCase{"absent_key", kNetwork,
                    {set_int("firewall", "open", 1), remove_key("network", "gateway")},
                    VEXLO_ERROR_KEY_NOT_FOUND, "Error removing data from file, {FILE}. '...", 1},
        RefusedCase{"absent_group", kNetwork, {remove_group("wifi")},
                    VEXLO_ERROR_GROUP_NOT_FOUND, "Error removing data from file, {FILE}. '...",
                    0},
        RefusedCase{"group_removed_earlier", kNetwork,
                    {remove_group("dhcp"), remove_key("dhcp", "lease")},
                    VEXLO_ERROR_GROUP_NOT_FOUND, "Error removing data from file, {FILE}. '...",
                    1},
        RefusedCase{"removal_from_a_missing_file", nullptr,
                    {set_int("g", "k", 1), remove_key("g", "other")}, VEXLO_ERROR_NOT_FOUND,
                    "{FILE} file does not exist", 1},
        RefusedCase{"unknown_kind", kNetwork, {set_int("g", "k", 1), of_kind(3)},
                    VEXLO_ERROR_INVALID_VALUE, "Invalid change kind 3", 1},
        RefusedCase{"encoding_that_would_not_parse_back", kNetwork,
                    {set_string("network", "Encoding", "latin1")}, VEXLO_ERROR_INVALID_VALUE,
                    "Error writing file, {FILE}, to disk. 'The new contents would not parse "
                    "back: ...",
                    99},
        RefusedCase{"first_group_removed_leaves_a_bad_encoding",
                    "[a]\nx=1\n[b]\nEncoding=latin1\n", {remove_group("a")},
                    VEXLO_ERROR_INVALID_VALUE,
                    "Error writing file, {FILE}, to disk. 'The new contents would not parse "
                    "back: ...",
                    99},
        RefusedCase{"file_that_does_not_parse", "[g]\nneither\n", {set_int("g", "k", 1)},
                    VEXLO_ERROR_PARSE, "Error getting content from file, {FILE}. '...", 99},
        RefusedCase{"key_before_any_group", "k=1\n[g]\n", {set_int("g", "k", 1)},
                    VEXLO_ERROR_GROUP_NOT_FOUND, "Error getting content from file, {FILE}. '...",
                    99}),
    table::RowName());

// ---- The mode the file is written with ---------------------------------------------------------

struct ModeCase {
  const char *name;
  bool exists;  // the file exists, with mode 0600
  VexloModePolicy policy;
  // Passed under each policy, also where it should be ignored: default_on_a_new_file passes 0755
  // and still expects 0660.
  gint mode;
  // What the fake recorded as its argument, not the mode of the file on disk.
  gint expected;  // the mode the companion is given
};

// The rows combine a policy with a file that exists or does not, since keeping a mode depends on
// there being one.
class ChangeMode : public TempDirTest, public ::testing::WithParamInterface<ModeCase> {};

// Makes one real change and reads the mode from the recorded call.
TEST_P(ChangeMode, ReachesTheCompanion) {
  const ModeCase &row = GetParam();
  const std::string file = path("params.conf");
  if (row.exists) {
    write_bytes(file, "[g]\nk=1\n");
    // Set outright so that the umask plays no part. 0600 differs from both the default 0660 and
    // the given 0640, so the recorded mode tells which of the three was used.
    ASSERT_EQ(g_chmod(file.c_str(), 0600), 0);
  }
  fake_companion::reset();
  // The value has to differ from the file's k=1, because a list that changes nothing makes no call
  // and would leave no mode to look at.
  const VexloChange change = set_int("g", "k", 2);

  ASSERT_TRUE(vexlo_apply_changes(file.c_str(), &change, 1, row.policy, row.mode, nullptr,
                                  nullptr));

  EXPECT_EQ(fake_companion::call_count(), 1);
  EXPECT_EQ(fake_companion::last_call().mode, row.expected);
}

// 0100600 is the regular-file type bit 0100000 together with the permissions 0600, as stat()
// reports them. The given mode 01777 arrives with its sticky bit.
INSTANTIATE_TEST_SUITE_P(
    Policies, ChangeMode,
    ::testing::Values(
        ModeCase{"default_on_an_existing_file", true, VEXLO_MODE_POLICY_DEFAULT, 0, 0660},
        ModeCase{"default_on_a_new_file", false, VEXLO_MODE_POLICY_DEFAULT, 0755, 0660},
        ModeCase{"given", true, VEXLO_MODE_POLICY_GIVEN, 0640, 0640},
        ModeCase{"given_unchanged", false, VEXLO_MODE_POLICY_GIVEN, 01777, 01777},
        // The whole mode word, as the removals pass it.
        ModeCase{"keep_an_existing_file", true, VEXLO_MODE_POLICY_KEEP, 0640, 0100600},
        ModeCase{"keep_on_a_new_file_is_the_default", false, VEXLO_MODE_POLICY_KEEP, 0640, 0660}),
    table::RowName());

struct PolicyRefusalCase {
  const char *name;
  // An int rather than the enum, so that a row can hold 3, which is no policy.
  int policy;
  gint mode;
  const char *message;
};

// These rows need no file: the call gets no path.
class ChangeModeRefusal : public TempDirTest,
                          public ::testing::WithParamInterface<PolicyRefusalCase> {};

// Refused before anything else is looked at, as the _mode writer refuses its mode.
TEST_P(ChangeModeRefusal, BeforeAnyOtherArgument) {
  fake_companion::reset();
  const VexloChange change = set_int("g", "k", 2);
  gsize refused = 99;
  ErrorHolder error;

  // A null path aborts the program when it is looked at (see ChangesDeathTest), so getting an
  // error back here proves that the mode and policy are checked first.
  EXPECT_FALSE(vexlo_apply_changes(nullptr, &change, 1,
                                   static_cast<VexloModePolicy>(GetParam().policy),
                                   GetParam().mode, &refused, error.out()));

  expect_vexlo_error(error.get(), VEXLO_ERROR_INVALID_VALUE, GetParam().message);
  // The fault lies in the call's own arguments, not in a change, so no index is stored.
  EXPECT_EQ(refused, 99u);
  EXPECT_EQ(fake_companion::call_count(), 0);
}

// Zero is refused only as a given mode; the other policies are called with 0 elsewhere in these
// tests.
INSTANTIATE_TEST_SUITE_P(
    Policies, ChangeModeRefusal,
    ::testing::Values(PolicyRefusalCase{"given_zero", VEXLO_MODE_POLICY_GIVEN, 0,
                                        "Invalid file mode 0"},
                      PolicyRefusalCase{"given_negative", VEXLO_MODE_POLICY_GIVEN, -1,
                                        "Invalid file mode -1"},
                      PolicyRefusalCase{"unknown_policy", 3, 0640,
                                        "Invalid file mode policy 3"}),
    table::RowName());

// Does not reset the fake companion, so its tests look at the file's bytes and not at call counts.
class ChangesTest : public TempDirTest {};

// One array serves both calls: with a count of 2 the absent key refuses the list, with a count of
// 1 only the sound first change is passed.
TEST_F(ChangesTest, RefusedIndexAndErrorAreOptional) {
  const std::string file = path("params.conf");
  write_bytes(file, "[g]\nk=1\n");
  const VexloChange changes[] = {set_int("g", "k", 2), remove_key("g", "absent")};

  // Both outputs are null on a failing call, the case in which they would be written to.
  EXPECT_FALSE(vexlo_apply_changes(file.c_str(), changes, 2, VEXLO_MODE_POLICY_KEEP, 0, nullptr,
                                   nullptr));
  EXPECT_EQ(read_bytes(file), "[g]\nk=1\n");
  ASSERT_TRUE(vexlo_apply_changes(file.c_str(), changes, 1, VEXLO_MODE_POLICY_KEEP, 0, nullptr,
                                  nullptr));
  EXPECT_EQ(read_bytes(file), "[g]\nk=2\n");
}

// A null array is allowed as long as the count is 0; the death test below covers a count of 1.
TEST_F(ChangesTest, NoChangesNeedNoArray) {
  const std::string file = path("params.conf");
  ASSERT_TRUE(vexlo_apply_changes(file.c_str(), nullptr, 0, VEXLO_MODE_POLICY_DEFAULT, 0, nullptr,
                                  nullptr));
  // read_bytes() fails the test for a file it cannot read, so this also checks that an empty one
  // was created. An existing file is not replaced by an empty list.
  EXPECT_EQ(read_bytes(file), "");
}

// A sound list after a refused one writes as if the refused one had never been tried.
TEST_F(ChangesTest, ARefusedListLeavesNoTrace) {
  const std::string file = path("params.conf");
  write_bytes(file, kNetwork);
  // Two sound changes come before the key name "k=", which is refused, so there is something that
  // could have been left behind.
  const VexloChange refused[] = {remove_group("network"), set_int("dhcp", "lease", 60),
                                 set_int("dhcp", "k=", 1)};
  ASSERT_FALSE(vexlo_apply_changes(file.c_str(), refused, 3, VEXLO_MODE_POLICY_KEEP, 0, nullptr,
                                   nullptr));
  const VexloChange sound[] = {set_int("firewall", "open", 80)};
  ASSERT_TRUE(vexlo_apply_changes(file.c_str(), sound, 1, VEXLO_MODE_POLICY_KEEP, 0, nullptr,
                                  nullptr));
  // Only open differs from kNetwork, 22 having become 80. [network] is still there and lease is
  // still 3600, so nothing of the refused list was carried into this write.
  EXPECT_EQ(read_bytes(file),
            "# device settings\n[network]\nmode=dhcp\naddress=10.0.0.7\n\n# lease times\n"
            "[dhcp]\nlease=3600\n\n[firewall]\nopen=80\n");
}

// GoogleTest runs suites whose names end in DeathTest before the others.
class ChangesDeathTest : public TempDirTest {};

// Each EXPECT_DEATH runs its call in a child process and searches what that wrote to stderr for
// the pattern, so the test goes on after each abort.
TEST_F(ChangesDeathTest, MissingPointersAndInvalidTagAreProgrammingErrors) {
  const std::string file = path("params.conf");
  write_bytes(file, "[g]\nk=1\n");
  // The number is matched by a pattern, so the test does not depend on its value. Parentheses and
  // bars in the expected expressions are escaped because they are regular expression operators.
  const std::string prefix = "vexlo_utility:[0-9]+:";
  // A change record's fields are checked by the step that takes them, whichever it is: what is
  // promised is the expression.
  const std::string any_function = prefix + "[A-Za-z0-9_]+: assertion failed: ";
  // A sound change, so the null path is the only thing wrong in the first call.
  const VexloChange change = set_int("g", "k", 1);
  EXPECT_DEATH(vexlo_apply_changes(nullptr, &change, 1, VEXLO_MODE_POLICY_DEFAULT, 0, nullptr,
                                   nullptr),
               prefix + "vexlo_apply_changes: assertion failed: \\(filepath\\)");
  // Null with a count of 1; the same pointer with 0 is accepted.
  EXPECT_DEATH(vexlo_apply_changes(file.c_str(), nullptr, 1, VEXLO_MODE_POLICY_DEFAULT, 0,
                                   nullptr, nullptr),
               prefix + "vexlo_apply_changes: assertion failed: \\(changes != NULL \\|\\| "
                        "n_changes == 0\\)");
  const VexloChange without_group = set_int(nullptr, "k", 1);
  EXPECT_DEATH(vexlo_apply_changes(file.c_str(), &without_group, 1, VEXLO_MODE_POLICY_DEFAULT, 0,
                                   nullptr, nullptr),
               any_function + "\\(group_name\\)");
  // The group exists in the file, so the missing key name is what stops the call.
  const VexloChange without_key = remove_key("g", nullptr);
  EXPECT_DEATH(vexlo_apply_changes(file.c_str(), &without_key, 1, VEXLO_MODE_POLICY_DEFAULT, 0,
                                   nullptr, nullptr),
               any_function + "\\(key\\)");
  // G_TYPE_INVALID aborts, unlike an unsupported tag such as G_TYPE_FLOAT, which is reported as an
  // error in the RefusedChange rows.
  const VexloChange invalid_tag = set_change("g", "k", G_TYPE_INVALID);
  EXPECT_DEATH(vexlo_apply_changes(file.c_str(), &invalid_tag, 1, VEXLO_MODE_POLICY_DEFAULT, 0,
                                   nullptr, nullptr),
               any_function + "\\(value_type != G_TYPE_INVALID\\)");
}

}  // namespace
