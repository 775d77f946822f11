// The foundation's internal steps: error translation, load and write, called directly through the
// library's internal headers; the companion is the recording fake.

#include <errno.h>
#include <glib/gstdio.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "change_frame.h"
#include "errors.h"
#include "load.h"
#include "keyfile_text.h"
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

struct KeyFileCodeCase {
  gint key_file_code;
  VexloError expected;
  bool logs;
};

void PrintTo(const KeyFileCodeCase &row, std::ostream *os) { *os << "code " << row.key_file_code; }

class KeyFileErrorMapping : public ::testing::TestWithParam<KeyFileCodeCase> {};

TEST_P(KeyFileErrorMapping, TranslatesAndLogsOnlyUnknownCodes) {
  DebugLogCapture log;
  EXPECT_EQ(map_key_file_error(GetParam().key_file_code), GetParam().expected);
  if (GetParam().logs)
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Unknown GKeyFileError encountered in vexlo_utility"});
  else
    EXPECT_TRUE(log.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, KeyFileErrorMapping,
    ::testing::Values(KeyFileCodeCase{G_KEY_FILE_ERROR_UNKNOWN_ENCODING, VEXLO_ERROR_PARSE, false},
                      KeyFileCodeCase{G_KEY_FILE_ERROR_PARSE, VEXLO_ERROR_PARSE, false},
                      KeyFileCodeCase{G_KEY_FILE_ERROR_NOT_FOUND, VEXLO_ERROR_NOT_FOUND, false},
                      KeyFileCodeCase{G_KEY_FILE_ERROR_KEY_NOT_FOUND, VEXLO_ERROR_KEY_NOT_FOUND,
                                      false},
                      KeyFileCodeCase{G_KEY_FILE_ERROR_GROUP_NOT_FOUND,
                                      VEXLO_ERROR_GROUP_NOT_FOUND, false},
                      KeyFileCodeCase{G_KEY_FILE_ERROR_INVALID_VALUE, VEXLO_ERROR_INVALID_VALUE,
                                      false},
                      KeyFileCodeCase{6, VEXLO_ERROR_UNKNOWN, true},
                      KeyFileCodeCase{7, VEXLO_ERROR_UNKNOWN, true},
                      KeyFileCodeCase{-1, VEXLO_ERROR_UNKNOWN, true},
                      KeyFileCodeCase{G_MININT, VEXLO_ERROR_UNKNOWN, true}));

TEST(FileErrorMapping, OnlyNoSuchFileMeansNotFound) {
  EXPECT_EQ(map_file_error(G_FILE_ERROR_NOENT), VEXLO_ERROR_NOT_FOUND);
  for (gint code : {G_FILE_ERROR_EXIST, G_FILE_ERROR_ISDIR, G_FILE_ERROR_ACCES,
                    G_FILE_ERROR_NOTDIR, G_FILE_ERROR_NOSPC, G_FILE_ERROR_IO, G_FILE_ERROR_FAILED})
    EXPECT_EQ(map_file_error(code), VEXLO_ERROR_FAILED) << "file error code " << code;
}

class FileStepsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fake_companion::reset();
  }

  // A read's two steps: the lookup, then the load of what it found.
  static KeyFilePtr load_for_read(const std::string &file, GError **error) {
    ResolvedPath found;
    EXPECT_EQ(file_exists(file.c_str(), &found, error), Presence::kPresent) << file;
    return load_key_file(file.c_str(), found, error);
  }

  // A change's: the target, found once, and (when there is a file) its load.
  static KeyFilePtr load_for_change(const std::string &file, ChangeTarget *target,
                                    GError **error) {
    EXPECT_EQ(find_for_change(file.c_str(), target, error), Presence::kPresent) << file;
    return load_change_target(file.c_str(), target, error);
  }

  // The frame of a change, with @change as its work on the loaded file and @mode as its mode.
  static gboolean change_file(const std::string &file, gint mode,
                              const std::function<void(GKeyFile *)> &change, GError **error) {
    auto work = [&](GKeyFile *key_file, gboolean, ChangeOutcome *outcome, GError **) {
      change(key_file);
      outcome->mode = mode;
      return TRUE;
    };
    return run_change(file.c_str(), work, error);
  }
};

TEST_F(FileStepsTest, LoadsAnEmptyFileAsAnEmptyKeyFile) {
  const std::string file = path("empty.conf");
  write_bytes(file, "");
  ErrorHolder error;
  KeyFilePtr key_file(load_for_read(file, error.out()));
  ASSERT_TRUE(key_file) << error.get()->message;
  gsize groups = 99;
  g_strfreev(g_key_file_get_groups(key_file.get(), &groups));
  EXPECT_EQ(groups, 0u);
}

// Gone between the lookup and the open.
TEST_F(FileStepsTest, ReportsAMissingFileReadWithCodeOne) {
  const std::string file = path("gone.conf");
  write_bytes(file, "[g]\n");
  ResolvedPath found;
  ASSERT_EQ(file_exists(file.c_str(), &found, nullptr), Presence::kPresent);
  ASSERT_EQ(g_unlink(file.c_str()), 0);
  ErrorHolder error;
  EXPECT_FALSE(load_key_file(file.c_str(), found, error.out()));
  expect_vexlo_error_starting(error.get(), VEXLO_ERROR_NOT_FOUND,
                              "Error getting content from file, " + file + ". '");
}

TEST_F(FileStepsTest, ReadingIgnoresTextAfterANulByteButAChangeRefusesIt) {
  const std::string file = path("nul.conf");
  write_bytes(file, std::string("[kept]\na=1\n\0[lost]\nb=2\n", 24));
  KeyFilePtr key_file(load_for_read(file, nullptr));
  ASSERT_TRUE(key_file);
  EXPECT_TRUE(g_key_file_has_group(key_file.get(), "kept"));
  EXPECT_FALSE(g_key_file_has_group(key_file.get(), "lost"));

  ErrorHolder error;
  ChangeTarget target;
  EXPECT_FALSE(load_for_change(file, &target, error.out()));
  expect_vexlo_error(error.get(), VEXLO_ERROR_PARSE,
                     "Error getting content from file, " + file +
                         ". 'The file holds a NUL byte at offset 11; rewriting it would lose what "
                         "follows'");
}

TEST_F(FileStepsTest, NonUtf8ValueDoesNotFailTheLoad) {
  const std::string file = path("latin1.conf");
  write_bytes(file, "[g]\nname=caf\xe9\n");
  EXPECT_TRUE(load_for_read(file, nullptr));
}

// A rewrite must keep the lines nobody asked to remove, also in a process in the C locale, where
// translations for other locales would otherwise be dropped on load.
TEST_F(FileStepsTest, RewriteKeepsCommentsAndTranslations) {
  const char *previous = setlocale(LC_ALL, NULL);
  const std::string saved_locale = previous ? previous : "C";
  setlocale(LC_ALL, "C");
  const std::string file = path("kept.conf");
  const std::string original =
      "# Device settings\n[display]\n# shown at boot\nName=Hello\nName[de]=Hallo\n"
      "Name[fr]=Bonjour\n\n[other]\nk=1\n";
  write_bytes(file, original);

  ASSERT_TRUE(change_file(file, VEXLO_DEFAULT_FILE_MODE,
                          [](GKeyFile *key_file) {
                            ASSERT_TRUE(g_key_file_remove_key(key_file, "other", "k", nullptr));
                          },
                          nullptr));
  setlocale(LC_ALL, saved_locale.c_str());

  const std::string written = read_bytes(file);
  for (const char *line : {"# Device settings\n", "# shown at boot\n", "Name=Hello\n",
                           "Name[de]=Hallo\n", "Name[fr]=Bonjour\n", "[other]\n"})
    EXPECT_NE(written.find(line), std::string::npos) << "lost " << line << "in:\n" << written;
  EXPECT_EQ(written.find("k=1"), std::string::npos);
}

TEST_F(FileStepsTest, WriteHandsTheCompanionTheTextAndTheModeAsGiven) {
  const std::string file = path("new.conf");

  ASSERT_TRUE(change_file(
      file, 0604, [](GKeyFile *key_file) { g_key_file_set_integer(key_file, "g", "k", 5); },
      nullptr));

  EXPECT_EQ(fake_companion::lock_count(), 1);
  ASSERT_EQ(fake_companion::call_count(), 1);
  EXPECT_EQ(fake_companion::last_call().path, file);
  EXPECT_EQ(fake_companion::last_call().contents, "[g]\nk=5\n");
  EXPECT_EQ(fake_companion::last_call().length, 8u);
  EXPECT_EQ(fake_companion::last_call().mode, 0604);
}

TEST_F(FileStepsTest, KeepExistingModePassesTheWholeModeWord) {
  const std::string file = path("private.conf");
  write_bytes(file, "[g]\n");
  ASSERT_EQ(g_chmod(file.c_str(), 0600), 0);

  // A change, or nothing is written.
  ASSERT_TRUE(change_file(
      file, KEEP_EXISTING_MODE,
      [](GKeyFile *key_file) { g_key_file_set_integer(key_file, "g", "k", 5); }, nullptr));

  EXPECT_EQ(fake_companion::last_call().mode, static_cast<gint>(S_IFREG | 0600));
}

TEST_F(FileStepsTest, KeepExistingModeOnAVanishedFileFailsBeforeWriting) {
  const std::string file = path("vanished.conf");
  ErrorHolder error;

  EXPECT_FALSE(change_file(file, KEEP_EXISTING_MODE, [](GKeyFile *) {}, error.out()));

  expect_vexlo_error(error.get(), VEXLO_ERROR_FAILED,
                     "Error getting file permissions for '" + file + "'");
  EXPECT_EQ(fake_companion::call_count(), 0);
}

struct WriteFailureCase {
  const char *name;
  fake_companion::Behaviour behaviour;
  gint inner_code;
  int expected_code;
  bool quotes_inner;
};

class WriteFailure : public FileStepsTest, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(WriteFailure, ReportsTheCompanionOnce) {
  const std::string file = path("params.conf");
  fake_companion::set_behaviour(GetParam().behaviour, GetParam().inner_code);
  ErrorHolder error;

  EXPECT_FALSE(change_file(file, VEXLO_DEFAULT_FILE_MODE, [](GKeyFile *) {}, error.out()));

  const std::string message =
      GetParam().quotes_inner
          ? "Error writing file, " + file + ", to disk. 'fake companion refused " + file + "'"
          : "Error writing file, " + file + ", to disk.";
  expect_vexlo_error(error.get(), GetParam().expected_code, message);
  EXPECT_EQ(fake_companion::call_count(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Companion, WriteFailure,
    ::testing::Values(
        WriteFailureCase{"without_error", fake_companion::Behaviour::kFailWithoutError, 0,
                         VEXLO_ERROR_FAILED, false},
        WriteFailureCase{"no_such_directory", fake_companion::Behaviour::kFailWithError,
                         G_FILE_ERROR_NOENT, VEXLO_ERROR_NOT_FOUND, true},
        WriteFailureCase{"permission_denied", fake_companion::Behaviour::kFailWithError,
                         G_FILE_ERROR_ACCES, VEXLO_ERROR_FAILED, true},
        WriteFailureCase{"disk_full", fake_companion::Behaviour::kFailWithError,
                         G_FILE_ERROR_NOSPC, VEXLO_ERROR_FAILED, true}),
    table::RowName());

// Texts as the serialiser writes them. Whether the first group's "Encoding" lines pass the
// targeted check must agree with what the key-file parser itself makes of the whole text.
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

// Only ENOENT is absence; a lookup that fails otherwise is reported, never taken for a missing
// file (which a writer would then start again from empty).
TEST_F(FileStepsTest, FileExistsForAnyKindOfEntryAndIsAbsentOnlyForENOENT) {
  const std::string file = path("f");
  write_bytes(file, "");
  ResolvedPath found;
  EXPECT_EQ(file_exists(file.c_str(), &found, nullptr), Presence::kPresent);
  EXPECT_EQ(file_exists(dir().c_str(), &found, nullptr), Presence::kPresent);
  EXPECT_EQ(file_exists(path("missing").c_str(), &found, nullptr), Presence::kAbsent);
  EXPECT_EQ(file_exists((file + "/below-a-file").c_str(), &found, nullptr), Presence::kAbsent);
  const std::string loop = path("loop");
  ASSERT_EQ(symlink("loop", loop.c_str()), 0);
  ErrorHolder error;
  EXPECT_EQ(file_exists(loop.c_str(), &found, error.out()), Presence::kFailed);
  expect_vexlo_error(error.get(), VEXLO_ERROR_FAILED,
                     "Error getting content from file, " + loop + ". 'Failed to open file “" +
                         loop + "”: " + g_strerror(ELOOP) + "'");
}

TEST_F(FileStepsTest, StatWrapperPassesStatThrough) {
  const std::string file = path("sized");
  write_bytes(file, "12345");
  struct stat64 status;
  ASSERT_EQ(g_stat_wrapper(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 5);
  EXPECT_TRUE(S_ISREG(status.st_mode));

  errno = 0;
  EXPECT_EQ(g_stat_wrapper(path("missing").c_str(), &status), -1);
  EXPECT_EQ(errno, ENOENT);
}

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

TEST(FileStepsDeathTest, FileExistsNeedsAPath) {
  ResolvedPath found;
  EXPECT_DEATH(file_exists(nullptr, &found, nullptr),
               "vexlo_utility:[0-9]+:file_exists: assertion failed: \\(filepath\\)");
}

}  // namespace
