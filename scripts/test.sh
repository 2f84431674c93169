#!/usr/bin/env bash
# test.sh -- builds and runs the whole test suite, installing what is missing:
#   1. unit and end-to-end tests of the native build,
#   2. the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
#   3. further stages (Windows build under Wine, fuzzing) listed below.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
    libpcre2-dev libre2-dev
# The end-to-end fault tests run the program under memcheck and as an unprivileged user; the
# preview tests trace it to show that it makes no writing call.
need_packages valgrind util-linux strace
jobs=$(nproc)
# Every ctest run's output is kept too, for the closing count of all stages.
mkdir -p build
results=build/test-results.log
: >"$results"

echo "== native build and tests"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRXMOVE_TESTS=ON >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs" | tee -a "$results"

echo "== sanitizer build and tests"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRXMOVE_SANITIZE=ON \
    -DRXMOVE_BENCH=OFF >/dev/null
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure -j "$jobs" | tee -a "$results"

# Further stages.
bash scripts/test-windows.sh | tee -a "$results"
bash scripts/test-fuzz.sh

# One closing line over the three ctest runs (native, sanitizer, Windows under Wine); a skipped
# test is one that does not apply to that build, such as a Windows-only case on Linux.
total=$(awk '/tests failed out of/ { n += $NF } END { print n + 0 }' "$results")
failed=$(awk '/tests failed out of/ { n += $4 } END { print n + 0 }' "$results")
skipped=$(grep -c '(Skipped)$' "$results" || true)
echo "all stages: $((total - failed - skipped)) passed, $failed failed, $skipped skipped"
