// Rows of a parameterised table print, and name their test, by their `name` field. Without this,
// GoogleTest prints a row as its raw bytes, padding included.
#ifndef VEXLO_TESTS_TABLE_H
#define VEXLO_TESTS_TABLE_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

namespace table {

// Found by argument-dependent lookup once a test's namespace says `using table::operator<<;`.
template <typename Row, typename = decltype(std::declval<const Row &>().name)>
std::ostream &operator<<(std::ostream &os, const Row &row) {
  return os << row.name;
}

struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row> &info) const {
    return info.param.name;
  }
};

}  // namespace table

#endif
