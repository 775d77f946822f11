// vexlo-param set: pairs stored in one write, typed values parsed strictly, modes and links.

#include "tool/fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/awkward_strings.h"

namespace {

using table::operator<<;
using namespace std::string_literals;

// Three rows expect this content, so a change of port alone must leave the other lines of the
// sample byte for byte as they were. Like any string whose c_str() a table takes, it must be
// defined above that table, since initialisation follows the order of definition.
const std::string kSampleNewPort = sample_with("port=8080\n", "port=80\n");

// ---- Exit status, output and the file afterwards --------------------------------------------------

const ExitRow kSetRows[] = {
    {"set_creates_the_file", Setup::kNoFile, nullptr,
     {"set", "FILE", "network", "host=sensor-7", "--int", "port=8080", "--bool", "dhcp=true"}, 0,
     "", "", "[network]\nhost=sensor-7\nport=8080\ndhcp=true\n"},
    {"set_keeps_the_other_keys_and_groups", Setup::kSample, nullptr,
     {"set", "FILE", "network", "port=80"}, 0, "", "", kSampleNewPort.c_str()},
    // A new key goes right below its group's last key, above the comment of the group after it.
    {"set_new_keys_below_the_last_key", Setup::kFile,
     "[styling]\n# no syntax highlighting yet\n\n[settings]\na=1\n\n",
     {"set", "FILE", "styling", "x=1", "y=2"}, 0, "", "",
     "[styling]\nx=1\ny=2\n# no syntax highlighting yet\n\n[settings]\na=1\n\n"},
    {"set_key_ends_at_the_first_equals", Setup::kNoFile, nullptr,
     {"set", "FILE", "g", "url=a=b", "empty="}, 0, "", "", "[g]\nurl=a=b\nempty=\n"},
    {"set_key_named_twice_keeps_the_last", Setup::kNoFile, nullptr,
     {"set", "FILE", "g", "k=1", "--int", "k=2"}, 0, "", "", "[g]\nk=2\n"},
    {"set_refused_name_writes_no_pair", Setup::kSample, nullptr,
     {"set", "FILE", "network", "host=other", "#note=1"}, 3, "",
     "vexlo-param: {FILE}: group 'network', key '#note': Invalid key name #note\n", nullptr},
    {"set_refused_group_name", Setup::kNoFile, nullptr, {"set", "FILE", "a]b", "k=1"}, 3, "",
     "vexlo-param: {FILE}: group 'a]b', key 'k': Invalid group name a]b\n", nullptr},
    {"set_string_not_utf8", Setup::kNoFile, nullptr, {"set", "FILE", "g", "k=\xff"}, 3, "",
     "vexlo-param: {FILE}: group 'g', key 'k': String not UTF-8\n", nullptr},
    {"set_key_with_a_trailing_space_is_quoted", Setup::kNoFile, nullptr,
     {"set", "FILE", "g", "k =1"}, 3, "",
     "vexlo-param: {FILE}: group 'g', key 'k ': Invalid key name k \n", nullptr},
    {"set_value_refused_before_anything_is_written", Setup::kSample, nullptr,
     {"set", "FILE", "network", "host=other", "--int", "port=80x"}, 3, "",
     "vexlo-param: {FILE}: Invalid int value '80x' for key 'port': expected a decimal integer "
     "from "
     "-2147483648 to 2147483647\n",
     nullptr},
    {"set_pair_without_equals", Setup::kSample, nullptr, {"set", "FILE", "network", "host"}, 2,
     "", usage("'host' is not a KEY=VALUE pair", kUsageSet), nullptr},
    {"set_typed_pair_without_equals", Setup::kSample, nullptr,
     {"set", "FILE", "network", "--int", "port"}, 2, "",
     usage("'port' is not a KEY=VALUE pair", kUsageSet), nullptr},
    {"set_typed_option_without_pair", Setup::kSample, nullptr,
     {"set", "FILE", "network", "--int"}, 2, "",
     usage("option '--int' needs a KEY=VALUE pair", kUsageSet), nullptr},
    {"set_missing_pairs", Setup::kSample, nullptr, {"set", "FILE", "network"}, 2, "",
     usage("missing KEY=VALUE pairs", kUsageSet), nullptr},
    {"set_missing_group", Setup::kSample, nullptr, {"set", "FILE"}, 2, "",
     usage("missing GROUP", kUsageSet), nullptr},
    {"set_mode_not_octal", Setup::kSample, nullptr,
     {"set", "--mode=0648", "FILE", "network", "port=80"}, 2, "",
     usage("invalid mode '0648': expected octal permissions such as 0640", kUsageSet),
     nullptr},
    {"set_mode_beyond_the_permission_bits", Setup::kSample, nullptr,
     {"set", "--mode", "01777", "FILE", "network", "port=80"}, 2, "",
     usage("invalid mode '01777': expected octal permissions such as 0640", kUsageSet),
     nullptr},
    {"set_mode_zero_is_refused_by_the_library", Setup::kSample, nullptr,
     {"set", "--mode=0", "FILE", "network", "port=80"}, 3, "",
     "vexlo-param: {FILE}: Invalid file mode 0\n", nullptr},
    {"set_into_a_file_that_does_not_parse", Setup::kFile, "not a parameter file\n",
     {"set", "FILE", "g", "k=1"}, 4, "",
     "vexlo-param: Error getting content from file, {FILE}. '...", nullptr},
    {"set_in_a_missing_directory", Setup::kMissingDirectory, nullptr,
     {"set", "FILE", "g", "k=1"}, 1, "", "vexlo-param: Error writing file, {FILE}, to disk. '...",
     nullptr},
    {"set_onto_a_directory", Setup::kDirectory, nullptr, {"set", "FILE", "g", "k=1"}, 5, "",
     "vexlo-param: Error getting content from file, {FILE}. '...", nullptr},
    // set keeps the mode; a file that does not parse is exit 4 there too
    {"set_keeps_an_existing_mode", Setup::kSample, nullptr, {"set", "FILE", "network", "port=80"},
     0, "", "", kSampleNewPort.c_str(), "", 0600},
    {"set_into_a_file_that_does_not_start_with_a_group", Setup::kFile, kNoGroupFirst,
     {"set", "FILE", "g", "k=2"}, 4, "", std::string("vexlo-param: ") + kNoGroupFirstMessage,
     nullptr},
    {"set_refuses_standard_input", Setup::kSample, nullptr, {"set", "-", "g", "k=1"}, 2, "",
     usage("FILE '-' is standard input, which cannot be written", kUsageSet), nullptr},
    // --existing
    {"set_existing_replaces_a_value", Setup::kSample, nullptr,
     {"set", "--existing", "FILE", "network", "port=80"}, 0, "", "", kSampleNewPort.c_str()},
    {"set_existing_refuses_a_new_group", Setup::kSample, nullptr,
     {"set", "--existing", "FILE", "netwrok", "host=x"}, 1, "",
     "vexlo-param: Group 'netwrok' is not found in {FILE}\n", nullptr},
    {"set_existing_refuses_a_new_key", Setup::kSample, nullptr,
     {"set", "FILE", "network", "port=80", "hots=x", "--existing"}, 1, "",
     "vexlo-param: Key 'hots' is not found in group 'network' of {FILE}\n", nullptr},
    {"set_existing_on_a_missing_file", Setup::kNoFile, nullptr,
     {"set", "--existing", "FILE", "g", "k=1"}, 1, "", "vexlo-param: {FILE} file does not exist\n",
     nullptr},
    {"set_existing_on_a_file_that_does_not_parse", Setup::kFile, kNoGroupFirst,
     {"set", "--existing", "FILE", "g", "k=2"}, 4, "",
     std::string("vexlo-param: ") + kNoGroupFirstMessage, nullptr},
    {"set_empty_file", Setup::kSample, nullptr, {"set", "", "g", "k=1"}, 2, "",
     usage("FILE is empty", kUsageSet), nullptr},
    {"set_into_a_directory_with_a_slash", Setup::kDirectory, nullptr, {"set", "FILE/", "g", "k=1"},
     2, "", usage("FILE '{FILE}/' ends in '/', so it names a directory", kUsageSet), nullptr},
    // Every message is escaped, whichever layer wrote it: exact bytes.
    {"set_escapes_a_refused_key_in_the_library_message", Setup::kSample, nullptr,
     {"set", "FILE", "g", "k\x1b[2J=v"}, 3, "",
     "vexlo-param: {FILE}: group 'g', key 'k\\x1b[2J': Invalid key name k\\x1b[2J\n"},
    {"set_escapes_the_line_of_a_file_that_does_not_parse", Setup::kFile, "[g]\n\a\xc2\x9bx\x9b\n",
     {"set", "FILE", "g", "k=v"}, 4, "",
     "vexlo-param: Error getting content from file, {FILE}. 'Key file contains line "
     "\u201c\\x07\\xc2\\x9bx\ufffd\u201d which is not a key-value pair, group, or comment' "
     "(line 2: '\\x07\\xc2\\x9bx\\x9b')\n"},
    // bytes, in the C locale
    {"set_names_and_values_as_bytes", Setup::kNoFile, nullptr,
     {"set", "FILE", "K\xc3\xbc" "che", "gru\xc3\x9f=Gr\xc3\xbc\xc3\x9f" "e"}, 0, "", "",
     "[K\xc3\xbc" "che]\ngru\xc3\x9f=Gr\xc3\xbc\xc3\x9f" "e\n"},
};

// Status 3 covers what is refused as a name, value or mode, as against 2 for a command line that
// cannot be understood: --mode=0 is 3, but 0648 is 2 because 8 is no octal digit, and 01777 is 2
// because it goes past 0777. In set_names_and_values_as_bytes the literals are split after \xbc
// and \x9f because a hexadecimal escape takes in every hexadecimal digit that follows, so the c of
// "che" and the final e would otherwise become part of the byte.
INSTANTIATE_TEST_SUITE_P(Rows, ToolExitTest, ::testing::ValuesIn(kSetRows), table::RowName());

// ---- Values are parsed strictly for their type ------------------------------------------------

struct ValueRow {
  const char *name;
  const char *option;  // the typed-pair option of `set`
  // The refusal message contains this word too, as in "Invalid int value", and expected_form()
  // picks its text by it.
  const char *type;    // the same type for `get --type`
  // Placed unchanged after "k=", so a leading space or an empty text reaches the parser as it
  // stands.
  const char *text;
  const char *stored;  // the value as the file holds it; nullptr: refused
};

// The limits are tested on both sides where it matters: 2147483648 is one above the largest int,
// 18446744073709551616 one above the largest uint64. Accepted texts are stored in one normal form,
// so "+5" becomes 5, "010" becomes 10 and not the octal 8, and "1" as a bool becomes true. 0.1 has
// no exact binary form, and GLib writes doubles with 17 significant digits, hence
// 0.10000000000000001. 1e999 is beyond the range of a double, so it is refused just as inf is.
const ValueRow kValueRows[] = {
    {"int", "--int", "int", "8080", "8080"},
    {"int_smallest", "--int", "int", "-2147483648", "-2147483648"},
    {"int_plus_sign", "--int", "int", "+5", "5"},
    {"int_leading_zeros_are_decimal", "--int", "int", "010", "10"},
    {"int_too_large", "--int", "int", "2147483648", nullptr},
    {"int_trailing_letters", "--int", "int", "5x", nullptr},
    {"int_hexadecimal", "--int", "int", "0x10", nullptr},
    {"int_leading_space", "--int", "int", " 5", nullptr},
    {"int_empty", "--int", "int", "", nullptr},
    {"int64_smallest", "--int64", "int64", "-9223372036854775808", "-9223372036854775808"},
    {"int64_too_large", "--int64", "int64", "9223372036854775808", nullptr},
    {"uint64_largest", "--uint64", "uint64", "18446744073709551615", "18446744073709551615"},
    {"uint64_too_large", "--uint64", "uint64", "18446744073709551616", nullptr},
    {"uint64_negative", "--uint64", "uint64", "-1", nullptr},
    {"double_tenth_as_glib_writes_it", "--double", "double", "0.1", "0.10000000000000001"},
    {"double_exponent", "--double", "double", "-1e3", "-1000"},
    {"double_half", "--double", "double", "2.5", "2.5"},
    {"double_infinity", "--double", "double", "inf", nullptr},
    {"double_nan", "--double", "double", "nan", nullptr},
    {"double_overflow", "--double", "double", "1e999", nullptr},
    {"double_trailing_letters", "--double", "double", "1.5x", nullptr},
    {"double_leading_space", "--double", "double", " 1", nullptr},
    {"double_empty", "--double", "double", "", nullptr},
    {"bool_true", "--bool", "bool", "true", "true"},
    {"bool_false", "--bool", "bool", "false", "false"},
    {"bool_one", "--bool", "bool", "1", "true"},
    {"bool_zero", "--bool", "bool", "0", "false"},
    {"bool_yes", "--bool", "bool", "yes", nullptr},
    {"bool_upper_case", "--bool", "bool", "TRUE", nullptr},
    {"bool_empty", "--bool", "bool", "", nullptr},
};

// Gives the tail of the refusal message for a type. The words must match the tool's message byte
// for byte, because the test compares the whole of stderr.
const char *expected_form(const std::string &type) {
  if (type == "bool")
    return "true, false, 1 or 0";
  if (type == "int")
    return "a decimal integer from -2147483648 to 2147483647";
  if (type == "int64")
    return "a decimal integer from -9223372036854775808 to 9223372036854775807";
  if (type == "uint64")
    return "a decimal integer from 0 to 18446744073709551615";
  // Reached by every name not matched above, so a new type in kValueRows needs its own branch or
  // it is expected to be described as a double.
  return "a finite decimal number";
}

// Joins a temporary directory with one row of kValueRows as the parameter, so each row starts from
// a directory without params.conf and a refused value can be recognised by that directory still
// being empty.
class ToolValueTest : public TempDirTest, public ::testing::WithParamInterface<ValueRow> {};

// Runs set on a file that does not exist yet, then splits: a refused row checks the message and
// that nothing was written, an accepted one checks the stored bytes and reads them back through
// get.
TEST_P(ToolValueTest, SetStoresTheValueOrRefusesIt) {
  const ValueRow &row = GetParam();
  const std::string file = path("params.conf");

  // The typed option has to come directly before its pair. For the row int_plus_sign the arguments
  // end in --int k=+5.
  const ToolRun set = run_tool({"set", file, "g", row.option, std::string("k=") + row.text});

  // The return in this branch is needed: below, stored is joined to strings, which is undefined
  // for a null pointer, and there is no file that get could read.
  if (row.stored == nullptr) {
    EXPECT_EQ(set.status, 3);
    EXPECT_EQ(set.out, "");
    // The text is expected as typed, which holds while the refused rows use printable characters;
    // control bytes come out escaped in messages.
    EXPECT_EQ(set.err, "vexlo-param: " + file + ": Invalid " + row.type + " value '" + row.text +
                           "' for key 'k': expected " + expected_form(row.type) + "\n");
    // Looking at the whole directory, not just at params.conf, also catches a temporary file left
    // behind.
    EXPECT_TRUE(list_dir(dir()).empty()) << "a refused value was written";
    return;
  }
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "");
  // The raw bytes are compared before get runs, so a wrong form on disk cannot be hidden by a
  // reader that happens to undo it.
  EXPECT_EQ(read_bytes(file), std::string("[g]\nk=") + row.stored + "\n");

  // Reading with the same type shows that what was stored is itself valid input for that type. get
  // prints the stored form, not the typed one: a bool set as 1 comes back as true.
  const ToolRun get = run_tool({"get", std::string("--type=") + row.type, file, "g", "k"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, std::string(row.stored) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, ToolValueTest, ::testing::ValuesIn(kValueRows), table::RowName());

// ---- Strings read back as they were set ------------------------------------------------------

class ToolRoundTripTest : public TempDirTest,
                          public ::testing::WithParamInterface<awkward::AwkwardString> {};

// Checks both directions separately: set must turn value into the escaped bytes in stored, and get
// must turn those bytes back into value. Comparing only the end result would miss an escape that
// is wrong in the same way on both sides.
TEST_P(ToolRoundTripTest, GetPrintsWhatSetStored) {
  const std::string file = path("params.conf");

  // A key ends at the first equals sign, so the "s=" in front settles the key and the value itself
  // may contain more of them. No typed option is given, so the value is taken as a string.
  const ToolRun set = run_tool({"set", file, "g", std::string("s=") + GetParam().value});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(read_bytes(file), std::string("[g]\ns=") + GetParam().stored + "\n");

  const ToolRun get = run_tool({"get", file, "g", "s"});
  EXPECT_EQ(get.status, 0) << get.err;
  // get adds one newline after the value, so a value that itself ends in a newline is expected
  // with two.
  EXPECT_EQ(get.out, std::string(GetParam().value) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Strings, ToolRoundTripTest, ::testing::ValuesIn(awkward::kAwkwardStrings),
                         table::RowName());

// ---- One call for all pairs, modes, links -----------------------------------------------------

// The typed list is built at run time; on the 32-bit target a 64-bit value or a double after a
// 32-bit tag is aligned to an even register pair, so values of every width alternate here.
TEST_F(ToolTest, ValuesOfEveryTypeGoInOneCall) {
  const std::string file = path("params.conf");
  // A typed option holds for the one pair after it: t=end follows an --int64 pair and is still
  // taken as a string. 4294967297 is 2 to the power of 32 plus 1, so a value cut to 32 bits would
  // show up as 1.
  const ToolRun set = run_tool({"set", file, "mixed", "s=text", "--int64", "min=-9223372036854775808",
                            "--double", "d=2.5", "--bool", "b=true", "--uint64",
                            "max=18446744073709551615", "--int", "i=-7", "--double", "tenth=0.1",
                            "--int64", "big=4294967297", "t=end"});
  ASSERT_EQ(set.status, 0) << set.err;
  // The keys are expected in the order of the arguments, so a value that slipped to a neighbouring
  // key shows up here as well.
  EXPECT_EQ(read_bytes(file),
            "[mixed]\ns=text\nmin=-9223372036854775808\nd=2.5\nb=true\n"
            "max=18446744073709551615\ni=-7\ntenth=0.10000000000000001\nbig=4294967297\nt=end\n");

  // Two keys in one call are printed one per line, in the order they were asked for.
  const ToolRun get = run_tool({"get", "--type=int64", file, "mixed", "min", "big"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "-9223372036854775808\n4294967297\n");
}

// A secrets file stays as narrow as it was: only --mode changes an existing file's permissions.
TEST_F(ToolTest, ModeOptionSetsThePermissionsAndChangesWithoutItKeepThem) {
  const std::string file = path("params.conf");
  // A mask of 077 strips all group and other bits from a mode given at creation, so a file created
  // with 0660 would end up as 0600. The 0660 and 0640 expected below can thus only come from
  // permissions set explicitly. The old mask is kept because a process has a single one, shared
  // with the tests that run later.
  const mode_t saved_umask = umask(077);
  ASSERT_EQ(run_tool({"set", file, "g", "k=0"}).status, 0);
  EXPECT_EQ(permissions_of(file), 0660u) << "a new file gets 0660";
  ASSERT_EQ(run_tool({"set", "--mode=0600", file, "g", "k=1"}).status, 0);
  EXPECT_EQ(permissions_of(file), 0600u);
  // The file is now at 0600 and no mode is given. Falling back to the mode of a new file would
  // widen it to 0660.
  ASSERT_EQ(run_tool({"set", file, "g", "k=2"}).status, 0);
  EXPECT_EQ(permissions_of(file), 0600u);
  // batch takes its commands from standard input and has to follow the same rule as set.
  ASSERT_EQ(run_tool_with_input({"batch", file}, "set g k=3\n").status, 0);
  EXPECT_EQ(permissions_of(file), 0600u);
  // This step widens the permissions, which the mask would have prevented if the mode were only
  // passed at creation.
  ASSERT_EQ(run_tool_with_input({"batch", "--mode=0640", file}, "set g k=4\n").status, 0);
  EXPECT_EQ(permissions_of(file), 0640u);
  umask(saved_umask);
  // The last value shows that the final run wrote its change and did not merely adjust the
  // permissions.
  EXPECT_EQ(read_bytes(file), "[g]\nk=4\n");
}

TEST_F(ToolTest, ALinkedSettingsFileIsWrittenInItsTarget) {
  ASSERT_EQ(g_mkdir(path("persistent").c_str(), 0700), 0);
  // A relative link target is resolved from the directory that holds the link, so this points into
  // persistent whatever the working directory is. The target does not exist yet, and the first set
  // has to create it through the link.
  ASSERT_EQ(symlink("persistent/params.conf", path("params.conf").c_str()), 0);

  ASSERT_EQ(run_tool({"set", path("params.conf"), "g", "a=1", "b=2"}).status, 0);
  // The second change meets a target that already exists, so both creating and rewriting through
  // the link are covered.
  ASSERT_EQ(run_tool({"remove", path("params.conf"), "g", "a"}).status, 0);

  // Renaming a new file onto the link's own path would replace the link with a regular file and
  // leave the target stale.
  EXPECT_TRUE(g_file_test(path("params.conf").c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_EQ(read_bytes(path("persistent/params.conf")), "[g]\nb=2\n");
  // A temporary file forgotten next to the target would appear here.
  EXPECT_EQ(list_dir(path("persistent")), std::vector<std::string>{"params.conf"});
}

// Returns where a link points without following it. A failed read gives "(not a link)", which no
// expected target equals, so the comparison fails with a readable text.
std::string link_text(const std::string &link) {
  // The result is newly allocated, or NULL on failure. It is copied into a std::string before it
  // is freed, and g_free() accepts NULL.
  gchar *text = g_file_read_link(link.c_str(), NULL);
  const std::string result = text ? text : "(not a link)";
  g_free(text);
  return result;
}

// A loop cannot be written: the change fails at the lookup, before anything is read, with the
// library's words, and both links stay as they were.
TEST_F(ToolTest, ALinkLoopIsRefusedAndBothLinksStay) {
  // A link may be made before its target exists, which is what allows a.conf to point to b.conf
  // and b.conf back to a.conf.
  ASSERT_EQ(symlink("b.conf", path("a.conf").c_str()), 0);
  ASSERT_EQ(symlink("a.conf", path("b.conf").c_str()), 0);

  const ToolRun set = run_tool({"set", path("a.conf"), "g", "k=1"});

  EXPECT_EQ(set.status, 5);
  EXPECT_EQ(set.out, "");
  const std::string prefix = "vexlo-param: Error getting content from file, " + path("a.conf") + ". '";
  // Only the start is compared exactly, up to the opening quote; of the rest, the test asks just
  // for the system's reason.
  EXPECT_EQ(set.err.substr(0, prefix.size()), prefix) << set.err;
  // This is the text glibc gives for ELOOP in English, so the check depends on the language of the
  // messages.
  EXPECT_NE(set.err.find("Too many levels of symbolic links"), std::string::npos) << set.err;
  EXPECT_EQ(link_text(path("a.conf")), "b.conf");
  EXPECT_EQ(link_text(path("b.conf")), "a.conf");
  // The parentheses keep the comma inside the braces from being read as one that separates macro
  // arguments.
  EXPECT_EQ(list_dir(dir()), (std::vector<std::string>{"a.conf", "b.conf"}));
}

}  // namespace
