#!/usr/bin/env bash
# build.sh -- builds rxmove natively in build/program (installing the compiler and CMake when
# they are missing) and prints the path of the binary.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake ninja-build g++ >&2
cmake -S . -B build/program -G Ninja -DCMAKE_BUILD_TYPE=Release -DRXMOVE_TESTS=OFF -DRXMOVE_BENCH=OFF >/dev/null
cmake --build build/program --target rxmove >/dev/null
echo "$PWD/build/program/app/rxmove"
