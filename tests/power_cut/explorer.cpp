#include "explorer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace power_cut {

const char kCheckTarget[] = "target is old or new";
const char kCheckDurable[] = "new after TRUE";
const char kCheckOthers[] = "nothing else changed";
const char kCheckNextWrite[] = "next write clears leftovers";

const char *model_name(Model model) {
  return model == Model::kWeak ? "weak" : "ext4 data=ordered";
}

bool is_random_temp_name(const Promise &promise, const std::string &name) {
  const std::string stem = promise.temp_name + ".";
  constexpr size_t kRandomDigits = 18;
  return name.size() == stem.size() + kRandomDigits && name.compare(0, stem.size(), stem) == 0 &&
         name.find_first_not_of("0123456789abcdef", stem.size()) == std::string::npos;
}

// ---- The log ------------------------------------------------------------------------------------

namespace {

// Turns pairs of hex digits into bytes, so 2f61 becomes /a. An odd length or a pair that does not
// start with a hex digit is refused, and the output may then hold the bytes decoded so far.
bool decode_hex(const std::string &hex, std::string *ret) {
  ret->clear();
  // The log splits on whitespace and could not carry an empty field, so a lone dash stands for
  // one.
  if (hex == "-")
    return true;
  if (hex.size() % 2 != 0)
    return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (sscanf(hex.c_str() + i, "%2x", &value) != 1)
      return false;
    ret->push_back(static_cast<char>(value));
  }
  return true;
}

// Gives the log's numbers A, B and C and its DATA the names they have for @event's kind, as
// recorder.cpp writes them. Kinds without them, and unknown ones (which the replay refuses), keep
// the defaults.
void name_fields(long long a, long long b, long long c, std::string data, Event *event) {
  const std::string &kind = event->kind;
  if (kind == "open") {
    event->open_flags = static_cast<int>(a);
    event->created = b != 0;
    event->opened_mode = static_cast<mode_t>(c);
    event->made_owner = std::move(data);
  } else if (kind == "write") {  // B, the count written, is the size of DATA
    event->offset = a;
    event->bytes = std::move(data);
  } else if (kind == "truncate") {
    event->length = a;
  } else if (kind == "chmod") {
    event->mode = static_cast<mode_t>(a);
  } else if (kind == "chown") {
    event->owner = a;
    event->group = b;
  } else if (kind == "rename") {
    event->rename_flags = static_cast<unsigned>(a);
  } else if (kind == "mkdir") {
    event->mode = static_cast<mode_t>(a);
    event->made_owner = std::move(data);
  }
}

}  // namespace

bool read_log(const std::string &log_path, std::vector<Event> *ret_events,
              std::string *ret_problem) {
  std::ifstream log(log_path);
  if (!log) {
    *ret_problem = "cannot open the log " + log_path;
    return false;
  }
  ret_events->clear();
  std::string text;
  for (size_t number = 1; std::getline(log, text); ++number) {
    std::istringstream fields(text);
    Event event;
    long long a = 0, b = 0, c = 0;
    std::string path, path2, data_hex, data;
    if (!(fields >> event.kind >> event.fd >> a >> b >> c >> path >> path2 >> data_hex) ||
        !decode_hex(path, &event.path) || !decode_hex(path2, &event.path2) ||
        !decode_hex(data_hex, &data)) {
      *ret_problem = "line " + std::to_string(number) + " of the log does not parse: " + text;
      return false;
    }
    name_fields(a, b, c, std::move(data), &event);
    ret_events->push_back(std::move(event));
  }
  return true;
}

// ---- Directory states ---------------------------------------------------------------------------

namespace {

// A digest that names a version in a report; equality is always checked on the bytes.
unsigned long long digest(const std::string &bytes) {
  unsigned long long hash = 1469598103934665603ull;
  // Going through unsigned char keeps a byte such as 0xFF at 255. Where char is signed it would
  // widen to a negative number and flip the upper bits of the hash.
  for (unsigned char c : bytes)
    hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// Mode 0644 gives the text 0644; the leading zero is put there by the format, not by the number.
std::string octal(mode_t mode) {
  char text[16];
  snprintf(text, sizeof text, "0%o", static_cast<unsigned>(mode));
  return text;
}

std::string describe_file(const FileImage &file) {
  char owner[48];
  snprintf(owner, sizeof owner, ", owner %u:%u", static_cast<unsigned>(file.owner),
           static_cast<unsigned>(file.group));
  if (file.directory)
    return "directory, mode " + octal(file.mode) + owner;
  char text[96];
  snprintf(text, sizeof text, "mode %s, %zu bytes, digest %016llx", octal(file.mode).c_str(),
           file.bytes.size(), digest(file.bytes));
  return text + std::string(owner);
}

// The same state gives the same key whatever numbers its files carry.
std::string canonical_key(const DirectoryState &state) {
  std::map<int, size_t> first_name;
  std::string key;
  size_t index = 0;
  for (const auto &entry : state.names) {
    const auto found = first_name.emplace(entry.second, index++);
    const FileImage &file = state.files.at(entry.second);
    key += entry.first + '\0' + std::to_string(found.first->second) + '\0' +
           (file.directory ? "d" : "f") + octal(file.mode) + '\0' + std::to_string(file.owner) +
           ':' + std::to_string(file.group) + '\0' +
           std::to_string(file.bytes.size()) + '\0' + file.bytes + '\0';
  }
  return key;
}

}  // namespace

// Lists one line per name in sorted order. A further name of a file already listed says which
// earlier name it shares the file with.
std::string DirectoryState::describe() const {
  std::map<int, std::string> first_name;
  std::string text;
  for (const auto &entry : names) {
    const auto found = first_name.emplace(entry.second, entry.first);
    text += "  " + entry.first + ": " + describe_file(files.at(entry.second));
    if (!found.second)
      text += ", the same file as " + found.first->second;
    text += "\n";
  }
  return text.empty() ? "  (empty)\n" : text;
}

// Files are compared by name, type, mode, bytes and link structure. File numbers are left out
// because a replayed state and one read from disk number their files differently, and images that
// no name refers to are ignored.
bool DirectoryState::operator==(const DirectoryState &other) const {
  return canonical_key(*this) == canonical_key(other);
}

bool read_directory(const std::string &directory, DirectoryState *ret_state,
                    std::string *ret_problem) {
  DIR *listing = opendir(directory.c_str());
  if (listing == nullptr) {
    *ret_problem = "cannot list " + directory + ": " + strerror(errno);
    return false;
  }
  DirectoryState state;
  std::map<ino_t, int> numbers;
  bool ok = true;
  while (const struct dirent *entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    const std::string path = directory + "/" + name;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
      *ret_problem = path + " is neither a regular file nor a directory";
      ok = false;
      break;
    }
    const auto found = numbers.emplace(status.st_ino, static_cast<int>(numbers.size()));
    state.names[name] = found.first->second;
    if (!found.second)
      continue;
    FileImage file;
    file.directory = S_ISDIR(status.st_mode);
    file.mode = status.st_mode & 07777;
    file.owner = status.st_uid;
    file.group = status.st_gid;
    if (!file.directory) {
      std::ifstream input(path, std::ios::binary);
      std::ostringstream bytes;
      bytes << input.rdbuf();
      file.bytes = bytes.str();
    }
    state.files[found.first->second] = file;
  }
  closedir(listing);
  if (ok)
    *ret_state = std::move(state);
  return ok;
}

namespace {

// The owner goes first: a change of owner clears set-ID bits.
bool write_file(const std::string &path, const FileImage &file, std::string *ret_problem) {
  if (file.directory) {
    if (mkdir(path.c_str(), 0700) != 0 || lchown(path.c_str(), file.owner, file.group) != 0 ||
        chmod(path.c_str(), file.mode) != 0) {
      *ret_problem = "cannot make " + path + ": " + strerror(errno);
      return false;
    }
    return true;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  for (size_t done = 0; ok && done < file.bytes.size();) {
    const ssize_t written = write(fd, file.bytes.data() + done, file.bytes.size() - done);
    ok = written > 0;
    done += ok ? static_cast<size_t>(written) : 0;
  }
  ok = ok && fchown(fd, file.owner, file.group) == 0 && fchmod(fd, file.mode) == 0;
  if (fd >= 0 && close(fd) != 0)
    ok = false;
  if (!ok)
    *ret_problem = "cannot write " + path + ": " + strerror(errno);
  return ok;
}

// Removes each name, hard links one by one. rmdir takes only an empty directory, so a subdirectory
// with contents makes this fail.
bool empty_directory(const std::string &directory, std::string *ret_problem) {
  DirectoryState state;
  if (!read_directory(directory, &state, ret_problem))
    return false;
  for (const auto &entry : state.names) {
    const std::string path = directory + "/" + entry.first;
    if ((state.files[entry.second].directory ? rmdir(path.c_str()) : unlink(path.c_str())) != 0) {
      *ret_problem = "cannot remove " + path + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

// Expects an empty directory, since both file creation and link refuse a name that exists. The
// first name of each file number creates the file and later names are linked to it, so the links
// of the state exist on disk too.
bool write_directory(const std::string &directory, const DirectoryState &state,
                     std::string *ret_problem) {
  std::map<int, std::string> first_path;
  for (const auto &entry : state.names) {
    const std::string path = directory + "/" + entry.first;
    const auto found = first_path.emplace(entry.second, path);
    if (found.second) {
      if (!write_file(path, state.files.at(entry.second), ret_problem))
        return false;
    } else if (link(found.first->second.c_str(), path.c_str()) != 0) {
      *ret_problem = "cannot link " + path + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

// ---- From the log to the changes a disk may keep ------------------------------------------------

namespace {

// kSync changes nothing by itself; it limits which earlier ops may be lost. A truncation is kData,
// though the ordered model treats it as metadata.
enum class OpKind { kData, kMeta, kDirectory, kSync };

// A directory operation's effect on one name: it names @file now, or no longer (if it did).
struct Effect {
  std::string name;
  int file;
  bool named;
};

// One change the disk may or may not have kept, or a sync.
struct Op {
  OpKind kind;
  size_t call;  // the logged call it comes from
  int file = -1;
  // kData: a piece of a write within one block, or a truncation to @length.
  bool truncate = false;
  long long offset = 0;
  std::string bytes;
  long long length = 0;
  // kMeta: the permissions, or the owner and group (-1: unchanged).
  bool owner_change = false;
  mode_t mode = 0;
  long long owner = -1, group = -1;
  // kDirectory: what happens to which names, all at once.
  std::vector<Effect> effects;
  int renamed_over_existing = -1;  // the file a rename put over an existing name
  // kSync
  bool data_only = false;
};

constexpr int kTheDirectory = -2;
// renameat2()'s flags, as the kernel numbers them.
constexpr unsigned kRenameNoReplaceFlag = 1;
constexpr unsigned kRenameExchangeFlag = 2;
constexpr int kOutside = -3;

// The log turned into changes, with the crash points between them.
struct Replay {
  DirectoryState initial;   // the state before, plus each created file as it was created
  std::vector<Op> ops;
  std::vector<size_t> ops_before_point;  // for each crash point, how many ops came before it
  std::vector<std::string> last_call;     // and the call just before it
  std::vector<size_t> events_before_point;  // and how many logged calls came before it
  std::string problem;
};

std::string describe_event(const Event &event, const std::string &directory) {
  auto local = [&](const std::string &path) {
    return path.compare(0, directory.size() + 1, directory + "/") == 0
               ? path.substr(directory.size() + 1)
               : path == directory ? std::string(".") : path;
  };
  std::string text = event.kind;
  if (!event.path.empty())
    text += " " + local(event.path);
  if (!event.path2.empty())
    text += " -> " + local(event.path2);
  if (event.kind == "write")
    text += " (" + std::to_string(event.bytes.size()) + " bytes at " +
            std::to_string(event.offset) + ")";
  if (event.kind == "chmod")
    text += " " + octal(event.mode);
  if (event.kind == "truncate")
    text += " to " + std::to_string(event.length);
  if (event.kind == "open" && event.created)
    text += " (created)";
  if (event.kind == "open" && !event.created && (event.open_flags & O_TRUNC) &&
      (event.open_flags & O_ACCMODE))
    text += " (truncated)";
  return text;
}

class Replayer {
 public:
  Replayer(const Promise &promise) : directory_(promise.directory) {
    replay_.initial = promise.before;
    names_ = promise.before.names;
    for (const auto &file : promise.before.files)
      next_file_ = std::max(next_file_, file.first + 1);
    replay_.ops_before_point.push_back(0);
    replay_.last_call.push_back("(none: before the first call)");
    replay_.events_before_point.push_back(0);
  }

  Replay run(const std::vector<Event> &events) {
    for (const Event &event : events) {
      const size_t ops_before = replay_.ops.size();
      replay_one(event);
      if (!replay_.problem.empty())
        break;
      if (replay_.ops.size() != ops_before) {
        replay_.ops_before_point.push_back(replay_.ops.size());
        replay_.last_call.push_back(describe_event(event, directory_));
        replay_.events_before_point.push_back(call_ + 1);
      }
      ++call_;
    }
    return std::move(replay_);
  }

 private:
  // The name inside the directory, "." for the directory itself, "" for anything outside.
  std::string local_name(const std::string &path) const {
    // Paths are compared as text, so the directory must be spelt as in the log and without a
    // trailing slash. Something deeper, such as a/b inside the directory, counts as outside
    // because the states model one level only.
    if (path == directory_)
      return ".";
    if (path.compare(0, directory_.size() + 1, directory_ + "/") != 0)
      return "";
    const std::string name = path.substr(directory_.size() + 1);
    return name.find('/') == std::string::npos ? name : "";
  }

  void fail(const Event &event, const std::string &why) {
    replay_.problem = "call " + std::to_string(call_ + 1) + " of the log (" +
                      describe_event(event, directory_) + "): " + why;
  }

  Op op(OpKind kind, int file) {
    Op made;
    made.kind = kind;
    made.call = call_;
    made.file = file;
    return made;
  }

  // A file the recorded program creates belongs to whom the log says it did: the caller, or the
  // directory's group where the directory is set-group-ID.
  int new_file(const Event &event, bool directory, mode_t mode) {
    FileImage image;
    image.directory = directory;
    image.mode = mode & 07777;
    unsigned owner = 0, group = 0;
    char end = 0;
    if (sscanf(event.made_owner.c_str(), "%u:%u%c", &owner, &group, &end) != 2) {
      fail(event, "the log gives no owner of the file it made");
      return -1;
    }
    image.owner = static_cast<uid_t>(owner);
    image.group = static_cast<gid_t>(group);
    replay_.initial.files[next_file_] = image;
    return next_file_++;
  }

  // The file an fd-based call works on; kOutside for one outside the directory.
  bool file_of(const Event &event, int *ret_file) {
    // A descriptor is known only between its open and its close in the log. Any other use is a
    // problem, because the call could not be tied to a file.
    const auto found = fds_.find(event.fd);
    if (found == fds_.end()) {
      fail(event, "the descriptor was not seen opened");
      return false;
    }
    *ret_file = found->second;
    return true;
  }

  bool named_file(const Event &event, const std::string &name, int *ret_file) {
    const auto found = names_.find(name);
    if (found == names_.end()) {
      fail(event, "nothing is named " + name);
      return false;
    }
    *ret_file = found->second;
    return true;
  }

  // Applies the effects to names_ now, for the calls that follow, and queues them as one op for
  // the disk. Keeping them together means that no state shows half of a rename.
  void add_directory_op(std::vector<Effect> effects, int renamed_over_existing = -1) {
    Op change = op(OpKind::kDirectory, kTheDirectory);
    for (const Effect &effect : effects) {
      if (effect.named)
        names_[effect.name] = effect.file;
      else
        names_.erase(effect.name);
    }
    change.effects = std::move(effects);
    change.renamed_over_existing = renamed_over_existing;
    replay_.ops.push_back(std::move(change));
  }

  void add_write(int file, long long offset, const std::string &bytes) {
    // A block reaches the disk whole or not at all; a write spanning blocks may stop between them.
    for (size_t done = 0; done < bytes.size();) {
      // If the block size were 4096, writing 5000 bytes at offset 4000 would give pieces of 96,
      // 4096 and 808 bytes. An empty write gives no op and so no crash point.
      const long long at = offset + static_cast<long long>(done);
      const size_t piece = std::min(bytes.size() - done,
                                    static_cast<size_t>(kBlockSize - at % kBlockSize));
      Op change = op(OpKind::kData, file);
      change.offset = at;
      change.bytes = bytes.substr(done, piece);
      replay_.ops.push_back(std::move(change));
      done += piece;
    }
  }

  void replay_open(const Event &event) {
    const std::string name = local_name(event.path);
    if (name.empty()) {
      fds_[event.fd] = kOutside;
      return;
    }
    // A file made without a name in the directory, which a link may name later.
    if ((event.open_flags & O_TMPFILE) == O_TMPFILE) {
      fds_[event.fd] = new_file(event, false, event.opened_mode);
      return;
    }
    if (name == ".") {
      fds_[event.fd] = kTheDirectory;
      return;
    }
    int file = -1;
    if (event.created) {
      file = new_file(event, S_ISDIR(event.opened_mode), event.opened_mode);
      if (file < 0)
        return;
      add_directory_op({{name, file, true}});
    } else if (!named_file(event, name, &file)) {
      return;
    } else if ((event.open_flags & O_TRUNC) && (event.open_flags & O_ACCMODE) != O_RDONLY) {
      Op change = op(OpKind::kData, file);
      change.truncate = true;
      replay_.ops.push_back(change);
    }
    fds_[event.fd] = file;
  }

  void replay_fd_call(const Event &event) {
    int file = -1;
    if (!file_of(event, &file))
      return;
    const bool sync = event.kind == "fsync" || event.kind == "fdatasync";
    if (file == kOutside) {
      if (!sync)
        fail(event, "it changes a file outside the directory");
      return;
    }
    if (sync) {
      Op change = op(OpKind::kSync, file);
      change.data_only = event.kind == "fdatasync";
      replay_.ops.push_back(change);
    } else if (file == kTheDirectory) {
      fail(event, "it changes the directory itself");
    } else if (event.kind == "write") {
      add_write(file, event.offset, event.bytes);
    } else if (event.kind == "truncate") {
      Op change = op(OpKind::kData, file);
      change.truncate = true;
      change.length = event.length;
      replay_.ops.push_back(change);
    } else if (event.kind == "chmod") {
      Op change = op(OpKind::kMeta, file);
      change.mode = event.mode & 07777;
      replay_.ops.push_back(change);
    } else if (event.kind == "chown") {
      Op change = op(OpKind::kMeta, file);
      change.owner_change = true;
      change.owner = event.owner;
      change.group = event.group;
      replay_.ops.push_back(change);
    }
  }

  void replay_names(const Event &event) {
    const std::string name = local_name(event.path);
    const std::string name2 = event.path2.empty() ? "" : local_name(event.path2);
    if (name.empty() || name == "." || (!event.path2.empty() && (name2.empty() || name2 == "."))) {
      fail(event, "it changes names outside the directory");
      return;
    }
    int file = -1;
    if (event.kind == "mkdir") {
      const int made = new_file(event, true, event.mode);
      if (made >= 0)
        add_directory_op({{name, made, true}});
      return;
    }
    if (!named_file(event, name, &file))
      return;
    if (event.kind == "rename") {
      if ((event.rename_flags & ~(kRenameNoReplaceFlag | kRenameExchangeFlag)) != 0) {
        fail(event, "renameat2() flags other than RENAME_NOREPLACE and RENAME_EXCHANGE");
        return;
      }
      if (name == name2)
        return;
      if (event.rename_flags & kRenameExchangeFlag) {
        int other = -1;
        if (!named_file(event, name2, &other))
          return;
        // Both names change in one step; neither file replaces an existing one.
        add_directory_op({{name2, file, true}, {name, other, true}});
        return;
      }
      // RENAME_NOREPLACE succeeded, so nothing was at the new name: a plain rename into it.
      const int replaced = names_.count(name2) ? names_[name2] : -1;
      add_directory_op({{name2, file, true}, {name, file, false}}, replaced >= 0 ? file : -1);
    } else if (event.kind == "link") {
      add_directory_op({{name2, file, true}});
    } else {  // unlink, rmdir
      add_directory_op({{name, file, false}});
    }
  }

  // A change of permissions through a name, as a companion may make one (GLib's g_chmod).
  void replay_chmod_of_name(const Event &event) {
    const std::string name = local_name(event.path);
    if (name.empty() || name == ".") {
      fail(event, "it changes the permissions of something outside the directory");
      return;
    }
    int file = -1;
    if (!named_file(event, name, &file))
      return;
    Op change = op(OpKind::kMeta, file);
    change.mode = event.mode & 07777;
    replay_.ops.push_back(change);
  }

  // A link that names the file a descriptor has open (an unnamed one, as a rule).
  void replay_link_of_descriptor(const Event &event) {
    int file = -1;
    if (!file_of(event, &file))
      return;
    const std::string name2 = local_name(event.path2);
    if (file < 0 || name2.empty() || name2 == ".") {
      fail(event, "it links something outside the directory");
      return;
    }
    add_directory_op({{name2, file, true}});
  }

  void replay_one(const Event &event) {
    if (event.kind == "open") {
      replay_open(event);
    } else if (event.kind == "close") {
      fds_.erase(event.fd);
    } else if (event.kind == "chmod" && event.fd < 0) {
      replay_chmod_of_name(event);
    } else if (event.kind == "write" || event.kind == "truncate" || event.kind == "chmod" ||
               event.kind == "chown" || event.kind == "fsync" || event.kind == "fdatasync") {
      replay_fd_call(event);
    } else if (event.kind == "link" && event.fd >= 0) {
      replay_link_of_descriptor(event);
    } else if (event.kind == "rename" || event.kind == "unlink" || event.kind == "rmdir" ||
               event.kind == "link" || event.kind == "mkdir") {
      replay_names(event);
    } else {
      fail(event, "unknown call");
    }
  }

  std::string directory_;
  Replay replay_;
  std::map<std::string, int> names_;
  std::map<int, int> fds_;
  int next_file_ = 0;
  size_t call_ = 0;
};

// ---- Building one state -------------------------------------------------------------------------

void apply_data(const Op &change, std::string *bytes) {
  // resize both cuts and extends, filling new space with zero bytes, as a file truncation does.
  if (change.truncate) {
    bytes->resize(static_cast<size_t>(change.length));
    return;
  }
  const size_t end = static_cast<size_t>(change.offset) + change.bytes.size();
  // Writing xy at offset 4 into ab gives ab, two zero bytes, then xy. The string must be grown
  // first because replace throws when its position lies past the end.
  if (bytes->size() < end)
    bytes->resize(end);
  bytes->replace(static_cast<size_t>(change.offset), change.bytes.size(), change.bytes);
}

void apply_meta(const Op &change, FileImage *file) {
  if (!change.owner_change) {
    file->mode = change.mode;
    return;
  }
  // As the kernel does for a file, a change of owner or group takes the set-user-ID bit away,
  // and the set-group-ID bit of a file its group may run.
  if (change.owner >= 0)
    file->owner = static_cast<uid_t>(change.owner);
  if (change.group >= 0)
    file->group = static_cast<gid_t>(change.group);
  if (!file->directory)
    file->mode &= ~static_cast<mode_t>(S_ISUID | ((file->mode & S_IXGRP) ? S_ISGID : 0));
}

// The bytes a model chose for some files, in place of their kept data ops.
using Images = std::map<int, std::string>;

// The state after the ops marked in @kept, the directory operations applied in @directory_order.
DirectoryState build_state(const Replay &replay, const std::vector<bool> &kept,
                           const std::vector<size_t> &directory_order, const Images &images = {}) {
  DirectoryState state;
  state.names = replay.initial.names;
  for (size_t index : directory_order) {
    for (const Effect &effect : replay.ops[index].effects) {
      if (effect.named) {
        state.names[effect.name] = effect.file;
      } else {
        const auto found = state.names.find(effect.name);
        if (found != state.names.end() && found->second == effect.file)
          state.names.erase(found);
      }
    }
  }
  for (const auto &entry : state.names)
    state.files.emplace(entry.second, replay.initial.files.at(entry.second));
  for (size_t index = 0; index < kept.size(); ++index) {
    const Op &change = replay.ops[index];
    if (!kept[index] || (change.kind != OpKind::kData && change.kind != OpKind::kMeta))
      continue;
    const auto file = state.files.find(change.file);
    if (file == state.files.end())
      continue;
    if (change.kind == OpKind::kData && !images.count(change.file))
      apply_data(change, &file->second.bytes);
    else if (change.kind == OpKind::kMeta)
      apply_meta(change, &file->second);
  }
  for (const auto &image : images) {
    const auto file = state.files.find(image.first);
    if (file != state.files.end())
      file->second.bytes = image.second;
  }
  return state;
}

// ---- The models' choices ------------------------------------------------------------------------

// Whether two directory operations may be swapped without changing any name: they touch none in
// common.
bool commute(const Op &a, const Op &b) {
  for (const Effect &x : a.effects)
    for (const Effect &y : b.effects)
      if (x.name == y.name)
        return false;
  return true;
}

// Every sequence of distinct elements of @items (indices of directory ops): each subset in each
// order, but of orders that differ only by swapping neighbours that commute, only the one with
// the earlier operation first (every other is the same state; the lexicographically first order
// of each class has no such pair, so none is lost).
void ordered_subsets(const Replay &replay, const std::vector<size_t> &items,
                     std::vector<size_t> *prefix, std::vector<bool> *used,
                     std::vector<std::vector<size_t>> *ret) {
  ret->push_back(*prefix);
  for (size_t i = 0; i < items.size(); ++i) {
    if ((*used)[i])
      continue;
    if (!prefix->empty() && items[i] < prefix->back() &&
        commute(replay.ops[items[i]], replay.ops[prefix->back()]))
      continue;
    (*used)[i] = true;
    prefix->push_back(items[i]);
    ordered_subsets(replay, items, prefix, used, ret);
    prefix->pop_back();
    (*used)[i] = false;
  }
}

// Beyond this many uncovered directory operations at one crash point the orders are not all
// enumerated, and the exploration says so instead of sampling silently.
constexpr size_t kMostUncoveredDirectoryOps = 10;

using StateSink = std::function<void(const std::vector<bool> &, const std::vector<size_t> &,
                                     const Images &)>;

// Beyond this many versions of one file's bytes at one crash point the exploration stops.
constexpr size_t kMostImagesPerFile = 4096;

// Runs @sink on every choice of a mixed-radix counter with @sizes digits.
void count_through(const std::vector<size_t> &sizes,
                   const std::function<void(const std::vector<size_t> &)> &sink) {
  // The first digit moves fastest: sizes 2 and 3 give 00, 10, 01, 11, 02, 12. Each size must be at
  // least 1, or its digit would never reach it and wrap. With no digits the sink still runs once.
  std::vector<size_t> digits(sizes.size(), 0);
  for (;;) {
    sink(digits);
    size_t position = 0;
    while (position < sizes.size() && ++digits[position] == sizes[position])
      digits[position++] = 0;
    if (position == sizes.size())
      return;
  }
}

// For each file, the indices of its data ops before @end (writes only when @writes_only).
std::map<int, std::vector<size_t>> data_ops_by_file(const Replay &replay, size_t end,
                                                    bool writes_only) {
  std::map<int, std::vector<size_t>> by_file;
  for (size_t index = 0; index < end; ++index) {
    const Op &change = replay.ops[index];
    if (change.kind == OpKind::kData && !(writes_only && change.truncate))
      by_file[change.file].push_back(index);
  }
  return by_file;
}

// The index of the last sync of @file before @end that covers data (or, with @metadata, all of
// the file); 0 when none did.
size_t covered_until(const Replay &replay, size_t end, int file, bool metadata) {
  // Callers treat ops with an index below the result as covered, so 0 for no sync covers nothing.
  // fdatasync counts for data but not when @metadata is asked for, so it does not secure a chmod.
  size_t covered = 0;
  for (size_t index = 0; index < end; ++index) {
    const Op &change = replay.ops[index];
    if (change.kind == OpKind::kSync && change.file == file && !(metadata && change.data_only))
      covered = index;
  }
  return covered;
}

// Needs ascending indices, as it searches by halving. For 2, 5, 9 and a limit of 6 it gives 2.
size_t count_before(const std::vector<size_t> &indices, size_t limit) {
  return static_cast<size_t>(std::lower_bound(indices.begin(), indices.end(), limit) -
                             indices.begin());
}

// Every version of the bytes of @file that the weak model may leave: @ops are its data ops before
// the crash point, the first @floor of them covered by a sync. Each block of the file comes back
// as any version it had since the sync, or as zeros where an unsynced write went, under any size
// the file had meanwhile.
bool weak_images(const Replay &replay, int file, const std::vector<size_t> &ops, size_t floor,
                 std::vector<std::string> *ret_images, std::string *ret_problem) {
  std::string bytes = replay.initial.files.at(file).bytes;
  for (size_t i = 0; i < floor; ++i)
    apply_data(replay.ops[ops[i]], &bytes);
  std::vector<std::string> history = {bytes};
  for (size_t i = floor; i < ops.size(); ++i) {
    apply_data(replay.ops[ops[i]], &bytes);
    history.push_back(bytes);
  }
  std::set<size_t> sizes;
  size_t largest = 0;
  for (const std::string &version : history) {
    sizes.insert(version.size());
    largest = std::max(largest, version.size());
  }
  const size_t block = static_cast<size_t>(kBlockSize);
  std::vector<std::vector<std::string>> versions((largest + block - 1) / block);
  // A block that an unsynced write touched may come back unwritten: zeros, for a new block.
  std::set<size_t> written;
  for (size_t i = floor; i < ops.size(); ++i) {
    const Op &change = replay.ops[ops[i]];
    if (!change.truncate && !change.bytes.empty())
      written.insert(static_cast<size_t>(change.offset) / block);
  }
  for (size_t index = 0; index < versions.size(); ++index) {
    std::set<std::string> distinct;
    if (written.count(index))
      distinct.insert(std::string(block, '\0'));
    for (const std::string &version : history) {
      const size_t at = index * block;
      std::string piece = at < version.size() ? version.substr(at, block) : "";
      piece.resize(block, '\0');
      distinct.insert(piece);
    }
    versions[index].assign(distinct.begin(), distinct.end());
  }
  std::set<std::string> images;
  for (size_t size : sizes) {
    const size_t blocks = (size + block - 1) / block;
    std::vector<size_t> choice_sizes;
    size_t choices = 1;
    for (size_t index = 0; index < blocks; ++index) {
      choice_sizes.push_back(versions[index].size());
      choices *= versions[index].size();
    }
    if (choices > kMostImagesPerFile) {
      *ret_problem = "a file has more than " + std::to_string(kMostImagesPerFile) +
                     " versions to enumerate";
      return false;
    }
    count_through(choice_sizes, [&](const std::vector<size_t> &digits) {
      std::string image;
      for (size_t index = 0; index < blocks; ++index)
        image += versions[index][digits[index]];
      image.resize(size);
      images.insert(image);
    });
  }
  ret_images->assign(images.begin(), images.end());
  return true;
}

bool enumerate_weak(const Replay &replay, size_t end, const StateSink &sink,
                    std::string *ret_problem) {
  const std::map<int, std::vector<size_t>> data = data_ops_by_file(replay, end, false);
  std::vector<size_t> covered_meta, uncovered_meta, covered_directory, uncovered_directory;
  const size_t directory_synced = covered_until(replay, end, kTheDirectory, true);
  for (size_t index = 0; index < end; ++index) {
    const Op &change = replay.ops[index];
    if (change.kind == OpKind::kMeta)
      (index < covered_until(replay, end, change.file, true) ? covered_meta : uncovered_meta)
          .push_back(index);
    if (change.kind == OpKind::kDirectory)
      (index < directory_synced ? covered_directory : uncovered_directory).push_back(index);
  }
  if (uncovered_directory.size() > kMostUncoveredDirectoryOps) {
    *ret_problem = "too many uncovered directory operations to enumerate their orders";
    return false;
  }
  std::vector<std::vector<size_t>> orders;
  std::vector<size_t> prefix;
  std::vector<bool> used(uncovered_directory.size(), false);
  ordered_subsets(replay, uncovered_directory, &prefix, &used, &orders);

  // Digits: one per file with data (which of its versions is kept), one per uncovered permission
  // or owner change (kept or not), one for the directory operations.
  std::vector<size_t> sizes;
  std::vector<int> data_files;
  std::vector<std::vector<std::string>> data_images;
  for (const auto &entry : data) {
    const size_t floor = count_before(entry.second, covered_until(replay, end, entry.first, false));
    data_files.push_back(entry.first);
    data_images.emplace_back();
    if (!weak_images(replay, entry.first, entry.second, floor, &data_images.back(), ret_problem))
      return false;
    sizes.push_back(data_images.back().size());
  }
  for (size_t i = 0; i < uncovered_meta.size(); ++i)
    sizes.push_back(2);
  sizes.push_back(orders.size());

  count_through(sizes, [&](const std::vector<size_t> &digits) {
    std::vector<bool> kept(end, false);
    Images images;
    size_t digit = 0;
    for (size_t file = 0; file < data_files.size(); ++file, ++digit)
      images[data_files[file]] = data_images[file][digits[digit]];
    for (size_t index : covered_meta)
      kept[index] = true;
    for (size_t index : uncovered_meta)
      kept[index] = digits[digit++] == 1;
    std::vector<size_t> order = covered_directory;
    order.insert(order.end(), orders[digits[digit]].begin(), orders[digits[digit]].end());
    for (size_t index : order)
      kept[index] = true;
    sink(kept, order, images);
  });
  return true;
}

bool enumerate_ordered(const Replay &replay, size_t end, const StateSink &sink) {
  // The journal: metadata in program order, committed up to at least the last sync of anything.
  std::vector<size_t> journal;
  size_t last_sync = 0;
  for (size_t index = 0; index < end; ++index) {
    const Op &change = replay.ops[index];
    if (change.kind == OpKind::kSync)
      last_sync = index;
    if (change.kind == OpKind::kDirectory || change.kind == OpKind::kMeta ||
        (change.kind == OpKind::kData && change.truncate))
      journal.push_back(index);
  }
  const std::map<int, std::vector<size_t>> writes = data_ops_by_file(replay, end, true);
  for (size_t committed = count_before(journal, last_sync); committed <= journal.size();
       ++committed) {
    // A file's writes are kept up to its last sync. A rename over an existing name is not taken
    // to write the renamed file's data first (auto_da_alloc): real cuts of ext4 mounted as by
    // default left such a file empty.
    std::vector<size_t> sizes, floors;
    std::vector<const std::vector<size_t> *> lists;
    for (const auto &entry : writes) {
      const size_t covered = covered_until(replay, end, entry.first, false);
      const size_t floor = count_before(entry.second, covered);
      lists.push_back(&entry.second);
      floors.push_back(floor);
      sizes.push_back(entry.second.size() - floor + 1);
    }
    count_through(sizes, [&](const std::vector<size_t> &digits) {
      std::vector<bool> kept(end, false);
      std::vector<size_t> order;
      for (size_t i = 0; i < committed; ++i) {
        kept[journal[i]] = true;
        if (replay.ops[journal[i]].kind == OpKind::kDirectory)
          order.push_back(journal[i]);
      }
      for (size_t file = 0; file < lists.size(); ++file)
        for (size_t i = 0; i < floors[file] + digits[file]; ++i)
          kept[(*lists[file])[i]] = true;
      sink(kept, order, Images());
    });
  }
  return true;
}

// ---- The checks ---------------------------------------------------------------------------------

const FileImage *image_of(const DirectoryState &state, const std::string &name) {
  // Gives null for an absent name. The pointer leads into @state and is good only while that state
  // lives unchanged.
  const auto found = state.names.find(name);
  return found == state.names.end() ? nullptr : &state.files.at(found->second);
}

bool same_file(const FileImage *a, const FileImage *b) {
  if (a == nullptr || b == nullptr)
    return a == b;
  return a->directory == b->directory && a->mode == b->mode && a->owner == b->owner &&
         a->group == b->group && a->bytes == b->bytes;
}

std::string describe_or_absent(const FileImage *file) {
  return file ? describe_file(*file) : "absent";
}

struct Finding {
  std::string check;
  std::string detail;
  std::string shape;
};

// What the target may hold at one crash point.
struct Expectation {
  // Every version it may hold (nullptr: absent): the version of the call the crash point falls
  // in, and those of the calls before it back to the last one that returned TRUE, or to the file
  // before the first call.
  std::vector<const FileImage *> accepted;
  const FileImage *old_file = nullptr;  // the version before that call
  const FileImage *new_file = nullptr;  // and its own
  bool must_be_new = false;             // right after that call returned TRUE
};

// For each crash point, which call of the log it falls in: the calls before it end at the
// @promise's earlier events.
std::vector<Expectation> expectations(const Promise &promise, const Replay &replay) {
  std::vector<const FileImage *> versions = {image_of(promise.before, promise.target_name)};
  for (const Promise::EarlierCall &call : promise.earlier)
    versions.push_back(image_of(call.after, promise.target_name));
  versions.push_back(image_of(promise.after, promise.target_name));
  const auto returned_true = [&](size_t call) {
    return call < promise.earlier.size() ? promise.earlier[call].returned_true
                                         : promise.returned_true;
  };
  std::vector<size_t> call_of_point;
  for (size_t events : replay.events_before_point) {
    size_t call = 0;
    while (call < promise.earlier.size() && promise.earlier[call].events < events)
      ++call;
    call_of_point.push_back(call);
  }
  std::vector<Expectation> result;
  for (size_t point = 0; point < call_of_point.size(); ++point) {
    const size_t call = call_of_point[point];
    size_t oldest = 0;
    for (size_t earlier = 0; earlier < call; ++earlier)
      if (returned_true(earlier))
        oldest = earlier + 1;
    Expectation expected;
    expected.accepted.assign(versions.begin() + static_cast<long>(oldest),
                             versions.begin() + static_cast<long>(call) + 2);
    expected.old_file = versions[call];
    expected.new_file = versions[call + 1];
    const bool last_of_call =
        point + 1 == call_of_point.size() || call_of_point[point + 1] != call;
    expected.must_be_new = last_of_call && returned_true(call);
    result.push_back(expected);
  }
  return result;
}

class Checker {
 public:
  Checker(const Promise &promise, const std::string &scratch,
          const std::vector<NextWriter> &next_writers)
      : promise_(promise), scratch_(scratch), next_writers_(next_writers) {}

  // @state is written out in the scratch directory.
  std::vector<Finding> check(const DirectoryState &state, const Expectation &expected) {
    std::vector<Finding> findings;
    const FileImage *target = image_of(state, promise_.target_name);
    bool accepted = false;
    for (const FileImage *version : expected.accepted)
      accepted = accepted || same_file(target, version);
    const bool is_new = same_file(target, expected.new_file);
    const std::string found = "the target is " + describe_or_absent(target) + "; the old one " +
                              describe_or_absent(expected.old_file) + ", the new one " +
                              describe_or_absent(expected.new_file);
    const std::string shape = describe_shape(target, expected.old_file, expected.new_file);
    if (!accepted)
      findings.push_back({kCheckTarget, found, shape});
    if (expected.must_be_new && !is_new)
      findings.push_back({kCheckDurable, found, shape});
    const std::string others = changed_others(state);
    if (!others.empty())
      findings.push_back({kCheckOthers, others, ""});
    if (accepted && others.empty()) {
      // The next write reads the target only to parse it, and every version accepted parses: states
      // that differ in the target's bytes alone leave the next writers the same work, done once.
      DirectoryState shape_of_state = state;
      const auto target_number = shape_of_state.names.find(promise_.target_name);
      if (target_number != shape_of_state.names.end())
        shape_of_state.files[target_number->second].bytes.clear();
      const auto done = next_writes_.find(canonical_key(shape_of_state));
      if (done != next_writes_.end()) {
        findings.insert(findings.end(), done->second.begin(), done->second.end());
        return findings;
      }
      std::vector<Finding> &next_findings = next_writes_[canonical_key(shape_of_state)];
      for (size_t writer = 0; writer < next_writers_.size(); ++writer) {
        std::string next;
        if (writer > 0 && (!empty_directory(scratch_, &next) ||
                           !write_directory(scratch_, state, &next))) {
          next_findings.push_back({kCheckNextWrite, next, ""});
          break;
        }
        next = check_next_write(state, next_writers_[writer]);
        if (!next.empty())
          next_findings.push_back({kCheckNextWrite, next_writers_[writer].who + ": " + next, ""});
      }
      findings.insert(findings.end(), next_findings.begin(), next_findings.end());
    }
    return findings;
  }

 private:
  // A name the library may leave behind: its usual temporary name and its lock's, unless what
  // stood there before is something it never makes (a directory: planted, and never touched), a
  // random temporary name that did not exist before, and the one that a lock left before records.
  bool is_own(const std::string &name) const {
    if (name == promise_.target_name)
      return true;
    if (name == promise_.temp_name || name == promise_.lock_name) {
      const FileImage *before = image_of(promise_.before, name);
      return before == nullptr || !before->directory;
    }
    return is_random_temp_name(promise_, name) &&
           (!promise_.before.names.count(name) || name == recorded_temp_name(promise_.before));
  }

  // The temporary name that the lock in @state records, or "".
  std::string recorded_temp_name(const DirectoryState &state) const {
    const FileImage *lock = image_of(state, promise_.lock_name);
    return lock != nullptr && !lock->directory ? lock->bytes : "";
  }

  std::string changed_others(const DirectoryState &state) const {
    std::string text;
    for (const auto &entry : promise_.before.names)
      if (!is_own(entry.first) &&
          !same_file(image_of(state, entry.first), &promise_.before.files.at(entry.second)))
        text += entry.first + " is " + describe_or_absent(image_of(state, entry.first)) +
                " instead of " + describe_file(promise_.before.files.at(entry.second)) + "; ";
    for (const auto &entry : state.names)
      if (!is_own(entry.first) && !promise_.before.names.count(entry.first))
        text += entry.first + " appeared; ";
    return text;
  }

  // The next write of the target succeeds and leaves the directory with no temporary file and no
  // lock, but for a random temporary name that no lock left in the state records: no write looks
  // for one, as that would need a scan of the directory; it holds nothing but new data, or part of
  // it, or the old version exchanged out. One that the lock records goes with the lock.
  std::string check_next_write(const DirectoryState &state, const NextWriter &writer) const {
    std::string why;
    if (!writer.write(scratch_ + "/" + promise_.target_name, &why))
      return "the next write failed: " + why;
    DirectoryState after;
    if (!read_directory(scratch_, &after, &why))
      return why;
    std::set<std::string> expected, left;
    for (const auto &entry : promise_.before.names)
      if (!is_own(entry.first))
        expected.insert(entry.first);
    const std::string recorded = recorded_temp_name(state);
    for (const auto &entry : state.names)
      if (is_random_temp_name(promise_, entry.first) && entry.first != recorded)
        expected.insert(entry.first);
    expected.insert(promise_.target_name);
    for (const auto &entry : after.names)
      left.insert(entry.first);
    if (left == expected)
      return "";
    std::string text = "after the next write the directory holds";
    for (const std::string &name : left)
      text += " " + name;
    return text;
  }

  const Promise &promise_;
  const std::string &scratch_;
  const std::vector<NextWriter> &next_writers_;
  // The next writes' findings, by the state without the target's bytes.
  std::map<std::string, std::vector<Finding>> next_writes_;
};

// Beyond this many choices at one crash point the exploration stops and says so.
constexpr size_t kMostCombinationsPerPoint = 200000;

}  // namespace

std::string describe_shape(const FileImage *target, const FileImage *old_file,
                           const FileImage *new_file) {
  if (target == nullptr)
    return "absent";
  if (same_file(target, old_file))
    return "the old file";
  if (same_file(target, new_file))
    return "the new file";
  if (old_file != nullptr && target->bytes == old_file->bytes)
    return "the old bytes, other mode or owner";
  if (new_file != nullptr && target->bytes == new_file->bytes)
    return "the new bytes, other mode or owner";
  if (target->bytes.empty())
    return "empty";
  const std::string none;
  const std::string &old_bytes = old_file ? old_file->bytes : none;
  const std::string &new_bytes = new_file ? new_file->bytes : none;
  if (new_bytes.compare(0, target->bytes.size(), target->bytes) == 0)
    return "the new cut short";
  // Block by block: which version each one is.
  const size_t block = static_cast<size_t>(kBlockSize);
  bool any_old = false, any_new = false, any_other = false;
  for (size_t at = 0; at < target->bytes.size(); at += block) {
    const std::string piece = target->bytes.substr(at, block);
    // A version's block as it was on disk: past the version's end, zeros.
    auto block_of = [&](const std::string &version) {
      std::string of = at < version.size() ? version.substr(at, piece.size()) : "";
      of.resize(piece.size(), '\0');
      return of;
    };
    const bool is_new = at < new_bytes.size() && block_of(new_bytes) == piece;
    const bool is_old = at < old_bytes.size() && block_of(old_bytes) == piece;
    const bool is_zeros = piece.find_first_not_of('\0') == std::string::npos;
    any_new = any_new || (is_new && !is_zeros);
    any_old = any_old || (is_old && !is_new && !is_zeros);
    any_other = any_other || !(is_new || is_old || is_zeros);
  }
  if (any_other)
    return "other bytes";
  if (any_old && any_new)
    return "old and new blocks mixed";
  // Blocks of one version under a size it did not have, or with zeros where it had data.
  return "zeros in place of new data";
}

std::string directory_changed(const std::vector<Event> &events) {
  auto parent = [](const std::string &path) { return path.substr(0, path.rfind('/')); };
  std::map<int, bool> is_directory;
  std::string synced;
  for (const Event &event : events) {
    if (event.kind == "open")
      is_directory[event.fd] = S_ISDIR(event.opened_mode);
    if ((event.kind == "open" && event.created) || event.kind == "rename" || event.kind == "unlink" ||
        event.kind == "rmdir" || event.kind == "link" || event.kind == "mkdir")
      return parent(event.path);
    if (event.kind == "fsync" && synced.empty() && is_directory[event.fd])
      synced = event.path;
  }
  return synced;
}

Exploration explore(const std::vector<Event> &events, const Promise &promise, Model model,
                    const std::string &scratch, const std::vector<NextWriter> &next_writers) {
  Exploration result;
  const std::string changed = directory_changed(events);
  if (!changed.empty() && changed != promise.directory) {
    result.problem = "the log changes " + changed + ", not " + promise.directory;
    return result;
  }
  Replay replay = Replayer(promise).run(events);
  if (!replay.problem.empty()) {
    result.problem = replay.problem;
    return result;
  }
  // Replayed whole, the log must give what the operation left: the recorder missed nothing.
  std::vector<size_t> every_directory_op;
  for (size_t index = 0; index < replay.ops.size(); ++index)
    if (replay.ops[index].kind == OpKind::kDirectory)
      every_directory_op.push_back(index);
  const DirectoryState whole =
      build_state(replay, std::vector<bool>(replay.ops.size(), true), every_directory_op);
  if (!(whole == promise.after)) {
    result.problem = "the log replays to\n" + whole.describe() + "but the operation left\n" +
                     promise.after.describe();
    return result;
  }

  for (size_t call = 0; call < promise.earlier.size(); ++call)
    if (promise.earlier[call].events > events.size() ||
        (call > 0 && promise.earlier[call].events < promise.earlier[call - 1].events)) {
      result.problem = "the earlier calls do not end in order within the log";
      return result;
    }
  const std::vector<Expectation> expected = expectations(promise, replay);
  Checker checker(promise, scratch, next_writers);
  result.crash_points = replay.ops_before_point.size();
  for (size_t point = 0; point < replay.ops_before_point.size() && result.problem.empty();
       ++point) {
    const size_t end = replay.ops_before_point[point];
    std::set<std::string> seen;
    size_t combinations = 0;
    const StateSink sink = [&](const std::vector<bool> &kept, const std::vector<size_t> &order,
                               const Images &images) {
      if (++combinations > kMostCombinationsPerPoint || !result.problem.empty())
        return;
      const DirectoryState state = build_state(replay, kept, order, images);
      if (!seen.insert(canonical_key(state)).second)
        return;
      ++result.states;
      if (!empty_directory(scratch, &result.problem) ||
          !write_directory(scratch, state, &result.problem))
        return;
      for (const Finding &finding : checker.check(state, expected[point]))
        result.violations.push_back({finding.check, finding.detail, finding.shape, point,
                                     replay.last_call[point], state});
    };
    if (model == Model::kWeak)
      enumerate_weak(replay, end, sink, &result.problem);
    else
      enumerate_ordered(replay, end, sink);
    result.combinations += std::min(combinations, kMostCombinationsPerPoint);
    if (combinations > kMostCombinationsPerPoint && result.problem.empty())
      result.problem = "crash point " + std::to_string(point) + " has more than " +
                       std::to_string(kMostCombinationsPerPoint) + " choices";
  }
  return result;
}

}  // namespace power_cut
