#!/usr/bin/env bash
# The randomised command-level tests (of snapPhoto and of snapPhoto::put)
# with more seeds and more calls than the normal suite gives them. Each seed is fixed, so a failure can be replayed
# with SNAPPHOTO_RANDOM_SEED.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps
build="build-ci"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"

scratch=$(mktemp -d)
for seed in 1 2 3 4; do
    echo "random seed $seed"
    SNAPPHOTO_LIBRARY="$PWD/$build/snapPhoto.so" SNAPPHOTO_RANDOM_SEED=$seed \
        SNAPPHOTO_RANDOM_CALLS=10000 xvfb-run -a -s "-screen 0 640x480x24" \
        tclsh8.6 tests/all.tcl -file random.test -tmpdir "$scratch"
    SNAPPHOTO_LIBRARY="$PWD/$build/snapPhoto.so" SNAPPHOTO_RANDOM_SEED=$seed \
        SNAPPHOTO_RANDOM_CALLS=10000 xvfb-run -a -s "-screen 0 640x480x24" \
        tclsh8.6 tests/all.tcl -file put.test -match 'put-10.*' -tmpdir "$scratch"
done
