// vexlo-param remove: a key or a whole group removed in one write, and --force.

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

// The newline belongs to the text taken out, so the whole line goes and offset is left as the only
// key of calibration; without it an empty line would stay behind. This definition has to stay
// above kRemoveRows: objects of one source file are initialised from top to bottom, and the table
// calls c_str() on this string while it is being built.
const std::string kSampleNoGain = sample_with("gain=0.10000000000000001\n", "");

// ---- Exit status, output and the file afterwards --------------------------------------------------

const ExitRow kRemoveRows[] = {
    {"remove_a_key", Setup::kSample, nullptr, {"remove", "FILE", "calibration", "gain"}, 0, "", "",
     kSampleNoGain.c_str()},
    {"remove_a_group", Setup::kSample, nullptr, {"remove", "FILE", "calibration"}, 0, "", "",
     kSampleNoCalibration.c_str()},
    {"remove_an_absent_key", Setup::kSample, nullptr, {"remove", "FILE", "network", "proxy"}, 1,
     "", "vexlo-param: Key 'proxy' is not found in group 'network' of {FILE}\n", nullptr},
    {"remove_an_absent_group", Setup::kSample, nullptr, {"remove", "FILE", "wifi"}, 1, "",
     "vexlo-param: Group 'wifi' is not found in {FILE}\n", nullptr},
    {"remove_from_a_missing_file", Setup::kNoFile, nullptr, {"remove", "FILE", "network"}, 1, "",
     "vexlo-param: {FILE} file does not exist\n", nullptr},
    {"remove_too_many_arguments", Setup::kSample, nullptr,
     {"remove", "FILE", "network", "host", "port"}, 2, "",
     usage("too many arguments", "Try 'vexlo-param remove --help' for more information.\n")
     ,
     nullptr},
    // remove --force
    {"remove_force_an_absent_key", Setup::kSample, nullptr,
     {"remove", "--force", "FILE", "network", "proxy"}, 0, "", "", nullptr},
    {"remove_force_an_absent_group", Setup::kSample, nullptr, {"remove", "--force", "FILE", "wifi"},
     0, "", "", nullptr},
    {"remove_force_from_a_missing_file", Setup::kNoFile, nullptr,
     {"remove", "--force", "FILE", "network"}, 0, "", "", nullptr},
    {"remove_force_still_removes", Setup::kSample, nullptr,
     {"remove", "FILE", "--force", "calibration", "gain"}, 0, "", "", kSampleNoGain.c_str(),
     "", 0600},
    {"remove_force_does_not_hide_a_file_that_does_not_parse", Setup::kFile, kNoGroupFirst,
     {"remove", "--force", "FILE", "g"}, 4, "", std::string("vexlo-param: ") + kNoGroupFirstMessage,
     nullptr},
    {"remove_empty_file", Setup::kSample, nullptr, {"remove", "--force", "", "network"}, 2, "",
     usage("FILE is empty", kUsageRemove), nullptr},
    {"remove_file_ending_in_a_slash", Setup::kSample, nullptr, {"remove", "FILE/", "network"}, 2,
     "", usage("FILE '{FILE}/' ends in '/', so it names a directory", kUsageRemove), nullptr},
    {"remove_refuses_standard_input", Setup::kSample, nullptr, {"remove", "-", "network"}, 2, "",
     usage("FILE '-' is standard input, which cannot be written", kUsageRemove), nullptr},
};

// The rows come in pairs around --force. An absent key, group or file gives status 1 and a message
// without the option, and status 0 with no output when it is given. The option covers absence
// alone: an empty FILE is still 2 and a file that does not parse is still 4. It may also stand
// after FILE, as in remove_force_still_removes.
INSTANTIATE_TEST_SUITE_P(Rows, ToolExitTest, ::testing::ValuesIn(kRemoveRows), table::RowName());

}  // namespace
