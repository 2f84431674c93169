#!/usr/bin/env bash
# build.sh -- builds rxmove natively in build/program (installing the compiler and CMake when
# they are missing) and prints the path of the binary, build/program/app/rxmove. The build's
# output goes to build/program/build.log; its end is shown when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake ninja-build g++ >&2
log=build/program/build.log
mkdir -p build/program
if ! { cmake -S . -B build/program -G Ninja -DCMAKE_BUILD_TYPE=Release -DRXMOVE_TESTS=OFF \
        -DRXMOVE_BENCH=OFF -DRXMOVE_FUZZ=OFF &&
        cmake --build build/program --target rxmove; } >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "build.sh: the build failed; the whole log is $PWD/$log" >&2
    exit 1
fi
echo "$PWD/build/program/app/rxmove"
