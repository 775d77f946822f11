// Listing every key of one group with its value, from one load of the file.

#include <glib/gstdio.h>

#include <string>
#include <vector>

#include "support/awkward_strings.h"
#include "support/error_check.h"
#include "support/fake_companion.h"
#include "support/library_test.h"
#include "support/strv.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"

namespace {

using table::operator<<;

// What the key listing gives for @group.
std::vector<std::string> listed_keys(const std::string &file, const char *group) {
  // Stays null when the call fails. The failed expectation does not end the function, so the lines
  // below must cope with null.
  gchar **keys = nullptr;
  ErrorHolder error;
  EXPECT_TRUE(vexlo_get_all_keys_from_group(file.c_str(), group, &keys, nullptr, error.out()))
      << error.get()->message;
  // The strings are copied into the vector before the array is freed. A null array becomes an
  // empty vector, so a failed listing shows up as a failed comparison in the caller rather than a
  // crash.
  std::vector<std::string> result = keys ? to_vector(keys) : std::vector<std::string>{};
  g_strfreev(keys);
  return result;
}

// What the reader gives for @key with G_TYPE_STRING: its value, or its error in @error.
std::string read_as_string(const std::string &file, const char *group, const char *key,
                           GError **error = nullptr) {
  // Starts as null so that the conversion and g_free below are still valid if the reader stores
  // nothing.
  gchar *value = nullptr;
  ErrorHolder own;
  // The variable arguments are one key, its type and the address for its value, ended by NULL. The
  // error goes to the caller's slot if there is one, otherwise to the local holder, which releases
  // it.
  const gboolean read = vexlo_get_key_value_pairs_from_group(
      error ? error : own.out(), file.c_str(), group, key, G_TYPE_STRING, &value, NULL);
  // Passing an error slot means that the caller expects a failure and checks it. Without a slot, a
  // failed read fails the test here.
  EXPECT_TRUE(read || error != nullptr) << "the reader failed on " << key;
  // A null value and an empty one both come back as "", so a caller that expects a failure has to
  // look at the error, not at this result.
  std::string result = value ? value : "";
  g_free(value);
  return result;
}

// The arrays a successful call hands out, freed with the test.
class Pairs {
 public:
  Pairs() = default;
  // A copy would hold the same two arrays, and both destructors would free them.
  Pairs(const Pairs &) = delete;
  Pairs &operator=(const Pairs &) = delete;
  ~Pairs() {
    // g_strfreev accepts NULL, so an object whose call failed or never ran can be destroyed too.
    g_strfreev(keys);
    g_strfreev(values);
  }

  gchar **keys = nullptr;
  gchar **values = nullptr;
  // No row has 99 keys, so a successful call that forgets to set the length fails the comparison.
  gsize length = 99;
};

class PairsTest : public LibraryTest {
 protected:
  // Nothing here frees arrays that @pairs already holds, so use a fresh Pairs for each call.
  gboolean list(const char *group, Pairs *pairs, GError **error) {
    return vexlo_get_all_key_value_pairs_from_group(file_.c_str(), group, &pairs->keys,
                                                    &pairs->values, &pairs->length, error);
  }
};

// ---- Keys as the listing gives them, values as the reader reads them ------------------------

struct PairsCase {
  const char *name;
  const char *contents;
  const char *group;
  // In the order the listing must give them; values[i] belongs to keys[i], so both lists need the
  // same size.
  std::vector<std::string> keys;
  std::vector<std::string> values;
};

class PairsListing : public PairsTest, public ::testing::WithParamInterface<PairsCase> {};

TEST_P(PairsListing, KeysOfTheListingWithTheReadersValues) {
  const PairsCase &row = GetParam();
  write_bytes(file_, row.contents);
  // Declared before the assertions, so the arrays are freed even when an ASSERT leaves the test
  // early.
  Pairs pairs;
  ErrorHolder error;

  ASSERT_TRUE(list(row.group, &pairs, error.out())) << error.get()->message;

  // This holds for the empty group as well: it gets arrays with nothing but the terminator, not
  // null pointers.
  ASSERT_NE(pairs.keys, nullptr);
  ASSERT_NE(pairs.values, nullptr);
  EXPECT_EQ(to_vector(pairs.keys), row.keys);
  EXPECT_EQ(to_vector(pairs.values), row.values);
  // The length leaves out the terminator, which makes values[length] the terminator's slot in the
  // next check. For the empty group that is values[0].
  EXPECT_EQ(pairs.length, row.keys.size());
  EXPECT_EQ(pairs.values[pairs.length], nullptr) << "the values are NULL-terminated";
  EXPECT_EQ(to_vector(pairs.keys), listed_keys(file_, row.group));
  // Stops at an early NULL as well, since comparing a null pointer with a std::string is
  // undefined.
  for (gsize i = 0; i < pairs.length && pairs.values[i]; ++i)
    EXPECT_EQ(pairs.values[i], read_as_string(file_, row.group, pairs.keys[i])) << pairs.keys[i];
  EXPECT_EQ(read_bytes(file_), row.contents) << "listing must not rewrite the file";
  // Listing only reads, so it has no reason to call the companion.
  EXPECT_EQ(fake_companion::call_count(), 0);
}

// Backslashes pass through three layers. For `t`, the literal puts "a\\tb" in the file, the key
// file format makes it "a\tb", and because of the quotes the last step turns \t into a tab;
// unquoted `plain` stops at a\tb. A repeated key keeps its first place but takes its last value:
// b=1, a=2, b=3 lists b, a with 3, 2. The UTF-8 literal is split before "e" because e is a hex
// digit and would join the \x9f escape.
INSTANTIATE_TEST_SUITE_P(
    Files, PairsListing,
    ::testing::Values(
        PairsCase{"file_order", "[g]\nzeta=1\nalpha=two\nmid=3.5\n", "g", {"zeta", "alpha", "mid"},
                  {"1", "two", "3.5"}},
        PairsCase{"one_pair_of_quotes_removed",
                  "[g]\nd=\"word\"\ns='word'\nmixed=\"word'\none=\"\ntwo=\"\"\ntwice=\"\"w\"\"\n",
                  "g", {"d", "s", "mixed", "one", "two", "twice"},
                  {"word", "word", "\"word'", "\"", "", "\"w\""}},
        PairsCase{"escapes_decoded_inside_quotes_only",
                  "[g]\nt=\"a\\\\tb\"\nplain=a\\\\tb\noctal='\\\\101'\n", "g",
                  {"t", "plain", "octal"}, {"a\tb", "a\\tb", "A"}},
        PairsCase{"key_file_escapes", "[g]\nm=one\\ntwo\nlead=\\s x\nback=a\\\\b\n", "g",
                  {"m", "lead", "back"}, {"one\ntwo", "  x", "a\\b"}},
        PairsCase{"key_written_twice_once_with_the_value_a_read_finds", "[g]\nb=1\na=2\nb=3\n",
                  "g", {"b", "a"}, {"3", "2"}},
        PairsCase{"second_section_of_the_group", "[g]\na=1\n[h]\nx=1\n[g]\nc=2\na=3\n", "g",
                  {"a", "c"}, {"3", "2"}},
        PairsCase{"translations_as_keys_of_their_own",
                  "[g]\nName=Dog\nName[de]=Hund\nName[fr_FR.UTF-8@euro]='Chien'\n", "g",
                  {"Name", "Name[de]", "Name[fr_FR.UTF-8@euro]"}, {"Dog", "Hund", "Chien"}},
        PairsCase{"empty_group", "[g]\n[h]\nk=1\n", "g", {}, {}},
        PairsCase{"empty_values", "[g]\nk=\nq=''\n", "g", {"k", "q"}, {"", ""}},
        PairsCase{"comments_are_no_keys", "[g]\n# a=1\nk=v\n\n# end\n", "g", {"k"}, {"v"}},
        PairsCase{"only_the_group_asked_for", "[a]\nx=1\n[b]\ny=2\n[c]\nz=3\n", "b", {"y"},
                  {"2"}},
        PairsCase{"names_and_values_in_utf8",
                  "[Wi Fi]\nSSID name=Gr\xc3\xbc\xc3\x9f" "e\nk=\"\xe4\xb8\x96\"\n", "Wi Fi",
                  {"SSID name", "k"}, {"Gr\xc3\xbc\xc3\x9f" "e", "\xe4\xb8\x96"}},
        PairsCase{"no_final_newline", "[g]\nk=v", "g", {"k"}, {"v"}}),
    table::RowName());

// Every string that the writers store reads back as it was written.
class PairsAwkwardStrings : public PairsTest,
                            public ::testing::WithParamInterface<awkward::AwkwardString> {};

TEST_P(PairsAwkwardStrings, ReadBackAsWritten) {
  // `stored` is the text as it stands in the file, `value` the string it must read back as. The
  // plain key in front puts the tested one at index 1.
  write_bytes(file_, std::string("[g]\nbefore=1\ns=") + GetParam().stored + "\n");
  Pairs pairs;
  ErrorHolder error;

  ASSERT_TRUE(list("g", &pairs, error.out())) << error.get()->message;

  // Fatal, because index 1 is read next.
  ASSERT_EQ(pairs.length, 2u);
  EXPECT_STREQ(pairs.keys[1], "s");
  EXPECT_STREQ(pairs.values[1], GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Strings, PairsAwkwardStrings,
                         ::testing::ValuesIn(awkward::kAwkwardStrings), table::RowName());

TEST_F(PairsTest, LengthAndErrorAreOptional) {
  write_bytes(file_, "[g]\na=1\nb=\"2\"\n");
  gchar **keys = nullptr;
  gchar **values = nullptr;

  ASSERT_TRUE(vexlo_get_all_key_value_pairs_from_group(file_.c_str(), "g", &keys, &values,
                                                       nullptr, nullptr));

  EXPECT_EQ(to_vector(keys), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(to_vector(values), (std::vector<std::string>{"1", "2"}));
  // No Pairs owns these arrays, so the test frees both itself.
  g_strfreev(keys);
  g_strfreev(values);
}

// ---- A value that fails hands nothing out --------------------------------------------------------
// The failures of the listing itself are those of the key listing (test_keys.cpp runs them for
// both calls).

struct ValueFailureCase {
  const char *name;
  const char *contents;
  int code;
  const char *failed_key;  // the key whose value fails, reported as the reader reports it
};

class PairsValueFailure : public PairsTest,
                          public ::testing::WithParamInterface<ValueFailureCase> {};

TEST_P(PairsValueFailure, ReportsAsTheReaderAndHandsNothingOut) {
  const ValueFailureCase &row = GetParam();
  write_bytes(file_, row.contents);
  // Taken after the file is written, so it includes the file, and a leftover from the call would
  // show as an extra name.
  const std::vector<std::string> names_before = list_dir(dir());
  // A non-null address that the library cannot know: if the call stores anything in the outputs,
  // even null, the pointer comparisons below notice.
  gchar *sentinel[] = {nullptr};
  gchar **keys = sentinel;
  gchar **values = sentinel;
  // Neither row has seven keys, so a length written before the failure would be seen.
  gsize length = 7;
  ErrorHolder error;

  EXPECT_FALSE(vexlo_get_all_key_value_pairs_from_group(file_.c_str(), "g", &keys, &values,
                                                        &length, error.out()));

  // Only the start of the message is fixed here; the full text is compared with the reader's own
  // below.
  expect_vexlo_error_starting(error.get(), row.code,
                              std::string("Error getting param value ") + row.failed_key +
                                  " from group g. '");
  EXPECT_EQ(keys, sentinel);
  EXPECT_EQ(values, sentinel);
  EXPECT_EQ(length, 7u);
  ErrorHolder reader_error;
  // The slot tells the helper that this read is meant to fail; its returned string is of no
  // interest.
  read_as_string(file_, "g", row.failed_key, reader_error.out());
  // Fatal, because the code and message are dereferenced next.
  ASSERT_NE(reader_error.get(), nullptr);
  EXPECT_EQ(error.get()->code, reader_error.get()->code);
  EXPECT_STREQ(error.get()->message, reader_error.get()->message);
  expect_untouched(file_, row.contents, dir(), names_before);
  EXPECT_EQ(fake_companion::call_count(), 0);
}

// The values before the one that fails were read already; they go too.
INSTANTIATE_TEST_SUITE_P(
    Files, PairsValueFailure,
    ::testing::Values(
        ValueFailureCase{"escape_the_format_rejects",
                         "[g]\nok=\"1\"\ns=\"bad\\qescape\"\nz=2\n", VEXLO_ERROR_INVALID_VALUE,
                         "s"},
        ValueFailureCase{"value_not_utf8", "[g]\nok=1\ns=\xff\xfe\n", VEXLO_ERROR_PARSE, "s"}),
    table::RowName());

// Each EXPECT_DEATH runs its call in a child process, so the abort does not end the test program.
// Each call leaves one required pointer null, and the pattern, matched against the child's error
// output, names that argument. The source line is matched as any number.
TEST(PairsDeathTest, RequiredPointersAreProgrammingErrors) {
  gchar **keys = nullptr;
  gchar **values = nullptr;
  EXPECT_DEATH(vexlo_get_all_key_value_pairs_from_group(nullptr, "g", &keys, &values, nullptr,
                                                        nullptr),
               "vexlo_utility:[0-9]+:vexlo_get_all_key_value_pairs_from_group: assertion failed: "
               "\\(filepath\\)");
  // The file does not exist, yet an assertion is expected rather than an error, so the pointers
  // must be checked before a missing file is reported.
  EXPECT_DEATH(vexlo_get_all_key_value_pairs_from_group("absent.conf", nullptr, &keys, &values,
                                                        nullptr, nullptr),
               "vexlo_utility:[0-9]+:vexlo_get_all_key_value_pairs_from_group: assertion failed: "
               "\\(group_name\\)");
  EXPECT_DEATH(vexlo_get_all_key_value_pairs_from_group("absent.conf", "g", nullptr, &values,
                                                        nullptr, nullptr),
               "vexlo_utility:[0-9]+:vexlo_get_all_key_value_pairs_from_group: assertion failed: "
               "\\(keys\\)");
  EXPECT_DEATH(vexlo_get_all_key_value_pairs_from_group("absent.conf", "g", &keys, nullptr,
                                                        nullptr, nullptr),
               "vexlo_utility:[0-9]+:vexlo_get_all_key_value_pairs_from_group: assertion failed: "
               "\\(values\\)");
}

}  // namespace
