// vexlo_get_values_from_groups(): the records of several groups read from one version of the
// file, a missing file or group taken as empty when asked to, and the failure of one record.

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "support/any_destination.h"
#include "support/error_check.h"
#include "support/library_test.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"
#include "vexlo_utility.hpp"

// ---- A writer between two reads --------------------------------------------------------------------

// This program's read() interposes the C library's: once armed with a file's inode, the first read
// of that file's data is followed at once by a rename of another version over its name, as a
// writer that replaces the file just after a reader took its text would do.
namespace replace_after_read {

// Written last in arm() and read first in read(): the atomic store makes the plain variables below
// visible to a thread that sees it set.
std::atomic<bool> armed{false};
// Counts the renames that succeeded since arm(), so 1 means the writer did come between and 0
// means the test proved nothing.
std::atomic<int> hits{0};
// read() is given a descriptor and no path, so the target is recognised by inode and device.
ino_t armed_inode = 0;
dev_t armed_device = 0;
std::string new_version;  // the file renamed over the target
std::string target;

// The file at path must exist already, as its inode is taken here. The prepared version must be on
// the same file system, because rename() does not cross from one to another. The ASSERT returns
// from this function only, leaving the hook as it was.
void arm(const std::string &path, const std::string &prepared) {
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  armed_inode = status.st_ino;
  armed_device = status.st_dev;
  new_version = prepared;
  target = path;
  hits = 0;
  armed = true;
}

void disarm() { armed = false; }

// Both numbers are compared because an inode number is unique only within its device. A descriptor
// that fstat() refuses counts as some other file.
bool reads_target(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && status.st_ino == armed_inode && status.st_dev == armed_device;
}

}  // namespace replace_after_read

// Stands in for read() throughout this program, so while nothing is armed it must pass on the
// arguments and the result unchanged.
extern "C" ssize_t read(int fd, void *buffer, size_t count) {
  using Read = ssize_t (*)(int, void *, size_t);
  static const Read real_read = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
  const ssize_t got = real_read(fd, buffer, count);
  // An end of file or an error does not fire the hook; it waits until some data has been
  // delivered. The flag is tested before fstat(), which spares unrelated reads the extra system
  // call.
  if (got > 0 && replace_after_read::armed && replace_after_read::reads_target(fd)) {
    const int saved_errno = errno;
    // Cleared before the rename so that it happens once, however many reads the file takes. The
    // open descriptor still refers to the old inode, so the reader finishes with the old version
    // while the next open by name finds the new one.
    replace_after_read::armed = false;
    if (rename(replace_after_read::new_version.c_str(), replace_after_read::target.c_str()) == 0)
      ++replace_after_read::hits;
    // The caller must see errno as the real read left it, not as a failed rename would set it.
    errno = saved_errno;
  }
  return got;
}

namespace {

using table::operator<<;

// Greater than any group or read index these tests can produce, so finding it after a call shows
// that the index was not written.
constexpr gsize kUntouched = 99;
// Both groups carry the same number within a version, so a mixture of two versions shows as 1 in
// one group and 2 in the other.
const char kVersionOne[] = "[network]\ngeneration=1\n\n[wifi]\ngeneration=1\n";
const char kVersionTwo[] = "[network]\ngeneration=2\n\n[wifi]\ngeneration=2\n";

class OneVersionTest : public LibraryTest {
 protected:
  // The order matters: arm() needs file_ on disk to learn its inode, and "next" must be ready
  // before the first read of file_ renames it into place.
  void SetUp() override {
    LibraryTest::SetUp();
    write_bytes(file_, kVersionOne);
    write_bytes(path("next"), kVersionTwo);
    replace_after_read::arm(file_, path("next"));
  }
  // Disarms first, so that a test which did not read the file leaves no rename pending for
  // whatever is read later.
  void TearDown() override {
    replace_after_read::disarm();
    LibraryTest::TearDown();
  }
};

// The fixture's own proof: two calls, with the writer between them, see two versions.
TEST_F(OneVersionTest, TwoCallsSeeTwoVersions) {
  // The first call takes its text and the rename follows at once, so network is 1. The second call
  // opens the path again and finds the new file, so wifi is 2. This shows that the hook would
  // expose a reader that goes back to the file for each group.
  gint network = 0, wifi = 0;
  const VexloRead network_reads[] = {VEXLO_READ_INT("generation", &network)};
  const VexloRead wifi_reads[] = {VEXLO_READ_INT("generation", &wifi)};
  ASSERT_TRUE(vexlo_get_values(file_.c_str(), "network", network_reads, 1, nullptr, nullptr));
  ASSERT_TRUE(vexlo_get_values(file_.c_str(), "wifi", wifi_reads, 1, nullptr, nullptr));
  EXPECT_EQ(replace_after_read::hits, 1);
  EXPECT_EQ(network, 1);
  EXPECT_EQ(wifi, 2);
}

TEST_F(OneVersionTest, OneCallSeesOneVersion) {
  gint network = 0, wifi = 0;
  const VexloRead network_reads[] = {VEXLO_READ_INT("generation", &network)};
  const VexloRead wifi_reads[] = {VEXLO_READ_INT("generation", &wifi)};
  // Both groups go into a single call, the one difference from the test above.
  const VexloGroupReads groups[] = {{"network", network_reads, 1}, {"wifi", wifi_reads, 1}};
  ErrorHolder error;
  ASSERT_TRUE(vexlo_get_values_from_groups(file_.c_str(), groups, 2, VEXLO_READ_FLAGS_NONE,
                                           nullptr, nullptr, error.out()))
      << error.get()->message;
  EXPECT_EQ(replace_after_read::hits, 1) << "the writer never came between the reads";
  EXPECT_EQ(network, 1);
  EXPECT_EQ(wifi, 1);
  // The file on disk is already version two while both values are from version one, so they come
  // from a text that was taken before the rename and not read again.
  EXPECT_EQ(read_bytes(file_), kVersionTwo);
}

// ---- Missing files and groups, with and without VEXLO_READ_FLAGS_KEEP_DEFAULTS ---------------------

// Two groups are read: network (host, port) and wifi (ssid, channel).
struct AbsenceCase {
  const char *name;
  const char *in_file;  // nullptr: nothing at the path
  const char *at;       // the path read, relative to the test's directory
  VexloReadFlags flags;
  int code;             // -1: the call succeeds
  const char *message;  // {FILE} stands for the path; a trailing ... checks a prefix
  // The index of the missing group, or kUntouched when the call succeeds or the file fails as a
  // whole.
  gsize refused_group;
  bool network_read;  // whether network's values arrived and stayed
  bool taken_back;    // whether network's string arrived and was taken back with the failure
};

constexpr VexloReadFlags kNone = VEXLO_READ_FLAGS_NONE;
constexpr VexloReadFlags kKeep = VEXLO_READ_FLAGS_KEEP_DEFAULTS;
// Has the first group that is asked for and lacks the second, so a failure comes only after
// network has been read.
const char kNetworkOnly[] = "[network]\nhost=sensor-7\nport=8080\n";

class AbsenceTable : public LibraryTest, public ::testing::WithParamInterface<AbsenceCase> {};

// In no row does the file offer a wifi group, so ssid and channel must keep their presets
// throughout. What happens to network's destinations depends on the row: stored and kept, stored
// and taken back, or not touched.
TEST_P(AbsenceTable, KeepsDefaultsOnlyWhenAskedAndOnlyForAbsence) {
  const AbsenceCase &row = GetParam();
  // nullptr and "" are different cases: the first leaves no file at the path, the second creates
  // an empty one.
  if (row.in_file != nullptr)
    write_bytes(path("params.conf"), row.in_file);
  // Made for every row, though only two use them: "regular" stands where a directory is expected
  // in a path, and "directory" stands where the file is expected.
  write_bytes(path("regular"), "");
  mkdir(path("directory").c_str(), 0700);
  const std::string file = path(row.at);

  // Local arrays, so comparing addresses below tells whether a destination was overwritten, even
  // by equal text. They must not be freed.
  gchar preset_host[] = "preset-host";
  gchar preset_ssid[] = "preset-ssid";
  gchar *host = preset_host, *ssid = preset_ssid;
  gint port = 80, channel = 6;
  const VexloRead network_reads[] = {VEXLO_READ_STRING("host", &host),
                                     VEXLO_READ_INT("port", &port)};
  const VexloRead wifi_reads[] = {VEXLO_READ_STRING("ssid", &ssid),
                                  VEXLO_READ_INT("channel", &channel)};
  const VexloGroupReads groups[] = {{"network", network_reads, 2}, {"wifi", wifi_reads, 2}};
  gsize refused_group = kUntouched, refused_read = kUntouched;
  ErrorHolder error;
  const gboolean read = vexlo_get_values_from_groups(file.c_str(), groups, 2, row.flags,
                                                     &refused_group, &refused_read, error.out());
  // A negative code is the table's mark for success; the row's message is not used then.
  if (row.code < 0) {
    EXPECT_TRUE(read) << error.get()->message;
  } else {
    EXPECT_FALSE(read);
    expect_vexlo_error_about(error.get(), row.code, row.message, file);
  }
  EXPECT_EQ(refused_group, row.refused_group);
  // No row fails on a single value: a missing group sets the group's index but leaves the read's
  // index alone, and a load failure sets neither.
  EXPECT_EQ(refused_read, kUntouched);
  EXPECT_EQ(ssid, preset_ssid);
  EXPECT_EQ(channel, 6);
  if (row.network_read) {
    EXPECT_STREQ(host, "sensor-7");
    EXPECT_EQ(port, 8080);
    // Only in this branch does host point to a string from the library; elsewhere it is null or
    // the local array.
    g_free(host);
  } else if (row.taken_back) {
    // The port is left out on purpose here, since a number stored before the failure is not put
    // back.
    EXPECT_EQ(host, nullptr);
  } else {
    EXPECT_EQ(host, preset_host);
    EXPECT_EQ(port, 80);
  }
}

// A missing file, a missing directory and a path that runs through a regular file all count as
// absence with kKeep. An empty file loads with no groups in it, so both groups are merely missing.
// In missing_group_fails, network is group 0 and has been read when group 1 is found missing,
// hence the index 1 and the string taken back. The key before any group reports
// VEXLO_ERROR_GROUP_NOT_FOUND too, but as a failure of the load, which kKeep does not excuse.
INSTANTIATE_TEST_SUITE_P(
    ReadGroups, AbsenceTable,
    ::testing::Values(
        AbsenceCase{"missing_file_fails", nullptr, "params.conf", kNone, VEXLO_ERROR_NOT_FOUND,
                    "File {FILE} does not exist", kUntouched, false, false},
        AbsenceCase{"missing_file_keeps_defaults", nullptr, "params.conf", kKeep, -1, "",
                    kUntouched, false, false},
        AbsenceCase{"missing_directory_keeps_defaults", nullptr, "nowhere/params.conf", kKeep, -1,
                    "", kUntouched, false, false},
        AbsenceCase{"path_through_a_file_keeps_defaults", nullptr, "regular/params.conf", kKeep,
                    -1, "", kUntouched, false, false},
        AbsenceCase{"missing_group_fails", kNetworkOnly, "params.conf", kNone,
                    VEXLO_ERROR_GROUP_NOT_FOUND, "Group wifi is not found in {FILE}", 1, false,
                    true},
        AbsenceCase{"missing_group_keeps_defaults", kNetworkOnly, "params.conf", kKeep, -1, "",
                    kUntouched, true, false},
        AbsenceCase{"empty_file_keeps_defaults", "", "params.conf", kKeep, -1, "", kUntouched,
                    false, false},
        // Broken files fail whatever the flags: first boot is not a broken file.
        AbsenceCase{"unparsable_file_fails", "[network]\nnot a pair\n", "params.conf", kKeep,
                    VEXLO_ERROR_PARSE,
                    "Error getting content from file, {FILE}. 'Key file contains line ...",
                    kUntouched, false, false},
        AbsenceCase{"key_before_any_group_fails", "host=sensor-7\n[network]\n", "params.conf",
                    kKeep, VEXLO_ERROR_GROUP_NOT_FOUND,
                    "Error getting content from file, {FILE}. 'Key file does not start with a group'",
                    kUntouched, false, false},
        AbsenceCase{"directory_in_place_of_the_file_fails", nullptr, "directory", kKeep,
                    VEXLO_ERROR_FAILED,
                    "Error getting content from file, {FILE}. '...", kUntouched, false, false}),
    table::RowName());

// ---- The failure of one record ------------------------------------------------------------------

class ReadGroupsTest : public LibraryTest {};

// "eleven" makes the second read of the second group fail: a string precedes it in each group, and
// a valid mode follows it that must not be reached.
const char kTwoGroups[] =
    "[network]\nhost=sensor-7\nport=8080\n\n[wifi]\nssid=\"home\"\nchannel=eleven\nmode=ac\n";

// The read lists hold the addresses of this object's own members, and the groups point to its own
// arrays. A copy would still write into the original, so an object of this type has to stay where
// it was made.
struct Destinations {
  gchar *host = nullptr;
  gint port = 80;
  gchar *ssid = nullptr;
  gint channel = 6;
  gchar *mode = nullptr;
  VexloRead network[2] = {VEXLO_READ_STRING("host", &host), VEXLO_READ_INT("port", &port)};
  VexloRead wifi[3] = {VEXLO_READ_STRING("ssid", &ssid), VEXLO_READ_INT("channel", &channel),
                       VEXLO_READ_STRING("mode", &mode)};
  // The counts have to match the array lengths above; nothing derives one from the other.
  VexloGroupReads groups[2] = {{"network", network, 2}, {"wifi", wifi, 3}};
};

TEST_F(ReadGroupsTest, FailingRecordTakesBackEveryGroupsStrings) {
  write_bytes(file_, kTwoGroups);
  Destinations d;
  gsize refused_group = kUntouched, refused_read = kUntouched;
  ErrorHolder error;
  // Both indexes count from 0, so 1 and 1 mean wifi and its channel. The read index counts within
  // its group, not across the whole call.
  EXPECT_FALSE(vexlo_get_values_from_groups(file_.c_str(), d.groups, 2, kNone, &refused_group,
                                            &refused_read, error.out()));
  expect_vexlo_error_starting(error.get(), VEXLO_ERROR_INVALID_VALUE,
                              "Error getting param value channel from group wifi. '");
  EXPECT_EQ(refused_group, 1u);
  EXPECT_EQ(refused_read, 1u);
  EXPECT_EQ(d.host, nullptr);  // taken back from the group before
  EXPECT_EQ(d.port, 8080);     // numbers keep what was stored
  EXPECT_EQ(d.ssid, nullptr);  // taken back from the failing group
  EXPECT_EQ(d.channel, 0);     // what the getter returned
  EXPECT_EQ(d.mode, nullptr);  // not read
}

// Leaving out the error location changes who owns the strings, not what is reported: both indexes
// are still set. The strings of the earlier group and of the failing one are then the caller's to
// free.
TEST_F(ReadGroupsTest, WithoutAnErrorLocationTheStringsStayWithTheCaller) {
  write_bytes(file_, kTwoGroups);
  Destinations d;
  gsize refused_group = kUntouched, refused_read = kUntouched;
  EXPECT_FALSE(vexlo_get_values_from_groups(file_.c_str(), d.groups, 2, kNone, &refused_group,
                                            &refused_read, nullptr));
  EXPECT_EQ(refused_group, 1u);
  EXPECT_EQ(refused_read, 1u);
  EXPECT_STREQ(d.host, "sensor-7");
  EXPECT_STREQ(d.ssid, "home");
  EXPECT_EQ(d.mode, nullptr);
  g_free(d.host);
  g_free(d.ssid);
}

// Here a whole group is missing, not one value bad, and the string of the group before it is taken
// back all the same. Both index pointers are null, so a caller that does not need them can leave
// them out.
TEST_F(ReadGroupsTest, MissingGroupTakesBackTheStringsBeforeIt) {
  write_bytes(file_, kNetworkOnly);
  Destinations d;
  ErrorHolder error;
  EXPECT_FALSE(vexlo_get_values_from_groups(file_.c_str(), d.groups, 2, kNone, nullptr, nullptr,
                                            error.out()));
  expect_vexlo_error(error.get(), VEXLO_ERROR_GROUP_NOT_FOUND,
                     "Group wifi is not found in " + file_);
  EXPECT_EQ(d.host, nullptr);
  EXPECT_EQ(d.port, 8080);
}

TEST_F(ReadGroupsTest, EveryGroupReadInItsOrder) {
  // The mode is left out and channel is a number this time, so the lists that fail on kTwoGroups
  // succeed here.
  write_bytes(file_, "[network]\nhost=sensor-7\nport=8080\n\n[wifi]\nssid='home'\nchannel=11\n");
  Destinations d;
  // The same group twice reads it twice; an empty group entry reads nothing.
  gint again = 0;
  // The second pass over network reads only an integer into its own destination. Reading host
  // twice into one pointer would lose the first string, as a destination is overwritten without
  // being freed.
  const VexloRead again_reads[] = {VEXLO_READ_INT("port", &again)};
  // The entries taken from d are copies, but they still point to the read lists inside d, so the
  // values arrive in its members. The order differs from the file's, which has network first.
  const VexloGroupReads groups[] = {
      d.groups[1], {"network", nullptr, 0}, d.groups[0], {"network", again_reads, 1}};
  gsize refused_group = kUntouched, refused_read = kUntouched;
  ErrorHolder error;
  ASSERT_TRUE(vexlo_get_values_from_groups(file_.c_str(), groups, G_N_ELEMENTS(groups), kNone,
                                           &refused_group, &refused_read, error.out()));
  EXPECT_STREQ(d.host, "sensor-7");
  EXPECT_EQ(d.port, 8080);
  EXPECT_STREQ(d.ssid, "home");
  EXPECT_EQ(d.channel, 11);
  EXPECT_EQ(d.mode, nullptr);  // absent: kept
  EXPECT_EQ(again, 8080);
  // A successful call leaves both indexes alone, so they mean something only after a failure.
  EXPECT_EQ(refused_group, kUntouched);
  EXPECT_EQ(refused_read, kUntouched);
  g_free(d.host);
  g_free(d.ssid);
}

// The file is not created. A null list with a count of 0 is allowed, and even then the file must
// exist unless kKeep is given.
TEST_F(ReadGroupsTest, NoGroupsNeedTheFileUnlessDefaultsAreKept) {
  EXPECT_TRUE(vexlo_get_values_from_groups(file_.c_str(), nullptr, 0, kKeep, nullptr, nullptr,
                                           nullptr));
  ErrorHolder error;
  EXPECT_FALSE(vexlo_get_values_from_groups(file_.c_str(), nullptr, 0, kNone, nullptr, nullptr,
                                            error.out()));
  expect_vexlo_error(error.get(), VEXLO_ERROR_NOT_FOUND, "File " + file_ + " does not exist");
}

// The file does not exist, and with valid flags this call would report VEXLO_ERROR_NOT_FOUND, as
// the test before shows. Getting the flags message instead proves the order of the checks.
TEST_F(ReadGroupsTest, UnknownFlagsAreRefusedBeforeTheFileIsLookedAt) {
  // -1 also fixes how the value is printed: signed, as "-1".
  for (const int flags : {2, 3, -1}) {
    // Adds the flag value to the output of a failure inside the loop, which would otherwise not
    // tell the rounds apart.
    SCOPED_TRACE(flags);
    gsize refused_group = kUntouched;
    ErrorHolder error;
    EXPECT_FALSE(vexlo_get_values_from_groups(file_.c_str(), nullptr, 0,
                                              static_cast<VexloReadFlags>(flags), &refused_group,
                                              nullptr, error.out()));
    expect_vexlo_error(error.get(), VEXLO_ERROR_INVALID_VALUE,
                       "Invalid read flags " + std::to_string(flags));
    EXPECT_EQ(refused_group, kUntouched);
  }
}

// A value read with a tag it does not convert to: the same code and message as vexlo_get_values()
// gives, with the group's and the read's index.
struct MismatchCase {
  const char *name;
  const char *value;
  GType type;
  int code;
  const char *message;  // a trailing ... checks a prefix
};

class MismatchTable : public LibraryTest, public ::testing::WithParamInterface<MismatchCase> {};

// Puts the bad value at read 1 of group 1, behind values that must still arrive, then repeats the
// read with vexlo_get_values() and compares the two errors. kKeep is passed to show that a value
// which is present but wrong is not treated as absent.
TEST_P(MismatchTable, ReportsAsTheOneGroupReader) {
  const MismatchCase &row = GetParam();
  write_bytes(file_, std::string("[first]\nn=1\n\n[second]\nok=2\nv=") + row.value + "\n");
  AnyDestination value = {};
  gint first = 0, ok = 0;
  const VexloRead first_reads[] = {VEXLO_READ_INT("n", &first)};
  // The same list serves both calls, so the second one writes to the same destinations again.
  // Nothing needs freeing in between, because the failed read leaves no string behind when an
  // error location is given.
  const VexloRead second_reads[] = {VEXLO_READ_INT("ok", &ok), {"v", row.type, &value}};
  const VexloGroupReads groups[] = {{"first", first_reads, 1}, {"second", second_reads, 2}};
  gsize refused_group = kUntouched, refused_read = kUntouched;
  ErrorHolder error;
  EXPECT_FALSE(vexlo_get_values_from_groups(file_.c_str(), groups, 2, kKeep, &refused_group,
                                            &refused_read, error.out()));
  expect_vexlo_error_about(error.get(), row.code, row.message, file_);
  EXPECT_EQ(refused_group, 1u);
  EXPECT_EQ(refused_read, 1u);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(ok, 2);

  ErrorHolder single;
  gsize single_refused = kUntouched;
  // This function reads one group, so the only index it reports is that of the read, which must
  // agree with refused_read above.
  EXPECT_FALSE(vexlo_get_values(file_.c_str(), "second", second_reads, 2, &single_refused,
                                single.out()));
  EXPECT_EQ(single_refused, 1u);
  EXPECT_EQ(single.get()->code, error.get()->code);
  // Compares the full text, including the inner message that the table checks only by its prefix.
  EXPECT_STREQ(single.get()->message, error.get()->message);
}

// 2147483648 is 2^31, one more than the largest gint. A 5 is refused as a boolean because key
// files know only true, false, 1 and 0. The unsupported tag's message has no trailing dots and is
// therefore compared whole.
INSTANTIATE_TEST_SUITE_P(
    ReadGroups, MismatchTable,
    ::testing::Values(
        MismatchCase{"letters_as_int", "eleven", G_TYPE_INT, VEXLO_ERROR_INVALID_VALUE,
                     "Error getting param value v from group second. '..."},
        MismatchCase{"truth_as_int", "true", G_TYPE_INT, VEXLO_ERROR_INVALID_VALUE,
                     "Error getting param value v from group second. '..."},
        MismatchCase{"number_as_truth", "5", G_TYPE_BOOLEAN, VEXLO_ERROR_INVALID_VALUE,
                     "Error getting param value v from group second. '..."},
        MismatchCase{"beyond_int", "2147483648", G_TYPE_INT, VEXLO_ERROR_INVALID_VALUE,
                     "Error getting param value v from group second. '..."},
        MismatchCase{"negative_as_uint64", "-1", G_TYPE_UINT64, VEXLO_ERROR_INVALID_VALUE,
                     "Error getting param value v from group second. '..."},
        MismatchCase{"text_as_double", "fast", G_TYPE_DOUBLE, VEXLO_ERROR_INVALID_VALUE,
                     "Error getting param value v from group second. '..."},
        MismatchCase{"overflowing_double", "1e999", G_TYPE_DOUBLE, VEXLO_ERROR_INVALID_VALUE,
                     "Error getting param value v from group second. '..."},
        MismatchCase{"unsupported_tag", "1", G_TYPE_FLOAT, VEXLO_ERROR_INVALID_VALUE,
                     "Unsupported parameter type"},
        MismatchCase{"string_not_utf8", "caf\xe9", G_TYPE_STRING, VEXLO_ERROR_PARSE,
                     "Error getting param value v from group second. '..."}),
    table::RowName());

// ---- The C++ front ---------------------------------------------------------------------------------

TEST_F(ReadGroupsTest, FrontKeepsDefaultsOnlyForAbsence) {
  vexlo::Error error;
  // Starts as true so that the later "dhcp=false" shows as a change, while the first call, without
  // a file, must leave it alone.
  bool dhcp = true;
  int port = 80;
  std::string host = "default-host";
  // The preset is a heap copy and not a literal, and nothing in this test frees it: that is left
  // to the String.
  vexlo::String name(g_strdup("default-name"));
  // No file: first boot.
  EXPECT_TRUE(vexlo::get_key_value_pairs_keeping_defaults(error, file_, "network", "dhcp", dhcp,
                                                          "port", port, "host", host, "name",
                                                          name));
  EXPECT_FALSE(error);
  EXPECT_TRUE(dhcp);
  EXPECT_EQ(port, 80);
  EXPECT_EQ(host, "default-host");
  EXPECT_STREQ(name.get(), "default-name");
  // The plain front still reports the absence.
  EXPECT_FALSE(vexlo::get_key_value_pairs(error, file_, "network", "port", port));
  EXPECT_EQ(error->code, VEXLO_ERROR_NOT_FOUND);

  // Now the file and the group exist but port and name do not, so one call has to replace two
  // values and keep two.
  write_bytes(file_, "[network]\ndhcp=false\nhost=sensor-7\n");
  EXPECT_TRUE(vexlo::get_key_value_pairs_keeping_defaults(error, file_, "network", "dhcp", dhcp,
                                                          "port", port, "host", host, "name",
                                                          name));
  EXPECT_FALSE(dhcp);
  EXPECT_EQ(port, 80);
  EXPECT_EQ(host, "sensor-7");
  EXPECT_STREQ(name.get(), "default-name");

  // A broken file is not first boot; the String keeps what it held.
  write_bytes(file_, "port=1\n[network]\nname=x\n");
  // The file does contain name=x in the right group, but the key before the first group stops the
  // load, so that value must not reach the String.
  EXPECT_FALSE(vexlo::get_key_value_pairs_keeping_defaults(error, file_, "network", "name", name));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, VEXLO_ERROR_GROUP_NOT_FOUND);
  EXPECT_STREQ(name.get(), "default-name");
}

TEST_F(ReadGroupsTest, FrontReadsGroupListsWithFlags) {
  write_bytes(file_, kTwoGroups);
  Destinations d;
  // The vector copies the entries only; they go on pointing to the read lists in d.
  const std::vector<VexloGroupReads> groups(d.groups, d.groups + 2);
  vexlo::Error error;
  gsize refused_group = kUntouched, refused_read = kUntouched;
  EXPECT_FALSE(vexlo::get_values_from_groups(error, file_, groups, VEXLO_READ_FLAGS_NONE,
                                             &refused_group, &refused_read));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, VEXLO_ERROR_INVALID_VALUE);
  EXPECT_EQ(refused_group, 1u);
  EXPECT_EQ(refused_read, 1u);
  EXPECT_EQ(d.host, nullptr);

  // A plain array is taken as well as a vector. Reusing d after the failed call is fine: its host
  // was reset to null, so the new string overwrites nothing that needs freeing.
  const VexloGroupReads network_only[] = {d.groups[0], {"absent", d.wifi, 3}};
  // The two index pointers can be left out. The group "absent" brings wifi's destinations into the
  // call, and with defaults kept they are not written.
  EXPECT_TRUE(vexlo::get_values_from_groups(error, file_, network_only,
                                            VEXLO_READ_FLAGS_KEEP_DEFAULTS));
  // The error left by the failed call above must be gone after a success, or the caller would take
  // this read for a failure.
  EXPECT_FALSE(error);
  EXPECT_STREQ(d.host, "sensor-7");
  EXPECT_EQ(d.channel, 0);  // left by the failed call above, untouched since
  g_free(d.host);
}

// ---- Programming errors --------------------------------------------------------------------------

class ReadGroupsDeathTest : public ReadGroupsTest {};

TEST_F(ReadGroupsDeathTest, MissingArgumentsAbortWithTheExpression) {
  write_bytes(file_, "[g]\nk=1\n");
  const char *file = file_.c_str();
  // These strings contain the library's function and variable names, so renaming one of those
  // means changing the pattern here.
  const std::string where = "vexlo_utility:[0-9]+:vexlo_get_values_from_groups: assertion failed: ";
  gint value = 0;
  const VexloRead no_key[] = {{nullptr, G_TYPE_INT, &value}};
  // The key is not in the file, so this also shows that the tag is checked before the key is
  // looked up.
  const VexloRead invalid_tag[] = {{"absent", G_TYPE_INVALID, &value}};
  const VexloGroupReads no_name[] = {{nullptr, nullptr, 0}};
  // A null list is wrong only together with a count above 0; with a count of 0 it is an empty
  // entry, as used in EveryGroupReadInItsOrder.
  const VexloGroupReads no_reads[] = {{"g", nullptr, 1}};
  const VexloGroupReads unnamed_key[] = {{"g", no_key, 1}};
  const VexloGroupReads untagged[] = {{"g", invalid_tag, 1}};
  // The flags are valid and the file exists in the calls below, so each aborts for the one
  // argument that is wrong. The bars are escaped because || would otherwise mean alternatives in a
  // regular expression.
  EXPECT_DEATH(vexlo_get_values_from_groups(nullptr, nullptr, 0, kNone, nullptr, nullptr, nullptr),
               where + "\\(filepath\\)");
  EXPECT_DEATH(vexlo_get_values_from_groups(file, nullptr, 1, kNone, nullptr, nullptr, nullptr),
               where + "\\(groups != NULL \\|\\| n_groups == 0\\)");
  EXPECT_DEATH(vexlo_get_values_from_groups(file, no_name, 1, kNone, nullptr, nullptr, nullptr),
               where + "\\(group_name\\)");
  EXPECT_DEATH(vexlo_get_values_from_groups(file, no_reads, 1, kNone, nullptr, nullptr, nullptr),
               where + "\\(group.reads != NULL \\|\\| group.n_reads == 0\\)");
  EXPECT_DEATH(vexlo_get_values_from_groups(file, unnamed_key, 1, kNone, nullptr, nullptr, nullptr),
               where + "\\(key\\)");
  EXPECT_DEATH(vexlo_get_values_from_groups(file, untagged, 1, kNone, nullptr, nullptr, nullptr),
               where + "\\(value_type != G_TYPE_INVALID\\)");
}

}  // namespace
