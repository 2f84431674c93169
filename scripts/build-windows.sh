#!/usr/bin/env bash
# build-windows.sh -- cross-builds rxmove.exe, the 32-bit Windows console program, in build/windows
# with the MinGW-w64 toolchain (installed when missing) and prints the path of the program,
# build/windows/app/rxmove.exe. With --zip it also packs rxmove.exe and its usage text into
# build/windows/rxmove-VERSION-win32.zip (with LICENSE.txt) and prints that path on a second line. The build's output
# goes to build/windows/build.log (shown in part only when the build fails). WINDOWS_BUILD=DIR
# builds in DIR instead (tests/package_test.sh builds a second .zip to compare). Tested under Wine
# by scripts/test-windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
zip=0
case "${1:-}" in
    --zip) zip=1 ;;
    "") ;;
    *) echo "usage: bash scripts/build-windows.sh [--zip]" >&2; exit 2 ;;
esac
source scripts/deps.sh
packages=(cmake ninja-build g++-mingw-w64-i686)
[ "$zip" -eq 0 ] || packages+=(zip)  # packs the .zip (packaging/windows/repack-zip.cmake)
need_packages "${packages[@]}" >&2
build=${WINDOWS_BUILD:-build/windows}
log=$build/build.log
mkdir -p "$build"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" &&
        cmake --build "$build" --target rxmove &&
        if [ "$zip" -eq 1 ]; then (cd "$build" && cpack -G ZIP); fi; } >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "build-windows.sh: the build failed; the whole log is $(cd "$build" && pwd)/build.log" >&2
    exit 1
fi
echo "$(cd "$build" && pwd)/app/rxmove.exe"
if [ "$zip" -eq 1 ]; then
    sed -n 's/^CPack: - package: \(.*\.zip\) generated\.$/\1/p' "$log"
fi
