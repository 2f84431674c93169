#!/usr/bin/env bash
# test-fuzz.sh -- builds the libFuzzer harnesses of fuzz/ with clang++, ASan and UBSan, and runs
# each for about a minute (FUZZ_SECONDS) from its seed corpus in fuzz/corpus/. Fails on any crash,
# failed check or slow call; the input that caused it is kept in build/fuzz/artifacts/. Prints
# "ok   HARNESS" or "FAIL HARNESS" per harness and closes with "N passed, N failed, 0 skipped".
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake ninja-build clang libclang-rt-14-dev libpcre2-dev
seconds=${FUZZ_SECONDS:-60}
build=build/fuzz

echo "== fuzzing (${seconds}s per harness)"
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRXMOVE_FUZZ=ON -DRXMOVE_SANITIZE=ON -DRXMOVE_TESTS=OFF -DRXMOVE_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_compile fuzz_execute fuzz_replace
mkdir -p "$build/artifacts"
pids=()
for harness in compile execute replace; do
    # A working corpus of its own, so that a run never writes into the sources.
    corpus="$build/corpus/$harness"
    mkdir -p "$corpus"
    "$build/fuzz/fuzz_$harness" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
        -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$harness-" "$corpus" "fuzz/corpus/$harness" \
        >"$build/$harness.log" 2>&1 &
    pids+=($!)
done
failed=0
i=0
for harness in compile execute replace; do
    if wait "${pids[$i]}"; then
        echo "ok   fuzz_$harness: $(grep -E '^stat::number_of_executed_units' "$build/$harness.log" |
            awk '{print $2}') runs, no failure"
    else
        echo "FAIL fuzz_$harness; log: $build/$harness.log"
        grep -E -A3 'fuzz check failed|ERROR: |SUMMARY' "$build/$harness.log" | head -20 || true
        failed=$((failed + 1))
    fi
    i=$((i + 1))
done
echo "$((3 - failed)) passed, $failed failed, 0 skipped"
[ "$failed" -eq 0 ]
