#!/usr/bin/env bash
# Builds the release configuration and runs its whole suite inside a Debian
# chroot of another release (trixie: FFmpeg 7.1; sid: the newest), so one
# source is proven against each distribution's FFmpeg and compiler.
#
#     scripts/chroot_test.sh trixie|sid [command...]
#
# With a command, runs that instead in the chroot's copy of the source
# (/kestrin/src; the build folder is /kestrin/build).
#
# The chroot is made once with debootstrap from Debian's archive and kept in
# build/chroot/SUITE; it is made again only when the package list it was made
# with (scripts/deps.sh --list) changes. /proc and /dev are bound into it for
# the run alone (with /dev/pts, for the command's terminal tests) and unbound
# on every exit, so that no later `rm -r` of build/ can reach the host's
# device nodes.
set -euo pipefail
cd "$(dirname "$0")/.."
suite=${1:?usage: scripts/chroot_test.sh trixie|sid [command...]}
shift
jobs=${JOBS:-4}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
base=$PWD/build/chroot
root=$base/$suite
log=$base/$suite.log
mkdir -p "$base"

# One run at a time per chroot: two would share its mounts.
exec 9>"$base/$suite.lock"
flock 9

mounts=()
unmount_all() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}"
    done
    mounts=()
}
trap unmount_all EXIT
trap 'exit 130' INT TERM

bind() { # source, target inside the chroot
    mkdir -p "$root$2"
    if [ "$2" = / ]; then
        # The chroot's root a mount point of its own, as a system's is, for
        # the tests that make a mount namespace (unshare).
        mount --bind "$root" "$root"
    elif [ "$1" = proc ]; then
        mount -t proc proc "$root$2"
    else
        mount --bind "$1" "$root$2"
    fi
    mounts+=("$root$2")
}

mounted_under_root() {
    findmnt -rn -o TARGET | grep "^$root\(/\|$\)" || true
}

# Holding the lock, any mount left under the chroot is a killed run's.
while read -r target; do
    [ -n "$target" ] && { umount "$target" 2>/dev/null || umount -l "$target"; }
done < <(mounted_under_root | sort -r)

scripts/deps.sh debootstrap

read -r -a packages <<<"$(scripts/deps.sh --list)"
wanted="$suite ${packages[*]}"
stamp=$root/.kestrin-packages

if [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
    echo "chroot $suite: making it in $root (log: $log)"
    if [ -n "$(mounted_under_root)" ]; then
        echo "chroot $suite: something is still mounted under $root; unmount it first" >&2
        exit 1
    fi
    rm -rf --one-file-system "$root"
    debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$log" 2>&1 ||
        { tail -20 "$log" >&2; exit 1; }
    # Unstable's Release file may be past its Valid-Until between pushes.
    if [ "$suite" = sid ]; then
        echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99kestrin"
    fi
    echo "deb $mirror $suite main" >"$root/etc/apt/sources.list"
    bind proc /proc
    bind /dev /dev
    bind /dev/pts /dev/pts
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
        sh -c "apt-get update -qq && apt-get install -y -qq --no-install-recommends ${packages[*]}" \
        >>"$log" 2>&1 || { tail -20 "$log" >&2; exit 1; }
    chroot "$root" apt-get clean
    unmount_all
    echo "$wanted" >"$stamp"
fi

# The source as git sees it (tracked and untracked, not ignored). A file
# whose bytes changed is written anew, so it is newer than whatever was built
# from it, and an unchanged one keeps its time, so the chroot's build stays
# incremental; files gone are removed. The copy's own build/ (a benchmark's,
# say) stays.
src=$root/kestrin/src
fresh=$root/kestrin/fresh
rm -rf "$fresh" && mkdir -p "$src" "$fresh"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -C "$fresh" -xf -
(cd "$src" && find . -path ./build -prune -o ! -type d -print0) |
    while IFS= read -r -d '' f; do [ -e "$fresh/$f" ] || rm -f "$src/$f"; done
(cd "$fresh" && find . ! -type d -print0) |
    while IFS= read -r -d '' f; do
        if ! cmp -s "$fresh/$f" "$src/$f"; then
            mkdir -p "$(dirname "$src/$f")"
            rm -f "$src/$f"
            cp -P "$fresh/$f" "$src/$f"
        fi
    done
rm -rf "$fresh"

bind "$root" /
bind proc /proc
bind /dev /dev
bind /dev/pts /dev/pts
echo "chroot $suite: $(chroot "$root" sh -c '. /etc/os-release; echo "$PRETTY_NAME"'), FFmpeg $(chroot "$root" pkg-config --modversion libavformat) (libavformat)"
run() {
    chroot "$root" env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
if [ $# -gt 0 ]; then
    run sh -c 'cd /kestrin/src && exec "$@"' sh "$@"
    exit
fi
run bash -c "set -e
        cd /kestrin
        cmake -S src -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        cmake --build build -j $jobs >build.log 2>&1 || { tail -50 build.log; exit 1; }
        cd build
        # The Node binding's tests install its dependency from the npm
        # registry; where the chroot cannot reach it, they are left to the
        # host's suite (they do not depend on FFmpeg), and said so.
        skip=
        if ! timeout 30 npm ping --loglevel=silent >/dev/null 2>&1; then
            echo 'chroot $suite: the npm registry is out of reach here; the Node tests (label node) run in the host suite only'
            skip='-LE node'
        fi
        ctest --output-on-failure -j $jobs \$skip"
