#!/usr/bin/env bash
# Installs the Debian packages named as arguments when any of them is missing, with sudo when not
# run as root. Sourced by the other scripts; does nothing when everything is there already.
set -euo pipefail

install_missing_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  echo "Installing ${missing[*]}"
  # A fresh machine's package lists may be empty.
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}

# What the scripts build with. The library alone needs the first line; every optional part of a
# native build (tests, benchmark, man pages, tool, the Python package's tests) the second too.
# Unversioned names, so that the same list works on the next Debian release.
LIBRARY_PACKAGES=(meson ninja-build pkg-config g++ libglib2.0-dev python3)
# strace: the tool's test kills it at every system call of a change; python3-pytest: the Python
# package's tests, run by the python3 that Meson runs on.
BUILD_PACKAGES=("${LIBRARY_PACKAGES[@]}" libgtest-dev libbenchmark-dev scdoc man-db strace
  python3-pytest)
# clang with the runtimes of its sanitizers and of libFuzzer.
CLANG_PACKAGES=(clang libclang-rt-dev)
