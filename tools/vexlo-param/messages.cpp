#include "messages.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "glib_holders.h"
#include "vexlo_utility.h"

namespace {

constexpr char PROGRAM[] = "vexlo-param";

void write_string(FILE *stream, const gchar *text) { fwrite(text, 1, strlen(text), stream); }

void write_message(const gchar *format, va_list args) {
  CharPtr message(g_strdup_vprintf(format, args));
  write_string(stderr, PROGRAM);
  write_string(stderr, ": ");
  write_string(stderr, message.get());
  write_string(stderr, "\n");
}

ExitStatus exit_status_for(const GError *error) {
  if (error == nullptr || error->domain != VEXLO_ERROR)
    return EXIT_STATUS_FAILED;
  switch (error->code) {
    case VEXLO_ERROR_NOT_FOUND:
    case VEXLO_ERROR_KEY_NOT_FOUND:
    case VEXLO_ERROR_GROUP_NOT_FOUND:
      return EXIT_STATUS_NOT_FOUND;
    case VEXLO_ERROR_INVALID_VALUE:
      return EXIT_STATUS_REFUSED;
    case VEXLO_ERROR_PARSE:
      return EXIT_STATUS_NOT_PARAMETER_FILE;
    default:
      return EXIT_STATUS_FAILED;
  }
}

}  // namespace

int fail(ExitStatus status, const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  write_message(format, args);
  va_end(args);
  return status;
}

int fail_usage(const gchar *command_name, const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  write_message(format, args);
  va_end(args);
  write_string(stderr, "Try '");
  write_string(stderr, PROGRAM);
  if (command_name) {
    write_string(stderr, " ");
    write_string(stderr, command_name);
  }
  write_string(stderr, " --help' for more information.\n");
  return EXIT_STATUS_USAGE;
}

int fail_with(const GError *error) {
  return fail(exit_status_for(error), "%s", error ? error->message : "the library call failed");
}

int print_text(const gchar *text, gsize length) {
  if (fwrite(text, 1, length, stdout) != length || fflush(stdout) != 0)
    return fail(EXIT_STATUS_FAILED, "Failed to write to standard output: %s", g_strerror(errno));
  return EXIT_STATUS_SUCCESS;
}

int print_help(const gchar *help) { return print_text(help, strlen(help)); }

int write_output(const GString *output) { return print_text(output->str, output->len); }
