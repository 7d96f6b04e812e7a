#!/usr/bin/env bash
# Installs what building and testing need from Debian, only when missing.
# `deps.sh --list` prints the release suite's packages (without the host's
# sanitizer toolchain) for the Debian chroots to install.
set -euo pipefail
release=(cmake make g++ pkg-config libgtest-dev libavformat-dev libavcodec-dev libavutil-dev
         ffmpeg nlohmann-json3-dev locales-all python3 libcli11-dev
         dpkg-dev man-db python3-venv python3-setuptools python3-wheel fonts-dejavu-core
         mkvtoolnix flac python3-mypy strace file)
if [ "${1:-}" = --list ]; then
    echo "${release[@]}" nodejs npm
    exit 0
fi
packages=("${release[@]}" clang-14 libclang-rt-14-dev "$@")
# The Node binding's tests need node and npm; a machine that has them from
# elsewhere keeps its own.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    packages+=(nodejs npm)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
