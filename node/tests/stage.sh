#!/usr/bin/env bash
# Copies the package (SOURCE) into DEST and installs its dependencies there,
# once: again only when package.json changes.
set -euo pipefail
source=$1 dest=$2
mkdir -p "$dest"
rm -rf "$dest/lib" "$dest/tests"
cp -r "$source/lib" "$source/tests" "$dest/"
if ! cmp -s "$source/package.json" "$dest/package.json" || [ ! -d "$dest/node_modules/koffi" ]; then
    cp "$source/package.json" "$dest/package.json"
    (cd "$dest" && npm install --no-audit --no-fund --loglevel=error)
fi
