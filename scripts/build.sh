#!/usr/bin/env bash
# build.sh -- builds rxmove natively in build/release (installing the compiler and CMake when
# they are missing) and prints the path of the binary.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake ninja-build g++ >&2
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRXMOVE_TESTS=OFF -DRXMOVE_BENCH=OFF >/dev/null
cmake --build build/release --target rxmove >/dev/null
echo "$PWD/build/release/app/rxmove"
