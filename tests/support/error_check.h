// GError helpers for the tests: an owning holder and a check of domain, code and message.
#ifndef VEXLO_TESTS_ERROR_CHECK_H
#define VEXLO_TESTS_ERROR_CHECK_H

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

class ErrorHolder {
 public:
  ErrorHolder() = default;
  ErrorHolder(const ErrorHolder &) = delete;
  ErrorHolder &operator=(const ErrorHolder &) = delete;
  ~ErrorHolder() { g_clear_error(&error_); }

  GError **out() { return &error_; }
  const GError *get() const { return error_; }
  void clear() { g_clear_error(&error_); }

 private:
  GError *error_ = nullptr;
};

inline GQuark parameter_file_error_domain() {
  return g_quark_from_static_string("Parameter file error");
}

// Checks that @error is set in the library's domain with @code and exactly @message.
inline void expect_vexlo_error(const GError *error, int code, const std::string &message) {
  ASSERT_NE(error, nullptr) << "no error was reported";
  EXPECT_EQ(error->domain, parameter_file_error_domain())
      << "domain " << g_quark_to_string(error->domain);
  EXPECT_EQ(error->code, code) << error->message;
  EXPECT_EQ(std::string(error->message), message);
}

// Checks that @error is set in the library's domain with @code and a message starting with @start
// (for messages that quote GLib's own wording).
inline void expect_vexlo_error_starting(const GError *error, int code, const std::string &start) {
  ASSERT_NE(error, nullptr) << "no error was reported";
  EXPECT_EQ(error->domain, parameter_file_error_domain())
      << "domain " << g_quark_to_string(error->domain);
  EXPECT_EQ(error->code, code) << error->message;
  EXPECT_EQ(std::string(error->message).compare(0, start.size(), start), 0) << error->message;
}

// Checks @error against @expected, in which "{FILE}" stands for @file; a trailing "..." checks a
// prefix only (for messages that quote GLib's own wording).
inline void expect_vexlo_error_about(const GError *error, int code, std::string expected,
                                     const std::string &file) {
  for (size_t at = expected.find("{FILE}"); at != std::string::npos; at = expected.find("{FILE}"))
    expected.replace(at, 6, file);
  if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0)
    expect_vexlo_error_starting(error, code, expected.substr(0, expected.size() - 3));
  else
    expect_vexlo_error(error, code, expected);
}

#endif
