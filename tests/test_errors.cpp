// The foundation's reports through the public calls: the load of a file (empty, with a NUL byte,
// not UTF-8, missing, not a regular file, a link loop), the translation of the companion's errors
// into the library's codes, what the write hands the companion, and the stat pass-through.

#include <errno.h>
#include <glib/gstdio.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/error_check.h"
#include "support/fake_companion.h"
#include "support/library_test.h"
#include "support/table.h"
#include "vexlo_utility.h"

namespace {

using table::operator<<;

// Drives the library's public calls against small files in a temporary directory, while a fake
// companion takes the place of the real disk write. Two helpers on the fixture do the work for
// several tests: one lists groups, the lightest read, and the other sets a single integer, a small
// change that loads the file and then writes it. Load failures are checked through the reported
// code and full message, writes through what the fake recorded. The parameterised suite makes the
// fake fail in a chosen way before the change and compares the library's code with the row's.
class ErrorsTest : public LibraryTest {
 protected:
  // The groups of @file through the listing, the simplest read; FALSE with @error set otherwise.
  static gboolean list_groups(const std::string &file, std::vector<std::string> *ret_groups,
                              GError **error) {
    gchar **groups = nullptr;
    gsize length = 0;
    const gboolean listed = vexlo_get_all_groups(file.c_str(), &groups, &length, error);
    // Names are appended to @ret_groups without clearing it first, so a caller that compares the
    // result must pass an empty vector.
    if (listed)
      for (gsize i = 0; i < length; ++i)
        ret_groups->push_back(groups[i]);
    // Runs on both outcomes: g_strfreev accepts NULL, which is what groups still holds if a failed
    // call never set it.
    g_strfreev(groups);
    return listed;
  }

  static gboolean set_int(const std::string &file, gint value, GError **error) {
    // The NULL after the value ends the variable argument list; without it the call would go on
    // reading arguments that were never passed.
    return vexlo_set_group_name_and_key_value_pairs(error, file.c_str(), "g", "k", G_TYPE_INT,
                                                    value, NULL);
  }
};

TEST_F(ErrorsTest, LoadsAnEmptyFileAsOneWithoutGroups) {
  write_bytes(file_, "");
  std::vector<std::string> groups;
  ErrorHolder error;
  ASSERT_TRUE(list_groups(file_, &groups, error.out())) << error.get()->message;
  EXPECT_TRUE(groups.empty());
}

TEST_F(ErrorsTest, AReadIgnoresTextAfterANulByteButAChangeRefusesIt) {
  // The explicit length is needed because a string built from the literal alone would stop at the
  // first NUL. "[kept]\n" is 7 bytes and "a=1\n" is 4, so the NUL sits at offset 11, the number
  // the message below must quote.
  write_bytes(file_, std::string("[kept]\na=1\n\0[lost]\nb=2\n", 24));
  std::vector<std::string> groups;
  ASSERT_TRUE(list_groups(file_, &groups, nullptr));
  EXPECT_EQ(groups, std::vector<std::string>{"kept"});

  ErrorHolder error;
  EXPECT_FALSE(set_int(file_, 1, error.out()));
  expect_vexlo_error(error.get(), VEXLO_ERROR_PARSE,
                     "Error getting content from file, " + file_ +
                         ". 'The file holds a NUL byte at offset 11; rewriting it would lose what "
                         "follows'");
  // A count of zero shows that the refusal comes before the companion is asked to write, not after
  // a failed write.
  EXPECT_EQ(fake_companion::call_count(), 0);
}

TEST_F(ErrorsTest, AValueThatIsNotUtf8DoesNotFailTheLoad) {
  // In UTF-8 the byte 0xE9 opens a three-byte sequence, and the newline after it cannot continue
  // one, so the value is malformed.
  write_bytes(file_, "[g]\nname=caf\xe9\n");
  std::vector<std::string> groups;
  EXPECT_TRUE(list_groups(file_, &groups, nullptr));
}

// Only a name that is not there (or lies below a file, where nothing can be) is a missing file; a
// lookup that fails otherwise is reported as such, never taken for a missing file, which a writer
// would then start again from empty.
TEST_F(ErrorsTest, OnlyNothingThereIsAMissingFile) {
  // The file has to exist as a regular file for the second path: looking up a name below it fails
  // with ENOTDIR, while the plain missing name fails with ENOENT. Both must give the same report.
  write_bytes(file_, "");
  for (const std::string &missing : {path("missing"), file_ + "/below-a-file"}) {
    ErrorHolder error;
    std::vector<std::string> groups;
    EXPECT_FALSE(list_groups(missing, &groups, error.out()));
    expect_vexlo_error(error.get(), VEXLO_ERROR_NOT_FOUND, missing + " file does not exist");
  }

  ErrorHolder not_regular;
  std::vector<std::string> groups;
  EXPECT_FALSE(list_groups(dir(), &groups, not_regular.out()));
  expect_vexlo_error(not_regular.get(), VEXLO_ERROR_FAILED,
                     "Error getting content from file, " + dir() + ". '“" + dir() +
                         "” is a directory, not a regular file'");

  const std::string loop = path("loop");
  // The link's target is its own name, relative to the directory that holds it, so following it
  // never ends and the lookup fails with ELOOP.
  ASSERT_EQ(symlink("loop", loop.c_str()), 0);
  ErrorHolder looped;
  EXPECT_FALSE(list_groups(loop, &groups, looped.out()));
  expect_vexlo_error(looped.get(), VEXLO_ERROR_FAILED,
                     "Error getting content from file, " + loop + ". 'Failed to open file “" +
                         loop + "”: " + g_strerror(ELOOP) + "'");
}

// A rewrite must keep the lines nobody asked to remove, also in a process in the C locale, where
// translations for other locales would otherwise be dropped on load.
TEST_F(ErrorsTest, ARewriteKeepsCommentsAndTranslations) {
  // Passing NULL only queries the locale. The answer is copied because a later setlocale call may
  // overwrite the string it points to.
  const char *previous = setlocale(LC_ALL, NULL);
  const std::string saved_locale = previous ? previous : "C";
  setlocale(LC_ALL, "C");
  write_bytes(file_,
              "# Device settings\n[display]\n# shown at boot\nName=Hello\nName[de]=Hallo\n"
              "Name[fr]=Bonjour\n\n[other]\nk=1\n");

  const gboolean removed = vexlo_remove_key_from_group(file_.c_str(), "other", "k", nullptr);
  // The locale is restored before the first assertion: ASSERT_TRUE returns from the test on
  // failure, which would leave the C locale set for the tests that run after it.
  setlocale(LC_ALL, saved_locale.c_str());

  ASSERT_TRUE(removed);
  const std::string written = read_bytes(file_);
  // "[other]" is in the list because removing a group's last key must leave its header behind.
  for (const char *line : {"# Device settings\n", "# shown at boot\n", "Name=Hello\n",
                           "Name[de]=Hallo\n", "Name[fr]=Bonjour\n", "[other]\n"})
    EXPECT_NE(written.find(line), std::string::npos) << "lost " << line << "in:\n" << written;
  EXPECT_EQ(written.find("k=1"), std::string::npos);
}

TEST_F(ErrorsTest, TheWriteHandsTheCompanionTheTextAndTheModeAsGiven) {
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs_mode(nullptr, file_.c_str(), 0604, "g", "k",
                                                            G_TYPE_INT, 5, NULL));

  EXPECT_EQ(fake_companion::lock_count(), 1);
  ASSERT_EQ(fake_companion::call_count(), 1);
  EXPECT_EQ(fake_companion::last_call().path, file_);
  EXPECT_EQ(fake_companion::last_call().contents, "[g]\nk=5\n");
  // "[g]\n" and "k=5\n" are 4 bytes each, so the length is 8 and counts no terminating NUL.
  EXPECT_EQ(fake_companion::last_call().length, 8u);
  EXPECT_EQ(fake_companion::last_call().mode, 0604);
}

TEST_F(ErrorsTest, KeepingTheModeHandsTheCompanionTheWholeModeWord) {
  write_bytes(file_, "[g]\n");
  // Set explicitly so that the expected mode does not depend on the one the file was created with.
  ASSERT_EQ(g_chmod(file_.c_str(), 0600), 0);
  const VexloChange changes[] = {VEXLO_CHANGE_SET_INT("g", "k", 5)};

  ASSERT_TRUE(vexlo_apply_changes(file_.c_str(), changes, G_N_ELEMENTS(changes),
                                  VEXLO_MODE_POLICY_KEEP, 0, nullptr, nullptr));

  // The kept mode carries the file type bits as well as the permissions, unlike a mode given by
  // the caller, which arrives as the bare 0604 in the test above.
  EXPECT_EQ(fake_companion::last_call().mode, static_cast<gint>(S_IFREG | 0600));
}

// The companion's G_FILE_ERROR codes in the library's: only a missing file or directory is
// "not found".
struct WriteFailureCase {
  const char *name;
  fake_companion::Behaviour behaviour;
  gint inner_code;
  int expected_code;
  // False for the row where the companion fails without setting an error: there is no inner text
  // to quote, so the message ends after "to disk."
  bool quotes_inner;
};

class WriteFailure : public ErrorsTest, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(WriteFailure, ReportsTheCompanionOnce) {
  fake_companion::set_behaviour(GetParam().behaviour, GetParam().inner_code);
  ErrorHolder error;

  EXPECT_FALSE(set_int(file_, 1, error.out()));

  const std::string message =
      GetParam().quotes_inner
          ? "Error writing file, " + file_ + ", to disk. 'fake companion refused " + file_ + "'"
          : "Error writing file, " + file_ + ", to disk.";
  expect_vexlo_error(error.get(), GetParam().expected_code, message);
  // Exactly one call: the change did reach the companion, and its failure was not followed by
  // another attempt.
  EXPECT_EQ(fake_companion::call_count(), 1);
}

// G_FILE_ERROR_NOTDIR maps to the general failure here, although a read of a path below a regular
// file is reported as not found.
INSTANTIATE_TEST_SUITE_P(
    Companion, WriteFailure,
    ::testing::Values(
        WriteFailureCase{"without_error", fake_companion::Behaviour::kFailWithoutError, 0,
                         VEXLO_ERROR_FAILED, false},
        WriteFailureCase{"no_such_directory", fake_companion::Behaviour::kFailWithError,
                         G_FILE_ERROR_NOENT, VEXLO_ERROR_NOT_FOUND, true},
        WriteFailureCase{"exists", fake_companion::Behaviour::kFailWithError, G_FILE_ERROR_EXIST,
                         VEXLO_ERROR_FAILED, true},
        WriteFailureCase{"is_a_directory", fake_companion::Behaviour::kFailWithError,
                         G_FILE_ERROR_ISDIR, VEXLO_ERROR_FAILED, true},
        WriteFailureCase{"permission_denied", fake_companion::Behaviour::kFailWithError,
                         G_FILE_ERROR_ACCES, VEXLO_ERROR_FAILED, true},
        WriteFailureCase{"not_a_directory", fake_companion::Behaviour::kFailWithError,
                         G_FILE_ERROR_NOTDIR, VEXLO_ERROR_FAILED, true},
        WriteFailureCase{"disk_full", fake_companion::Behaviour::kFailWithError,
                         G_FILE_ERROR_NOSPC, VEXLO_ERROR_FAILED, true},
        WriteFailureCase{"input_output", fake_companion::Behaviour::kFailWithError,
                         G_FILE_ERROR_IO, VEXLO_ERROR_FAILED, true},
        WriteFailureCase{"failed", fake_companion::Behaviour::kFailWithError,
                         G_FILE_ERROR_FAILED, VEXLO_ERROR_FAILED, true}),
    table::RowName());

TEST_F(ErrorsTest, TheStatWrapperPassesStatThrough) {
  write_bytes(file_, "12345");
  struct stat64 status;
  ASSERT_EQ(g_stat_wrapper(file_.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 5);
  EXPECT_TRUE(S_ISREG(status.st_mode));

  // Cleared first so that an ENOENT left by an earlier call cannot satisfy the check below.
  errno = 0;
  EXPECT_EQ(g_stat_wrapper(path("missing").c_str(), &status), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
