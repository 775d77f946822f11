#!/usr/bin/env bash
# Runs a program under valgrind: the arguments are valgrind's path and options, then the program
# and its own. Valgrind 3.19 does not know openat2(2): it fails the call with ENOSYS, which the
# library answers as on an older kernel (by opening the path a component at a time), and logs a
# warning for every such call. Those warnings are dropped here, so that what a test reads from a
# program's standard error stays the program's own; everything else valgrind reports goes to
# standard error once the program has ended, and the exit status is the one valgrind gives.
set -u
valgrind=$1
shift
# A library the caller preloads (a test's system-call recorder) is meant for the program alone, not
# for this script's own commands.
program_preload=${LD_PRELOAD-}
unset LD_PRELOAD
log_directory=$(mktemp -d) || exit 125
if [ -n "$program_preload" ]; then
  LD_PRELOAD=$program_preload "$valgrind" --log-file="$log_directory/%p" "$@"
else
  "$valgrind" --log-file="$log_directory/%p" "$@"
fi
status=$?
for log in "$log_directory"/*; do
  [ -f "$log" ] || continue
  grep -v -e 'unhandled [a-z0-9-]* syscall: 437$' -e 'You may be able to write your own handler' \
    -e 'README_MISSING_SYSCALL_OR_IOCTL' -e 'Nevertheless we consider this a bug' \
    -e 'valgrind.org/support/bug_reports' "$log" >&2
done
rm -rf "$log_directory"
exit "$status"
