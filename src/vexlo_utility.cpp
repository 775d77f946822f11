// vexlo_utility: the foundation (error mapping, load, durable write) and the exported operations.
//
// Built without exceptions, RTTI or any part of the C++ runtime: every GLib resource is held by one
// of the RAII aliases below, so each early return frees everything the call allocated.

#include "vexlo_utility.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "file_kind.h"
#include "mirelo_file.h"

// GLib's g_assert names __FILE__ (a build path) and, in C++, a full signature; the reports of this
// library name its module and the plain function instead, and are never compiled out.
#define VEXLO_ASSERT(expr)                                                                          \
  G_STMT_START {                                                                                    \
    if (G_LIKELY(expr))                                                                             \
      ;                                                                                             \
    else                                                                                            \
      g_assertion_message_expr(NULL, "vexlo_utility", __LINE__, __func__, #expr);                   \
  }                                                                                                 \
  G_STMT_END

namespace {

// A mode value that tells write_key_file() to keep the mode the file already has.
constexpr gint KEEP_EXISTING_MODE = -1;

struct KeyFileDeleter {
  void operator()(GKeyFile *key_file) const { g_key_file_free(key_file); }
};
struct CharDeleter {
  void operator()(gchar *text) const { g_free(text); }
};
struct StrvDeleter {
  void operator()(gchar **strings) const { g_strfreev(strings); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;
using CharPtr = std::unique_ptr<gchar, CharDeleter>;
using StrvPtr = std::unique_ptr<gchar *, StrvDeleter>;

// Owns a file descriptor, closed on every path out of the call.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd_ >= 0)
      close(fd_);
  }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_;
};

// An inner error caught from a GLib or companion call; cleared when it goes out of scope.
class LocalError {
 public:
  LocalError() = default;
  LocalError(const LocalError &) = delete;
  LocalError &operator=(const LocalError &) = delete;
  ~LocalError() {
    if (error_ != nullptr)
      g_error_free(error_);
  }

  GError **out() { return &error_; }
  bool is_set() const { return error_ != nullptr; }
  gint code() const { return error_->code; }
  bool matches(GQuark domain, gint code) const { return g_error_matches(error_, domain, code); }
  const gchar *message() const { return error_->message; }

 private:
  GError *error_ = nullptr;
};

// A copy of a variadic argument list that the helpers below read through a reference, so that
// every va_arg advances the one list; ended on every path out of the call.
struct ArgList {
  explicit ArgList(va_list source) { va_copy(list, source); }
  ArgList(const ArgList &) = delete;
  ArgList &operator=(const ArgList &) = delete;
  ~ArgList() { va_end(list); }

  va_list list;
};

GQuark vexlo_error_quark() { return g_quark_from_static_string("Parameter file error"); }

// ---- Error mapping -----------------------------------------------------------------------------

VexloError map_key_file_error(gint code) {
  static const VexloError by_key_file_code[] = {
      VEXLO_ERROR_PARSE,           // G_KEY_FILE_ERROR_UNKNOWN_ENCODING
      VEXLO_ERROR_PARSE,           // G_KEY_FILE_ERROR_PARSE
      VEXLO_ERROR_NOT_FOUND,       // G_KEY_FILE_ERROR_NOT_FOUND
      VEXLO_ERROR_KEY_NOT_FOUND,   // G_KEY_FILE_ERROR_KEY_NOT_FOUND
      VEXLO_ERROR_GROUP_NOT_FOUND, // G_KEY_FILE_ERROR_GROUP_NOT_FOUND
      VEXLO_ERROR_INVALID_VALUE,   // G_KEY_FILE_ERROR_INVALID_VALUE
  };
  if (static_cast<guint>(code) < G_N_ELEMENTS(by_key_file_code))
    return by_key_file_code[code];
  g_log(NULL, G_LOG_LEVEL_DEBUG, "Unknown GKeyFileError encountered in vexlo_utility");
  return VEXLO_ERROR_UNKNOWN;
}

VexloError map_file_error(gint code) {
  return code == G_FILE_ERROR_NOENT ? VEXLO_ERROR_NOT_FOUND : VEXLO_ERROR_FAILED;
}

// ---- Reports: one per message ------------------------------------------------------------------

void report_load_failure(GError **error, VexloError code, const gchar *filepath,
                         const LocalError &inner) {
  g_set_error(error, vexlo_error_quark(), code, "Error getting content from file, %s. '%s'",
              filepath, inner.message());
}

// A failed open, stat or read, in the words (and the translation) of GLib's own file reader, so
// that messages stay what callers of a g_file_get_contents() based reader have seen.
void report_read_failure(GError **error, const gchar *filepath, const gchar *glib_format,
                         int errno_value) {
  CharPtr display_name(g_filename_display_name(filepath));
  LocalError inner;
  g_set_error(inner.out(), G_FILE_ERROR, g_file_error_from_errno(errno_value),
              g_dgettext("glib20", glib_format), display_name.get(), g_strerror(errno_value));
  report_load_failure(error, map_file_error(inner.code()), filepath, inner);
}

void report_no_memory_for(GError **error, const gchar *filepath, gsize size) {
  CharPtr display_name(g_filename_display_name(filepath));
  LocalError inner;
  g_set_error(inner.out(), G_FILE_ERROR, G_FILE_ERROR_NOMEM,
              g_dngettext("glib20", "Could not allocate %lu byte to read file “%s”",
                          "Could not allocate %lu bytes to read file “%s”",
                          static_cast<gulong>(size)),
              static_cast<gulong>(size), display_name.get());
  report_load_failure(error, VEXLO_ERROR_FAILED, filepath, inner);
}

void report_not_regular_file(GError **error, const gchar *filepath, mode_t mode) {
  CharPtr display_name(g_filename_display_name(filepath));
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_FAILED,
              "Error getting content from file, %s. '“%s” is %s, not a regular file'", filepath,
              display_name.get(), describe_file_type(mode));
}

void report_embedded_nul(GError **error, const gchar *filepath, gsize offset) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_PARSE,
              "Error getting content from file, %s. 'The file holds a NUL byte at offset %" G_GSIZE_FORMAT
              "; rewriting it would lose what follows'",
              filepath, offset);
}

void report_mode_lookup_failure(GError **error, const gchar *filepath) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_FAILED,
              "Error getting file permissions for '%s'", filepath);
}

void report_write_failure(GError **error, const gchar *filepath, const LocalError &inner) {
  if (inner.is_set())
    g_set_error(error, vexlo_error_quark(), map_file_error(inner.code()),
                "Error writing file, %s, to disk. '%s'", filepath, inner.message());
  else
    g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_FAILED, "Error writing file, %s, to disk.",
                filepath);
}

// Quotes the key-file parser's own words for the refusal, in its own translation.
void report_unsupported_encoding(GError **error, const gchar *filepath, const gchar *value,
                                 gsize value_length) {
  CharPtr valid_value(g_utf8_make_valid(value, static_cast<gssize>(value_length)));
  CharPtr parser_message(g_strdup_printf(
      g_dgettext("glib20", "Key file contains unsupported encoding “%s”"),
      valid_value.get()));
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE,
              "Error writing file, %s, to disk. 'The new contents would not parse back: %s'",
              filepath, parser_message.get());
}

void report_missing_file(GError **error, const gchar *filepath) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_NOT_FOUND, "%s file does not exist",
              filepath);
}

void report_file_not_found(GError **error, const gchar *filepath) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_NOT_FOUND, "File %s does not exist",
              filepath);
}

void report_group_not_found(GError **error, const gchar *group_name, const gchar *filepath) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_GROUP_NOT_FOUND,
              "Group %s is not found in %s", group_name, filepath);
}

void report_param_value_failure(GError **error, const gchar *key, const gchar *group_name,
                                const LocalError &inner) {
  g_set_error(error, vexlo_error_quark(), map_key_file_error(inner.code()),
              "Error getting param value %s from group %s. '%s'", key, group_name,
              inner.message());
}

void report_unsupported_type(GError **error) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE, "Unsupported parameter type");
}

void report_invalid_type(GError **error) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE, "Invalid GType");
}

void report_string_not_utf8(GError **error) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE, "String not UTF-8");
}

void report_string_not_kept(GError **error, const gchar *key) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE,
              "String value of key %s would not read back as written", key);
}

void report_invalid_mode(GError **error, gint mode) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE, "Invalid file mode %d", mode);
}

void report_invalid_group_name(GError **error, const gchar *group_name) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE, "Invalid group name %s",
              group_name);
}

void report_invalid_key_name(GError **error, const gchar *key) {
  g_set_error(error, vexlo_error_quark(), VEXLO_ERROR_INVALID_VALUE, "Invalid key name %s", key);
}

void report_removal_failure(GError **error, const gchar *filepath, const LocalError &inner) {
  if (inner.is_set())
    g_set_error(error, vexlo_error_quark(), map_key_file_error(inner.code()),
                "Error removing data from file, %s. '%s'", filepath, inner.message());
}

// ---- File steps --------------------------------------------------------------------------------

gboolean file_exists(const gchar *filepath) {
  VEXLO_ASSERT(filepath);
  return g_file_test(filepath, G_FILE_TEST_EXISTS);
}

// Comments and translations are kept: every change rewrites the whole file, and dropping them
// would delete lines the caller never asked to touch.
constexpr GKeyFileFlags LOAD_FLAGS =
    static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);

// What the loaded key file is for. Parsing stops at an embedded NUL byte: a reader just sees less,
// but a rewrite would silently drop everything after it, so loads for a change refuse such files.
enum class LoadPurpose { kRead, kChange };

// A socket cannot even be opened (ENXIO); what is there is still worth naming.
void report_open_failure(GError **error, const gchar *filepath, int errno_value) {
  struct stat status;
  if (errno_value == ENXIO && stat(filepath, &status) == 0 && S_ISSOCK(status.st_mode))
    report_not_regular_file(error, filepath, status.st_mode);
  else
    report_read_failure(error, filepath, "Failed to open file “%s”: %s", errno_value);
}

// Reads the whole of @fd, a regular file of @size bytes by its status, into a NUL-terminated
// buffer. A file that reports no size (as files of kernel file systems do) is read to its end.
gchar *read_contents(int fd, const gchar *filepath, gsize size, gsize *ret_length,
                     GError **error) {
  const bool size_known = size > 0;
  gsize capacity = size_known ? size + 1 : 4096;
  CharPtr buffer(static_cast<gchar *>(g_try_malloc(capacity)));
  if (!buffer) {
    report_no_memory_for(error, filepath, capacity);
    return nullptr;
  }
  gsize length = 0;
  while (!size_known || length < size) {
    if (!size_known && length + 1 == capacity) {
      capacity *= 2;
      gchar *grown = static_cast<gchar *>(g_try_realloc(buffer.get(), capacity));
      if (grown == nullptr) {
        report_no_memory_for(error, filepath, capacity);
        return nullptr;
      }
      buffer.release();
      buffer.reset(grown);
    }
    const ssize_t got = read(fd, buffer.get() + length, capacity - 1 - length);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      report_read_failure(error, filepath, "Failed to read from file “%s”: %s", errno);
      return nullptr;
    }
    if (got == 0)
      break;
    length += static_cast<gsize>(got);
  }
  buffer.get()[length] = '\0';
  *ret_length = length;
  return buffer.release();
}

// Reads the file at @filepath, which must lead to a regular file. It is opened without blocking
// (a FIFO would otherwise wait for a writer) and never as a controlling terminal, then checked
// and read through the same descriptor, so what is checked is what is read: a FIFO, a device
// (such as /dev/zero, which never ends), a socket or a directory is refused before any of it is
// read.
gchar *read_regular_file(const gchar *filepath, gsize *ret_length, GError **error) {
  Fd fd(open(filepath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.is_open()) {
    report_open_failure(error, filepath, errno);
    return nullptr;
  }
  struct stat status;
  if (fstat(fd.get(), &status) != 0) {
    report_read_failure(error, filepath, "Failed to get attributes of file “%s”: fstat() failed: %s",
                        errno);
    return nullptr;
  }
  if (!S_ISREG(status.st_mode)) {
    report_not_regular_file(error, filepath, status.st_mode);
    return nullptr;
  }
  return read_contents(fd.get(), filepath, static_cast<gsize>(status.st_size), ret_length, error);
}

// Returns a new key file holding the parsed file, or NULL after reporting into @error.
GKeyFile *load_key_file(const gchar *filepath, LoadPurpose purpose, GError **error) {
  gsize length = 0;
  CharPtr contents(read_regular_file(filepath, &length, error));
  if (!contents)
    return nullptr;
  KeyFilePtr key_file(g_key_file_new());
  LocalError inner;
  const gsize text_length = strlen(contents.get());
  if (purpose == LoadPurpose::kChange && text_length != length) {
    report_embedded_nul(error, filepath, text_length);
    return nullptr;
  }
  if (!g_key_file_load_from_data(key_file.get(), contents.get(), text_length, LOAD_FLAGS,
                                 inner.out())) {
    report_load_failure(error, map_key_file_error(inner.code()), filepath, inner);
    return nullptr;
  }
  return key_file.release();
}

// Whether a change may have given the first group a key "Encoding" it did not have as the first
// group when the file was parsed: by setting it there, or by removing the group that was first.
enum class EncodingCheck { kNotNeeded, kNeeded };

bool is_encoding_key(const gchar *key) { return strcmp(key, "Encoding") == 0; }

// The key-file parser refuses exactly one kind of text that its own serialiser writes from names
// and values it took (and that this library lets through): a key "Encoding" in the first group
// whose value is not "UTF-8" in any case. Such text would make the file unreadable for every later
// call, so it is never written. This scans only the first group's lines of @text, reading each as
// the parser does (leading white space skipped, one carriage return before the newline dropped,
// white space around the '=' ignored), instead of parsing the whole text again.
gboolean first_group_declares_utf8(const gchar *text, gsize length, const gchar *filepath,
                                   GError **error) {
  const gchar *const end = text + length;
  bool in_first_group = false;
  for (const gchar *line = text; line < end;) {
    const gchar *newline = static_cast<const gchar *>(memchr(line, '\n', end - line));
    const gchar *line_end = newline != nullptr ? newline : end;
    const gchar *const next_line = newline != nullptr ? newline + 1 : end;
    if (newline != nullptr && line_end > line && line_end[-1] == '\r')
      --line_end;
    while (line < line_end && g_ascii_isspace(*line))
      ++line;
    if (line < line_end && *line == '[') {
      if (in_first_group)
        return TRUE;
      in_first_group = true;
    } else if (in_first_group && line_end - line > 8 && strncmp(line, "Encoding", 8) == 0) {
      const gchar *value = line + 8;
      while (value < line_end && g_ascii_isspace(*value))
        ++value;
      if (value < line_end && *value == '=') {
        ++value;
        while (value < line_end && g_ascii_isspace(*value))
          ++value;
        const gsize value_length = static_cast<gsize>(line_end - value);
        if (value_length != 5 || g_ascii_strncasecmp(value, "UTF-8", 5) != 0) {
          report_unsupported_encoding(error, filepath, value, value_length);
          return FALSE;
        }
      }
    }
    line = next_line;
  }
  return TRUE;
}

// Serialises @key_file and hands it to the companion for an atomic replace of @filepath.
// KEEP_EXISTING_MODE passes the file's whole st_mode word on, type bits included: the companion
// decides which bits it honours.
gboolean write_key_file(GKeyFile *key_file, const gchar *filepath, gint mode,
                        EncodingCheck encoding_check, GError **error) {
  if (mode == KEEP_EXISTING_MODE) {
    struct stat64 status;
    if (g_stat_wrapper(filepath, &status) < 0) {
      report_mode_lookup_failure(error, filepath);
      return FALSE;
    }
    mode = static_cast<gint>(status.st_mode);
  }
  gsize length = 0;
  CharPtr text(g_key_file_to_data(key_file, &length, NULL));
  if (encoding_check == EncodingCheck::kNeeded &&
      !first_group_declares_utf8(text.get(), length, filepath, error))
    return FALSE;
  LocalError inner;
  const gboolean written =
      mirelo_set_file_contents_with_sync_mode(filepath, text.get(), length, mode, inner.out());
  if (!written)
    report_write_failure(error, filepath, inner);
  return written;
}

// ---- Names ------------------------------------------------------------------------------------

// The key-file layer silently drops a group name it rejects, and some names it accepts do not read
// back as themselves (a control character breaks the line structure), so both are refused here.
gboolean is_valid_group_name(const gchar *group_name) {
  if (*group_name == '\0')
    return FALSE;
  for (const gchar *c = group_name; *c; ++c)
    if (*c == '[' || *c == ']' || g_ascii_iscntrl(*c))
      return FALSE;
  return TRUE;
}

gboolean is_locale_character(gchar c) {
  return g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.' || c == '@';
}

// The length of a trailing "[locale]" suffix such as the one of "Name[de]", or 0 when there is
// none.
gsize locale_suffix_length(const gchar *key, gsize length) {
  if (length < 3 || key[length - 1] != ']')
    return 0;
  gsize open = length - 2;
  while (open > 0 && is_locale_character(key[open]))
    --open;
  return key[open] == '[' && open < length - 2 ? length - open : 0;
}

// Refuses what would not read back as the same key: '=' and brackets outside the locale suffix,
// leading or trailing spaces (trimmed on reading), control characters (a newline splits the line,
// a tab is trimmed) and a leading '#' (read back as a comment).
gboolean is_valid_key_name(const gchar *key) {
  const gsize length = strlen(key);
  const gsize base_length = length - locale_suffix_length(key, length);
  if (base_length == 0 || key[0] == '#' || key[0] == ' ' || key[base_length - 1] == ' ')
    return FALSE;
  for (gsize i = 0; i < base_length; ++i)
    if (key[i] == '=' || key[i] == '[' || key[i] == ']' || g_ascii_iscntrl(key[i]))
      return FALSE;
  return TRUE;
}

// ---- Writing typed pairs -----------------------------------------------------------------------

// The key-file layer escapes a leading space or tab but not a leading form feed or vertical tab,
// which its parser then skips as white space: such a string would come back shorter.
gboolean reads_back_as_written(const gchar *value) { return value[0] != '\f' && value[0] != '\v'; }

// Fetches the value of @value_type from @pairs, with exactly the C type of its tag, and stores it.
gboolean set_param_value(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                         GType value_type, ArgList &pairs, GError **error) {
  switch (value_type) {
    case G_TYPE_BOOLEAN:
      g_key_file_set_boolean(key_file, group_name, key, va_arg(pairs.list, gboolean));
      return TRUE;
    case G_TYPE_INT:
      g_key_file_set_integer(key_file, group_name, key, va_arg(pairs.list, gint));
      return TRUE;
    case G_TYPE_INT64:
      g_key_file_set_int64(key_file, group_name, key, va_arg(pairs.list, gint64));
      return TRUE;
    case G_TYPE_UINT64:
      g_key_file_set_uint64(key_file, group_name, key, va_arg(pairs.list, guint64));
      return TRUE;
    case G_TYPE_DOUBLE:
      g_key_file_set_double(key_file, group_name, key, va_arg(pairs.list, gdouble));
      return TRUE;
    case G_TYPE_STRING: {
      // NULL is no string at all, so it is refused like any other value that is not UTF-8.
      const gchar *value = va_arg(pairs.list, const gchar *);
      if (value == NULL || !g_utf8_validate(value, -1, NULL)) {
        report_string_not_utf8(error);
        return FALSE;
      }
      if (!reads_back_as_written(value)) {
        report_string_not_kept(error, key);
        return FALSE;
      }
      g_key_file_set_string(key_file, group_name, key, value);
      return TRUE;
    }
    default:
      report_invalid_type(error);
      return FALSE;
  }
}

// The worker of both writers: applies every pair to the file in memory, then writes it once. A
// refused pair returns before the write, so a failed call changes nothing on disk.
gboolean vexlo_set_group_name_and_key_value_pairs_handle(GError **error, const gchar *filepath,
                                                         gint mode, const gchar *group_name,
                                                         va_list args) {
  VEXLO_ASSERT(filepath);
  VEXLO_ASSERT(group_name);
  if (!is_valid_group_name(group_name)) {
    report_invalid_group_name(error, group_name);
    return FALSE;
  }
  KeyFilePtr key_file(file_exists(filepath) ? load_key_file(filepath, LoadPurpose::kChange, error)
                                            : g_key_file_new());
  if (!key_file)
    return FALSE;
  ArgList pairs(args);
  EncodingCheck encoding_check = EncodingCheck::kNotNeeded;
  while (const gchar *key = va_arg(pairs.list, const gchar *)) {
    if (!is_valid_key_name(key)) {
      report_invalid_key_name(error, key);
      return FALSE;
    }
    const GType value_type = va_arg(pairs.list, GType);
    VEXLO_ASSERT(value_type != G_TYPE_INVALID);
    if (!set_param_value(key_file.get(), group_name, key, value_type, pairs, error))
      return FALSE;
    if (is_encoding_key(key))
      encoding_check = EncodingCheck::kNeeded;
  }
  return write_key_file(key_file.get(), filepath, mode, encoding_check, error) ? TRUE : FALSE;
}

// ---- Reading typed pairs -----------------------------------------------------------------------

// Removes one pair of enclosing quotes (both double or both single) and decodes the backslash
// escapes inside them. Takes ownership of @value and returns the string to hand out.
gchar *strip_enclosing_quotes(gchar *value) {
  if (value == NULL)
    return value;
  const size_t length = strlen(value);
  if (length < 2 || value[0] != value[length - 1] || (value[0] != '"' && value[0] != '\''))
    return value;
  CharPtr quoted(value);
  CharPtr unquoted(g_strndup(value + 1, length - 2));
  if (strchr(unquoted.get(), '\\'))
    unquoted.reset(g_strcompress(unquoted.get()));
  return unquoted.release();
}

// The string destinations the reader has written during one call. If the call fails and the
// caller gave an error location, their strings are taken back; the list itself goes in any case.
class HandedOutStrings {
 public:
  explicit HandedOutStrings(GError **error) : error_(error) {}
  HandedOutStrings(const HandedOutStrings &) = delete;
  HandedOutStrings &operator=(const HandedOutStrings &) = delete;
  ~HandedOutStrings() {
    if (error_ != NULL && *error_ != NULL)
      g_list_foreach(destinations_, take_back, NULL);
    g_list_free(destinations_);
  }

  void remember(gchar **destination) {
    destinations_ = g_list_append(destinations_, destination);
  }

 private:
  static void take_back(gpointer destination, gpointer) {
    g_clear_pointer(static_cast<gchar **>(destination), g_free);
  }

  GError **error_;
  GList *destinations_ = nullptr;
};

// What reading one key of the list came to.
enum class ReadResult { kAbsent, kRead, kFailed };

// The typed getter is the presence test too: it reports a key the group lacks as not found, and a
// present key then costs one lookup instead of two.
bool reported_absent(const LocalError &inner) {
  return inner.matches(G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND);
}

// Reads one key into @destination, storing the getter's result at once, also on failure. A key
// that the group lacks leaves @destination untouched, and neither it nor an unsupported tag is
// looked at then.
ReadResult get_param_value(GKeyFile *key_file, const gchar *group_name, const gchar *key,
                           GType value_type, gpointer destination, HandedOutStrings *strings,
                           GError **error) {
  LocalError inner;
  switch (value_type) {
    case G_TYPE_BOOLEAN: {
      const gboolean value = g_key_file_get_boolean(key_file, group_name, key, inner.out());
      if (reported_absent(inner))
        return ReadResult::kAbsent;
      gboolean *boolean_value = static_cast<gboolean *>(destination);
      VEXLO_ASSERT(boolean_value != NULL);
      *boolean_value = value;
      break;
    }
    case G_TYPE_INT: {
      const gint value = g_key_file_get_integer(key_file, group_name, key, inner.out());
      if (reported_absent(inner))
        return ReadResult::kAbsent;
      gint *int_value = static_cast<gint *>(destination);
      VEXLO_ASSERT(int_value != NULL);
      *int_value = value;
      break;
    }
    case G_TYPE_INT64: {
      const gint64 value = g_key_file_get_int64(key_file, group_name, key, inner.out());
      if (reported_absent(inner))
        return ReadResult::kAbsent;
      gint64 *int64_value = static_cast<gint64 *>(destination);
      VEXLO_ASSERT(int64_value != NULL);
      *int64_value = value;
      break;
    }
    case G_TYPE_UINT64: {
      const guint64 value = g_key_file_get_uint64(key_file, group_name, key, inner.out());
      if (reported_absent(inner))
        return ReadResult::kAbsent;
      guint64 *uint64_value = static_cast<guint64 *>(destination);
      VEXLO_ASSERT(uint64_value != NULL);
      *uint64_value = value;
      break;
    }
    case G_TYPE_DOUBLE: {
      const gdouble value = g_key_file_get_double(key_file, group_name, key, inner.out());
      if (reported_absent(inner))
        return ReadResult::kAbsent;
      gdouble *double_value = static_cast<gdouble *>(destination);
      VEXLO_ASSERT(double_value != NULL);
      *double_value = value;
      break;
    }
    case G_TYPE_STRING: {
      gchar *value = g_key_file_get_string(key_file, group_name, key, inner.out());
      if (reported_absent(inner))
        return ReadResult::kAbsent;
      gchar **str_value = static_cast<gchar **>(destination);
      VEXLO_ASSERT(str_value != NULL);
      *str_value = strip_enclosing_quotes(value);
      strings->remember(str_value);
      break;
    }
    default:
      if (!g_key_file_has_key(key_file, group_name, key, NULL))
        return ReadResult::kAbsent;
      report_unsupported_type(error);
      return ReadResult::kFailed;
  }
  if (inner.is_set()) {
    report_param_value_failure(error, key, group_name, inner);
    return ReadResult::kFailed;
  }
  return ReadResult::kRead;
}

// ---- Removing ----------------------------------------------------------------------------------

gboolean is_start_group(GKeyFile *key_file, const gchar *group_name) {
  CharPtr start_group(g_key_file_get_start_group(key_file));
  return g_strcmp0(start_group.get(), group_name) == 0;
}

// A group's lines hold every copy of a key and are what the key-file layer writes, but its lookups
// find the last copy only: removing a key leaves its earlier copies to be written back. Only the
// comment calls search the lines, and removing the comment above a copy fails, changing nothing,
// exactly when no copy is left. When one is left, its comment is gone, so the file is loaded again.
gboolean removal_left_a_copy(GKeyFile *key_file, const gchar *group_name, const gchar *key) {
  return g_key_file_remove_comment(key_file, group_name, key, NULL);
}

gboolean is_header_of(const gchar *line, gsize line_length, const gchar *group_name) {
  const gsize name_length = strlen(group_name);
  return line_length == name_length + 2 && line[0] == '[' &&
         strncmp(line + 1, group_name, name_length) == 0 && line[name_length + 1] == ']';
}

gboolean is_line_of_key(const gchar *line, gsize line_length, const gchar *key) {
  const gsize key_length = strlen(key);
  return line_length > key_length && strncmp(line, key, key_length) == 0 &&
         line[key_length] == '=';
}

// Deletes from @text, in place, the lines of @key inside @group_name and returns the new length.
// The key-file layer writes a group once, as a "[name]" line and its lines up to the next line
// starting with '[', and a key as "key=value" at the start of its line; comment lines start with
// '#' or white space or are empty, so no other line starts like either.
gsize delete_lines_of_key(gchar *text, const gchar *group_name, const gchar *key) {
  gchar *kept_end = text;
  gboolean in_group = FALSE;
  for (const gchar *line = text; *line != '\0';) {
    const gchar *newline = strchr(line, '\n');
    const gchar *line_end = newline != NULL ? newline : line + strlen(line);
    const gchar *next_line = newline != NULL ? newline + 1 : line_end;
    const gsize line_length = line_end - line;
    if (line[0] == '[')
      in_group = is_header_of(line, line_length, group_name);
    if (!(in_group && is_line_of_key(line, line_length, key))) {
      memmove(kept_end, line, next_line - line);
      kept_end += next_line - line;
    }
    line = next_line;
  }
  *kept_end = '\0';
  return kept_end - text;
}

// Loads @filepath again without any copy of @key in @group_name. The key-file layer has no call
// that removes a copy it does not index, so the key file is parsed once more from its own text
// without them. Only a file that held the key more than once pays for this.
GKeyFile *load_without_key(const gchar *filepath, const gchar *group_name, const gchar *key,
                           GError **error) {
  KeyFilePtr key_file(load_key_file(filepath, LoadPurpose::kChange, error));
  if (!key_file)
    return nullptr;
  gsize length = 0;
  CharPtr text(g_key_file_to_data(key_file.get(), &length, NULL));
  const gsize kept_length = delete_lines_of_key(text.get(), group_name, key);
  LocalError inner;
  if (kept_length != length && !g_key_file_load_from_data(key_file.get(), text.get(), kept_length,
                                                           LOAD_FLAGS, inner.out())) {
    report_removal_failure(error, filepath, inner);
    return nullptr;
  }
  return key_file.release();
}

// The key-file layer keeps the comment lines above a group's header at the end of the group before
// it. Removing a group therefore takes the comment of the next group with it and leaves its own to
// stand above the next group; the helpers below move both to where they belong.

gboolean is_blank(const gchar *start, const gchar *end) {
  for (const gchar *c = start; c < end; ++c)
    if (!g_ascii_isspace(*c))
      return FALSE;
  return TRUE;
}

// The lines of @comment from the first to the last one that is not blank, or NULL when all are.
// Blank lines are layout, and the key-file layer writes one above every group anyway.
gchar *without_blank_lines_around(const gchar *comment) {
  const gchar *first = NULL;
  const gchar *last_end = NULL;
  for (const gchar *line = comment;;) {
    const gchar *newline = strchr(line, '\n');
    const gchar *line_end = newline != NULL ? newline : line + strlen(line);
    if (!is_blank(line, line_end)) {
      if (first == NULL)
        first = line;
      last_end = line_end;
    }
    if (newline == NULL)
      break;
    line = newline + 1;
  }
  return first != NULL ? g_strndup(first, last_end - first) : NULL;
}

// The comment standing above @group_name, without its '#' marks, or NULL when there is none.
gchar *comment_above(GKeyFile *key_file, const gchar *group_name) {
  CharPtr comment(g_key_file_get_comment(key_file, group_name, NULL, NULL));
  return comment ? without_blank_lines_around(comment.get()) : NULL;
}

gboolean has_comment_above(GKeyFile *key_file, const gchar *group_name) {
  CharPtr comment(comment_above(key_file, group_name));
  return comment != nullptr;
}

// A key name that @group_name does not hold.
gchar *unused_key_name(GKeyFile *key_file, const gchar *group_name) {
  CharPtr name(g_strdup("vexlo-removal-mark"));
  while (g_key_file_has_key(key_file, group_name, name.get(), NULL))
    name.reset(g_strconcat(name.get(), "+", NULL));
  return name.release();
}

// Deletes the comment lines after the last key of @group_name. Only the comment above a key can be
// removed, so a key added at the end of the group takes those lines over and is removed with them.
void delete_trailing_comment(GKeyFile *key_file, const gchar *group_name) {
  CharPtr mark(unused_key_name(key_file, group_name));
  g_key_file_set_value(key_file, group_name, mark.get(), "");
  g_key_file_remove_comment(key_file, group_name, mark.get(), NULL);
  g_key_file_remove_key(key_file, group_name, mark.get(), NULL);
}

// Removes @group_name with the comment above it and puts the comment of the group after it back
// above that group. The comment above the first group is the file's opening comment and stays;
// blank lines alone are no comment and stay where they are.
gboolean remove_group_and_its_comment(GKeyFile *key_file, const gchar *group_name,
                                      LocalError *inner) {
  if (!g_key_file_has_group(key_file, group_name))
    return g_key_file_remove_group(key_file, group_name, inner->out());
  StrvPtr groups(g_key_file_get_groups(key_file, NULL));
  gsize index = 0;
  while (strcmp(groups.get()[index], group_name) != 0)
    ++index;
  const gchar *previous = index > 0 ? groups.get()[index - 1] : NULL;
  const gchar *next = groups.get()[index + 1];
  CharPtr next_comment(next != NULL ? comment_above(key_file, next) : NULL);
  if (previous != NULL && has_comment_above(key_file, group_name))
    delete_trailing_comment(key_file, previous);
  g_key_file_remove_group(key_file, group_name, NULL);
  if (next_comment)
    g_key_file_set_comment(key_file, next, NULL, next_comment.get(), NULL);
  return TRUE;
}

// Removes every copy of @key from @group_name, or the whole group when @key is NULL, and rewrites
// the file with the permissions it already has.
gboolean remove_data_from_file(const gchar *filepath, const gchar *group_name, const gchar *key,
                               GError **error) {
  VEXLO_ASSERT(filepath);
  VEXLO_ASSERT(group_name);
  if (!file_exists(filepath)) {
    report_missing_file(error, filepath);
    return FALSE;
  }
  KeyFilePtr key_file(load_key_file(filepath, LoadPurpose::kChange, error));
  if (!key_file)
    return FALSE;
  // Removing the first group makes the next one first, and the parser holds a first group to
  // stricter rules.
  const EncodingCheck encoding_check =
      key == NULL && is_start_group(key_file.get(), group_name) ? EncodingCheck::kNeeded
                                                                 : EncodingCheck::kNotNeeded;
  LocalError inner;
  const gboolean removed =
      key != NULL ? g_key_file_remove_key(key_file.get(), group_name, key, inner.out())
                  : remove_group_and_its_comment(key_file.get(), group_name, &inner);
  if (!removed) {
    report_removal_failure(error, filepath, inner);
    return FALSE;
  }
  if (key != NULL && removal_left_a_copy(key_file.get(), group_name, key)) {
    key_file.reset(load_without_key(filepath, group_name, key, error));
    if (!key_file)
      return FALSE;
  }
  return write_key_file(key_file.get(), filepath, KEEP_EXISTING_MODE, encoding_check, error)
             ? TRUE
             : FALSE;
}

}  // namespace

// ---- Exported operations -----------------------------------------------------------------------

extern "C" {

int g_stat_wrapper(const gchar *filename, struct stat64 *buf) { return stat64(filename, buf); }

gboolean vexlo_get_all_groups(const gchar *filepath, gchar ***groups, gsize *length,
                              GError **error) {
  VEXLO_ASSERT(filepath);
  if (!file_exists(filepath)) {
    report_missing_file(error, filepath);
    return FALSE;
  }
  KeyFilePtr key_file(load_key_file(filepath, LoadPurpose::kRead, error));
  if (!key_file)
    return FALSE;
  *groups = g_key_file_get_groups(key_file.get(), length);
  return TRUE;
}

gboolean vexlo_set_group_name_and_key_value_pairs(GError **error, const gchar *filepath,
                                                  const gchar *group_name, ...) {
  va_list args;
  va_start(args, group_name);
  const gboolean written = vexlo_set_group_name_and_key_value_pairs_handle(
      error, filepath, VEXLO_DEFAULT_FILE_MODE, group_name, args);
  va_end(args);
  return written;
}

gboolean vexlo_set_group_name_and_key_value_pairs_mode(GError **error, const gchar *filepath,
                                                       gint mode, const gchar *group_name, ...) {
  if (mode <= 0) {
    report_invalid_mode(error, mode);
    return FALSE;
  }
  va_list args;
  va_start(args, group_name);
  const gboolean written =
      vexlo_set_group_name_and_key_value_pairs_handle(error, filepath, mode, group_name, args);
  va_end(args);
  return written;
}

gboolean vexlo_get_key_value_pairs_from_group(GError **error, const gchar *filepath,
                                              const gchar *group_name, ...) {
  VEXLO_ASSERT(filepath);
  VEXLO_ASSERT(group_name);
  va_list args;
  va_start(args, group_name);
  ArgList pairs(args);
  va_end(args);

  HandedOutStrings strings(error);
  if (!file_exists(filepath)) {
    report_file_not_found(error, filepath);
    return FALSE;
  }
  KeyFilePtr key_file(load_key_file(filepath, LoadPurpose::kRead, error));
  if (!key_file)
    return FALSE;
  if (!g_key_file_has_group(key_file.get(), group_name)) {
    report_group_not_found(error, group_name, filepath);
    return FALSE;
  }
  while (const gchar *key = va_arg(pairs.list, const gchar *)) {
    const GType value_type = va_arg(pairs.list, GType);
    const gpointer destination = va_arg(pairs.list, gpointer);
    VEXLO_ASSERT(value_type != G_TYPE_INVALID);
    // An absent key keeps the caller's default.
    if (get_param_value(key_file.get(), group_name, key, value_type, destination, &strings,
                        error) == ReadResult::kFailed)
      return FALSE;
  }
  return TRUE;
}

gboolean vexlo_remove_group(const gchar *filepath, const gchar *group_name, GError **error) {
  return remove_data_from_file(filepath, group_name, NULL, error);
}

gboolean vexlo_remove_key_from_group(const gchar *filepath, const gchar *group_name,
                                     const gchar *key, GError **error) {
  VEXLO_ASSERT(key);
  return remove_data_from_file(filepath, group_name, key, error);
}

}  // extern "C"
