#!/usr/bin/env bash
# The pixel walk on 64-bit ARM: cross-built with Debian's g++-aarch64-linux-gnu
# (cmake/aarch64-linux-gnu.cmake) and tested under qemu-user. CTest runs the
# GoogleTest unit tests (the differential test of every walk variant among
# them) and a replay of the fuzz corpus, each program through qemu-aarch64.
# The extension itself needs Tk and is not part of this build.
#
# Tcl's arm64 library comes from Debian's multiarch packages, which needs
# arm64 among dpkg's architectures; the headers are the host's.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "adding arm64 to dpkg's architectures"
    $sudo dpkg --add-architecture arm64
    # A new architecture's package lists come with the next update;
    # install-deps updates only when something is missing, which
    # libtcl8.6:arm64 then is.
fi
scripts/install-deps --test g++-aarch64-linux-gnu qemu-user libclang-rt-14-dev libtcl8.6:arm64

build="build-arm64"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DSNAPPHOTO_WERROR=ON
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure
