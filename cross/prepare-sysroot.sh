#!/usr/bin/env bash
# Prepares what the mipsel cross build needs: the cross compiler and qemu-user from Debian, and a
# sysroot unpacked from Debian's own mipsel packages of GLib, GoogleTest and their dependencies.
#
# Usage: cross/prepare-sysroot.sh SYSROOT_DIR
#
# The packages are unpacked with dpkg-deb rather than installed as a foreign architecture: on this
# Debian release installing them beside the host's own packages conflicts, unpacking does not. A
# sysroot that is complete already is kept, so repeated runs of one checkout cost nothing.
set -euo pipefail
sysroot=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/install-deps.sh"

install_missing_packages g++-mipsel-linux-gnu qemu-user

MIPSEL_PACKAGES=(
  libglib2.0-0 libglib2.0-dev libpcre2-8-0 libpcre2-dev libffi8 libffi-dev zlib1g libmount1
  libblkid1 libselinux1 libgtest-dev
)
stamp="$sysroot/.complete"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${MIPSEL_PACKAGES[*]}" ]; then
  exit 0
fi

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
  "${as_root[@]}" dpkg --add-architecture mipsel
  "${as_root[@]}" apt-get update -qq
fi

downloads="$sysroot.debs"
rm -rf "$sysroot" "$downloads"
mkdir -p "$sysroot" "$downloads"
names=()
for package in "${MIPSEL_PACKAGES[@]}"; do names+=("$package:mipsel"); done
if ! (cd "$downloads" && apt-get download "${names[@]}" 2>/dev/null); then
  # The foreign package lists may be stale or missing on a machine that had the architecture.
  "${as_root[@]}" apt-get update -qq
  (cd "$downloads" && apt-get download "${names[@]}")
fi
for deb in "$downloads"/*.deb; do
  dpkg-deb -x "$deb" "$sysroot"
done
rm -rf "$downloads"

# Absolute symbolic links inside the packages point into the host; make them relative to the
# sysroot so that the linker finds the mipsel files.
find "$sysroot" -type l | while read -r link; do
  target=$(readlink "$link")
  case "$target" in
    /*) ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$target")" "$link" ;;
  esac
done

cat > "$sysroot/sysroot.ini" <<INI
[constants]
sysroot = '$sysroot'
INI
echo "${MIPSEL_PACKAGES[*]}" > "$stamp"
echo "mipsel sysroot ready in $sysroot"
