#include "source.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "path_resolver.h"
#include "pieces.h"
#include "pinned_open.h"
#include "write_all.h"
#include "vexlo_utility.h"

namespace {

// A read of at most @size bytes of @fd into @buffer that an interrupting signal does not cut short.
ssize_t read_some(int fd, gchar *buffer, gsize size) {
  ssize_t got;
  do
    got = read(fd, buffer, size);
  while (got < 0 && errno == EINTR);
  return got;
}

// Copies @from into @to, up to one byte more than @most so that a file beyond it is told from one
// that fills it, whatever size it reports: files of kernel file systems report none, and a file
// swapped in after its size was checked reports another. The count copied goes to @ret_copied.
gboolean copy_at_most(int from, int to, guint64 most, guint64 *ret_copied) {
  gchar buffer[16384];
  const guint64 limit = most == G_MAXUINT64 ? most : most + 1;
  guint64 copied = 0;
  while (copied < limit) {
    const ssize_t got = read_some(from, buffer, static_cast<gsize>(MIN(sizeof buffer,
                                                                         limit - copied)));
    if (got < 0)
      return FALSE;
    if (got == 0)
      break;
    if (!write_all(to, buffer, static_cast<gsize>(got)))
      return FALSE;
    copied += static_cast<guint64>(got);
  }
  *ret_copied = copied;
  return TRUE;
}

// Whether @path leads to the open file @fd: the memory file is reached through /proc, which a
// minimal system may not have mounted.
gboolean reaches(const gchar *path, int fd) {
  struct stat by_path;
  struct stat by_fd;
  return stat(path, &by_path) == 0 && fstat(fd, &by_fd) == 0 && by_path.st_dev == by_fd.st_dev &&
         by_path.st_ino == by_fd.st_ino;
}

guint64 bound = DEFAULT_READ_BOUND;

// How often snapshot() looks at what a name holds. A name refused as no regular file that holds a
// regular file when pinned again was swapped meanwhile, and is looked at again; one still being
// swapped after that is left to the library, which reads it with its own checks.
constexpr int kMostLooks = 3;

// What snapshot() opens: a regular file whose size is within @most.
struct IsRegularFileWithin {
  guint64 most;
  bool operator()(const struct stat &status) const {
    return S_ISREG(status.st_mode) && static_cast<guint64>(status.st_size) <= most;
  }
};

}  // namespace

guint64 read_bound() { return bound; }

gboolean set_read_bound(const gchar *text) {
  gchar *end = nullptr;
  if (!g_ascii_isdigit(text[0]))
    return FALSE;
  errno = 0;
  const guint64 count = g_ascii_strtoull(text, &end, 10);
  guint64 unit = 1;
  if (*end != '\0' && end[1] == '\0') {
    const gchar *const units = "KMG";
    const gchar *at = strchr(units, *end);
    if (at == nullptr)
      return FALSE;
    unit = G_GUINT64_CONSTANT(1) << (10 * (at - units + 1));
    ++end;
  }
  if (errno != 0 || *end != '\0' || count > G_MAXUINT64 / unit)
    return FALSE;
  bound = count * unit;
  return TRUE;
}

StepResult read_standard_input(const FileName &name, GString *ret_text) {
  gchar buffer[16384];
  for (;;) {
    const ssize_t got = read_some(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0)
      return fail_read(name, errno);
    if (got == 0)
      return StepResult::go_on();
    if (ret_text->len + static_cast<guint64>(got) > bound)
      return fail_input_beyond_bound(name, bound);
    g_string_append_len(ret_text, buffer, got);
  }
}

gboolean is_standard_input(const gchar *operand) { return strcmp(operand, "-") == 0; }

StepResult check_file_operand(const gchar *command_name, const gchar *operand) {
  if (*operand == '\0')
    return fail_empty_file_operand(command_name);
  if (g_str_has_suffix(operand, "/"))
    return fail_directory_operand(command_name, operand);
  return StepResult::go_on();
}

namespace {

enum class Parsed { kYes, kNo, kUnknown };

// Whether the library parses the first @length bytes of @text, handed to it in the memory file
// @memory that @path reaches. A file that does not start with a group is reported with the code of
// a missing group: for a listing that means the text does not parse.
Parsed parses_beginning(const Fd &memory, const gchar *path, const gchar *text, gsize length) {
  if (ftruncate(memory.get(), 0) != 0 || lseek(memory.get(), 0, SEEK_SET) != 0 ||
      !write_all(memory.get(), text, length))
    return Parsed::kUnknown;
  gchar **groups = nullptr;
  GError *error = nullptr;
  const gboolean listed = vexlo_get_all_groups(path, &groups, nullptr, &error);
  g_strfreev(groups);
  Parsed parsed = Parsed::kYes;
  if (!listed)
    parsed = error->domain == VEXLO_ERROR && (error->code == VEXLO_ERROR_PARSE ||
                                              error->code == VEXLO_ERROR_GROUP_NOT_FOUND)
                 ? Parsed::kNo
                 : Parsed::kUnknown;
  g_clear_error(&error);
  return parsed;
}

// Line @number (from 1) of @text, which has at least that many lines; line 0 is the empty piece
// before the first.
Piece nth_line(const GString *text, gsize number) {
  PieceCursor lines(text->str, text->len, '\n');
  Piece line{0, 0, 0};
  for (gsize taken = 0; taken < number && lines.next(&line); ++taken) {
  }
  return line;
}

gsize count_lines(const GString *text) {
  PieceCursor lines(text->str, text->len, '\n');
  gsize count = 0;
  for (Piece line; lines.next(&line);)
    ++count;
  return count;
}

// The whole of the memory file @memory, which a snapshot filled.
gboolean read_memory_file(const Fd &memory, GString *ret_text) {
  struct stat status;
  if (fstat(memory.get(), &status) != 0)
    return FALSE;
  g_string_set_size(ret_text, static_cast<gsize>(status.st_size));
  const ssize_t got = pread(memory.get(), ret_text->str, ret_text->len, 0);
  return got == static_cast<ssize_t>(ret_text->len);
}

// A name nothing can be at, in a directory that holds only numbers, for the library to report a
// missing file about: the name FILE is at may be given a file by then, which would be read whole.
constexpr char NOTHING_THERE[] = "/proc/self/fdinfo/vexlo-param-none";

}  // namespace

// The key-file layer parses line by line and stops at the first line it refuses, so a beginning
// of the text parses exactly when it ends before that line: a bisection over the number of lines
// finds it. The text is one snapshot, made as the reads make theirs, and only its bytes are
// quoted: FILE is not read by name again.
gboolean find_unparsed_line(const gchar *path, gsize *ret_number, CharPtr *ret_text) {
  ReadSource source;
  StringPtr text(g_string_new(NULL));
  if (source.snapshot(path) != Snapshot::kCopied || !source.read_copy(text.get()))
    return FALSE;
  Fd memory(memfd_create("vexlo-param-lines", MFD_CLOEXEC));
  if (!memory.is_open())
    return FALSE;
  const ProcFdPath memory_path(memory.get());
  if (!reaches(memory_path.get(), memory.get()))
    return FALSE;
  gsize parsed_lines = 0;
  gsize failed_lines = count_lines(text.get());
  if (parses_beginning(memory, memory_path.get(), text->str, text->len) != Parsed::kNo)
    return FALSE;
  while (failed_lines - parsed_lines > 1) {
    const gsize middle = parsed_lines + (failed_lines - parsed_lines) / 2;
    const gsize length = nth_line(text.get(), middle).end;
    switch (parses_beginning(memory, memory_path.get(), text->str, length)) {
      case Parsed::kYes:
        parsed_lines = middle;
        break;
      case Parsed::kNo:
        failed_lines = middle;
        break;
      case Parsed::kUnknown:
        return FALSE;
    }
  }
  const Piece line = nth_line(text.get(), failed_lines);
  *ret_number = failed_lines;
  ret_text->reset(g_strndup(text->str + line.start, line.length));
  return TRUE;
}

gboolean ReadSource::make_memory_file() {
  memory_ = Fd(memfd_create("vexlo-param-copy", MFD_CLOEXEC));
  if (!memory_.is_open())
    return FALSE;
  path_.reset(g_strdup(ProcFdPath(memory_.get()).get()));
  if (reaches(path_.get(), memory_.get()))
    return TRUE;
  path_.reset();
  memory_ = Fd();
  return FALSE;
}

StepResult ReadSource::open(const gchar *operand) {
  operand_ = operand;
  shown_ = operand;
  if (!is_standard_input(operand))
    return refuse_beyond_bound(snapshot(operand));
  shown_ = STANDARD_INPUT_NAME;
  if (!make_memory_file())
    return fail_no_room_for_copy(name(), errno);
  StringPtr text(g_string_new(NULL));
  const StepResult read = read_standard_input(name(), text.get());
  if (read.stops())
    return read.exit_status();
  if (!write_all(memory_.get(), text->str, text->len))
    return fail_copy_not_kept(name(), errno);
  return StepResult::go_on();
}

// Every outcome but a file too large leaves the library a path to read: the copy, the pinned
// object that is no regular file (which it refuses in its words), a name nothing is at, or, where
// nothing could be pinned or copied, FILE itself.
StepResult ReadSource::refuse_beyond_bound(Snapshot outcome) {
  switch (outcome) {
    case Snapshot::kTooLarge:
      return fail_size_beyond_bound(name(), size_, bound);
    case Snapshot::kBeyondBound:
      return fail_read_beyond_bound(name(), bound);
    case Snapshot::kCopied:
    case Snapshot::kNotRegular:
    case Snapshot::kAbsent:
    case Snapshot::kLeftToLibrary:
      break;
  }
  return StepResult::go_on();
}

// What the name holds is opened only once it is seen to be a regular file within the bound:
// whatever is renamed into the name meanwhile, nothing but a regular file is opened, a larger one
// is not opened at all, and no more than one byte beyond the bound is read of what is opened,
// whatever size it reports. What is no regular file is pinned again, unopened, for the library to
// refuse.
Snapshot ReadSource::snapshot(const gchar *operand) {
  operand_ = operand;
  if (shown_ == nullptr)
    shown_ = operand;
  ResolvedPath found;
  if (!resolve_path(operand, &found, ProcLinks::kByKernel))
    return unopened(errno);
  if (!found.exists)
    return unopened(ENOENT);
  const int follow_flag = found.kernel_link ? 0 : O_NOFOLLOW;
  for (int look = 0; look < kMostLooks; ++look) {
    struct stat status;
    PinnedStep step = PinnedStep::kOpened;
    Fd file(open_pinned(found.directory.get(), found.name.get(), O_RDONLY | O_NONBLOCK | O_NOCTTY,
                        follow_flag, &status, IsRegularFileWithin{bound}, &step));
    if (step == PinnedStep::kOpened)
      return copy_regular_file(file);
    if (step == PinnedStep::kOpen)
      return Snapshot::kLeftToLibrary;
    if (step != PinnedStep::kRefused)
      return unopened(errno);
    if (S_ISREG(status.st_mode)) {
      size_ = static_cast<guint64>(status.st_size);
      return Snapshot::kTooLarge;
    }
    Fd pinned(pin_name(found.directory.get(), found.name.get(), follow_flag));
    if (!pinned.is_open() || fstat(pinned.get(), &status) != 0)
      return unopened(errno);
    if (!S_ISREG(status.st_mode))
      return keep_pinned(std::move(pinned));
  }
  return Snapshot::kLeftToLibrary;
}

Snapshot ReadSource::unopened(int error) {
  if (error != ENOENT && error != ENOTDIR)
    return Snapshot::kLeftToLibrary;
  path_.reset(g_strdup(NOTHING_THERE));
  return Snapshot::kAbsent;
}

Snapshot ReadSource::keep_pinned(Fd pinned) {
  memory_ = std::move(pinned);
  path_.reset(g_strdup(ProcFdPath(memory_.get()).get()));
  if (!reaches(path_.get(), memory_.get()))
    path_.reset();
  return Snapshot::kNotRegular;
}

Snapshot ReadSource::copy_regular_file(const Fd &file) {
  if (!make_memory_file())
    return Snapshot::kLeftToLibrary;
  guint64 copied = 0;
  if (copy_at_most(file.get(), memory_.get(), bound, &copied))
    return copied > bound ? Snapshot::kBeyondBound : Snapshot::kCopied;
  path_.reset();
  memory_ = Fd();
  return Snapshot::kLeftToLibrary;
}

gboolean ReadSource::read_copy(GString *ret_text) const {
  return memory_.is_open() && read_memory_file(memory_, ret_text);
}
