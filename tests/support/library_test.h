// The fixture of the library's own tests: a fresh directory with the parameter file's name in it,
// and the recording fake companion (support/fake_companion.h) forgotten and writing again.
#ifndef VEXLO_TESTS_LIBRARY_TEST_H
#define VEXLO_TESTS_LIBRARY_TEST_H

#include <string>

#include "fake_companion.h"
#include "temp_dir.h"

class LibraryTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fake_companion::reset();
    file_ = path("params.conf");
  }

  std::string file_;
};

#endif
