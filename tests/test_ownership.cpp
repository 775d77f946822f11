// A rewrite keeps the file's owner and group: a service's settings, rewritten by root, stay the
// service's. A caller that may not give the file away keeps at least its group when it is a member
// of it. Needs root, as CI runs; skipped otherwise.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "support/error_check.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "support/unused_ids.h"
#include "vexlo_utility.h"

namespace {

using table::operator<<;

// Rewrites files that belong to another user and checks owner, group and mode bits afterwards.
// OwnershipTest picks the ids and skips the tests without root. RootRewrite runs each rewriting
// operation as root through the function in its RewriteCase. The last test forks a child that
// gives up root, rewrites a shared file and reports through its exit status, while the parent
// keeps its rights and inspects the result.
struct stat status_of(const std::string &path) {
  struct stat status = {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

const char kOriginal[] = "[service]\nport=1\nname=x\n\n[extra]\nk=1\n";

struct RewriteCase {
  const char *name;
  std::function<gboolean(const char *path, GError **error)> rewrite;
  mode_t expected_mode;
};

class OwnershipTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The skip returns from SetUp before the ids are set, and gtest then leaves out the test body,
    // so no test works with the zero defaults.
    if (geteuid() != 0)
      GTEST_SKIP() << "giving a file to another user needs root";
    owner_ = unused_user_id(54321);
    group_ = unused_group_id(54321);
  }

  uid_t owner_ = 0;
  gid_t group_ = 0;
};

class RootRewrite : public OwnershipTest, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(RootRewrite, KeepsTheOwnerAndGroup) {
  const std::string file = path("service.conf");
  write_bytes(file, kOriginal);
  ASSERT_EQ(chown(file.c_str(), owner_, group_), 0);
  // Set explicitly because the mode a file is created with depends on the umask. 0640 also differs
  // from what both writer rows expect.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ErrorHolder error;

  ASSERT_TRUE(GetParam().rewrite(file.c_str(), error.out())) << error.get()->message;

  const struct stat status = status_of(file);
  EXPECT_EQ(status.st_uid, owner_);
  EXPECT_EQ(status.st_gid, group_);
  EXPECT_EQ(status.st_mode & 07777, GetParam().expected_mode);
  // A temporary file left behind by the rewrite would show up here.
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"service.conf"});
}

// Every row starts from 0640. The plain writer ends at 0660, the writer with a mode at the 0604 it
// was given, and the two removers keep the mode they found.
INSTANTIATE_TEST_SUITE_P(
    Operations, RootRewrite,
    ::testing::Values(
        RewriteCase{"writer",
                    [](const char *path, GError **error) {
                      return vexlo_set_group_name_and_key_value_pairs(error, path, "service",
                                                                      "port", G_TYPE_INT, 2, NULL);
                    },
                    0660},
        RewriteCase{"writer_with_mode",
                    [](const char *path, GError **error) {
                      return vexlo_set_group_name_and_key_value_pairs_mode(
                          error, path, 0604, "service", "port", G_TYPE_INT, 3, NULL);
                    },
                    0604},
        RewriteCase{"key_remover",
                    [](const char *path, GError **error) {
                      return vexlo_remove_key_from_group(path, "service", "name", error);
                    },
                    0640},
        RewriteCase{"group_remover",
                    [](const char *path, GError **error) {
                      return vexlo_remove_group(path, "extra", error);
                    },
                    0640}),
    table::RowName());

// A caller that is not root cannot give the new version away, but it is a member of the file's
// group and keeps that; the write itself succeeds.
TEST_F(OwnershipTest, AMemberOfTheGroupKeepsTheGroup) {
  // The writer has to differ from owner_, or the owner check at the end could not tell a replaced
  // file from the old one.
  const uid_t writer = unused_user_id(owner_ + 1);
  const gid_t writer_group = unused_group_id(group_ + 1);
  const std::string shared = path("shared");
  ASSERT_EQ(chmod(dir().c_str(), 0711), 0);  // the writer must reach the shared directory
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  // The umask cuts the mode given to mkdir, for example to 0755 under 022, and the writer could
  // then create nothing here.
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  const std::string file = shared + "/service.conf";
  write_bytes(file, kOriginal);
  ASSERT_EQ(chown(file.c_str(), owner_, group_), 0);
  ASSERT_EQ(chmod(file.c_str(), 0660), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const gid_t groups[] = {group_};
    // The order matters: setgroups and setgid need root, so setuid, which gives it up, comes last.
    // group_ is only a supplementary group, so a new file would normally get writer_group, and
    // ending up with group_ takes a deliberate change.
    if (setgroups(1, groups) != 0 || setgid(writer_group) != 0 || setuid(writer) != 0)
      _exit(2);
    GError *error = nullptr;
    const gboolean written = vexlo_set_group_name_and_key_value_pairs(
        &error, file.c_str(), "service", "port", G_TYPE_INT, 4, NULL);
    if (!written)
      fprintf(stderr, "%s\n", error->message);
    // _exit skips the exit handlers and the flushing of buffers copied from the parent, which
    // could print test output twice.
    _exit(written ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only after a normal exit, not when a signal ended the child.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "2: could not drop to the writer's ids; 1: write failed";

  const struct stat after = status_of(file);
  EXPECT_EQ(after.st_uid, writer) << "only root can give a file away";
  EXPECT_EQ(after.st_gid, group_);
  EXPECT_EQ(after.st_mode & 07777, 0660u);
  EXPECT_EQ(read_bytes(file), "[service]\nport=4\nname=x\n\n[extra]\nk=1\n");
}

}  // namespace
