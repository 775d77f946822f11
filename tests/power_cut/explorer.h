// The explorer: from a directory's state before an operation and the recorder's log of it, builds
// every state of the directory that a power cut at any point of the operation may leave under a
// persistence model, writes each one out in a scratch directory and checks the write promise in
// it: the target holds the old file or the whole new one (bytes, mode and owner), nothing else
// changed, what is left over is only what the library clears with the next write (or a random
// temporary name, which it never finds again), and after a call that returned TRUE the new file is
// there. The log may hold several calls one after the other: the states of the later ones then
// start from whatever the earlier ones left unsynced. A file the log creates has the owner the
// log records, so that the calls of a writer who is not root replay as they were made.
#ifndef VEXLO_TESTS_POWER_CUT_EXPLORER_H
#define VEXLO_TESTS_POWER_CUT_EXPLORER_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace power_cut {

// ---- The log ------------------------------------------------------------------------------------

// One logged call. Which fields a kind fills is said beside each; the others keep their defaults.
struct Event {
  std::string kind;  // open, write, truncate, chmod, chown, fsync, fdatasync, close, rename,
                     // unlink, rmdir, link, mkdir
  int fd = -1;       // the descriptor the call used; -1 for a call on names
  std::string path;  // what it worked on, absolute
  std::string path2;  // rename and link: the new name

  // open
  int open_flags = 0;
  bool created = false;     // the open made the file at its name
  mode_t opened_mode = 0;   // the type and permissions of what it opened
  // write
  long long offset = 0;     // where it wrote
  std::string bytes;        // what it wrote
  // truncate
  long long length = 0;     // the new size
  // chmod; mkdir
  mode_t mode = 0;          // the permissions given; those asked for
  // chown
  long long owner = -1, group = -1;  // -1: left as they were
  // open of a file it made (created, or O_TMPFILE); mkdir
  std::string made_owner;   // the made file's owner and group, "UID:GID"
  // rename
  unsigned rename_flags = 0;  // renameat2()'s, as the kernel numbers them
};

// Reads the log at @log_path; false with @ret_problem when it cannot be read or parsed.
bool read_log(const std::string &log_path, std::vector<Event> *ret_events,
              std::string *ret_problem);

// ---- Directory states ---------------------------------------------------------------------------

struct FileImage {
  bool directory = false;
  std::string bytes;
  mode_t mode = 0;  // the permission bits, 07777
  uid_t owner = 0;
  gid_t group = 0;
};

// A flat directory: its names, each naming a file; two names of one file share its number.
// Writing one out needs root for files of other users.
struct DirectoryState {
  std::map<std::string, int> names;
  std::map<int, FileImage> files;

  // One line per name, with the file's mode, size and a digest; names of one file are marked.
  std::string describe() const;
  bool operator==(const DirectoryState &other) const;
};

// What @directory holds now (regular files and empty directories only).
bool read_directory(const std::string &directory, DirectoryState *ret_state,
                    std::string *ret_problem);
// Makes @directory (existing and empty) hold @state; hard links for names of one file.
bool write_directory(const std::string &directory, const DirectoryState &state,
                     std::string *ret_problem);

// ---- Exploring ----------------------------------------------------------------------------------

enum class Model {
  // What the flash file systems (f2fs, UBIFS), XFS and ext4 with data=writeback may keep. A
  // file's data that no fsync of it covered comes back block by block, each of its 4 KiB blocks
  // independently as any version it had since that sync or as zeros, under any size the file had
  // meanwhile: a new size with zeros or stale blocks in it, blocks out of order, a lost truncation
  // under kept overwrites. A permission or owner change that no fsync of the file covered may be
  // kept or not; a directory operation that no fsync of the directory covered may or may not have
  // happened, in any order with the other uncovered ones; what an fsync covered is kept.
  kWeak,
  // ext4 with data=ordered and delayed allocation: every metadata change (directory operations,
  // permissions, owners, truncation) reaches the disk in program order, and any fsync commits all
  // that came before it; data lags behind as a prefix of each file's writes, split at 4 KiB,
  // unless an fsync of that file covered it, or a rename of it over an existing file committed
  // (ext4's auto_da_alloc writes such a file's data before the rename).
  kExt4Ordered,
};

const char *model_name(Model model);

constexpr long long kBlockSize = 4096;

struct Promise {
  std::string directory;    // the real directory whose states are given; the log must change it
  std::string target_name;  // the file the operation replaces
  std::string temp_name;    // the temporary name that may be left over, and the stem of the
                            // random ones ("<temp_name>.<18 hex digits>")
  std::string lock_name;    // and the writers' lock's, which the next write clears likewise
  DirectoryState before;    // the directory before the operation
  DirectoryState after;     // and after it, as the operation really left it
  bool returned_true = true;
  // When the log holds several calls that change the target, the ones before the last: where
  // each one's events end in the log, what it left and what it returned. A state of a later call
  // may hold the version of any call since the last one that returned TRUE (or the old file, if
  // none did), and the crash point after a call that returned TRUE must hold its version.
  struct EarlierCall {
    size_t events;
    DirectoryState after;
    bool returned_true;
  };
  std::vector<EarlierCall> earlier;
};

// Whether @name is one of the random temporary names of @promise.
bool is_random_temp_name(const Promise &promise, const std::string &name);

// One state that breaks the promise.
struct Violation {
  std::string check;   // which part of the promise broke, see kCheck* below
  std::string detail;  // what was found
  std::string shape;   // for the target's checks, what it holds: see describe_shape()
  size_t crash_point;  // the number of logged calls made before the power cut
  std::string last_call;  // the last of them
  DirectoryState state;  // the directory as the power cut left it
};

extern const char kCheckTarget[];      // the target is neither the old file nor the whole new one
extern const char kCheckDurable[];     // after the call returned TRUE, the target is not the new
extern const char kCheckOthers[];      // another name appeared, vanished or changed
extern const char kCheckNextWrite[];   // the next write failed or left something behind

// What a target found in a state holds, in a few words: "absent", "the old file", "the new file",
// "the old bytes, other mode or owner", "the new bytes, other mode or owner", "empty", "the new
// cut short" (a prefix of it), "zeros in place of new data" (blocks of the new, or of the old, and
// zeros), "old and new blocks mixed" or "other bytes".
std::string describe_shape(const FileImage *target, const FileImage *old_file,
                           const FileImage *new_file);

struct Exploration {
  size_t crash_points = 0;  // the start, and after each call that changes or syncs something
  size_t combinations = 0;  // the model's choices enumerated at all crash points
  size_t states = 0;        // the distinct directory states among them (summed over crash points)
  std::vector<Violation> violations;  // every state that breaks the promise, and how
  std::string problem;      // set when the log cannot be replayed, or replays to another result
};

// Writes the target in a scratch directory once more; false with @ret_why when that fails.
using NextWrite = std::function<bool(const std::string &target, std::string *ret_why)>;

// Who makes the next write, and how: each one in turn from the same state, which is written out
// afresh before every one but the first.
struct NextWriter {
  std::string who;
  NextWrite write;
};

// The directory that @events change: that of the first name they create, rename or remove, or
// else the first directory they sync; empty when they do neither.
std::string directory_changed(const std::vector<Event> &events);

// Explores every crash point of @events under @model, writing each state into @scratch (an
// existing directory, emptied and reused).
Exploration explore(const std::vector<Event> &events, const Promise &promise, Model model,
                    const std::string &scratch, const std::vector<NextWriter> &next_writers);

}  // namespace power_cut

#endif
