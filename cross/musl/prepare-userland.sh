#!/usr/bin/env bash
# Builds a musl userland for the library's musl builds: GLib and what it needs, from Debian's
# sources, against musl, in a sysroot of the build tree (nothing is installed on the machine
# besides Debian's own packages).
#
# Usage: cross/musl/prepare-userland.sh TARGET USERLAND_DIR SOURCES_DIR
#   TARGET x86_64      Debian's musl for amd64 (musl-dev), with Debian's gcc
#   TARGET mipsel-sf   32-bit little-endian MIPS32r2, soft float: musl itself is built too, with
#                      Debian's mipsel cross compiler and -msoft-float
#
# The sysroot looks like a Debian one (prefix /usr, libraries in /usr/lib/MULTIARCH), so the
# project's Meson files treat it as they treat the glibc sysroot. It also holds a GCC specs file
# for linking against musl and userland.ini, the constants that cross/musl/*.ini use. Only what
# the library needs is built, and lean: GLib's glib and gobject with their dependencies as static
# archives (zlib, PCRE2, libffi), no tests, documentation, translations or optional features.
# A userland that is complete already is kept.
set -euo pipefail
target=$1
userland=$(realpath -m "$2")
sources=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/install-deps.sh"
jobs=${JOBS:-$(nproc)}

case "$target" in
  x86_64)
    install_missing_packages musl-dev musl-tools gcc meson ninja-build pkg-config python3
    host=x86_64-linux-musl
    gcc_driver=gcc
    tool_prefix=
    target_flags=()
    multiarch=$(gcc -print-multiarch)
    musl_include=/usr/include/x86_64-linux-musl
    musl_libdir=/usr/lib/x86_64-linux-musl
    loader=/lib/ld-musl-x86_64.so.1
    # GCC's own start files fit: they are built for this ABI.
    crtbegin='crtbeginS.o%s'
    crtend='crtendS.o%s'
    cpu_family=x86_64
    ;;
  mipsel-sf)
    install_missing_packages g++-mipsel-linux-gnu qemu-user meson ninja-build pkg-config python3
    host=mipsel-linux-muslsf
    gcc_driver=mipsel-linux-gnu-gcc
    tool_prefix=mipsel-linux-gnu-
    target_flags=(-march=mips32r2 -msoft-float)
    multiarch=$(mipsel-linux-gnu-gcc -print-multiarch)
    musl_include=$userland/usr/include
    musl_libdir=$userland/usr/lib/$multiarch
    loader=/lib/ld-musl-mipsel-sf.so.1
    # Debian's cross GCC has hard-float start files only; musl needs none of GCC's (it runs the
    # init and fini arrays itself), and leaving them out keeps every binary soft-float.
    crtbegin=
    crtend=
    cpu_family=mips
    ;;
  *) echo "prepare-userland: unknown target '$target' (x86_64 or mipsel-sf)" >&2; exit 2 ;;
esac

stamp="$userland/.complete"
recipe=$(cat "$0" "$here"/install-glib.py "$here"/softfp/* | sha256sum | cut -c1-16)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$target $recipe" ]; then
  exit 0
fi

"$here/fetch-sources.sh" "$sources"
rm -rf "$userland"
work="$userland.work"
rm -rf "$work"
mkdir -p "$userland" "$work"
libdir=$userland/usr/lib/$multiarch
gcc_include=$($gcc_driver -print-file-name=include)
gcc_libdir=$(dirname "$($gcc_driver -print-libgcc-file-name)")

# The C++ standard library's headers, in the compiler's own order. The library uses only header
# templates of it (<memory>, <utility>), which need nothing of libstdc++.so.
cxx_includes=$(${tool_prefix}g++ -x c++ -E -v - </dev/null 2>&1 |
  sed -n '/#include <...> search starts here/,/End of search list/p' | grep '/c++/' |
  while read -r dir; do printf "'-isystem', '%s', " "$(realpath "$dir")"; done)

# libgcc for the target: the library's and musl's calls into it must not pull hard-float code.
libgcc=$gcc_libdir/libgcc.a
if [ "$target" = mipsel-sf ]; then
  libgcc=$userland/usr/lib/softfp/libgcc.a
  "$here/softfp/build-libgcc.sh" "$sources/glibc-soft-fp" "$gcc_libdir/libgcc.a" "$libgcc" \
    "$work/softfp"
fi

# Links against musl instead of glibc: musl's start files, loader and library paths, and the
# libgcc above. Include paths are left to the compiler entries of the cross files, since C and
# C++ need different ones.
specs=$userland/musl.specs
cat > "$specs" <<SPECS
*link_libgcc:
-L$musl_libdir -L$libdir

*libgcc:
$libgcc

*startfile:
%{!shared: $musl_libdir/Scrt1.o} $musl_libdir/crti.o $crtbegin

*endfile:
$crtend $musl_libdir/crtn.o

*link:
-dynamic-linker $loader -nostdlib %{shared:-shared} %{static:-static} %{rdynamic:-export-dynamic}
SPECS

cc=("$gcc_driver" -specs "$specs" "${target_flags[@]}" -nostdinc -isystem "$musl_include"
    -isystem "$gcc_include")

if [ "$target" = mipsel-sf ]; then
  # musl's own build picks its soft-float variant (and the loader's name) from -msoft-float.
  (cd "$sources/musl-1.2.3" && make distclean >/dev/null 2>&1 || true)
  mkdir -p "$work/musl"
  (cd "$work/musl" &&
   CC="$gcc_driver ${target_flags[*]}" LIBCC="$libgcc" CROSS_COMPILE=$tool_prefix \
     "$sources"/musl-*/configure --target=mipsel-linux-gnu --prefix=/usr \
       --libdir="/usr/lib/$multiarch" --syslibdir=/lib --disable-wrapper --disable-static \
       > configure.log &&
   { make -j"$jobs" > build.log 2>&1 || { tail -20 build.log >&2; false; }; } &&
   make install DESTDIR="$userland" > install.log 2>&1)
  # The kernel's headers (asm/, linux/) belong to no C library; libffi needs asm/sgidefs.h.
  for dir in asm asm-generic linux; do
    cp -a "/usr/mipsel-linux-gnu/include/$dir" "$userland/usr/include/"
  done
  # The loader is a link to libc.so; relative, so that it holds inside the sysroot under qemu.
  ln -sfn "../usr/lib/$multiarch/libc.so" "$userland$loader"
  # musl's loader looks here for libraries; qemu-mipsel -L finds the file in the sysroot.
  mkdir -p "$userland/etc"
  echo "/usr/lib/$multiarch" > "$userland/etc/ld-musl-mipsel-sf.path"
fi

export PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$userland
cflags="-O2 -fPIC"
autotools_build() {  # NAME [configure arguments]
  local name=$1
  shift
  mkdir -p "$work/$name"
  (cd "$work/$name" &&
   CC="${cc[*]}" CFLAGS="$cflags" AR=${tool_prefix}ar RANLIB=${tool_prefix}ranlib \
     "$sources"/$name-*/configure --host=$host --prefix=/usr --libdir="/usr/lib/$multiarch" \
       --disable-shared --enable-static --with-pic "$@" > configure.log &&
   { make -j"$jobs" > build.log 2>&1 || { tail -20 build.log >&2; false; }; } &&
   make install DESTDIR="$userland" > install.log 2>&1)
}

# zlib's configure is its own; GLib needs zlib only for GIO, which is configured but not built.
mkdir -p "$work/zlib"
cp -a "$sources"/zlib-*/. "$work/zlib/"
(cd "$work/zlib" &&
 CC="${cc[*]}" CFLAGS="$cflags" AR=${tool_prefix}ar RANLIB=${tool_prefix}ranlib \
   ./configure --static --prefix=/usr --libdir="/usr/lib/$multiarch" > configure.log &&
 make -j"$jobs" libz.a > build.log 2>&1 &&
 make install DESTDIR="$userland" > install.log 2>&1)
autotools_build pcre2 --disable-pcre2grep-libz --disable-pcre2grep-libbz2 --disable-jit
autotools_build libffi --disable-docs --disable-multi-os-directory --disable-exec-static-tramp

# The sysroot's pkg-config files name /usr; pkg-config prepends the sysroot.
cat > "$userland/userland.ini" <<INI
[constants]
root = '$userland'
multiarch = '$multiarch'
musl_include = '$musl_include'
gcc_include = '$gcc_include'
specs = '$specs'
cxx_includes = [$cxx_includes]
INI

# GLib through the same cross file as the project: only libglib and libgobject are built, and
# installed by hand with their headers and pkg-config files, since Meson's install wants all of
# GLib (GIO too) built.
meson setup "$work/glib" "$sources"/glib2.0-*/ \
  --cross-file "$userland/userland.ini" --cross-file "$here/$target.ini" \
  --prefix=/usr --libdir="lib/$multiarch" --buildtype=release -Ddefault_library=shared \
  -Dtests=false -Dinstalled_tests=false -Dnls=disabled -Dman=false -Dgtk_doc=false \
  -Dlibmount=disabled -Dselinux=disabled -Dxattr=false -Ddtrace=false -Dsystemtap=false \
  -Dsysprof=disabled -Dlibelf=disabled -Dglib_debug=disabled -Dwrap_mode=nodownload \
  > "$work/glib-configure.log"
libraries=$(ninja -C "$work/glib" -t targets all |
  sed -n 's/^\(\(glib\|gobject\)\/lib\(glib\|gobject\)-2\.0\.so\.[0-9.]*\): .*/\1/p')
ninja -C "$work/glib" -j"$jobs" $libraries > "$work/glib-build.log"
"$here/install-glib.py" "$work/glib" "$userland"

echo "$target $recipe" > "$stamp"
rm -rf "$work"
echo "musl userland ($target) ready in $userland"
