#!/usr/bin/env bash
# test.sh -- builds and runs the whole test suite, installing what is missing:
#   1. unit and end-to-end tests of the native build,
#   2. the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
#   3. further stages (Windows build under Wine, packaging, fuzzing) listed below.
# Each stage prints one short block (what ran, how many passed, failed and were skipped, why they
# were skipped); the full logs are kept in build/logs/. The closing line counts every stage, and
# the exit status is 1 when anything failed. JOBS=N limits the parallel jobs (default: all cores).
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
    libpcre2-dev libre2-dev python3 || exit 1
# The end-to-end fault tests run the program under memcheck and strace, and as an unprivileged
# user; the preview tests trace it to show that it makes no writing call. Where the kernel has no
# case-insensitive file system of its own, the tests mount theirs through FUSE.
need_packages valgrind util-linux strace dosfstools e2fsprogs fuse3 libfuse3-dev || exit 1
jobs=${JOBS:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
logs=build/logs
rm -rf "$logs"
mkdir -p "$logs"
counts=$logs/counts  # one line "passed failed skipped" per stage

# begin NAME TEXT: the first line of a stage's block; end NAME STATUS KIND FILE: the rest of it,
# read from the stage's results (--junit FILE from ctest, --text FILE from a shell test) and the
# exit status of its command.
begin() {
    echo "== $1: $2"
    stage_start=$SECONDS
}
end() {
    python3 scripts/stage-summary.py "$3" "$4" --status "$2" --log "$logs/$1.log" \
        --counts "$counts"
    echo "   took $((SECONDS - stage_start)) s"
}

# ctest_stage NAME BUILD-DIR CMAKE-OPTION...: configures and builds BUILD-DIR, runs its tests.
# A failed configure or build leaves no results, which the block counts as one failure.
ctest_stage() {
    local name=$1 dir=$2
    shift 2
    local log=$logs/$name.log
    local status=0
    if cmake -S . -B "$dir" -G Ninja "$@" >"$log" 2>&1 && cmake --build "$dir" >>"$log" 2>&1; then
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" \
            --output-junit "$PWD/$logs/$name.xml" >>"$log" 2>&1 || status=$?
    else
        status=$?
        echo "   the configure or the build failed"
    fi
    end "$name" "$status" --junit "$logs/$name.xml"
}

# The plain build makes the program only: each stage asks for the parts it runs. The native stage
# builds the engine benchmark too, so that a change that breaks it shows here.
begin native "unit and end-to-end tests of the release build in build/release"
ctest_stage native build/release -DCMAKE_BUILD_TYPE=Release -DRXMOVE_TESTS=ON -DRXMOVE_BENCH=ON \
    -DRXMOVE_FUZZ=OFF

begin sanitizer "the same tests built with ASan and UBSan in build/sanitize"
ctest_stage sanitizer build/sanitize -DCMAKE_BUILD_TYPE=Debug -DRXMOVE_SANITIZE=ON \
    -DRXMOVE_TESTS=ON -DRXMOVE_BENCH=OFF -DRXMOVE_FUZZ=OFF

# Further stages.
begin windows "end-to-end tests of rxmove.exe (build/windows) under Wine"
rm -f build/wine-tests/results.xml
status=0
bash scripts/test-windows.sh >"$logs/windows.log" 2>&1 || status=$?
cp build/wine-tests/results.xml "$logs/windows.xml" 2>/dev/null
end windows "$status" --junit "$logs/windows.xml"

begin packaging "plain CMake build, install, .deb and .zip; the scripts as a user who is not root"
status=0
bash tests/package_test.sh >"$logs/packaging.log" 2>&1 || status=$?
bash tests/scripts_test.sh >>"$logs/packaging.log" 2>&1 || status=$?
end packaging "$status" --text "$logs/packaging.log"

begin fuzz "libFuzzer harnesses with ASan and UBSan in build/fuzz, ${FUZZ_SECONDS:-60} s each"
bash scripts/test-fuzz.sh >"$logs/fuzz.log" 2>&1
end fuzz $? --text "$logs/fuzz.log"

# One closing line over every stage; CI reads it.
read -r passed failed skipped < <(awk '{ p += $1; f += $2; s += $3 }
    END { print p + 0, f + 0, s + 0 }' "$counts")
echo "all stages: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
