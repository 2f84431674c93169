#!/usr/bin/env bash
# build-windows.sh -- cross-builds rxmove.exe, the 32-bit Windows console program, in build/windows
# with the MinGW-w64 toolchain (installed when missing) and prints the path of the program.
# Tested under Wine by scripts/test-windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake ninja-build g++-mingw-w64-i686 >&2
cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" >/dev/null
cmake --build build/windows --target rxmove >&2
echo "$PWD/build/windows/app/rxmove.exe"
