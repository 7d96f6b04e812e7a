#!/usr/bin/env bash
# Builds MP4Box, the benchmark's peer for MP4 joins, from a GPAC source
# release that is already on this machine (GPAC is not packaged for Debian
# bookworm), into build/gpac. Downloads nothing: unpack a release yourself and
# name its folder.
#
#   bench/build_gpac.sh GPAC_SOURCE_DIR
set -euo pipefail
src=${1:?usage: bench/build_gpac.sh GPAC_SOURCE_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$root/build/gpac
[ -x "$src/configure" ] || { echo "no GPAC configure script in $src" >&2; exit 2; }
work=$root/build/gpac-build
rm -rf "$work"
cp -a "$src" "$work"
cd "$work"
# A static MP4Box with none of GPAC's optional libraries: the join needs none.
./configure --static-bin --prefix="$prefix" >"$root/build/gpac-configure.log" 2>&1
make -j "${JOBS:-$(nproc)}" >"$root/build/gpac-make.log" 2>&1
make install >>"$root/build/gpac-make.log" 2>&1
"$prefix/bin/MP4Box" -version 2>&1 | head -n1
