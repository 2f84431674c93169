// walk_record_bench.cpp -- the walk's record of moved entries (app/walk/walk_record.cpp) as a run
// fills it when every entry of a large folder moves into one other folder: per entry the room
// made, the key (folder, new name) and the folder's own key added, then each key asked again as
// the walk lists that folder. All keys share one folder id, so only the hash of the names keeps
// the probes short: the time per entry stays nearly flat from 5,000 to 40,000 entries (the
// fitted complexity is N or N lg N, the caches' share), where a hash of the folder alone makes
// every probe pass all the keys before it and the fit N^2.
// Run: build/release/bench/walk_record_bench (bench/README.md). Not part of the test suite.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "walk/walk_record.h"

namespace {

// The names of a folder of photos, 16 bytes each, as bench/rename/ makes them.
std::vector<std::string> Names(int64_t count) {
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(count));
    char name[32];
    for (int64_t i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "%06lld_photo.txt", static_cast<long long>(i));
        names.push_back(name);
    }
    return names;
}

void MovedIntoOneFolder(benchmark::State& state) {
    const std::vector<std::string> names = Names(state.range(0));
    const FolderId target{0x803, 1234567};
    for (auto _ : state) {
        WalkRecord moved;
        for (const std::string& name : names) {
            const int32_t length = static_cast<int32_t>(name.size());
            if (!moved.Reserve(length, 2)) {
                state.SkipWithError("out of memory");
                return;
            }
            moved.Add(target, name.data(), length);
            moved.Add(target, "", 0);
        }
        int64_t found = 0;
        for (const std::string& name : names) {
            found += moved.Contains(target, name.data(), static_cast<int32_t>(name.size()));
        }
        if (found != state.range(0)) {
            state.SkipWithError("a moved entry was not found again");
            return;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetComplexityN(state.range(0));
    state.counters["per_entry"] = benchmark::Counter(
        static_cast<double>(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(MovedIntoOneFolder)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

BENCHMARK_MAIN();
