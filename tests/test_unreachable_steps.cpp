// What no public call can reach, through the library's internal headers: codes the key-file layer
// never reports, a file gone between its lookup and its open, a mode to keep with no file, a
// removal that fails without an error, the exact agreement of the encoding scan with the parser,
// and the assertion of the lookup itself. Everything a call can show is tested through the calls
// (test_errors.cpp and the tests of each call). The companion is the recording fake.

#include <glib/gstdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "change_frame.h"
#include "errors.h"
#include "keyfile_text.h"
#include "load.h"
#include "support/error_check.h"
#include "support/fake_companion.h"
#include "support/table.h"
#include "support/temp_dir.h"

namespace {

using namespace vexlo_utility;
using table::operator<<;

// Counts the library's debug records while it is alive.
class DebugLogCapture {
 public:
  DebugLogCapture() {
    handler_ = g_log_set_handler(NULL, G_LOG_LEVEL_DEBUG, &DebugLogCapture::record, this);
  }
  ~DebugLogCapture() { g_log_remove_handler(NULL, handler_); }
  const std::vector<std::string> &messages() const { return messages_; }

 private:
  static void record(const gchar *, GLogLevelFlags, const gchar *message, gpointer self) {
    static_cast<DebugLogCapture *>(self)->messages_.push_back(message);
  }
  guint handler_;
  std::vector<std::string> messages_;
};

// The codes the key-file layer reports through the calls are tested there; these it never does.
TEST(KeyFileErrorMapping, NotFoundAndUnknownCodes) {
  {
    DebugLogCapture log;
    EXPECT_EQ(map_key_file_error(G_KEY_FILE_ERROR_NOT_FOUND), VEXLO_ERROR_NOT_FOUND);
    EXPECT_TRUE(log.messages().empty());
  }
  for (gint code : {6, 7, -1, G_MININT}) {
    DebugLogCapture log;
    EXPECT_EQ(map_key_file_error(code), VEXLO_ERROR_UNKNOWN) << "code " << code;
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Unknown GKeyFileError encountered in vexlo_utility"})
        << "code " << code;
  }
}

class StepsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fake_companion::reset();
  }
};

// Gone between the lookup and the open, which no call can time. A path without links is opened by
// its lookup, so the file is reached through a link to its directory, which the resolver walks.
TEST_F(StepsTest, AFileGoneAfterItsLookupIsMissingWithCodeOne) {
  ASSERT_EQ(symlink(dir().c_str(), path("via").c_str()), 0);
  const std::string file = path("via/gone.conf");
  write_bytes(file, "[g]\n");
  ReadTarget found;
  ASSERT_EQ(file_exists(file.c_str(), &found, nullptr), Presence::kPresent);
  ASSERT_FALSE(found.pinned_directly) << "the walk did not find it";
  ASSERT_EQ(g_unlink(file.c_str()), 0);
  ErrorHolder error;
  EXPECT_FALSE(load_key_file(file.c_str(), found, error.out()));
  expect_vexlo_error_starting(error.get(), VEXLO_ERROR_NOT_FOUND,
                              "Error getting content from file, " + file + ". '");
}

// Every call that keeps the mode refuses a missing file first, or writes a new one with the
// default mode.
TEST_F(StepsTest, KeepingTheModeOfNoFileFailsBeforeWriting) {
  const std::string file = path("vanished.conf");
  auto keep_mode = [](GKeyFile *, gboolean, ChangeOutcome *outcome, GError **) -> gboolean {
    outcome->mode = KEEP_EXISTING_MODE;
    return TRUE;
  };
  ErrorHolder error;

  EXPECT_FALSE(run_change(file.c_str(), keep_mode, error.out()));

  expect_vexlo_error(error.get(), VEXLO_ERROR_FAILED,
                     "Error getting file permissions for '" + file + "'");
  EXPECT_EQ(fake_companion::call_count(), 0);
}

// Texts as the serialiser writes them, and some it does not. Whether the first group's "Encoding"
// lines pass the targeted check must agree with what the key-file parser itself makes of the whole
// text.
struct EncodingTextCase {
  const char *name;
  const char *text;
  bool parses;
};

class FirstGroupEncoding : public ::testing::TestWithParam<EncodingTextCase> {};

TEST_P(FirstGroupEncoding, AgreesWithTheParser) {
  const std::string text = GetParam().text;
  KeyFilePtr parsed(g_key_file_new());
  ASSERT_EQ(static_cast<bool>(g_key_file_load_from_data(parsed.get(), text.data(), text.size(),
                                                        LOAD_FLAGS, nullptr)),
            GetParam().parses)
      << "the row's expectation is not what the parser does";
  ErrorHolder error;

  const gboolean passes = first_group_declares_utf8(text.data(), text.size(), "f.conf", error.out());

  EXPECT_EQ(static_cast<bool>(passes), GetParam().parses);
  if (!GetParam().parses)
    expect_vexlo_error_starting(error.get(), VEXLO_ERROR_INVALID_VALUE,
                                "Error writing file, f.conf, to disk. 'The new contents would not "
                                "parse back: Key file contains unsupported encoding");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FirstGroupEncoding,
    ::testing::Values(
        EncodingTextCase{"utf8_any_case", "# top\n[a]\nEncoding=utf-8\n", true},
        EncodingTextCase{"other_encoding", "[a]\nk=1\nEncoding=latin1\n", false},
        EncodingTextCase{"empty_value", "[a]\nEncoding=\n", false},
        EncodingTextCase{"escaped_leading_space", "[a]\nEncoding=\\sUTF-8\n", false},
        EncodingTextCase{"trailing_space", "[a]\nEncoding=UTF-8 \n", false},
        EncodingTextCase{"carriage_return_dropped", "[a]\nEncoding=UTF-8\r\n", true},
        EncodingTextCase{"carriage_return_at_the_end", "[a]\nEncoding=UTF-8\r", false},
        EncodingTextCase{"no_final_newline", "[a]\nEncoding=UTF-8", true},
        EncodingTextCase{"second_copy_bad", "[a]\nEncoding=UTF-8\nEncoding=ascii\n", false},
        EncodingTextCase{"in_the_second_group", "[a]\nk=1\n\n[b]\nEncoding=latin1\n", true},
        EncodingTextCase{"translation_is_another_key", "[a]\nEncoding[de]=latin1\n", true},
        EncodingTextCase{"longer_key", "[a]\nEncodings=latin1\n", true},
        EncodingTextCase{"commented_out", "[a]\n#Encoding=latin1\n", true},
        EncodingTextCase{"before_any_group", "#Encoding=latin1\n\n[a]\nk=1\n", true},
        EncodingTextCase{"no_group", "# only a comment\n", true}),
    table::RowName());

// Every call that can fail a removal sets its error today; should one ever fail without, the call
// must still report rather than return FALSE with nothing said.
TEST(RemovalReport, QuotesTheInnerErrorOrStandsAlone) {
  LocalError inner;
  g_set_error_literal(inner.out(), G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND, "no key");
  ErrorHolder quoted;
  report_removal_failure(quoted.out(), "f.conf", inner);
  expect_vexlo_error(quoted.get(), VEXLO_ERROR_KEY_NOT_FOUND,
                     "Error removing data from file, f.conf. 'no key'");

  ErrorHolder alone;
  report_removal_failure(alone.out(), "f.conf", LocalError());
  expect_vexlo_error(alone.get(), VEXLO_ERROR_FAILED, "Error removing data from file, f.conf.");
}

// Every exported call checks its path first, in its own name.
TEST(StepsDeathTest, TheLookupNeedsAPath) {
  ReadTarget found;
  EXPECT_DEATH(file_exists(nullptr, &found, nullptr),
               "vexlo_utility:[0-9]+:file_exists: assertion failed: \\(filepath\\)");
}

}  // namespace
