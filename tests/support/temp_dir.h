// A fresh directory per test, removed with everything in it afterwards, and helpers to look at the
// files in it byte for byte.
#ifndef VEXLO_TESTS_TEMP_DIR_H
#define VEXLO_TESTS_TEMP_DIR_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The path of @name inside the test's directory.
  std::string path(const std::string &name) const;
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_;
};

// The whole contents of @path; fails the test when it cannot be read.
std::string read_bytes(const std::string &path);
// Replaces @path with @contents (test set-up only, not under test).
void write_bytes(const std::string &path, const std::string &contents);
// The names in @dir, sorted.
std::vector<std::string> list_dir(const std::string &dir);
bool path_exists(const std::string &path);

// Checks that @path holds exactly @expected and that @dir holds only the names it held before
// (@names_before), so that a failed call neither changed the file nor left a temporary file.
void expect_untouched(const std::string &path, const std::string &expected, const std::string &dir,
                      const std::vector<std::string> &names_before);

#endif
