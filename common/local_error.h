// LocalError: an inner error caught from a GLib or companion call, to be re-reported in the
// caller's own words; freed when it goes out of scope. Internal and header only.
#ifndef VEXLO_COMMON_LOCAL_ERROR_H
#define VEXLO_COMMON_LOCAL_ERROR_H

#include <glib.h>

class LocalError {
 public:
  LocalError() = default;
  LocalError(const LocalError &) = delete;
  LocalError &operator=(const LocalError &) = delete;
  ~LocalError() { g_clear_error(&error_); }

  GError **out() { return &error_; }
  const GError *get() const { return error_; }
  bool is_set() const { return error_ != nullptr; }
  gint code() const { return error_->code; }
  bool matches(GQuark domain, gint code) const { return g_error_matches(error_, domain, code); }
  const gchar *message() const { return error_->message; }

 private:
  GError *error_ = nullptr;
};

#endif
