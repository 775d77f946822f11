// Only regular files are read or replaced. A FIFO, a socket, a character device or a directory at
// the settings path (or at the end of a symbolic link from it) is refused by every operation at
// once, before anything is read, and left exactly as it was; the companion refuses to replace one
// too. Each call runs in a child under a time limit, so that a call that blocks (as a read of a
// FIFO does) fails the test instead of hanging the suite.

#include <fcntl.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <tuple>

#include "mirelo_file.h"
#include "support/error_check.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "support/unused_ids.h"
#include "vexlo_utility.h"

namespace {

using table::operator<<;

// The limit is in whole seconds because the child passes it to alarm(), whose SIGALRM ends the
// process by default. No handler is set here, so a hung call shows in the parent as death by that
// signal.
constexpr unsigned kTimeLimitSeconds = 20;

enum class Kind { kFifo, kSocket, kCharacterDevice, kDirectory };

// One row of the kind table. With through_link set, the calls get a symbolic link to the node,
// while the identity check still looks at the node itself.
struct KindCase {
  const char *name;
  Kind kind;
  bool through_link;
  const char *described;  // how a message names the kind
};

// Every kind appears twice, once directly and once behind a link. The names become parts of test
// names, so they must be unique and hold only letters, digits and underscores.
const KindCase kKinds[] = {
    {"fifo", Kind::kFifo, false, "a named pipe (FIFO)"},
    {"socket", Kind::kSocket, false, "a socket"},
    {"character_device", Kind::kCharacterDevice, false, "a character device"},
    {"directory", Kind::kDirectory, false, "a directory"},
    {"link_to_fifo", Kind::kFifo, true, "a named pipe (FIFO)"},
    {"link_to_socket", Kind::kSocket, true, "a socket"},
    {"link_to_character_device", Kind::kCharacterDevice, true, "a character device"},
    {"link_to_directory", Kind::kDirectory, true, "a directory"},
};

using Call = std::function<gboolean(const char *path, GError **error)>;

// The library functions take the path and the error in differing positions; each row wraps one of
// them in the common Call shape, so a single test body can run them all.
struct OperationCase {
  const char *name;
  Call call;
};

const OperationCase kOperations[] = {
    {"list_groups",
     [](const char *path, GError **error) {
       // Starts null so that the g_strfreev() below is harmless when the call fails without
       // storing an array.
       gchar **groups = nullptr;
       const gboolean listed = vexlo_get_all_groups(path, &groups, nullptr, error);
       g_strfreev(groups);
       return listed;
     }},
    {"read",
     [](const char *path, GError **error) {
       gint value = 0;
       return vexlo_get_key_value_pairs_from_group(error, path, "g", "k", G_TYPE_INT, &value,
                                                   NULL);
     }},
    {"list_keys_with_values",
     [](const char *path, GError **error) {
       gchar **keys = nullptr;
       gchar **values = nullptr;
       const gboolean listed =
           vexlo_get_all_key_value_pairs_from_group(path, "g", &keys, &values, nullptr, error);
       g_strfreev(keys);
       g_strfreev(values);
       return listed;
     }},
    {"write",
     [](const char *path, GError **error) {
       return vexlo_set_group_name_and_key_value_pairs(error, path, "g", "k", G_TYPE_INT, 1,
                                                       NULL);
     }},
    {"remove_key",
     [](const char *path, GError **error) {
       return vexlo_remove_key_from_group(path, "g", "k", error);
     }},
    {"remove_group",
     [](const char *path, GError **error) { return vexlo_remove_group(path, "g", error); }},
};

// What a call in the child returned.
struct Outcome {
  // Set only once the whole record has been read from the pipe, so a child that stops partway
  // leaves it false.
  bool finished = false;  // false when the child was killed or died
  gboolean result = FALSE;
  GQuark domain = 0;
  // The child also sends -1 when the call set no error.
  gint code = -1;
  std::string message;
};

// Fills the buffer completely, since one read from a pipe may return fewer bytes than asked. End
// of file or an error before that gives false; a size of zero succeeds without reading, which an
// empty message or domain relies on.
bool read_all(int fd, void *buffer, size_t size) {
  auto *bytes = static_cast<char *>(buffer);
  while (size > 0) {
    const ssize_t got = read(fd, bytes, size);
    if (got <= 0)
      return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// Runs @call on @path in a child process that the time limit kills, and brings its result back.
Outcome run_with_time_limit(const Call &call, const std::string &path) {
  int channel[2];
  EXPECT_EQ(pipe(channel), 0);
  // The child works on a copy of the parent's memory, so nothing the call stores is visible here;
  // the pipe carries the result back.
  const pid_t child = fork();
  EXPECT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    // Set after the fork so that the limit applies to the child alone and not to the test runner.
    alarm(kTimeLimitSeconds);
    GError *error = nullptr;
    const gboolean result = call(path.c_str(), &error);
    const GQuark domain = error ? error->domain : 0;
    const gint code = error ? error->code : -1;
    const std::string message = error ? error->message : "";
    const size_t length = message.size();
    // The record is result, code, message length, message, domain length, domain text. The parent
    // must read in this same order. Raw bytes will do because both ends are the same program, and
    // the first short write stops the rest.
    const bool sent = write(channel[1], &result, sizeof result) == sizeof result &&
                      write(channel[1], &code, sizeof code) == sizeof code &&
                      write(channel[1], &length, sizeof length) == sizeof length &&
                      write(channel[1], message.data(), length) == static_cast<ssize_t>(length);
    // Quarks are per process: say which domain by its text.
    const char *domain_text = domain ? g_quark_to_string(domain) : "";
    const size_t domain_length = strlen(domain_text);
    const bool sent_domain =
        write(channel[1], &domain_length, sizeof domain_length) == sizeof domain_length &&
        write(channel[1], domain_text, domain_length) == static_cast<ssize_t>(domain_length);
    // _exit() skips the exit handlers and the flushing of stdio buffers inherited from the parent,
    // and keeps the child from running on as a second test runner.
    _exit(sent && sent_domain ? 0 : 1);
  }
  // The parent must drop its copy of the write end, or a child that dies early would never give
  // end of file and read_all() would block forever.
  close(channel[1]);
  Outcome outcome;
  size_t length = 0, domain_length = 0;
  if (read_all(channel[0], &outcome.result, sizeof outcome.result) &&
      read_all(channel[0], &outcome.code, sizeof outcome.code) &&
      read_all(channel[0], &length, sizeof length)) {
    outcome.message.resize(length);
    std::string domain;
    if (read_all(channel[0], &outcome.message[0], length) &&
        read_all(channel[0], &domain_length, sizeof domain_length)) {
      domain.resize(domain_length);
      if (read_all(channel[0], &domain[0], domain_length)) {
        // Turns the text back into this process's own quark, so that tests can compare it with the
        // domain they look up here.
        outcome.domain = domain.empty() ? 0 : g_quark_from_string(domain.c_str());
        outcome.finished = true;
      }
    }
  }
  close(channel[0]);
  int status = 0;
  // Waiting comes after reading: a child whose message overfills the pipe would block in write()
  // while the parent blocked here.
  EXPECT_EQ(waitpid(child, &status, 0), child);
  // A signal overrides even a complete record, so callers that assert on finished stop there.
  if (WIFSIGNALED(status)) {
    outcome.finished = false;
    ADD_FAILURE() << "the call was killed by signal " << WTERMSIG(status)
                  << (WTERMSIG(status) == SIGALRM ? " (it hung)" : "");
  }
  return outcome;
}

// Replacing the node by a rename would change its inode. The device field holds st_rdev, the
// number a device node stands for, not the file system it lies on. Permission bits are not
// compared.
struct NodeIdentity {
  mode_t type;
  dev_t device;
  ino_t inode;
  bool operator==(const NodeIdentity &other) const {
    return type == other.type && device == other.device && inode == other.inode;
  }
};

class FileKindTest : public TempDirTest {
 protected:
  // Makes the row's kind of node and returns the path to hand the calls: the node, or a symbolic
  // link to it.
  std::string arrange(const KindCase &row) {
    const std::string node = path("node");
    switch (row.kind) {
      case Kind::kFifo:
        EXPECT_EQ(mkfifo(node.c_str(), 0600), 0);
        break;
      case Kind::kSocket: {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // sun_path is a short fixed array and g_strlcpy() cuts silently; the strict comparison
        // leaves room for the terminating zero.
        EXPECT_LT(node.size(), sizeof address.sun_path);
        g_strlcpy(address.sun_path, node.c_str(), sizeof address.sun_path);
        // Binding creates the socket's node in the file system, and the node outlasts the close
        // below.
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        close(fd);
        break;
      }
      // Creating a device node normally needs privilege, so a failure here returns an empty path,
      // which the tests take as a reason to skip.
      case Kind::kCharacterDevice:
        // The null device's numbers: a device that reads as empty, as /dev/null does.
        if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
          return "";
        break;
      case Kind::kDirectory:
        EXPECT_EQ(g_mkdir(node.c_str(), 0700), 0);
        break;
    }
    if (!row.through_link)
      return node;
    // The link text is relative, so it resolves from the directory that holds the link.
    EXPECT_EQ(symlink("node", path("settings").c_str()), 0);
    return path("settings");
  }

  // lstat() does not follow links, so a node swapped for a symbolic link would show as a changed
  // type.
  NodeIdentity identity_of_node() {
    struct stat status = {};
    EXPECT_EQ(lstat(path("node").c_str(), &status), 0);
    return {static_cast<mode_t>(status.st_mode & S_IFMT), status.st_rdev, status.st_ino};
  }

  // The names must be listed after arrange(), so that they include the node and any link.
  // Comparing them reveals a leftover temporary file or a removed link.
  void expect_node_untouched(const NodeIdentity &before, const std::vector<std::string> &names) {
    EXPECT_TRUE(identity_of_node() == before) << "the node was replaced or changed";
    EXPECT_EQ(list_dir(dir()), names) << "something was created beside the node";
    if (before.type == S_IFDIR) {
      EXPECT_TRUE(list_dir(path("node")).empty()) << "something was created in the directory";
    }
  }
};

// Pairs each of the 8 kinds with each of the 6 operations, giving 48 tests.
class LibraryOnFileKind
    : public FileKindTest,
      public ::testing::WithParamInterface<std::tuple<KindCase, OperationCase>> {};

TEST_P(LibraryOnFileKind, RefusesAtOnceAndLeavesTheNode) {
  const KindCase &kind = std::get<0>(GetParam());
  const std::string target = arrange(kind);
  if (target.empty())
    GTEST_SKIP() << "making a device node needs root";
  const NodeIdentity before = identity_of_node();
  const std::vector<std::string> names = list_dir(dir());

  const Outcome outcome = run_with_time_limit(std::get<1>(GetParam()).call, target);

  ASSERT_TRUE(outcome.finished);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.domain, parameter_file_error_domain());
  EXPECT_EQ(outcome.code, VEXLO_ERROR_FAILED) << outcome.message;
  // The library names the path it was given, so for a linked row the message shows the link and
  // not the node.
  EXPECT_EQ(outcome.message, "Error getting content from file, " + target + ". '“" + target +
                                 "” is " + kind.described + ", not a regular file'");
  expect_node_untouched(before, names);
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndOperations, LibraryOnFileKind,
    ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::ValuesIn(kOperations)),
    [](const ::testing::TestParamInfo<std::tuple<KindCase, OperationCase>> &info) {
      // Joins both row names, for example "link_to_fifo_read".
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

class CompanionOnFileKind : public FileKindTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(CompanionOnFileKind, RefusesToReplaceAnythingButARegularFile) {
  const std::string target = arrange(GetParam());
  if (target.empty())
    GTEST_SKIP() << "making a device node needs root";
  const NodeIdentity before = identity_of_node();
  const std::vector<std::string> names = list_dir(dir());

  const Outcome outcome = run_with_time_limit(
      [](const char *path, GError **error) {
        // The length 4 covers the three characters of "[g]" and the newline.
        return mirelo_set_file_contents_with_sync_mode(path, "[g]\n", 4, 0600, error);
      },
      target);

  ASSERT_TRUE(outcome.finished);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.domain, G_FILE_ERROR);
  // Only a directory has its own error code here; the other three kinds share the general one.
  EXPECT_EQ(outcome.code,
            GetParam().kind == Kind::kDirectory ? G_FILE_ERROR_ISDIR : G_FILE_ERROR_FAILED);
  // Unlike the library's message, this one names the node even when the call was given the link.
  EXPECT_EQ(outcome.message, "Failed to replace '" + path("node") + "': it is " +
                                 GetParam().described + ", not a regular file");
  expect_node_untouched(before, names);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CompanionOnFileKind, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase> &info) {
                           return std::string(info.param.name);
                         });

// A user swaps the name a root process reads or changes, in a directory of her own, between a
// regular file and something that must not be opened (renameat2's exchange, over and over): a
// link to a root-only character device, or a FIFO. Whatever the lookup saw, what is opened is
// decided on the object itself, so neither is ever opened. A watcher sees every open of the node
// (inotify reports opens for reading or writing; a pinning O_PATH open opens nothing).
struct SwapCase {
  const char *name;
  Kind swapped_in;  // kCharacterDevice (through a link) or kFifo
  const OperationCase &operation;
};

// Counts the opens of @node that inotify reports from now on.
class OpenWatcher {
 public:
  explicit OpenWatcher(const std::string &node) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(inotify_add_watch(fd_, node.c_str(), IN_OPEN), 0) << node;
  }
  ~OpenWatcher() { close(fd_); }
  OpenWatcher(const OpenWatcher &) = delete;
  OpenWatcher &operator=(const OpenWatcher &) = delete;

  int opens() {
    alignas(struct inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;)
      for (char *at = buffer; at < buffer + got;) {
        const auto *event = reinterpret_cast<const struct inotify_event *>(at);
        opens_ += (event->mask & IN_OPEN) != 0;
        at += sizeof *event + event->len;
      }
    return opens_;
  }

 private:
  int fd_;
  int opens_ = 0;
};

class SwapRace : public FileKindTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwapRace, NeverOpensWhatIsSwappedIn) {
  if (geteuid() != 0)
    GTEST_SKIP() << "another user and a device node need root";
  const uid_t other = unused_user_id(54321);
  const gid_t other_group = unused_group_id(54321);
  ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  const std::string home = path("home");
  ASSERT_EQ(g_mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(chown(home.c_str(), other, other_group), 0);
  const std::string file = home + "/r.conf";
  const std::string swap = home + "/swap";
  write_bytes(file, "[g]\nk=1\n");
  ASSERT_EQ(chown(file.c_str(), other, other_group), 0);
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  std::string node;
  if (GetParam().swapped_in == Kind::kCharacterDevice) {
    node = path("device");
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    ASSERT_EQ(symlink(node.c_str(), swap.c_str()), 0);
    ASSERT_EQ(lchown(swap.c_str(), other, other_group), 0);
  } else {
    node = swap;
    ASSERT_EQ(mkfifo(node.c_str(), 0666), 0);
    ASSERT_EQ(chown(node.c_str(), other, other_group), 0);
  }
  // Should a change ever rename its new file over the node swapped in (a rename opens nothing),
  // the swapper plants the node again, from a link of her own that keeps it.
  const bool fifo = GetParam().swapped_in == Kind::kFifo;
  const std::string kept = fifo ? home + "/kept" : node;
  if (fifo) {
    ASSERT_EQ(link(node.c_str(), kept.c_str()), 0);
  }
  OpenWatcher watcher(node);

  fflush(nullptr);
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (setresgid(other_group, other_group, other_group) != 0 ||
        setresuid(other, other, other) != 0)
      _exit(1);
    const std::string planted = home + "/planted";
    const auto hostile_at = [fifo](const std::string &name) {
      struct stat status;
      return lstat(name.c_str(), &status) == 0 &&
             (fifo ? S_ISFIFO(status.st_mode) : S_ISLNK(status.st_mode));
    };
    for (unsigned round = 0;; ++round) {
      renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
      // A pause after an odd number of exchanges, so that the pauses leave the file and the node
      // at the name in turn: on a loaded machine the calls still meet both, not only the races.
      if (round % 51 == 50)
        usleep(200);
      if (round % 16 != 0 || hostile_at(file) || hostile_at(swap))
        continue;
      unlink(planted.c_str());
      if ((fifo ? link(kept.c_str(), planted.c_str()) : symlink(node.c_str(), planted.c_str())) ==
          0)
        rename(planted.c_str(), swap.c_str());
    }
  }
  int succeeded = 0;
  int refused = 0;
  std::string last_refusal;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Until both have been met at least once: a change now also fails when the node is swapped in
  // between its read and its rename, so under load a short run may meet the file at no time.
  for (int round = 0; (round < 5000 || succeeded == 0 || refused == 0) &&
                      std::chrono::steady_clock::now() < deadline;
       ++round) {
    GError *error = nullptr;
    (GetParam().operation.call(file.c_str(), &error) ? succeeded : refused) += 1;
    if (error != nullptr)
      last_refusal = error->message;
    g_clear_error(&error);
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);

  EXPECT_EQ(watcher.opens(), 0) << "opened in " << succeeded + refused << " calls";
  EXPECT_GT(succeeded, 0) << "no call met the regular file; the last refusal: " << last_refusal;
  EXPECT_GT(refused, 0) << "no call met what was swapped in";
  // The watcher does see an open.
  close(open(kept.c_str(), O_RDONLY | O_NONBLOCK));
  EXPECT_EQ(watcher.opens(), 1);
}

const OperationCase &operation_named(const char *name) {
  for (const OperationCase &operation : kOperations)
    if (strcmp(operation.name, name) == 0)
      return operation;
  return kOperations[0];
}

// A change of the text under the file's own mode, so that every call that meets the regular file
// replaces it.
const OperationCase kChangeOfText = {
    "change_of_text", [](const char *path, GError **error) {
      static int round = 0;
      return vexlo_set_group_name_and_key_value_pairs_mode(error, path, 0644, "g",
                                                           VEXLO_SET_INT("k", ++round), NULL);
    }};

// The same text under another mode each time, so that every call that meets the regular file
// changes its mode alone, in place.
const OperationCase kChangeOfModeAlone = {
    "change_of_mode_alone", [](const char *path, GError **error) {
      static int round = 0;
      return vexlo_set_group_name_and_key_value_pairs_mode(error, path, ++round % 2 ? 0640 : 0644,
                                                           "g", VEXLO_SET_INT("k", 1), NULL);
    }};

INSTANTIATE_TEST_SUITE_P(
    ReadsAndChanges, SwapRace,
    ::testing::Values(SwapCase{"read_device", Kind::kCharacterDevice, operation_named("read")},
                      SwapCase{"read_fifo", Kind::kFifo, operation_named("read")},
                      SwapCase{"change_device", Kind::kCharacterDevice, kChangeOfText},
                      SwapCase{"change_fifo", Kind::kFifo, kChangeOfText},
                      SwapCase{"mode_alone_device", Kind::kCharacterDevice, kChangeOfModeAlone},
                      SwapCase{"mode_alone_fifo", Kind::kFifo, kChangeOfModeAlone}),
    table::RowName());

// A FIFO planted at a name a writer uses beside the file (the lock's, the temporary file's) is
// neither opened, which would release a writer blocked on it, nor removed: the change goes through
// under another temporary name, or, at the lock's name, is refused with nothing written.
struct PlantedBesideCase {
  const char *name;
  const char *planted;
  bool written;
};

class PlantedFifo : public FileKindTest, public ::testing::WithParamInterface<PlantedBesideCase> {};

TEST_P(PlantedFifo, IsNeverOpened) {
  const std::string file = path("params.conf");
  write_bytes(file, "[g]\nk=1\n");
  const std::string fifo = path(GetParam().planted);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  OpenWatcher watcher(fifo);
  ErrorHolder error;

  const gboolean written = vexlo_set_group_name_and_key_value_pairs(
      error.out(), file.c_str(), "g", VEXLO_SET_INT("k", 2), NULL);

  EXPECT_EQ(written, GetParam().written) << (error.get() ? error.get()->message : "");
  EXPECT_EQ(watcher.opens(), 0);
  EXPECT_EQ(read_bytes(file), GetParam().written ? "[g]\nk=2\n" : "[g]\nk=1\n");
  struct stat status;
  ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    BesideTheFile, PlantedFifo,
    ::testing::Values(PlantedBesideCase{"at_the_lock", ".params.conf.mirelo-lock", false},
                      PlantedBesideCase{"at_the_temporary_name", ".params.conf.mirelo-tmp",
                                        true}),
    table::RowName());

// Without /proc (a minimal system, a sandbox) the object cannot be reopened through it: the name is
// opened again and checked once open, so regular files are still read and changed, and anything
// else is still refused. Each call runs in a child that has unmounted /proc in a mount namespace
// of its own.
bool hide_proc() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         umount2("/proc", MNT_DETACH) == 0 && access("/proc/self/fd", F_OK) != 0;
}

class WithoutProc : public FileKindTest,
                    public ::testing::WithParamInterface<std::tuple<KindCase, OperationCase>> {
 protected:
  void SetUp() override {
    FileKindTest::SetUp();
    fflush(nullptr);
    const pid_t probe = fork();
    ASSERT_GE(probe, 0);
    if (probe == 0)
      _exit(hide_proc() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(probe, &status, 0), probe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      GTEST_SKIP() << "/proc cannot be unmounted here";
  }
};

TEST_P(WithoutProc, RegularFilesAreStillReadAndChangedAndNothingElse) {
  const KindCase &kind = std::get<0>(GetParam());
  const Call &call = std::get<1>(GetParam()).call;
  const auto without_proc = [&call](const char *path, GError **error) {
    return hide_proc() ? call(path, error) : FALSE;
  };
  const std::string file = path("params.conf");
  write_bytes(file, "[g]\nk=1\n");
  const Outcome on_file = run_with_time_limit(without_proc, file);
  ASSERT_TRUE(on_file.finished);
  EXPECT_TRUE(on_file.result) << on_file.message;

  const std::string target = arrange(kind);
  if (target.empty())
    GTEST_SKIP() << "making a device node needs root";
  const NodeIdentity before = identity_of_node();
  const std::vector<std::string> names = list_dir(dir());
  const Outcome on_node = run_with_time_limit(without_proc, target);
  ASSERT_TRUE(on_node.finished);
  EXPECT_FALSE(on_node.result);
  EXPECT_EQ(on_node.message, "Error getting content from file, " + target + ". '“" + target +
                                 "” is " + kind.described + ", not a regular file'");
  expect_node_untouched(before, names);
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndOperations, WithoutProc,
    ::testing::Combine(::testing::Values(kKinds[0], kKinds[2], kKinds[6]),
                       ::testing::Values(kOperations[1], kOperations[3])),
    [](const ::testing::TestParamInfo<std::tuple<KindCase, OperationCase>> &info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
