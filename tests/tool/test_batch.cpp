// vexlo-param batch: lines and -z records of changes applied in one write, and values that
// scripts cannot trust.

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

namespace {

using table::operator<<;
using namespace std::string_literals;

// The sample after a batch that sets two keys of network, removes calibration and adds wifi.
std::string batch_result() {
  // The two keys are neighbours in the sample, so a single replacement covers both lines. The
  // first batch line sets them with --int and --bool.
  std::string text = sample_with("port=8080\ndhcp=true\n", "port=80\ndhcp=false\n");
  // Everything from the calibration header to the end gives way to the new group. The blank line
  // before that header is not part of the match, so it stays and sets wifi off from network, which
  // is the layout the tool is expected to write.
  return text.replace(text.find("[calibration]"), std::string::npos, "[wifi]\nssid=my net\n");
}
// ExitRow keeps its expected file as a plain pointer, and the rows below take it with c_str(). So
// each expected text that is computed needs a named string that outlives the tests and is defined
// above kBatchRows; a temporary would leave the pointer dangling.
const std::string kBatchResult = batch_result();
// The result of both CR LF rows. It has LF line ends only, so a carriage return that slipped into
// a value, such as port=80 followed by 0x0d, would show as a difference. kSampleNoCalibration can
// be used here because it is defined earlier in the same translation unit, through the header.
const std::string kSampleNewPortNoCalibration =
    replace_all(kSampleNoCalibration, "port=8080\n", "port=80\n");
// The batch sets ssid=a in a new group and then ssid=b with --existing. Only b appears, so the
// second line must have found the key that the first one had just made, before anything was
// written to the file.
const std::string kSampleWithWifi = std::string(kSample) + "\n[wifi]\nssid=b\n";
// Typed records are stored in canonical form: the field "0080" becomes 80 and the bool "0" becomes
// false. In the row's input the literals break after a \0 that a digit follows, because an octal
// escape takes up to three digits: unbroken, \00080 would be one NUL and "80", and the leading
// zeros under test would be lost.
const std::string kSampleTypedRecords =
    sample_with("port=8080\ndhcp=true\n", "port=80\ndhcp=false\n");
// The three new keys go to the end of network, before the blank line. Quotes and backslashes are
// gone: semi=x\;y in the batch line is stored as x;y, and the dollar, semicolon and pipe inside
// single quotes stay as they are. The tab is written raw, since a key file needs an escape only
// for blanks that lead a value. Nothing of the comment after the space is stored.
const std::string kSampleQuotedLiterals =
    sample_with("quote=it's\n", "quote=it's\nprice=$5;a|b\nsemi=x;y\ntab=a\tb\n");
// The file holds a backslash and the letter n here, not a line break: the key file escapes the
// newline of the value. The calibration group is still present, which shows that the second line
// of the value was not run as a batch command.
const std::string kSampleHostWithNewline =
    sample_with("host=sensor-7\n", "host=evil\\nremove calibration\n");
// The whole field lands in host, space and equals sign included, while the separate dhcp line
// keeps its value true. Records are split at NUL bytes alone.
const std::string kSampleHostWithPair = sample_with("host=sensor-7\n", "host=x dhcp=false\n");
// One record removes a key and the next a whole group. The label line disappears without a gap,
// and calibration takes its blank line with it.
const std::string kSampleRemovedRecords =
    replace_all(kSampleNoCalibration, "label=\"factory default\"\n", "");

// ---- Exit status, output and the file afterwards --------------------------------------------------

const ExitRow kBatchRows[] = {
    {"batch_new_key_after_a_group_removal", Setup::kFile,
     "[a]\nk=1\n\n[b]\nn=1\n\n# about c\n[c]\nz=3\n\n", {"batch", "FILE"}, 0, "", "",
     "[a]\nk=1\nnew=2\n\n# about c\n[c]\nz=3\nlast=3\n\n", "remove b\nset a new=2\nset c last=3\n"},
    {"batch_applies_every_line_in_one_write", Setup::kSample, nullptr, {"batch", "FILE"}, 0, "", "",
     kBatchResult.c_str(),
     "set network --int port=80 --bool dhcp=false\n# a comment\n\n  remove calibration\n"
     "set wifi 'ssid=my net'\n",
     0600},
    {"batch_refused_last_line_writes_nothing", Setup::kSample, nullptr, {"batch", "FILE"}, 3, "",
     "vexlo-param: {FILE}: line 3: group 'network', key 'k ': Invalid key name k \n", nullptr,
     "set network port=80\nremove calibration\nset network 'k =1'\n"},
    {"batch_absent_key_names_its_line", Setup::kSample, nullptr, {"batch", "FILE"}, 1, "",
     "vexlo-param: line 2: Key 'proxy' is not found in group 'network' of {FILE}\n", nullptr,
     "set network port=80\nremove network proxy\n"},
    {"batch_value_refused_names_its_line", Setup::kSample, nullptr, {"batch", "FILE"}, 3, "",
     "vexlo-param: {FILE}: line 1: Invalid int value '80x' for key 'port': expected a decimal "
     "integer from -2147483648 to 2147483647\n",
     nullptr, "set network --int port=80x\n"},
    {"batch_unknown_command", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 2: unknown command 'frobnicate': expected 'set' or 'remove'\n",
     nullptr, "set network port=80\nfrobnicate x\n"},
    {"batch_unknown_option_in_a_line", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: unknown option '--verbose'\n", nullptr,
     "set network --verbose port=80\n"},
    {"batch_pair_without_equals", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: 'port' is not a KEY=VALUE pair\n", nullptr,
     "set network port\n"},
    {"batch_remove_with_too_many_words", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: too many arguments\n", nullptr, "remove network host port\n"},
    {"batch_broken_quoting", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: ...", nullptr, "set network 'k=1\n"},
    {"batch_into_a_file_that_does_not_start_with_a_group", Setup::kFile, kNoGroupFirst,
     {"batch", "FILE"}, 4, "", std::string("vexlo-param: ") + kNoGroupFirstMessage, nullptr,
     "set g k=2\n"},
    {"batch_creates_the_file", Setup::kNoFile, nullptr, {"batch", "FILE"}, 0, "", "",
     "[a]\nx=1\n\n[b]\ny=true\n", "set a x=1\nset b --bool y=1\n"},
    {"batch_refuses_standard_input_as_file", Setup::kSample, nullptr, {"batch", "-"}, 2, "",
     usage("FILE '-' is standard input, which takes the changes",
           "Try 'vexlo-param batch --help' for more information.\n"),
     nullptr, ""},
    // batch: CR LF line ends, and lines that a shell would read otherwise
    {"batch_takes_crlf_line_ends", Setup::kSample, nullptr, {"batch", "FILE"}, 0, "", "",
     kSampleNewPortNoCalibration.c_str(),
     "# edited elsewhere\r\nset network --int port=80\r\n\r\nremove calibration\r\n"},
    {"batch_takes_a_last_line_without_an_end", Setup::kSample, nullptr, {"batch", "FILE"}, 0, "",
     "",
     kSampleNewPortNoCalibration.c_str(), "set network --int port=80\r\nremove calibration"},
    {"batch_refuses_a_carriage_return_inside_a_line", Setup::kSample, nullptr, {"batch", "FILE"}, 2,
     "",
     "vexlo-param: {FILE}: line 1: a control character (0x0d): use -z for a value that holds one\n",
     nullptr, "set network 'host=a\rb'\n"},
    {"batch_refuses_an_escape_character", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 2: a control character (0x1b): use -z for a value that holds one\n",
     nullptr, "set network port=80\nset network 'host=\x1b[2J'\n"},
    {"batch_refuses_an_unquoted_semicolon", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: an unquoted ';', which a shell would take for an operator: "
     "quote it, or use -z\n",
     nullptr, "set network host=x;remove calibration\n"},
    {"batch_refuses_an_unquoted_pipe", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: an unquoted '|', which a shell would take for an operator: "
     "quote it, or use -z\n",
     nullptr, "set network host=a|b\n"},
    {"batch_refuses_an_unquoted_dollar", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: an unquoted '$', which a shell would expand: use single quotes, "
     "or -z\n",
     nullptr, "set network host=$HOSTNAME\n"},
    {"batch_refuses_a_command_substitution_in_double_quotes", Setup::kSample, nullptr,
     {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: '$' inside double quotes, which a shell would expand: use "
     "single quotes, or -z\n",
     nullptr, "set network \"host=$(id)\"\n"},
    {"batch_refuses_a_backquote", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: an unquoted '`', which a shell would expand: use single quotes, "
     "or -z\n",
     nullptr, "set network host=`id`\n"},
    {"batch_refuses_a_comment_after_a_tab", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: a '#' after a tab, which a shell would take for a comment: "
     "quote it, or put a space before it\n",
     nullptr, "set network port=80\t#note\n"},
    // A line is refused where a shell would expand a pattern, a brace list or a home directory.
    {"batch_refuses_an_unquoted_star", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: an unquoted '*', which a shell would expand: quote it, or use "
     "-z\n",
     nullptr, "set network host=*\n"},
    {"batch_refuses_an_unquoted_question_mark", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: an unquoted '?', which a shell would expand: quote it, or use "
     "-z\n",
     nullptr, "set network host=a?\n"},
    {"batch_refuses_an_unquoted_bracket", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: an unquoted '[', which a shell would expand: quote it, or use "
     "-z\n",
     nullptr, "remove [network]\n"},
    {"batch_refuses_an_unquoted_brace", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 1: an unquoted '{', which a shell would expand: quote it, or use "
     "-z\n",
     nullptr, "set network host={a,b}\n"},
    {"batch_refuses_a_tilde_starting_a_word", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: line 2: an unquoted '~' at the start of a word or after '=', which a "
     "shell would expand to a home directory: quote it, or use -z\n",
     nullptr, "set network port=80\nremove ~root\n"},
    {"batch_refuses_a_tilde_after_the_equals_sign", Setup::kSample, nullptr, {"batch", "FILE"}, 2,
     "",
     "vexlo-param: {FILE}: line 1: an unquoted '~' at the start of a word or after '=', which a "
     "shell would expand to a home directory: quote it, or use -z\n",
     nullptr, "set network host=~/x\n"},
    {"batch_stores_quoted_pattern_characters_as_written", Setup::kFile, "[g]\nk=1\n",
     {"batch", "FILE"}, 0, "", "", "[g]\nk=*?[~{\nm=a~b\\\\*\n",
     "set g 'k=*?[~{' m=a~b\\\\\\*\n"},
    {"batch_takes_what_quotes_keep_literal", Setup::kSample, nullptr, {"batch", "FILE"}, 0, "", "",
     kSampleQuotedLiterals.c_str(),
     "set network 'price=$5;a|b' semi=x\\;y 'tab=a\tb' # a comment after a space\n"},
    {"batch_refuses_a_nul_byte_in_lines", Setup::kSample, nullptr, {"batch", "FILE"}, 2, "",
     "vexlo-param: {FILE}: the changes on standard input hold a NUL byte; use -z for "
     "NUL-separated records\n",
     nullptr, "set\0network\0host\0x\0"s},
    // batch -z: records of NUL-ended fields
    {"batch_z_value_with_a_newline_and_a_second_command", Setup::kSample, nullptr,
     {"batch", "-z", "FILE"}, 0, "", "",
     kSampleHostWithNewline.c_str(),
     "set\0network\0host\0evil\nremove calibration\0"s},
    {"batch_z_value_with_spaces_and_a_pair", Setup::kSample, nullptr, {"batch", "--null", "FILE"},
     0, "", "", kSampleHostWithPair.c_str(),
     "set\0network\0host\0x dhcp=false\0"s},
    {"batch_z_typed_records", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 0, "", "",
     kSampleTypedRecords.c_str(),
     "set-int\0network\0port\0" "0080\0set-bool\0network\0dhcp\0" "0\0"s},
    {"batch_z_removal_records", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 0, "", "",
     kSampleRemovedRecords.c_str(), "remove\0network\0label\0remove-group\0calibration\0"s},
    {"batch_z_empty_value", Setup::kNoFile, nullptr, {"batch", "-z", "FILE"}, 0, "", "",
     "[g]\nk=\n", "set\0g\0k\0\0"s},
    {"batch_z_last_field_without_a_nul", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 2, "",
     "vexlo-param: {FILE}: the last field on standard input is not ended by a NUL\n", nullptr,
     "set\0network\0host\0cut sh"s},
    {"batch_z_record_cut_short", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 2, "",
     "vexlo-param: {FILE}: record 2: 'set' needs GROUP, KEY and VALUE, but the input ends first\n",
     nullptr, "remove-group\0calibration\0set\0network\0host\0"s},
    {"batch_z_removal_cut_short", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 2, "",
     "vexlo-param: {FILE}: record 1: 'remove' needs GROUP and KEY, but the input ends first\n",
     nullptr, "remove\0network\0"s},
    {"batch_z_unknown_command", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 2, "",
     "vexlo-param: {FILE}: record 2: unknown command 'set --int': expected 'set', 'set-TYPE', "
     "'remove' or 'remove-group'\n",
     nullptr, "set\0network\0host\0a\0set --int\0network\0port\0" "1\0"s},
    {"batch_z_unknown_type", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 2, "",
     "vexlo-param: {FILE}: record 1: unknown type 'float' in 'set-float': expected string, bool, "
     "int, int64, uint64 or double\n",
     nullptr, "set-float\0network\0gain\0" "1\0"s},
    {"batch_z_refused_value_names_its_record", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 3,
     "",
     "vexlo-param: {FILE}: record 2: Invalid int value '80x' for key 'port': expected a decimal "
     "integer from -2147483648 to 2147483647\n",
     nullptr, "set\0network\0host\0a\0set-int\0network\0port\0" "80x\0"s},
    {"batch_z_key_with_an_equals_sign", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 3, "",
     "vexlo-param: {FILE}: record 1: group 'network', key 'a=b': Invalid key name a=b\n", nullptr,
     "set\0network\0a=b\0" "1\0"s},
    {"batch_z_value_that_would_not_read_back", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 3,
     "",
     "vexlo-param: {FILE}: record 1: group 'network', key 'host': String value of key host would "
     "not read back as written\n",
     nullptr, "set\0network\0host\0\fx\0"s},
    {"batch_z_absent_key_names_its_record", Setup::kSample, nullptr, {"batch", "-z", "FILE"}, 1, "",
     "vexlo-param: record 1: Key 'proxy' is not found in group 'network' of {FILE}\n", nullptr,
     "remove\0network\0proxy\0"s},
    {"batch_existing_line_sees_the_lines_before_it", Setup::kSample, nullptr, {"batch", "FILE"}, 0,
     "", "", kSampleWithWifi.c_str(), "set wifi ssid=a\nset --existing wifi ssid=b\n"},
    {"batch_existing_line_after_a_removal", Setup::kSample, nullptr, {"batch", "FILE"}, 1, "",
     "vexlo-param: line 2: Key 'port' is not found in group 'network' of {FILE}\n", nullptr,
     "remove network port\nset --existing network port=80\n"},
    {"batch_existing_line_after_a_group_removal", Setup::kSample, nullptr, {"batch", "FILE"}, 1,
     "", "vexlo-param: line 2: Group 'calibration' is not found in {FILE}\n", nullptr,
     "remove calibration\nset --existing calibration gain=1\n"},
    {"batch_existing_for_every_line", Setup::kSample, nullptr, {"batch", "--existing", "FILE"}, 1,
     "", "vexlo-param: line 2: Group 'netwrok' is not found in {FILE}\n", nullptr,
     "set network port=80\nset netwrok host=x\n"},
    {"batch_z_existing", Setup::kSample, nullptr, {"batch", "-z", "--existing", "FILE"}, 1, "",
     "vexlo-param: record 2: Key 'hots' is not found in group 'network' of {FILE}\n", nullptr,
     "set-int\0network\0port\0" "80\0set\0network\0hots\0x\0"s},
    {"batch_empty_file", Setup::kSample, nullptr, {"batch", ""}, 2, "",
     usage("FILE is empty", kUsageBatch), nullptr, "set g k=1\n"},
    {"batch_file_ending_in_a_slash", Setup::kNoFile, nullptr, {"batch", "FILE/"}, 2, "",
     usage("FILE '{FILE}/' ends in '/', so it names a directory", kUsageBatch), nullptr,
     "set g k=1\n"},
    {"batch_z_escapes_a_group_name_of_its_input", Setup::kSample, nullptr,
     {"batch", "-z", "--existing", "FILE"}, 1, "",
     "vexlo-param: record 1: Group 'g\\x1b]0;t\\x07\\n' is not found in {FILE}\n", nullptr,
     "set\0g\x1b]0;t\a\n\0k\0v\0"s},
    {"batch_names_the_line_of_the_file_not_of_the_batch", Setup::kFile, "[a]\nk=1\n=v\n",
     {"batch", "FILE"}, 4, "",
     "vexlo-param: Error getting content from file, {FILE}. 'Key file contains line \u201c=v\u201d "
     "which is not a key-value pair, group, or comment' (line 3: '=v')\n",
     nullptr, "set a k=2\n"},
};

// These rows run through the test body in fixture.cpp. A row without an expected file demands that
// the old bytes are still there, so a batch refused at its third line must not have written the
// first two. The statuses follow a pattern: 1 for a group or key that is not found, 2 for a
// command line or batch input that cannot be understood, 3 for a name or value that is refused,
// and 4 for an existing file that does not parse.
INSTANTIATE_TEST_SUITE_P(Rows, ToolExitTest, ::testing::ValuesIn(kBatchRows), table::RowName());

// ---- Values and names that scripts cannot trust ----------------------------------------------

struct HostileValue {
  const char *name;
  // A C string, so a value here cannot contain a NUL. That matches the -z format, where a NUL ends
  // the field.
  const char *value;
};

// Each value would leave a trace if some step took it for syntax: a calibration group that is
// gone, a new firewall group, or a file named pwned. Leading spaces would be dropped by a key file
// that did not escape them. The non-ASCII literal is split before its last letter because a hex
// escape takes every hex digit that follows, so \x9fe would be read as one number too large for a
// char.
const HostileValue kHostileValues[] = {
    {"newline_and_a_second_command", "evil\nremove calibration"},
    {"spaces_and_a_pair", "x dhcp=false"},
    {"equals_signs", "a=b=c"},
    {"leading_spaces", "  two"},
    {"tab", "a\tb"},
    {"control_bytes", "\x01\x02\x1b[31m\x7f"},
    {"quotes_and_backslashes", "'single' \"double\" \\back\\"},
    {"command_substitutions", "$(touch pwned)`touch pwned`${x:=1}"},
    {"a_group_line", "x\n[firewall]\nopen=1"},
    {"crlf", "line\r\nnext\r\n"},
    {"trailing_newlines", "end\n\n"},
    {"comment_sign", "# not a comment"},
    {"non_ascii", "Gr\xc3\xbc\xc3\x9f" "e"},
    {"empty", ""},
};

// WithParamInterface fixes one parameter type for a fixture, so these values cannot share
// ToolExitTest, whose rows describe a single run. Here one value goes through several commands.
class ToolHostileValueTest : public TempDirTest,
                             public ::testing::WithParamInterface<HostileValue> {};

// A value passes through `batch -z` into the file and back out of `get -z` and of `show --shell`
// evaluated by the shells unchanged, and changes nothing else.
TEST_P(ToolHostileValueTest, PassesUnchanged) {
  const std::string value = GetParam().value;
  const std::string file = path("params.conf");
  // The sample already has a host key, so the batch replaces a value and adds no line. That is why
  // the key and group lists expected below are those of the sample, in its order.
  write_bytes(file, kSample);

  // The s suffix gives the literal its full length; as a C string it would end after "set". For
  // the value "a=b=c" the input is four fields in 23 bytes, and for the empty value it ends in two
  // NULs, which still makes a complete record.
  const ToolRun batch =
      run_tool_with_input({"batch", "-z", file}, "set\0network\0host\0"s + value + '\0');
  // A fatal check: if the batch failed, the file still has the old host, and each comparison below
  // would only repeat that failure.
  ASSERT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(batch.err, "");

  // Run through files with empty input because the output ends in a NUL, which run_tool() would
  // cut off. The comparison below then covers that final byte too.
  const ToolRun get = run_tool_with_input({"get", "-z", file, "network", "host"}, "");
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, value + '\0');
  // A value that broke out of its line in the file would show up here as an additional key, or
  // would make the file unreadable and the list empty. Key names hold no NUL, so run_tool() is
  // enough.
  const ToolRun keys = run_tool({"keys", file, "network"});
  EXPECT_EQ(keys.out, "host\nport\ndhcp\nlabel\nempty\nquote\n");
  // The same check for groups: "x\n[firewall]\nopen=1" must not add firewall, and "evil\nremove
  // calibration" must not remove calibration.
  const ToolRun groups = run_tool({"groups", file});
  EXPECT_EQ(groups.out, "network\ncalibration\n");

  gchar *quoted_file = g_shell_quote(file.c_str());
  // The prefix turns host into the variable NET_host. A failing tool ends the script, and exit
  // without an argument passes on its status. The double quotes around $values keep its line
  // breaks and blanks from being split before eval sees them. printf '%s' prints the variable
  // without reading its backslashes or adding a newline. $(...) strips newlines at the end of its
  // output, so "end\n\n" survives only if the tool's quoting encloses them.
  const std::string script = "set -e\nvalues=$(" + quoted_tool_command() +
                             " show --shell --prefix=NET_ " + quoted_file +
                             " network) || exit\neval \"$values\"\nprintf '%s' \"$NET_host\"\n";
  // The script holds its own copy by now, so the string from GLib can be freed before the shells
  // run.
  g_free(quoted_file);
  for (const char *shell : kShells) {
    // The script runs in the directory that is listed at the end, so a relative "touch pwned"
    // would leave its file where the test looks for it.
    const ToolRun run = run_shell(shell, script, dir());
    EXPECT_EQ(run.status, 0) << shell << ": " << run.err;
    EXPECT_EQ(run.out, value) << shell;
    // Part of a value that ran as a command would often fail with a message such as "not found",
    // which is caught here even when the printed value is right.
    EXPECT_EQ(run.err, "") << shell;
  }
  // Checked once after both shells. Only params.conf may be there, so this also catches temporary
  // files left by the batch.
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"}) << "a value ran a command";
}

// Each value becomes a test of its own, so a fatal failure with one of them does not keep the
// others from running.
INSTANTIATE_TEST_SUITE_P(Values, ToolHostileValueTest, ::testing::ValuesIn(kHostileValues),
                         table::RowName());

}  // namespace
