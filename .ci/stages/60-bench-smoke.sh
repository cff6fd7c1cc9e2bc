#!/usr/bin/env bash
# Builds the benchmarks and runs the pixel walk's for a moment each, and the
# Python benchmark once on a small photo, so that they keep building and
# running. Times are not checked: the machine is shared and a benchmark is
# not a test.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DSNAPPHOTO_BUILD_BENCHMARKS=ON -DBUILD_TESTING=OFF -DSNAPPHOTO_WERROR=ON
cmake --build build-bench -j"$(nproc)" --target packPixelsBench benchCopy snapPhoto
build-bench/bench/packPixelsBench --benchmark_min_time=0.001 \
    --benchmark_filter='memcpy/2000/4|walk/.*/(rgba|bgr|rgbargba)/reverse/2000|shape/.*/bgr/reverse/(1024x1024|4x262144)'
# The photo shapes, once, at 128x128 pixels and its narrow shapes.
xvfb-run -a -s "-screen 0 640x480x24" tclsh8.6 bench/shapesBench.tcl build-bench/snapPhoto.so 1 16384
# snapPhoto::put beside Tk's own ways in and Pillow, once, on small photos.
xvfb-run -a -s "-screen 0 640x480x24" tclsh8.6 bench/putBench.tcl build-bench/snapPhoto.so 1 200

# The Python benchmark on a small photo, once (Debian's python3 with the
# packages that scripts/test installs).
SNAPPHOTO_LIBRARY="$PWD/build-bench/snapPhoto.so" PYTHONPATH="$PWD/python" PYTHONDONTWRITEBYTECODE=1 \
    xvfb-run -a /usr/bin/python3 bench/pythonBench.py --side 200 --get-side 20 --rounds 1
