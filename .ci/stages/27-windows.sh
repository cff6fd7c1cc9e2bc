#!/usr/bin/env bash
# Windows: snapPhoto.dll cross-built with MinGW-w64 against a Tcl/Tk 8.6 (and
# tcl9snapPhoto.dll against a Tcl/Tk 9.0) for Windows made from Debian's
# sources with the distributions' DLL names (scripts/windows-tcltk; kept in
# /var/cache/snapphoto between runs on one machine and rebuilt when that
# script changes), and tested under Wine and
# Xvfb by scripts/test-windows: the GoogleTest unit tests (every walk
# variant the processor runs) and the corpus replay, the Tcl-level suite,
# the soak, the installed package folder with its tool, and the checks of
# the DLL's exports and imports. Then the zip of the package folder, which
# must hold the folder as the install lays it out.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The same for Tcl/Tk 9.0 (tcl9snapPhoto.dll against tcl90.dll and
# tcl9tk90.dll), first, then 8.6, whose build the zip is made from.
scripts/test-windows --tcl 9.0 build-ci-windows9
build="build-ci-windows"
scripts/test-windows "$build"

cmake --build "$build" --target zip
version=$(sed -n 's/^project(snapPhoto VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=$build/snapPhoto$version-windows-x64.zip
listing=$(cmake -E tar tf "$zip")
for file in snapPhoto.dll pkgIndex.tcl README.txt doc/snapPhoto.html tool/snapphoto.tcl \
            tool/snapphoto.cmd tool/sample.png python/snapphoto/__init__.py \
            python/snapphoto/snapPhoto.dll; do
    if ! printf '%s\n' "$listing" | grep -qx "snapPhoto$version/$file"; then
        echo "$zip lacks snapPhoto$version/$file; it holds:" >&2
        printf '%s\n' "$listing" >&2
        exit 1
    fi
done
echo "$zip: $(printf '%s\n' "$listing" | grep -vc '/$') files"
