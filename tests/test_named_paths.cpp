// A call acts on the file it was named or fails. A path that ends in '/' names a directory and is
// refused by every call; a directory is no parameter file; an empty path is a missing file. A link
// of /proc that names an open object no path reaches (a memory file, a pipe, a deleted file) is
// read through the object itself, but a change of it is refused: its text would have the change
// make another file, such as "memfd:name (deleted)" in the root directory. Nothing is created by
// any refusal, and no message quotes "(null)".

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "support/change_makers.h"
#include "support/error_check.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"

namespace {

using table::operator<<;

constexpr char kText[] = "[g]\nk=1\n";
constexpr unsigned kTimeLimitSeconds = 20;

using Call = std::function<gboolean(const char *path, GError **error)>;

struct OperationCase {
  const char *name;
  bool changes;
  Call call;
  // What the call says of a missing file; %P stands for the path.
  const char *missing;
};

const OperationCase kOperations[] = {
    {"list_groups", false,
     [](const char *path, GError **error) {
       gchar **groups = nullptr;
       const gboolean listed = vexlo_get_all_groups(path, &groups, nullptr, error);
       g_strfreev(groups);
       return listed;
     },
     "%P file does not exist"},
    {"read", false,
     [](const char *path, GError **error) {
       gint value = 0;
       return vexlo_get_key_value_pairs_from_group(error, path, "g", VEXLO_GET_INT("k", &value),
                                                   NULL);
     },
     "File %P does not exist"},
    {"write", true,
     [](const char *path, GError **error) {
       return vexlo_set_group_name_and_key_value_pairs(error, path, "g", VEXLO_SET_INT("k", 2),
                                                       NULL);
     },
     "Error writing file, %P, to disk. 'Failed to open directory '%P': No such file or "
     "directory'"},
    {"remove_key", true,
     [](const char *path, GError **error) {
       return vexlo_remove_key_from_group(path, "g", "k", error);
     },
     "%P file does not exist"},
    {"apply_changes", true,
     [](const char *path, GError **error) {
       const VexloChange change = set_int("g", "k", 2);
       return vexlo_apply_changes(path, &change, 1, VEXLO_MODE_POLICY_KEEP, 0, nullptr, error);
     },
     "Error writing file, %P, to disk. 'Failed to open directory '%P': No such file or "
     "directory'"},
};

// What a call on a row's path is to do: succeed (code -1) or fail with the code and message.
struct Expected {
  int code;
  const char *message;  // %P stands for the path; NULL: the operation's words for a missing file
};

// The objects a row's path names, kept open while the call runs, and what must stay as it is.
struct Arranged {
  std::string path;
  int fd = -1;
  int other_fd = -1;
  std::string file_read_back;  // the path whose bytes must still be kText, when there is one
};

struct PathCase {
  const char *name;
  std::function<void(const std::string &dir, Arranged *)> arrange;
  Expected read;
  Expected change;
};

constexpr char kIsADirectory[] =
    "Error getting content from file, %P. 'Failed to open file “%P”: Is a directory'";
constexpr char kNotRegular[] = "Error getting content from file, %P. '“%P” is %K, not a regular file'";
constexpr char kNoPathReaches[] =
    "Error writing file, %P, to disk. '“%P” names an open file that no path reaches (a memory "
    "file, a pipe or a deleted file), which a change cannot replace'";

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

const PathCase kPaths[] = {
    {"trailing_slash_on_directory",
     [](const std::string &dir, Arranged *ret) {
       ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
       ret->path = (dir + "/sub") + "/";
     },
     {VEXLO_ERROR_FAILED, kIsADirectory}, {VEXLO_ERROR_FAILED, kIsADirectory}},
    {"trailing_slash_on_missing_name",
     [](const std::string &dir, Arranged *ret) { ret->path = (dir + "/sub") + "/"; },
     {VEXLO_ERROR_FAILED, kIsADirectory}, {VEXLO_ERROR_FAILED, kIsADirectory}},
    {"trailing_slash_on_file",
     [](const std::string &dir, Arranged *ret) {
       write_bytes((dir + "/params.conf"), kText);
       ret->path = (dir + "/params.conf") + "/";
       ret->file_read_back = (dir + "/params.conf");
     },
     {VEXLO_ERROR_FAILED, kIsADirectory}, {VEXLO_ERROR_FAILED, kIsADirectory}},
    {"directory",
     [](const std::string &dir, Arranged *ret) {
       ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
       ret->path = (dir + "/sub");
     },
     {VEXLO_ERROR_FAILED, kNotRegular}, {VEXLO_ERROR_FAILED, kNotRegular}},
    {"memory_file",
     [](const std::string &, Arranged *ret) {
       ret->fd = memfd_create("vexlo-test", MFD_CLOEXEC);
       ASSERT_GE(ret->fd, 0);
       ASSERT_EQ(write(ret->fd, kText, strlen(kText)), static_cast<ssize_t>(strlen(kText)));
       ret->path = fd_path(ret->fd);
     },
     {-1, nullptr}, {VEXLO_ERROR_FAILED, kNoPathReaches}},
    {"pipe",
     [](const std::string &, Arranged *ret) {
       int ends[2];
       ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
       ret->fd = ends[0];
       ret->other_fd = ends[1];
       ret->path = fd_path(ret->fd);
     },
     {VEXLO_ERROR_FAILED, kNotRegular}, {VEXLO_ERROR_FAILED, kNoPathReaches}},
    {"unlinked_file",
     [](const std::string &dir, Arranged *ret) {
       write_bytes((dir + "/old.conf"), kText);
       ret->fd = open((dir + "/old.conf").c_str(), O_RDONLY | O_CLOEXEC);
       ASSERT_GE(ret->fd, 0);
       ASSERT_EQ(unlink((dir + "/old.conf").c_str()), 0);
       ret->path = fd_path(ret->fd);
     },
     {-1, nullptr}, {VEXLO_ERROR_FAILED, kNoPathReaches}},
    {"empty_path", [](const std::string &, Arranged *ret) { ret->path = ""; },
     {VEXLO_ERROR_NOT_FOUND, nullptr}, {VEXLO_ERROR_NOT_FOUND, nullptr}},
};

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The kind of what the row's path names, in the library's words.
std::string kind_of(const PathCase &row) {
  return std::string(row.name) == "pipe" ? "a named pipe (FIFO)" : "a directory";
}

class NamedPath : public TempDirTest,
                  public ::testing::WithParamInterface<std::tuple<PathCase, OperationCase>> {
 protected:
  void TearDown() override {
    if (arranged_.fd >= 0)
      close(arranged_.fd);
    if (arranged_.other_fd >= 0)
      close(arranged_.other_fd);
    TempDirTest::TearDown();
  }

  Arranged arranged_;
};

// Whether a memory file's or a deleted file's name was made where its link's text points.
bool made_beside_link_text(const Arranged &arranged) {
  if (arranged.fd < 0)
    return false;
  char text[4096];
  const ssize_t length = readlink(arranged.path.c_str(), text, sizeof text - 1);
  if (length <= 0)
    return false;
  text[length] = '\0';
  return text[0] == '/' && access(text, F_OK) == 0;
}

TEST_P(NamedPath, ActsOnTheFileNamedOrFailsCreatingNothing) {
  const PathCase &row = std::get<0>(GetParam());
  const OperationCase &operation = std::get<1>(GetParam());
  row.arrange(dir(), &arranged_);
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::string> names = list_dir(dir());
  const Expected &expected = operation.changes ? row.change : row.read;

  alarm(kTimeLimitSeconds);
  ErrorHolder error;
  const gboolean result = operation.call(arranged_.path.c_str(), error.out());
  alarm(0);

  if (expected.code < 0) {
    EXPECT_TRUE(result) << (error.get() ? error.get()->message : "");
  } else {
    ASSERT_FALSE(result);
    std::string message = expected.message ? expected.message : operation.missing;
    message = replace_all(replace_all(message, "%K", kind_of(row)), "%P", arranged_.path);
    expect_vexlo_error(error.get(), expected.code, message);
    EXPECT_EQ(std::string(error.get()->message).find("(null)"), std::string::npos);
  }
  EXPECT_EQ(list_dir(dir()), names) << "something was made beside the path";
  if (path_exists(path("sub"))) {
    EXPECT_TRUE(list_dir(path("sub")).empty()) << "something was made in the directory";
  }
  if (!arranged_.file_read_back.empty()) {
    EXPECT_EQ(read_bytes(arranged_.file_read_back), kText);
  }
  EXPECT_FALSE(made_beside_link_text(arranged_)) << "a file was made where the link's text points";
  if (arranged_.fd >= 0 && std::string(row.name) != "pipe") {
    char bytes[64] = {};
    EXPECT_EQ(pread(arranged_.fd, bytes, sizeof bytes - 1, 0),
              static_cast<ssize_t>(strlen(kText)));
    EXPECT_STREQ(bytes, kText) << "the object the path names was changed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    PathsAndOperations, NamedPath,
    ::testing::Combine(::testing::ValuesIn(kPaths), ::testing::ValuesIn(kOperations)),
    [](const ::testing::TestParamInfo<NamedPath::ParamType> &info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
