// Typed lists that cannot be got wrong: the VEXLO_SET_/VEXLO_GET_ macros in C and in C++, and the
// C++ front of vexlo_utility.hpp. What must not compile is checked by tests/slips/.

#include <glib/gstdio.h>

#include <cstdint>
#include <string>

#include "support/error_check.h"
#include "support/fake_companion.h"
#include "support/macro_lists.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "vexlo_utility.hpp"

namespace {

using table::operator<<;

class TypedListTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fake_companion::reset();
    file_ = path("params.conf");
  }
  std::string file_;
};

// ---- Round trips of every tag -------------------------------------------------------------------

// The sample of support/macro_lists.h through the C++ front, with the same values; the front has
// no literal slips to make, since an int literal is an int.
gboolean front_sample_write(GError **error, const gchar *path) {
  vexlo::Error reported;
  const bool written =
      vexlo::set_key_value_pairs(reported, path, "sample",
                                 "flag", true,
                                 "big", std::int64_t{5},
                                 "port", 7,
                                 "ratio", 1.0,
                                 "count", std::uint64_t{3},
                                 "smallest", std::int64_t{G_MININT64},
                                 "largest", std::uint64_t{G_MAXUINT64},
                                 "gain", 1.0625,
                                 "label", "Grüße",
                                 "after", -9) &&
      vexlo::set_key_value_pairs_mode(reported, path, 0640, "sample", "off", false);
  if (reported)
    g_propagate_error(error, reported.release());
  return written;
}

gboolean front_sample_read(GError **error, const gchar *path, MacroSample *sample) {
  bool flag = sample->flag, off = sample->off;
  int port = sample->port, after = sample->after;
  std::int64_t big = sample->big, smallest = sample->smallest;
  std::uint64_t count = sample->count, largest = sample->largest;
  double ratio = sample->ratio, gain = sample->gain;
  vexlo::String label;
  vexlo::Error reported;
  const bool read = vexlo::get_key_value_pairs(reported, path, "sample",
                                               "flag", flag, "off", off,
                                               "big", big, "port", port,
                                               "ratio", ratio, "count", count,
                                               "smallest", smallest, "largest", largest,
                                               "gain", gain, "label", label,
                                               "after", after);
  *sample = MacroSample{flag, off, port, big, smallest, count, largest, ratio, gain,
                        label.release(), after};
  if (reported)
    g_propagate_error(error, reported.release());
  return read;
}

struct RoundTripCase {
  const char *name;
  gboolean (*write)(GError **error, const gchar *path);
  gboolean (*read)(GError **error, const gchar *path, MacroSample *sample);
};

class TypedListRoundTrip : public TypedListTest,
                           public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(TypedListRoundTrip, StoresAndReadsEveryTag) {
  ErrorHolder error;
  ASSERT_TRUE(GetParam().write(error.out(), file_.c_str())) << error.get()->message;

  // Each line must be in the file as written, so a value that only reads back the way it went
  // in would still be caught.
  const std::string text = read_bytes(file_);
  for (const char *line : {"flag=true\n", "off=false\n", "big=5\n", "port=7\n", "ratio=1\n",
                           "count=3\n", "smallest=-9223372036854775808\n",
                           "largest=18446744073709551615\n", "gain=1.0625\n",
                           "label=Grüße\n", "after=-9\n"})
    EXPECT_NE(text.find(line), std::string::npos) << "missing " << line << "in:\n" << text;
  EXPECT_EQ(fake_companion::last_call().mode, 0640);

  // Opposite defaults, so every destination must have been written.
  MacroSample sample = {FALSE, TRUE, 0, 0, 0, 0, 0, 0.0, 0.0, nullptr, 0};
  ASSERT_TRUE(GetParam().read(error.out(), file_.c_str(), &sample)) << error.get()->message;
  EXPECT_TRUE(sample.flag);
  EXPECT_FALSE(sample.off);
  EXPECT_EQ(sample.big, 5);
  EXPECT_EQ(sample.port, 7);
  EXPECT_EQ(sample.ratio, 1.0);
  EXPECT_EQ(sample.count, 3u);
  EXPECT_EQ(sample.smallest, G_MININT64);
  EXPECT_EQ(sample.largest, G_MAXUINT64);
  EXPECT_EQ(sample.gain, 1.0625);
  EXPECT_STREQ(sample.label, "Grüße");
  EXPECT_EQ(sample.after, -9);
  g_free(sample.label);
}

INSTANTIATE_TEST_SUITE_P(
    Fronts, TypedListRoundTrip,
    ::testing::Values(RoundTripCase{"c_macros", macro_sample_write_c, macro_sample_read_c},
                      RoundTripCase{"cpp_macros", macro_sample_write_cpp, macro_sample_read_cpp},
                      RoundTripCase{"cpp_front", front_sample_write, front_sample_read}),
    table::RowName());

// ---- The C++ front ------------------------------------------------------------------------------

TEST_F(TypedListTest, FrontWritesAllPairsInOneWrite) {
  vexlo::Error error;
  ASSERT_TRUE(vexlo::set_key_value_pairs(error, file_.c_str(), "g", "a", 1, "b", 2, "c", "three"))
      << error->message;
  EXPECT_EQ(fake_companion::call_count(), 1);
  EXPECT_EQ(fake_companion::last_call().contents, "[g]\na=1\nb=2\nc=three\n");
  EXPECT_EQ(fake_companion::last_call().mode, VEXLO_DEFAULT_FILE_MODE);
  EXPECT_EQ(error, nullptr);
}

TEST_F(TypedListTest, FrontWritesStringsOfEveryForm) {
  const gchar *constant = "constant";
  gchar mutable_text[] = "mutable";
  const vexlo::String owned{g_strdup("owned")};
  vexlo::Error error;
  ASSERT_TRUE(vexlo::set_key_value_pairs(error, file_.c_str(), "g", "literal", "literal",
                                         "constant", constant, "mutable", mutable_text,
                                         "owned", owned))
      << error->message;
  EXPECT_EQ(read_bytes(file_),
            "[g]\nliteral=literal\nconstant=constant\nmutable=mutable\nowned=owned\n");
}

TEST_F(TypedListTest, FrontRefusedPairWritesNothingAndReports) {
  vexlo::Error error;
  EXPECT_FALSE(vexlo::set_key_value_pairs(error, file_.c_str(), "g", "a", 1, "s", "\xff"));
  expect_vexlo_error(error.get(), VEXLO_ERROR_INVALID_VALUE, "String not UTF-8");
  EXPECT_EQ(fake_companion::call_count(), 0);

  EXPECT_FALSE(vexlo::set_key_value_pairs_mode(error, file_.c_str(), 0, "g", "a", 1));
  expect_vexlo_error(error.get(), VEXLO_ERROR_INVALID_VALUE, "Invalid file mode 0");
  EXPECT_FALSE(path_exists(file_));
}

// gboolean is an int: the front reads into one and hands bool destinations the truth value.
TEST_F(TypedListTest, FrontReadsBoolAndKeepsDefaultsOfAbsentKeys) {
  write_bytes(file_, "[g]\non=true\noff=false\nname=new\n");
  bool on = false, off = true, absent_flag = true;
  int absent_number = 42;
  vexlo::String name{g_strdup("old")}, absent_name{g_strdup("kept")};
  vexlo::Error error;
  ASSERT_TRUE(vexlo::get_key_value_pairs(error, file_.c_str(), "g", "on", on, "off", off,
                                         "absent_flag", absent_flag, "absent_number",
                                         absent_number, "name", name, "absent_name", absent_name))
      << error->message;
  EXPECT_TRUE(on);
  EXPECT_FALSE(off);
  EXPECT_TRUE(absent_flag);
  EXPECT_EQ(absent_number, 42);
  EXPECT_STREQ(name.get(), "new");
  EXPECT_STREQ(absent_name.get(), "kept");
}

// The C reader takes back the strings it handed out when it fails; the front then leaves each
// String as it was. Valgrind and ASan see that nothing leaks or is freed twice.
TEST_F(TypedListTest, FrontReadFailureKeepsStringsAndLaterDestinations) {
  write_bytes(file_, "[g]\nname=new\nflag=maybe\nport=7\n");
  vexlo::String name{g_strdup("old")};
  bool flag = true;
  int port = 1;
  vexlo::Error error;
  EXPECT_FALSE(vexlo::get_key_value_pairs(error, file_.c_str(), "g", "name", name, "flag", flag,
                                          "port", port));
  expect_vexlo_error_starting(error.get(), VEXLO_ERROR_INVALID_VALUE,
                              "Error getting param value flag from group g. '");
  EXPECT_STREQ(name.get(), "old");
  EXPECT_FALSE(flag);  // what the failing getter returned
  EXPECT_EQ(port, 1);
}

TEST_F(TypedListTest, FrontErrorHandleHoldsOnlyTheLastCallsError) {
  vexlo::Error error;
  int port = 0;
  EXPECT_FALSE(vexlo::get_key_value_pairs(error, file_.c_str(), "g", "port", port));
  expect_vexlo_error(error.get(), VEXLO_ERROR_NOT_FOUND, "File " + file_ + " does not exist");

  write_bytes(file_, "[g]\nport=7\n");
  EXPECT_FALSE(vexlo::get_key_value_pairs(error, file_.c_str(), "other", "port", port));
  expect_vexlo_error(error.get(), VEXLO_ERROR_GROUP_NOT_FOUND,
                     "Group other is not found in " + file_);

  EXPECT_TRUE(vexlo::get_key_value_pairs(error, file_.c_str(), "g", "port", port));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(port, 7);
}

TEST_F(TypedListTest, FrontListsGroupsOwned) {
  write_bytes(file_, "[first]\n[second]\n[third]\n");
  vexlo::Groups groups;
  gsize length = 0;
  vexlo::Error error;
  ASSERT_TRUE(vexlo::get_all_groups(error, file_.c_str(), groups, &length)) << error->message;
  ASSERT_EQ(length, 3u);
  EXPECT_STREQ(groups[0], "first");
  EXPECT_STREQ(groups[1], "second");
  EXPECT_STREQ(groups[2], "third");
  EXPECT_EQ(groups[3], nullptr);

  // A failure leaves the last list and its length in place.
  EXPECT_FALSE(vexlo::get_all_groups(error, path("missing.conf").c_str(), groups, &length));
  EXPECT_EQ(error->code, VEXLO_ERROR_NOT_FOUND);
  EXPECT_EQ(length, 3u);
  EXPECT_STREQ(groups[2], "third");

  EXPECT_TRUE(vexlo::get_all_groups(error, file_.c_str(), groups));
  EXPECT_EQ(error, nullptr);
}

}  // namespace
