#!/usr/bin/env bash
# Fetches and unpacks Debian's source packages of the musl userlands' parts, with Debian's patches
# applied: musl, GLib and the libraries it needs, and glibc for its soft-float arithmetic.
#
# Usage: cross/musl/fetch-sources.sh SOURCES_DIR
#
# Adds a deb-src entry for Debian's main archive when apt has none. Sources unpacked already are
# kept, so repeated runs cost nothing.
set -euo pipefail
sources=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/install-deps.sh"

# Unpacked whole, with Debian's patches applied.
SOURCE_PACKAGES=(musl glib2.0 pcre2 libffi zlib)
# From glibc, only the soft-float arithmetic that GCC's libgcc shares with it.
GLIBC_FILES=(soft-fp stdlib/longlong.h sysdeps/mips/mips32/sfp-machine.h)

install_missing_packages dpkg-dev xz-utils

stamp="$sources/.complete"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${SOURCE_PACKAGES[*]}" ]; then
  exit 0
fi

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
source_list=/etc/apt/sources.list.d/debian-sources.sources
if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  "${as_root[@]}" tee "$source_list" >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  "${as_root[@]}" apt-get update -qq
fi

rm -rf "$sources"
mkdir -p "$sources"
cd "$sources"
# apt downloads as root here, which its sandbox user cannot follow into this directory; it says so.
fetch() {
  { apt-get source -qq "${SOURCE_PACKAGES[@]}" && apt-get source -qq --download-only glibc; } \
    > fetch.log 2>&1 || true
  grep -v -e 'Download is performed unsandboxed' -e '^dpkg-source: info' -e '^ ' fetch.log >&2 || true
}
complete() { [ "$(find . -mindepth 1 -maxdepth 1 -type d | wc -l)" -eq "${#SOURCE_PACKAGES[@]}" ] && ls glibc_*.orig.tar.* >/dev/null 2>&1; }
fetch
if ! complete; then
  # A fresh machine's source lists may be stale.
  "${as_root[@]}" apt-get update -qq
  rm -rf "${sources:?}"/*
  fetch
fi
complete || { echo "fetch-sources: not every source package could be fetched" >&2; exit 1; }
glibc_tarball=$(ls glibc_*.orig.tar.*)
glibc_dir=$(echo "$glibc_tarball" | sed 's/_/-/; s/\.orig\.tar\..*//')
tar -xf "$glibc_tarball" "${GLIBC_FILES[@]/#/$glibc_dir/}"
mv "$glibc_dir" glibc-soft-fp
rm -f ./*.tar.* ./*.dsc ./*.diff.gz ./*.asc fetch.log
echo "${SOURCE_PACKAGES[*]}" > "$stamp"
echo "musl userland sources ready in $sources"
