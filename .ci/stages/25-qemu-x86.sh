#!/usr/bin/env bash
# The pixel walk's unit tests on older x86-64 processors, emulated by
# Debian's qemu-user, so that every level of the dispatch runs on any
# machine: each model's processor reports (cpuid, xgetbv) are what the
# library's dispatch and the tests' own check see. The tests of the
# variants a model lacks report SKIPPED; the test of the dispatch prints the
# variant packPixels uses, which must be the one listed for the model.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(uname -m)" != x86_64 ]; then
    echo "the x86-64 processor models are emulated on x86-64 hosts only" >&2
    exit 1
fi
scripts/install-deps --test qemu-user
build="build-qemu-x86"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DSNAPPHOTO_WERROR=ON
cmake --build "$build" -j"$(nproc)" --target pixelConversionTest packVariantsTest

# model, then the variant packPixels must use there.
models=(
    "Haswell avx2"        # AVX2, no AVX-512
    "SandyBridge ssse3"   # AVX without AVX2: a dispatch that took AVX for AVX2 fails here
    "Nehalem ssse3"       # SSSE3 and SSE4.2, no AVX
    "qemu64 reference"    # SSE3 without SSSE3
)
for entry in "${models[@]}"; do
    read -r model expected <<<"$entry"
    echo "--- qemu-x86_64 -cpu $model"
    qemu-x86_64 -cpu "$model" "$build/tests/pixelConversionTest" --gtest_brief=1
    log=$(mktemp)
    status=0
    qemu-x86_64 -cpu "$model" "$build/tests/packVariantsTest" >"$log" 2>&1 || status=$?
    grep -E "^packPixels uses |^\[ +(PASSED|SKIPPED|FAILED) +\] [0-9]+ tests" "$log" || true
    if [ "$status" -ne 0 ]; then
        cat "$log"
        rm -f "$log"
        echo "the unit tests failed under -cpu $model" >&2
        exit 1
    fi
    if ! grep -qx "packPixels uses $expected (.*)" "$log"; then
        rm -f "$log"
        echo "under -cpu $model packPixels should use $expected" >&2
        exit 1
    fi
    rm -f "$log"
done
