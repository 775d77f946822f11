// The companion's atomic, durable replace on a real file system.

#include <fcntl.h>
#include <limits.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "fd.h"
#include "mirelo_file.h"
#include "support/error_check.h"
#include "support/table.h"
#include "support/temp_dir.h"

namespace {

// The temporary name writers of a target named "target" once used, the name of its lock, and a
// temporary file that a lock records.
const char kTemp[] = ".target.mirelo-tmp";
const char kLock[] = ".target.mirelo-lock";
const char kRecordedTemp[] = ".target.mirelo-tmp.0123456789abcdef01";

using table::operator<<;

// The length comes from the string's own size, so bytes after an embedded NUL reach the companion
// too. The mode is a plain gint because some tests pass a whole st_mode word, file type included.
gboolean replace(const std::string &path, const std::string &contents, gint mode, GError **error) {
  return mirelo_set_file_contents_with_sync_mode(path.c_str(), contents.data(), contents.size(),
                                                 mode, error);
}

// g_stat follows links, so for a link this reports its target. The mask drops the file type but
// keeps the set-id and sticky bits: 0100640 gives 0640, 07755 stays 07755.
mode_t permissions_of(const std::string &path) {
  GStatBuf status;
  EXPECT_EQ(g_stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class CompanionTest : public TempDirTest {};

// ---- Changing the mode alone -----------------------------------------------------------------------

TEST_F(CompanionTest, ModeChangesInPlaceThroughALink) {
  const std::string file = path("target");
  const std::string link = path("link");
  write_bytes(file, "[g]\nk=v\n");
  // A known start of 0600, whatever the umask gave the new file, so the 01664 expected below can
  // only come from the call under test.
  ASSERT_EQ(g_chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(symlink("target", link.c_str()), 0);
  GStatBuf before;
  ASSERT_EQ(g_stat(file.c_str(), &before), 0);
  ErrorHolder error;

  // The argument is a regular file's st_mode word: S_IFREG (0100000) plus 01664, sticky bit
  // included. Masked with 07777 it leaves 01664.
  ASSERT_TRUE(mirelo_set_file_mode_with_sync(link.c_str(), 0101664, error.out()))
      << error.get()->message;

  GStatBuf after;
  ASSERT_EQ(g_stat(file.c_str(), &after), 0);
  // The same inode before and after shows that the file itself was changed; a replacement by
  // rename would have brought a new one.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(permissions_of(file), 01664u) << "the bits 07777 are applied, no file type";
  EXPECT_EQ(read_bytes(file), "[g]\nk=v\n");
  EXPECT_TRUE(g_file_test(link.c_str(), G_FILE_TEST_IS_SYMLINK));
}

struct ModeFailureCase {
  const char *name;
  bool directory;  // a directory at the path; otherwise nothing is there
  int code;
};

class CompanionModeFailure : public CompanionTest,
                             public ::testing::WithParamInterface<ModeFailureCase> {};

// A failed mode change must report a G_FILE_ERROR and leave the path as it was, both for a path
// with nothing there and for a directory.
TEST_P(CompanionModeFailure, ChangesNothing) {
  const std::string target = path("target");
  if (GetParam().directory) {
    ASSERT_EQ(g_mkdir(target.c_str(), 0700), 0);
  }
  ErrorHolder error;

  EXPECT_FALSE(mirelo_set_file_mode_with_sync(target.c_str(), 0644, error.out()));

  ASSERT_NE(error.get(), nullptr);
  EXPECT_EQ(error.get()->domain, G_FILE_ERROR);
  EXPECT_EQ(error.get()->code, GetParam().code) << error.get()->message;
  if (GetParam().directory) {
    // The directory was made with 0700 and the call asked for 0644, so a mode applied before the
    // refusal would show here.
    EXPECT_EQ(permissions_of(target), 0700u);
  } else {
    // Setting a mode must not create the file it finds missing.
    EXPECT_FALSE(g_file_test(target.c_str(), G_FILE_TEST_EXISTS));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, CompanionModeFailure,
    ::testing::Values(ModeFailureCase{"absent", false, G_FILE_ERROR_NOENT},
                      ModeFailureCase{"directory", true, G_FILE_ERROR_ISDIR}),
    table::RowName());

// ---- Replacing ---------------------------------------------------------------------------------------

struct BytesCase {
  const char *name;
  std::string contents;
};

class CompanionBytes : public CompanionTest, public ::testing::WithParamInterface<BytesCase> {};

// The old contents are 55 bytes and the "text" row only 8, so a write over the old file without
// truncation would leave a tail for read_bytes to find.
TEST_P(CompanionBytes, WritesExactlyTheBytesGiven) {
  const std::string file = path("target");
  write_bytes(file, "old contents that are longer than some of the new ones\n");
  ErrorHolder error;

  ASSERT_TRUE(replace(file, GetParam().contents, 0644, error.out())) << error.get()->message;

  EXPECT_EQ(read_bytes(file), GetParam().contents);
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"target"}) << "temporary file left behind";
}

// The NUL row gives its length, 4, because a string built from the bare literal would stop at the
// first NUL and hold only "a". The large row is 3145735 bytes, 7 past a whole number of mebibytes,
// so a write done in blocks also meets a short last piece.
INSTANTIATE_TEST_SUITE_P(
    Contents, CompanionBytes,
    ::testing::Values(BytesCase{"empty", ""}, BytesCase{"text", "[g]\nk=v\n"},
                      BytesCase{"embedded_nul", std::string("a\0b\0", 4)},
                      BytesCase{"no_final_newline", "[g]\nk=v"},
                      BytesCase{"large", std::string(3 * 1024 * 1024 + 7, 'x')}),
    table::RowName());

// The first 8 bytes are "[g]" and "k=v" with their newlines, 4 each. The text goes on after them
// without a NUL in between, so only the length argument can end the write there.
TEST_F(CompanionTest, WritesOnlyTheGivenLength) {
  const std::string file = path("target");
  static const char text[] = "[g]\nk=v\ntrailing garbage";
  ASSERT_TRUE(mirelo_set_file_contents_with_sync_mode(file.c_str(), text, 8, 0600, nullptr));
  EXPECT_EQ(read_bytes(file), "[g]\nk=v\n");
}

// The umask is in force only during the write; expected is what the file must then show, which is
// the 07777 part of mode.
struct ModeCase {
  const char *name;
  mode_t umask_value;
  gint mode;
  mode_t expected;
};

class CompanionMode : public CompanionTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(CompanionMode, AppliesThePermissionBitsWhateverTheUmask) {
  const std::string file = path("target");
  // The umask belongs to the whole process, so it is put back before the first assertion:
  // ASSERT_TRUE returns from the test on failure and would otherwise leave the row's umask to
  // later tests.
  const mode_t saved = umask(GetParam().umask_value);
  const gboolean written = replace(file, "[g]\n", GetParam().mode, nullptr);
  umask(saved);

  ASSERT_TRUE(written);
  EXPECT_EQ(permissions_of(file), GetParam().expected);
}

// Creating a file with 0660 under umask 077 yields only 0600, so these rows hold only if the mode
// is also set explicitly after creation. The whole-word row passes 0100640 and expects 0640.
INSTANTIATE_TEST_SUITE_P(
    Modes, CompanionMode,
    ::testing::Values(ModeCase{"default_umask_022", 022, 0660, 0660},
                      ModeCase{"strict_umask_077", 077, 0660, 0660},
                      ModeCase{"world_readable_under_077", 077, 0644, 0644},
                      ModeCase{"owner_only", 0, 0600, 0600},
                      ModeCase{"whole_st_mode_word", 077, static_cast<gint>(S_IFREG | 0640), 0640},
                      ModeCase{"special_bits_applied", 0, 07755, 07755}),
    table::RowName());

// The mode given wins over the one the replaced file had: 0600 before, 0640 after.
TEST_F(CompanionTest, ReplacesAnExistingFileWithNewPermissions) {
  const std::string file = path("target");
  write_bytes(file, "old\n");
  ASSERT_EQ(g_chmod(file.c_str(), 0600), 0);

  ASSERT_TRUE(replace(file, "new\n", 0640, nullptr));

  EXPECT_EQ(read_bytes(file), "new\n");
  EXPECT_EQ(permissions_of(file), 0640u);
}

TEST_F(CompanionTest, FollowsSymbolicLinksAndKeepsThem) {
  ASSERT_EQ(g_mkdir(path("storage").c_str(), 0700), 0);
  const std::string real = path("storage/params.conf");
  write_bytes(real, "old\n");
  // A relative link target is resolved from the directory that holds the link, here the test
  // directory. The second link is absolute and points to the first, so the write has to follow two
  // steps, one of each kind.
  ASSERT_EQ(symlink("storage/params.conf", path("relative").c_str()), 0);
  ASSERT_EQ(symlink(path("relative").c_str(), path("chain").c_str()), 0);

  ASSERT_TRUE(replace(path("chain"), "new\n", 0600, nullptr));

  EXPECT_TRUE(g_file_test(path("chain").c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_TRUE(g_file_test(path("relative").c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_EQ(read_bytes(real), "new\n");
  // The real file lives in another directory than the links, so leftovers are looked for there.
  EXPECT_EQ(list_dir(path("storage")), std::vector<std::string>{"params.conf"});
}

// A link whose target does not exist yet is no error: the file is created where the link points
// and the link stays.
TEST_F(CompanionTest, DanglingLinkCreatesItsTarget) {
  ASSERT_EQ(symlink("made-by-write", path("link").c_str()), 0);

  ASSERT_TRUE(replace(path("link"), "new\n", 0600, nullptr));

  EXPECT_TRUE(g_file_test(path("link").c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_EQ(read_bytes(path("made-by-write")), "new\n");
}

TEST_F(CompanionTest, RefusesALinkLoopAndLeavesBothLinks) {
  ASSERT_EQ(symlink("b", path("a").c_str()), 0);
  ASSERT_EQ(symlink("a", path("b").c_str()), 0);

  // A plain GError is used here, so the test frees it itself. The null check must come first,
  // since the checks after it read the message.
  GError *error = nullptr;
  EXPECT_FALSE(replace(path("a"), "new\n", 0600, &error));

  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_LOOP)) << error->message;
  EXPECT_NE(strstr(error->message, g_strerror(ELOOP)), nullptr) << error->message;
  g_clear_error(&error);
  EXPECT_TRUE(g_file_test(path("a").c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_TRUE(g_file_test(path("b").c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_EQ(list_dir(path("")), (std::vector<std::string>{"a", "b"}));
}

std::string in(const std::string &dir, const char *name) { return dir + "/" + name; }

// Each builds its faulty situation in @dir, beside a file "existing", and returns the path to
// write.
std::string missing_directory(const std::string &dir) { return in(dir, "no-such-dir/target"); }
// This works only because the fixture writes "existing" as a regular file before calling the
// builder; looking up a name below it then fails with ENOTDIR.
std::string path_through_regular_file(const std::string &dir) { return in(dir, "existing/target"); }
std::string directory_in_place_of_file(const std::string &dir) {
  g_mkdir(in(dir, "a-directory").c_str(), 0700);
  return in(dir, "a-directory");
}

struct FailureCase {
  const char *name;
  std::string (*arrange)(const std::string &dir);
  gint code;
};

class CompanionFailure : public CompanionTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // The file "existing" has to be written before the row's builder runs, as one builder uses it as
  // a path component. The result is the path the test then tries to write.
  std::string arrange() {
    write_bytes(path("existing"), "kept\n");
    return GetParam().arrange(dir());
  }
};

TEST_P(CompanionFailure, FailsCleanly) {
  const std::string target = arrange();
  // Listed after the arrangement, so the names include what the row itself made, and a temporary
  // file left by the failed write would be the only difference.
  const std::vector<std::string> names_before = list_dir(dir());
  ErrorHolder error;

  EXPECT_FALSE(replace(target, "new\n", 0600, error.out()));

  ASSERT_NE(error.get(), nullptr);
  EXPECT_EQ(error.get()->domain, G_FILE_ERROR);
  EXPECT_EQ(error.get()->code, GetParam().code) << error.get()->message;
  EXPECT_NE(std::string(error.get()->message).find(dir()), std::string::npos)
      << "the message names no path: " << error.get()->message;
  expect_untouched(path("existing"), "kept\n", dir(), names_before);
  // Only the row that puts a directory at the target has this name. Its inside is checked as well,
  // because the listing of the test directory would not show a file left in there.
  if (g_file_test(path("a-directory").c_str(), G_FILE_TEST_IS_DIR)) {
    EXPECT_TRUE(list_dir(path("a-directory")).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CompanionFailure,
    ::testing::Values(FailureCase{"missing_directory", missing_directory, G_FILE_ERROR_NOENT},
                      FailureCase{"path_through_regular_file", path_through_regular_file,
                                  G_FILE_ERROR_NOTDIR},
                      FailureCase{"directory_in_place_of_file", directory_in_place_of_file,
                                  G_FILE_ERROR_ISDIR}),
    table::RowName());

// What a writer killed before its rename leaves (its lock, and the temporary file the lock records)
// is cleared by the next write of the same target; anything else found at the lock's name is never
// written through nor removed, and the write fails and says what stands there. Writers no longer
// use the old fixed temporary name: whatever stands there is left as it is.
// Each puts its kind of thing at @temp, the temporary name; @victim is what a link there points
// to. They return whether that worked.
bool abandoned_file(const std::string &temp, const std::string &) {
  write_bytes(temp, "half a write");
  return true;
}
bool symbolic_link(const std::string &temp, const std::string &) {
  return symlink("victim", temp.c_str()) == 0;
}
bool dangling_link(const std::string &temp, const std::string &) {
  return symlink("made-through-the-link", temp.c_str()) == 0;
}
bool hard_link(const std::string &temp, const std::string &victim) {
  return link(victim.c_str(), temp.c_str()) == 0;
}
bool directory(const std::string &temp, const std::string &) {
  return g_mkdir(temp.c_str(), 0700) == 0;
}
bool fifo(const std::string &temp, const std::string &) { return mkfifo(temp.c_str(), 0600) == 0; }
// A writer's lock file is owner-only here (the file is); one killed while holding it leaves it
// so, recording its temporary file, which it may have made or not.
bool abandoned_lock(const std::string &lock, const std::string &) {
  write_bytes(lock, kRecordedTemp);
  return chmod(lock.c_str(), 0600) == 0;
}
bool abandoned_lock_and_temporary_file(const std::string &lock, const std::string &victim) {
  const std::string temp = lock.substr(0, lock.rfind('/') + 1) + kRecordedTemp;
  write_bytes(temp, "half a write");
  return abandoned_lock(lock, victim);
}
// A lock that records something else than a temporary file of the target: nothing else is removed.
bool lock_recording_another_file(const std::string &lock, const std::string &) {
  write_bytes(lock, "victim");
  return chmod(lock.c_str(), 0600) == 0;
}
// The same for a temporary name of another file beside it.
bool lock_recording_another_files_temporary_file(const std::string &lock, const std::string &) {
  const char other[] = ".other.mirelo-tmp.0123456789abcdef01";
  write_bytes(lock.substr(0, lock.rfind('/') + 1) + other, "not the target's\n");
  write_bytes(lock, other);
  return chmod(lock.c_str(), 0600) == 0;
}
// One that anyone may read is no writer's: a reader could hold it.
bool lock_open_to_all(const std::string &lock, const std::string &) {
  write_bytes(lock, "");
  return chmod(lock.c_str(), 0644) == 0;
}

// What the write does with what it finds.
enum class Found { kCleared, kWrittenBeside, kRefused };


struct TakenNameCase {
  const char *name;
  const char *at;  // kTemp or kLock
  bool (*arrange)(const std::string &temp, const std::string &victim);
  Found outcome;
  const char *described = "";  // for kRefused: how the message names what stands there
};

class CompanionTakenName : public CompanionTest,
                           public ::testing::WithParamInterface<TakenNameCase> {
 protected:
  void arrange() {
    write_bytes(path("victim"), "not to be touched\n");
    ASSERT_TRUE(GetParam().arrange(path(GetParam().at), path("victim")));
  }
};

TEST_P(CompanionTakenName, ClearsOnlyAnAbandonedTemporaryFile) {
  write_bytes(path("target"), "old\n");
  ASSERT_NO_FATAL_FAILURE(arrange());
  std::vector<std::string> names_after = list_dir(dir());
  if (GetParam().outcome == Found::kCleared)
    for (const char *cleared : {GetParam().at, kRecordedTemp})
      names_after.erase(std::remove(names_after.begin(), names_after.end(), cleared),
                        names_after.end());
  ErrorHolder error;

  const gboolean written = replace(path("target"), "new\n", 0600, error.out());

  if (GetParam().outcome == Found::kRefused) {
    EXPECT_FALSE(written);
    ASSERT_NE(error.get(), nullptr);
    EXPECT_EQ(error.get()->code, G_FILE_ERROR_EXIST);
    const std::string expected = "its lock's name '" + path(kLock) + "' holds " +
                                 GetParam().described + " of user " +
                                 std::to_string(geteuid()) + ", which no writer of the file makes";
    EXPECT_NE(std::string(error.get()->message).find(expected), std::string::npos)
        << error.get()->message;
    EXPECT_EQ(read_bytes(path("target")), "old\n");
  } else {
    ASSERT_TRUE(written) << error.get()->message;
    EXPECT_EQ(read_bytes(path("target")), "new\n");
  }
  EXPECT_EQ(read_bytes(path("victim")), "not to be touched\n");
  EXPECT_FALSE(path_exists(path("made-through-the-link")));
  EXPECT_EQ(list_dir(dir()), names_after);
}

INSTANTIATE_TEST_SUITE_P(
    AtTheTemporaryName, CompanionTakenName,
    ::testing::Values(
        TakenNameCase{"file_at_the_old_temporary_name", kTemp, abandoned_file,
                      Found::kWrittenBeside},
        TakenNameCase{"symbolic_link", kTemp, symbolic_link, Found::kWrittenBeside},
        TakenNameCase{"dangling_link", kTemp, dangling_link, Found::kWrittenBeside},
        TakenNameCase{"hard_link", kTemp, hard_link, Found::kWrittenBeside},
        TakenNameCase{"directory", kTemp, directory, Found::kWrittenBeside},
        TakenNameCase{"fifo", kTemp, fifo, Found::kWrittenBeside},
        TakenNameCase{"abandoned_lock", kLock, abandoned_lock, Found::kCleared},
        TakenNameCase{"abandoned_lock_and_temporary_file", kLock,
                      abandoned_lock_and_temporary_file, Found::kCleared},
        TakenNameCase{"lock_recording_another_file", kLock, lock_recording_another_file,
                      Found::kCleared},
        TakenNameCase{"lock_recording_another_files_temporary_file", kLock,
                      lock_recording_another_files_temporary_file, Found::kCleared},
        TakenNameCase{"lock_open_to_all", kLock, lock_open_to_all, Found::kRefused,
                      "a regular file of mode 0644 with 1 link"},
        TakenNameCase{"link_at_the_lock", kLock, symbolic_link, Found::kRefused,
                      "a symbolic link"},
        TakenNameCase{"hard_link_at_the_lock", kLock, hard_link, Found::kRefused,
                      "a regular file of mode 0644 with 2 links"},
        TakenNameCase{"directory_at_the_lock", kLock, directory, Found::kRefused,
                      "a directory"},
        TakenNameCase{"fifo_at_the_lock", kLock, fifo, Found::kRefused,
                      "a named pipe (FIFO)"}),
    table::RowName());

// The lock tells what the name held once it was held: the file there, as its status gives it,
// and after a change of the file in place under the lock (by a program that takes none) still the
// version it found; nothing for a name that holds nothing.
TEST_F(CompanionTest, TheLockTellsWhatItFoundOnceHeld) {
  write_bytes(path("target"), "old\n");
  Fd directory(open(dir().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(directory.is_open());
  ErrorHolder error;
  MireloFileLock *held =
      mirelo_file_lock_at(directory.get(), dir().c_str(), "target", nullptr, error.out());
  ASSERT_NE(held, nullptr) << error.get()->message;
  struct stat status;
  ASSERT_EQ(lstat(path("target").c_str(), &status), 0);
  write_bytes(path("target"), "changed in place\n");

  MireloFileVersion found;
  ASSERT_TRUE(mirelo_file_lock_get_found(held, &found));

  EXPECT_EQ(found.device, static_cast<guint64>(status.st_dev));
  EXPECT_EQ(found.inode, static_cast<guint64>(status.st_ino));
  EXPECT_EQ(found.size, 4);
  EXPECT_EQ(found.mode, static_cast<guint32>(status.st_mode));
  EXPECT_EQ(found.uid, static_cast<guint32>(status.st_uid));
  EXPECT_EQ(found.gid, static_cast<guint32>(status.st_gid));
  EXPECT_EQ(found.modified_seconds, static_cast<gint64>(status.st_mtim.tv_sec));
  EXPECT_EQ(found.modified_nanoseconds, static_cast<gint64>(status.st_mtim.tv_nsec));
  EXPECT_EQ(found.changed_seconds, static_cast<gint64>(status.st_ctim.tv_sec));
  EXPECT_EQ(found.changed_nanoseconds, static_cast<gint64>(status.st_ctim.tv_nsec));
  mirelo_file_lock_release(held);

  MireloFileLock *of_nothing =
      mirelo_file_lock_at(directory.get(), dir().c_str(), "absent", nullptr, error.out());
  ASSERT_NE(of_nothing, nullptr) << error.get()->message;
  EXPECT_FALSE(mirelo_file_lock_get_found(of_nothing, &found));
  mirelo_file_lock_release(of_nothing);
}

// A lock taken from what the caller read is shaped by it, not by a lookup of its own (the file's
// group could write the version read, so its lock is the group's too), and still looks at the
// name once held: a caller that found nothing there still replaces, and only, the file that
// stands there by then.
TEST_F(CompanionTest, ALockTakenFromWhatWasReadStillLooksOnceHeld) {
  write_bytes(path("target"), "old\n");
  ASSERT_EQ(chmod(path("target").c_str(), 0660), 0);
  Fd directory(open(dir().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(directory.is_open());
  struct stat status;
  ASSERT_EQ(lstat(path("target").c_str(), &status), 0);
  ASSERT_EQ(chmod(path("target").c_str(), 0600), 0);
  const MireloFileVersion read{static_cast<guint64>(status.st_dev),
                               static_cast<guint64>(status.st_ino),
                               static_cast<gint64>(status.st_size),
                               static_cast<guint32>(status.st_mode),
                               static_cast<guint32>(status.st_uid),
                               static_cast<guint32>(status.st_gid),
                               0, 0, 0, 0};
  ErrorHolder error;
  MireloFileLock *held =
      mirelo_file_lock_at_version(directory.get(), dir().c_str(), "target", &read, error.out());
  ASSERT_NE(held, nullptr) << error.get()->message;
  struct stat lock;
  ASSERT_EQ(lstat(path(".target.mirelo-lock").c_str(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 07777, 0660u);
  mirelo_file_lock_release(held);

  MireloFileLock *of_nothing =
      mirelo_file_lock_at_version(directory.get(), dir().c_str(), "target", nullptr, error.out());
  ASSERT_NE(of_nothing, nullptr) << error.get()->message;
  MireloFileVersion found;
  EXPECT_TRUE(mirelo_file_lock_get_found(of_nothing, &found));
  EXPECT_EQ(found.inode, static_cast<guint64>(status.st_ino));
  EXPECT_TRUE(mirelo_file_lock_replace(of_nothing, nullptr, "new\n", 4, 0600, error.out()))
      << error.get()->message;
  mirelo_file_lock_release(of_nothing);
  EXPECT_EQ(read_bytes(path("target")), "new\n");
}

// A writer that holds the lock is waited for: its replace still succeeds, and the waiting write
// then goes through on top of it. The waiter is seen unfinished while the lock is held, so the
// test cannot pass by the waiter coming late.
TEST_F(CompanionTest, WaitsForTheWriterHoldingTheLock) {
  write_bytes(path("target"), "old\n");
  Fd directory(open(dir().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(directory.is_open());
  ErrorHolder error;
  MireloFileLock *held =
      mirelo_file_lock_at(directory.get(), dir().c_str(), "target", nullptr, error.out());
  ASSERT_NE(held, nullptr) << error.get()->message;

  struct Waiter {
    std::string target;
    gboolean written = FALSE;
    std::atomic<bool> finished{false};
  } waiter;
  waiter.target = path("target");
  GThread *thread = g_thread_new(
      "waiting-writer",
      [](gpointer data) -> gpointer {
        auto *self = static_cast<Waiter *>(data);
        self->written = replace(self->target, "waited\n", 0600, nullptr);
        self->finished = true;
        return nullptr;
      },
      &waiter);
  // A writer that did not wait would have finished in far less than this. (The pause cannot make
  // a waiting writer fail.)
  g_usleep(200 * 1000);
  EXPECT_FALSE(waiter.finished) << "the waiting write finished while the lock was held";
  EXPECT_TRUE(mirelo_file_lock_replace(held, nullptr, "live\n", 5, 0600, error.out()));
  EXPECT_EQ(read_bytes(path("target")), "live\n");
  mirelo_file_lock_release(held);
  g_thread_join(thread);

  EXPECT_TRUE(waiter.written);
  EXPECT_EQ(read_bytes(path("target")), "waited\n");
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"target"});
}

// What a killed writer left is cleared, not waited for, however a reader locks its temporary
// file: made readable by all just before the kill, a reader may.
TEST_F(CompanionTest, ALeftOverTemporaryFileIsClearedWhateverItsReaderLocks) {
  for (const int reader_lock : {LOCK_SH, LOCK_EX}) {
    write_bytes(path("target"), "old\n");
    ASSERT_TRUE(abandoned_lock_and_temporary_file(path(kLock), ""));
    ASSERT_EQ(chmod(path(kRecordedTemp).c_str(), 0644), 0);
    Fd reader(open(path(kRecordedTemp).c_str(), O_RDONLY));
    ASSERT_EQ(flock(reader.get(), reader_lock), 0);
    ErrorHolder error;

    ASSERT_TRUE(replace(path("target"), "new\n", 0644, error.out())) << error.get()->message;

    EXPECT_EQ(read_bytes(path("target")), "new\n");
    EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"target"});
  }
}

// Names too long for a hidden name beside them are shortened and given 64 bits of a hash of the
// whole: two whose shorter hash would be the same (the last two bytes "AB" against "B!") still get
// locks of their own, so a writer of one never waits for a writer of the other.
TEST_F(CompanionTest, LongNamesThatDifferOnlyAtTheEndHaveLocksOfTheirOwn) {
  // Long enough to be shortened beside it, short enough for the test's own writes.
  const std::string stem(NAME_MAX - 12, 'n');
  const std::string first = stem + "AB", second = stem + "B!";
  write_bytes(path(first), "first\n");
  write_bytes(path(second), "second\n");
  Fd directory(open(dir().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(directory.is_open());
  ErrorHolder error;
  MireloFileLock *held =
      mirelo_file_lock_at(directory.get(), dir().c_str(), first.c_str(), nullptr, error.out());
  ASSERT_NE(held, nullptr) << error.get()->message;

  EXPECT_TRUE(replace(path(second), "new\n", 0600, error.out()))
      << (error.get() ? error.get()->message : "");

  EXPECT_EQ(read_bytes(path(second)), "new\n");
  EXPECT_EQ(list_dir(dir()).size(), 3u) << "the first name's lock and both files";
  mirelo_file_lock_release(held);
  EXPECT_EQ(list_dir(dir()), (std::vector<std::string>{first, second}));
}

// With no place to put an error, the return value alone must tell of the failure.
TEST_F(CompanionTest, NullErrorLocationStillFails) {
  EXPECT_FALSE(replace(path("no-such-dir/target"), "x", 0600, nullptr));
}

}  // namespace
