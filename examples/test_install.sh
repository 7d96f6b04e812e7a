#!/usr/bin/env bash
# Installs a build of kestrin into a fresh prefix, then builds and runs the
# example against that copy: once with pkg-config, once with find_package.
# Usage: test_install.sh BUILD_DIR EXAMPLES_DIR
set -euo pipefail
build=$(realpath "$1")
examples=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
# The library folder may be lib or a multiarch one, as GNUInstallDirs chose.
pc=$(find "$prefix" -name kestrin.pc -path '*/pkgconfig/*')
[ -n "$pc" ] || fail "kestrin.pc not installed"
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir kestrin)
[ -f "$prefix/include/kestrin.h" ] || fail "header not installed"
[ "$(readlink "$libdir/libkestrin.so")" = libkestrin.so.1 ] || fail "libkestrin.so does not link to the soname"
[ -L "$libdir/libkestrin.so.1" ] && [ -f "$libdir/libkestrin.so.1" ] || fail "libkestrin.so.1 missing"
[ -f "$libdir/cmake/kestrin/kestrinConfig.cmake" ] || fail "package config not installed"

# The installed program finds the installed library by itself.
"$prefix/bin/kestrin" --version | grep -q '^1\.0\.0 (libavformat' || fail "installed kestrin does not run"

source "$(dirname "$0")/../tests/support/clips.sh"
for name in a b; do
    make_clip "$work/$name.mp4"
done

run_example() { # program output
    "$1" "$work/a.mp4" "$work/b.mp4" "$2" >"$work/log" || { cat "$work/log"; fail "$1 failed"; }
    tail -n 1 "$work/log" | grep -q '"state":3,"ok":true' || fail "$1 did not report a done job"
    "$prefix/bin/kestrin" probe "$2" >/dev/null || fail "$2 is not readable"
}

# pkg-config
mkdir "$work/pc"
cc -std=c99 -Wall -Wextra -Werror "$examples/join_two.c" -o "$work/pc/join_two" \
    $(pkg-config --cflags --libs kestrin) -Wl,-rpath,"$libdir"
run_example "$work/pc/join_two" "$work/pc.mkv"
echo "pkg-config: $(pkg-config --cflags --libs kestrin)"

# find_package
cmake -S "$examples" -B "$work/fp" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/fp" >/dev/null
run_example "$work/fp/join_two" "$work/fp.mp4"
echo "find_package: kestrin::kestrin from $libdir/cmake/kestrin"
