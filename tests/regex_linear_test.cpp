// regex_linear_test.cpp -- the matcher's bound: patterns that make a plain backtracker take
// exponential time answer correctly, and the step counter stays within nodes x positions.
// Code under test: regex/matcher.cpp. Nothing here is timed.
#include <gtest/gtest.h>

#include <string>

#include "regex.h"

namespace {

std::string Repeat(const std::string& unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

struct LinearCase {
    const char* pattern;
    std::string subject;
    int offset;        // expected answer
    const char* text;  // expected foundText, null with -1
};

// Every (node, position) pair is explored at most once with the memo on; each exploration costs
// a bounded number of steps (the visit, at most one resumption into it, the repeat positions it
// walks), so the steps stay below a small multiple of the bits of the memo.
const uint64_t kStepsPerPair = 4;

TEST(RegexLinear, NestedRepeatsOnLongNames) {
    // Worked out by hand: '(a+)+b' and '(a|aa)+b' need an 'a' right before the 'b', and the
    // only 'b' follows the 'c'; '(.+)+x' needs a byte before the 'x', and the only 'x' comes
    // first. Each subject holds the required literal, so the search is not skipped.
    // '(a|b|ab)*c' fails at every start up to the 'd' and matches the lone 'c' after it.
    const LinearCase cases[] = {
        {"(a+)+b", Repeat("a", 253) + "cb", -1, nullptr},
        {"(a|aa)+b", Repeat("a", 253) + "cb", -1, nullptr},
        {"(.+)+x", "x" + Repeat("a", 254), -1, nullptr},
        {"(a|b|ab)*c", Repeat("ab", 126) + "dc", 253, "c"},
    };
    for (const LinearCase& c : cases) {
        SCOPED_TRACE(std::string("pattern '") + c.pattern + "'");
        Regex regex;
        ASSERT_NE(regex.Compile(c.pattern), nullptr);
        ASSERT_NE(regex.CompiledProgram().MustContain(), nullptr);
        const uint64_t positions = c.subject.size() + 1;

        regex.SetMemoThreshold(0);  // the memo from the first step: the bound holds throughout
        EXPECT_EQ(regex.Execute(c.subject.c_str()), c.offset);
        if (c.text != nullptr) {
            ASSERT_NE(regex.foundText, nullptr);
            EXPECT_STREQ(regex.foundText, c.text);
            EXPECT_EQ(regex.groupStart[1], nullptr);
        } else {
            EXPECT_EQ(regex.foundText, nullptr);
        }
        EXPECT_GT(regex.VisitedBits(), 0u);
        EXPECT_LE(regex.VisitedBits(),
                  static_cast<uint64_t>(regex.CompiledProgram().Size()) * positions);
        EXPECT_LE(regex.MatcherSteps(), kStepsPerPair * regex.VisitedBits());

        // With the default threshold the memo comes on after a few hundred resumptions: the same
        // answer, and the work before it adds little.
        regex.SetMemoThreshold(Matcher::kDefaultMemoThreshold);
        EXPECT_EQ(regex.Execute(c.subject.c_str()), c.offset);
        EXPECT_GT(regex.VisitedBits(), 0u);
        EXPECT_LE(regex.MatcherSteps(), 2 * kStepsPerPair * regex.VisitedBits());
    }
}

TEST(RegexLinear, MemoIsWhatBoundsTheWork) {
    // Without the memo, '(a+)+b' grows exponentially with the run of 'a's: 18 of them already
    // take more steps than the memo needs for 253.
    Regex regex;
    ASSERT_NE(regex.Compile("(a+)+b"), nullptr);
    regex.SetMemoThreshold(0xffffffffu);
    EXPECT_EQ(regex.Execute((Repeat("a", 18) + "cb").c_str()), -1);
    EXPECT_EQ(regex.VisitedBits(), 0u);
    const uint64_t plain = regex.MatcherSteps();

    regex.SetMemoThreshold(0);
    EXPECT_EQ(regex.Execute((Repeat("a", 253) + "cb").c_str()), -1);
    EXPECT_GT(plain, 10 * regex.MatcherSteps());
}

TEST(RegexLinear, OrdinarySearchNeedsNoMemo) {
    Regex regex;
    ASSERT_NE(regex.Compile("(.*)\\.txt"), nullptr);
    EXPECT_EQ(regex.Execute("holiday.photo.txt"), 0);
    EXPECT_EQ(regex.VisitedBits(), 0u);
    EXPECT_STREQ(regex.foundText, "holiday.photo.txt");
}

TEST(RegexLinear, LeadingRepeatPassesOverItsRun) {
    // Without the memo, a failed start inside the run of the leading '[^.]*' is not tried
    // again: the work stays linear in the name instead of quadratic. The name holds the
    // required literal '.png' and is long enough, so no cheap check turns it away: the attempts
    // are made (steps above zero) and only the '$' fails.
    Regex regex;
    ASSERT_NE(regex.Compile("[^.]*\\.png$"), nullptr);
    regex.SetMemoThreshold(0xffffffffu);
    const std::string name = Repeat("a", 250) + ".png.jpg";
    ASSERT_NE(regex.CompiledProgram().MustContain(), nullptr);
    ASSERT_NE(name.find(regex.CompiledProgram().MustContain()), std::string::npos);
    EXPECT_EQ(regex.Execute(name.c_str()), -1);
    EXPECT_EQ(regex.VisitedBits(), 0u);
    EXPECT_GT(regex.MatcherSteps(), 250u);
    EXPECT_LE(regex.MatcherSteps(), 4 * (name.size() + 1));
    EXPECT_EQ(regex.Execute((name + ".png").c_str()), 255);  // the start after a run is tried
}

// SetMemoThreshold(0) puts the memo on before the first step, so that the tests and the
// differential runs that use it see every search under the memo, even one that never
// backtracks.
TEST(RegexLinear, ThresholdZeroMeansTheMemoFromTheFirstStep) {
    Regex regex;
    ASSERT_NE(regex.Compile("(.*)\\.txt"), nullptr);
    regex.SetMemoThreshold(0);
    EXPECT_EQ(regex.Execute("a.txt"), 0);
    EXPECT_GT(regex.VisitedBits(), 0u);
    ASSERT_NE(regex.Compile("abc"), nullptr);
    EXPECT_EQ(regex.Execute("abc"), 0);
    EXPECT_GT(regex.VisitedBits(), 0u);
}

TEST(RegexLinear, RepeatsOverManyStartsStayLinear) {
    // '.*' reached from every start walks each position once in all, not once per start.
    Regex regex;
    ASSERT_NE(regex.Compile("a.*a.*b"), nullptr);
    const std::string subject = Repeat("a", 4000) + "c";
    regex.SetMemoThreshold(0);
    EXPECT_EQ(regex.Execute(subject.c_str()), -1);
    EXPECT_LE(regex.MatcherSteps(), kStepsPerPair * regex.VisitedBits());
}

TEST(RegexLinear, WorkLimitArmsTheMemoWithoutResumptions) {
    // The one-byte repeat in '..*r' is counted out to the end and given back to the 'r' at
    // every start without resuming a backtracking point often enough to reach the threshold of
    // resumptions, which alone would leave the search quadratic: 4,000 starts of 4,000 bytes.
    // The subject holds the required 'r' (at its start), so the attempts are made. Work beyond a
    // few passes over the subject switches the memo on, and the steps stay within the pairs.
    Regex regex;
    ASSERT_NE(regex.Compile("..*r"), nullptr);
    const std::string subject = "r" + Repeat("a", 4000);
    regex.SetMemoThreshold(Matcher::kDefaultMemoThreshold);
    EXPECT_EQ(regex.Execute(subject.c_str()), -1);
    EXPECT_GT(regex.VisitedBits(), 0u) << "the memo was never switched on";
    EXPECT_LE(regex.MatcherSteps(), 2 * kStepsPerPair * regex.VisitedBits());
    EXPECT_LE(regex.MatcherSteps(),
              2 * kStepsPerPair * regex.CompiledProgram().Size() * (subject.size() + 1));
}

// Patterns of thousands of nodes against names that lack what every match needs: a byte, a
// literal, or the length. Each is turned away before any attempt (no matcher step at all),
// where an attempt at every start would cost nodes x positions.
TEST(RegexLinear, CheapChecksTurnHopelessNamesAway) {
    std::string dotsThenX;
    for (int i = 0; i < 2700; ++i) {
        dotsThenX += ".?";
    }
    dotsThenX += "x";
    std::string alternatives;
    for (int i = 0; i < 800; ++i) {
        alternatives += (i ? "|" : "") + std::string(30, 'a') + "b" + std::to_string(i);
    }
    std::string words = "(";
    for (int i = 0; i < 2100; ++i) {
        words += (i ? "|w" : "w") + std::to_string(i);
    }
    words += ")x";
    std::string optionalThenRun;
    for (int i = 0; i < 2000; ++i) {
        optionalThenRun += "a?";
    }
    optionalThenRun += std::string(2000, 'a');
    const std::string longLiteral = std::string(4095, 'a') + "b";
    struct Case {
        const std::string& pattern;
        std::string subject;
    } const kCases[] = {
        {dotsThenX, std::string(255, 'a')},        // the byte "x"
        {dotsThenX, std::string(4096, 'a')},       //
        {alternatives, std::string(255, 'a')},     // "b" in every alternative
        {words, Repeat("w17w4", 51)},              // the literal "x"
        {optionalThenRun, std::string(255, 'a')},  // 2000 bytes at least
        {longLiteral, std::string(255, 'a')},      // 4096 bytes at least
        {longLiteral, std::string(4096, 'a')},     // the literal's end
        {longLiteral, std::string(2100, 'a') + "b" + std::string(2100, 'a')},  // no "a" x 4095 "b"
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("pattern of " + std::to_string(c.pattern.size()) + " bytes on " +
                     std::to_string(c.subject.size()));
        Regex regex;
        ASSERT_NE(regex.Compile(c.pattern.c_str()), nullptr);
        EXPECT_EQ(regex.Execute(c.subject.c_str()), -1);
        EXPECT_EQ(regex.MatcherSteps(), 0u);
    }
}

// The whole-text test makes the one attempt at byte 0. '(a|b)+' has no literal, byte or end
// that every match needs, so only the attempt itself can fail on 'c' followed by 200 pairs: at
// byte 0 it fails at once, where a search goes on to the match at byte 1 and walks the pairs.
TEST(RegexLinear, WholeTextTestTriesByteZeroOnly) {
    Regex regex;
    ASSERT_NE(regex.Compile("(a|b)+"), nullptr);
    ASSERT_EQ(regex.CompiledProgram().RequiredText(), nullptr);
    ASSERT_EQ(regex.CompiledProgram().RequiredByteCount(), 0);
    ASSERT_EQ(regex.CompiledProgram().EndText(), nullptr);
    const std::string name = "c" + Repeat("ab", 200);
    EXPECT_EQ(regex.Execute(name.c_str()), 1);
    const uint64_t search = regex.MatcherSteps();
    EXPECT_FALSE(regex.MatchWhole(name.c_str()));
    EXPECT_GT(regex.MatcherSteps(), 0u);
    EXPECT_LE(regex.MatcherSteps(), 8u);
    EXPECT_GT(search, 400u);
    EXPECT_TRUE(regex.MatchWhole(name.c_str() + 1));
}

// Names the whole-text test turns away before any attempt, each by one fact, while every check
// a search makes (minimum length, required literal or bytes) lets it through: a search from
// byte 0 would attempt it.
TEST(RegexLinear, WholeTextTestTurnsAwayByLengthAndEnd) {
    struct Case {
        const char* pattern;
        const char* name;
        const char* why;
    } const kCases[] = {
        {"ab?c", "abcc", "longer than the longest match (3)"},
        {"(a|b)(c|d)e?", "acee", "longer than the longest match (3)"},
        {"(.*)\\.txt", "a.txt.bak", "does not end with 'txt'"},
        {"[^.]*\\.(jpe?g|png)", "x.png.gif", "does not end with 'g'"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.name + ": " + c.why);
        Regex regex;
        ASSERT_NE(regex.Compile(c.pattern), nullptr);
        EXPECT_FALSE(regex.MatchWhole(c.name));
        EXPECT_EQ(regex.MatcherSteps(), 0u);
        EXPECT_EQ(regex.Execute(c.name), 0);  // the search attempts byte 0 and finds a match there
        EXPECT_GT(regex.MatcherSteps(), 0u);
    }
}

// A leading literal is searched as a whole: where it occurs, overlapping itself or not, and
// for literals on both sides of the length where the search keeps a failure table, the answer is
// the first place where the whole pattern (the literal and a "c") stands.
TEST(RegexLinear, LeadingLiteralFoundWherever) {
    const std::string units[] = {"a", "ab", "aab", "abaab"};
    for (const std::string& unit : units) {
        for (size_t length = 2; length <= 40; ++length) {
            std::string literal;
            while (literal.size() < length) {
                literal += unit;
            }
            literal.resize(length);
            literal.back() = 'b';
            Regex regex;
            ASSERT_NE(regex.Compile((literal + "c").c_str()), nullptr);
            std::string subject;
            for (int i = 0; i < 6; ++i) {
                subject += literal.substr(0, length - i % 3) + literal + (i == 4 ? "c" : "a");
            }
            SCOPED_TRACE(literal + " in " + subject);
            const size_t want = subject.find(literal + "c");
            EXPECT_EQ(regex.Execute(subject.c_str()),
                      want == std::string::npos ? -1 : static_cast<int>(want));
            regex.SetMemoThreshold(0);
            EXPECT_EQ(regex.Execute((subject + literal + "c").c_str()),
                      want == std::string::npos ? static_cast<int>(subject.size())
                                                : static_cast<int>(want));
        }
    }
}

// After an occurrence of a long leading literal whose attempt fails, the search for the next
// occurrence goes on from the literal's own border, so an occurrence that overlaps the failed one
// is found. Each literal here is longer than Program::kShortLiteral and overlaps itself; the "c",
// an escape, is a node of its own, so the attempt at the first occurrence (followed by the
// literal's next byte) fails.
TEST(RegexLinear, LeadingLiteralOverlappingAFailedAttempt) {
    struct Case {
        std::string literal;
        std::string subject;
        int offset;  // the overlapping occurrence that is followed by the "c"
    } const kCases[] = {
        {Repeat("ab", 10), Repeat("ab", 11) + "c", 2},
        {Repeat("aab", 6), Repeat("aab", 7) + "c", 3},
        {Repeat("a", 17), Repeat("a", 20) + "c", 3},
        {Repeat("abaab", 4), Repeat("abaab", 5) + "c", 5},
    };
    Regex reused;  // compiled anew for each case: the table of the last literal must not stay
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.literal + " in " + c.subject);
        ASSERT_GT(static_cast<int32_t>(c.literal.size()), Program::kShortLiteral);
        ASSERT_EQ(c.subject.find(c.literal + "c"), static_cast<size_t>(c.offset));
        Regex regex;
        ASSERT_NE(regex.Compile((c.literal + "\\c").c_str()), nullptr);
        ASSERT_NE(regex.CompiledProgram().LeadingLiteral(), nullptr);
        EXPECT_EQ(regex.Execute(c.subject.c_str()), c.offset);
        regex.SetMemoThreshold(0);
        EXPECT_EQ(regex.Execute(c.subject.c_str()), c.offset);
        ASSERT_NE(reused.Compile((c.literal + "\\c").c_str()), nullptr);
        EXPECT_EQ(reused.Execute(c.subject.c_str()), c.offset);
    }
}

// One Regex compiled anew between searches under the memo: each search keys its memo by the
// nodes of the program it runs, as a Regex of its own would (the same answer, the same bits).
TEST(RegexLinear, MemoFollowsEachCompile) {
    const char* const patterns[] = {"(a|b)*c", "((a|b)(c|d))*e", "x(a+)+b", "(a|b)*c", "(ab|a)*b"};
    const std::string subject = Repeat("ab", 40) + "xaaab" + Repeat("cd", 20) + "e";
    Regex reused;
    reused.SetMemoThreshold(0);
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        Regex fresh;
        fresh.SetMemoThreshold(0);
        ASSERT_NE(fresh.Compile(pattern), nullptr);
        ASSERT_NE(reused.Compile(pattern), nullptr);
        EXPECT_EQ(reused.Execute(subject.c_str()), fresh.Execute(subject.c_str()));
        EXPECT_GT(fresh.VisitedBits(), 0u);
        EXPECT_EQ(reused.VisitedBits(), fresh.VisitedBits());
        EXPECT_EQ(reused.MatcherSteps(), fresh.MatcherSteps());
    }
}

// A subject of a megabyte: deep backtracking lives on the heap, and the memo keeps every start
// after the first cheap. Also run under the sanitizer build.
TEST(RegexLinear, MegabyteSubject) {
    const std::string pairs = Repeat("ab", 512 * 1024);
    Regex regex;
    ASSERT_NE(regex.Compile("(a|b)*c"), nullptr);

    const std::string blocked = pairs + "dc";
    EXPECT_EQ(regex.Execute(blocked.c_str()), static_cast<int>(pairs.size()) + 1);
    EXPECT_STREQ(regex.foundText, "c");
    EXPECT_EQ(regex.groupStart[1], nullptr);
    EXPECT_LE(regex.MatcherSteps(), 2 * kStepsPerPair * regex.VisitedBits());

    const std::string whole = pairs + "c";
    EXPECT_EQ(regex.Execute(whole.c_str()), 0);
    EXPECT_EQ(std::string(regex.foundText), whole);
    EXPECT_EQ(regex.groupStart[1] - regex.LastSearch().SubjectStart(),
              static_cast<long>(pairs.size()) - 1);
    EXPECT_EQ(regex.groupEnd[1] - regex.LastSearch().SubjectStart(),
              static_cast<long>(pairs.size()));
}

}  // namespace
