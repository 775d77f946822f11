// The tool's own command line: no command, unknown ones, --help and --version.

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

const ExitRow kUsageRows[] = {
    {"no_command", Setup::kSample, nullptr, {}, 2, "", usage("missing command", kUsageTool),
     nullptr},
    {"unknown_command", Setup::kSample, nullptr, {"frobnicate", "FILE"}, 2, "",
     usage("unknown command 'frobnicate'", kUsageTool), nullptr},
    {"unknown_option_of_the_tool", Setup::kSample, nullptr, {"--verbose"}, 2, "",
     usage("unknown option '--verbose'", kUsageTool), nullptr},
};

// All three rows expect status 2 and nothing on stdout. The tool's main() compares command names
// first, so "--verbose" gets the option message only because no name matched and it starts with a
// dash.
INSTANTIATE_TEST_SUITE_P(Rows, ToolExitTest, ::testing::ValuesIn(kUsageRows), table::RowName());

struct HelpRow {
  const char *name;
  // What follows the program name. The "set" row puts an operand before --help: the option is met
  // while arguments are still being parsed, so FILE is never opened.
  std::vector<std::string> args;
  // Ends with the newline, so a usage line that goes on with a further operand does not match.
  const char *first_line;
};

const HelpRow kHelpRows[] = {
    {"tool", {"--help"},
     "Usage: vexlo-param get [--type=TYPE] [--default=VALUE] [--shell] [-z] FILE GROUP KEY...\n"},
    {"get", {"get", "--help"},
     "Usage: vexlo-param get [--type=TYPE] [--default=VALUE] [--shell] [-z] FILE GROUP KEY...\n"},
    {"set", {"set", "FILE", "--help"},
     "Usage: vexlo-param set [--mode=OCTAL] [--existing] FILE GROUP PAIR...\n"},
    {"groups", {"groups", "--help"}, "Usage: vexlo-param groups [-z] FILE\n"},
    {"remove", {"remove", "--help"}, "Usage: vexlo-param remove [--force] FILE GROUP [KEY]\n"},
    {"keys", {"keys", "--help"}, "Usage: vexlo-param keys [-z] FILE GROUP\n"},
    {"show", {"show", "--help"},
     "Usage: vexlo-param show [--shell --prefix=PREFIX] [-z] FILE [GROUP]\n"},
    {"batch", {"batch", "--help"},
     "Usage: vexlo-param batch [--mode=OCTAL] [--existing] [-z] FILE\n"},
};

class ToolHelpTest : public ::testing::TestWithParam<HelpRow> {};

TEST_P(ToolHelpTest, HelpGoesToStdout) {
  const ToolRun run = run_tool(GetParam().args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::string first_line = GetParam().first_line;
  // substr() clamps to the output's length, so output that is too short fails the comparison
  // instead of throwing.
  EXPECT_EQ(run.out.substr(0, first_line.size()), first_line) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolHelpTest, ::testing::ValuesIn(kHelpRows), table::RowName());

// The number comes from a macro set at build time, so the test pins its shape, not its value.
TEST(ToolVersionTest, VersionGoesToStdout) {
  const ToolRun run = run_tool({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // Needs exactly three numeric parts and a newline: "vexlo-param 1.2.3" passes, while "1.2" or
  // "1.2.3-rc1" in its place fails.
  EXPECT_TRUE(g_regex_match_simple("^vexlo-param [0-9]+\\.[0-9]+\\.[0-9]+\n$", run.out.c_str(),
                                   G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT))
      << run.out;
}

}  // namespace
