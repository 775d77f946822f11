// vexlo-param get: values printed as read, typed, with defaults, for the shell.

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

const ExitRow kGetRows[] = {
    {"get_prints_a_value", Setup::kSample, nullptr, {"get", "FILE", "network", "host"}, 0,
     "sensor-7\n", "", nullptr},
    {"get_prints_values_in_key_order", Setup::kSample, nullptr,
     {"get", "FILE", "network", "port", "host", "label"}, 0, "8080\nsensor-7\nfactory default\n",
     "", nullptr},
    {"get_keeps_a_lone_quote", Setup::kSample, nullptr, {"get", "FILE", "network", "quote"}, 0,
     "it's\n", "", nullptr},
    {"get_empty_value_is_a_value", Setup::kSample, nullptr,
     {"get", "--default=x", "FILE", "network", "empty"}, 0, "\n", "", nullptr},
    {"get_default_for_an_absent_key", Setup::kSample, nullptr,
     {"get", "--default", "none", "FILE", "network", "proxy", "host"}, 0, "none\nsensor-7\n", "",
     nullptr},
    {"get_absent_key_prints_nothing", Setup::kSample, nullptr,
     {"get", "FILE", "network", "host", "proxy"}, 1, "",
     "vexlo-param: Key 'proxy' is not found in group 'network' of {FILE}\n", nullptr},
    {"get_default_for_a_missing_group", Setup::kSample, nullptr,
     {"get", "--default=x", "FILE", "wifi", "ssid", "key"}, 0, "x\nx\n", "", nullptr},
    {"get_default_for_a_missing_file", Setup::kNoFile, nullptr,
     {"get", "--default=x", "FILE", "network", "host"}, 0, "x\n", "", nullptr},
    {"get_missing_group", Setup::kSample, nullptr, {"get", "FILE", "wifi", "ssid"}, 1, "",
     "vexlo-param: Group 'wifi' is not found in {FILE}\n", nullptr},
    {"get_missing_file", Setup::kNoFile, nullptr, {"get", "FILE", "network", "host"}, 1, "",
     "vexlo-param: File {FILE} does not exist\n", nullptr},
    {"get_bool", Setup::kSample, nullptr, {"get", "--type=bool", "FILE", "network", "dhcp"}, 0,
     "true\n", "", nullptr},
    {"get_int", Setup::kSample, nullptr, {"get", "--type=int", "FILE", "network", "port"}, 0,
     "8080\n", "", nullptr},
    {"get_int64", Setup::kSample, nullptr,
     {"get", "--type", "int64", "FILE", "calibration", "offset"}, 0, "-1500000000000\n", "",
     nullptr},
    {"get_double_as_glib_writes_it", Setup::kSample, nullptr,
     {"get", "--type=double", "FILE", "calibration", "gain"}, 0, "0.10000000000000001\n", "",
     nullptr},
    {"get_typed_default_in_the_file_form", Setup::kSample, nullptr,
     {"get", "--type=bool", "--default=1", "FILE", "network", "wifi"}, 0, "true\n", "", nullptr},
    {"get_value_that_does_not_convert", Setup::kSample, nullptr,
     {"get", "--type=int", "FILE", "network", "port", "host"}, 3, "",
     "vexlo-param: {FILE}: group 'network': Invalid int value 'sensor-7' for key 'host': "
     "expected a decimal integer from -2147483648 to 2147483647\n",
     nullptr},
    {"get_int_with_letters_names_the_value", Setup::kFile, "[network]\nhost=h\nport=80x\n",
     {"get", "--type=int", "FILE", "network", "port"}, 3, "",
     "vexlo-param: {FILE}: group 'network': Invalid int value '80x' for key 'port': expected a "
     "decimal integer from -2147483648 to 2147483647\n",
     nullptr},
    {"get_negative_as_uint64", Setup::kFile, "[g]\nneg=-5\n",
     {"get", "--type=uint64", "FILE", "g", "neg"}, 3, "",
     "vexlo-param: {FILE}: group 'g': Invalid uint64 value '-5' for key 'neg': expected a decimal "
     "integer from 0 to 18446744073709551615\n",
     nullptr},
    {"get_beyond_int64", Setup::kFile, "[g]\nbig=9223372036854775808\n",
     {"get", "--type=int64", "FILE", "g", "big"}, 3, "",
     "vexlo-param: {FILE}: group 'g': Invalid int64 value '9223372036854775808' for key 'big': "
     "expected a decimal integer from -9223372036854775808 to 9223372036854775807\n",
     nullptr},
    {"get_double_overflow", Setup::kFile, "[g]\nhuge=1e400\n",
     {"get", "--type=double", "FILE", "g", "huge"}, 3, "",
     "vexlo-param: {FILE}: group 'g': Invalid double value '1e400' for key 'huge': expected a "
     "finite decimal number\n",
     nullptr},
    // A double that is not finite is refused as `set` refuses it, in the same words.
    {"get_double_infinity", Setup::kFile, "[g]\nok=1\nd=inf\n",
     {"get", "--type=double", "FILE", "g", "ok", "d"}, 3, "",
     "vexlo-param: {FILE}: group 'g': Invalid double value 'inf' for key 'd': expected a "
     "finite decimal number\n",
     nullptr},
    {"get_double_negative_infinity", Setup::kFile, "[g]\nd=-infinity\n",
     {"get", "--type=double", "FILE", "g", "d"}, 3, "",
     "vexlo-param: {FILE}: group 'g': Invalid double value '-infinity' for key 'd': expected a "
     "finite decimal number\n",
     nullptr},
    {"get_double_nan", Setup::kFile, "[g]\nd=nan\n", {"get", "--type=double", "FILE", "g", "d"}, 3,
     "",
     "vexlo-param: {FILE}: group 'g': Invalid double value 'nan' for key 'd': expected a finite "
     "decimal number\n",
     nullptr},
    {"get_double_not_finite_as_a_string", Setup::kFile, "[g]\nd=nan\n", {"get", "FILE", "g", "d"},
     0, "nan\n", "", nullptr},
    {"get_double_default_not_finite", Setup::kSample, nullptr,
     {"get", "--type=double", "--default=inf", "FILE", "calibration", "none"}, 3, "",
     "vexlo-param: {FILE}: Invalid double value 'inf' for --default: expected a finite decimal "
     "number\n",
     nullptr},
    {"get_bool_names_the_accepted_forms", Setup::kFile, "[g]\nok=true\nb=yes\n",
     {"get", "--type=bool", "FILE", "g", "ok", "b"}, 3, "",
     "vexlo-param: {FILE}: group 'g': Invalid bool value 'yes' for key 'b': expected true, false, "
     "1 or 0\n",
     nullptr},
    {"get_value_with_control_characters_is_shown_escaped", Setup::kFile,
     "[g]\nn=1\\n2\x1b[0m\n", {"get", "--type=int", "FILE", "g", "n"}, 3, "",
     "vexlo-param: {FILE}: group 'g': Invalid int value '1\\n2\\x1b[0m' for key 'n': expected a "
     "decimal integer from -2147483648 to 2147483647\n",
     nullptr},
    {"get_string_that_cannot_be_read_keeps_the_library_words", Setup::kFile, kUnreadableValue,
     {"get", "FILE", "g", "s"}, 3, "",
     "vexlo-param: {FILE}: group 'g': Error getting param value s from group g. 'Key file "
     "contains key \u201cs\u201d which has a value that cannot be interpreted.'\n",
     nullptr},
    {"get_default_that_does_not_parse", Setup::kSample, nullptr,
     {"get", "--type=int", "--default=many", "FILE", "network", "port"}, 3, "",
     "vexlo-param: {FILE}: Invalid int value 'many' for --default: expected a decimal integer from "
     "-2147483648 to 2147483647\n",
     nullptr},
    {"get_shell_lines_for_eval", Setup::kSample, nullptr,
     {"get", "--shell", "FILE", "network", "host", "label", "quote", "empty"}, 0,
     "host='sensor-7'\nlabel='factory default'\nquote='it'\\''s'\nempty=''\n", "", nullptr},
    {"get_shell_refuses_a_key_that_is_no_name", Setup::kSample, nullptr,
     {"get", "--shell", "FILE", "network", "host", "2nd"}, 2, "",
     usage("'2nd' is not a shell variable name", kUsageGet), nullptr},
    {"get_unknown_type", Setup::kSample, nullptr,
     {"get", "--type=float", "FILE", "network", "host"}, 2, "",
     usage("unknown type 'float': expected string, bool, int, int64, uint64 or double", kUsageGet),
     nullptr},
    {"get_missing_key", Setup::kSample, nullptr, {"get", "FILE", "network"}, 2, "",
     usage("missing KEY", kUsageGet), nullptr},
    {"get_unknown_option", Setup::kSample, nullptr,
     {"get", "--verbose", "FILE", "network", "host"}, 2, "",
     usage("unknown option '--verbose'", kUsageGet), nullptr},
    {"get_option_without_value", Setup::kSample, nullptr,
     {"get", "FILE", "network", "host", "--type"}, 2, "",
     usage("option '--type' needs a value", kUsageGet), nullptr},
    {"get_key_after_double_dash", Setup::kSample, nullptr,
     {"get", "FILE", "network", "--", "--type"}, 1, "",
     "vexlo-param: Key '--type' is not found in group 'network' of {FILE}\n", nullptr},
    {"get_from_a_file_that_does_not_parse", Setup::kFile, "not a parameter file\n",
     {"get", "FILE", "network", "host"}, 4, "",
     "vexlo-param: Error getting content from file, {FILE}. '...", nullptr},
    {"get_from_a_directory", Setup::kDirectory, nullptr, {"get", "FILE", "network", "host"}, 5, "",
     "vexlo-param: Error getting content from file, {FILE}. '...", nullptr},
    {"get_null_terminated", Setup::kSample, nullptr, {"get", "-z", "FILE", "network", "host", "label"},
     0, fields({"sensor-7", "factory default"}), "", nullptr},
    {"get_from_standard_input", Setup::kNoFile, nullptr, {"get", "-", "network", "port"}, 0,
     "8080\n", "", nullptr, kSample},
    {"get_from_empty_standard_input", Setup::kNoFile, nullptr, {"get", "-", "network", "port"}, 1,
     "", "vexlo-param: Group 'network' is not found in standard input\n", nullptr, ""},
    {"get_from_a_file_that_does_not_start_with_a_group", Setup::kFile, kNoGroupFirst,
     {"get", "FILE", "g", "k"}, 4, "", std::string("vexlo-param: ") + kNoGroupFirstMessage,
     nullptr},
    {"get_default_does_not_hide_a_file_that_does_not_parse", Setup::kFile, kNoGroupFirst,
     {"get", "--default=x", "FILE", "g", "k"}, 4, "",
     std::string("vexlo-param: ") + kNoGroupFirstMessage, nullptr},
    // a FILE that names no file
    {"get_empty_file", Setup::kSample, nullptr, {"get", "", "network", "host"}, 2, "",
     usage("FILE is empty", kUsageGet), nullptr},
    {"get_default_with_an_empty_file", Setup::kSample, nullptr,
     {"get", "--default=x", "", "network", "host"}, 2, "", usage("FILE is empty", kUsageGet),
     nullptr},
    {"get_file_ending_in_a_slash", Setup::kSample, nullptr,
     {"get", "--default=x", "FILE/", "network", "host"}, 2, "",
     usage("FILE '{FILE}/' ends in '/', so it names a directory", kUsageGet), nullptr},
    // a file that does not parse: the line the library stops at
    {"get_names_the_line_that_does_not_parse", Setup::kFile,
     "# settings\n[network]\nhost=a\n\nnot a pair\n[b]\nk=1\n", {"get", "FILE", "network", "host"},
     4, "",
     "vexlo-param: Error getting content from file, {FILE}. 'Key file contains line \u201cnot a "
     "pair\u201d which is not a key-value pair, group, or comment' (line 5: 'not a pair')\n",
     nullptr},
    {"get_escapes_the_line_the_key_file_layer_quotes", Setup::kFile, "[g]\n\a\xc2\x9bx\x9b\n",
     {"get", "FILE", "g", "k"}, 4, "",
     "vexlo-param: Error getting content from file, {FILE}. 'Key file contains line "
     "\u201c\\x07\\xc2\\x9bx\ufffd\u201d which is not a key-value pair, group, or comment' "
     "(line 2: '\\x07\\xc2\\x9bx\\x9b')\n"},
    {"get_prints_bytes", Setup::kFile, "[K\xc3\xbc" "che]\ngru\xc3\x9f=Gr\xc3\xbc\xc3\x9f" "e\n",
     {"get", "FILE", "K\xc3\xbc" "che", "gru\xc3\x9f"}, 0, "Gr\xc3\xbc\xc3\x9f" "e\n", "", nullptr},
    {"get_default_as_bytes", Setup::kSample, nullptr,
     {"get", "--default=Gr\xc3\xbc\xc3\x9f" "e", "FILE", "network", "gru\xc3\x9f"}, 0,
     "Gr\xc3\xbc\xc3\x9f" "e\n", "", nullptr},
    {"message_names_bytes", Setup::kSample, nullptr,
     {"get", "FILE", "K\xc3\xbc" "che", "x"}, 1, "",
     "vexlo-param: Group 'K\xc3\xbc" "che' is not found in {FILE}\n", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Rows, ToolExitTest, ::testing::ValuesIn(kGetRows), table::RowName());

}  // namespace
