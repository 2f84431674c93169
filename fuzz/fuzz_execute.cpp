// fuzz_execute.cpp -- Compile + Execute on a pattern and a subject (input fields 0 and 1),
// checked against PCRE2 whenever the pattern compiles: offset, whole match and every group slot;
// and the whole-text test (MatchWhole) against PCRE2's first match, slots included.
// Every search must also stay within the matcher's linear bound, checked two ways:
//  - its step count (Regex::MatcherSteps) stays below 32 steps per (node, position) pair, plus
//    what the plain backtracking before the memo may spend: kDefaultMemoThreshold resumptions,
//    each of at most one pass over the program and the subject;
//  - no call takes more CPU time than RXMOVE_FUZZ_LIMIT_MS, 250 by default. The sanitizers make
//    the engine 10 to 20 times slower: the slowest 4 KiB input found so far runs 2.5 ms in a
//    release build and up to 60 ms here, while anything exponential runs for seconds or more.
// Corpus: fuzz/corpus/execute/; run by scripts/test-fuzz.sh.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "pcre2_reference.h"
#include "regex.h"

namespace {

double LimitMs() {
    static const double limit = [] {
        const char* value = std::getenv("RXMOVE_FUZZ_LIMIT_MS");
        return value != nullptr && *value != 0 ? std::atof(value) : 250.0;
    }();
    return limit;
}

double CpuMs() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

std::string Describe(const std::string& pattern, const std::string& subject) {
    return "pattern (" + std::to_string(pattern.size()) + " bytes): " + pattern.substr(0, 200) +
           "\nsubject (" + std::to_string(subject.size()) + " bytes): " + subject.substr(0, 200);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string pattern = FuzzField(data, size, 0);
    const std::string subject = FuzzField(data, size, 1);
    Regex regex;
    double start = CpuMs();
    const bool compiled = regex.Compile(pattern.c_str()) != nullptr;
    if (CpuMs() - start > LimitMs()) {
        FuzzFail("Compile took too long", Describe(pattern, subject));
    }
    if (!compiled) {
        return 0;
    }
    const char* s = subject.c_str();
    start = CpuMs();
    const int got = regex.Execute(s);
    const double ms = CpuMs() - start;
    if (ms > LimitMs()) {
        FuzzFail(("Execute took " + std::to_string(ms) + " ms").c_str(),
                 Describe(pattern, subject));
    }

    const uint64_t nodes = static_cast<uint64_t>(regex.CompiledProgram().Size()) / 3 + 1;
    const uint64_t positions = subject.size() + 1;
    const uint64_t bound =
        32 * nodes * positions +
        2ull * Matcher::kDefaultMemoThreshold * (regex.CompiledProgram().Size() + positions);
    if (regex.MatcherSteps() > bound) {
        FuzzFail(("Execute took " + std::to_string(regex.MatcherSteps()) + " steps, bound " +
                  std::to_string(bound))
                     .c_str(),
                 Describe(pattern, subject));
    }

    const Pcre2Translation t = TranslateToPcre2(pattern);
    Pcre2Pattern reference(200000);  // PCRE2 gives up early on what explodes for it
    if (t.verdict != Grammar::kValid || !reference.Compile(t.pcre2)) {
        FuzzFail("the pattern compiles, but not in the grammar reader or PCRE2",
                 Describe(pattern, subject) + "\nPCRE2: " + t.pcre2);
    }
    int32_t wantStart[Pcre2Pattern::kSlots];
    int32_t wantEnd[Pcre2Pattern::kSlots];
    const int want = reference.Match(subject.data(), subject.size(), wantStart, wantEnd);
    if (want == -2) {
        return 0;
    }

    // The whole-text test on the same subject: true exactly when PCRE2's first match starts at 0
    // and ends at the subject's end, and then with PCRE2's slots; within the same time limit.
    const bool wantWhole = want == 0 && wantEnd[0] == static_cast<int32_t>(subject.size());
    Regex whole;
    whole.Compile(pattern.c_str());
    start = CpuMs();
    const bool gotWhole = whole.MatchWhole(s);
    if (CpuMs() - start > LimitMs()) {
        FuzzFail("MatchWhole took too long", Describe(pattern, subject));
    }
    if (gotWhole != wantWhole) {
        FuzzFail(gotWhole ? "MatchWhole true, PCRE2's first match is not the whole subject"
                          : "MatchWhole false, PCRE2's first match is the whole subject",
                 Describe(pattern, subject));
    }
    for (int i = 0; i < Pcre2Pattern::kSlots; ++i) {
        const int32_t gs = whole.groupStart[i] ? static_cast<int32_t>(whole.groupStart[i] - s) : -1;
        const int32_t ge = whole.groupEnd[i] ? static_cast<int32_t>(whole.groupEnd[i] - s) : -1;
        if (gs != (gotWhole ? wantStart[i] : -1) || ge != (gotWhole ? wantEnd[i] : -1)) {
            FuzzFail(("MatchWhole slot " + std::to_string(i)).c_str(), Describe(pattern, subject));
        }
    }
    if ((whole.foundText != nullptr) != gotWhole || (gotWhole && subject != whole.foundText)) {
        FuzzFail("MatchWhole's foundText is not the subject", Describe(pattern, subject));
    }

    if (got != want) {
        FuzzFail(("offset " + std::to_string(got) + ", PCRE2 " + std::to_string(want)).c_str(),
                 Describe(pattern, subject));
    }
    if (got < 0) {
        if (regex.foundText != nullptr) {
            FuzzFail("foundText set after no match", Describe(pattern, subject));
        }
        return 0;
    }
    for (int i = 0; i < Pcre2Pattern::kSlots; ++i) {
        const int32_t gs = regex.groupStart[i] ? static_cast<int32_t>(regex.groupStart[i] - s) : -1;
        const int32_t ge = regex.groupEnd[i] ? static_cast<int32_t>(regex.groupEnd[i] - s) : -1;
        if (gs != wantStart[i] || ge != wantEnd[i]) {
            FuzzFail(("slot " + std::to_string(i) + ": [" + std::to_string(gs) + "," +
                      std::to_string(ge) + "], PCRE2 [" + std::to_string(wantStart[i]) + "," +
                      std::to_string(wantEnd[i]) + "]")
                         .c_str(),
                     Describe(pattern, subject));
        }
    }
    if (regex.foundText == nullptr ||
        subject.compare(want, wantEnd[0] - want, regex.foundText) != 0) {
        FuzzFail("foundText is not the match", Describe(pattern, subject));
    }
    return 0;
}
