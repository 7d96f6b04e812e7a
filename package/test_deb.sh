#!/usr/bin/env bash
# Makes the Debian package from a build, checks its contents and fields, and
# runs what it holds from a folder it is unpacked into. It is never installed.
# Usage: test_deb.sh BUILD_DIR VERSION
set -euo pipefail
build=$(realpath "$1")
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log") ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$work/kestrin_${version}_amd64.deb
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work")"

# What the package must hold, as dpkg-deb lists it.
dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' >"$work/list"
for entry in \
    ./usr/bin/kestrin \
    ./usr/include/kestrin.h \
    ./usr/lib/libkestrin.so.1.0.0 \
    "./usr/lib/libkestrin.so.1 -> libkestrin.so.1.0.0" \
    "./usr/lib/libkestrin.so -> libkestrin.so.1" \
    ./usr/lib/pkgconfig/kestrin.pc \
    ./usr/lib/cmake/kestrin/kestrinConfig.cmake \
    ./usr/lib/cmake/kestrin/kestrinConfigVersion.cmake \
    ./usr/lib/cmake/kestrin/kestrin-targets.cmake \
    ./usr/share/man/man1/kestrin.1.gz \
    ./usr/share/doc/kestrin/copyright \
    ./usr/lib/python3/dist-packages/kestrin/__init__.py \
    ./usr/lib/python3/dist-packages/kestrin/py.typed; do
    grep -qxF "$entry" "$work/list" || fail "the package lacks $entry"
done

field() { dpkg-deb -f "$deb" "$1"; }
# The licence as Debian keeps it: the MIT text of LICENSE under an Expat
# paragraph of the machine-readable copyright format.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/kestrin/copyright >"$work/copyright"
grep -qx 'Files: \*' "$work/copyright" && grep -qx 'License: Expat' "$work/copyright" ||
    fail "copyright lacks its Files or License field: $(cat "$work/copyright")"
diff <(sed -n '/^License: Expat$/,$p' "$work/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//') \
    "$(dirname "$0")/../LICENSE" >"$work/licence.diff" ||
    fail "copyright's licence text differs from LICENSE: $(cat "$work/licence.diff")"
[ "$(field Package)" = kestrin ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || fail "Maintainer or Description empty"

root=$work/root
dpkg-deb -x "$deb" "$root"
lib=$root/usr/lib
export LD_LIBRARY_PATH=$lib

# Every library the program and the shared object need, other than the
# package's own, comes from an installed Debian package the package depends on.
depends=$(field Depends)
for object in "$root/usr/bin/kestrin" "$lib/libkestrin.so.1"; do
    for needed in $(readelf -d "$object" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        [ "$needed" = libkestrin.so.1 ] && continue
        path=$(ldd "$object" | awk -v n="$needed" '$1 == n { print $3 }')
        [ -n "$path" ] || fail "$needed of $object not found"
        # dpkg knows a file by the path its package put it at, which on a
        # merged /usr may be the link's or the target's.
        owner=$(dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1 || true)
        [ -n "$owner" ] || owner=$(dpkg -S "$(realpath "$path")" 2>/dev/null | head -n 1 | cut -d: -f1 || true)
        [ -n "$owner" ] || fail "no installed package holds $path ($needed)"
        [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
            fail "Depends ($depends) lacks $owner, which holds $needed"
    done
done

# The unpacked program runs with the unpacked library.
# (Outputs are read whole first: grep -q leaving early would fail the pipe.)
loaded=$(ldd "$root/usr/bin/kestrin")
grep -q "libkestrin.so.1 => $lib/" <<<"$loaded" || fail "kestrin does not load $lib/libkestrin.so.1"
shown=$("$root/usr/bin/kestrin" --version)
grep -q "^$version (libavformat" <<<"$shown" || fail "unpacked kestrin --version: $shown"

source "$(dirname "$0")/../tests/support/clips.sh"
for name in a b; do
    make_clip "$work/$name.mp4"
done
"$root/usr/bin/kestrin" join -o "$work/joined.mkv" "$work/a.mp4" "$work/b.mp4" >"$work/join.log" 2>&1 ||
    { cat "$work/join.log"; fail "unpacked kestrin join"; }
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/joined.mkv")
awk -v s="$seconds" 'BEGIN { exit !(s > 1.9 && s < 2.1) }' || fail "joined file lasts $seconds s"

# The Python package, the pkg-config file and the manual page as unpacked.
PYTHONPATH=$root/usr/lib/python3/dist-packages python3 -c \
    "import kestrin, sys; sys.exit(not kestrin.check(['$work/a.mp4', '$work/b.mp4'])['compatible'])" ||
    fail "the packaged Python binding does not check"
[ "$(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --variable=libdir kestrin)" -ef "$lib" ] ||
    fail "kestrin.pc does not point at its own library folder"
page=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/kestrin.1.gz")
grep -q '^EXIT STATUS' <<<"$page" || fail "the packaged manual page does not render"
echo "package: $(basename "$deb"), Depends: $depends"
