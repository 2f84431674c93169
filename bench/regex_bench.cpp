// regex_bench.cpp -- the engine's speed on the renaming walk's work, beside PCRE2, RE2 and
// std::regex: 10,000 file names, five typical search expressions, and hostile patterns.
// Ratios and geometric means: bench/regex_ratios.sh. The answers are checked in
// tests/regex_differential_test.cpp; here only the time is measured.
//
// Each benchmark iteration runs one pattern over all names: it finds the leftmost match and then
// checks whether the match covers the whole name, as MatchesPattern does for every directory
// entry. Families (the first part of a benchmark's name):
//   compile_match  compile the pattern for every name, then search (what the walk does);
//   compile        only the compile, once per name (the share of compile_match it takes);
//   match          compile once, then search every name;
//   hostile        patterns that make a backtracking engine without a memo take exponential time;
//   worst_walk     the engine's worst cases as the walk meets them (compile, whole-name test,
//                  replacement), from 255 bytes to 4 KiB;
//   worst_entry    the same once compiled: the walk's cost per entry;
//   worst_search   the same cases as a plain search (compile and Execute).
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "regex.h"
#include "text_string.h"

namespace {

// The search expressions in rxmove syntax. In PCRE2, RE2 and ECMAScript syntax each one means
// the same with "." matching any byte (PCRE2_DOTALL; file names hold no newline anyway).
const char* const kPatterns[] = {
    "(.*)\\.txt", "IMG_([0-9]+)_([0-9]+)\\.jpg", "(.*)-(.*)", "[^.]*\\.(jpe?g|png)", ".*report.*",
};
const int kPatternCount = sizeof kPatterns / sizeof kPatterns[0];

// A small deterministic generator, so that every run and every engine sees the same names.
class Lcg {
public:
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    uint64_t state = 20261222;  // fixed seed
};

// 10,000 names of the kinds a folder holds: camera files, documents, logs, downloads and long
// names of 100 to 200 bytes.
const std::vector<std::string>& Names() {
    static const std::vector<std::string> names = [] {
        static const char* const kWords[] = {"report",  "draft",   "final",   "notes", "summary",
                                             "budget",  "photo",   "invoice", "scan",  "backup",
                                             "meeting", "minutes", "v2",      "copy",  "old"};
        static const char* const kExtensions[] = {".txt",  ".jpg", ".jpeg",   ".png", ".pdf",
                                                  ".docx", ".log", ".tar.gz", ".JPG", ".csv"};
        Lcg rng;
        std::vector<std::string> out;
        char buffer[256];
        while (out.size() < 10000) {
            const uint32_t kind = rng.Below(10);
            std::string name;
            if (kind < 3) {
                std::snprintf(buffer, sizeof buffer, "IMG_%04u_%04u.jpg", rng.Below(10000),
                              rng.Below(10000));
                name = buffer;
            } else if (kind == 3) {
                std::snprintf(buffer, sizeof buffer, "DSC%05u.%s", rng.Below(100000),
                              rng.Below(2) ? "JPG" : "jpg");
                name = buffer;
            } else if (kind < 6) {
                const uint32_t words = 1 + rng.Below(4);
                for (uint32_t i = 0; i < words; ++i) {
                    if (i > 0) {
                        name += "_- "[rng.Below(3)];
                    }
                    name += kWords[rng.Below(15)];
                }
                name += kExtensions[rng.Below(10)];
            } else if (kind < 8) {
                std::snprintf(buffer, sizeof buffer, "server-%04u-%02u-%02u.log%s",
                              2015 + rng.Below(10), 1 + rng.Below(12), 1 + rng.Below(28),
                              rng.Below(3) == 0 ? ".1" : "");
                name = buffer;
            } else {
                const uint32_t length = 100 + rng.Below(101);
                while (name.size() + 12 < length) {
                    name += kWords[rng.Below(15)];
                    name += " -_."[rng.Below(4)];
                }
                while (name.size() + 4 < length) {
                    name += static_cast<char>('a' + rng.Below(26));
                }
                name += kExtensions[rng.Below(4)];
            }
            out.push_back(name);
        }
        return out;
    }();
    return names;
}

void Finish(benchmark::State& state, int64_t whole) {
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Names().size()));
    state.counters["whole"] = static_cast<double>(whole);  // names covered whole, per pass
}

// rxmove, the walk's way: one Regex per name, compiled and then searched.
void RxCompileMatch(benchmark::State& state, const char* pattern) {
    int64_t whole = 0;
    for (auto _ : state) {
        whole = 0;
        for (const std::string& name : Names()) {
            Regex regex;
            if (regex.Compile(pattern) == nullptr) {
                state.SkipWithError("Compile refused the pattern");
                return;
            }
            const int offset = regex.Execute(name.c_str());
            whole += offset == 0 &&
                     regex.groupEnd[0] - regex.groupStart[0] == static_cast<ptrdiff_t>(name.size());
        }
        benchmark::DoNotOptimize(whole);
    }
    Finish(state, whole);
}

void RxMatch(benchmark::State& state, const char* pattern) {
    Regex regex;
    if (regex.Compile(pattern) == nullptr) {
        state.SkipWithError("Compile refused the pattern");
        return;
    }
    int64_t whole = 0;
    for (auto _ : state) {
        whole = 0;
        for (const std::string& name : Names()) {
            const int offset = regex.Execute(name.c_str());
            whole += offset == 0 &&
                     regex.groupEnd[0] - regex.groupStart[0] == static_cast<ptrdiff_t>(name.size());
        }
        benchmark::DoNotOptimize(whole);
    }
    Finish(state, whole);
}

pcre2_code* Pcre2Compile(const char* pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                         PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
}

bool Pcre2Whole(pcre2_code* code, pcre2_match_data* data, const std::string& name) {
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0,
                               data, nullptr);
    if (rc <= 0) {
        return false;
    }
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
    return vector[0] == 0 && vector[1] == name.size();
}

// Compiles alone, once per name, to tell how much of compile_match the compiler takes.
void RxCompile(benchmark::State& state, const char* pattern) {
    for (auto _ : state) {
        for (size_t i = 0; i < Names().size(); ++i) {
            Regex regex;
            benchmark::DoNotOptimize(regex.Compile(pattern));
        }
    }
    Finish(state, 0);
}

void Pcre2CompileOnly(benchmark::State& state, const char* pattern) {
    for (auto _ : state) {
        for (size_t i = 0; i < Names().size(); ++i) {
            pcre2_code* code = Pcre2Compile(pattern);
            benchmark::DoNotOptimize(code);
            pcre2_code_free(code);
        }
    }
    Finish(state, 0);
}

// PCRE2's interpreter with a compile per name, as a program built on it would do the walk.
void Pcre2CompileMatch(benchmark::State& state, const char* pattern) {
    int64_t whole = 0;
    for (auto _ : state) {
        whole = 0;
        for (const std::string& name : Names()) {
            pcre2_code* code = Pcre2Compile(pattern);
            pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
            whole += Pcre2Whole(code, data, name);
            pcre2_match_data_free(data);
            pcre2_code_free(code);
        }
        benchmark::DoNotOptimize(whole);
    }
    Finish(state, whole);
}

void Pcre2Match(benchmark::State& state, const char* pattern, bool jit) {
    pcre2_code* code = Pcre2Compile(pattern);
    if (jit && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0) {
        state.SkipWithError("no JIT on this machine");
        pcre2_code_free(code);
        return;
    }
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    int64_t whole = 0;
    for (auto _ : state) {
        whole = 0;
        for (const std::string& name : Names()) {
            whole += Pcre2Whole(code, data, name);
        }
        benchmark::DoNotOptimize(whole);
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    Finish(state, whole);
}

// RE2 reports the same groups: the leftmost match with the preference of a backtracker (RE2's
// default, not leftmost-longest), so its answers equal the others'.
void Re2Match(benchmark::State& state, const char* pattern) {
    RE2::Options options;
    options.set_dot_nl(true);
    options.set_encoding(RE2::Options::EncodingLatin1);
    RE2 re(pattern, options);
    const int groups = re.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> match(groups);
    int64_t whole = 0;
    for (auto _ : state) {
        whole = 0;
        for (const std::string& name : Names()) {
            whole += re.Match(name, 0, name.size(), RE2::UNANCHORED, match.data(), groups) &&
                     match[0].data() == name.data() && match[0].size() == name.size();
        }
        benchmark::DoNotOptimize(whole);
    }
    Finish(state, whole);
}

bool StdWhole(const std::regex& re, const std::string& name) {
    std::smatch match;
    return std::regex_search(name, match, re) && match.position(0) == 0 &&
           static_cast<size_t>(match.length(0)) == name.size();
}

void StdCompileMatch(benchmark::State& state, const char* pattern) {
    int64_t whole = 0;
    for (auto _ : state) {
        whole = 0;
        for (const std::string& name : Names()) {
            const std::regex re(pattern);
            whole += StdWhole(re, name);
        }
        benchmark::DoNotOptimize(whole);
    }
    Finish(state, whole);
}

void StdMatch(benchmark::State& state, const char* pattern) {
    const std::regex re(pattern);
    int64_t whole = 0;
    for (auto _ : state) {
        whole = 0;
        for (const std::string& name : Names()) {
            whole += StdWhole(re, name);
        }
        benchmark::DoNotOptimize(whole);
    }
    Finish(state, whole);
}

// Hostile patterns on 255-byte names that hold the literal the pattern requires, so that the
// required-literal hint cannot reject them: every start position must be tried, and a
// backtracker without a memo takes time exponential in the name's length.
struct Hostile {
    const char* pattern;
    std::string name;
};

const std::vector<Hostile>& HostileCases() {
    static const std::vector<Hostile> cases = [] {
        std::string ab;
        while (ab.size() < 252) {
            ab += "ab";
        }
        return std::vector<Hostile>{
            // The "b" is there, but behind a "c" that no pass of the loop can take.
            {"(a+)+b", std::string(253, 'a') + "cb"},
            {"(a|aa)+b", std::string(253, 'a') + "cb"},
            // The "x" only at the start, where every split of the rest fails to reach another.
            {"(.+)+x", "x" + std::string(254, 'y')},
            // Found only at the "c", after failing at every "a" and "b" before it.
            {"(a|b|ab)*c", ab + "bdc"},
        };
    }();
    return cases;
}

void RxHostile(benchmark::State& state, const Hostile* c) {
    Regex regex;
    if (regex.Compile(c->pattern) == nullptr) {
        state.SkipWithError("Compile refused the pattern");
        return;
    }
    int offset = 0;
    for (auto _ : state) {
        offset = regex.Execute(c->name.c_str());
        benchmark::DoNotOptimize(offset);
    }
    state.counters["offset"] = offset;
    state.counters["steps"] = static_cast<double>(regex.MatcherSteps());
    state.counters["bytes"] = static_cast<double>(c->name.size());
}

// PCRE2 beside it, with its default match limit: it gives up (error -47) rather than answer.
void Pcre2Hostile(benchmark::State& state, const Hostile* c) {
    pcre2_code* code = Pcre2Compile(c->pattern);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    int rc = 0;
    for (auto _ : state) {
        rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(c->name.data()), c->name.size(), 0, 0,
                         data, nullptr);
        benchmark::DoNotOptimize(rc);
    }
    state.counters["rc"] = rc;
    pcre2_match_data_free(data);
    pcre2_code_free(code);
}

// Worst cases for the engine, each measured compile included (a fresh Regex per name) on
// subjects of 255 bytes to 4 KiB, so that the script can show the slowest time per name and the
// growth per doubling of the subject, in two ways: as the walk uses the engine (compile, the
// whole-name test, and the replacement when it matches: worst_walk; worst_entry leaves the
// compile out, which the walk makes once per run) and as a plain search for the leftmost match
// (worst_search). At 4 KiB the walk's figures include a copy of the name into a TextString,
// which the C library's memcpy makes a microsecond slower at some buffer offsets. The first five
// are the cases the engine once took milliseconds on; the others are searched whatever cheap checks
// a search makes, and the last ones are built to get past the whole-name test's checks too.
struct Worst {
    std::string name;
    std::string pattern;
    std::string (*subject)(size_t length);
};

std::string Repeated(const std::string& unit, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

std::string Cycle(const std::string& unit, size_t length) {
    std::string out;
    while (out.size() < length) {
        out += unit;
    }
    out.resize(length);
    return out;
}

std::string AllA(size_t length) {
    return std::string(length, 'a');
}

std::string WordsWithoutX(size_t length) {
    return Cycle("w17w4", length);
}

std::string XThenA(size_t length) {
    return "x" + std::string(length - 1, 'a');
}

std::string AThenX(size_t length) {
    return std::string(length - 1, 'a') + "x";
}

std::string HalfAThenB(size_t length) {
    return std::string(length / 2, 'a') + "b" + std::string(length - length / 2 - 1, 'a');
}

std::string XyPairs(size_t length) {
    return Cycle("xy", length);
}

// Words joined by "_", a digit where only letters are allowed, and the end the pattern wants.
std::string WordsThenDigit(size_t length) {
    return Cycle("abc_", length - 6) + "1.txt";
}

const std::vector<Worst>& WorstCases() {
    static const std::vector<Worst> cases = [] {
        std::string alternatives;
        for (int i = 0; i < 800; ++i) {
            alternatives += (i ? "|" : "") + std::string(30, 'a') + "b" + std::to_string(i);
        }
        std::string words = "(";
        for (int i = 0; i < 2100; ++i) {
            words += (i ? "|w" : "w") + std::to_string(i);
        }
        words += ")x";
        const std::string optional = Repeated("a?", 2000) + std::string(2000, 'a');
        const std::string literal = std::string(4095, 'a') + "b";
        return std::vector<Worst>{
            {"dots2700_x", Repeated(".?", 2700) + "x", AllA},
            {"alt800", alternatives, AllA},
            {"words2100_x", words, WordsWithoutX},
            {"opt2000_a2000", optional, AllA},
            {"lit4095_b", literal, AllA},
            // Not ruled out by the checks of a search.
            {"lit4095_b_split", literal, HalfAThenB},
            {"dots500_x_found", Repeated(".?", 500) + "x", XThenA},
            {"dots2700_x_found", Repeated(".?", 2700) + "x", XThenA},
            {"dots500_x_last", Repeated(".?", 500) + "x", AThenX},
            {"nested_a_plus_b", "(a+)+b", HalfAThenB},
            {"dotstar_dotstar_c", ".*.*=.*c", AllA},
            {"words_digit_txt", "([a-z]+_)*[a-z]+\\.txt", WordsThenDigit},
            // Past the whole-name test's checks as well: a length no check rules out, the byte
            // and the end every match needs, and an attempt at byte 0 that must explore.
            {"dots400_x_not_y", Repeated(".?", 400) + "x[^y]", XyPairs},
            {"dots300_x_not_y_any", Repeated(".?", 300) + "x[^y].*", XyPairs},
        };
    }();
    return cases;
}

// What the walk does with one name once its pattern is compiled: the whole-name test and, when
// it matches, the replacement. Answers whether the name matched.
bool TakeName(Regex& regex, const std::string& subject, TextString* name) {
    name->Assign(subject.c_str(), static_cast<int32_t>(subject.size()));
    const bool renamed = name->MatchesPattern(regex);
    if (renamed) {
        name->ReplacePattern(regex, "&.x", true);
    }
    benchmark::DoNotOptimize(name->data);
    return renamed;
}

void WorstCounters(benchmark::State& state, const Worst* c, const std::string& subject,
                   bool renamed) {
    state.counters["whole"] = renamed ? 1 : 0;
    state.counters["bytes"] = static_cast<double>(subject.size());
    state.counters["pattern"] = static_cast<double>(c->pattern.size());
}

// The same with the compile of the pattern for every name.
void RxWorstWalk(benchmark::State& state, const Worst* c, size_t length) {
    const std::string subject = c->subject(length);
    TextString name;
    bool renamed = false;
    for (auto _ : state) {
        Regex regex;
        if (regex.Compile(c->pattern.c_str()) == nullptr) {
            state.SkipWithError("Compile refused the pattern");
            return;
        }
        renamed = TakeName(regex, subject, &name);
    }
    WorstCounters(state, c, subject, renamed);
}

// The walk's own cost per entry: the pattern compiled once for the run, then for each name the
// whole-name test and, when it matches, the replacement.
void RxWorstEntry(benchmark::State& state, const Worst* c, size_t length) {
    const std::string subject = c->subject(length);
    Regex regex;
    if (regex.Compile(c->pattern.c_str()) == nullptr) {
        state.SkipWithError("Compile refused the pattern");
        return;
    }
    TextString name;
    bool renamed = false;
    for (auto _ : state) {
        renamed = TakeName(regex, subject, &name);
    }
    WorstCounters(state, c, subject, renamed);
}

void RxWorstSearch(benchmark::State& state, const Worst* c, size_t length) {
    const std::string subject = c->subject(length);
    int offset = 0;
    for (auto _ : state) {
        Regex regex;
        if (regex.Compile(c->pattern.c_str()) == nullptr) {
            state.SkipWithError("Compile refused the pattern");
            return;
        }
        offset = regex.Execute(subject.c_str());
        benchmark::DoNotOptimize(offset);
    }
    state.counters["offset"] = offset;
    state.counters["bytes"] = static_cast<double>(subject.size());
    state.counters["pattern"] = static_cast<double>(c->pattern.size());
}

void Register() {
    for (int i = 0; i < kPatternCount; ++i) {
        const char* p = kPatterns[i];
        const std::string suffix = std::string("/") + p;
        benchmark::RegisterBenchmark(("compile_match/rxmove" + suffix).c_str(), RxCompileMatch, p);
        benchmark::RegisterBenchmark(("compile_match/pcre2" + suffix).c_str(), Pcre2CompileMatch,
                                     p);
        benchmark::RegisterBenchmark(("compile_match/std_regex" + suffix).c_str(), StdCompileMatch,
                                     p);
        benchmark::RegisterBenchmark(("compile/rxmove" + suffix).c_str(), RxCompile, p);
        benchmark::RegisterBenchmark(("compile/pcre2" + suffix).c_str(), Pcre2CompileOnly, p);
        benchmark::RegisterBenchmark(("match/rxmove" + suffix).c_str(), RxMatch, p);
        benchmark::RegisterBenchmark(("match/pcre2" + suffix).c_str(), Pcre2Match, p, false);
        benchmark::RegisterBenchmark(("match/pcre2_jit" + suffix).c_str(), Pcre2Match, p, true);
        benchmark::RegisterBenchmark(("match/re2" + suffix).c_str(), Re2Match, p);
        benchmark::RegisterBenchmark(("match/std_regex" + suffix).c_str(), StdMatch, p);
    }
    for (const Hostile& c : HostileCases()) {
        const std::string suffix = std::string("/") + c.pattern;
        benchmark::RegisterBenchmark(("hostile/rxmove" + suffix).c_str(), RxHostile, &c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("hostile/pcre2" + suffix).c_str(), Pcre2Hostile, &c)
            ->Unit(benchmark::kMicrosecond);
    }
    for (const Worst& c : WorstCases()) {
        for (size_t length : {255, 512, 1024, 2048, 4096}) {
            const std::string suffix = "/rxmove/" + c.name + "@" + std::to_string(length);
            benchmark::RegisterBenchmark(("worst_walk" + suffix).c_str(), RxWorstWalk, &c, length)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("worst_entry" + suffix).c_str(), RxWorstEntry, &c, length)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("worst_search" + suffix).c_str(), RxWorstSearch, &c,
                                         length)
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
