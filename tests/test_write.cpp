// Writing typed key/value pairs into one group.

#include <float.h>
#include <glib/gstdio.h>
#include <math.h>

#include <functional>

#include "support/awkward_strings.h"
#include "support/change_makers.h"
#include "support/error_check.h"
#include "support/fake_companion.h"
#include "support/library_test.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"

namespace {

using table::operator<<;

class WriterTest : public LibraryTest {
 protected:
  // Parses what the writer produced with GLib directly, independently of the library's reader.
  GKeyFile *written_key_file() {
    // The caller owns the result and frees it with g_key_file_free. Text that does not parse fails
    // the test but does not end it, so the caller still gets a key file to query.
    GKeyFile *key_file = g_key_file_new();
    const std::string text = read_bytes(file_);
    // Without G_KEY_FILE_KEEP_TRANSLATIONS, GLib drops keys such as Name[de] when they do not suit
    // the current locale, and the test of accepted names would miss them.
    EXPECT_TRUE(g_key_file_load_from_data(key_file, text.c_str(), text.size(),
                                          G_KEY_FILE_KEEP_TRANSLATIONS, nullptr))
        << text;
    return key_file;
  }
};

TEST_F(WriterTest, StoresEveryTypeExactly) {
  // A variable argument list converts nothing to the tag's type, so each value must already have
  // the C type its tag names; G_MININT64, for instance, is 64 bits wide. A NULL where the next key
  // would stand ends the list.
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(
      nullptr, file_.c_str(), "values",
      "flag", G_TYPE_BOOLEAN, TRUE,
      "off", G_TYPE_BOOLEAN, FALSE,
      "int_min", G_TYPE_INT, G_MININT,
      "int_max", G_TYPE_INT, G_MAXINT,
      "int64_min", G_TYPE_INT64, G_MININT64,
      "int64_max", G_TYPE_INT64, G_MAXINT64,
      "uint64_max", G_TYPE_UINT64, G_MAXUINT64,
      "ratio", G_TYPE_DOUBLE, 0.1,
      "name", G_TYPE_STRING, "sensor",
      NULL));

  const std::string text = read_bytes(file_);
  // Integers are expected at both ends of their range. The double 0.1 is expected with 17
  // significant digits, which is enough to get the same double back.
  for (const char *line : {"[values]\n", "flag=true\n", "off=false\n", "int_min=-2147483648\n",
                           "int_max=2147483647\n", "int64_min=-9223372036854775808\n",
                           "int64_max=9223372036854775807\n", "uint64_max=18446744073709551615\n",
                           "ratio=0.10000000000000001\n", "name=sensor\n"})
    EXPECT_NE(text.find(line), std::string::npos) << "missing " << line << "in:\n" << text;
}

class WriterDoubles : public WriterTest, public ::testing::WithParamInterface<double> {};

TEST_P(WriterDoubles, ReadBackBitForBit) {
  const double value = GetParam();
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, file_.c_str(), "g", "d",
                                                       G_TYPE_DOUBLE, value, NULL));
  GKeyFile *key_file = written_key_file();
  GError *error = nullptr;
  // g_key_file_get_double returns 0.0 when it fails, which would look right in the row for 0.0.
  // That is why the error is checked as well as the value.
  const double read = g_key_file_get_double(key_file, "g", "d", &error);
  EXPECT_EQ(error, nullptr) << read_bytes(file_);
  // Compares bytes because == takes 0.0 and -0.0 for equal, so a lost sign would go unseen.
  EXPECT_EQ(memcmp(&read, &value, sizeof value), 0) << read_bytes(file_);
  g_clear_error(&error);
  g_key_file_free(key_file);
}

// The rows hold both zeros, numbers without an exact binary form, the largest double of either
// sign, the smallest normal one and 5e-324, the smallest subnormal.
INSTANTIATE_TEST_SUITE_P(Values, WriterDoubles,
                         ::testing::Values(0.0, -0.0, 0.1, 1.0 / 3.0, -2.5e-300, DBL_MAX, -DBL_MAX,
                                           DBL_MIN, 5e-324, 123456789.123456789, M_PI));

struct StringCase {
  const char *name;
  const char *value;
};

class WriterStrings : public WriterTest, public ::testing::WithParamInterface<StringCase> {};

// Reads through GLib's string getter, which undoes backslash escapes but knows nothing of the
// library's quote convention. Rows for this suite therefore must not hold a string that is wrapped
// in quotes; WriterRoundTrip goes through the library's own reader.
TEST_P(WriterStrings, SurviveTheKeyFileEscaping) {
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, file_.c_str(), "g", "s",
                                                       G_TYPE_STRING, GetParam().value, NULL));
  GKeyFile *key_file = written_key_file();
  gchar *read = g_key_file_get_string(key_file, "g", "s", nullptr);
  EXPECT_STREQ(read, GetParam().value) << read_bytes(file_);
  g_free(read);
  g_key_file_free(key_file);
}

// In C:\dir\n the backslash and the n are two characters and must not come back as a line break.
// Form feed and vertical tab stand only inside or at the end of a value here, because a string
// that starts with one is refused, as WriterRefusal shows.
INSTANTIATE_TEST_SUITE_P(
    Values, WriterStrings,
    ::testing::Values(StringCase{"empty", ""}, StringCase{"newlines", "line 1\nline 2\r\n"},
                      StringCase{"tabs", "\tcol\tcol\t"}, StringCase{"backslashes", "C:\\dir\\n"},
                      StringCase{"leading_spaces", "   indented"},
                      StringCase{"trailing_spaces", "padded   "},
                      StringCase{"quotes", "say \"hi\" and 'bye'"},
                      StringCase{"comment_and_brackets", "#not a comment [nor a group]"},
                      StringCase{"equals", "a=b=c"}, StringCase{"utf8", "Grüße, 世界"},
                      StringCase{"semicolons", "a;b;c"},
                      StringCase{"inner_form_feed_and_vertical_tab", "a\fb\vc\f"},
                      StringCase{"leading_newline_and_carriage_return", "\n\rtext"}),
    table::RowName());

using awkward::AwkwardString;
using awkward::kAwkwardStrings;

class WriterRoundTrip : public WriterTest, public ::testing::WithParamInterface<AwkwardString> {};

// What is written reads back exactly, through the library's reader and its quote convention.
TEST_P(WriterRoundTrip, ReadsBackExactly) {
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, file_.c_str(), "g", "s",
                                                       G_TYPE_STRING, GetParam().value, NULL));
  // Checks the stored text before reading it back. A mistake in the writer that the reader happens
  // to undo would pass the second comparison but not this one.
  EXPECT_EQ(read_bytes(file_), std::string("[g]\ns=") + GetParam().stored + "\n");

  gchar *read = nullptr;
  ErrorHolder error;
  ASSERT_TRUE(vexlo_get_key_value_pairs_from_group(error.out(), file_.c_str(), "g", "s",
                                                   G_TYPE_STRING, &read, NULL))
      << error.get()->message;
  EXPECT_STREQ(read, GetParam().value) << read_bytes(file_);
  g_free(read);
}

INSTANTIATE_TEST_SUITE_P(Strings, WriterRoundTrip, ::testing::ValuesIn(kAwkwardStrings),
                         table::RowName());

// A call that is refused writes nothing: the file stays byte for byte as it was.
struct RefusalCase {
  const char *name;
  // A std::function and not a plain pointer, because the helpers below build lambdas that capture
  // the text under test.
  std::function<gboolean(const char *path, GError **error)> call;
  std::string message;
};

class WriterRefusal : public WriterTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(WriterRefusal, ChangesNothingOnDisk) {
  const std::string original = "# kept\n[g]\nold=1\n";
  write_bytes(file_, original);
  // The names in the directory are taken before the call, so that a file left beside the target is
  // noticed as well as a change in the target itself.
  const std::vector<std::string> names_before = list_dir(dir());
  ErrorHolder error;

  EXPECT_FALSE(GetParam().call(file_.c_str(), error.out()));

  expect_vexlo_error(error.get(), VEXLO_ERROR_INVALID_VALUE, GetParam().message);
  EXPECT_EQ(fake_companion::call_count(), 0);
  expect_untouched(file_, original, dir(), names_before);
}

// Puts a valid integer pair ahead of the string, so a writer that stored pairs as it went would
// already have changed something when it met the bad one. A null @value does not end the list,
// since the end is looked for only where a key is due.
gboolean write_string(const char *path, const char *group, const char *key, const char *value,
                      GError **error) {
  return vexlo_set_group_name_and_key_value_pairs(error, path, group, "before", G_TYPE_INT, 1, key,
                                                  G_TYPE_STRING, value, NULL);
}

// The string @value under key "s" of group "g", after a valid pair.
RefusalCase string_refused(const char *name, const char *value, const char *message) {
  // The lambda keeps the pointer and not a copy of the text. The rows pass literals or null, which
  // stay valid until the test runs.
  return {name,
          [value](const char *path, GError **error) {
            return write_string(path, "g", "s", value, error);
          },
          message};
}

// The key and value are valid, so only the group can be the reason for a refusal. The message
// repeats the name as given; for the empty name it ends in the space after "name".
RefusalCase group_refused(const char *name, const char *group) {
  return {name,
          [group](const char *path, GError **error) {
            return write_string(path, group, "k", "v", error);
          },
          std::string("Invalid group name ") + group};
}

// The counterpart of group_refused, with a valid group and value around the key under test.
RefusalCase key_refused(const char *name, const char *key) {
  return {name,
          [key](const char *path, GError **error) {
            return write_string(path, "g", key, "v", error);
          },
          std::string("Invalid key name ") + key};
}

// The refused names use characters that have a role in key-file syntax: brackets mark groups and
// locales, an equals sign ends a key, # opens a comment, and blanks at the ends of a key would not
// survive parsing. AcceptsNamesThatReadBackAsThemselves holds the counterparts that are allowed.
INSTANTIATE_TEST_SUITE_P(
    Calls, WriterRefusal,
    ::testing::Values(
        RefusalCase{"unsupported_uint_after_valid_pairs",
                    [](const char *path, GError **error) {
                      // Two good pairs come first, so the refusal of the third also has to undo or
                      // hold back what they asked for.
                      return vexlo_set_group_name_and_key_value_pairs(
                          error, path, "g", "a", G_TYPE_INT, 1, "b", G_TYPE_BOOLEAN, TRUE, "c",
                          G_TYPE_UINT, 5u, NULL);
                    },
                    "Invalid GType"},
        RefusalCase{"unsupported_float",
                    [](const char *path, GError **error) {
                      // A float argument is promoted to double in a variable argument list, so 1.5
                      // has the right type for it; it is the tag that is refused.
                      return vexlo_set_group_name_and_key_value_pairs(error, path, "g", "f",
                                                                      G_TYPE_FLOAT, 1.5, NULL);
                    },
                    "Invalid GType"},
        // Triples are taken strictly in order: the refusal comes before the invalid tag.
        RefusalCase{"unsupported_before_invalid_tag",
                    [](const char *path, GError **error) {
                      // Reaching G_TYPE_INVALID aborts the program, as WriterDeathTest shows.
                      // Getting an ordinary error back therefore proves that the writer stopped at
                      // b.
                      return vexlo_set_group_name_and_key_value_pairs(
                          error, path, "g", "a", G_TYPE_INT, 1, "b", G_TYPE_CHAR, 'x', "c",
                          G_TYPE_INVALID, 0, NULL);
                    },
                    "Invalid GType"},
        string_refused("string_not_utf8", "caf\xe9", "String not UTF-8"),
        string_refused("null_string", nullptr, "String not UTF-8"),
        RefusalCase{"mode_valid_but_string_refused",
                    [](const char *path, GError **error) {
                      // The mode 0600 is acceptable, so this gets past the mode check and the
                      // refusal comes from the string.
                      return vexlo_set_group_name_and_key_value_pairs_mode(
                          error, path, 0600, "g", "s", G_TYPE_STRING, "\xff", NULL);
                    },
                    "String not UTF-8"},
        string_refused("string_with_leading_form_feed", "\fpage",
                       "String value of key s would not read back as written"),
        string_refused("string_with_leading_vertical_tab", "\v",
                       "String value of key s would not read back as written"),
        group_refused("group_empty", ""), group_refused("group_open_bracket", "a[b"),
        group_refused("group_close_bracket", "a]b"), group_refused("group_newline", "a\nb"),
        group_refused("group_delete_char", "a\x7f"), key_refused("key_empty", ""),
        key_refused("key_equals", "a=b"), key_refused("key_open_bracket", "a[b"),
        key_refused("key_close_bracket", "a]b"), key_refused("key_unclosed_locale", "Name[de"),
        key_refused("key_empty_locale", "Name[]"), key_refused("key_locale_only", "[de]"),
        key_refused("key_bad_locale_char", "Name[d e]"), key_refused("key_leading_space", " a"),
        key_refused("key_trailing_space", "a "), key_refused("key_newline", "a\nb"),
        key_refused("key_trailing_tab", "a\t"), key_refused("key_carriage_return", "a\r"),
        key_refused("key_comment_mark", "#a")),
    table::RowName());

// Near misses of the refused names: a # that is not the first character, a space inside the name,
// a complete locale suffix, one with a modifier after @, and a letter outside ASCII.
TEST_F(WriterTest, AcceptsNamesThatReadBackAsThemselves) {
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(
      nullptr, file_.c_str(), "Wi Fi #2", "Name[de]", G_TYPE_STRING, "Hallo", "Name[sr@latin]",
      G_TYPE_STRING, "Zdravo", "with space", G_TYPE_INT, 1, "a#b", G_TYPE_INT, 2, "Gerät",
      G_TYPE_INT, 3, NULL));
  GKeyFile *key_file = written_key_file();
  gsize count = 0;
  gchar **keys = g_key_file_get_keys(key_file, "Wi Fi #2", &count, nullptr);
  ASSERT_NE(keys, nullptr) << read_bytes(file_);
  // count leaves out the closing null, so keys + count is the proper end of the range. The strings
  // are copied, so the comparison does not depend on the GLib array freed below.
  std::vector<std::string> names(keys, keys + count);
  EXPECT_EQ(names, (std::vector<std::string>{"Name[de]", "Name[sr@latin]", "with space", "a#b",
                                             "Gerät"}));
  g_strfreev(keys);
  g_key_file_free(key_file);
}

struct ModeCase {
  const char *name;
  std::function<gboolean(const char *path, GError **error)> call;
  gint expected_mode;
};

class WriterMode : public WriterTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(WriterMode, HandsTheModeToTheWriteForNewAndExistingFiles) {
  for (bool existing : {false, true}) {
    // Clears the record in each round, so that the single write expected below is the one of this
    // round.
    fake_companion::reset();
    if (existing) {
      // Puts back a group without k. The first round stored k=1, and with that still in the file
      // the second call would have nothing to change and would make no write at all.
      write_bytes(file_, "[g]\n");
      // 0600 differs from the mode that two of the three rows expect, so a writer that took over
      // the existing file's mode would be caught there.
      ASSERT_EQ(g_chmod(file_.c_str(), 0600), 0);
    }
    ASSERT_TRUE(GetParam().call(file_.c_str(), nullptr));
    ASSERT_EQ(fake_companion::call_count(), 1);
    EXPECT_EQ(fake_companion::last_call().mode, GetParam().expected_mode)
        << (existing ? "existing file" : "new file");
  }
}

// The decimal 432 in the first row is octal 0660: 6 * 64 + 6 * 8 = 384 + 48.
INSTANTIATE_TEST_SUITE_P(
    Writers, WriterMode,
    ::testing::Values(
        ModeCase{"default_0660",
                 [](const char *path, GError **error) {
                   return vexlo_set_group_name_and_key_value_pairs(error, path, "g", "k",
                                                                   G_TYPE_INT, 1, NULL);
                 },
                 432},
        ModeCase{"caller_0600",
                 [](const char *path, GError **error) {
                   return vexlo_set_group_name_and_key_value_pairs_mode(error, path, 0600, "g",
                                                                        "k", G_TYPE_INT, 1, NULL);
                 },
                 0600},
        ModeCase{"caller_value_passed_unmasked",
                 [](const char *path, GError **error) {
                   // 0100644 carries the type bits of a regular file above the permissions 0644.
                   // The whole number must arrive at the write, with nothing masked off on the
                   // way.
                   return vexlo_set_group_name_and_key_value_pairs_mode(
                       error, path, 0100644, "g", "k", G_TYPE_INT, 1, NULL);
                 },
                 0100644}),
    table::RowName());

class WriterBadMode : public WriterTest, public ::testing::WithParamInterface<gint> {};

TEST_P(WriterBadMode, IsRefusedBeforeAnyPointerIsLookedAt) {
  ErrorHolder error;
  // The path and the group are both null, and either would abort once the writer looked at it. An
  // ordinary error thus shows that the mode is checked first.
  EXPECT_FALSE(vexlo_set_group_name_and_key_value_pairs_mode(error.out(), nullptr, GetParam(),
                                                             nullptr, NULL));
  expect_vexlo_error(error.get(), VEXLO_ERROR_INVALID_VALUE,
                     "Invalid file mode " + std::to_string(GetParam()));
  EXPECT_EQ(fake_companion::call_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, WriterBadMode, ::testing::Values(0, -1, G_MININT));

TEST_F(WriterTest, CreatesANewFileWithTheOneGroup) {
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, file_.c_str(), "network",
                                                       "port", G_TYPE_INT, 8080, NULL));
  EXPECT_EQ(fake_companion::last_call().path, file_);
  // The fake records the contents and also puts the file in place, so the record and the bytes on
  // disk must agree.
  EXPECT_EQ(fake_companion::last_call().contents, "[network]\nport=8080\n");
  EXPECT_EQ(read_bytes(file_), "[network]\nport=8080\n");
}

// The key-file layer sets a file's opening comment off with one blank line; after that, rewrites
// are stable, so a file keeps its comments and translations through any number of updates.
TEST_F(WriterTest, UpdatesInPlaceKeepingEverythingElse) {
  write_bytes(file_,
              "# Device settings\n\n[display]\n# shown at boot\nName=Hello\nName[de]=Hallo\n"
              "Name[fr]=Bonjour\n\n[net]\nport=1\nhost=a\n");
  // The first round adds new and the second finds it there. A key added twice, or a blank line
  // gained with each call, would show in the comparison after the loop.
  for (gint port : {2, 3}) {
    // port is given twice in one call and the later value wins, so 1000 must not be left in the
    // file.
    ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, file_.c_str(), "net", "port",
                                                         G_TYPE_INT, 1000, "port", G_TYPE_INT,
                                                         port, "new", G_TYPE_BOOLEAN, TRUE, NULL));
  }
  EXPECT_EQ(read_bytes(file_),
            "# Device settings\n\n[display]\n# shown at boot\nName=Hello\nName[de]=Hallo\n"
            "Name[fr]=Bonjour\n\n[net]\nport=3\nhost=a\nnew=true\n");
}

// ---- A new key goes directly below its group's last key --------------------------------------

struct CommentCase {
  const char *name;
  const char *before;
  const char *group;
  const char *key;  // set to "2"
  const char *after;
};

class WriterComments : public WriterTest, public ::testing::WithParamInterface<CommentCase> {};

// Both writers, the pairs' and the change list's (which the tool uses), give the same bytes.
TEST_P(WriterComments, NewKeysGoRightBelowTheLastKeyOfTheirGroup) {
  write_bytes(file_, GetParam().before);
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, file_.c_str(), GetParam().group,
                                                       GetParam().key, G_TYPE_STRING, "2", NULL));
  EXPECT_EQ(read_bytes(file_), GetParam().after) << "written by the pairs' writer";

  write_bytes(file_, GetParam().before);
  const VexloChange change = VEXLO_CHANGE_SET_STRING(GetParam().group, GetParam().key, "2");
  ASSERT_TRUE(vexlo_apply_changes(file_.c_str(), &change, 1, VEXLO_MODE_POLICY_KEEP, 0, nullptr,
                                  nullptr));
  EXPECT_EQ(read_bytes(file_), GetParam().after) << "written by the change list";
}

// Every line but the new one is what the key-file layer writes for the file as it is, which sets
// each header off with a blank line, but for a comment block directly above a header, which stays
// there.
INSTANTIATE_TEST_SUITE_P(
    Files, WriterComments,
    ::testing::Values(
        CommentCase{"next_comment_right_below_the_keys", "[a]\nk=1\n# about b\n[b]\nn=1\n", "a",
                    "new", "[a]\nk=1\nnew=2\n# about b\n[b]\nn=1\n"},
        CommentCase{"next_comment_after_a_blank_line", "[a]\nk=1\n\n# about b\n[b]\nn=1\n", "a",
                    "new", "[a]\nk=1\nnew=2\n\n# about b\n[b]\nn=1\n"},
        CommentCase{"comment_then_blank_line_in_a_group_without_keys",
                    "[styling]\n# no syntax highlighting yet\n\n[settings]\na=1\n", "styling",
                    "X", "[styling]\nX=2\n# no syntax highlighting yet\n\n[settings]\na=1\n"},
        CommentCase{"next_comment_of_several_lines",
                    "[a]\nk=1\n\n# one\n#\n# three\n[b]\nn=1\n", "a", "new",
                    "[a]\nk=1\nnew=2\n\n# one\n#\n# three\n[b]\nn=1\n"},
        CommentCase{"blank_lines_only", "[a]\nk=1\n\n\n[b]\nn=1\n", "a", "new",
                    "[a]\nk=1\nnew=2\n\n\n[b]\nn=1\n"},
        CommentCase{"indented_comment_and_white_space_line",
                    "[a]\nk=1\n  # about b\n \t\n[b]\nn=1\n", "a", "new",
                    "[a]\nk=1\nnew=2\n  # about b\n \t\n\n[b]\nn=1\n"},
        CommentCase{"group_without_keys", "[a]\n# about b\n[b]\nn=1\n", "a", "new",
                    "[a]\nnew=2\n# about b\n[b]\nn=1\n"},
        CommentCase{"comment_of_a_key_stays_with_it",
                    "[a]\n# about k\nk=1\n\n# about b\n[b]\nn=1\n", "a", "new",
                    "[a]\n# about k\nk=1\nnew=2\n\n# about b\n[b]\nn=1\n"},
        CommentCase{"translations_count_as_keys", "[a]\nk=1\nk[de]=eins\n# about b\n[b]\n", "a",
                    "new", "[a]\nk=1\nk[de]=eins\nnew=2\n# about b\n[b]\n"},
        CommentCase{"middle_group", "[a]\nk=1\n\n# about b\n[b]\nn=1\n\n# about c\n[c]\nz=3\n",
                    "b", "new",
                    "[a]\nk=1\n\n# about b\n[b]\nn=1\nnew=2\n\n# about c\n[c]\nz=3\n"},
        CommentCase{"first_group_below_the_opening_comment", "# top\n[a]\nk=1\n\n[b]\n", "a",
                    "new", "# top\n[a]\nk=1\nnew=2\n\n[b]\n"},
        CommentCase{"group_that_appears_twice", "[a]\nk=1\n[b]\nn=1\n[a]\nm=2\n", "a", "new",
                    "[a]\nk=1\nm=2\nnew=2\n\n[b]\nn=1\n"},
        CommentCase{"existing_key_moves_nothing", "[a]\nk=1\n# about b\n[b]\nn=1\n", "a", "k",
                    "[a]\nk=2\n# about b\n[b]\nn=1\n"},
        CommentCase{"last_group_closing_comment", "[a]\nk=1\n\n[b]\nn=1\n# end\n", "b", "new",
                    "[a]\nk=1\n\n[b]\nn=1\nnew=2\n# end\n"},
        CommentCase{"last_group_trailing_blank_lines", "[a]\nk=1\n\n[b]\nn=1\n\n\n", "b", "new",
                    "[a]\nk=1\n\n[b]\nn=1\nnew=2\n\n\n"},
        CommentCase{"last_group_without_keys", "[a]\nk=1\n\n[b]\n\n", "b", "new",
                    "[a]\nk=1\n\n[b]\nnew=2\n\n"},
        CommentCase{"new_group", "[a]\nk=1\n\n# about b\n[b]\nn=1\n", "c", "new",
                    "[a]\nk=1\n\n# about b\n[b]\nn=1\n\n[c]\nnew=2\n"},
        // The parser drops a carriage return at the end of a line, so the value "x\r" would not
        // come back from a text with the key moved: the layer's own placement is kept instead.
        CommentCase{"value_ending_in_a_carriage_return", "[a]\nk=x\r\r\n# c\n[b]\n", "a", "new",
                    "[a]\nk=x\r\n# c\nnew=2\n\n[b]\n"}),
    table::RowName());

// Several new keys stand in the order they were given, the one set twice with its last value.
TEST_F(WriterTest, SeveralNewKeysKeepTheirOrder) {
  const char *const before = "[a]\nk=1\n\n# about b\n[b]\nn=1\n";
  const char *const after = "[a]\nk=1\nx=5\ny=true\nk2=2\n\n# about b\n[b]\nn=1\n";
  write_bytes(file_, before);
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(
      nullptr, file_.c_str(), "a", VEXLO_SET_INT("x", 4), VEXLO_SET_BOOLEAN("y", TRUE),
      VEXLO_SET_INT("x", 5), VEXLO_SET_INT("k2", 2), NULL));
  EXPECT_EQ(read_bytes(file_), after);

  write_bytes(file_, before);
  const VexloChange changes[] = {
      VEXLO_CHANGE_SET_INT("a", "x", 4), VEXLO_CHANGE_SET_BOOLEAN("a", "y", TRUE),
      VEXLO_CHANGE_SET_INT("b", "n", 1), VEXLO_CHANGE_SET_INT("a", "x", 5),
      VEXLO_CHANGE_SET_INT("a", "k2", 2)};
  ASSERT_TRUE(vexlo_apply_changes(file_.c_str(), changes, G_N_ELEMENTS(changes),
                                  VEXLO_MODE_POLICY_KEEP, 0, nullptr, nullptr));
  EXPECT_EQ(read_bytes(file_), after);
}

// README promises that a removed group takes its comment along; a key added to the group before it
// must not have made that comment part of the earlier group.
TEST_F(WriterTest, ARemovedGroupTakesItsCommentAfterAKeyWasAddedAbove) {
  write_bytes(file_, "[a]\nk=1\n# about b\n[b]\nn=1\n");
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, file_.c_str(), "a", "new",
                                                       G_TYPE_INT, 2, NULL));
  ASSERT_TRUE(vexlo_remove_group(file_.c_str(), "b", nullptr));
  // Looks for the comment's text anywhere in the file, so it would be found whichever group it had
  // ended up in.
  EXPECT_EQ(read_bytes(file_).find("about b"), std::string::npos) << read_bytes(file_);
}

// The rule a new key's line follows: @layer_text (what the key-file layer writes for a file) with
// @line put directly below the last key line of @group's section, or below its header.
std::string with_line_below_last_key(const std::string &layer_text, const std::string &group,
                                     const std::string &line) {
  const std::string header = "[" + group + "]\n";
  std::size_t below = std::string::npos;
  for (std::size_t start = 0; start < layer_text.size();) {
    const std::size_t next = layer_text.find('\n', start) + 1;
    const std::string this_line = layer_text.substr(start, next - start);
    if (this_line[0] == '[') {
      if (below != std::string::npos)
        break;
      if (this_line == header)
        below = next;
    } else if (below != std::string::npos && this_line[0] != '#' &&
               !g_ascii_isspace(this_line[0])) {
      below = next;
    }
    start = next;
  }
  return layer_text.substr(0, below) + line + layer_text.substr(below);
}

// Whether the line that starts at @start of @text is a comment line.
bool is_comment_line_at(const std::string &text, std::size_t start) {
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
    ++start;
  return start < text.size() && text[start] == '#';
}

// @layer_text, the key-file layer's text of @original, with a comment block that stood directly
// above a header in @original directly above it again: the layer sets it off with a blank line.
std::string with_comment_blocks_above_their_headers(const std::string &original,
                                                    std::string layer_text) {
  for (std::size_t header = layer_text.find("\n\n["); header != std::string::npos;
       header = layer_text.find("\n\n[", header + 1)) {
    const std::size_t line_start = layer_text.rfind('\n', header - 1);
    const std::size_t comment = line_start == std::string::npos ? 0 : line_start + 1;
    const std::size_t name_start = header + 2;
    const std::string header_line =
        layer_text.substr(name_start, layer_text.find('\n', name_start) - name_start + 1);
    const std::size_t in_original = ("\n" + original).find("\n" + header_line);
    if (!is_comment_line_at(layer_text, comment) || in_original == std::string::npos ||
        in_original == 0)
      continue;
    const std::size_t above = original.rfind('\n', in_original - 2);
    if (is_comment_line_at(original, above == std::string::npos ? 0 : above + 1))
      layer_text.erase(header + 1, 1);
  }
  return layer_text;
}

// The number of header lines of @text: more than its groups where a group has several sections.
gsize count_header_lines(const std::string &text) {
  gsize headers = 0;
  for (gsize at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    const gsize start = text.find_first_not_of(" \t", at);
    headers += start != std::string::npos && text[start] == '[';
    if (text.find('\n', at) == std::string::npos)
      break;
  }
  return headers;
}

// Every file of the parameter-file corpus that parses, with a new key added to each group in turn
// by both writers, compared byte for byte with the rule. Files with a group in several sections,
// which a change merges into its first one, have exact rows of their own
// (tests/test_comments.cpp).
TEST_F(WriterTest, TheCorpusGetsEachNewKeyRightBelowItsGroupsLastKey) {
  const char *corpus = g_getenv("VEXLO_TEST_CORPUS");
  ASSERT_NE(corpus, nullptr);
  GDir *directory = g_dir_open(corpus, 0, nullptr);
  ASSERT_NE(directory, nullptr) << corpus;
  int groups_checked = 0;
  while (const gchar *name = g_dir_read_name(directory)) {
    const std::string original = read_bytes(std::string(corpus) + "/" + name);
    GKeyFile *before = g_key_file_new();
    const GKeyFileFlags flags =
        static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
    if (original.find('\0') == std::string::npos &&
        g_key_file_load_from_data(before, original.c_str(), original.size(), flags, nullptr)) {
      gchar *serialised = g_key_file_to_data(before, nullptr, nullptr);
      const std::string layer_text = with_comment_blocks_above_their_headers(original, serialised);
      g_free(serialised);
      gsize group_count = 0;
      gchar **groups = g_key_file_get_groups(before, &group_count);
      const bool split_group = count_header_lines(original) > group_count;
      for (gchar **group = groups; !split_group && *group != nullptr; ++group) {
        if (g_key_file_has_key(before, *group, "vexlo-new-key", nullptr))
          continue;
        write_bytes(file_, original);
        if (!vexlo_set_group_name_and_key_value_pairs(nullptr, file_.c_str(), *group,
                                                      VEXLO_SET_INT("vexlo-new-key", 1), NULL))
          continue;  // a group name the writer refuses, or a file it does not rewrite
        ++groups_checked;
        const std::string expected =
            with_line_below_last_key(layer_text, *group, "vexlo-new-key=1\n");
        EXPECT_EQ(read_bytes(file_), expected) << name << ": a key added to [" << *group << "]";
        write_bytes(file_, original);
        const VexloChange change = VEXLO_CHANGE_SET_INT(*group, "vexlo-new-key", 1);
        ASSERT_TRUE(vexlo_apply_changes(file_.c_str(), &change, 1, VEXLO_MODE_POLICY_KEEP, 0,
                                        nullptr, nullptr));
        EXPECT_EQ(read_bytes(file_), expected) << name << ": a change to [" << *group << "]";
      }
      g_strfreev(groups);
    }
    g_key_file_free(before);
  }
  g_dir_close(directory);
  EXPECT_GT(groups_checked, 20);
}

TEST_F(WriterTest, EmptyListCreatesAFileButChangesNoExistingOne) {
  // Without pairs the group is not created either: the new file is empty, with no [g] line, though
  // it still takes one write to make it.
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, file_.c_str(), "g", NULL));
  EXPECT_EQ(read_bytes(file_), "");
  EXPECT_EQ(fake_companion::call_count(), 1);

  write_bytes(file_, "[a]\nk=1\n");
  // Gives the file the plain writer's default mode beforehand. With another mode a change of mode
  // would be due, and the count of 0 below could not hold.
  ASSERT_EQ(g_chmod(file_.c_str(), 0660), 0);
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, file_.c_str(), "g", NULL));
  EXPECT_EQ(read_bytes(file_), "[a]\nk=1\n");
  // Still the one write that created the file, so the second call added none.
  EXPECT_EQ(fake_companion::call_count(), 1);
  EXPECT_EQ(fake_companion::mode_call_count(), 0);
}

// ---- No write when nothing changes ---------------------------------------------------------------

struct UnchangedCase {
  const char *name;
  const char *before;
  mode_t permissions;  // of the file before the call
  gint mode;           // the call's mode; 0 for the plain writer
  const char *value;   // set as k's string value, after k was set to "other" when that is true
  bool other_first;
  int writes;          // replaces of the file expected
  int mode_changes;    // changes of its mode alone expected
  mode_t after;        // the file's permissions afterwards
  const char *after_text;
};

class WriterUnchanged : public WriterTest, public ::testing::WithParamInterface<UnchangedCase> {};

TEST_P(WriterUnchanged, WritesOnlyWhatDiffers) {
  const UnchangedCase &row = GetParam();
  write_bytes(file_, row.before);
  ASSERT_EQ(g_chmod(file_.c_str(), row.permissions), 0);
  // k is set twice in the one call. Where other_first is false, both pairs carry the same value,
  // so a single form of the call serves all the rows.
  const char *first = row.other_first ? "other" : row.value;
  ErrorHolder error;

  // Zero can stand for the plain writer in the table because the mode writer refuses it as a mode.
  ASSERT_TRUE(row.mode == 0
                  ? vexlo_set_group_name_and_key_value_pairs(error.out(), file_.c_str(), "g", "k",
                                                             G_TYPE_STRING, first, "k",
                                                             G_TYPE_STRING, row.value, NULL)
                  : vexlo_set_group_name_and_key_value_pairs_mode(
                        error.out(), file_.c_str(), row.mode, "g", "k", G_TYPE_STRING, first, "k",
                        G_TYPE_STRING, row.value, NULL))
      << error.get()->message;

  EXPECT_EQ(fake_companion::call_count(), row.writes);
  EXPECT_EQ(fake_companion::mode_call_count(), row.mode_changes);
  if (row.mode_changes > 0) {
    // A row without a mode of its own expects the plain writer's default.
    EXPECT_EQ(fake_companion::last_mode_call().mode, row.mode == 0 ? 0660 : row.mode);
  }
  GStatBuf status;
  ASSERT_EQ(g_stat(file_.c_str(), &status), 0);
  // The mask 07777 drops the type bits but keeps the set-id bits beside the permissions, so the
  // row that starts at 02660 can show that the bit is gone.
  EXPECT_EQ(status.st_mode & 07777, row.after);
  EXPECT_EQ(read_bytes(file_), row.after_text);
}

// After the true or false in each row come the replacements and then the mode changes expected. In
// same_value_other_mode, k=v is stored already but the file has 0600, so the plain writer makes 0
// replacements and 1 mode change, which leaves it at 0660.
INSTANTIATE_TEST_SUITE_P(
    Files, WriterUnchanged,
    ::testing::Values(
        UnchangedCase{"same_value_same_mode", "[g]\nk=v\n", 0660, 0, "v", false, 0, 0, 0660,
                      "[g]\nk=v\n"},
        UnchangedCase{"same_value_other_mode", "[g]\nk=v\n", 0600, 0, "v", false, 0, 1, 0660,
                      "[g]\nk=v\n"},
        UnchangedCase{"same_value_callers_mode", "[g]\nk=v\n", 0600, 0600, "v", false, 0, 0, 0600,
                      "[g]\nk=v\n"},
        // Only the permission bits of a mode are applied, so the type bits make no difference.
        UnchangedCase{"same_value_mode_with_type_bits", "[g]\nk=v\n", 0644, 0100644, "v", false,
                      0, 0, 0644, "[g]\nk=v\n"},
        // A replace would drop a set-id bit, so the mode alone is changed to what it would give.
        UnchangedCase{"same_value_set_id_bit", "[g]\nk=v\n", 02660, 0, "v", false, 0, 1, 0660,
                      "[g]\nk=v\n"},
        // A rewrite would only change the layout, which is no change of the file's settings.
        UnchangedCase{"same_value_other_layout", "[g]\nk = v\n\n\n[h]\n", 0660, 0, "v", false, 0,
                      0, 0660, "[g]\nk = v\n\n\n[h]\n"},
        // Changed and changed back within the call: the text is the file's.
        UnchangedCase{"changed_and_back", "[g]\nk=v\n", 0660, 0, "v", true, 0, 0, 0660,
                      "[g]\nk=v\n"},
        UnchangedCase{"other_value", "[g]\nk=v\n", 0660, 0, "w", false, 1, 0, 0660,
                      "[g]\nk=w\n"},
        UnchangedCase{"new_key", "[g]\nother=v\n", 0660, 0, "v", false, 1, 0, 0660,
                      "[g]\nother=v\nk=v\n"}),
    table::RowName());

// ---- A value the key already holds, as the typed setters would store it ------------------------

// One typed value and the text its key holds in the file before the call. What the call must do is
// decided by GLib alone: the value is stored on the file's key file with the key-file layer's typed
// setter, and only a key whose text that changes is a change.
struct StoredTextCase {
  const char *name;
  GType type;
  VexloValue value;
  const char *text;  // of the key in the file
  // What @text is for the value (the row's intent): what the setter stores for it, another
  // spelling of the same value as the reader reads it, or another value.
  enum Held { kSettersOwn, kSameValue, kOtherValue } held;
  // For a string that the reader would unquote: what the string setter is given instead.
  const char *string_setter_input;
};

// Makes the rows of one tag, whose value the union holds in @kMember.
template <GType kType, auto kMember>
struct RowsOf {
  template <typename Value>
  StoredTextCase operator()(const char *name, Value value, const char *text,
                            StoredTextCase::Held held,
                            const char *string_setter_input = nullptr) const {
    StoredTextCase row{name, kType, {}, text, held, string_setter_input};
    row.value.*kMember = value;
    return row;
  }
};
constexpr auto kSettersOwn = StoredTextCase::kSettersOwn;
constexpr auto kSameValue = StoredTextCase::kSameValue;
constexpr auto kOtherValue = StoredTextCase::kOtherValue;
// These constants tie each tag to its union member once, so a row cannot combine a tag with the
// wrong member.
constexpr RowsOf<G_TYPE_BOOLEAN, &VexloValue::boolean> boolean_row;
constexpr RowsOf<G_TYPE_INT, &VexloValue::integer> int_row;
constexpr RowsOf<G_TYPE_INT64, &VexloValue::int64> int64_row;
constexpr RowsOf<G_TYPE_UINT64, &VexloValue::uint64> uint64_row;
constexpr RowsOf<G_TYPE_DOUBLE, &VexloValue::number> double_row;
constexpr RowsOf<G_TYPE_STRING, &VexloValue::string> string_row;

const StoredTextCase kStoredTexts[] = {
    boolean_row("true_as_stored", TRUE, "true", kSettersOwn),
    boolean_row("true_from_another_non_zero", 7, "true", kSettersOwn),
    boolean_row("true_spelt_1", TRUE, "1", kSameValue),
    boolean_row("false_as_stored", FALSE, "false", kSettersOwn),
    boolean_row("false_spelt_0", FALSE, "0", kSameValue),
    boolean_row("false_over_true", FALSE, "true", kOtherValue),
    int_row("int_zero", 0, "0", kSettersOwn),
    int_row("int_zero_spelt_negative", 0, "-0", kSameValue),
    int_row("int_with_a_leading_zero", 5, "05", kSameValue),
    int_row("int_with_a_plus", 5, "+5", kSameValue),
    int_row("int_min", G_MININT, "-2147483648", kSettersOwn),
    int_row("int_max", G_MAXINT, "2147483647", kSettersOwn),
    int_row("int_other", 8080, "8081", kOtherValue),
    int_row("int_a_prefix_of_the_text", 808, "8080", kOtherValue),
    int_row("int_the_text_a_prefix", 8080, "808", kOtherValue),
    int64_row("int64_min", G_MININT64, "-9223372036854775808", kSettersOwn),
    int64_row("int64_max", G_MAXINT64, "9223372036854775807", kSettersOwn),
    int64_row("int64_negative", -7, "-7", kSettersOwn),
    int64_row("int64_with_a_plus", 7, "+7", kSameValue),
    uint64_row("uint64_max", G_MAXUINT64, "18446744073709551615", kSettersOwn),
    uint64_row("uint64_zero", 0, "0", kSettersOwn),
    uint64_row("uint64_with_a_leading_zero", 10, "010", kSameValue),
    double_row("double_tenth", 0.1, "0.10000000000000001", kSettersOwn),
    double_row("double_tenth_spelt_short", 0.1, "0.1", kSameValue),
    double_row("double_one", 1.0, "1", kSettersOwn),
    double_row("double_one_spelt_with_a_point", 1.0, "1.0", kSameValue),
    double_row("double_negative_zero", -0.0, "-0", kSettersOwn),
    double_row("double_zero_over_negative_zero", 0.0, "-0", kOtherValue),
    double_row("double_max", DBL_MAX, "1.7976931348623157e+308", kSettersOwn),
    double_row("double_smallest_subnormal", 5e-324, "4.9406564584124654e-324", kSettersOwn),
    double_row("double_exponent", 1e300, "1.0000000000000001e+300", kSettersOwn),
    double_row("double_exponent_spelt_short", 1e300, "1e300", kSameValue),
    double_row("double_infinity", INFINITY, "inf", kSettersOwn),
    double_row("double_negative_infinity", -INFINITY, "-inf", kSettersOwn),
    double_row("double_nan", NAN, "nan", kSettersOwn),
    string_row("string_plain", "sensor-7", "sensor-7", kSettersOwn),
    string_row("string_other", "sensor-7", "sensor-8", kOtherValue),
    string_row("string_a_prefix_of_the_text", "sensor", "sensor-7", kOtherValue),
    string_row("string_the_text_a_prefix", "sensor-7", "sensor", kOtherValue),
    string_row("string_empty", "", "", kSettersOwn),
    string_row("string_empty_over_a_value", "", "x", kOtherValue),
    string_row("string_inner_space", "a b", "a b", kSettersOwn),
    string_row("string_inner_space_escaped", "a b", "a\\sb", kSameValue),
    string_row("string_trailing_space", "x ", "x ", kSettersOwn),
    string_row("string_leading_blanks", " \t x", "\\s\\t\\sx", kSettersOwn),
    string_row("string_leading_blanks_partly_escaped", " \t x", "\\s\\t x", kSameValue),
    string_row("string_space_after_a_leading_newline", "\n x", "\\n\\sx", kSettersOwn),
    string_row("string_space_after_a_leading_newline_raw", "\n x", "\\n x", kSameValue),
    string_row("string_space_after_a_leading_backslash", "\\ x", "\\\\ x", kSettersOwn),
    string_row("string_inner_tab", "a\tb", "a\tb", kSettersOwn),
    string_row("string_inner_tab_escaped", "a\tb", "a\\tb", kSameValue),
    string_row("string_line_breaks", "1\r\n2", "1\\r\\n2", kSettersOwn),
    string_row("string_backslash", "C:\\dir", "C:\\\\dir", kSettersOwn),
    string_row("string_backslash_unescaped", "C:\\dir", "C:\\dir", kOtherValue),
    string_row("string_trailing_backslash", "a\\", "a\\\\", kSettersOwn),
    string_row("string_trailing_backslash_unescaped", "a\\", "a\\", kOtherValue),
    string_row("string_escape_letters", "\\n\\s", "\\\\n\\\\s", kSettersOwn),
    string_row("string_utf8", "Grüße, 世界", "Grüße, 世界", kSettersOwn),
    string_row("string_quoted", "\"q\"", "\"\"q\"\"", kSettersOwn, "\"\"q\"\""),
    string_row("string_quoted_held_unquoted", "\"q\"", "\"q\"", kOtherValue, "\"\"q\"\""),
    string_row("string_quoted_backslash", "'a\\tb'", "\"'a\\\\\\\\tb'\"", kSettersOwn,
               "\"'a\\\\tb'\""),
    string_row("string_quoted_backslash_escaped_once", "'a\\tb'", "\"'a\\\\tb'\"", kOtherValue,
               "\"'a\\\\tb'\""),
};

// The key is set among other lines in a layout that a rewrite changes (the spaces around '='), so
// that a call that writes shows it; a blank line sets the opening comment off, as the key-file
// layer writes it.
std::string file_holding(const char *text) {
  return std::string("# settings\n\n[g]\nbefore=1\nk = ") + text + "\nafter=2\n\n[h]\nx=3\n";
}

// What the key-file layer's typed setter makes of the file: the text the call must leave, and
// whether it must write it. A key whose text the setter leaves as it was, or that reads as the
// value already, is no change, whatever the layout; otherwise the serialised key file is written
// unless the file holds it already.
struct GlibOutcome {
  // When this is false, text is the input unchanged.
  bool written;
  std::string text;
};

GlibOutcome stored_by_glib(const std::string &before, const StoredTextCase &row) {
  GKeyFile *key_file = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_data(
      key_file, before.c_str(), before.size(),
      static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), NULL));
  gchar *old_text = g_key_file_get_value(key_file, "g", "k", NULL);
  switch (row.type) {
    case G_TYPE_BOOLEAN:
      g_key_file_set_boolean(key_file, "g", "k", row.value.boolean);
      break;
    case G_TYPE_INT:
      g_key_file_set_integer(key_file, "g", "k", row.value.integer);
      break;
    case G_TYPE_INT64:
      g_key_file_set_int64(key_file, "g", "k", row.value.int64);
      break;
    case G_TYPE_UINT64:
      g_key_file_set_uint64(key_file, "g", "k", row.value.uint64);
      break;
    case G_TYPE_DOUBLE:
      g_key_file_set_double(key_file, "g", "k", row.value.number);
      break;
    default:
      g_key_file_set_string(key_file, "g", "k",
                            row.string_setter_input ? row.string_setter_input : row.value.string);
  }
  gchar *new_text = g_key_file_get_value(key_file, "g", "k", NULL);
  GlibOutcome outcome{true, before};
  if ((old_text != NULL && strcmp(old_text, new_text) == 0) ||
      row.held == StoredTextCase::kSameValue) {
    outcome.written = false;
  } else {
    gchar *serialised = g_key_file_to_data(key_file, NULL, NULL);
    outcome.text = serialised;
    outcome.written = outcome.text != before;
    g_free(serialised);
  }
  g_free(new_text);
  g_free(old_text);
  g_key_file_free(key_file);
  return outcome;
}

// Passes the row's value as exactly the C type of its tag.
template <typename Write>
gboolean pass_typed_value(const StoredTextCase &row, Write write) {
  // The writers read each value from a variable argument list by its tag, so the union cannot be
  // passed as it is. Each branch calls @write with another argument type, which gives the lambda's
  // auto parameter exactly the type of that member.
  switch (row.type) {
    case G_TYPE_BOOLEAN:
      return write(G_TYPE_BOOLEAN, row.value.boolean);
    case G_TYPE_INT:
      return write(G_TYPE_INT, row.value.integer);
    case G_TYPE_INT64:
      return write(G_TYPE_INT64, row.value.int64);
    case G_TYPE_UINT64:
      return write(G_TYPE_UINT64, row.value.uint64);
    case G_TYPE_DOUBLE:
      return write(G_TYPE_DOUBLE, row.value.number);
    // The rows use six tags and five have a case of their own, so what arrives here is a string.
    default:
      return write(G_TYPE_STRING, row.value.string);
  }
}

struct StoringCall {
  const char *name;
  gboolean (*call)(const char *path, const StoredTextCase &row, GError **error);
};

const StoringCall kStoringCalls[] = {
    {"writer",
     [](const char *path, const StoredTextCase &row, GError **error) {
       return pass_typed_value(row, [&](GType tag, auto value) {
         return vexlo_set_group_name_and_key_value_pairs(error, path, "g", "k", tag, value, NULL);
       });
     }},
    {"mode_writer",
     [](const char *path, const StoredTextCase &row, GError **error) {
       return pass_typed_value(row, [&](GType tag, auto value) {
         return vexlo_set_group_name_and_key_value_pairs_mode(error, path, 0660, "g", "k", tag,
                                                              value, NULL);
       });
     }},
    {"changes",
     [](const char *path, const StoredTextCase &row, GError **error) {
       const VexloChange change = set_typed("g", "k", row.type, row.value);
       return vexlo_apply_changes(path, &change, 1, VEXLO_MODE_POLICY_DEFAULT, 0, NULL, error);
     }},
};

class WriterStoredText
    : public WriterTest,
      public ::testing::WithParamInterface<std::tuple<StoredTextCase, StoringCall>> {};

// Every call that stores a value leaves the same bytes as the typed setters would, and writes
// exactly when the key does not read as the value already.
TEST_P(WriterStoredText, LeavesWhatTheTypedSetterLeaves) {
  const StoredTextCase &row = std::get<0>(GetParam());
  const std::string before = file_holding(row.text);
  write_bytes(file_, before);
  ASSERT_EQ(g_chmod(file_.c_str(), 0660), 0);
  const GlibOutcome expected = stored_by_glib(before, row);
  ASSERT_EQ(expected.written, row.held == StoredTextCase::kOtherValue)
      << "the row does not test what it says";
  ErrorHolder error;

  ASSERT_TRUE(std::get<1>(GetParam()).call(file_.c_str(), row, error.out()))
      << error.get()->message;

  EXPECT_EQ(fake_companion::call_count(), expected.written ? 1 : 0);
  EXPECT_EQ(fake_companion::mode_call_count(), 0);
  EXPECT_EQ(read_bytes(file_), expected.text);
}

INSTANTIATE_TEST_SUITE_P(
    ValuesAndCalls, WriterStoredText,
    ::testing::Combine(::testing::ValuesIn(kStoredTexts), ::testing::ValuesIn(kStoringCalls)),
    [](const ::testing::TestParamInfo<std::tuple<StoredTextCase, StoringCall>> &info) {
      // Joins the two names, as in int_min_writer. GoogleTest wants names that are unique and made
      // of letters, digits and underscores, so the names in both tables have to keep to that.
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

TEST_F(WriterTest, AFailedModeChangeIsReportedAndChangesNothingElse) {
  write_bytes(file_, "[g]\nk=1\n");
  // k=1 is what the call will ask for, so the change from 0600 to the default mode is all that is
  // left to do, and that is the step made to fail.
  ASSERT_EQ(g_chmod(file_.c_str(), 0600), 0);
  fake_companion::set_mode_behaviour(fake_companion::Behaviour::kFailWithError, G_FILE_ERROR_IO);
  ErrorHolder error;

  EXPECT_FALSE(vexlo_set_group_name_and_key_value_pairs(error.out(), file_.c_str(), "g", "k",
                                                        G_TYPE_INT, 1, NULL));

  expect_vexlo_error(error.get(), VEXLO_ERROR_FAILED,
                     "Error writing file, " + file_ + ", to disk. 'fake companion refused " +
                         file_ + "'");
  // For this error the writer does not fall back on replacing the file; the next test has the one
  // that does.
  EXPECT_EQ(fake_companion::call_count(), 0);
  EXPECT_EQ(read_bytes(file_), "[g]\nk=1\n");
}

// A file whose mode the caller may not change is replaced, as before: the new version is the
// caller's own.
TEST_F(WriterTest, AModeTheCallerMayNotChangeIsReplacedInstead) {
  write_bytes(file_, "[g]\nk=1\n");
  ASSERT_EQ(g_chmod(file_.c_str(), 0600), 0);
  // This code means that the caller lacks the right to change the mode. Unlike G_FILE_ERROR_IO
  // above, it sends the writer on to a replacement.
  fake_companion::set_mode_behaviour(fake_companion::Behaviour::kFailWithError, G_FILE_ERROR_PERM);

  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, file_.c_str(), "g", "k",
                                                       G_TYPE_INT, 1, NULL));

  // The mode change is tried once before the replacement takes over.
  EXPECT_EQ(fake_companion::mode_call_count(), 1);
  ASSERT_EQ(fake_companion::call_count(), 1);
  EXPECT_EQ(fake_companion::last_call().mode, 0660);
  // The contents are the same as before; the replacement is made only to bring the new mode.
  EXPECT_EQ(fake_companion::last_call().contents, "[g]\nk=1\n");
}

// The key-file layer refuses a file whose first group has a key "Encoding" with a value other than
// UTF-8, so such a write would make the file unreadable for every later call.
TEST_F(WriterTest, RefusesAChangeThatWouldNotParseBack) {
  ErrorHolder error;
  // The file does not exist yet, so the group named here becomes the first one, which is where
  // GLib looks at this key.
  EXPECT_FALSE(vexlo_set_group_name_and_key_value_pairs(error.out(), file_.c_str(), "first",
                                                        "Encoding", G_TYPE_STRING, "latin1",
                                                        NULL));
  expect_vexlo_error_starting(
      error.get(), VEXLO_ERROR_INVALID_VALUE,
      "Error writing file, " + file_ + ", to disk. 'The new contents would not parse back: ");
  EXPECT_EQ(fake_companion::call_count(), 0);
  EXPECT_FALSE(path_exists(file_));

  // The same key is harmless as UTF-8, or in any group but the first.
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, file_.c_str(), "first",
                                                       "Encoding", G_TYPE_STRING, "utf-8", NULL));
  // The value 8859 would be refused in the first group. It passes here because [first] already
  // stands above this one.
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, file_.c_str(), "second",
                                                       "Encoding", G_TYPE_INT, 8859, NULL));
  EXPECT_EQ(read_bytes(file_), "[first]\nEncoding=utf-8\n\n[second]\nEncoding=8859\n");
}

TEST_F(WriterTest, UnparsableFileIsNotOverwritten) {
  // The second line has no equals sign, so it is neither a pair nor a comment nor a group.
  const std::string original = "[g]\nthis is no key file line\n";
  write_bytes(file_, original);
  ErrorHolder error;

  // The existing file has to parse before anything is added. Starting from an empty key file
  // instead would replace the user's text with the one new pair.
  EXPECT_FALSE(vexlo_set_group_name_and_key_value_pairs(error.out(), file_.c_str(), "g", "k",
                                                        G_TYPE_INT, 1, NULL));

  expect_vexlo_error_starting(error.get(), VEXLO_ERROR_PARSE,
                              "Error getting content from file, " + file_ + ". '");
  EXPECT_EQ(fake_companion::call_count(), 0);
  EXPECT_EQ(read_bytes(file_), original);
}

TEST_F(WriterTest, CompanionFailureWithoutErrorIsReported) {
  // The fake fails here without setting a GError, so there is no reason to quote and the message
  // ends at "to disk.", where other failures go on with the reason in quotes.
  fake_companion::set_behaviour(fake_companion::Behaviour::kFailWithoutError);
  ErrorHolder error;
  EXPECT_FALSE(vexlo_set_group_name_and_key_value_pairs(error.out(), file_.c_str(), "g", "k",
                                                        G_TYPE_INT, 1, NULL));
  expect_vexlo_error(error.get(), VEXLO_ERROR_FAILED, "Error writing file, " + file_ + ", to disk.");
}

TEST_F(WriterTest, NullErrorLocationStillFails) {
  // By GLib's convention a null location means that the caller wants no details, so the return
  // value alone has to carry the failure. The two calls take different paths: a type that is
  // refused among the pairs, and a mode that is refused before them.
  EXPECT_FALSE(vexlo_set_group_name_and_key_value_pairs(nullptr, file_.c_str(), "g", "k",
                                                        G_TYPE_UINT, 1u, NULL));
  EXPECT_FALSE(vexlo_set_group_name_and_key_value_pairs_mode(nullptr, file_.c_str(), -1, "g",
                                                             NULL));
  EXPECT_FALSE(path_exists(file_));
}

// A suite of its own because GoogleTest runs suites whose names end in DeathTest ahead of the
// others, before other tests can have started threads.
class WriterDeathTest : public WriterTest {};

TEST_F(WriterDeathTest, ProgrammingErrorsAbortWithTheExpression) {
  const char *file = file_.c_str();
  // One prefix serves both writers, since the assertions that fail are in the same _handle
  // function. The line number is matched by a pattern, so edits to the library do not break the
  // test, and the parentheses added below are escaped because the text is a regular expression.
  const std::string where = "vexlo_utility:[0-9]+:vexlo_set_group_name_and_key_value_pairs_handle: "
                            "assertion failed: ";
  // Path and group are both null, and the message names filepath, so the path is the first of the
  // two to be checked.
  EXPECT_DEATH(vexlo_set_group_name_and_key_value_pairs(nullptr, nullptr, nullptr, NULL),
               where + "\\(filepath\\)");
  EXPECT_DEATH(vexlo_set_group_name_and_key_value_pairs_mode(nullptr, file, 0600, nullptr, NULL),
               where + "\\(group_name\\)");
  // G_TYPE_INVALID as a tag is taken for a mistake in the calling program and aborts, even after a
  // good pair. A real type that is merely unsupported, such as G_TYPE_UINT, comes back as an
  // ordinary error instead.
  EXPECT_DEATH(vexlo_set_group_name_and_key_value_pairs(nullptr, file, "g", "k", G_TYPE_INT, 1,
                                                        "bad", G_TYPE_INVALID, 0, NULL),
               where + "\\(value_type != G_TYPE_INVALID\\)");
}

}  // namespace
