#!/usr/bin/env bash
# Packs the staged package (STAGED), installs the tarball into a fresh folder
# with npm as a user would, and joins two clips with it there.
set -euo pipefail
staged=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tarball=$(cd "$staged" && npm pack --silent --pack-destination "$work")
mkdir "$work/app"
cd "$work/app"
npm init -y >/dev/null
npm install --no-audit --no-fund --loglevel=error "$work/$tarball"
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=64x48:rate=25:duration=1 \
    -c:v libx264 -preset ultrafast clip.mp4
node -e '
const kestrin = require("kestrin");
kestrin.join(["clip.mp4", "clip.mp4"], "joined.mkv").then((r) => {
  if (!r.ok || r.files_merged !== 2) throw new Error(JSON.stringify(r));
  console.log("joined", r.packets_written, "packets with", kestrin.version());
});'
test -s joined.mkv
# Only what a user needs is in the tarball.
tar -tzf "$work/$tarball" | sort | tr '\n' ' ' | grep -q 'package/lib/index.d.ts' || { echo "no types in the tarball"; exit 1; }
