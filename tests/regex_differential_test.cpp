// regex_differential_test.cpp -- the engine against PCRE2 on thousands of random patterns and
// subjects: match offset, whole match and every group slot, and which patterns compile.
// Helpers: tests/support/pattern_generator.h, tests/support/pcre2_reference.h.
//
// Both engines prefer the same match: the leftmost start, alternatives in pattern order, greedy
// repeats that give back one step at a time, and a group reporting its last pass. A group nested
// in a repeated construct whose last pass went another way keeps the value of the pass in which
// it was last entered, in rxmove as in PCRE2 (Perl's rule): '((a)|b)*' on 'ab' gives group 2 =
// 'a' in both, which the hand-worked cases pin. The constructs where the two could part are
// kept out by the grammar itself: "*" and "+" never repeat a construct that can match the empty
// text (PCRE2 would stop such a loop after an empty pass), there are no lazy or possessive
// repeats, and PCRE2 is run with DOTALL, DOLLAR_ENDONLY and no UTF so that ".", "$" and bytes
// 0x80-0xFF mean what they mean here. No case is excluded from the comparison.
//
// Replay: RXMOVE_DIFF_SEED=<seed> RXMOVE_DIFF_COUNT=1 build/.../regex_tests
// --gtest_filter='RegexDifferential.*' reruns exactly the pattern printed with a failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "pattern_generator.h"
#include "pcre2_reference.h"
#include "regex.h"
#include "regex_match_cases.h"

namespace {

// A byte string as a C++ literal, so that a failing case can be pasted into a table.
std::string Quote(const std::string& bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x\"\"", c);
            out += buffer;
        }
    }
    return out + "\"";
}

uint32_t EnvNumber(const char* name, uint32_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != 0 ? static_cast<uint32_t>(std::strtoul(value, nullptr, 0))
                                           : fallback;
}

// Runs check on count generators seeded one after the other from RXMOVE_DIFF_SEED (default
// 20261222), so that each failure names the seed that replays it; stops after five failures.
// check(generator, &pattern) makes a pattern from the generator, stores it for the message and
// answers what went wrong, empty when nothing did.
template <typename Check>
void ForEachSeed(uint32_t count, Check check) {
    const uint32_t base = EnvNumber("RXMOVE_DIFF_SEED", 20261222);
    int failures = 0;
    for (uint32_t i = 0; i < count && failures < 5; ++i) {
        PatternGenerator generator(base + i);
        std::string pattern;
        const std::string why = check(generator, &pattern);
        if (!why.empty()) {
            ++failures;
            ADD_FAILURE() << "seed " << base + i << " pattern " << Quote(pattern) << ": " << why;
        }
    }
}

std::string Slots(const int32_t start[], const int32_t end[]) {
    std::string out;
    for (int i = 0; i < Pcre2Pattern::kSlots; ++i) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, " %d:[%d,%d]", i, start[i], end[i]);
        out += buffer;
    }
    return out;
}

// Runs the engine and PCRE2 on one subject. Answers an empty string when they agree (or PCRE2
// gave up, counted in *skipped), otherwise what differs.
std::string Compare(Regex* regex, Pcre2Pattern* reference, const std::string& subject,
                    int* skipped) {
    int32_t wantStart[Pcre2Pattern::kSlots];
    int32_t wantEnd[Pcre2Pattern::kSlots];
    const int want = reference->Match(subject.data(), subject.size(), wantStart, wantEnd);
    if (want == -2) {
        ++*skipped;
        return std::string();
    }
    const char* s = subject.c_str();
    const int got = regex->Execute(s);
    int32_t gotStart[Pcre2Pattern::kSlots];
    int32_t gotEnd[Pcre2Pattern::kSlots];
    for (int i = 0; i < Pcre2Pattern::kSlots; ++i) {
        gotStart[i] = -1;
        gotEnd[i] = -1;
        if (got >= 0) {
            if ((regex->groupStart[i] == nullptr) != (regex->groupEnd[i] == nullptr)) {
                return "group " + std::to_string(i) + " has only one end set";
            }
            if (regex->groupStart[i] != nullptr) {
                gotStart[i] = static_cast<int32_t>(regex->groupStart[i] - s);
                gotEnd[i] = static_cast<int32_t>(regex->groupEnd[i] - s);
            }
        }
    }
    if (got != want) {
        return "offset " + std::to_string(got) + ", PCRE2 " + std::to_string(want) +
               "\n  engine:" + Slots(gotStart, gotEnd) + "\n  PCRE2: " + Slots(wantStart, wantEnd);
    }
    if (got < 0) {
        return regex->foundText == nullptr ? std::string() : "foundText set after no match";
    }
    for (int i = 0; i < Pcre2Pattern::kSlots; ++i) {
        if (gotStart[i] != wantStart[i] || gotEnd[i] != wantEnd[i]) {
            return "slot " + std::to_string(i) + " differs\n  engine:" + Slots(gotStart, gotEnd) +
                   "\n  PCRE2: " + Slots(wantStart, wantEnd);
        }
    }
    const std::string whole = subject.substr(want, wantEnd[0] - wantStart[0]);
    if (regex->foundText == nullptr || whole != regex->foundText) {
        return "foundText " + (regex->foundText ? Quote(regex->foundText) : std::string("null")) +
               ", expected " + Quote(whole);
    }
    return std::string();
}

// The whole-text test on the same subject: true exactly when PCRE2's first match starts at 0 and
// ends at the subject's end, and then with PCRE2's slots.
std::string CompareWhole(Regex* regex, Pcre2Pattern* reference, const std::string& subject,
                         int* wholeCount) {
    int32_t wantStart[Pcre2Pattern::kSlots];
    int32_t wantEnd[Pcre2Pattern::kSlots];
    const int want = reference->Match(subject.data(), subject.size(), wantStart, wantEnd);
    if (want == -2) {
        return std::string();  // counted as skipped by Compare
    }
    const bool wantWhole = want == 0 && wantEnd[0] == static_cast<int32_t>(subject.size());
    const char* s = subject.c_str();
    const bool got = regex->MatchWhole(s);
    *wholeCount += wantWhole;
    if (got != wantWhole) {
        return std::string("whole-text test ") + (got ? "true" : "false") +
               ", PCRE2's first match " +
               (want < 0 ? std::string("none")
                         : "[" + std::to_string(want) + "," + std::to_string(wantEnd[0]) + "]");
    }
    for (int i = 0; i < Pcre2Pattern::kSlots; ++i) {
        const int32_t gotStart =
            regex->groupStart[i] ? static_cast<int32_t>(regex->groupStart[i] - s) : -1;
        const int32_t gotEnd =
            regex->groupEnd[i] ? static_cast<int32_t>(regex->groupEnd[i] - s) : -1;
        if (gotStart != (got ? wantStart[i] : -1) || gotEnd != (got ? wantEnd[i] : -1)) {
            return "whole-text test: slot " + std::to_string(i) + " [" + std::to_string(gotStart) +
                   "," + std::to_string(gotEnd) + "]";
        }
    }
    if ((regex->foundText != nullptr) != got || (got && subject != regex->foundText)) {
        return "whole-text test: foundText " +
               (regex->foundText ? Quote(regex->foundText) : std::string("null"));
    }
    return std::string();
}

struct Case {
    std::string pattern;
    std::string subject;
};

// Compiles a pattern in the engine and in PCRE2 and compares them on each subject. The engine
// runs three times, since its matcher has three regimes: plain backtracking, the visited memo
// from the first step, and the memo switched on in the middle of a search.
class Differential {
public:
    // Answers an empty string when the pattern compiles in both and every subject agrees,
    // otherwise the first disagreement.
    std::string Run(const std::string& pattern, const std::string* subjects, int count) {
        const Pcre2Translation t = TranslateToPcre2(pattern);
        if (t.verdict != Grammar::kValid) {
            return std::string("the grammar reader refuses it: ") + GrammarName(t.verdict);
        }
        Regex plain;
        Regex memo;      // the visited memo from the first step
        Regex switched;  // the memo switched on in the middle of most searches that backtrack
        memo.SetMemoThreshold(0);
        switched.SetMemoThreshold(3);
        if (plain.Compile(pattern.c_str()) == nullptr || memo.Compile(pattern.c_str()) == nullptr ||
            switched.Compile(pattern.c_str()) == nullptr) {
            return "Compile refuses a valid pattern";
        }
        if (plain.CompiledProgram().Size() != t.programSize) {
            return "programSize " + std::to_string(plain.CompiledProgram().Size()) + ", expected " +
                   std::to_string(t.programSize);
        }
        Pcre2Pattern reference;
        if (!reference.Compile(t.pcre2)) {
            return "PCRE2 refuses the translation " + t.pcre2;
        }
        for (int i = 0; i < count; ++i) {
            std::string why = Compare(&plain, &reference, subjects[i], &skipped);
            if (why.empty()) {
                why = Compare(&memo, &reference, subjects[i], &skipped);
                if (!why.empty()) {
                    why = "with the visited memo on: " + why;
                }
            }
            if (why.empty()) {
                why = Compare(&switched, &reference, subjects[i], &skipped);
                if (!why.empty()) {
                    why = "with the memo switched on after 3 resumptions: " + why;
                }
            }
            if (why.empty()) {
                why = CompareWhole(&plain, &reference, subjects[i], &whole);
            }
            if (why.empty()) {
                why = CompareWhole(&memo, &reference, subjects[i], &whole);
            }
            if (!why.empty()) {
                return "subject " + Quote(subjects[i]) + ": " + why + "\n  PCRE2 pattern " +
                       t.pcre2;
            }
            ++compared;
            int32_t start[Pcre2Pattern::kSlots];
            int32_t end[Pcre2Pattern::kSlots];
            matched += reference.Match(subjects[i].data(), subjects[i].size(), start, end) >= 0;
        }
        return std::string();
    }

    int compared = 0;  // subjects on which the engine was compared with PCRE2
    int matched = 0;   // of those, subjects with a match
    int skipped = 0;   // searches PCRE2 gave up on (its match limit)
    int whole = 0;     // whole-text tests PCRE2 answers true, counted for both regimes
};

// A subject of length bytes without an "r", for the give-back fault below.
std::string WithoutR(size_t length) {
    std::string subject;
    while (subject.size() < length) {
        subject += "xabcdefghijklmnopqstuvwxyz";
    }
    subject.resize(length);
    return subject;
}

// Faults found by this test and the fuzzers, each kept as the case that showed it, and compared
// with PCRE2 like a random case. What needs another check than the comparison (a count of steps)
// is a test of its own beside it.
const std::vector<Case> kFormerBugs = {
    // fuzz/fuzz_execute.cpp: a one-byte repeat that is not the first piece, given back at every
    // start position before a literal that never comes (RepeatGiveBackStaysLinear below).
    {"..*r", WithoutR(1810)},       {"..*r", WithoutR(1023)},   {"..*r", WithoutR(4095)},
    {"x.*r", WithoutR(1023)},       {"x.*r", WithoutR(4095)},   {"[^r][^r]*r", WithoutR(1023)},
    {"[^r][^r]*r", WithoutR(4095)}, {"..+r", WithoutR(1023)},   {"..+r", WithoutR(4095)},
    {"(..*r)", WithoutR(1023)},     {"(..*r)", WithoutR(4095)},
};

// The hand-worked cases of the match table (tests/regex_match_cases.h) and the former bugs, here
// compared with PCRE2 like a random case, in every regime of the matcher.
TEST(RegexDifferential, HandWorkedCasesAndFormerBugsMatchLikePcre2) {
    ASSERT_FALSE(kFormerBugs.empty());
    Differential d;
    for (const MatchCase& c : kMatchCases) {
        const std::string subject = c.subject + c.from;
        EXPECT_EQ("", d.Run(c.pattern, &subject, 1)) << "pattern " << Quote(c.pattern);
    }
    for (const Case& c : kFormerBugs) {
        EXPECT_EQ("", d.Run(c.pattern, &c.subject, 1)) << "pattern " << Quote(c.pattern);
    }
    // Every case reached the comparison of both engines, none cut short by PCRE2's match limit.
    EXPECT_EQ(static_cast<size_t>(d.compared), std::size(kMatchCases) + kFormerBugs.size());
    EXPECT_EQ(0, d.skipped);
}

// Former bug, found by fuzz/fuzz_execute.cpp ('..*r' on 1810 bytes took 1.6 million steps, above
// the harness's linear bound): a one-byte repeat that is not the first piece, followed by a
// literal that never comes, was counted out and given back at every start position, and the memo
// never switched on because giving back is not a resumption, so the work grew with the square of
// the subject. The memo now also switches on once the work passes a few passes over the subject.
// The answers on these subjects are compared with PCRE2 in kFormerBugs.
TEST(RegexDifferential, RepeatGiveBackStaysLinear) {
    const char* const kPatterns[] = {"..*r", "x.*r", "[^r][^r]*r", "..+r", "(..*r)"};
    for (const char* pattern : kPatterns) {
        uint64_t steps[2] = {};
        for (int k = 0; k < 2; ++k) {
            const std::string subject = WithoutR(k == 0 ? 1023 : 4095);
            Regex regex;
            ASSERT_NE(nullptr, regex.Compile(pattern));
            EXPECT_EQ(-1, regex.Execute(subject.c_str()));
            steps[k] = regex.MatcherSteps();
        }
        // Four times the subject: a linear matcher does about four times the work.
        EXPECT_LE(steps[1], 6 * steps[0])
            << pattern << ": " << steps[0] << " steps for 1023 bytes, " << steps[1] << " for 4095";
    }
}

// The translation is what every other test here rests on, so a few are pinned by hand.
TEST(RegexDifferential, TranslationToPcre2) {
    struct Pinned {
        const char* pattern;
        Grammar verdict;
        const char* pcre2;
        int32_t programSize;  // bytes; only checked for valid patterns
    } const kPinned[] = {
        {"^ab*c", Grammar::kValid, "^ab*c", 27},
        {"(ab)*c", Grammar::kValid, "(ab)*c", 38},
        {"a|bc", Grammar::kValid, "a|bc", 20},
        {"", Grammar::kValid, "", 9},
        {"[]a-c]+\\.", Grammar::kValid, "[\\x{5d}\\x{61}\\x{62}\\x{63}]+\\x{2e}", 22},
        {"[^-a]", Grammar::kValid, "[^\\x{2d}\\x{61}]", 12},
        {"[a-c-e]", Grammar::kValid, "[\\x{61}\\x{62}\\x{63}\\x{64}\\x{65}]", 15},
        {"[--/]", Grammar::kValid, "[\\x{2d}\\x{2e}\\x{2f}]", 13},
        {"[\\]]", Grammar::kValid, "[\\x{5c}]\\x{5d}", 16},
        {"[\x7e-\x81]", Grammar::kValid, "[\\x{7e}\\x{7f}\\x{80}\\x{81}]", 14},
        {"^?$?", Grammar::kValid, "(?:^)?(?:$)?", 30},
        {"a{2}.", Grammar::kValid, "a\\x{7b}2\\x{7d}.", 17},
        {"\\n\\(", Grammar::kValid, "n\\x{28}", 16},
        {"(a", Grammar::kUnclosedGroup, "(a", 0},
        {"a)", Grammar::kStrayClose, "a)", 0},
        {"[]", Grammar::kUnclosedSet, "[\\x{5d}", 0},
        {"[z-a]", Grammar::kReversedRange, "[\\x{7a}-a]", 0},
        {"[\x81-\x7e]", Grammar::kReversedRange, "[\\x{81}-\\x{7e}]", 0},
        {"a\\", Grammar::kTrailingBackslash, "a\\", 0},
        {"a|*", Grammar::kRepeatWithoutAtom, "a|*", 0},
        {"a+?", Grammar::kStackedRepeat, "a+?", 0},
        {"(a?)+", Grammar::kRepeatOfEmpty, "(a?)+", 0},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", Grammar::kTooManyGroups, "", 0},
    };
    for (const Pinned& p : kPinned) {
        const Pcre2Translation t = TranslateToPcre2(p.pattern);
        EXPECT_EQ(GrammarName(p.verdict), std::string(GrammarName(t.verdict))) << p.pattern;
        if (*p.pcre2 != 0) {
            EXPECT_EQ(p.pcre2, t.pcre2) << p.pattern;
        }
        if (p.verdict == Grammar::kValid) {
            EXPECT_EQ(p.programSize, t.programSize) << p.pattern;
        }
    }
    // A program past what a link reaches: 200 ranges of 255 members each.
    std::string big = "[";
    for (int i = 0; i < 200; ++i) {
        big += "\x01-\xff";
    }
    big += "]";
    EXPECT_EQ(Grammar::kTooLarge, TranslateToPcre2(big).verdict);
}

// The main comparison: every pattern the generator makes is valid, so Compile must accept it and
// every subject must give PCRE2's answer.
TEST(RegexDifferential, RandomPatternsMatchLikePcre2) {
    const uint32_t count = EnvNumber("RXMOVE_DIFF_COUNT", 6000);
    const int kSubjects = 12;
    Differential d;
    ForEachSeed(count, [&d](PatternGenerator& generator, std::string* pattern) {
        *pattern = generator.Pattern();
        std::string subjects[kSubjects];
        for (std::string& subject : subjects) {
            subject = generator.Subject();
        }
        return d.Run(*pattern, subjects, kSubjects);
    });
    std::printf("compared %d searches (%u patterns, %d matches, %d whole), PCRE2 gave up on %d\n",
                d.compared, count, d.matched, d.whole / 2, d.skipped);
    EXPECT_GE(d.whole / 2 * 20, d.compared);  // whole matches are not rare among the subjects
    // PCRE2 has no memory of failed attempts and gives up on a rare '(.+|.)+$x' against a
    // subject of twenty bytes; those searches cannot be compared, but they must stay rare or
    // the comparison means little.
    EXPECT_LE(d.skipped * 1000, d.compared);
}

// Subjects of 30 to 300 bytes, where the default memo threshold is reached in mid-search and the
// work of a backtracking engine without one would explode.
TEST(RegexDifferential, LongSubjectsMatchLikePcre2) {
    const uint32_t count = EnvNumber("RXMOVE_DIFF_COUNT", 6000) / 6;
    const int kSubjects = 4;
    Differential d;
    ForEachSeed(count, [&d](PatternGenerator& generator, std::string* pattern) {
        *pattern = generator.Pattern();
        std::string subjects[kSubjects];
        for (std::string& subject : subjects) {
            const uint32_t length = 30 + generator.Below(270);
            while (subject.size() < length) {
                subject += generator.Subject();
            }
        }
        return d.Run(*pattern, subjects, kSubjects);
    });
    std::printf("compared %d long searches (%d matches), PCRE2 gave up on %d\n", d.compared,
                d.matched, d.skipped);
    EXPECT_LE(d.skipped * 100, d.compared);
}

// Broken and borderline patterns: Compile accepts exactly what the grammar accepts, never
// crashes, and PCRE2 refuses the faults it shares with this syntax: unclosed groups and sets, a
// stray ")", a reversed range, a trailing backslash and a repeat with nothing before it. (The
// width rule, stacked repeats and the nine-group limit are this engine's own: PCRE2 reads 'a+?'
// as lazy and '(a?)+' as legal, so for those only the engine side is checked.)
TEST(RegexDifferential, BrokenPatternsAreRefusedLikeTheGrammarSays) {
    const uint32_t count = EnvNumber("RXMOVE_DIFF_COUNT", 6000);
    int seen[static_cast<int>(Grammar::kTooLarge) + 1] = {};
    Differential d;
    ForEachSeed(count, [&d, &seen](PatternGenerator& generator, std::string* made) {
        const std::string& pattern = *made = generator.AnyPattern();
        const Pcre2Translation t = TranslateToPcre2(pattern);
        ++seen[static_cast<int>(t.verdict)];
        Regex regex;
        const bool compiled = regex.Compile(pattern.c_str()) != nullptr;
        std::string why;
        if (compiled != (t.verdict == Grammar::kValid)) {
            why = std::string("Compile ") + (compiled ? "accepts" : "refuses") +
                  " it, grammar: " + GrammarName(t.verdict);
        } else if (t.verdict == Grammar::kValid) {
            const std::string subjects[] = {generator.Subject(), generator.Subject()};
            why = d.Run(pattern, subjects, 2);
        } else {
            const bool shared =
                t.verdict == Grammar::kUnclosedGroup || t.verdict == Grammar::kStrayClose ||
                t.verdict == Grammar::kUnclosedSet || t.verdict == Grammar::kReversedRange ||
                t.verdict == Grammar::kTrailingBackslash ||
                (t.verdict == Grammar::kRepeatWithoutAtom && !t.faultAfterOpen);
            Pcre2Pattern reference;
            if (shared && reference.Compile(t.pcre2)) {
                why = std::string("PCRE2 accepts ") + t.pcre2 + " (" + GrammarName(t.verdict) + ")";
            }
        }
        return why;
    });
    // The generator must reach every fault, or this test checks less than it claims.
    for (int v = 0; v < static_cast<int>(Grammar::kTooLarge); ++v) {
        EXPECT_GT(seen[v], 0) << "no pattern with verdict " << GrammarName(static_cast<Grammar>(v));
    }
}

}  // namespace
