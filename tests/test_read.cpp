// Reading typed key/value pairs from one group into caller variables.

#include <dlfcn.h>
#include <float.h>
#include <math.h>
#include <string.h>

#include "support/any_destination.h"
#include "support/error_check.h"
#include "support/fake_companion.h"
#include "support/library_test.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"

namespace {

// The list nodes that g_list_append() walked to find the end of the lists it was given. This
// program's definition interposes GLib's for the library, which binds to it at load time.
long appended_list_nodes_walked = 0;

}  // namespace

// Each call adds the length of the list as it stands before the append, so a NULL list adds
// nothing and a list of three nodes adds 3. Building n nodes one append at a time therefore adds 0
// + 1 + ... + (n - 1), which is what shows up a quadratic build.
extern "C" GList *g_list_append(GList *list, gpointer data) {
  // RTLD_NEXT finds the definition that comes after this program's own; a plain call by name would
  // come straight back here and recurse without end. The static keeps the lookup to the first
  // call.
  static const auto real_append =
      reinterpret_cast<GList *(*)(GList *, gpointer)>(dlsym(RTLD_NEXT, "g_list_append"));
  // The length has to be taken before the real append, which would make the list one node longer
  // than the walk being counted.
  appended_list_nodes_walked += g_list_length(list);
  return real_append(list, data);
}

namespace {

using table::operator<<;

// Tests that write nothing depend on file_ naming a path where no file exists yet, so a test that
// needs content must call write_bytes() first.
class ReaderTest : public LibraryTest {};

// ---- Quotes and escapes --------------------------------------------------------------------------

struct QuoteCase {
  // Labels the row; the test body does not read it.
  const char *name;
  const char *in_file;  // the value as it stands after "s=" in the file
  // The text after both decodings, the key file's and the one that applies inside quotes.
  const char *expected;
};

class ReaderQuotes : public ReaderTest, public ::testing::WithParamInterface<QuoteCase> {};

// The value is decoded twice. The key-file layer first turns its own escapes into characters, then
// the library drops one matching pair of quotes and decodes what stood between them. For the tab
// rows the file holds a\\tb, which the key-file layer turns into a\tb with a real backslash;
// inside quotes the second step makes that a tab, and without quotes the backslash and the t
// remain.
TEST_P(ReaderQuotes, StripOnePairAndDecodeInsideIt) {
  write_bytes(file_, std::string("[g]\ns=") + GetParam().in_file + "\n");
  // The reader overwrites a destination without freeing it, so the default is not allocated.
  gchar *value = const_cast<gchar *>("default");
  ErrorHolder error;

  // The NULL in the position of a key ends the list of triples. The message after << is evaluated
  // only when the assertion fails, so a null error is not dereferenced on success.
  ASSERT_TRUE(vexlo_get_key_value_pairs_from_group(error.out(), file_.c_str(), "g", "s",
                                                   G_TYPE_STRING, &value, NULL))
      << error.get()->message;

  EXPECT_STREQ(value, GetParam().expected);
  // On success the string belongs to the caller, who releases it with g_free().
  g_free(value);
}

// C++ escaping comes on top of the file's, so count backslashes from the file outwards. In the
// octal row the file holds '\\101\\102', the key-file layer leaves \101\102, and the quoted
// decoding gives octal 101 = 65 = A and octal 102 = 66 = B. In the C:\dir row four backslashes in
// the file become two and then one. A single quote character alone is too short to be a pair and
// stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Values, ReaderQuotes,
    ::testing::Values(
        QuoteCase{"double_quotes", "\"word\"", "word"},
        QuoteCase{"single_quotes", "'word'", "word"},
        QuoteCase{"mixed_quotes_unchanged", "\"word'", "\"word'"},
        QuoteCase{"one_quote_unchanged", "\"", "\""},
        QuoteCase{"one_single_quote_unchanged", "'", "'"},
        QuoteCase{"two_quotes_empty", "\"\"", ""},
        QuoteCase{"two_single_quotes_empty", "''", ""},
        QuoteCase{"only_one_pair_removed", "\"\"twice\"\"", "\"twice\""},
        QuoteCase{"inner_quote_kept", "\"say \"hi\"\"", "say \"hi\""},
        QuoteCase{"spaces_kept_inside_quotes", "\"  padded  \"", "  padded  "},
        QuoteCase{"tab_decoded_inside_quotes", "\"a\\\\tb\"", "a\tb"},
        QuoteCase{"tab_not_decoded_unquoted", "a\\\\tb", "a\\tb"},
        QuoteCase{"octal_decoded_inside_quotes", "'\\\\101\\\\102'", "AB"},
        QuoteCase{"backslash_decoded_inside_quotes", "\"C:\\\\\\\\dir\"", "C:\\dir"},
        // GLib warns about the lone backslash at the end and stops decoding there.
        QuoteCase{"lone_trailing_backslash_inside_quotes", "\"abc\\\\\"", "abc"},
        QuoteCase{"key_file_escapes_unquoted", "line\\nnext\\sspace", "line\nnext space"},
        QuoteCase{"plain_word", "word", "word"},
        QuoteCase{"empty", "", ""}),
    table::RowName());

// ---- Absent keys and defaults --------------------------------------------------------------------

TEST_F(ReaderTest, AbsentKeysKeepTheCallersDefaults) {
  // One of the five keys asked for is in the file. It is asked for second, after an absent one, so
  // its arrival also shows that an absent key is skipped and does not end the list.
  write_bytes(file_, "[g]\npresent=5\n");
  // The starting values differ from what the file could deliver: present has to change from 0 to
  // 5, while absent has to stay at 42.
  gint present = 0, absent = 42;
  gchar *text = const_cast<gchar *>("preset");

  // Neither the tag nor the destination of an absent key is looked at.
  ASSERT_TRUE(vexlo_get_key_value_pairs_from_group(
      nullptr, file_.c_str(), "g", "absent", G_TYPE_INT, &absent, "present", G_TYPE_INT, &present,
      "absent_text", G_TYPE_STRING, &text, "absent_odd_tag", G_TYPE_FLOAT, nullptr,
      "absent_null", G_TYPE_INT, nullptr, NULL));

  EXPECT_EQ(present, 5);
  EXPECT_EQ(absent, 42);
  // The pointer still refers to a string literal here, so it must not be freed.
  EXPECT_STREQ(text, "preset");
}

// With NULL directly after the group name there is no key to read, yet the file and the group are
// still checked: the same call fails in MissingFileAndMissingGroupTouchNothing, where the group is
// not there.
TEST_F(ReaderTest, EmptyListSucceedsWhenFileAndGroupExist) {
  write_bytes(file_, "[g]\n");
  EXPECT_TRUE(vexlo_get_key_value_pairs_from_group(nullptr, file_.c_str(), "g", NULL));
}

// ---- Failures ------------------------------------------------------------------------------------

struct ConversionCase {
  const char *name;
  const char *in_file;
  // Selects both the conversion the library tries and the member of the destination that the test
  // inspects afterwards.
  GType type;
  // Text that does not convert and text that is not valid UTF-8 are told apart by this code: the
  // first gives VEXLO_ERROR_INVALID_VALUE, the second VEXLO_ERROR_PARSE.
  int code;
};

class ReaderConversion : public ReaderTest, public ::testing::WithParamInterface<ConversionCase> {};

// The failing destination holds the getter's failure value; the triple after it is not read.
TEST_P(ReaderConversion, StoresTheFailureValueAndStops) {
  // The key "after" holds a perfectly good integer, so the only thing that can keep its
  // destination at -1 is the read stopping at "bad".
  write_bytes(file_, std::string("[g]\nbad=") + GetParam().in_file + "\nafter=7\n");
  // Its address is passed whatever the row's type is, which works only because the typed members
  // can be written through that one address.
  AnyDestination destination;
  // A non-zero fill makes the zero, FALSE and nullptr expected below prove a store. With a zeroed
  // destination they would also hold if nothing had been written.
  memset(&destination, 0x5a, sizeof destination);
  gint after = -1;
  ErrorHolder error;

  EXPECT_FALSE(vexlo_get_key_value_pairs_from_group(error.out(), file_.c_str(), "g", "bad",
                                                    GetParam().type, &destination, "after",
                                                    G_TYPE_INT, &after, NULL));

  // Only the start is compared, up to the apostrophe that opens the inner message, because the
  // words after it differ from row to row.
  expect_vexlo_error_starting(error.get(), GetParam().code,
                              "Error getting param value bad from group g. '");
  EXPECT_EQ(after, -1) << "a triple after the failing one was read";
  // Only the member that matches the tag is inspected. A row with a type that has no case here
  // would pass without any check of its destination, so a new type needs a new case.
  switch (GetParam().type) {
    case G_TYPE_BOOLEAN: EXPECT_EQ(destination.boolean_value, FALSE); break;
    case G_TYPE_INT: EXPECT_EQ(destination.int_value, 0); break;
    case G_TYPE_INT64: EXPECT_EQ(destination.int64_value, 0); break;
    case G_TYPE_UINT64: EXPECT_EQ(destination.uint64_value, 0u); break;
    case G_TYPE_DOUBLE: EXPECT_EQ(destination.double_value, 0.0); break;
    case G_TYPE_STRING: EXPECT_EQ(destination.str_value, nullptr); break;
  }
}

// The limit rows sit one step outside the type: 9223372036854775808 is 2^63, one above the largest
// gint64, and 18446744073709551616 is 2^64. The int row uses 4294967296 = 2^32, whose low 32 bits
// are zero, so cutting it down would give a plausible 0. The byte e9 with nothing after it is an
// incomplete UTF-8 sequence, which makes the string row fail.
INSTANTIATE_TEST_SUITE_P(
    Values, ReaderConversion,
    ::testing::Values(
        ConversionCase{"letters_as_int", "abc", G_TYPE_INT, VEXLO_ERROR_INVALID_VALUE},
        ConversionCase{"digits_then_letters_as_int", "12abc", G_TYPE_INT,
                       VEXLO_ERROR_INVALID_VALUE},
        ConversionCase{"out_of_range_int", "4294967296", G_TYPE_INT, VEXLO_ERROR_INVALID_VALUE},
        ConversionCase{"word_as_boolean", "maybe", G_TYPE_BOOLEAN, VEXLO_ERROR_INVALID_VALUE},
        ConversionCase{"letters_as_int64", "x1", G_TYPE_INT64, VEXLO_ERROR_INVALID_VALUE},
        ConversionCase{"letters_as_uint64", "y", G_TYPE_UINT64, VEXLO_ERROR_INVALID_VALUE},
        ConversionCase{"letters_as_double", "pi", G_TYPE_DOUBLE, VEXLO_ERROR_INVALID_VALUE},
        ConversionCase{"invalid_utf8_string", "caf\xe9", G_TYPE_STRING, VEXLO_ERROR_PARSE},
        ConversionCase{"negative_as_uint64", "-5", G_TYPE_UINT64, VEXLO_ERROR_INVALID_VALUE},
        ConversionCase{"above_int64", "9223372036854775808", G_TYPE_INT64,
                       VEXLO_ERROR_INVALID_VALUE},
        ConversionCase{"below_int64", "-9223372036854775809", G_TYPE_INT64,
                       VEXLO_ERROR_INVALID_VALUE},
        ConversionCase{"above_uint64", "18446744073709551616", G_TYPE_UINT64,
                       VEXLO_ERROR_INVALID_VALUE},
        ConversionCase{"double_overflow", "1e400", G_TYPE_DOUBLE, VEXLO_ERROR_INVALID_VALUE},
        ConversionCase{"negative_double_overflow", "-1e400", G_TYPE_DOUBLE,
                       VEXLO_ERROR_INVALID_VALUE}),
    table::RowName());

// ---- Numbers the destination cannot hold ---------------------------------------------------------

struct RangeCase {
  const char *name;
  const char *in_file;
  GType type;
  const char *inner_message;  // the key-file layer's words, after the library's own
};

class ReaderRange : public ReaderTest, public ::testing::WithParamInterface<RangeCase> {};

// Compares the whole message, from the library's opening words to the closing apostrophe. The
// inner texts are the English ones with curly quotes in UTF-8, so they match only while messages
// are not translated.
TEST_P(ReaderRange, IsRefusedInTheKeyFileLayersWords) {
  write_bytes(file_, std::string("[g]\nv=") + GetParam().in_file + "\n");
  // Left without a value because nothing here looks at it; ReaderConversion checks what a failed
  // read stores.
  AnyDestination destination;
  ErrorHolder error;

  EXPECT_FALSE(vexlo_get_key_value_pairs_from_group(error.out(), file_.c_str(), "g", "v",
                                                    GetParam().type, &destination, NULL));

  expect_vexlo_error(error.get(), VEXLO_ERROR_INVALID_VALUE,
                     std::string("Error getting param value v from group g. '") +
                         GetParam().inner_message + "'");
}

// A minus sign needs its own refusal for uint64, as a range check alone does not catch it:
// strtoull-style parsing negates modulo 2^64, so -18446744073709551615 would come out as 1 with no
// range error. The saturating rows are numbers for which C parsing returns the type's limit and
// reports the overflow separately. Note the two wordings for doubles: 1e400 is a number that is
// too large, pi is not a number at all.
INSTANTIATE_TEST_SUITE_P(
    Values, ReaderRange,
    ::testing::Values(
        RangeCase{"negative_uint64", "-5", G_TYPE_UINT64,
                  "Key “v” in group “g” has value “-5” where uint64 was expected"},
        RangeCase{"minus_max_uint64", "-18446744073709551615", G_TYPE_UINT64,
                  "Key “v” in group “g” has value “-18446744073709551615” where uint64 was "
                  "expected"},
        RangeCase{"saturated_int64", "9223372036854775808", G_TYPE_INT64,
                  "Key “v” in group “g” has value “9223372036854775808” where int64 was expected"},
        RangeCase{"saturated_uint64", "99999999999999999999", G_TYPE_UINT64,
                  "Key “v” in group “g” has value “99999999999999999999” where uint64 was "
                  "expected"},
        RangeCase{"infinite_double", "1e400", G_TYPE_DOUBLE,
                  "Value “1e400” cannot be interpreted as a number."},
        // Text the conversion does not take keeps the key-file layer's message for it.
        RangeCase{"letters_as_double", "pi", G_TYPE_DOUBLE,
                  "Key file contains key “v” in group “g” which has a value that cannot be "
                  "interpreted."},
        RangeCase{"letters_as_int64", "x1", G_TYPE_INT64,
                  "Key “v” in group “g” has value “x1” where int64 was expected"}),
    table::RowName());

struct ExactNumberCase {
  const char *name;
  const char *in_file;
  GType type;
  // Only the member that belongs to the row's type is set, by one of the *_of() helpers.
  AnyDestination expected;
};

// Holds the texts at or near the edge of a type that must be accepted, the counterpart of the
// refusals in ReaderRange.
class ReaderExactNumber : public ReaderTest,
                          public ::testing::WithParamInterface<ExactNumberCase> {};

// Bit for bit: -0.0 and a NaN compare by their bytes.
TEST_P(ReaderExactNumber, ReadsTheNumberTheTextSays) {
  write_bytes(file_, std::string("[g]\nv=") + GetParam().in_file + "\n");
  AnyDestination destination;
  // If the read reported success without storing, the destination would still hold 0x5a in its
  // bytes, a pattern that equals none of the expected values in the table.
  memset(&destination, 0x5a, sizeof destination);
  ErrorHolder error;

  ASSERT_TRUE(vexlo_get_key_value_pairs_from_group(error.out(), file_.c_str(), "g", "v",
                                                   GetParam().type, &destination, NULL))
      << error.get()->message;

  const AnyDestination &expected = GetParam().expected;
  // Comparing one member, not the whole object, keeps bytes the helpers did not set out of the
  // result.
  switch (GetParam().type) {
    case G_TYPE_INT64: EXPECT_EQ(destination.int64_value, expected.int64_value); break;
    case G_TYPE_UINT64: EXPECT_EQ(destination.uint64_value, expected.uint64_value); break;
    case G_TYPE_DOUBLE:
      EXPECT_EQ(memcmp(&destination.double_value, &expected.double_value, sizeof(gdouble)), 0)
          << destination.double_value;
      break;
  }
}

// The helpers assign a single member each, so a row has to pair the helper with the matching tag;
// otherwise the test would compare a member that was not set.
AnyDestination int64_of(gint64 value) {
  AnyDestination destination;
  destination.int64_value = value;
  return destination;
}
AnyDestination uint64_of(guint64 value) {
  AnyDestination destination;
  destination.uint64_value = value;
  return destination;
}
// Takes and stores a gdouble without conversion, so the sign of -0.0 survives into the expected
// value.
AnyDestination double_of(gdouble value) {
  AnyDestination destination;
  destination.double_value = value;
  return destination;
}

// These rows fix where refusal ends. "-0" is taken for uint64 because negating zero leaves zero,
// while "-5" is refused. Underflow is no failure: 1e-400 reads as 0.0, although 1e400 is refused.
// Infinity is accepted when the text says inf, even though an overflowing number would yield the
// same HUGE_VAL. The long subnormal text and the literal 5e-324 both round to 2^-1074, the
// smallest double above zero.
INSTANTIATE_TEST_SUITE_P(
    Values, ReaderExactNumber,
    ::testing::Values(
        ExactNumberCase{"int64_smallest", "-9223372036854775808", G_TYPE_INT64,
                        int64_of(G_MININT64)},
        ExactNumberCase{"int64_largest", "9223372036854775807", G_TYPE_INT64,
                        int64_of(G_MAXINT64)},
        ExactNumberCase{"uint64_largest", "18446744073709551615", G_TYPE_UINT64,
                        uint64_of(G_MAXUINT64)},
        ExactNumberCase{"uint64_minus_zero", "-0", G_TYPE_UINT64, uint64_of(0)},
        ExactNumberCase{"double_smallest_subnormal", "4.9406564584124654e-324", G_TYPE_DOUBLE,
                        double_of(5e-324)},
        ExactNumberCase{"double_largest", "1.7976931348623157e+308", G_TYPE_DOUBLE,
                        double_of(DBL_MAX)},
        ExactNumberCase{"double_underflow_is_zero", "1e-400", G_TYPE_DOUBLE, double_of(0.0)},
        ExactNumberCase{"double_minus_zero", "-0", G_TYPE_DOUBLE, double_of(-0.0)},
        ExactNumberCase{"double_infinity_written_out", "inf", G_TYPE_DOUBLE,
                        double_of(HUGE_VAL)},
        ExactNumberCase{"double_minus_infinity_written_out", "-inf", G_TYPE_DOUBLE,
                        double_of(-HUGE_VAL)}),
    table::RowName());

// Writes @value under @tag with the library and reads it back with it.
template <typename T>
void expect_read_back_exactly(const std::string &file, GType tag, T value) {
  // 7 is in none of the value lists used below, so a read that stored nothing cannot pass for a
  // match.
  T read = 7;
  // The value goes through a variable argument list, where its width must agree with the tag. T is
  // gint64, guint64 or gdouble here, and none of these is changed by argument promotion. A failed
  // ASSERT leaves only this helper, so the caller's loop goes on to its next value.
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, file.c_str(), "g", "v", tag, value,
                                                       NULL));
  ASSERT_TRUE(
      vexlo_get_key_value_pairs_from_group(nullptr, file.c_str(), "g", "v", tag, &read, NULL));
  // Compares bytes because == would accept 0.0 for -0.0.
  EXPECT_EQ(memcmp(&read, &value, sizeof value), 0) << value;
}

// Every value the writers write reads back exactly.
TEST_F(ReaderTest, ReadsEveryNumberTheWritersWrite) {
  // The explicit gint64{...} is needed for the braces to form a list of one type; a bare -1 would
  // be an int beside 64-bit constants and would not compile. Each write goes to the same key, so
  // every read sees the value just written.
  for (gint64 value : {G_MININT64, gint64{-1}, gint64{0}, G_MAXINT64})
    expect_read_back_exactly(file_, G_TYPE_INT64, value);
  for (guint64 value : {guint64{0}, guint64{1}, G_MAXUINT64})
    expect_read_back_exactly(file_, G_TYPE_UINT64, value);
  // 0.1 and 1.0 / 3.0 have no exact binary form and come back bit for bit only if the writer gives
  // enough digits; 17 significant digits are enough for a double. 5e-324 and DBL_MIN cover both
  // sides of the border between subnormal and normal numbers.
  for (gdouble value : {-DBL_MAX, -0.0, 5e-324, DBL_MIN, 0.1, 1.0 / 3.0, DBL_MAX})
    expect_read_back_exactly(file_, G_TYPE_DOUBLE, value);
}

// The tag matters once the key is present. An absent key with an unsupported tag is skipped, as
// AbsentKeysKeepTheCallersDefaults shows.
TEST_F(ReaderTest, UnsupportedTagForAPresentKey) {
  write_bytes(file_, "[g]\nk=1\n");
  guint value = 9;
  ErrorHolder error;
  EXPECT_FALSE(vexlo_get_key_value_pairs_from_group(error.out(), file_.c_str(), "g", "k",
                                                    G_TYPE_UINT, &value, NULL));
  // Unlike a failed conversion, this message names neither the key nor the group.
  expect_vexlo_error(error.get(), VEXLO_ERROR_INVALID_VALUE, "Unsupported parameter type");
  // The tag is refused before anything is stored, so there is no failure value in the destination
  // either.
  EXPECT_EQ(value, 9u);
}

TEST_F(ReaderTest, MissingFileAndMissingGroupTouchNothing) {
  // Stays 3 through both calls that name it, because they fail before any key is looked up.
  // Compare a failed conversion, which leaves 0.
  gint value = 3;
  ErrorHolder error;
  EXPECT_FALSE(vexlo_get_key_value_pairs_from_group(error.out(), file_.c_str(), "g", "k",
                                                    G_TYPE_INT, &value, NULL));
  expect_vexlo_error(error.get(), VEXLO_ERROR_NOT_FOUND, "File " + file_ + " does not exist");

  write_bytes(file_, "[other]\nk=1\n");
  // GLib expects an error location to be empty when a new error is set, so the first error has to
  // go before the holder is passed again.
  error.clear();
  EXPECT_FALSE(vexlo_get_key_value_pairs_from_group(error.out(), file_.c_str(), "g", "k",
                                                    G_TYPE_INT, &value, NULL));
  expect_vexlo_error(error.get(), VEXLO_ERROR_GROUP_NOT_FOUND, "Group g is not found in " + file_);
  EXPECT_EQ(value, 3);
  // Asks for no keys at all and passes no error location; the missing group alone makes the call
  // fail.
  EXPECT_FALSE(vexlo_get_key_value_pairs_from_group(nullptr, file_.c_str(), "g", NULL));
}

TEST_F(ReaderTest, UnparsableFileReportsTheLoad) {
  // The second line has no equals sign and is neither a group header nor a comment, so the file
  // fails to load as a whole.
  write_bytes(file_, "[g]\nnot a pair\n");
  gint value = 3;
  ErrorHolder error;
  EXPECT_FALSE(vexlo_get_key_value_pairs_from_group(error.out(), file_.c_str(), "g", "k",
                                                    G_TYPE_INT, &value, NULL));
  ASSERT_NE(error.get(), nullptr);
  EXPECT_EQ(error.get()->code, VEXLO_ERROR_PARSE);
  EXPECT_EQ(value, 3);
}

// ---- Strings handed out on failure ---------------------------------------------------------------

TEST_F(ReaderTest, FailureTakesBackStringsWhenTheCallerGaveAnErrorLocation) {
  // The failing key comes third, after one plain and one quoted string have been read, so both
  // ways of producing a string are subject to being taken back.
  write_bytes(file_, "[g]\nfirst=one\nsecond=\"two\"\nbad=abc\n");
  gchar *first = nullptr, *second = nullptr;
  gint number = 5;
  ErrorHolder error;

  EXPECT_FALSE(vexlo_get_key_value_pairs_from_group(error.out(), file_.c_str(), "g", "first",
                                                    G_TYPE_STRING, &first, "second",
                                                    G_TYPE_STRING, &second, "bad", G_TYPE_INT,
                                                    &number, NULL));

  // With an error location given, a failed read leaves the caller nothing to free. That both
  // strings had been stored before the failure is shown by the next test, which runs the same
  // triples without a location.
  EXPECT_NE(error.get(), nullptr);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  // Numbers own nothing and are not restored: the destination holds the conversion's failure
  // value, not the 5 from before.
  EXPECT_EQ(number, 0);
}

// Without an error location the strings read before the failure stay in their destinations and the
// caller owns them, so a caller of this kind must free them even though the call returned FALSE.
TEST_F(ReaderTest, FailureLeavesStringsWithACallerWithoutErrorLocation) {
  write_bytes(file_, "[g]\nfirst=one\nsecond=\"two\"\nbad=abc\n");
  gchar *first = nullptr, *second = nullptr;
  gint number = 5;

  EXPECT_FALSE(vexlo_get_key_value_pairs_from_group(nullptr, file_.c_str(), "g", "first",
                                                    G_TYPE_STRING, &first, "second",
                                                    G_TYPE_STRING, &second, "bad", G_TYPE_INT,
                                                    &number, NULL));

  EXPECT_STREQ(first, "one");
  EXPECT_STREQ(second, "two");
  g_free(first);
  g_free(second);
}

// A failing read takes back exactly the strings it handed out: those of the present string keys up
// to and including the failing triple, and never a destination it did not write (an absent key's
// default, the destinations after the failing triple).
struct TakeBackCase {
  const char *name;
  const char *bad_line;  // the line of the key "bad" in the file
  // G_TYPE_STRING has a special part: its row fails while a string is being read, so the failing
  // destination is itself one that must be cleared.
  GType bad_type;
};

class ReaderTakeBack : public ReaderTest, public ::testing::WithParamInterface<TakeBackCase> {};

// The triples are asked for in the order first, missing, second, bad, later. The absent key sits
// between two strings that are handed out, so code that cleared every string destination before
// the failing one would wrongly wipe the caller's default.
TEST_P(ReaderTakeBack, ClearsEveryStringHandedOutAndNothingElse) {
  const TakeBackCase &row = GetParam();
  // The key "later" is in the file with a valid value, so its destination stays as it was only if
  // reading stops at "bad".
  write_bytes(file_, std::string("[g]\nfirst=one\nsecond=\"two\"\n") + row.bad_line +
                         "\nlater=three\n");
  // Static arrays give the defaults fixed addresses to compare with. They are not heap memory, so
  // the library must neither free nor replace them.
  static const char kDefault[] = "default";
  static const char kUntouched[] = "untouched";
  gchar *first = nullptr, *second = nullptr;
  gchar *absent = const_cast<gchar *>(kDefault);
  gchar *later = const_cast<gchar *>(kUntouched);
  AnyDestination bad;
  memset(&bad, 0, sizeof bad);
  ErrorHolder error;

  EXPECT_FALSE(vexlo_get_key_value_pairs_from_group(
      error.out(), file_.c_str(), "g", "first", G_TYPE_STRING, &first, "missing", G_TYPE_STRING,
      &absent, "second", G_TYPE_STRING, &second, "bad", row.bad_type, &bad, "later",
      G_TYPE_STRING, &later, NULL));

  ASSERT_NE(error.get(), nullptr);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  // Compares addresses, not text: a copy with the same characters would count as a write to the
  // destination.
  EXPECT_EQ(absent, kDefault);
  EXPECT_EQ(later, kUntouched);
  // Only this row leaves a string pointer in the destination; the others store a number or, with
  // the unsupported tag, nothing.
  if (row.bad_type == G_TYPE_STRING) {
    EXPECT_EQ(bad.str_value, nullptr);
  }
}

// The rows fail in different ways: a conversion, an escape \q that key files do not define, a
// double out of range, and a tag refused without a store. The strings before them must be cleared
// in each case.
INSTANTIATE_TEST_SUITE_P(
    Failures, ReaderTakeBack,
    ::testing::Values(TakeBackCase{"integer_that_does_not_convert", "bad=abc", G_TYPE_INT},
                      TakeBackCase{"string_with_a_rejected_escape", "bad=\"x\\qy\"",
                                   G_TYPE_STRING},
                      TakeBackCase{"double_beyond_its_range", "bad=1e999", G_TYPE_DOUBLE},
                      TakeBackCase{"unsupported_tag", "bad=1", G_TYPE_FLOAT}),
    table::RowName());

// An escape the key-file layer rejects comes back as a string together with an error.
TEST_F(ReaderTest, RejectedEscapeSequence) {
  // The file holds "bad\qescape" with one backslash, and \q is no escape of the key-file format.
  write_bytes(file_, "[g]\ns=\"bad\\qescape\"\n");
  gchar *value = nullptr;
  ErrorHolder error;
  EXPECT_FALSE(vexlo_get_key_value_pairs_from_group(error.out(), file_.c_str(), "g", "s",
                                                    G_TYPE_STRING, &value, NULL));
  ASSERT_NE(error.get(), nullptr);
  EXPECT_EQ(error.get()->code, VEXLO_ERROR_INVALID_VALUE) << error.get()->message;
  EXPECT_EQ(value, nullptr);

  // The same read without an error location. It still returns FALSE, but the string stays with the
  // caller, and its surrounding quotes have been removed.
  EXPECT_FALSE(vexlo_get_key_value_pairs_from_group(nullptr, file_.c_str(), "g", "s",
                                                    G_TYPE_STRING, &value, NULL));
  // Has to be an ASSERT, since building a std::string from a null pointer is undefined.
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::string(value).find('"'), std::string::npos) << value;
  g_free(value);
}

// ---- Round trip through the writer ---------------------------------------------------------------

TEST_F(ReaderTest, ReadsBackEveryTypeTheWriterStored) {
  // The file starts with comments and a key with a language suffix, so the test also covers what
  // the writer must leave in place while adding keys to the same group.
  write_bytes(file_, "# Device settings\n\n[g]\n# a comment\nName=Hello\nName[de]=Hallo\n");
  const double tiny = 5e-324;
  // Each argument must have exactly the type its tag announces, because a variable argument list
  // carries no type. The text has a space at each end, a newline, a tab, a backslash and quotes:
  // characters that are lost or misread unless the writer escapes them in a way this reader
  // undoes.
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(
      nullptr, file_.c_str(), "g", "flag", G_TYPE_BOOLEAN, TRUE, "int", G_TYPE_INT, G_MININT,
      "int64", G_TYPE_INT64, G_MININT64, "uint64", G_TYPE_UINT64, G_MAXUINT64, "double",
      G_TYPE_DOUBLE, tiny, "max", G_TYPE_DOUBLE, DBL_MAX, "text", G_TYPE_STRING,
      " multi\nline\twith \\ and \"quotes\" ", NULL));

  // Each starting value differs from the stored one, so the comparisons below prove that the read
  // wrote it.
  gboolean flag = FALSE;
  gint int_value = 0;
  gint64 int64_value = 0;
  guint64 uint64_value = 0;
  gdouble double_value = 0, max_value = 0;
  gchar *text = nullptr, *name = nullptr, *name_de = nullptr;
  ErrorHolder error;
  // "Name[de]" is asked for as a literal key; no locale is involved in picking it.
  ASSERT_TRUE(vexlo_get_key_value_pairs_from_group(
      error.out(), file_.c_str(), "g", "flag", G_TYPE_BOOLEAN, &flag, "int", G_TYPE_INT,
      &int_value, "int64", G_TYPE_INT64, &int64_value, "uint64", G_TYPE_UINT64, &uint64_value,
      "double", G_TYPE_DOUBLE, &double_value, "max", G_TYPE_DOUBLE, &max_value, "text",
      G_TYPE_STRING, &text, "Name", G_TYPE_STRING, &name, "Name[de]", G_TYPE_STRING, &name_de,
      NULL))
      << error.get()->message;

  EXPECT_EQ(flag, TRUE);
  EXPECT_EQ(int_value, G_MININT);
  EXPECT_EQ(int64_value, G_MININT64);
  EXPECT_EQ(uint64_value, G_MAXUINT64);
  EXPECT_EQ(double_value, tiny);
  EXPECT_EQ(max_value, DBL_MAX);
  EXPECT_STREQ(text, " multi\nline\twith \\ and \"quotes\" ");
  EXPECT_STREQ(name, "Hello");
  EXPECT_STREQ(name_de, "Hallo");
  EXPECT_NE(read_bytes(file_).find("# a comment\n"), std::string::npos);
  g_free(text);
  g_free(name);
  g_free(name_de);
}

// A read of n strings builds no list by walking it to its end for every string, which makes the
// read quadratic in n (40k keys cost four to five times what 20k do).
TEST_F(ReaderTest, ReadingManyStringsWalksNoGrowingList) {
  // Appending each string to one growing list would walk 0 + 1 + ... + 1999 = 1,999,000 nodes, far
  // beyond the 2000 allowed below.
  constexpr int kKeys = 2000;
  std::string text = "[g]\n";
  for (int i = 0; i < kKeys; ++i)
    text += "k" + std::to_string(i) + "=v\n";
  write_bytes(file_, text);
  // The keys are completed before any c_str() is taken. Growing the vector moves its strings, and
  // a short string keeps its characters inside the object, so pointers taken earlier would dangle.
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i)
    keys.push_back("k" + std::to_string(i));
  // Sized once and not grown afterwards, which keeps the &values[i] stored in the reads valid.
  std::vector<gchar *> values(kKeys, nullptr);
  std::vector<VexloRead> reads;
  for (int i = 0; i < kKeys; ++i)
    reads.push_back(VEXLO_READ_STRING(keys[i].c_str(), &values[i]));
  // Reset last, so that appends during the set-up do not count against the read.
  appended_list_nodes_walked = 0;

  ASSERT_TRUE(vexlo_get_values(file_.c_str(), "g", reads.data(), reads.size(), nullptr, nullptr));

  // Allows an average of one node per string, a bound that grows with n, not with its square. It
  // counts work instead of time and so does not depend on the machine's speed.
  EXPECT_LE(appended_list_nodes_walked, kKeys) << "nodes walked for " << kKeys << " strings";
  for (gchar *value : values) {
    EXPECT_STREQ(value, "v");
    g_free(value);
  }
}

// Judged by the number of calls the fake companion saw, not by comparing the file's bytes.
TEST_F(ReaderTest, NeverWritesTheFile) {
  write_bytes(file_, "[g]\nk=1\n");
  gint value = 0;
  ASSERT_TRUE(vexlo_get_key_value_pairs_from_group(nullptr, file_.c_str(), "g", "k", G_TYPE_INT,
                                                   &value, NULL));
  EXPECT_EQ(fake_companion::call_count(), 0);
}

// ---- Programming errors --------------------------------------------------------------------------

class ReaderDeathTest : public ReaderTest {};

// EXPECT_DEATH runs the call in a child process, so the abort does not end the test program. These
// are misuses by the caller, answered with an abort and not with an error.
TEST_F(ReaderDeathTest, MissingArgumentsAbortWithTheExpression) {
  write_bytes(file_, "[g]\nk=1\n");
  const char *file = file_.c_str();
  // The line number is matched as any digits, so edits to the library do not break the test. The
  // parentheses of the assertion text are escaped because the pattern is a regular expression.
  const std::string where =
      "vexlo_utility:[0-9]+:vexlo_get_key_value_pairs_from_group: assertion failed: ";
  gint value = 0;
  EXPECT_DEATH(vexlo_get_key_value_pairs_from_group(nullptr, nullptr, "g", NULL),
               where + "\\(filepath\\)");
  EXPECT_DEATH(vexlo_get_key_value_pairs_from_group(nullptr, file, nullptr, NULL),
               where + "\\(group_name\\)");
  // The key is not in the file, yet the call aborts: G_TYPE_INVALID is checked before the key is
  // looked up, whereas an unsupported but valid tag is ignored for an absent key.
  EXPECT_DEATH(vexlo_get_key_value_pairs_from_group(nullptr, file, "g", "absent", G_TYPE_INVALID,
                                                    &value, NULL),
               where + "\\(value_type != G_TYPE_INVALID\\)");
}

struct NullDestinationCase {
  const char *name;
  GType type;
  // The text of the failed assertion. It goes into a regular expression unescaped, so special
  // characters would have to be escaped in the row.
  const char *expression;
};

class ReaderNullDestinationDeathTest
    : public ReaderTest,
      public ::testing::WithParamInterface<NullDestinationCase> {};

// The value 1 converts under each of the six tags, which leaves the null destination as the only
// reason to fail. The abort is expected inside get_param_value, so the key has been found by then;
// an absent key with a null destination is fine.
TEST_P(ReaderNullDestinationDeathTest, PresentKeyNeedsADestination) {
  write_bytes(file_, "[g]\nk=1\n");
  EXPECT_DEATH(vexlo_get_key_value_pairs_from_group(nullptr, file_.c_str(), "g", "k",
                                                    GetParam().type, nullptr, NULL),
               std::string("vexlo_utility:[0-9]+:get_param_value: assertion failed: \\(") +
                   GetParam().expression + "\\)");
}

// The expressions carry the names of the variables in get_param_value, so renaming one of those
// means changing its row here.
INSTANTIATE_TEST_SUITE_P(
    Tags, ReaderNullDestinationDeathTest,
    ::testing::Values(NullDestinationCase{"boolean", G_TYPE_BOOLEAN, "boolean_value != NULL"},
                      NullDestinationCase{"int", G_TYPE_INT, "int_value != NULL"},
                      NullDestinationCase{"int64", G_TYPE_INT64, "int64_value != NULL"},
                      NullDestinationCase{"uint64", G_TYPE_UINT64, "uint64_value != NULL"},
                      NullDestinationCase{"double", G_TYPE_DOUBLE, "double_value != NULL"},
                      NullDestinationCase{"string", G_TYPE_STRING, "str_value != NULL"}),
    table::RowName());

}  // namespace
