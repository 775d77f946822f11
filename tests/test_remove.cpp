// Removing one key, or a whole group, keeping the file's mode.

#include <dlfcn.h>
#include <errno.h>
#include <glib/gstdio.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "support/error_check.h"
#include "support/fake_companion.h"
#include "support/library_test.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"

namespace {

using table::operator<<;

// The mode a removal keeps is the one of the file it read, from the status of its descriptor
// (the C library's fstat64); this program's definition interposes it, so that a test can make
// that lookup fail.
bool fail_stat = false;

}  // namespace

// Whether the code at @address is the library's (the test's own reads go on working).
bool called_from_library(void *address) {
  // dladdr() returns 0 when no loaded object contains the address, and the name can be null; both
  // count as not the library. The name is searched for as a substring, so the directory and the
  // suffix of the shared object do not matter.
  Dl_info info;
  return dladdr(address, &info) != 0 && info.dli_fname != nullptr &&
         strstr(info.dli_fname, "libvexlo_utility") != nullptr;
}

// With the flag down, or for a caller outside the library, the call goes straight through. The
// noexcept has to agree with the C library's own declaration of this function.
extern "C" int fstat64(int fd, struct stat64 *buf) noexcept {
  // Looks past this definition to the C library's; calling fstat64 by name would recurse.
  static const auto real_fstat64 =
      reinterpret_cast<int (*)(int, struct stat64 *)>(dlsym(RTLD_NEXT, "fstat64"));
  // The return address has to be taken in this function, where it points into the caller's code;
  // taken inside called_from_library() it would point back here. Testing the flag first avoids the
  // address lookup on ordinary calls.
  if (fail_stat && called_from_library(__builtin_return_address(0))) {
    // Fails the way the C library does, with -1 and errno set, so that the library's normal error
    // path runs.
    errno = EIO;
    return -1;
  }
  return real_fstat64(fd, buf);
}

namespace {

class RemoverTest : public LibraryTest {
 public:
  // Public because the arrange functions of FailureCase are plain lambdas that get a RemoverTest
  // pointer and cannot reach the protected member.
  const std::string &file() const { return file_; }

 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    fail_stat = false;
  }
  void TearDown() override {
    fail_stat = false;
    LibraryTest::TearDown();
  }
};

// Three groups with an opening comment, a comment inside [b] and a translated key, so that a
// removal which takes too much shows in the bytes.
const char kSample[] = "# Device settings\n\n[a]\nx=1\n\n[b]\n# about y\ny=2\nName=Hi\nName[de]=Hallo\n"
                       "\n[c]\nz=3\n";

// Comments stay, also the one standing above the removed key: the key-file layer keeps every
// comment line of a group whose key is removed.
TEST_F(RemoverTest, RemovingAKeyKeepsEverythingElse) {
  write_bytes(file_, kSample);
  ASSERT_TRUE(vexlo_remove_key_from_group(file_.c_str(), "b", "y", nullptr));
  // Apart from the line y=2 the bytes are those of the sample, including the blank lines between
  // the groups and the translated key.
  EXPECT_EQ(read_bytes(file_),
            "# Device settings\n\n[a]\nx=1\n\n[b]\n# about y\nName=Hi\nName[de]=Hallo\n\n[c]\n"
            "z=3\n");
}

TEST_F(RemoverTest, RemovingTheOnlyKeyLeavesTheGroupHeader) {
  write_bytes(file_, "[solo]\nk=1\n");
  ASSERT_TRUE(vexlo_remove_key_from_group(file_.c_str(), "solo", "k", nullptr));
  // A group without keys is still a group: removing its last key does not remove the header.
  EXPECT_EQ(read_bytes(file_), "[solo]\n");
}

TEST_F(RemoverTest, RemovingAGroupKeepsTheOthersInOrder) {
  write_bytes(file_, kSample);
  ASSERT_TRUE(vexlo_remove_group(file_.c_str(), "b", nullptr));
  // The comment inside [b] goes with its group, unlike in the key removal above, where it stays.
  EXPECT_EQ(read_bytes(file_), "# Device settings\n\n[a]\nx=1\n\n[c]\nz=3\n");
}

// Both kinds of removal have to pass on the mode, file type bits included. The three permissions
// differ so that a fixed default cannot satisfy all of them.
TEST_F(RemoverTest, HandsTheWriteTheFilesOwnModeWord) {
  for (mode_t permissions : {0600, 0640, 0444}) {
    for (bool whole_group : {false, true}) {
      write_bytes(file_, "[g]\nk=1\n");
      ASSERT_EQ(g_chmod(file_.c_str(), permissions), 0);
      // Each pass starts with a clean record, so last_call() below describes this removal and not
      // the one before.
      fake_companion::reset();
      ASSERT_TRUE(whole_group ? vexlo_remove_group(file_.c_str(), "g", nullptr)
                              : vexlo_remove_key_from_group(file_.c_str(), "g", "k", nullptr));
      // The word holds the type as well as the permissions: for 0640 it is S_IFREG | 0640, which
      // is 0100640 in octal.
      EXPECT_EQ(fake_companion::last_call().mode, static_cast<gint>(S_IFREG | permissions))
          << std::oct << permissions << (whole_group ? " group" : " key");
    }
  }
}

// Every (group, key) of @text with its value, as the key-file layer reads it.
std::map<std::pair<std::string, std::string>, std::string> values_of(const std::string &text) {
  // Keyed by group and key, so neither the order of the lines nor repeated copies of a key affect
  // a comparison: copies fall on one entry.
  std::map<std::pair<std::string, std::string>, std::string> values;
  GKeyFile *key_file = g_key_file_new();
  // An EXPECT because this function returns a value, which a fatal assertion does not allow.
  // Keeping translations matters, since otherwise the parser could drop keys such as k[de] and
  // their loss would go unseen.
  EXPECT_TRUE(g_key_file_load_from_data(
      key_file, text.data(), text.size(),
      static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
      nullptr))
      << text;
  gchar **groups = g_key_file_get_groups(key_file, nullptr);
  for (gchar **group = groups; *group; ++group) {
    values[{*group, ""}] = "";  // the group itself, also when it holds no key
    gchar **keys = g_key_file_get_keys(key_file, *group, nullptr, nullptr);
    for (gchar **key = keys; *key; ++key) {
      // The raw value, with no escapes decoded, so the comparison is on the text as stored. It is
      // a new allocation; the map takes a copy and the original is freed.
      gchar *value = g_key_file_get_value(key_file, *group, *key, nullptr);
      values[{*group, *key}] = value;
      g_free(value);
    }
    g_strfreev(keys);
  }
  g_strfreev(groups);
  g_key_file_free(key_file);
  return values;
}

struct ExactRemovalCase {
  const char *name;
  const char *before;
  const char *group;
  const char *key;    // nullptr removes the whole group
  const char *after;  // the rewritten file, byte for byte
};

class ExactRemoval : public RemoverTest, public ::testing::WithParamInterface<ExactRemovalCase> {};

// Read back with the key-file layer, the file holds everything it held but what was asked for; its
// bytes show where the comments went.
TEST_P(ExactRemoval, RemovesWhatWasAskedAndNothingElse) {
  const ExactRemovalCase &row = GetParam();
  write_bytes(file_, row.before);
  ErrorHolder error;
  // A row with a null key tests the group removal, any other row the key removal.
  ASSERT_TRUE(row.key ? vexlo_remove_key_from_group(file_.c_str(), row.group, row.key, error.out())
                      : vexlo_remove_group(file_.c_str(), row.group, error.out()))
      << (error.get() ? error.get()->message : "no error");

  // The expectation is derived from the old text by dropping the requested entries, independently
  // of the bytes written in the row.
  auto expected = values_of(row.before);
  for (auto it = expected.begin(); it != expected.end();) {
    // For group "b" with a null key both ("b", "") and ("b", "y") go. For group "g" with key "k"
    // only ("g", "k") goes; the entry ("g", "") stays, so the group itself must survive.
    const bool removed = it->first.first == row.group && (!row.key || it->first.second == row.key);
    // erase() returns the entry after the erased one; advancing an iterator to an erased entry
    // would be invalid.
    it = removed ? expected.erase(it) : std::next(it);
  }
  const std::string after = read_bytes(file_);
  // Compared first by meaning and then by bytes: a failure of the second check alone points to
  // comments, blank lines or order, not to lost data.
  EXPECT_EQ(values_of(after), expected);
  EXPECT_EQ(after, row.after);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ExactRemoval,
    ::testing::Values(
        ExactRemovalCase{"duplicate_key_adjacent", "[g]\nk=1\nk=2\nother=3\n", "g", "k",
                         "[g]\nother=3\n"},
        ExactRemovalCase{"duplicate_key_apart", "[g]\nk=1\nother=2\nk=3\n", "g", "k",
                         "[g]\nother=2\n"},
        // The sections of a group are merged first; the same key in another group stays.
        ExactRemovalCase{"duplicate_key_in_repeated_section",
                         "[g]\nk=1\n\n[h]\nk=9\n\n[g]\nk=2\ny=2\n", "g", "k",
                         "[g]\ny=2\n\n[h]\nk=9\n"},
        // A key with other keys below it: only its line goes, whatever lines stand around it.
        ExactRemovalCase{"key_between_comments_and_keys",
                         "[g]\na=1\n# above k\nk=1\n# below k\n\nz=2\n# end\n[h]\nx=1\n", "g",
                         "k",
                         "[g]\na=1\n# above k\n# below k\n\nz=2\n# end\n[h]\nx=1\n"},
        ExactRemovalCase{"key_before_its_translation", "[g]\nk=1\nk[de]=eins\n[h]\nx=1\n", "g",
                         "k", "[g]\nk[de]=eins\n\n[h]\nx=1\n"},
        ExactRemovalCase{"last_key_under_a_comment_before_a_header",
                         "[g]\na=1\n# about k\nk=1\n[h]\nx=1\n", "g", "k",
                         "[g]\na=1\n# about k\n\n[h]\nx=1\n"},
        ExactRemovalCase{"last_key_below_a_blank_line_before_a_header",
                         "[g]\na=1\n\nk=1\n[h]\nx=1\n", "g", "k", "[g]\na=1\n\n\n[h]\nx=1\n"},
        // As for a single copy, the comment lines above every copy stay.
        ExactRemovalCase{"duplicate_key_three_times_under_comments",
                         "[g]\n# one\nk=1\n# two\nk=2\nother=x\n# three\nk=3\n", "g", "k",
                         "[g]\n# one\n# two\nother=x\n# three\n"},
        ExactRemovalCase{"duplicate_key_beside_its_translation", "[g]\nk=1\nk[de]=eins\nk=2\n",
                         "g", "k", "[g]\nk[de]=eins\n"},
        ExactRemovalCase{"group_between_commented_groups",
                         "[a]\nx=1\n\n# about b\n[b]\ny=2\n\n# about c\n[c]\nz=3\n", "b",
                         nullptr, "[a]\nx=1\n\n# about c\n[c]\nz=3\n"},
        // A comment block directly above the first header is the first group's; one that a blank
        // line sets off is the file's opening comment.
        ExactRemovalCase{"first_group", "# about a\n[a]\nx=1\n\n# about b: keep me\n[b]\ny=2\n",
                         "a", nullptr, "# about b: keep me\n[b]\ny=2\n"},
        ExactRemovalCase{"first_group_below_an_opening_comment",
                         "# file\n\n# about a\n[a]\nx=1\n\n[b]\ny=2\n", "a", nullptr,
                         "# file\n\n[b]\ny=2\n"},
        ExactRemovalCase{"last_group", "[a]\nx=1\n\n# about b\n[b]\ny=2\n# end of b\n", "b",
                         nullptr, "[a]\nx=1\n"},
        ExactRemovalCase{"group_whose_comment_sits_above_it",
                         "[a]\nx=1\n# about b\n[b]\n# inside b\ny=2\n[c]\nz=3\n", "b", nullptr,
                         "[a]\nx=1\n\n[c]\nz=3\n"},
        ExactRemovalCase{"next_comment_of_several_lines",
                         "[a]\nx=1\n[b]\ny=2\n\n# one\n#\n# three\n[c]\nz=3\n", "b", nullptr,
                         "[a]\nx=1\n\n# one\n#\n# three\n[c]\nz=3\n"},
        // Blank lines above a comment block stay with the group they stand in; comment lines with
        // nothing after their mark are comment lines all the same.
        ExactRemovalCase{"blank_lines_above", "[a]\nx=1\n\n\n[b]\ny=2\n[c]\nz=3\n", "b", nullptr,
                         "[a]\nx=1\n\n\n[c]\nz=3\n"},
        ExactRemovalCase{"bare_comment_marks_above", "[a]\nx=1\n#\n#  \n[b]\ny=2\n[c]\nz=3\n", "b",
                         nullptr, "[a]\nx=1\n\n[c]\nz=3\n"},
        // The key that takes the comment lines over on their way out is one the group lacks.
        ExactRemovalCase{"previous_group_holds_the_removal_marks",
                         "[a]\nvexlo-removal-mark=1\nvexlo-removal-mark+=2\n"
                         "\n# about b\n[b]\ny=2\n",
                         "b", nullptr, "[a]\nvexlo-removal-mark=1\nvexlo-removal-mark+=2\n"}),
    table::RowName());

struct FailureCase {
  const char *name;
  // Receives the fixture because some faults change the file; others only set the flag or the
  // companion's behaviour.
  std::function<void(RemoverTest *)> arrange;  // makes the fault; the file starts as kSample
  std::function<gboolean(const char *path, GError **error)> call;
  int code;
  std::string message_start;  // the message's start; "%p" stands for the file's path
  // 0 when the failure comes before the write and 1 when the write itself fails, so a retry would
  // be noticed as well.
  int companion_calls;
};

class RemoverFailure : public RemoverTest, public ::testing::WithParamInterface<FailureCase> {};

gboolean remove_key(const char *path, const char *group, const char *key, GError **error) {
  return vexlo_remove_key_from_group(path, group, key, error);
}

TEST_P(RemoverFailure, ReportsOnceAndLeavesTheFile) {
  write_bytes(file_, kSample);
  // The fault comes before the snapshots below, so the state that has to be left alone already
  // includes it, such as the deleted file in "missing_file".
  GetParam().arrange(this);
  const bool exists = path_exists(file_);
  const std::string before = exists ? read_bytes(file_) : std::string();
  // The directory's names are recorded too, so that an extra file left beside the original is
  // noticed.
  const std::vector<std::string> names_before = list_dir(dir());
  ErrorHolder error;

  EXPECT_FALSE(GetParam().call(file_.c_str(), error.out()));
  fail_stat = false;

  std::string expected_start = GetParam().message_start;
  // Every row's message has to contain "%p": if it were not found, replace() would get a position
  // past the end and throw.
  expected_start.replace(expected_start.find("%p"), 2, file_);
  expect_vexlo_error_starting(error.get(), GetParam().code, expected_start);
  EXPECT_EQ(fake_companion::call_count(), GetParam().companion_calls);
  // A file that was missing must not be created by the failed removal.
  if (exists)
    expect_untouched(file_, before, dir(), names_before);
  else
    EXPECT_FALSE(path_exists(file_));
}

// For rows whose fault lies in the arguments, a group or key named "nope" that the sample does not
// have.
auto no_fault = [](RemoverTest *) {};

// The rows follow the stages of a removal. A failed mode lookup is reported under the same words
// as a failed load and never reaches the companion. When the companion fails, a missing path
// becomes VEXLO_ERROR_NOT_FOUND, while a full disk, or a failure with no error set, becomes
// VEXLO_ERROR_FAILED; with no error set there is no quoted detail to add.
INSTANTIATE_TEST_SUITE_P(
    Situations, RemoverFailure,
    ::testing::Values(
        FailureCase{"missing_file", [](RemoverTest *test) { g_unlink(test->file().c_str()); },
                    [](const char *path, GError **error) {
                      return remove_key(path, "a", "x", error);
                    },
                    VEXLO_ERROR_NOT_FOUND, "%p file does not exist", 0},
        FailureCase{"unparsable_file",
                    [](RemoverTest *test) { write_bytes(test->file(), "[a]\nno pair here\n"); },
                    [](const char *path, GError **error) {
                      return remove_key(path, "a", "x", error);
                    },
                    VEXLO_ERROR_PARSE, "Error getting content from file, %p. '", 0},
        FailureCase{"key_not_in_group", no_fault,
                    [](const char *path, GError **error) {
                      return remove_key(path, "a", "nope", error);
                    },
                    VEXLO_ERROR_KEY_NOT_FOUND, "Error removing data from file, %p. '", 0},
        FailureCase{"group_not_in_file_for_key", no_fault,
                    [](const char *path, GError **error) {
                      return remove_key(path, "nope", "x", error);
                    },
                    VEXLO_ERROR_GROUP_NOT_FOUND, "Error removing data from file, %p. '", 0},
        FailureCase{"group_not_in_file", no_fault,
                    [](const char *path, GError **error) {
                      return vexlo_remove_group(path, "nope", error);
                    },
                    VEXLO_ERROR_GROUP_NOT_FOUND, "Error removing data from file, %p. '", 0},
        FailureCase{"mode_lookup_fails",
                    [](RemoverTest *) { fail_stat = true; },
                    [](const char *path, GError **error) {
                      return remove_key(path, "a", "x", error);
                    },
                    VEXLO_ERROR_FAILED,
                    "Error getting content from file, %p. 'Failed to get attributes of file", 0},
        FailureCase{"companion_fails_without_error",
                    [](RemoverTest *) {
                      fake_companion::set_behaviour(fake_companion::Behaviour::kFailWithoutError);
                    },
                    [](const char *path, GError **error) {
                      return vexlo_remove_group(path, "a", error);
                    },
                    VEXLO_ERROR_FAILED, "Error writing file, %p, to disk.", 1},
        FailureCase{"companion_fails_with_error",
                    [](RemoverTest *) {
                      fake_companion::set_behaviour(fake_companion::Behaviour::kFailWithError,
                                                    G_FILE_ERROR_NOSPC);
                    },
                    [](const char *path, GError **error) {
                      return remove_key(path, "a", "x", error);
                    },
                    VEXLO_ERROR_FAILED, "Error writing file, %p, to disk. 'fake companion refused",
                    1},
        FailureCase{"companion_reports_missing_path",
                    [](RemoverTest *) {
                      fake_companion::set_behaviour(fake_companion::Behaviour::kFailWithError,
                                                    G_FILE_ERROR_NOENT);
                    },
                    [](const char *path, GError **error) {
                      return remove_key(path, "a", "x", error);
                    },
                    VEXLO_ERROR_NOT_FOUND, "Error writing file, %p, to disk. '", 1}),
    table::RowName());

// Removing the first group makes the next one first, where a key "Encoding" that is not UTF-8
// would make the whole file unreadable; the removal is refused instead.
TEST_F(RemoverTest, RefusesARemovalThatWouldNotParseBack) {
  // In the second group "Encoding" is an ordinary key, so this file loads. GLib gives the key its
  // special meaning only in the first group, which is what [second] would become.
  const std::string original = "[first]\nk=1\n[second]\nEncoding=latin1\n";
  write_bytes(file_, original);
  ErrorHolder error;
  EXPECT_FALSE(vexlo_remove_group(file_.c_str(), "first", error.out()));
  ASSERT_NE(error.get(), nullptr);
  EXPECT_EQ(error.get()->code, VEXLO_ERROR_INVALID_VALUE) << error.get()->message;
  // The refusal comes before the write, so the companion is never called and the file keeps its
  // bytes.
  EXPECT_EQ(fake_companion::call_count(), 0);
  EXPECT_EQ(read_bytes(file_), original);
}

TEST_F(RemoverTest, MissingFileIsReportedWithItsPath) {
  ErrorHolder error;
  EXPECT_FALSE(vexlo_remove_group(file_.c_str(), "g", error.out()));
  // Here the path opens the message, whereas the reader puts it after the word "File". The whole
  // text is compared, not just the start.
  expect_vexlo_error(error.get(), VEXLO_ERROR_NOT_FOUND, file_ + " file does not exist");
  EXPECT_FALSE(path_exists(file_));
  EXPECT_FALSE(vexlo_remove_key_from_group(file_.c_str(), "g", "k", nullptr));
}

class RemoverDeathTest : public RemoverTest {};

// The order of the checks is part of what is tested. With every argument null the key is reported
// first, by the public function; with a key given, the null path is reported by
// remove_data_from_file, which the group removal uses too.
TEST_F(RemoverDeathTest, MissingArgumentsAbortWithTheExpression) {
  EXPECT_DEATH(vexlo_remove_key_from_group(nullptr, nullptr, nullptr, nullptr),
               "vexlo_utility:[0-9]+:vexlo_remove_key_from_group: assertion failed: \\(key\\)");
  EXPECT_DEATH(vexlo_remove_key_from_group(nullptr, "g", "k", nullptr),
               "vexlo_utility:[0-9]+:remove_data_from_file: assertion failed: \\(filepath\\)");
  // The file was never created, so the abort also shows that the group name is checked before a
  // missing file is reported.
  EXPECT_DEATH(vexlo_remove_group(file_.c_str(), nullptr, nullptr),
               "vexlo_utility:[0-9]+:remove_data_from_file: assertion failed: \\(group_name\\)");
}

}  // namespace
