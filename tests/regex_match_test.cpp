// regex_match_test.cpp -- the matcher: which match Execute answers, the group slots and foundText,
// a comparison on random patterns with a plain recursive reading of the matching rules, and the
// engine's allocations (how many, and what a failed one leaves).
// Code under test: regex/matcher.cpp (programs from regex/compiler.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "alloc_seam.h"
#include "regex.h"
#include "regex_match_cases.h"

namespace {

// Slots 1..9 as "n:start-end ..." in offsets from the pointer given to Execute; every group not
// listed must have both slots null.
std::string Groups(const Regex& regex, const char* subject) {
    std::string text;
    char cell[32];
    for (int n = 1; n < Regex::kGroupSlots; ++n) {
        if (regex.groupStart[n] == nullptr && regex.groupEnd[n] == nullptr) {
            continue;
        }
        if (regex.groupStart[n] == nullptr || regex.groupEnd[n] == nullptr) {
            std::snprintf(cell, sizeof cell, "%s%d:half", text.empty() ? "" : " ", n);
        } else {
            std::snprintf(cell, sizeof cell, "%s%d:%d-%d", text.empty() ? "" : " ", n,
                          static_cast<int>(regex.groupStart[n] - subject),
                          static_cast<int>(regex.groupEnd[n] - subject));
        }
        text += cell;
    }
    return text;
}

TEST(RegexMatch, Table) {
    for (const MatchCase& c : kMatchCases) {
        SCOPED_TRACE(std::string("pattern '") + c.pattern + "' subject '" + c.subject + "'");
        Regex regex;
        ASSERT_NE(regex.Compile(c.pattern), nullptr);
        const char* subject = c.subject + c.from;
        EXPECT_EQ(regex.Execute(subject), c.offset);
        if (c.offset < 0) {
            EXPECT_EQ(regex.foundText, nullptr);
            continue;
        }
        ASSERT_NE(regex.foundText, nullptr);
        EXPECT_STREQ(regex.foundText, c.text);
        EXPECT_EQ(regex.groupStart[0], subject + c.offset);
        EXPECT_EQ(regex.groupEnd[0] - regex.groupStart[0], static_cast<long>(std::strlen(c.text)));
        EXPECT_EQ(regex.LastSearch().Input(), regex.groupEnd[0]);
        EXPECT_EQ(regex.LastSearch().SubjectStart(), subject);
        EXPECT_EQ(Groups(regex, subject), c.groups);
    }
}

TEST(RegexMatch, NullSubjectAndUncompiled) {
    Regex fresh;
    EXPECT_EQ(fresh.Execute("a"), -1);  // never compiled
    EXPECT_EQ(fresh.foundText, nullptr);
    Regex regex;
    ASSERT_NE(regex.Compile("a"), nullptr);
    ASSERT_EQ(regex.Execute("a"), 0);
    EXPECT_EQ(regex.Execute(nullptr), -1);
    EXPECT_EQ(regex.foundText, nullptr);  // released at the start of every call
}

TEST(RegexMatch, FoundTextBelongsToTheLastExecute) {
    Regex regex;
    ASSERT_NE(regex.Compile("b+"), nullptr);
    char subject[] = "abbc";
    ASSERT_EQ(regex.Execute(subject), 1);
    subject[1] = 'x';  // the copy does not depend on the subject
    EXPECT_STREQ(regex.foundText, "bb");
    EXPECT_EQ(regex.Execute("b"), 0);
    EXPECT_STREQ(regex.foundText, "b");
    EXPECT_EQ(regex.Execute("ccc"), -1);
    EXPECT_EQ(regex.foundText, nullptr);
    for (int n = 0; n < Regex::kGroupSlots; ++n) {
        EXPECT_EQ(regex.groupStart[n], nullptr);
        EXPECT_EQ(regex.groupEnd[n], nullptr);
    }
}

TEST(RegexMatch, EachSearchStartsFromClearedGroups) {
    // The first search fills group 2; the second one's path never passes it.
    Regex regex;
    ASSERT_NE(regex.Compile("(a(b))|(c)"), nullptr);
    ASSERT_EQ(regex.Execute("ab"), 0);
    EXPECT_EQ(Groups(regex, regex.LastSearch().SubjectStart()), "1:0-2 2:1-2");
    ASSERT_EQ(regex.Execute("c"), 0);
    EXPECT_EQ(Groups(regex, regex.LastSearch().SubjectStart()), "3:0-1");
}

// The matching rules read as plainly as possible: recursion at every choice, repeat and group,
// slots set while a success unwinds, every start position tried. Only for short subjects.
class ReferenceMatcher {
public:
    explicit ReferenceMatcher(const Regex& regex) : program(regex.CompiledProgram().Bytes()) {}

    int Execute(const char* subject) {
        subjectStart = subject;
        for (const char* p = subject;; ++p) {
            for (int n = 0; n < Regex::kGroupSlots; ++n) {
                groupStart[n] = groupEnd[n] = nullptr;
            }
            input = p;
            if (MatchFrom(program)) {
                groupStart[0] = p;
                groupEnd[0] = input;
                return static_cast<int>(p - subject);
            }
            if (*p == '\0') {
                return -1;
            }
        }
    }

    const char* groupStart[Regex::kGroupSlots];
    const char* groupEnd[Regex::kGroupSlots];

private:
    bool MatchFrom(const unsigned char* node) {
        while (node != nullptr) {
            const unsigned char* next = NextNode(node);
            const unsigned char op = node[0];
            const char* operand = reinterpret_cast<const char*>(node + 3);
            switch (op) {
                case OP_END:
                    return true;
                case OP_AT_START:
                    if (input != subjectStart)
                        return false;
                    break;
                case OP_AT_END:
                    if (*input != '\0')
                        return false;
                    break;
                case OP_ANY_CHAR:
                    if (*input == '\0')
                        return false;
                    ++input;
                    break;
                case OP_IN_SET:
                case OP_NOT_IN_SET:
                    if (*input == '\0' ||
                        (std::strchr(operand, *input) != nullptr) != (op == OP_IN_SET)) {
                        return false;
                    }
                    ++input;
                    break;
                case OP_LITERAL:
                    if (std::strncmp(input, operand, std::strlen(operand)) != 0)
                        return false;
                    input += std::strlen(operand);
                    break;
                case OP_EMPTY:
                case OP_LOOP_BACK:
                    break;
                case OP_ALTERNATIVE: {
                    if (next == nullptr || next[0] != OP_ALTERNATIVE) {
                        next = node + 3;
                        break;
                    }
                    const char* saved = input;
                    for (const unsigned char* a = node; a != nullptr && a[0] == OP_ALTERNATIVE;
                         a = NextNode(a)) {
                        if (MatchFrom(a + 3))
                            return true;
                        input = saved;
                    }
                    return false;
                }
                case OP_STAR:
                case OP_PLUS: {
                    const int ahead = next != nullptr && next[0] == OP_LITERAL ? next[3] : -1;
                    const char* start = input;
                    int count = 0;
                    while (start[count] != '\0' &&
                           Matches(node + 3, static_cast<unsigned char>(start[count]))) {
                        ++count;
                    }
                    for (int n = count; n >= (op == OP_PLUS ? 1 : 0); --n) {
                        input = start + n;
                        if ((ahead < 0 || static_cast<unsigned char>(*input) == ahead) &&
                            MatchFrom(next)) {
                            return true;
                        }
                    }
                    return false;
                }
                default: {
                    const char** slot = op > OP_GROUP_CLOSE ? &groupEnd[op - OP_GROUP_CLOSE]
                                                            : &groupStart[op - OP_GROUP_OPEN];
                    const char* p = input;
                    if (!MatchFrom(next))
                        return false;
                    if (*slot == nullptr)
                        *slot = p;
                    return true;
                }
            }
            node = next;
        }
        return false;
    }

    static bool Matches(const unsigned char* node, unsigned char byte) {
        const char* operand = reinterpret_cast<const char*>(node + 3);
        switch (node[0]) {
            case OP_ANY_CHAR:
                return true;
            case OP_IN_SET:
                return std::strchr(operand, byte) != nullptr;
            case OP_NOT_IN_SET:
                return std::strchr(operand, byte) == nullptr;
            default:
                return static_cast<unsigned char>(operand[0]) == byte;
        }
    }

    const unsigned char* program;
    const char* subjectStart = nullptr;
    const char* input = nullptr;
};

std::string RandomPattern(std::mt19937& random, int depth) {
    static const char* const kAtoms[] = {"a", "b", "ab", "ba",  ".",     "[ab]", "[^a]",
                                         "c", "^", "$",  "\\b", "[a-b]", "bca"};
    std::string pattern;
    const int branches = random() % 5 == 0 ? 2 : 1;
    for (int b = 0; b < branches; ++b) {
        if (b > 0)
            pattern += '|';
        const int pieces = 1 + random() % 3;
        for (int i = 0; i < pieces; ++i) {
            if (depth > 0 && random() % 3 == 0) {
                pattern += "(" + RandomPattern(random, depth - 1) + ")";
            } else {
                pattern += kAtoms[random() % (sizeof kAtoms / sizeof kAtoms[0])];
            }
            const unsigned op = random() % 6;
            if (op < 3)
                pattern += "*+?"[op];
        }
    }
    return pattern;
}

// Random patterns and subjects: the same answer, text and slots as the reference, in a search and
// in the whole-text test, whether the visited memo is on from the first step, switched on in the
// middle of an attempt (with repeat and choice points of the plain search still on the stack),
// or never on.
TEST(RegexMatch, AgreesWithReferenceOnRandomPatterns) {
    std::mt19937 random(7);
    const uint32_t thresholds[] = {0, 2, Matcher::kDefaultMemoThreshold, 0xffffffffu};
    int compared = 0;
    int matched = 0;
    int wholeMatched = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::string pattern = RandomPattern(random, 2);
        Regex regex;
        if (regex.Compile(pattern.c_str()) == nullptr) {
            continue;
        }
        for (int s = 0; s < 6; ++s) {
            std::string subject;
            const int length = random() % 12;
            for (int i = 0; i < length; ++i)
                subject += "abc"[random() % 3];
            ReferenceMatcher reference(regex);
            const int expected = reference.Execute(subject.c_str());
            for (uint32_t threshold : thresholds) {
                SCOPED_TRACE("pattern '" + pattern + "' subject '" + subject + "' memo threshold " +
                             std::to_string(threshold));
                regex.SetMemoThreshold(threshold);
                ASSERT_EQ(regex.Execute(subject.c_str()), expected);
                ++compared;
                if (expected >= 0) {
                    ++matched;
                    for (int n = 0; n < Regex::kGroupSlots; ++n) {
                        ASSERT_EQ(regex.groupStart[n], reference.groupStart[n]) << "slot " << n;
                        ASSERT_EQ(regex.groupEnd[n], reference.groupEnd[n]) << "slot " << n;
                    }
                    ASSERT_EQ(std::string(regex.foundText),
                              std::string(regex.groupStart[0], regex.groupEnd[0]));
                }
                // The whole-text test: true exactly when the reference's first match covers the
                // subject, and then with the same slots; otherwise nothing held.
                const bool whole =
                    expected == 0 && reference.groupEnd[0] == subject.c_str() + subject.size();
                ASSERT_EQ(regex.MatchWhole(subject.c_str()), whole);
                wholeMatched += whole;
                for (int n = 0; n < Regex::kGroupSlots; ++n) {
                    ASSERT_EQ(regex.groupStart[n], whole ? reference.groupStart[n] : nullptr);
                    ASSERT_EQ(regex.groupEnd[n], whole ? reference.groupEnd[n] : nullptr);
                }
                if (whole) {
                    ASSERT_STREQ(regex.foundText, subject.c_str());
                } else {
                    ASSERT_EQ(regex.foundText, nullptr);
                }
            }
        }
    }
    EXPECT_GT(compared, 20000);
    EXPECT_GT(matched, compared / 4);
    EXPECT_GT(wholeMatched, compared / 20);
}

// One allocation for a compile and one for the buffer of the first match's copy, which later
// matches reuse until one is longer than the buffer holds.
TEST(RegexAllocation, OneForCompileOneForTheFirstMatch) {
    Regex regex;
    seam::Arm(0);
    ASSERT_NE(regex.Compile("(.*)\\.t(x|y)t"), nullptr);
    EXPECT_EQ(seam::Disarm(), 1);
    seam::Arm(0);
    EXPECT_EQ(regex.Execute("notes.2024.txt"), 0);  // backtracks, within the inline stack
    EXPECT_EQ(seam::Disarm(), 1);                   // foundText's buffer only
    seam::Arm(0);
    EXPECT_EQ(regex.Execute("notes.2024.tzt"), -1);
    EXPECT_EQ(regex.Execute("other.notes.tyt"), 0);
    EXPECT_TRUE(regex.MatchWhole("notes.txt"));
    EXPECT_EQ(seam::Disarm(), 0);
    EXPECT_STREQ(regex.foundText, "notes.txt");
    const std::string longName = std::string(Regex::kFoundBufferMinimum, 'n') + ".txt";
    seam::Arm(0);
    EXPECT_EQ(regex.Execute(longName.c_str()), 0);
    EXPECT_EQ(seam::Disarm(), 1);  // a longer match: a larger buffer
    EXPECT_EQ(std::string(regex.foundText), longName);
}

TEST(RegexAllocation, FailedProgramAllocation) {
    Regex regex;
    ASSERT_NE(regex.Compile("old"), nullptr);
    seam::Arm(1);
    EXPECT_EQ(regex.Compile("abc"), nullptr);
    seam::Disarm();
    EXPECT_EQ(regex.CompiledProgram().Bytes(), nullptr);  // the old program is gone, no new one
    EXPECT_EQ(regex.compiled, 1);
}

TEST(RegexAllocation, FailedCopyOfTheMatchAnswersNoMatch) {
    Regex regex;
    ASSERT_NE(regex.Compile("b(c)"), nullptr);
    seam::Arm(1);
    EXPECT_EQ(regex.Execute("abcd"), -1);
    seam::Disarm();
    EXPECT_EQ(regex.foundText, nullptr);
    EXPECT_EQ(regex.groupStart[1], nullptr);
    EXPECT_EQ(regex.Execute("abcd"), 1);  // the object is still usable
}

TEST(RegexAllocation, FailedStackGrowthAnswersNoMatch) {
    // A hundred passes of a repeated group need more backtracking room than the object holds.
    std::string subject;
    for (int i = 0; i < 100; ++i)
        subject += "ab";
    subject += "c";
    Regex regex;
    ASSERT_NE(regex.Compile("(a|b)*c"), nullptr);
    seam::Arm(1);
    EXPECT_EQ(regex.Execute(subject.c_str()), -1);
    seam::Disarm();
    EXPECT_EQ(regex.foundText, nullptr);
    EXPECT_EQ(regex.Execute(subject.c_str()), 0);
}

TEST(RegexAllocation, FailedMemoAllocationOnlyCostsTime) {
    // The memo's node table is the first allocation, its bitmap the second: either failing, the
    // search goes on without the memo and answers the same.
    Regex regex;
    ASSERT_NE(regex.Compile("(a|aa)+b"), nullptr);
    regex.SetMemoThreshold(0);
    for (int failAt = 1; failAt <= 2; ++failAt) {
        seam::Arm(failAt);
        EXPECT_EQ(regex.Execute("aaaaaaaab"), 0);
        seam::Disarm();
        EXPECT_EQ(regex.VisitedBits(), 0u);
        EXPECT_STREQ(regex.foundText, "aaaaaaaab");
    }
}

}  // namespace
