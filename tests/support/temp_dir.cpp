/*
 * Gives each test a new directory under the system's temporary directory and deletes the whole
 * tree when the test ends. SetUp stores the directory's name in dir_, from which path() builds
 * file names and by which TearDown finds what to delete. The helpers that read and write files
 * report an error as a test failure and then return, so the calling test goes on running.
 */
#include "temp_dir.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>

namespace {

void remove_tree(const std::string &path) {
  // The link test comes first because G_FILE_TEST_IS_DIR follows links: a link to a directory is
  // itself unlinked, and its target is not entered.
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK) &&
      g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    for (const std::string &name : list_dir(path))
      remove_tree(path + "/" + name);
    g_rmdir(path.c_str());
  } else {
    g_unlink(path.c_str());
  }
}

}  // namespace

void TempDirTest::SetUp() {
  GError *error = nullptr;
  gchar *made = g_dir_make_tmp("vexlo-test-XXXXXX", &error);
  ASSERT_NE(made, nullptr) << error->message;
  dir_ = made;
  g_free(made);
}

void TempDirTest::TearDown() {
  // dir_ is still empty if SetUp stopped at its assertion, and then there is nothing to delete.
  if (!dir_.empty())
    remove_tree(dir_);
}

std::string TempDirTest::path(const std::string &name) const { return dir_ + "/" + name; }

std::string read_bytes(const std::string &path) {
  gchar *contents = nullptr;
  gsize length = 0;
  GError *error = nullptr;
  if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
    ADD_FAILURE() << "cannot read " << path << ": " << error->message;
    g_error_free(error);
    return std::string();
  }
  // The length is passed on so that NUL bytes in the file survive.
  std::string bytes(contents, length);
  g_free(contents);
  return bytes;
}

void write_bytes(const std::string &path, const std::string &contents) {
  GError *error = nullptr;
  if (!g_file_set_contents(path.c_str(), contents.data(), static_cast<gssize>(contents.size()),
                           &error)) {
    ADD_FAILURE() << "cannot write " << path << ": " << error->message;
    g_error_free(error);
  }
}

std::vector<std::string> list_dir(const std::string &dir) {
  std::vector<std::string> names;
  GDir *handle = g_dir_open(dir.c_str(), 0, NULL);
  if (!handle)
    return names;
  while (const gchar *name = g_dir_read_name(handle))
    names.push_back(name);
  g_dir_close(handle);
  std::sort(names.begin(), names.end());
  return names;
}

bool path_exists(const std::string &path) {
  GStatBuf status;
  // lstat does not follow links, so a dangling link counts as existing.
  return g_lstat(path.c_str(), &status) == 0;
}

void expect_untouched(const std::string &path, const std::string &expected, const std::string &dir,
                      const std::vector<std::string> &names_before) {
  EXPECT_EQ(read_bytes(path), expected) << path << " changed";
  EXPECT_EQ(list_dir(dir), names_before) << "files appeared or vanished in " << dir;
}
