#!/bin/sh
# Runs README's SDK recipe as a new user would: its daemon.c and its shell lines, exactly as they
# stand between the sdk-recipe marks, at the top of a copy of the checkout whose
# cross/sdk-example.ini names a sysroot of this test's own. That sysroot is one as an SDK gives it:
# the project's mipsel sysroot (GLib and what it needs) with the cross toolchain's C library and
# loader, on which the program runs under qemu-mipsel -L. Checks the program's output and file,
# that it is a MIPS32r2 program, and what was staged: the libraries and the tool stripped, no man
# pages, no tests or benchmark built, and no float ABI warnings from the link.
# Usage: check_sdk_recipe.sh SOURCE_ROOT SYSROOT WORK_DIR MESON
set -u
source_root=$1
base_sysroot=$2
work=$3
meson=$4
readme=$source_root/README.md
fail() { echo "FAIL: $*"; exit 1; }

# recipe_block FENCE: the lines of README's one block opened by ```FENCE between the marks.
recipe_block() {
  awk -v fence="$1" '
    /^<!-- sdk-recipe: begin/ { recipe = 1; next }
    /^<!-- sdk-recipe: end/ { recipe = 0; next }
    recipe && !inside && /^```/ { inside = 1; taken = ($0 == "```" fence); blocks += taken; next }
    inside && /^```$/ { inside = 0; next }
    inside && taken { print }
    END { exit blocks == 1 ? 0 : 1 }' "$readme"
}

rm -rf "$work"
mkdir -p "$work"
for fence in c sh; do
  recipe_block $fence >"$work/recipe.$fence" ||
    fail "README has not one \`\`\`$fence block between the sdk-recipe marks"
done
grep -q '^sysroot=/opt/sdk/sysroot ' "$work/recipe.sh" ||
  fail "the recipe does not start from sysroot=/opt/sdk/sysroot"
grep -q "^sysroot = '/opt/sdk/sysroot'\$" "$source_root/cross/sdk-example.ini" ||
  fail "cross/sdk-example.ini does not name the recipe's /opt/sdk/sysroot"

# The SDK's sysroot: GLib from the project's, the C library and loader from the cross toolchain.
sysroot=$work/sysroot
cp -a "$base_sysroot" "$sysroot" || fail "cannot copy the sysroot $base_sysroot"
rm -f "$sysroot/sysroot.ini" "$sysroot/.complete"
toolchain_lib=$(dirname "$(mipsel-linux-gnu-gcc -print-file-name=libc.so.6)")
mkdir -p "$sysroot/lib"
cp -a "$toolchain_lib/ld.so.1" "$toolchain_lib"/lib*.so.* "$sysroot/lib/" ||
  fail "cannot copy the cross toolchain's C library from $toolchain_lib"

# The checkout, without its build trees, with the sysroot set in its cross file as README says.
checkout=$work/checkout
mkdir -p "$checkout"
(cd "$source_root" &&
  tar -cf - --exclude=./build --exclude=./.git --exclude-tag-all=build.ninja .) |
  (cd "$checkout" && tar -xf -) || fail "cannot copy the checkout"
sed -i "s|^sysroot = .*|sysroot = '$sysroot'|" "$checkout/cross/sdk-example.ini"
cp "$work/recipe.c" "$checkout/daemon.c"
sed "s|/opt/sdk/sysroot|$sysroot|g" "$work/recipe.sh" >"$checkout/recipe.sh"

# The recipe's ninja shares the machine with the other tests: at most 4 jobs.
bin=$work/bin
mkdir -p "$bin"
real_ninja=$(command -v ninja) || fail "no ninja on PATH"
printf '#!/bin/sh\nexec %s -j 4 "$@"\n' "$real_ninja" >"$bin/ninja"
chmod +x "$bin/ninja"

echo "--- the recipe, in a copy of the checkout:"
sed "s|$sysroot|\$SYSROOT|g" "$checkout/recipe.sh"
(cd "$checkout" &&
  env -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_SYSROOT_DIR -u LD_LIBRARY_PATH \
    PATH="$bin:$(dirname "$meson"):$PATH" sh -e recipe.sh) \
  >"$work/recipe.out" 2>"$work/recipe.err"
code=$?
if [ $code -ne 0 ]; then
  tail -n 40 "$work/recipe.out" "$work/recipe.err"
  fail "the recipe exits $code"
fi

output=$(tail -n 1 "$work/recipe.out")
[ "$output" = "sensor-7:8080" ] || fail "the program printed '$output', not 'sensor-7:8080'"
[ "$(cat "$checkout/device.conf")" = "[network]
host=sensor-7
port=8080" ] || fail "the program left $(cat "$checkout/device.conf")"
sh "$source_root/tests/check_elf_target.sh" "$checkout/daemon" hard ||
  fail "the program is not for the target"

if grep -h 'uses -m[a-z]*-float' "$work/recipe.out" "$work/recipe.err"; then
  fail "the build warns of mixed float ABIs"
fi
for binary in usr/lib/libvexlo_utility.so.0 usr/lib/libmirelo_file.so.0 usr/bin/vexlo-param; do
  [ -f "$sysroot/$binary" ] || fail "nothing staged at /$binary"
  mipsel-linux-gnu-readelf --section-headers --wide "$sysroot/$binary" | grep -q '\.symtab' &&
    fail "/$binary is not stripped"
  echo "staged /$binary: $(wc -c <"$sysroot/$binary") bytes"
done
[ -z "$(find "$sysroot/usr/share" -path '*/man/*' -name 'vexlo*' 2>/dev/null)" ] ||
  fail "man pages were staged"
built_tests=$(find "$checkout/build/sdk" -name 'test_*' -type f -perm -u+x | head -3)
[ -z "$built_tests" ] || fail "tests were built: $built_tests"
[ ! -e "$checkout/build/sdk/bench" ] || fail "the benchmark was built"
echo "the README's SDK recipe staged the library and ran the program under qemu-mipsel: $output"
