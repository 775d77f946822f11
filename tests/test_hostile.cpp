// Hostile input, with the real companion: every operation on every kind of bad file gives a clear
// error or the documented behaviour, and loses nothing that was in the file.

#include <glib/gstdio.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <random>

#include "support/error_check.h"
#include "support/table.h"
#include "support/temp_dir.h"
#include "vexlo_utility.h"

namespace {

using table::operator<<;

// Runs five operations, two that read and three that rewrite, on each awkward file and compares
// the results with a table. A HostileCase row builds its file through arrange and lists one
// Outcome per Operation. The parameterised test calls each operation through HostileInput::run,
// then checks the error and the untouched file or, after a successful rewrite, compares the parsed
// pairs from before and after. The operations use fixed names, such as groups g and h, so rows
// meant to succeed must supply what is read or removed. Two plain tests look at a symbolic link
// and a large value directly.
constexpr int kSucceeds = -1;

// The values index kOperationNames and the expected array of every row, so the order is shared. A
// new operation goes before kOperationCount, which sizes that array and ends the loop, and needs a
// name, a case in run and an outcome in each row.
enum Operation { kList, kReadString, kWrite, kRemoveKey, kRemoveGroup, kOperationCount };
const char *const kOperationNames[] = {"list", "read", "write", "remove_key", "remove_group"};

// Every (group, key) of a file with its raw value, as GLib parses it with the library's flags.
using Pairs = std::map<std::pair<std::string, std::string>, std::string>;

// Text that does not parse gives an empty map. Values are taken raw, without unescaping or a UTF-8
// check, so invalid bytes can be compared too. A key written twice appears once with its last
// value; comments and groups without keys leave no entry.
Pairs pairs_of(const std::string &text) {
  Pairs pairs;
  GKeyFile *key_file = g_key_file_new();
  if (g_key_file_load_from_data(
          key_file, text.data(), text.size(),
          static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
          nullptr)) {
    gchar **groups = g_key_file_get_groups(key_file, nullptr);
    for (gchar **group = groups; *group; ++group) {
      gchar **keys = g_key_file_get_keys(key_file, *group, nullptr, nullptr);
      for (gchar **key = keys; key && *key; ++key) {
        gchar *value = g_key_file_get_value(key_file, *group, *key, nullptr);
        pairs[{*group, *key}] = value ? value : "";
        g_free(value);
      }
      g_strfreev(keys);
    }
    g_strfreev(groups);
  }
  g_key_file_free(key_file);
  return pairs;
}

// A group takes about 4850 bytes: a short header, ten keys of 96 bytes and forty of 97. The size
// is tested before each group, so the loop stops after roughly 2160 groups, a little past 10 MiB.
// The names group0, group1 and so on do not collide with g and h.
std::string big_file() {
  std::string text;
  text.reserve(10 * 1024 * 1024 + 4096);
  const std::string value(90, 'v');
  for (int group = 0; text.size() < 10 * 1024 * 1024; ++group) {
    text += "[group" + std::to_string(group) + "]\n";
    for (int key = 0; key < 50; ++key)
      text += "key" + std::to_string(key) + "=" + value + "\n";
  }
  return text;
}

std::string garbage() {
  // The fixed seed gives the same bytes on every run, as the C++ standard defines the output of
  // mt19937. The standard distributions may differ between implementations; the plain remainder
  // below does not.
  std::mt19937 random(20261222);
  std::string bytes(64 * 1024, '\0');
  for (char &byte : bytes)
    byte = static_cast<char>(1 + random() % 255);  // no NUL: that case has its own row
  return bytes;
}

// What one operation comes to: success, or a VexloError code with its message. In the message,
// {file} stands for the path the operation was given, {dir} for its directory, and one {any} for
// text quoted from the file itself.
struct Outcome {
  // Either kSucceeds or an error code. kSucceeds must stay distinct from every error code, since
  // the test chooses its branch by it.
  int code;
  const char *message;
};
constexpr Outcome kOk{kSucceeds, nullptr};

// Fills in {file} and {dir}, then compares the whole text or, with {any}, the parts around it. For
// /t/write/params.conf, {dir} becomes /t/write. The path must not itself contain a placeholder,
// because replacing repeats until none is left.
void expect_message(const std::string &message, const char *pattern, const std::string &file) {
  std::string expected = pattern;
  for (const auto &[placeholder, text] :
       {std::pair<std::string, std::string>{"{file}", file},
        std::pair<std::string, std::string>{"{dir}", file.substr(0, file.rfind('/'))}})
    for (size_t at; (at = expected.find(placeholder)) != std::string::npos;)
      expected.replace(at, placeholder.size(), text);
  const size_t any = expected.find("{any}");
  if (any == std::string::npos) {
    EXPECT_EQ(message, expected);
    return;
  }
  const std::string before = expected.substr(0, any);
  const std::string after = expected.substr(any + 5);
  // The size check comes first so that the two parts cannot overlap and the subtraction cannot
  // wrap. With parts of 10 and 4 characters, a message of 12 is refused before either comparison.
  EXPECT_TRUE(message.size() >= before.size() + after.size() &&
              message.compare(0, before.size(), before) == 0 &&
              message.compare(message.size() - after.size(), after.size(), after) == 0)
      << "message: " << message << "\nexpected: " << expected;
}

const char kMissingFile[] = "{file} file does not exist";
const char kReadMissingFile[] = "File {file} does not exist";
const char kNotRegularFile[] =
    "Error getting content from file, {file}. '“{file}” is a directory, not a regular file'";
const char kNotKeyFileSyntax[] =
    "Error getting content from file, {file}. 'Key file contains line “{any}” which is not a "
    "key-value pair, group, or comment'";
// The offset follows from the nul_byte row: 4 bytes for the [g] line and 8 each for the value and
// other lines make 20. A change to that row changes this number.
const char kNulByte[] =
    "Error getting content from file, {file}. 'The file holds a NUL byte at offset 20; rewriting "
    "it would lose what follows'";
const char kValueNotUtf8[] =
    "Error getting param value value from group g. 'Key file contains key “value” with value "
    "“{any}” which is not UTF-8'";
const char kDirectoryIsAFile[] =
    "Error writing file, {file}, to disk. 'Failed to open directory '{dir}': Not a directory'";

struct HostileCase {
  const char *name;
  // Builds the case in @dir and returns the path the operations are given.
  std::function<std::string(const std::string &dir)> arrange;
  Outcome expected[kOperationCount];
};

class HostileInput : public TempDirTest, public ::testing::WithParamInterface<HostileCase> {
 protected:
  // Results are freed even after a failure, which works because g_strfreev and g_free accept null.
  gboolean run(Operation operation, const std::string &file, GError **error) {
    const char *path = file.c_str();
    switch (operation) {
      case kList: {
        gchar **groups = nullptr;
        const gboolean listed = vexlo_get_all_groups(path, &groups, nullptr, error);
        g_strfreev(groups);
        return listed;
      }
      case kReadString: {
        gchar *value = nullptr;
        const gboolean read = vexlo_get_key_value_pairs_from_group(error, path, "g", "value",
                                                                   G_TYPE_STRING, &value, NULL);
        g_free(value);
        return read;
      }
      case kWrite:
        return vexlo_set_group_name_and_key_value_pairs(error, path, "g", "added", G_TYPE_INT, 1,
                                                        NULL);
      case kRemoveKey:
        return vexlo_remove_key_from_group(path, "g", "other", error);
      case kRemoveGroup:
        return vexlo_remove_group(path, "h", error);
      default:
        return FALSE;
    }
  }
};

TEST_P(HostileInput, ClearErrorOrDocumentedBehaviourAndNothingLost) {
  for (int op = 0; op < kOperationCount; ++op) {
    SCOPED_TRACE(kOperationNames[op]);
    // Each operation gets its own directory and a newly built file, so a removal cannot change
    // what the next operation sees.
    const std::string case_dir = path(kOperationNames[op]);
    ASSERT_EQ(g_mkdir(case_dir.c_str(), 0700), 0);
    const std::string file = GetParam().arrange(case_dir);
    // g_file_test follows symbolic links, so a dangling link counts as not regular, just like a
    // directory. The text from before is then empty, and a successful write through the link may
    // leave only the added pair.
    const bool was_regular = g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR);
    const std::string before = was_regular ? read_bytes(file) : std::string();
    const std::vector<std::string> names_before = list_dir(case_dir);
    ErrorHolder error;

    const gboolean result = run(static_cast<Operation>(op), file, error.out());

    const Outcome &expected = GetParam().expected[op];
    if (expected.code != kSucceeds) {
      EXPECT_FALSE(result);
      ASSERT_NE(error.get(), nullptr);
      EXPECT_EQ(error.get()->domain, parameter_file_error_domain());
      EXPECT_EQ(error.get()->code, expected.code) << error.get()->message;
      expect_message(error.get()->message, expected.message, file);
      if (was_regular)
        expect_untouched(file, before, case_dir, names_before);
      continue;
    }
    EXPECT_TRUE(result) << (error.get() ? error.get()->message : "");
    if (op == kWrite || op == kRemoveKey || op == kRemoveGroup) {
      // Everything the file held stays, but for what the operation itself removed.
      Pairs expected_pairs = pairs_of(before);
      if (op == kRemoveKey)
        expected_pairs.erase({"g", "other"});
      if (op == kRemoveGroup)
        for (auto it = expected_pairs.begin(); it != expected_pairs.end();)
          it = it->first.first == "h" ? expected_pairs.erase(it) : std::next(it);
      Pairs after = pairs_of(read_bytes(file));
      if (op == kWrite) {
        // The subscript inserts an empty string for a missing key, so a lost write fails this
        // comparison. The added pair is then erased, and what remains must equal the pairs from
        // before.
        EXPECT_EQ(after[std::make_pair(std::string("g"), std::string("added"))], "1");
        after.erase({"g", "added"});
      }
      // EXPECT_EQ would print both maps on failure, which means megabytes of text for the largest
      // row.
      EXPECT_TRUE(after == expected_pairs) << "data lost or changed";
    }
  }
}

std::string write_in(const std::string &dir, const std::string &contents) {
  const std::string file = dir + "/params.conf";
  write_bytes(file, contents);
  return file;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, HostileInput,
    ::testing::Values(
        HostileCase{"ten_megabyte_file",
                    [](const std::string &dir) {
                      return write_in(dir, "[g]\nvalue=v\nother=o\n[h]\nk=1\n" + big_file());
                    },
                    {kOk, kOk, kOk, kOk, kOk}},
        HostileCase{"one_megabyte_value",
                    [](const std::string &dir) {
                      return write_in(dir, "[g]\nvalue=" + std::string(1024 * 1024, 'x') +
                                               "\nother=o\n[h]\nk=1\n");
                    },
                    {kOk, kOk, kOk, kOk, kOk}},
        // Bytes that are not UTF-8 fail only the string read; rewrites carry them through.
        HostileCase{"invalid_utf8_value",
                    [](const std::string &dir) {
                      // In the value under h, c3 opens a two-byte sequence but 28 is no
                      // continuation byte, so a rewrite that keeps h meets invalid bytes in both
                      // groups.
                      return write_in(dir, "[g]\nvalue=caf\xe9\xff\nother=o\n[h]\nk=\xc3\x28\n");
                    },
                    {kOk, {VEXLO_ERROR_PARSE, kValueNotUtf8}, kOk, kOk, kOk}},
        HostileCase{"binary_garbage",
                    [](const std::string &dir) { return write_in(dir, garbage()); },
                    {{VEXLO_ERROR_PARSE, kNotKeyFileSyntax}, {VEXLO_ERROR_PARSE, kNotKeyFileSyntax},
                     {VEXLO_ERROR_PARSE, kNotKeyFileSyntax}, {VEXLO_ERROR_PARSE, kNotKeyFileSyntax},
                     {VEXLO_ERROR_PARSE, kNotKeyFileSyntax}}},
        // Reading ignores what follows a NUL byte; a rewrite would drop it, so changes refuse.
        HostileCase{"nul_byte",
                    [](const std::string &dir) {
                      // The length has to be given, as a plain C string would end at the NUL. It
                      // is 20 bytes before the NUL, the NUL itself, and 4 each for the [h] and k=1
                      // lines, 29 in all.
                      return write_in(dir, std::string("[g]\nvalue=v\nother=o\n\0[h]\nk=1\n", 29));
                    },
                    {kOk, kOk, {VEXLO_ERROR_PARSE, kNulByte}, {VEXLO_ERROR_PARSE, kNulByte},
                     {VEXLO_ERROR_PARSE, kNulByte}}},
        HostileCase{"directory_in_place_of_file",
                    [](const std::string &dir) {
                      const std::string file = dir + "/params.conf";
                      g_mkdir(file.c_str(), 0700);
                      write_bytes(file + "/inside", "kept");
                      return file;
                    },
                    {{VEXLO_ERROR_FAILED, kNotRegularFile}, {VEXLO_ERROR_FAILED, kNotRegularFile},
                     {VEXLO_ERROR_FAILED, kNotRegularFile}, {VEXLO_ERROR_FAILED, kNotRegularFile},
                     {VEXLO_ERROR_FAILED, kNotRegularFile}}},
        HostileCase{"path_through_regular_file",
                    [](const std::string &dir) {
                      write_bytes(dir + "/plain", "[g]\nvalue=v\n");
                      // A parent in this path is a regular file, so a lookup finds nothing and
                      // reads and removals report a missing file. The write goes on to open the
                      // directory and fails there, with {dir} standing for the plain file.
                      return dir + "/plain/params.conf";
                    },
                    {{VEXLO_ERROR_NOT_FOUND, kMissingFile},
                     {VEXLO_ERROR_NOT_FOUND, kReadMissingFile},
                     {VEXLO_ERROR_FAILED, kDirectoryIsAFile}, {VEXLO_ERROR_NOT_FOUND, kMissingFile},
                     {VEXLO_ERROR_NOT_FOUND, kMissingFile}}},
        // A link to storage that has no file yet: nothing to read; a write creates its target.
        HostileCase{"dangling_symbolic_link",
                    [](const std::string &dir) {
                      const std::string file = dir + "/params.conf";
                      EXPECT_EQ(symlink("not-yet-there.conf", file.c_str()), 0);
                      return file;
                    },
                    {{VEXLO_ERROR_NOT_FOUND, kMissingFile},
                     {VEXLO_ERROR_NOT_FOUND, kReadMissingFile}, kOk,
                     {VEXLO_ERROR_NOT_FOUND, kMissingFile}, {VEXLO_ERROR_NOT_FOUND, kMissingFile}}}),
    table::RowName());

// Beside the table: what the two cases with a documented outcome leave behind.
class HostileInputTest : public TempDirTest {};

TEST_F(HostileInputTest, WriteThroughADanglingLinkCreatesTheTargetAndKeepsTheLink) {
  const std::string link = path("params.conf");
  ASSERT_EQ(symlink("storage.conf", link.c_str()), 0);
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, link.c_str(), "g", "k",
                                                       G_TYPE_INT, 1, NULL));
  // Renaming a new version over the link's own path would leave a regular file here, so the write
  // has to act on the link's target.
  EXPECT_TRUE(g_file_test(link.c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_EQ(read_bytes(path("storage.conf")), "[g]\nk=1\n");
}

TEST_F(HostileInputTest, OneMegabyteValueRoundTrips) {
  const std::string file = path("params.conf");
  const std::string value(1024 * 1024, 'q');
  ASSERT_TRUE(vexlo_set_group_name_and_key_value_pairs(nullptr, file.c_str(), "g", "big",
                                                       G_TYPE_STRING, value.c_str(), NULL));
  gchar *read = nullptr;
  ASSERT_TRUE(vexlo_get_key_value_pairs_from_group(nullptr, file.c_str(), "g", "big",
                                                   G_TYPE_STRING, &read, NULL));
  EXPECT_EQ(std::string(read), value);
  g_free(read);
}

}  // namespace
