# shellcheck shell=bash
# shellcheck disable=SC2154  # release, name, base, packages and source: set by the sourcing script
# Root folders of other Debian releases, made with debootstrap, for building
# and testing snapPhoto there. Sourced by scripts/debian-readme and
# scripts/debian13, which set:
#
#     release    the Debian suite (bullseye, trixie, ...)
#     name       the script's name, for messages
#     base       the folder that holds the root (root/ inside it)
#     packages   an array: the packages debootstrap installs into the root
#
# Runs as root on Debian (debootstrap and chroot need it). The packages
# come from the Debian archive that this machine's own apt sources use.
#
# The root gets only mounts of its own: a fresh proc and a tmpfs for
# /dev/shm, made in a private mount namespace that ends with the command,
# so they are gone on every exit path (see inRoot). The host's /dev or any
# other host folder is never bind-mounted into it (debootstrap makes the
# device nodes), and a root is removed only when /proc/mounts shows nothing
# mounted inside it, with rm --one-file-system, so that a delete can never
# reach the host's own files. The source tree is copied in, not mounted.

# shellcheck source=debian-mirror.sh
source "$(dirname "${BASH_SOURCE[0]}")/debian-mirror.sh"

mkdir -p "$base"
base=$(cd "$base" && pwd -P)
root=$base/root
case "$root" in
    *[[:space:]]*) echo "$name: the root's path must not contain white space: $root" >&2; exit 2 ;;
esac

# Mount points inside the root's folder (the root and one being made), as
# /proc/mounts lists them.
mountsInside() {
    awk -v root="$base" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/mounts
}

unmountAll() {
    local point
    # Deepest first, so that nested mounts come off before their parents.
    for point in $(mountsInside | sort -r); do
        umount "$point" 2>/dev/null || umount -l "$point" || true
    done
}

removeRoot() {
    local dir=$1
    [ -e "$dir" ] || return 0
    local left
    left=$(awk -v root="$dir" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/mounts)
    if [ -n "$left" ]; then
        echo "$name: not removing $dir: still mounted inside it:" >&2
        echo "$left" >&2
        return 1
    fi
    rm -rf --one-file-system "$dir"
}

# Makes the root unless one with the same release and package list is there
# already (the list is kept in the root; a root with another list is made
# anew).
makeRoot() {
    local wanted
    wanted="$release ${packages[*]}"
    if [ -e "$root/.snapphoto-ready" ] && [ "$(cat "$root/.snapphoto-ready")" = "$wanted" ]; then
        return 0
    fi
    local mirror fresh=$base/root.new
    mirror=$(debianMirror)
    echo "$name: creating the Debian $release root in $root from $mirror"
    if ! command -v debootstrap >/dev/null; then
        scripts/install-deps debootstrap
    fi
    removeRoot "$fresh"
    removeRoot "$root"
    local started=$SECONDS
    # debootstrap mounts proc and sysfs of its own inside while it installs;
    # whatever it leaves behind comes off here or in the exit trap.
    # A release newer than this debootstrap is made like unstable.
    local script=()
    [ -e "/usr/share/debootstrap/scripts/$release" ] || script=(/usr/share/debootstrap/scripts/sid)
    debootstrap --variant=minbase --include="$(IFS=,; echo "${packages[*]}")" \
        "$release" "$fresh" "$mirror" "${script[@]}"
    unmountAll
    # apt inside the root reads the archive as the host does: the host's
    # settings for it (such as not checking the age of a snapshot's lists)
    # go along.
    local setting
    for setting in /etc/apt/apt.conf.d/*; do
        [ -f "$setting" ] || continue
        grep -q '^Acquire::' "$setting" && cp "$setting" "$fresh/etc/apt/apt.conf.d/"
    done
    mv "$fresh" "$root"
    echo "$wanted" > "$root/.snapphoto-ready"
    echo "$name: root created in $((SECONDS - started)) s ($(du -sh --one-file-system "$root" | cut -f1))"
}

# Runs a command inside the root, with a clean environment, in mount,
# process and network namespaces of its own:
# - the root's two mounts, a fresh proc (which shows the processes of this
#   namespace, as LeakSanitizer needs) and a tmpfs on /dev/shm, are made in
#   the private mount namespace: the host never sees them, and they go
#   away with the namespace however the command ends;
# - every process started inside, such as an X server that outlives its
#   xvfb-run, ends with the command; the shell that mounts stays the
#   namespace's first process and waits for the command, since a command
#   that were that process would get no signal from its children (an X
#   server tells xvfb-run that it is ready with one, unless the parent is
#   process 1);
# - the tests' X servers cannot collide with the host's (X display sockets
#   are per network namespace, and the root's /tmp does not show the host's
#   display locks).
# With --network as the first argument, the command keeps the host's
# network (for apt-get) and starts no X server.
inRoot() {
    local net=--net
    if [ "${1:-}" = --network ]; then
        net=""
        shift
    fi
    mkdir -p "$root/proc" "$root/dev/shm"
    # shellcheck disable=SC2086  # $net is one option or none
    unshare --mount --propagation private --pid $net --fork --kill-child \
        /bin/sh -euc '
            root=$1; shift
            mount -t proc proc "$root/proc"
            mount -t tmpfs -o mode=1777,size=8g tmpfs "$root/dev/shm"
            chroot "$root" "$@"' sh "$root" \
        /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# A fresh copy of the source tree in the root's /src/snapPhoto: the tracked
# files and new ones that git does not ignore, as they are in the work tree
# now.
copySource() {
    rm -rf --one-file-system "$root/src/snapPhoto"
    mkdir -p "$root/src/snapPhoto"
    git -C "$source" ls-files -z --cached --others --exclude-standard |
        xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
        tar -C "$source" --null -T - -cf - | tar -C "$root/src/snapPhoto" -xf -
}

# The usual options: --remove, --prepare and --shell; anything else is left
# to the script.
handleOptions() {
    case "${1:-}" in
        --remove)
            unmountAll
            removeRoot "$base/root.new"
            removeRoot "$root"
            exit 0 ;;
        --prepare)
            makeRoot
            exit 0 ;;
        --shell)
            makeRoot
            inRoot /bin/bash -l
            exit 0 ;;
        "") ;;
        *) echo "usage: scripts/$name ?--prepare|--shell|--remove?" >&2; exit 2 ;;
    esac
}

trap unmountAll EXIT
trap 'unmountAll; exit 130' INT
trap 'unmountAll; exit 143' TERM
