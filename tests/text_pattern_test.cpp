// text_pattern_test.cpp -- the pattern operations of TextString: FindPattern, MatchesPattern and
// ReplacePattern as tables, and ReplacePattern against a PCRE2-based model on random patterns.
// Failure paths (allocations that fail) are in text_alloc_failure_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pattern_generator.h"
#include "pcre2_reference.h"
#include "regex.h"
#include "text_replace_model.h"
#include "text_string.h"

namespace {

std::string TextOf(const TextString& s) {
    return s.data == nullptr ? std::string() : std::string(s.data, s.length);
}

TEST(FindPatternTest, Table) {
    struct Case {
        const char* text;
        const char* pattern;
        int32_t start;
        bool found;
        int32_t position;
        int32_t matchLength;
    };
    const Case cases[] = {
        {"abcb", "b", 0, true, 1, 1},
        {"abcb", "b", 2, true, 3, 1},  // positions are absolute, not from start
        {"abcb", "b", 4, false, -1, 0},
        {"abcb", "x*", 4, false, -1, 0},  // nothing from the end, not even an empty match
        {"abcb", "x*", 3, true, 3, 0},
        {"", "x*", 0, false, -1, 0},
        {"", "^$", 0, false, -1, 0},
        {"abcb", "(a", 0, false, -1, 0},  // does not compile
        {"abcb", "z", 0, false, -1, 0},
        {"abc", "^c", 2, true, 2, 1},  // the start anchor holds where the search begins
        {"abc", "^a", 1, false, -1, 0},
        {"abc", "$", 0, true, 3, 0},
        {"axx", "x*", 0, true, 0, 0},  // the leftmost match is the empty one
        {"a.txt.txt", "\\.txt", 2, true, 5, 4},
        {"caf\xe9", "\xe9", 0, true, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "'" << c.pattern << "' in '" << c.text << "' from " << c.start);
        TextString s(c.text);
        int32_t position = 77;  // both out-arguments are written on every call
        int32_t matchLength = 77;
        EXPECT_EQ(s.FindPattern(&position, &matchLength, c.pattern, c.start), c.found);
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(matchLength, c.matchLength);
        EXPECT_EQ(TextOf(s), c.text);

        // The compiled form answers the same, with one Regex serving the case twice.
        Regex regex;
        if (regex.Compile(c.pattern) == nullptr) {
            continue;
        }
        for (int pass = 0; pass < 2; ++pass) {
            position = 77;
            matchLength = 77;
            EXPECT_EQ(s.FindPattern(&position, &matchLength, regex, c.start), c.found);
            EXPECT_EQ(position, c.position);
            EXPECT_EQ(matchLength, c.matchLength);
        }
    }
}

TEST(MatchesPatternTest, Table) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {"a.txt", "(.*)\\.txt", true},
        {"a.txt", "\\.txt", false},  // the match begins at 1
        {"aab", "a*", false},        // the match covers 2 of 3 bytes
        {"ab", "a|ab", false},       // the first alternative wins with 'a' alone
        {"ab", "ab|a", true},
        {"", "", false},  // an empty string never matches
        {"", "x*", false},
        {"", ".*", false},
        {"a", "(a", false},
        {"name.TXT", ".*\\.txt", false},  // bytes compare exactly
        {"r\xe9sum\xe9", "r.sum\xe9", true},
        {"abc", "abc$", true},
        {"abc", "^", false},
        // The compiled form tries byte 0 only: a match that starts later, or one at 0 that stops
        // short, answers false.
        {"baa", "a+", false},
        {"cabab", "(a|b)+", false},
        {"aab", "a*", false},
        {"abab", "(a|b)+", true},
        {"abc", "$", false},
        // Names turned away by their length: longer than any match, shorter than every one.
        {"abcc", "ab?c", false},
        {"abc", "ab?c", true},
        {"ac", "ab?c", true},
        {"aaaa", "a?a?a", false},
        {"a", "aa?b", false},
        // By their last bytes: every match ends with the literal, which the name contains but
        // not at its end.
        {"a.txt.bak", "(.*)\\.txt", false},
        {"a.txt.txt", "(.*)\\.txt", true},
        {"x.png", "[^.]*\\.(jpe?g|png)", true},
        {"x.jpeg", "[^.]*\\.(jpe?g|png)", true},
        {"x.pngx", "[^.]*\\.(jpe?g|png)", false},
        {"abcb", "(a|c)b", false},
        // Ends that a match may leave out, or that a repeat's last pass gives: no end is
        // required where none is common to every match.
        {"a", "ab?", true},
        {"a", "a(b|)", true},
        {"x", "x(ab)*", true},
        {"xabab", "x(ab)*", true},
        {"abab", "(ab)+", true},
        {"ab", "a*b*", true},
        {"aa", "a*b*", true},
        {"cab", "ab|cab", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.pattern << "' on '" << c.text << "'");
        TextString s(c.text);
        EXPECT_EQ(s.MatchesPattern(c.pattern), c.matches);
        Regex regex;
        if (regex.Compile(c.pattern) != nullptr) {
            EXPECT_EQ(s.MatchesPattern(regex), c.matches);
            if (c.matches) {  // the match is left in regex, covering the whole text
                ASSERT_NE(regex.foundText, nullptr);
                EXPECT_EQ(regex.groupStart[0], s.data);
                EXPECT_EQ(regex.groupEnd[0], s.data + s.length);
            } else {
                EXPECT_EQ(regex.foundText, nullptr);
            }
        }
    }
}

// A NUL inside the text ends the subject the engine sees, so no match covers the text: both forms
// answer false, and the compiled form holds no match for ReplacePattern to start from.
TEST(MatchesPatternTest, NulInsideTheText) {
    const TextString s("ab\0cd", 5);
    EXPECT_FALSE(s.MatchesPattern("ab"));
    Regex regex;
    ASSERT_NE(regex.Compile("ab"), nullptr);
    EXPECT_FALSE(s.MatchesPattern(regex));
    EXPECT_EQ(regex.foundText, nullptr);
    EXPECT_EQ(regex.groupStart[0], nullptr);
}

struct ReplaceCase {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* expected;
    int32_t count;
};

const ReplaceCase kReplaceCases[] = {
    {"a.txt.txt", "\\.txt", ".bak", "a.bak.bak", 2},
    {"a.txt", "(.*)\\.txt", "\\1.bak", "a.bak", 1},
    {"aaa", "^a", "b", "bbb", 3},    // the start anchor holds at each resume offset
    {"aXa", "a", "aa", "aaXaa", 2},  // inserted text is not searched again
    {"abc", "(a", "x", "abc", 0},
    {"abc", "z", "x", "abc", 0},
    {"abc", "b", "", "ac", 1},
    {"a.b.c", "\\.", "", "abc", 2},
    {"foo", "o", "<&>", "f<o><o>", 2},
    {"abc", "(.)", "\\1\\1", "aabbcc", 3},
    {"name.tar.gz", "([^.]*)\\.(.*)", "\\2.\\1", "tar.gz.name", 1},
    {"caf\xe9\xe9", "\xe9", "e", "cafee", 2},
    // Empty matches: one right behind a replacement is passed over, and after any empty match
    // the search steps one byte forward.
    {"a", "(.*)", "new_\\1", "new_a", 1},
    {"abc", ".*", "[&]", "[abc]", 1},
    {"abc", "x*", "-", "-a-b-c-", 4},
    {"baaac", "a*", "-", "-b-c-", 3},
    {"abb", "b*", "-", "-a-", 2},
    {"abc", "x*", "", "abc", 4},
    {"abc", "$", "!", "abc!", 1},
    {"ab", "^", ">", ">a>b>", 3},
    {"", "x*", "-", "-", 1},
    {"", "a", "-", "", 0},
};

// Each case in three ways: the text form; the compiled form searching for its first match; and
// the compiled form starting from the first match that a FindPattern from byte 0 left in the
// Regex (when there is one), as the walk does after MatchesPattern.
TEST(ReplacePatternTest, Table) {
    for (const ReplaceCase& c : kReplaceCases) {
        SCOPED_TRACE(testing::Message()
                     << "'" << c.pattern << "' by '" << c.replacement << "' on '" << c.text << "'");
        TextString s(c.text);
        EXPECT_EQ(s.ReplacePattern(c.pattern, c.replacement), c.count);
        EXPECT_EQ(TextOf(s), c.expected);
        ASSERT_NE(s.data, nullptr);
        EXPECT_EQ(s.data[s.length], '\0');
        EXPECT_LE(s.length, s.capacity);

        Regex regex;
        if (regex.Compile(c.pattern) == nullptr) {
            continue;
        }
        TextString fresh(c.text);
        EXPECT_EQ(fresh.ReplacePattern(regex, c.replacement), c.count);
        EXPECT_EQ(TextOf(fresh), c.expected);

        TextString held(c.text);
        int32_t position = 0;
        int32_t matchLength = 0;
        const bool found = held.FindPattern(&position, &matchLength, regex, 0);
        EXPECT_EQ(held.ReplacePattern(regex, c.replacement, found), c.count);
        EXPECT_EQ(TextOf(held), c.expected);
    }
}

// A held match is taken as it is, not searched again. To see that, the text is changed behind
// the Regex's back after its search: the held match of 'b' is still replaced, where a fresh
// search would find nothing. A held match of another subject, or none, is searched afresh.
TEST(ReplacePatternTest, HeldMatchIsNotSearchedAgain) {
    Regex regex;
    ASSERT_NE(regex.Compile("b"), nullptr);
    TextString s("abc");
    ASSERT_EQ(regex.Execute(s.data), 1);
    s.data[1] = 'x';
    EXPECT_EQ(s.ReplacePattern(regex, "<&>", true), 1);
    EXPECT_EQ(TextOf(s), "a<b>c");

    TextString t("abc");
    ASSERT_EQ(regex.Execute(t.data + 1), 0);  // slots into t, but not a search from byte 0
    t.data[1] = 'x';
    EXPECT_EQ(t.ReplacePattern(regex, "<&>", true), 0);
    EXPECT_EQ(TextOf(t), "axc");
    ASSERT_EQ(regex.Execute("zzz"), -1);  // no match held
    TextString u("abc");
    EXPECT_EQ(u.ReplacePattern(regex, "[&]", true), 1);
    EXPECT_EQ(TextOf(u), "a[b]c");
}

// Many replacements that grow the string several times, each growth moving the buffer while the
// loop runs: the loop must take data afresh for every search.
TEST(ReplacePatternTest, GrowingAcrossSeveralBuffers) {
    const std::string text(300, 'a');
    TextString s(text.c_str());
    EXPECT_EQ(s.ReplacePattern("a", "xyz&"), 300);
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        expected += "xyza";
    }
    EXPECT_EQ(TextOf(s), expected);
    EXPECT_GT(s.capacity, 300);
}

TEST(ReplacePatternTest, StringWithoutBufferIsLeftAlone) {
    TextString s;
    free(s.data);
    s.data = nullptr;
    s.capacity = 0;
    EXPECT_EQ(s.ReplacePattern("x*", "-"), 0);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_FALSE(s.MatchesPattern("x*"));
}

// The model in text_replace_model.h agrees with the hand-worked table, so that its agreement with
// ReplacePattern on random input below means something.
TEST(ReplacePatternTest, ModelAgreesWithTable) {
    for (const ReplaceCase& c : kReplaceCases) {
        SCOPED_TRACE(testing::Message()
                     << "'" << c.pattern << "' by '" << c.replacement << "' on '" << c.text << "'");
        int count = 0;
        EXPECT_EQ(model::Replace(c.text, c.pattern, c.replacement, -1, &count), c.expected);
        EXPECT_EQ(count, c.count);
    }
}

// Bytes outside printable ASCII as \xNN, so that a failing case can be read and typed again.
std::string Printable(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Random patterns (a quarter of them possibly broken), subjects and replace expressions: every
// ReplacePattern, in both forms, must end and agree with the model, which matches with PCRE2
// and edits copies; FindPattern from a random start must answer what PCRE2 answers on the rest
// of the text, and MatchesPattern what a whole-text match means. Searches PCRE2 gives up on
// cannot be compared, and must stay rare.
TEST(ReplacePatternTest, AgreesWithModelOnRandomInput) {
    const uint32_t kSeed = 0x5eab1e32;
    const int kCases = 4000;
    PatternGenerator generator(kSeed);
    int gaveUp = 0;
    int replaced = 0;    // cases with at least one replacement, so the comparison is not vacuous
    int wholeCases = 0;  // cases whose whole text PCRE2's first match covers
    for (int i = 0; i < kCases; ++i) {
        std::string pattern = i % 4 == 3 ? generator.AnyPattern() : generator.Pattern();
        std::string subject = generator.Subject();
        std::string replacement = generator.Replacement();
        SCOPED_TRACE(testing::Message()
                     << "seed " << kSeed << " case " << i << ": '" << Printable(pattern) << "' by '"
                     << Printable(replacement) << "' on '" << Printable(subject) << "'");
        const int32_t start =
            subject.empty()
                ? 0
                : static_cast<int32_t>(generator.Below(static_cast<uint32_t>(subject.size())));

        int expectedCount = 0;
        bool referenceGaveUp = false;
        const std::string expected = model::Replace(subject, pattern.c_str(), replacement.c_str(),
                                                    -1, &expectedCount, &referenceGaveUp);
        if (referenceGaveUp) {
            ++gaveUp;
            continue;
        }
        replaced += expectedCount > 0;
        TextString s(subject.c_str());
        ASSERT_EQ(s.ReplacePattern(pattern.c_str(), replacement.c_str()), expectedCount);
        ASSERT_EQ(TextOf(s), expected);
        ASSERT_EQ(s.data[s.length], '\0');

        // The compiled form, once searching afresh and once from the whole-text test's match.
        Regex compiled;
        if (compiled.Compile(pattern.c_str()) != nullptr) {
            TextString fresh(subject.c_str());
            ASSERT_EQ(fresh.ReplacePattern(compiled, replacement.c_str()), expectedCount);
            ASSERT_EQ(TextOf(fresh), expected);
            TextString held(subject.c_str());
            held.MatchesPattern(compiled);
            ASSERT_EQ(
                held.ReplacePattern(compiled, replacement.c_str(), compiled.foundText != nullptr),
                expectedCount);
            ASSERT_EQ(TextOf(held), expected);
        }

        // FindPattern from start against PCRE2 on the rest of the text.
        const TextString original(subject.c_str());
        int32_t position = 0;
        int32_t matchLength = 0;
        const bool found = original.FindPattern(&position, &matchLength, pattern.c_str(), start);
        const Pcre2Translation translation = TranslateToPcre2(pattern);
        Pcre2Pattern reference;
        int offset = -1;
        int32_t wantStart[Pcre2Pattern::kSlots];
        int32_t wantEnd[Pcre2Pattern::kSlots];
        if (!subject.empty() && translation.verdict == Grammar::kValid &&
            reference.Compile(translation.pcre2)) {
            const std::string rest = subject.substr(static_cast<size_t>(start));
            offset = reference.Match(rest.data(), rest.size(), wantStart, wantEnd);
        }
        if (offset == -2) {
            ++gaveUp;
            continue;
        }
        ASSERT_EQ(found, offset >= 0);
        if (found) {
            EXPECT_EQ(position, start + offset);
            EXPECT_EQ(matchLength, wantEnd[0] - wantStart[0]);
        }
        if (start == 0) {
            EXPECT_EQ(original.MatchesPattern(pattern.c_str()),
                      found && position == 0 && matchLength == original.length);
        }

        // MatchesPattern in both forms against PCRE2's first match from byte 0.
        if (translation.verdict == Grammar::kValid && !subject.empty()) {
            const int first = reference.Match(subject.data(), subject.size(), wantStart, wantEnd);
            if (first == -2) {
                ++gaveUp;
                continue;
            }
            const bool whole = first == 0 && wantEnd[0] == static_cast<int32_t>(subject.size());
            wholeCases += whole;
            EXPECT_EQ(original.MatchesPattern(pattern.c_str()), whole);
            Regex again;
            ASSERT_NE(again.Compile(pattern.c_str()), nullptr);
            EXPECT_EQ(original.MatchesPattern(again), whole);
        }
    }
    EXPECT_GE(wholeCases * 100, kCases);  // whole matches are rarer here than in the regex tests
    EXPECT_LE(gaveUp * 100, kCases);
    EXPECT_GE(replaced * 4, kCases);
}

}  // namespace
