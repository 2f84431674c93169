#!/usr/bin/env bash
# regex_ratios.sh -- builds bench/regex_bench.cpp in release mode, runs it once and prints how
# many times faster rxmove's engine is than each peer, per pattern and as a geometric mean.
# Every benchmark is repeated (REPETITIONS, default 5) and its fastest repetition counts: on a
# shared machine another tenant's load only ever adds time, to whichever engine it happens to
# meet. Options go to the benchmark (e.g. --benchmark_min_time=2). Not part of the test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/deps.sh"
need_packages cmake ninja-build g++ libbenchmark-dev libpcre2-dev libre2-dev python3 >&2
build="$root/build/regex-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRXMOVE_BENCH=ON \
    -DRXMOVE_TESTS=OFF -DRXMOVE_FUZZ=OFF >/dev/null
cmake --build "$build" --target regex_bench >/dev/null
json="$build/regex_bench.json"
"$build/bench/regex_bench" --benchmark_out="$json" --benchmark_out_format=json \
    --benchmark_repetitions="${REPETITIONS:-5}" --benchmark_report_aggregates_only=false "$@" >&2

python3 - "$json" <<'EOF'
import json, math, sys

runs = json.load(open(sys.argv[1]))["benchmarks"]
time = {}    # (family, engine, pattern) -> CPU time in ns of one pass over all names
whole = {}   # same key -> names the engine found covered whole (must agree between engines)
size = {}    # worst cases: (family, engine, case@length) -> bytes of the pattern
runs = [run for run in runs if run.get("run_type", "iteration") == "iteration"]
for run in runs:
    family, engine, pattern = run.get("run_name", run["name"]).split("/", 2)
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
    key = (family, engine, pattern)
    time[key] = min(time.get(key, math.inf), run["cpu_time"] * scale)  # fastest repetition
    whole[key] = run.get("whole")
    size[key] = run.get("pattern")

patterns = [p for (f, e, p) in time if f == "match" and e == "rxmove"]

def ratio(family, engine, pattern, ours="rxmove", our_family=None):
    return time[(family, engine, pattern)] / time[(our_family or family, ours, pattern)]

def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))

columns = [  # (label, ratio for a pattern)
    ("a:PCRE2", lambda p: ratio("compile_match", "pcre2", p)),
    ("a:std", lambda p: ratio("compile_match", "std_regex", p)),
    ("b:PCRE2", lambda p: ratio("match", "pcre2", p)),
    ("b:JIT", lambda p: ratio("match", "pcre2_jit", p)),
    ("b:RE2", lambda p: ratio("match", "re2", p)),
    ("c:std", lambda p: ratio("match", "std_regex", p)),
]
print("Peer time / rxmove time over 10,000 names (above 1: rxmove is faster)")
print("a: compile + match per name; b, c: compiled once, match per name")
print("%-30s" % "pattern" + "".join("%11s" % c[0] for c in columns))
means = []
for p in patterns:
    print("%-30s" % p + "".join("%11.2f" % c[1](p) for c in columns))
for c in columns:
    means.append(geomean([c[1](p) for p in patterns]))
print("%-30s" % "geometric mean" + "".join("%11.2f" % m for m in means))
print()
print("rxmove per name: compile+match %s ns, match %s ns, compile alone %s ns" % (
    ", ".join("%.0f" % (time[("compile_match", "rxmove", p)] / 1e4) for p in patterns),
    ", ".join("%.0f" % (time[("match", "rxmove", p)] / 1e4) for p in patterns),
    ", ".join("%.0f" % (time[("compile", "rxmove", p)] / 1e4) for p in patterns)))
print("target (a) PCRE2 compile+match >= 5x: %.2fx, %s" % (means[0], "met" if means[0] >= 5 else "MISSED"))
print("target (b) PCRE2 interpreter >= 1x:   %.2fx, %s" % (means[2], "met" if means[2] >= 1 else "MISSED"))
for p in patterns:
    counts = {e: whole[(f, e, q)] for (f, e, q) in whole if q == p and f != "compile"}
    if len(set(counts.values())) != 1:
        print("engines disagree on %s: %s" % (p, counts))
print()
print("hostile patterns on 255-byte names (one search):")
for (f, e, p) in sorted(time):
    if f == "hostile" and e == "rxmove":
        other = [r for r in runs if r.get("run_name", r["name"]) == "hostile/pcre2/" + p][0]
        print("  %-12s rxmove %8.1f us    PCRE2 %10.1f us (rc %d)" % (
            p, time[(f, e, p)] / 1e3, time[(f, "pcre2", p)] / 1e3, other["rc"]))
for family, title in (("worst_walk", "as the walk uses the engine: compile, whole-name test, "
                                     "replacement when it matches"),
                      ("worst_entry", "per entry of the walk, compiled once: whole-name test, "
                                      "replacement when it matches"),
                      ("worst_search", "as a plain search: compile and Execute")):
    print()
    print("worst cases, %s; per name (us), growth: time ratio per doubling, 255 B -> 4 KiB" % title)
    worst = {}
    pattern_bytes = {}
    for (f, e, p), t in time.items():
        if f == family:
            case, length = p.rsplit("@", 1)
            worst.setdefault(case, {})[int(length)] = t / 1e3
            pattern_bytes[case] = int(size[(f, e, p)] or 0)
    slow255 = slow4k = small255 = 0
    for case in sorted(worst):
        t = worst[case]
        lengths = sorted(t)
        growth = (t[lengths[-1]] / t[lengths[0]]) ** (1.0 / 4) if t[lengths[0]] > 0 else float("nan")
        worst_step = max(t[b] / t[a] for a, b in zip(lengths, lengths[1:]))
        slow255 = max(slow255, t[255])
        slow4k = max(slow4k, t[4096])
        if pattern_bytes[case] <= 1024:
            small255 = max(small255, t[255])
        print("  %-20s %6d B pattern  255 B %10.2f   4 KiB %10.2f   growth %.2f (largest step %.2f)" % (
            case, pattern_bytes[case], t[255], t[4096], growth, worst_step))
    print("slowest per name: %.2f us at 255 B, %.2f us at 4 KiB; patterns up to 1 KB at 255 B: %.2f us "
          "(target 100: %s)" % (slow255, slow4k, small255, "met" if small255 < 100 else "MISSED"))
EOF
