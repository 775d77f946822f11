// The array reader, vexlo_get_values(), against the variadic reader it shares its reading with:
// the same file, the same reads, the same outcome, and the index of the read that failed.

#include <string.h>

#include <string>

#include "support/any_destination.h"
#include "support/error_check.h"
#include "support/fake_companion.h"
#include "support/library_test.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"

namespace {

using table::operator<<;

// Each row of the table writes one small file, which both readers then read into separate sets of
// destinations that start out identical. The variadic call is checked against the row and the
// array call against the variadic one, so a difference shows in the result, the error or the bytes
// left behind. The plain tests after the table cover what only the array call has: its count, its
// optional index and long lists. The death tests pin which assertion stops a wrong call. The value
// 99 lies outside the indexes 0 to 2 that a refused read can have, so it marks an index nobody
// wrote.
constexpr gsize kUntouched = 99;
// read_variadic() spells out its reads one by one, so a change here needs a matching change to
// that call.
constexpr int kReads = 3;
// Recognised by its address, not its text, so a string read from a file as "preset" would still
// count as a new one.
const char kPreset[] = "preset";

struct ReadsCase {
  const char *name;
  const char *in_file;  // nullptr: no file
  const char *group;
  struct {
    const char *key;
    GType type;
  } reads[kReads];
  gboolean succeeds;
  gsize refused_read;  // kUntouched: the failure is no read's
};

// Every destination preset: numbers to a byte pattern, strings to kPreset, so that a destination
// the reader did not touch shows.
struct Destinations {
  // The pattern goes in first, since it would overwrite the pointers. The types are not known yet,
  // so each element gets the pointer, and two fresh objects start out alike.
  Destinations() {
    memset(values, 0x5a, sizeof values);
    for (AnyDestination &value : values)
      value.str_value = const_cast<gchar *>(kPreset);
  }
  // A copy would hold the same string pointers and free them a second time.
  Destinations(const Destinations &) = delete;
  Destinations &operator=(const Destinations &) = delete;
  // Frees only strings a reader stored. It relies on types having been filled in; kPreset is not
  // heap memory and must be skipped, while NULL is harmless to g_free().
  ~Destinations() {
    for (int i = 0; i < kReads; ++i)
      if (types[i] == G_TYPE_STRING && values[i].str_value != kPreset)
        g_free(values[i].str_value);
  }

  AnyDestination values[kReads];
  // Zero is not G_TYPE_STRING, so nothing is freed if no read was ever set up.
  GType types[kReads] = {};
};

// Compares what each reader left in one destination: a string by its text (or as NULL or the
// preset), a number by its bytes.
void expect_same_destination(GType type, const AnyDestination &variadic,
                             const AnyDestination &array, int index) {
  SCOPED_TRACE("read " + std::to_string(index));
  if (type != G_TYPE_STRING) {
    // The whole element is compared, so bytes beyond a narrow type such as gint must also be the
    // same after both readers.
    EXPECT_EQ(memcmp(&variadic, &array, sizeof variadic), 0);
    return;
  }
  // NULL and the preset must match as pointers. Other strings are separate allocations with
  // different addresses, so only their text can agree.
  if (variadic.str_value == nullptr || variadic.str_value == kPreset)
    EXPECT_EQ(array.str_value, variadic.str_value);
  else
    EXPECT_STREQ(array.str_value, variadic.str_value);
}

void expect_same_error(const GError *variadic, const GError *array) {
  // A mismatch leaves this helper at once, which keeps the lines below from dereferencing a null
  // error; the calling test goes on.
  ASSERT_EQ(variadic == nullptr, array == nullptr);
  if (variadic == nullptr)
    return;
  EXPECT_EQ(array->domain, variadic->domain);
  EXPECT_EQ(array->code, variadic->code);
  EXPECT_STREQ(array->message, variadic->message);
}

class ReadValuesTable : public LibraryTest, public ::testing::WithParamInterface<ReadsCase> {
 protected:
  // A row without in_file writes nothing, which is how the missing_file row gets its failure.
  void SetUp() override {
    LibraryTest::SetUp();
    if (GetParam().in_file != nullptr)
      write_bytes(file_, GetParam().in_file);
  }

  gboolean read_variadic(GError **error, Destinations *into) {
    const ReadsCase &row = GetParam();
    // Recorded before the call, so that the destructor knows which elements are strings whatever
    // the outcome.
    for (int i = 0; i < kReads; ++i)
      into->types[i] = row.reads[i].type;
    // The list is key, type and destination in turn, and the closing NULL in place of a key ends
    // it.
    return vexlo_get_key_value_pairs_from_group(
        error, file_.c_str(), row.group, row.reads[0].key, row.reads[0].type, &into->values[0],
        row.reads[1].key, row.reads[1].type, &into->values[1], row.reads[2].key,
        row.reads[2].type, &into->values[2], NULL);
  }

  gboolean read_array(GError **error, Destinations *into, gsize *refused_read) {
    const ReadsCase &row = GetParam();
    VexloRead reads[kReads];
    for (int i = 0; i < kReads; ++i) {
      into->types[i] = row.reads[i].type;
      reads[i] = VexloRead{row.reads[i].key, row.reads[i].type, &into->values[i]};
    }
    return vexlo_get_values(file_.c_str(), row.group, reads, kReads, refused_read, error);
  }

  // Without an error location both holders stay empty, so the error comparison passes trivially
  // and the result, index and destinations carry the check.
  void expect_same_outcome(bool with_error_location) {
    SCOPED_TRACE(with_error_location ? "with an error location" : "without an error location");
    ErrorHolder variadic_error, array_error;
    Destinations variadic, array;
    gsize refused_read = kUntouched;

    const gboolean variadic_read =
        read_variadic(with_error_location ? variadic_error.out() : nullptr, &variadic);
    const gboolean array_read =
        read_array(with_error_location ? array_error.out() : nullptr, &array, &refused_read);

    EXPECT_EQ(variadic_read, GetParam().succeeds);
    EXPECT_EQ(array_read, variadic_read);
    EXPECT_EQ(refused_read, GetParam().refused_read);
    expect_same_error(variadic_error.get(), array_error.get());
    for (int i = 0; i < kReads; ++i)
      expect_same_destination(GetParam().reads[i].type, variadic.values[i], array.values[i], i);
    EXPECT_EQ(fake_companion::call_count(), 0);
  }
};

TEST_P(ReadValuesTable, ReadsAsTheVariadicReaderDoes) {
  expect_same_outcome(true);
  expect_same_outcome(false);
}

constexpr GType kInt = G_TYPE_INT;
constexpr GType kString = G_TYPE_STRING;

// In value_that_does_not_convert, read 0 succeeds, "abc" fails as an int at read 1, and the
// expected index is 1. A G_TYPE_FLOAT tag passes while its key is absent but fails at index 2 once
// the key is present. Failures of the file or group belong to no read, so the index stays 99.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadValuesTable,
    ::testing::Values(
        ReadsCase{"every_tag_present", "[g]\nn=-4\ns=\"quoted\"\nd=0.5\n", "g",
                  {{"n", kInt}, {"s", kString}, {"d", G_TYPE_DOUBLE}}, TRUE, kUntouched},
        ReadsCase{"wide_numbers_and_truth", "[g]\nb=true\ni=-9223372036854775808\nu=1\n", "g",
                  {{"b", G_TYPE_BOOLEAN}, {"i", G_TYPE_INT64}, {"u", G_TYPE_UINT64}}, TRUE,
                  kUntouched},
        ReadsCase{"absent_keys_keep_their_presets", "[g]\nn=5\n", "g",
                  {{"absent", kInt}, {"n", kInt}, {"absent_text", kString}}, TRUE, kUntouched},
        ReadsCase{"absent_key_with_an_unsupported_tag", "[g]\nn=5\n", "g",
                  {{"absent", G_TYPE_FLOAT}, {"n", kInt}, {"s", kString}}, TRUE, kUntouched},
        ReadsCase{"key_read_twice", "[g]\ns='one'\n", "g",
                  {{"s", kString}, {"s", kString}, {"s", kString}}, TRUE, kUntouched},
        ReadsCase{"value_that_does_not_convert", "[g]\ns=one\nbad=abc\nafter=3\n", "g",
                  {{"s", kString}, {"bad", kInt}, {"after", kInt}}, FALSE, 1},
        ReadsCase{"unsupported_tag_of_a_present_key", "[g]\ns=one\nn=1\nt=two\n", "g",
                  {{"s", kString}, {"t", kString}, {"n", G_TYPE_FLOAT}}, FALSE, 2},
        ReadsCase{"rejected_escape", "[g]\ns=\"x\\qy\"\nt=two\n", "g",
                  {{"t", kString}, {"s", kString}, {"t", kString}}, FALSE, 1},
        ReadsCase{"string_not_utf8", "[g]\ns=caf\xe9\n", "g",
                  {{"s", kString}, {"n", kInt}, {"t", kString}}, FALSE, 0},
        ReadsCase{"missing_group", "[other]\nn=1\n", "g",
                  {{"n", kInt}, {"s", kString}, {"t", kString}}, FALSE, kUntouched},
        ReadsCase{"missing_file", nullptr, "g", {{"n", kInt}, {"s", kString}, {"t", kString}},
                  FALSE, kUntouched},
        ReadsCase{"unparsable_file", "[g]\nnot a pair\n", "g",
                  {{"n", kInt}, {"s", kString}, {"t", kString}}, FALSE, kUntouched}),
    table::RowName());

// The table's fixture calls GetParam() in SetUp(), so tests without a row need this one.
class ReadValuesTest : public LibraryTest {};

TEST_F(ReadValuesTest, NoReadsNeedTheFileAndTheGroupOnly) {
  write_bytes(file_, "[g]\n");
  EXPECT_TRUE(vexlo_get_values(file_.c_str(), "g", nullptr, 0, nullptr, nullptr));
  ErrorHolder error;
  EXPECT_FALSE(vexlo_get_values(file_.c_str(), "other", nullptr, 0, nullptr, error.out()));
  expect_vexlo_error(error.get(), VEXLO_ERROR_GROUP_NOT_FOUND, "Group other is not found in " + file_);
}

// The records are the whole list: no NULL key ends it early, and a record beyond n_reads is not
// looked at.
TEST_F(ReadValuesTest, ReadsExactlyTheGivenRecords) {
  write_bytes(file_, "[g]\na=1\nb=2\n");
  gint a = 0, b = 0;
  const VexloRead reads[] = {VEXLO_READ_INT("a", &a), VEXLO_READ_INT("b", &b)};
  // The count is 1 although two records exist, so b stays 0 while the file says 2.
  ASSERT_TRUE(vexlo_get_values(file_.c_str(), "g", reads, 1, nullptr, nullptr));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
}

// Thousands of strings in one call, as a program learning its keys at run time reads them; a
// failure at the end takes back every string before it.
TEST_F(ReadValuesTest, ManyStringsInOneCallAndAllTakenBackOnFailure) {
  constexpr int kKeys = 2000;
  std::string text = "[g]\n";
  for (int i = 0; i < kKeys; ++i)
    text += "k" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
  // The unconvertible line is there from the start, but the first call does not ask for it and
  // succeeds.
  write_bytes(file_, text + "bad=x\n");
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i)
    keys.push_back("k" + std::to_string(i));
  // Sized once and never grown, because the records keep pointers to its elements; keys is
  // likewise complete before c_str() is taken.
  std::vector<gchar *> values(kKeys, nullptr);
  std::vector<VexloRead> reads;
  for (int i = 0; i < kKeys; ++i)
    reads.push_back(VEXLO_READ_STRING(keys[i].c_str(), &values[i]));

  ASSERT_TRUE(vexlo_get_values(file_.c_str(), "g", reads.data(), reads.size(), nullptr, nullptr));
  for (int i = 0; i < kKeys; ++i) {
    EXPECT_EQ(values[i], "v" + std::to_string(i));
    // Frees the string and resets the pointer, so the second call starts from NULL again.
    g_clear_pointer(&values[i], g_free);
  }

  gint bad = 0;
  // Growing the vector may move the records, so data() is taken afresh for the next call.
  reads.push_back(VEXLO_READ_INT("bad", &bad));
  gsize refused_read = 0;
  ErrorHolder error;
  EXPECT_FALSE(vexlo_get_values(file_.c_str(), "g", reads.data(), reads.size(), &refused_read,
                                error.out()));
  // The strings hold indexes 0 to 1999, which puts the bad record at 2000.
  EXPECT_EQ(refused_read, gsize{kKeys});
  for (gchar *value : values)
    EXPECT_EQ(value, nullptr);
}

// ---- Programming errors --------------------------------------------------------------------------

class ReadValuesDeathTest : public ReadValuesTest {};

// Each statement runs in a child process, so an abort there leaves this test running. Each call
// has a single fault, so the expression in the message tells which check fired.
TEST_F(ReadValuesDeathTest, MissingArgumentsAbortWithTheExpression) {
  write_bytes(file_, "[g]\nk=1\n");
  const char *file = file_.c_str();
  const std::string where = "vexlo_utility:[0-9]+:vexlo_get_values: assertion failed: ";
  gint value = 0;
  const VexloRead no_key[] = {{nullptr, G_TYPE_INT, &value}};
  // The key is not in the file, yet the call must abort: this tag is refused even where an
  // unsupported one would be passed over.
  const VexloRead invalid_tag[] = {{"absent", G_TYPE_INVALID, &value}};
  EXPECT_DEATH(vexlo_get_values(nullptr, "g", nullptr, 0, nullptr, nullptr),
               where + "\\(filepath\\)");
  EXPECT_DEATH(vexlo_get_values(file, nullptr, nullptr, 0, nullptr, nullptr),
               where + "\\(group_name\\)");
  EXPECT_DEATH(vexlo_get_values(file, "g", nullptr, 1, nullptr, nullptr),
               where + "\\(reads != NULL \\|\\| n_reads == 0\\)");
  EXPECT_DEATH(vexlo_get_values(file, "g", no_key, 1, nullptr, nullptr), where + "\\(key\\)");
  EXPECT_DEATH(vexlo_get_values(file, "g", invalid_tag, 1, nullptr, nullptr),
               where + "\\(value_type != G_TYPE_INVALID\\)");
}

TEST_F(ReadValuesDeathTest, PresentKeyNeedsADestination) {
  write_bytes(file_, "[g]\nk=1\n");
  // The key exists and its value is a valid number, so the null destination is the only fault left
  // to stop the read.
  const VexloRead reads[] = {{"k", G_TYPE_UINT64, nullptr}};
  EXPECT_DEATH(vexlo_get_values(file_.c_str(), "g", reads, 1, nullptr, nullptr),
               "vexlo_utility:[0-9]+:get_param_value: assertion failed: \\(uint64_value != NULL\\)");
}

}  // namespace
