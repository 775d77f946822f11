// vexlo-param show: every key of a group, or of all, escaped, as NUL-ended fields or for the
// shell.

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

// ---- Exit status, output and the file afterwards --------------------------------------------------

const ExitRow kShowRows[] = {
    {"show_every_group", Setup::kSample, nullptr, {"show", "FILE"}, 0,
     "[network]\nhost=sensor-7\nport=8080\ndhcp=true\nlabel=factory default\nempty=\n"
     "quote=it's\n[calibration]\ngain=0.10000000000000001\noffset=-1500000000000\n",
     "", nullptr},
    {"show_one_group_escaped", Setup::kFile, "[g]\nm=one\\ntwo\nlead=\\s x\nback=a\\\\b\n[h]\n",
     {"show", "FILE", "g"}, 0, "[g]\nm=one\\ntwo\nlead=\\s x\nback=a\\\\b\n", "", nullptr},
    {"show_null_terminated_unescaped", Setup::kFile, "[g]\nm=one\\ntwo\n[h]\nk=\n",
     {"show", "-z", "FILE"}, 0, fields({"g", "m", "one\ntwo", "h", "k", ""}), "", nullptr},
    {"show_shell", Setup::kSample, nullptr, {"show", "--shell", "--prefix=NET_", "FILE", "network"},
     0,
     "NET_host='sensor-7'\nNET_port='8080'\nNET_dhcp='true'\nNET_label='factory default'\n"
     "NET_empty=''\nNET_quote='it'\\''s'\n",
     "", nullptr},
    {"show_shell_null_terminated", Setup::kFile, "[g]\nm=one\\ntwo\n",
     {"show", "--shell", "-z", "--prefix", "G_", "FILE", "g"}, 0, fields({"G_m='one\ntwo'"}), "",
     nullptr},
    {"show_shell_needs_a_group", Setup::kSample, nullptr,
     {"show", "--shell", "--prefix=NET_", "FILE"}, 2, "",
     usage("--shell needs GROUP", kUsageShow), nullptr},
    {"show_shell_needs_a_prefix", Setup::kSample, nullptr, {"show", "--shell", "FILE", "network"},
     2, "",
     usage("--shell needs --prefix, such as --prefix=NET_, so that the file cannot choose the "
           "variables' names",
           kUsageShow),
     nullptr},
    {"show_shell_prefix_must_end_in_an_underscore", Setup::kSample, nullptr,
     {"show", "--shell", "--prefix=P", "FILE", "network"}, 2, "",
     usage("invalid prefix 'P': expected a shell variable name ending in '_', such as NET_",
           kUsageShow),
     nullptr},
    {"show_shell_prefix_must_be_a_name", Setup::kSample, nullptr,
     {"show", "--shell", "--prefix=1_", "FILE", "network"}, 2, "",
     usage("invalid prefix '1_': expected a shell variable name ending in '_', such as NET_",
           kUsageShow),
     nullptr},
    {"show_shell_empty_prefix", Setup::kSample, nullptr,
     {"show", "--shell", "--prefix=", "FILE", "network"}, 2, "",
     usage("invalid prefix '': expected a shell variable name ending in '_', such as NET_",
           kUsageShow),
     nullptr},
    {"show_prefix_without_shell", Setup::kSample, nullptr,
     {"show", "--prefix=NET_", "FILE", "network"}, 2, "", usage("--prefix is for --shell", kUsageShow),
     nullptr},
    {"show_shell_refuses_a_translation", Setup::kFile, "[g]\nName[de]=x\n",
     {"show", "--shell", "--prefix=G_", "FILE", "g"}, 3, "",
     "vexlo-param: {FILE}: group 'g', key 'Name[de]': 'G_Name[de]' is not a shell variable name, "
     "for --shell\n",
     nullptr},
    {"show_shell_refuses_a_dash", Setup::kFile, "[g]\nok=1\nmax-rate=9\n",
     {"show", "--shell", "--prefix=G_", "FILE", "g"}, 3, "",
     "vexlo-param: {FILE}: group 'g', key 'max-rate': 'G_max-rate' is not a shell variable name, "
     "for --shell\n",
     nullptr},
    {"show_shell_refuses_a_dot", Setup::kFile, "[g]\nnet.ipv4=1\n",
     {"show", "--shell", "--prefix=G_", "FILE", "g"}, 3, "",
     "vexlo-param: {FILE}: group 'g', key 'net.ipv4': 'G_net.ipv4' is not a shell variable name, "
     "for --shell\n",
     nullptr},
    {"show_shell_refuses_non_ascii", Setup::kFile, "[g]\ngr\xc3\xb6\xc3\x9f" "e=1\n",
     {"show", "--shell", "--prefix=G_", "FILE", "g"}, 3, "",
     "vexlo-param: {FILE}: group 'g', key 'gr\xc3\xb6\xc3\x9f" "e': 'G_gr\xc3\xb6\xc3\x9f" "e' is not "
     "a shell variable name, for --shell\n",
     nullptr},
    {"show_a_missing_group", Setup::kSample, nullptr, {"show", "FILE", "wifi"}, 1, "",
     "vexlo-param: Group 'wifi' is not found in {FILE}\n", nullptr},
    {"show_a_file_that_does_not_start_with_a_group", Setup::kFile, kNoGroupFirst,
     {"show", "FILE"}, 4, "", std::string("vexlo-param: ") + kNoGroupFirstMessage, nullptr},
    {"show_standard_input", Setup::kNoFile, nullptr, {"show", "-"}, 0, "[a]\nk=1\n", "", nullptr,
     "[a]\nk=1\n"},
    {"show_every_group_of_an_empty_file", Setup::kFile, "", {"show", "FILE"}, 0, "", "", nullptr},
    {"show_every_group_of_a_missing_file", Setup::kNoFile, nullptr, {"show", "FILE"}, 1, "",
     "vexlo-param: {FILE} file does not exist\n", nullptr},
    {"show_a_group_of_a_missing_file", Setup::kNoFile, nullptr, {"show", "FILE", "g"}, 1, "",
     "vexlo-param: {FILE} file does not exist\n", nullptr},
    {"show_every_group_in_a_missing_directory", Setup::kMissingDirectory, nullptr,
     {"show", "FILE"}, 1, "", "vexlo-param: {FILE} file does not exist\n", nullptr},
    {"show_every_group_of_a_directory", Setup::kDirectory, nullptr, {"show", "FILE"}, 5, "",
     "vexlo-param: Error getting content from file, {FILE}. '\u201c{FILE}\u201d is a directory, "
     "not a regular file'\n",
     nullptr},
    {"show_every_group_of_a_fifo", Setup::kFifo, nullptr, {"show", "FILE"}, 5, "",
     "vexlo-param: Error getting content from file, {FILE}. '\u201c{FILE}\u201d is a named pipe "
     "(FIFO), not a regular file'\n",
     nullptr},
    {"show_a_group_with_a_value_that_cannot_be_read", Setup::kFile, kUnreadableValue,
     {"show", "FILE", "g"}, 3, "", kUnreadableValueMessage, nullptr},
    {"show_every_group_with_a_value_that_cannot_be_read", Setup::kFile, kUnreadableValue,
     {"show", "FILE"}, 3, "", kUnreadableValueMessage, nullptr},
    {"show_every_group_with_a_value_not_utf8", Setup::kFile, "[a]\nk=1\n[g]\ns=\xff\n",
     {"show", "FILE"}, 4, "",
     "vexlo-param: {FILE}: Error getting param value s from group g. 'Key file contains key "
     "\u201cs\u201d with value \u201c\ufffd\u201d which is not UTF-8'\n",
     nullptr},
    {"show_empty_file", Setup::kSample, nullptr, {"show", ""}, 2, "",
     usage("FILE is empty", kUsageShow), nullptr},
    {"show_names_a_line_of_standard_input", Setup::kNoFile, nullptr, {"show", "-"}, 4, "",
     "vexlo-param: Error getting content from file, standard input. 'Key file contains line "
     "\u201c\\x1b]0;x\u201d which is not a key-value pair, group, or comment' "
     "(line 2: '\\x1b]0;x')\n",
     nullptr, "[a]\n\x1b]0;x\n"},
};

// Plain output keeps the escapes of the file, so \n stays two characters, whereas -z and --shell
// print a real newline. For the shell a value is put in single quotes, and a quote inside it
// closes them, adds an escaped one and opens them again: it's becomes 'it'\''s'. One unusable key
// name refuses the whole group: in show_shell_refuses_a_dash the valid key ok comes first, yet
// nothing is printed, so a script cannot evaluate half a group. An empty file has no groups and is
// a success without output, while a missing one is status 1.
INSTANTIATE_TEST_SUITE_P(Rows, ToolExitTest, ::testing::ValuesIn(kShowRows), table::RowName());

// The parameter is the shell that runs the script, one test for each entry of kShells. Without a
// naming function GoogleTest numbers these tests.
class ToolShellNameTest : public TempDirTest, public ::testing::WithParamInterface<const char *> {};

// A file that its writer filled with the names that steer a shell: with the script's prefix they
// are the script's own variables, and the shell's are left alone.
TEST_P(ToolShellNameTest, KeysOfTheFileSetOnlyPrefixedVariables) {
  const std::string file = path("params.conf");
  // Each name would do visible damage if it were set without the prefix: PATH would break the
  // lookup of commands, IFS would change how words are split, and PS4 is expanded before each
  // traced line, which would run the touch inside it. In bash UID is read-only, so assigning it
  // would fail.
  write_bytes(file,
              "[net]\naddress=10.0.0.1\nPATH=/nonexistent/evil\nIFS=0\nPS4=$(touch pwned)\n"
              "UID=0\nBASH_ENV=/nonexistent/env\nENV=/nonexistent/env\nOPTIND=x\n");
  // The path is pasted into shell source, so it is quoted to stay one word whatever characters the
  // temporary directory's name contains.
  gchar *quoted_file = g_shell_quote(file.c_str());
  const std::string script =
      "set -e\nsaved_path=$PATH\nvalues=$(" + quoted_tool_command() +
      " show --shell --prefix=NET_ " + quoted_file +
      " net) || exit\neval \"$values\"\nset -x\n: traced\nset +x\n"
      "printf '%s\\n' \"$NET_address\" \"$NET_PATH\" \"$NET_IFS\" \"$NET_PS4\" \"$NET_UID\" "
      "\"$NET_BASH_ENV\"\n"
      "[ \"$PATH\" = \"$saved_path\" ] && echo 'PATH kept'\n"
      "printf '[%s]\\n' \"$IFS\"\nset -- $NET_address\necho \"$# field\"\n";
  // The script already holds its own copy of the quoted path, so the allocated one can go.
  g_free(quoted_file);

  // The same directory is listed at the end, so a file made by the relative name pwned would be
  // found there.
  const ToolRun run = run_shell(GetParam(), script, dir());

  EXPECT_EQ(run.status, 0) << run.err;
  // The value of PS4 is expected as literal text, since a shell does not expand the result of a
  // variable again. The bracketed line shows IFS still holding space, tab and newline, which is
  // why the closing bracket falls on a line of its own.
  EXPECT_EQ(run.out,
            "10.0.0.1\n/nonexistent/evil\n0\n$(touch pwned)\n0\n/nonexistent/env\nPATH kept\n"
            "[ \t\n]\n1 field\n");
  // Tracing goes to stderr and starts with the default "+ ". Finding it proves that tracing really
  // ran, without which the check for pwned would mean nothing, and that PS4 kept its value. It is
  // searched for because other traced commands may surround it.
  EXPECT_NE(run.err.find("+ : traced\n"), std::string::npos) << run.err;
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"params.conf"}) << "PS4 ran a command";
}

INSTANTIATE_TEST_SUITE_P(Shells, ToolShellNameTest, ::testing::ValuesIn(kShells));

}  // namespace
