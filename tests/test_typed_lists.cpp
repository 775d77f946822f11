// Typed lists that cannot be got wrong: the VEXLO_SET_/VEXLO_GET_ macros in C and in C++, and the
// C++ front of vexlo_utility.hpp. What must not compile is checked by tests/slips/.

#include <glib/gstdio.h>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

#include "support/error_check.h"
#include "support/fake_companion.h"
#include "support/library_test.h"
#include "support/macro_lists.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "vexlo_utility.hpp"

namespace {

using table::operator<<;

// The fixture adds nothing to LibraryTest, from which the tests below take file_ and path(). Tests
// that compare fake_companion::call_count() without a reset need that count to be zero when they
// start.
class TypedListTest : public LibraryTest {};

// ---- Round trips of every tag -------------------------------------------------------------------

// The sample of support/macro_lists.h through the C++ front, with the same values; the front has
// no literal slips to make, since an int literal is an int.
gboolean front_sample_write(GError **error, const gchar *path) {
  // The front reports into an owning handle, while the table rows need a GError ** signature. The
  // error is therefore released into g_propagate_error(), which takes ownership and frees it if
  // the caller passed no location.
  vexlo::Error reported;
  // The && stops at the first failure, so the second call cannot replace the first one's error.
  // The order also matters to the test: the call with mode 0640 comes last, and that mode is what
  // last_call() is checked for.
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

// Reads into C++ locals seeded from the sample, so an absent key leaves the caller's value in
// place. The label is the exception: it starts empty and its release() overwrites sample->label,
// so the caller passes a sample without an owned string. The final initialiser is positional and
// must follow the field order of MacroSample.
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

// The same read through the front's array call, with the records of the VEXLO_READ_ macros.
gboolean front_sample_read_values(GError **error, const gchar *path, MacroSample *sample) {
  // The records hold the addresses of the sample's own fields, so nothing is copied back after the
  // call, and the sample must outlive the array. The macro on each row has to match the type of
  // the field it points to.
  const VexloRead reads[] = {
      VEXLO_READ_BOOLEAN("flag", &sample->flag),   VEXLO_READ_BOOLEAN("off", &sample->off),
      VEXLO_READ_INT64("big", &sample->big),       VEXLO_READ_INT("port", &sample->port),
      VEXLO_READ_DOUBLE("ratio", &sample->ratio),  VEXLO_READ_UINT64("count", &sample->count),
      VEXLO_READ_INT64("smallest", &sample->smallest),
      VEXLO_READ_UINT64("largest", &sample->largest),
      VEXLO_READ_DOUBLE("gain", &sample->gain),    VEXLO_READ_STRING("label", &sample->label),
      VEXLO_READ_INT("after", &sample->after),
  };
  vexlo::Error reported;
  // The array goes in without a count.
  const bool read = vexlo::get_values(reported, path, "sample", reads);
  if (reported)
    g_propagate_error(error, reported.release());
  return read;
}

// One row pairs a writer with a reader. Both have plain function-pointer types, so C functions and
// functions of the C++ front run through the same test body.
struct RoundTripCase {
  const char *name;
  gboolean (*write)(GError **error, const gchar *path);
  gboolean (*read)(GError **error, const gchar *path, MacroSample *sample);
};

// WithParamInterface adds only the parameter, since TypedListTest already brings the test base
// class. TestWithParam would bring in a second one.
class TypedListRoundTrip : public TypedListTest,
                           public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(TypedListRoundTrip, StoresAndReadsEveryTag) {
  ErrorHolder error;
  // The streamed message is evaluated only when the assertion fails, so error.get() is not
  // dereferenced after a successful write, when there is no error to look at.
  ASSERT_TRUE(GetParam().write(error.out(), file_.c_str())) << error.get()->message;

  // Each line must be in the file as written, so a value that only reads back the way it went
  // in would still be caught.
  const std::string text = read_bytes(file_);
  // The newline closes each expected line, so "big=5\n" does not match a line such as big=50. The
  // two extremes catch a detour through another type: 18446744073709551615 does not fit a signed
  // 64-bit integer, and a double cannot hold it exactly.
  for (const char *line : {"flag=true\n", "off=false\n", "big=5\n", "port=7\n", "ratio=1\n",
                           "count=3\n", "smallest=-9223372036854775808\n",
                           "largest=18446744073709551615\n", "gain=1.0625\n",
                           "label=Grüße\n", "after=-9\n"})
    EXPECT_NE(text.find(line), std::string::npos) << "missing " << line << "in:\n" << text;
  // This looks at the most recent write only, so every writer in the table has to finish with a
  // call that passes 0640.
  EXPECT_EQ(fake_companion::last_call().mode, 0640);

  // Opposite defaults, so every destination must have been written.
  MacroSample sample = {FALSE, TRUE, 0, 0, 0, 0, 0, 0.0, 0.0, nullptr, 0};
  // The sample's label starts as nullptr because the readers overwrite the pointer. After a
  // successful read the string belongs to the test, which frees it at the end.
  ASSERT_TRUE(GetParam().read(error.out(), file_.c_str(), &sample)) << error.get()->message;
  EXPECT_TRUE(sample.flag);
  EXPECT_FALSE(sample.off);
  EXPECT_EQ(sample.big, 5);
  EXPECT_EQ(sample.port, 7);
  EXPECT_EQ(sample.ratio, 1.0);
  EXPECT_EQ(sample.count, 3u);
  EXPECT_EQ(sample.smallest, G_MININT64);
  EXPECT_EQ(sample.largest, G_MAXUINT64);
  // Exact comparison is sound here: 1.0625 is 17/16, which a double holds without rounding, and
  // its decimal text in the file is exact too.
  EXPECT_EQ(sample.gain, 1.0625);
  EXPECT_STREQ(sample.label, "Grüße");
  EXPECT_EQ(sample.after, -9);
  g_free(sample.label);
}

// The record readers reuse the writer of their language, and front_sample_read_values reuses
// front_sample_write, so those rows differ from their neighbours only in how they read. A new row
// must write the same values, since the expected text is shared.
INSTANTIATE_TEST_SUITE_P(
    Fronts, TypedListRoundTrip,
    ::testing::Values(RoundTripCase{"c_macros", macro_sample_write_c, macro_sample_read_c},
                      RoundTripCase{"cpp_macros", macro_sample_write_cpp, macro_sample_read_cpp},
                      RoundTripCase{"c_read_records", macro_sample_write_c,
                                    macro_sample_read_records_c},
                      RoundTripCase{"cpp_read_records", macro_sample_write_cpp,
                                    macro_sample_read_records_cpp},
                      RoundTripCase{"cpp_front", front_sample_write, front_sample_read},
                      RoundTripCase{"cpp_front_values", front_sample_write,
                                    front_sample_read_values}),
    table::RowName());

// ---- The C++ front ------------------------------------------------------------------------------

TEST_F(TypedListTest, FrontWritesAllPairsInOneWrite) {
  vexlo::Error error;
  ASSERT_TRUE(vexlo::set_key_value_pairs(error, file_.c_str(), "g", "a", 1, "b", 2, "c", "three"))
      << error->message;
  // Three pairs make one call whose contents are the whole file, so no state with only some of the
  // pairs is ever handed over for writing.
  EXPECT_EQ(fake_companion::call_count(), 1);
  EXPECT_EQ(fake_companion::last_call().contents, "[g]\na=1\nb=2\nc=three\n");
  // set_key_value_pairs() takes no mode argument, so the default must arrive here;
  // set_key_value_pairs_mode() is the call that names one.
  EXPECT_EQ(fake_companion::last_call().mode, VEXLO_DEFAULT_FILE_MODE);
  EXPECT_EQ(error, nullptr);
}

TEST_F(TypedListTest, FrontWritesStringsOfEveryForm) {
  const gchar *constant = "constant";
  gchar mutable_text[] = "mutable";
  // The String is const, so the front can only read its text and ownership stays here. With the
  // literal, the pointer to const and the writable array, the call sees four different argument
  // types for a string value.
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
  // The byte 0xff cannot occur in UTF-8. The valid pair a=1 stands before the bad one, so the zero
  // call count shows that an earlier good pair is not written on its own.
  EXPECT_FALSE(vexlo::set_key_value_pairs(error, file_.c_str(), "g", "a", 1, "s", "\xff"));
  expect_vexlo_error(error.get(), VEXLO_ERROR_INVALID_VALUE, "String not UTF-8");
  EXPECT_EQ(fake_companion::call_count(), 0);

  // The handle still holds the UTF-8 error and is passed on without clearing; the next check needs
  // the new error to have replaced it.
  EXPECT_FALSE(vexlo::set_key_value_pairs_mode(error, file_.c_str(), 0, "g", "a", 1));
  expect_vexlo_error(error.get(), VEXLO_ERROR_INVALID_VALUE, "Invalid file mode 0");
  EXPECT_FALSE(path_exists(file_));
}

// gboolean is an int: the front reads into one and hands bool destinations the truth value.
TEST_F(TypedListTest, FrontReadsBoolAndKeepsDefaultsOfAbsentKeys) {
  write_bytes(file_, "[g]\non=true\noff=false\nname=new\n");
  // Each present key starts from the opposite of its value in the file, so an untouched
  // destination would fail. The absent ones start from values that a reset to FALSE, 0 or null
  // would change.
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
  // The bad value sits in the middle on purpose: name is read before the failure, flag causes it,
  // and port comes after it. Each position has its own expected outcome below.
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
  // The file holds port=7, so the 1 that remains shows that reading stopped at flag and did not go
  // on to later destinations.
  EXPECT_EQ(port, 1);
}

// Two different failures are followed by a success on one handle. Each failure has to replace the
// error before it, and the success has to leave the handle empty, or a caller testing the handle
// would see a stale error.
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

// The array call always passes an error location, so the strings handed out before the failing
// read are taken back; the error lands in the handle and the failing read's index beside it.
TEST_F(TypedListTest, FrontArrayReadReportsTheRefusedRead) {
  write_bytes(file_, "[g]\nname=new\nport=seven\n");
  gchar *name = nullptr;
  int port = 1;
  // The records keep pointing to name and port, which lets the second call below reuse the same
  // vector after the file has changed.
  std::vector<VexloRead> reads{VEXLO_READ_STRING("name", &name), VEXLO_READ_INT("port", &port)};
  vexlo::Error error;
  // Starts at a value that is no index of this two-element list, so the expected 1, the zero-based
  // place of port, must have been stored by the call.
  gsize refused_read = 9;
  EXPECT_FALSE(vexlo::get_values(error, file_.c_str(), "g", reads, &refused_read));
  expect_vexlo_error_starting(error.get(), VEXLO_ERROR_INVALID_VALUE,
                              "Error getting param value port from group g. '");
  EXPECT_EQ(refused_read, 1u);
  EXPECT_EQ(name, nullptr);
  // The failing read does write its own destination: port goes from 1 to 0, while the string read
  // before it ends as null.
  EXPECT_EQ(port, 0);

  write_bytes(file_, "[g]\nname=new\n");
  // The pointer-and-length form leaves out the refused index. The file no longer has a port key,
  // so port keeps the 0 left by the failed call, and name now owns a string that the test must
  // free.
  EXPECT_TRUE(vexlo::get_values(error, file_.c_str(), "g", reads.data(), reads.size()));
  EXPECT_EQ(error, nullptr);
  EXPECT_STREQ(name, "new");
  EXPECT_EQ(port, 0);
  g_free(name);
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
  // The array is null-terminated beyond its counted length: with three groups, index 3 is the
  // terminator.
  EXPECT_EQ(groups[3], nullptr);

  // A failure leaves the last list and its length in place.
  EXPECT_FALSE(vexlo::get_all_groups(error, path("missing.conf").c_str(), groups, &length));
  EXPECT_EQ(error->code, VEXLO_ERROR_NOT_FOUND);
  EXPECT_EQ(length, 3u);
  EXPECT_STREQ(groups[2], "third");

  // The length argument is optional, and the list from the earlier call is replaced while the
  // handle drops its NOT_FOUND error.
  EXPECT_TRUE(vexlo::get_all_groups(error, file_.c_str(), groups));
  EXPECT_EQ(error, nullptr);
}

// ---- Key listing and several changes, in C, in C++ and through the front ---------------------

gboolean front_changes_apply(GError **error, const gchar *path, gchar ***keys) {
  // The list is built from literals, temporaries and views that are gone once the chained
  // statement ends, so it can be applied afterwards only because it owns its names. The first five
  // characters of "label-and-more" give "label" with no terminator after them. The value
  // 4294967297 is 2^32 + 1 and would turn into 1 if cut to 32 bits.
  vexlo::Changes changes;
  changes.set("sample", "port", 8)
      .set(std::string("sample"), std::string_view("label-and-more").substr(0, 5), "neu")
      .remove_key("sample", std::string("after"))
      .set("extra", "big", std::int64_t{4294967297})
      .set("extra", "gain", 2.0)
      .set("extra", "on", true)
      .set("extra", "largest", std::uint64_t{G_MAXUINT64})
      .remove_group(std::string_view("gone"));
  vexlo::Error reported;
  vexlo::Keys listed;
  // The keys are listed after the changes, so the list describes the new file. If applying fails,
  // the && skips the listing and the first error is the one propagated.
  const bool done = vexlo::apply_changes(reported, path, changes, VEXLO_MODE_POLICY_KEEP) &&
                    vexlo::get_all_keys(reported, path, "sample", listed);
  *keys = listed.release();
  if (reported)
    g_propagate_error(error, reported.release());
  return done;
}

// A row applies the shared set of changes and then hands the remaining keys of "sample" to the
// caller through keys, as an array to be freed with g_strfreev().
struct ChangeListCase {
  const char *name;
  gboolean (*apply)(GError **error, const gchar *path, gchar ***keys);
};

class ChangeListRoundTrip : public TypedListTest,
                            public ::testing::WithParamInterface<ChangeListCase> {};

TEST_P(ChangeListRoundTrip, AppliesInOneWriteAndListsTheKeys) {
  // The starting file gives every kind of change something to act on: port and label are replaced,
  // after and the group gone are removed, flag must survive untouched, and extra does not exist
  // yet.
  write_bytes(file_, "[sample]\nport=7\nlabel=old\nafter=-9\nflag=true\n\n[gone]\nx=1\n");
  // The mode is set before the changes because the policy is to keep it; 0600 is what the write
  // must carry over.
  ASSERT_EQ(g_chmod(file_.c_str(), 0600), 0);
  fake_companion::reset();
  gchar **keys = nullptr;
  ErrorHolder error;

  ASSERT_TRUE(GetParam().apply(error.out(), file_.c_str(), &keys)) << error.get()->message;

  EXPECT_EQ(fake_companion::call_count(), 1);
  // 0100600 in octal is the regular-file type bit 0100000 together with the permissions 0600.
  // Keeping the mode passes on the file's full mode word, unlike a given mode, which arrives as
  // the plain number.
  EXPECT_EQ(fake_companion::last_call().mode, 0100600);
  // Replaced keys stay in their old places, while the new group goes to the end with its keys in
  // the order of the changes. All rows must give exactly this text.
  EXPECT_EQ(read_bytes(file_),
            "[sample]\nport=8\nlabel=neu\nflag=true\n\n[extra]\nbig=4294967297\ngain=2\non=true\n"
            "largest=18446744073709551615\n");
  std::vector<std::string> names;
  // The array is walked to its null terminator because the row functions return no length; the
  // first test guards against a null array.
  for (gchar **key = keys; key != nullptr && *key != nullptr; ++key)
    names.push_back(*key);
  EXPECT_EQ(names, (std::vector<std::string>{"port", "label", "flag"}));
  g_strfreev(keys);
}

INSTANTIATE_TEST_SUITE_P(
    Fronts, ChangeListRoundTrip,
    ::testing::Values(ChangeListCase{"c", macro_changes_apply_c},
                      ChangeListCase{"cpp", macro_changes_apply_cpp},
                      ChangeListCase{"cpp_front", front_changes_apply}),
    table::RowName());

// Paths, groups, keys and string values of every form, in every function of the front.
TEST_F(TypedListTest, FrontTakesStdStringsEverywhere) {
  const std::string file = file_;
  const std::string group = "net";
  // Only the first eight characters, "hostname", are the key. The byte after them is '-', not a
  // terminator, so code that passed the view's data() on as a C string would use the longer name.
  const std::string_view key_view = "hostname-but-longer";
  const std::string value = "sensor-7";
  vexlo::Error error;

  ASSERT_TRUE(vexlo::set_key_value_pairs(error, file, group, key_view.substr(0, 8), value,
                                         std::string("alias"), std::string_view("s7x").substr(0, 2),
                                         "port", 80));
  // The second write goes to the same file and must add its group after the existing one rather
  // than replace the contents.
  ASSERT_TRUE(vexlo::set_key_value_pairs_mode(error, std::string_view(file), 0640,
                                              std::string_view("other"), "k", "v"));
  EXPECT_EQ(read_bytes(file_), "[net]\nhostname=sensor-7\nalias=s7\nport=80\n\n[other]\nk=v\n");

  // Destinations may be std::string as well as String; the one for the absent key has to keep its
  // text.
  std::string host = "default";
  std::string absent = "kept";
  vexlo::String alias;
  ASSERT_TRUE(vexlo::get_key_value_pairs(error, std::string_view(file), group, std::string("hostname"),
                                         host, std::string_view("alias-x").substr(0, 5), alias,
                                         "absent", absent));
  EXPECT_EQ(host, "sensor-7");
  EXPECT_STREQ(alias.get(), "s7");
  EXPECT_EQ(absent, "kept");

  vexlo::Keys keys;
  gsize length = 0;
  ASSERT_TRUE(vexlo::get_all_keys(error, file, std::string_view("net"), keys, &length));
  ASSERT_EQ(length, 3u);
  EXPECT_STREQ(keys[0], "hostname");
  EXPECT_STREQ(keys[2], "port");

  ASSERT_TRUE(vexlo::remove_key(error, file, group, std::string_view("alias")));
  ASSERT_TRUE(vexlo::remove_group(error, std::string_view(file), "other"));
  EXPECT_EQ(read_bytes(file_), "[net]\nhostname=sensor-7\nport=80\n");
  // Two writes and two removals make four calls. The read and the key listing in between add none.
  EXPECT_EQ(fake_companion::call_count(), 4);
}

// One handle goes through three failures and a success. The failed removals must leave the file's
// bytes alone and make no write, which is why the count is checked before the last call, the one
// removal that succeeds.
TEST_F(TypedListTest, FrontRemovalsAndListingReportIntoTheHandle) {
  write_bytes(file_, "[g]\nk=1\n");
  vexlo::Error error;
  EXPECT_FALSE(vexlo::remove_key(error, file_, "g", "absent"));
  EXPECT_EQ(error->code, VEXLO_ERROR_KEY_NOT_FOUND);
  EXPECT_FALSE(vexlo::remove_group(error, file_, "h"));
  EXPECT_EQ(error->code, VEXLO_ERROR_GROUP_NOT_FOUND);
  vexlo::Keys keys;
  EXPECT_FALSE(vexlo::get_all_keys(error, file_, "h", keys));
  EXPECT_EQ(error->code, VEXLO_ERROR_GROUP_NOT_FOUND);
  // The listing failed before anything was stored, so the handle keeps its initial null.
  EXPECT_EQ(keys, nullptr);
  EXPECT_EQ(read_bytes(file_), "[g]\nk=1\n");
  EXPECT_EQ(fake_companion::call_count(), 0);
  EXPECT_TRUE(vexlo::remove_key(error, file_, "g", "k"));
  EXPECT_EQ(error, nullptr);
}

// Keys with their values through the front: paths and groups of every form, the lists replaced
// only by a call that succeeds.
TEST_F(TypedListTest, FrontListsKeysWithTheirValues) {
  // The quotes around sensor-7 are in the file but not in the value read back. The group without
  // keys is there for the last listing.
  write_bytes(file_, "[net]\nhost=\"sensor-7\"\nport=80\n\n[empty]\n");
  vexlo::Error error;
  vexlo::Keys keys;
  vexlo::Values values;
  gsize length = 0;

  ASSERT_TRUE(vexlo::get_all_key_value_pairs(error, std::string(file_),
                                             std::string_view("net-and-more").substr(0, 3), keys,
                                             values, &length));
  EXPECT_EQ(error, nullptr);
  ASSERT_EQ(length, 2u);
  EXPECT_STREQ(keys[0], "host");
  EXPECT_STREQ(values[0], "sensor-7");
  EXPECT_STREQ(keys[1], "port");
  EXPECT_STREQ(values[1], "80");
  EXPECT_EQ(values[2], nullptr);

  // Both lists and the length must still describe "net" after this failure, so a caller never gets
  // new keys beside old values.
  EXPECT_FALSE(vexlo::get_all_key_value_pairs(error, file_.c_str(), "wifi", keys, values, &length));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, VEXLO_ERROR_GROUP_NOT_FOUND);
  EXPECT_EQ(length, 2u);
  EXPECT_STREQ(values[0], "sensor-7");

  EXPECT_TRUE(vexlo::get_all_key_value_pairs(error, std::string_view(file_), "empty", keys,
                                             values));
  EXPECT_EQ(error, nullptr);
  // A group without keys is a success, not an error: the lists exist and hold just their
  // terminator, so they can be indexed at 0.
  EXPECT_EQ(keys[0], nullptr);
  EXPECT_EQ(values[0], nullptr);
  EXPECT_EQ(fake_companion::call_count(), 0);
}

// A std::string destination keeps what it held when the read fails, as a String does.
TEST_F(TypedListTest, FrontReadFailureKeepsStdStrings) {
  // The name is valid and comes first, so "first" has been read by the time port=many is refused.
  // The destination still has to show "before", which means strings are assigned only once the
  // whole read has succeeded.
  write_bytes(file_, "[g]\nname=first\nport=many\n");
  std::string name = "before";
  int port = 1;
  vexlo::Error error;
  EXPECT_FALSE(vexlo::get_key_value_pairs(error, file_, "g", "name", name, "port", port));
  EXPECT_EQ(error->code, VEXLO_ERROR_INVALID_VALUE);
  EXPECT_EQ(name, "before");
}

// The refused change's index, and nothing written; the list owns copies of its names, so it
// outlives the strings it was built from.
TEST_F(TypedListTest, FrontChangesReportTheRefusedChange) {
  write_bytes(file_, "[g]\nk=1\n");
  vexlo::Changes changes;
  {
    // Both strings die with this block, before the list is applied. Had the list kept their
    // pointers, the calls below would read freed storage.
    std::string group = "g";
    std::string bad_key = "bad key ";
    changes.set(group, "k", 2).set(group, bad_key, true);
  }
  vexlo::Error error;
  gsize refused = 99;
  EXPECT_FALSE(vexlo::apply_changes(error, file_, changes, VEXLO_MODE_POLICY_GIVEN, 0600,
                                    &refused));
  // The index is zero-based: change 0, k=2, is valid and change 1 has the bad key. The valid one
  // must not reach the file, which still holds k=1.
  EXPECT_EQ(refused, 1u);
  EXPECT_STREQ(error->message, "Invalid key name bad key ");
  EXPECT_EQ(read_bytes(file_), "[g]\nk=1\n");
  ASSERT_EQ(changes.size(), 2u);
  // The same list with a count of 1 stops short of the refused change, so k=2 is now written. This
  // also shows that the failed call left the list usable.
  EXPECT_TRUE(vexlo::apply_changes(error, file_, changes.data(), 1, VEXLO_MODE_POLICY_GIVEN,
                                   0600));
  EXPECT_EQ(fake_companion::last_call().mode, 0600);
  EXPECT_EQ(read_bytes(file_), "[g]\nk=2\n");
}

// ---- A Changes as a value: copies are independent, moves keep every pointer valid ---------------

static_assert(std::is_nothrow_move_constructible_v<vexlo::Changes>);
static_assert(std::is_nothrow_move_assignable_v<vexlo::Changes>);

// Names and strings both short (kept inside a std::string) and long (on its heap), so that a
// pointer into another list's storage shows under AddressSanitizer, or as the wrong text.
vexlo::Changes changes_numbered(int n) {
  const std::string number = std::to_string(n);
  vexlo::Changes changes;
  changes.set("service" + number, "name", std::string(40, static_cast<char>('a' + n)))
      .set("s" + number, "k" + number, n)
      .set(std::string("s") + number, "label", std::string_view("d"))
      .remove_group("old" + number);
  return changes;
}

// The file expected after changes_numbered(n) has been applied to the start that expect_applies()
// writes. The keep group stays first and old<n> is gone; a change to either function needs the
// matching change here.
std::string text_numbered(int n) {
  const std::string number = std::to_string(n);
  return "[keep]\nk=1\n\n[service" + number + "]\nname=" +
         std::string(40, static_cast<char>('a' + n)) + "\n\n[s" + number + "]\nk" + number +
         "=" + number + "\nlabel=d\n";
}

class ChangesValueTest : public TypedListTest {
 protected:
  // Applies @changes to a file of its own, which holds a group "old<n>" to remove first, and
  // checks what it holds afterwards.
  void expect_applies(const vexlo::Changes &changes, int n) {
    // The file name depends on n, and the contents are written afresh on every call, so two lists
    // with the same number can be checked one after the other without the first affecting the
    // second.
    const std::string file = path("list" + std::to_string(n) + ".conf");
    write_bytes(file, "[keep]\nk=1\n\n[old" + std::to_string(n) + "]\nx=1\n");
    vexlo::Error error;
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes on
    // with its next statement.
    ASSERT_TRUE(vexlo::apply_changes(error, file, changes, VEXLO_MODE_POLICY_KEEP))
        << error->message;
    EXPECT_EQ(read_bytes(file), text_numbered(n));
  }
};

TEST_F(ChangesValueTest, ACopyOutlivesItsOriginal) {
  // The original lives on the heap so that it can be destroyed in the middle of the test, before
  // either copy is used.
  auto original = std::make_unique<vexlo::Changes>(changes_numbered(1));
  vexlo::Changes constructed(*original);
  vexlo::Changes assigned = changes_numbered(2);
  // The target already holds list 2, so the assignment has to replace its contents completely;
  // applying it as list 1 shows if anything stayed behind.
  assigned = *original;
  ASSERT_EQ(constructed.size(), original->size());
  // Equal text at different addresses is wanted here. A copy that took over the record array as it
  // stands would point into the original's strings, which reset() below frees.
  for (gsize i = 0; i < original->size(); ++i)
    EXPECT_NE(constructed.data()[i].group_name, original->data()[i].group_name) << i;
  EXPECT_NE(constructed.data()[0].value.string, original->data()[0].value.string);
  original.reset();
  expect_applies(constructed, 1);
  expect_applies(assigned, 1);
}

TEST_F(ChangesValueTest, AMoveKeepsThePointersAndEmptiesTheSource) {
  vexlo::Changes source = changes_numbered(3);
  // Both addresses are taken before the move, since the source no longer has them afterwards. The
  // move has to carry over the record array and the long string without relocating either, because
  // the records point into the stored strings.
  const VexloChange *const changes = source.data();
  const gchar *const string = source.data()[0].value.string;
  vexlo::Changes constructed(std::move(source));
  EXPECT_EQ(constructed.data(), changes);
  EXPECT_EQ(constructed.data()[0].value.string, string);
  EXPECT_EQ(source.size(), 0u);  // NOLINT(bugprone-use-after-move): moved from is empty

  vexlo::Changes assigned = changes_numbered(4);
  // Here the target is not empty: list 4 must be dropped and list 3 taken over, which the final
  // check with n = 3 confirms.
  assigned = std::move(constructed);
  EXPECT_EQ(assigned.data()[0].value.string, string);
  EXPECT_EQ(constructed.size(), 0u);  // NOLINT(bugprone-use-after-move)
  expect_applies(assigned, 3);

  // A list moved from is still a list: it can be filled again.
  source.set("s5", "k5", 5);
  EXPECT_EQ(source.size(), 1u);
}

// No capacity is reserved, so the vector reallocates as it grows and relocates the lists already
// in it. It moves them only because the move constructor is noexcept; a copyable type whose move
// might throw would be copied instead.
TEST_F(ChangesValueTest, AGrowingVectorMovesThem) {
  std::vector<vexlo::Changes> lists;
  for (int n = 0; n < 9; ++n) {
    vexlo::Changes changes = changes_numbered(n);
    lists.push_back(std::move(changes));
  }
  // The check waits until all nine lists are in place, so the early ones have been through every
  // reallocation before their pointers are used.
  for (int n = 0; n < 9; ++n)
    expect_applies(lists[n], n);
}

TEST_F(ChangesValueTest, SelfAssignmentKeepsTheList) {
  vexlo::Changes changes = changes_numbered(6);
  // The reference puts the same object on both sides of the assignments below. An assignment that
  // cleared its target before reading the source would lose the list.
  vexlo::Changes &same = changes;
  changes = same;
  expect_applies(changes, 6);
  // Self-move is held to a stricter rule than standard containers give, which promise only a valid
  // but unspecified state: the list must still apply in full.
  changes = std::move(same);
  expect_applies(changes, 6);
}

}  // namespace
