// vexlo-param groups and keys: the names of a file's groups and of a group's keys.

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

const ExitRow kListingRows[] = {
    {"groups_in_file_order", Setup::kSample, nullptr, {"groups", "FILE"}, 0,
     "network\ncalibration\n", "", nullptr},
    {"groups_of_a_missing_file", Setup::kNoFile, nullptr, {"groups", "FILE"}, 1, "",
     "vexlo-param: {FILE} file does not exist\n", nullptr},
    {"groups_too_many_arguments", Setup::kSample, nullptr, {"groups", "FILE", "network"}, 2, "",
     usage("too many arguments", "Try 'vexlo-param groups --help' for more information.\n")
     ,
     nullptr},
    // groups, get: -z and standard input
    {"groups_null_terminated", Setup::kSample, nullptr, {"groups", "-z", "FILE"}, 0,
     fields({"network", "calibration"}), "", nullptr},
    {"groups_of_standard_input_that_does_not_parse", Setup::kNoFile, nullptr, {"groups", "-"}, 4,
     "",
     "vexlo-param: Error getting content from file, standard input. 'Key file does not start "
     "with a group' (line 1: 'k=1')\n",
     nullptr, "k=1\n"},
    {"groups_empty_file", Setup::kSample, nullptr, {"groups", ""}, 2, "",
     usage("FILE is empty", kUsageGroups), nullptr},
    {"groups_name_an_invalid_group_line", Setup::kFile, "[a]\nk=1\n[b\r\n",
     {"groups", "FILE"}, 4, "",
     "vexlo-param: Error getting content from file, {FILE}. 'Key file contains line \u201c[b\u201d "
     "which is not a key-value pair, group, or comment' (line 3: '[b')\n",
     nullptr},
    {"keys_in_file_order", Setup::kSample, nullptr, {"keys", "FILE", "network"}, 0,
     "host\nport\ndhcp\nlabel\nempty\nquote\n", "", nullptr},
    {"keys_null_terminated", Setup::kSample, nullptr, {"keys", "-z", "FILE", "calibration"}, 0,
     fields({"gain", "offset"}), "", nullptr},
    {"keys_each_once_with_translations", Setup::kFile, "[g]\nb=1\nName=x\nName[de]=y\nb=2\n",
     {"keys", "--null", "FILE", "g"}, 0, fields({"b", "Name", "Name[de]"}), "", nullptr},
    {"keys_of_a_missing_group", Setup::kSample, nullptr, {"keys", "FILE", "wifi"}, 1, "",
     "vexlo-param: Group 'wifi' is not found in {FILE}\n", nullptr},
    {"keys_of_a_missing_file", Setup::kNoFile, nullptr, {"keys", "FILE", "g"}, 1, "",
     "vexlo-param: {FILE} file does not exist\n", nullptr},
    {"keys_of_a_file_that_does_not_start_with_a_group", Setup::kFile, kNoGroupFirst,
     {"keys", "FILE", "g"}, 4, "", std::string("vexlo-param: ") + kNoGroupFirstMessage, nullptr},
    {"keys_from_standard_input", Setup::kNoFile, nullptr, {"keys", "-", "g"}, 0, "a\nb\n", "",
     nullptr, "[g]\na=1\nb=2\n"},
    {"keys_missing_group_operand", Setup::kSample, nullptr, {"keys", "FILE"}, 2, "",
     usage("missing FILE or GROUP", "Try 'vexlo-param keys --help' for more information.\n"),
     nullptr},
    {"keys_file_ending_in_a_slash", Setup::kSample, nullptr, {"keys", "FILE/", "network"}, 2, "",
     usage("FILE '{FILE}/' ends in '/', so it names a directory", kUsageKeys), nullptr},
};

// Each element of the table becomes one test, and the last argument builds its name, which
// GoogleTest requires to be unique and made of letters, digits and underscores. The expected
// status tells failures apart: 1 when the file or group is absent, 2 for a wrong command line, 4
// for content that does not parse. A repeated key is listed once, at its first place, while a
// translation counts as a key of its own: b, Name, Name[de], b gives b, Name, Name[de]. The
// invalid line "[b\r\n" is quoted in the message as '[b', without its carriage return.
INSTANTIATE_TEST_SUITE_P(Rows, ToolExitTest, ::testing::ValuesIn(kListingRows), table::RowName());

}  // namespace
