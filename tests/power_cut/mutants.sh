#!/usr/bin/env bash
# Mutants of the write path and of the writers' lock, each of which the power-cut tests must catch:
# every one is applied in turn to a scratch copy of the checkout (never to the checkout itself),
# built, and run through the explorer's tests (power_cut, and power_cut_plain_companion for the
# library's own lock), the fault test (faults: a program that takes no lock replacing the file
# before the rename) and the real power cuts on ext4
# data=ordered (or every file system with --all).
# Prints, for each mutant, the rows that failed; exits 1 when a mutant fails no row, or when the
# text a mutant replaces is not found once in its file (the code moved or changed: the mutant is
# reported as broken and not run, never as caught).
# Needs root, like the real cuts. Usage: tests/power_cut/mutants.sh [--all] [MUTANT...]
set -euo pipefail
cd "$(dirname "$0")/../.."
checkout=$PWD
all_file_systems=
if [ "${1:-}" = --all ]; then
  all_file_systems=1
  shift
fi

# name#file#text replaced#replacement (python string literals' escapes allowed, \n for a newline)
MUTANTS=(
  "lock-mode-ignores-group#common/writer_lock.cpp#    shape.mode |= 0060;\n#"
  "lock-owner-not-given#common/writer_lock.cpp#  if (failed == 0 && (give_owner || give_group))\n    (void)fchown(fresh_fd_.get(), shape.owner, shape.group);\n#"
  "lock-linked-before-fchmod#common/writer_lock.cpp#  if (failed == 0 && changed)\n    failed = fchmod(fresh_fd_.get(), shape.mode);\n#"
  "lock-unsynced-before-named#common/writer_lock.cpp#  if (failed == 0 && changed)\n    failed = fsync(fresh_fd_.get());\n#"
  "lock-never-removed#common/writer_lock.cpp#    (void)unlinkat(directory_fd_, lock_name_.get(), 0);\n  fd_.close();#  fd_.close();"
  "recorded-temp-never-removed#common/writer_lock.cpp#  if (owned && one_name)\n    (void)unlinkat(directory_fd_, recorded, 0);#  (void)owned;\n  (void)one_name;"
  "recorded-temp-removed-whoever-owns-it#common/writer_lock.cpp#  const bool owned = !is_sticky(directory_) ||#  const bool owned = true ||"
  "no-temp-fsync#companion/mirelo_file.cpp#  if (fsync(temp.fd()) != 0)#  if (false)"
  "no-directory-fsync#companion/mirelo_file.cpp#  if (fsync(target.directory_fd) != 0)\n    return report_step_failure(error, errno, \"sync directory\"#  if (false)\n    return report_step_failure(error, errno, \"sync directory\""
  "no-exchange-check#companion/mirelo_file.cpp#  if (!is_same_file(came_out, *target.expected)) {#  if (false) {"
)
# The mutant linked before its fchmod gives the lock its permissions once it has its name.
LINK_THEN_FCHMOD='  if (link_fresh_lock() == 0) {\n    fd_ = std::move(fresh_fd_);#  if (link_fresh_lock() == 0) {\n    (void)fchmod(fresh_fd_.get(), lock_shape(target_exists_, target_, directory_, euid_).mode);\n    fd_ = std::move(fresh_fd_);'

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"  # the real cuts run the tool as other users too
git ls-files -z | xargs -0 cp --parents -t "$scratch"
meson setup "$scratch/build" "$scratch" -Dtests=enabled -Dtool=enabled -Dbench=disabled \
  -Dman=disabled > "$scratch/setup.log" || { cat "$scratch/setup.log"; exit 1; }
targets=(tests/test_power_cut tests/test_power_cut_plain_companion tests/test_faults
  tools/vexlo-param tests/libpower_cut_recorder.so)

# Every file a mutant changes, restored from the checkout before each mutant.
mutated_files=()
for entry in "${MUTANTS[@]}"; do
  IFS='#' read -r _ file _ <<< "$entry"
  printf '%s\n' "${mutated_files[@]}" | grep -qxF -- "$file" || mutated_files+=("$file")
done

# mutate FILE OLD NEW: replaces the one occurrence of OLD in the scratch copy of FILE; fails, and
# changes nothing, when OLD is not there exactly once.
mutate() {
  python3 - "$scratch/$1" "$2" "$3" <<'EOF'
import sys
path, old, new = sys.argv[1], sys.argv[2], sys.argv[3]
decode = lambda s: s.encode().decode("unicode_escape")
old, new = decode(old), decode(new)
text = open(path).read()
if text.count(old) != 1:
    sys.exit("the mutant's text is in %s %d times, not once" % (path, text.count(old)))
open(path, "w").write(text.replace(old, new))
EOF
}

uncaught=0
summary=()
for entry in "${MUTANTS[@]}"; do
  IFS='#' read -r name file old new <<< "$entry"
  [ $# -eq 0 ] || printf '%s\n' "$@" | grep -qx -- "$name" || continue
  echo "=== $name"
  for restored in "${mutated_files[@]}"; do
    if [ -e "$checkout/$restored" ]; then
      cp "$checkout/$restored" "$scratch/$restored"
    fi
  done
  applied=1
  mutate "$file" "$old" "$new" || applied=
  if [ -n "$applied" ] && [ "$name" = lock-linked-before-fchmod ]; then
    IFS='#' read -r old new <<< "$LINK_THEN_FCHMOD"
    mutate "$file" "$old" "$new" || applied=
  fi
  if [ -z "$applied" ]; then
    echo "BROKEN: $name (its text is not once in $file)"
    uncaught=1
    summary+=("$name: BROKEN, its text is not once in $file; not run")
    continue
  fi
  ninja -C "$scratch/build" "${targets[@]}" > "$scratch/build.log" || { tail -30 "$scratch/build.log"; exit 1; }
  caught=()
  for test in power_cut power_cut_plain_companion faults; do
    out=$(meson test -C "$scratch/build" --no-rebuild "$test" 2>&1 >/dev/null; \
          cat "$scratch/build/meson-logs/testlog.txt")
    while read -r row; do
      [ -n "$row" ] && caught+=("$test: $row")
    done < <(grep -oE '^\[  FAILED  \] [A-Za-z][A-Za-z0-9_/.]+' <<< "$out" | sort -u | sed 's/^\[  FAILED  \] //')
  done
  only=(--only ext4-ordered)
  [ -n "$all_file_systems" ] && only=()
  real=$(python3 tests/power_cut/real_cuts.py --tool "$scratch/build/tools/vexlo-param" \
    --recorder "$scratch/build/tests/libpower_cut_recorder.so" "${only[@]}" 2>&1 || true)
  while read -r row; do
    [ -n "$row" ] && caught+=("real cuts: $row")
  done < <(grep -E '^FAIL ' <<< "$real" | sed 's/^FAIL //; s/ ([0-9]* cuts)$//')
  grep -A2 -E '^FAIL ' <<< "$real" | grep -E '^    ' | head -4 || true
  if [ ${#caught[@]} -eq 0 ]; then
    echo "NOT CAUGHT: $name"
    uncaught=1
    summary+=("$name: not caught")
  else
    printf '  caught by %s\n' "${caught[@]}"
    summary+=("$name: ${#caught[@]} rows, first: ${caught[0]}")
  fi
done
echo
echo "=== mutants"
printf '%s\n' "${summary[@]}"
exit $uncaught
