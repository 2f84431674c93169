// text_alloc_failure_test.cpp -- failure paths: each operation of TextString runs once with
// every one of its allocations failing in turn and must keep its documented state.
// The allocations are counted and failed through the seam of tests/support/alloc_seam.h (malloc
// and realloc of the string, the nothrow new of the engine and the replacement builder). Leaks
// on these paths show up in the sanitizer build (LeakSanitizer).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "alloc_seam.h"
#include "regex.h"
#include "replacement.h"
#include "text_replace_model.h"
#include "text_string.h"
#include "text_string_concat.h"

namespace {

std::string TextOf(const TextString& s) {
    return s.data == nullptr ? std::string() : std::string(s.data, s.length);
}

void ExpectBufferless(const TextString& s) {
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(s.capacity, 0);
}

void MakeBufferless(TextString& s) {
    free(s.data);
    s.data = nullptr;
    s.length = 0;
    s.capacity = 0;
}

// The seam itself: it must see the allocation of the call under test and fail exactly the one
// chosen, or every other result of this file means nothing.
TEST(AllocationSeamTest, CountsAndFailsTheChosenAllocation) {
    seam::Arm(0);
    TextString counted;
    EXPECT_EQ(seam::Disarm(), 1);
    EXPECT_NE(counted.data, nullptr);

    seam::Arm(1);
    TextString failed;
    EXPECT_EQ(seam::Disarm(), 1);
    ExpectBufferless(failed);

    seam::Arm(2);  // one past the call's only allocation: nothing fails
    TextString spared("abc");
    EXPECT_EQ(seam::Disarm(), 1);
    EXPECT_EQ(TextOf(spared), "abc");
}

TEST(TextStringFailureTest, FailedConstructionLeavesNoBuffer) {
    TextString source("name");
    seam::Arm(1);
    TextString byDefault;
    TextString fromText("abc");
    seam::Disarm();
    // Only the first allocation failed; the second string must be whole.
    ExpectBufferless(byDefault);
    EXPECT_EQ(TextOf(fromText), "abc");

    seam::Arm(1);
    TextString copy(source);
    EXPECT_EQ(seam::Disarm(), 1);
    ExpectBufferless(copy);
    EXPECT_EQ(TextOf(source), "name");
}

const std::string k1000(1000, 'x');
const std::string k1200(1200, 'z');
const TextString kBig(k1200.c_str());  // built before any seam is armed

struct GrowthFailureCase {
    const char* name;
    void (*prepare)(TextString&);  // applied to a default-constructed string
    bool (*operation)(TextString&);
    int allocations;  // the operation's allocations when none fails
};

const GrowthFailureCase kGrowthFailureCases[] = {
    {"Assign that grows", [](TextString& s) { s.Assign("abc"); },
     [](TextString& s) { return s.Assign(k1200.c_str()); }, 1},
    {"Assign of a string that grows", [](TextString& s) { s.Assign("abc"); },
     [](TextString& s) { return s.Assign(kBig); }, 1},
    {"Append that grows", [](TextString& s) { s.Assign(k1000.c_str()); },
     [](TextString& s) { return s.Append("x"); }, 1},
    {"ReplaceRange into a fresh buffer", [](TextString& s) { s.Assign(k1000.c_str()); },
     [](TextString& s) { return s.ReplaceRange(10, 2, "xyz"); }, 1},
    {"Assign to a string without a buffer", MakeBufferless,
     [](TextString& s) { return s.Assign("abc"); }, 1},
    {"Assign of an empty text to a string without a buffer", MakeBufferless,
     [](TextString& s) { return s.Assign(""); }, 1},
    {"Append to a string without a buffer", MakeBufferless,
     [](TextString& s) { return s.Append("ab"); }, 1},
};

TEST(TextStringFailureTest, FailedGrowthLeavesTheStringUnchanged) {
    for (const GrowthFailureCase& c : kGrowthFailureCases) {
        SCOPED_TRACE(c.name);
        {
            TextString s;
            c.prepare(s);
            seam::Arm(0);
            bool answer = c.operation(s);
            ASSERT_EQ(seam::Disarm(), c.allocations);
            EXPECT_TRUE(answer);
        }
        for (int failAt = 1; failAt <= c.allocations; ++failAt) {
            TextString s;
            c.prepare(s);
            const char* data = s.data;
            std::string text = TextOf(s);
            int32_t capacity = s.capacity;
            seam::Arm(failAt);
            bool answer = c.operation(s);
            seam::Disarm();
            EXPECT_FALSE(answer);
            EXPECT_EQ(s.data, data);
            EXPECT_EQ(TextOf(s), text);
            EXPECT_EQ(s.capacity, capacity);
            if (s.data != nullptr) {
                EXPECT_EQ(s.data[s.length], '\0');
            }
        }
    }
}

// Shortening, in-place replacement and a copy into a buffer that suffices never allocate.
TEST(TextStringFailureTest, WorkWithinTheCapacityDoesNotAllocate) {
    TextString s("hello world");
    seam::Arm(0);
    EXPECT_TRUE(s.Assign("hi there"));
    EXPECT_TRUE(s.ReplaceRange(0, 2, "yo"));
    EXPECT_TRUE(s.Append("!!!"));
    EXPECT_TRUE(s.Assign(s.data, 2));
    EXPECT_EQ(seam::Disarm(), 0);
    EXPECT_EQ(TextOf(s), "yo");
}

// operator+ makes a temporary, grows it and copies it: each of those allocations may fail, and
// any failure gives a string without a buffer while the operands stay as they were.
TEST(TextStringFailureTest, FailedConcatenationGivesNoBuffer) {
    struct Case {
        const char* left;
        const char* right;
        int allocations;  // temporary, growth by Append (none when right is empty), result
    };
    const Case cases[] = {{"dir\\", "name", 3}, {"dir\\", "", 2}, {"", "name", 3}};
    for (const Case& c : cases) {
        for (int form = 0; form < 2; ++form) {
            SCOPED_TRACE(std::string(c.left) + " + " + c.right + (form ? " (text)" : ""));
            TextString left(c.left);
            TextString right(c.right);
            auto join = [&]() { return form == 0 ? left + right : left + c.right; };
            std::string text;
            seam::Arm(0);
            {
                TextString joined = join();
                text = TextOf(joined);
            }
            ASSERT_EQ(seam::Disarm(), c.allocations);
            EXPECT_EQ(text, std::string(c.left) + c.right);
            for (int failAt = 1; failAt <= c.allocations; ++failAt) {
                seam::Arm(failAt);
                TextString joined = join();
                seam::Disarm();
                ExpectBufferless(joined);
                EXPECT_EQ(TextOf(left), c.left);
                EXPECT_EQ(TextOf(right), c.right);
            }
        }
    }
}

// One allocation per expansion, of exactly the expansion's length plus the NUL; when it fails
// the answer is null.
TEST(ReplacementFailureTest, OneExactAllocationOrNull) {
    Regex regex;
    ASSERT_NE(regex.Compile("(.*)\\.txt"), nullptr);
    ASSERT_EQ(regex.Execute("a.txt"), 0);
    for (const char* expression : {"\\1.bak", "", "&&", "\\5\\"}) {
        SCOPED_TRACE(expression);
        seam::Arm(0);
        char* result = BuildReplacement(regex, expression);
        ASSERT_EQ(seam::Disarm(), 1);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(seam::LastArraySize(), strlen(result) + 1);
        delete[] result;

        seam::Arm(1);
        result = BuildReplacement(regex, expression);
        seam::Disarm();
        EXPECT_EQ(result, nullptr);
        delete[] result;
    }
}

struct PatternCase {
    const char* text;
    const char* pattern;
    const char* replacement;
};

// 600 copies of the whole match: an expansion too long for ReplacePattern's stack buffer.
const std::string kLongExpansion(600, '&');

const PatternCase kPatternCases[] = {
    {"a.txt.txt", "\\.txt", ".bak"},  // replaced in place
    {"aXa", "a", "aa"},               // grows into fresh buffers
    {"abc", "x*", "-"},               // empty matches
    {"name.tar.gz", "([^.]*)\\.(.*)", "\\2.\\1"},
    {"a.txt", "(.*)\\.txt", "\\1.bak"},
    {"abab", "b", kLongExpansion.c_str()},  // each expansion built on the heap
};

// An allocation that fails inside a search (the program, the copy of a match, a matcher stack)
// can only turn the answer into "not found", with the out-arguments set as for no match.
TEST(PatternFailureTest, FindAndMatchAnswerNotFound) {
    for (const PatternCase& c : kPatternCases) {
        SCOPED_TRACE(testing::Message() << "'" << c.pattern << "' on '" << c.text << "'");
        TextString s(c.text);
        int32_t position = 0;
        int32_t matchLength = 0;
        seam::Arm(0);
        bool found = s.FindPattern(&position, &matchLength, c.pattern, 0);
        bool matches = s.MatchesPattern(c.pattern);
        int allocations = seam::Disarm();
        ASSERT_TRUE(found);
        ASSERT_GE(allocations, 2);  // at least a program and a copy of the match per call
        int notFound = 0;
        for (int failAt = 1; failAt <= allocations; ++failAt) {
            int32_t failedPosition = 0;
            int32_t failedLength = 0;
            seam::Arm(failAt);
            bool failedFound = s.FindPattern(&failedPosition, &failedLength, c.pattern, 0);
            bool failedMatches = s.MatchesPattern(c.pattern);
            seam::Disarm();
            if (!failedFound) {
                ++notFound;
                EXPECT_EQ(failedPosition, -1);
                EXPECT_EQ(failedLength, 0);
            } else {
                EXPECT_EQ(failedPosition, position);
                EXPECT_EQ(failedLength, matchLength);
            }
            EXPECT_TRUE(!failedMatches || matches);  // a failure never makes a match
            EXPECT_EQ(TextOf(s), c.text);
        }
        EXPECT_GE(notFound, 1);  // the compile of FindPattern, at least, cannot do without memory
    }
}

// Whatever allocation fails, ReplacePattern answers the replacements it made, and the string
// holds exactly those: the model's result after that many replacements.
TEST(PatternFailureTest, ReplaceKeepsTheReplacementsMade) {
    for (const PatternCase& c : kPatternCases) {
        SCOPED_TRACE(testing::Message()
                     << "'" << c.pattern << "' by '" << c.replacement << "' on '" << c.text << "'");
        int fullCount = 0;
        std::string full = model::Replace(c.text, c.pattern, c.replacement, -1, &fullCount);
        int allocations = 0;
        {
            TextString s(c.text);
            seam::Arm(0);
            int32_t count = s.ReplacePattern(c.pattern, c.replacement);
            allocations = seam::Disarm();
            ASSERT_EQ(count, fullCount);
            ASSERT_EQ(TextOf(s), full);
        }
        for (int failAt = 1; failAt <= allocations; ++failAt) {
            SCOPED_TRACE(testing::Message() << "allocation " << failAt << " of " << allocations);
            TextString s(c.text);
            seam::Arm(failAt);
            int32_t count = s.ReplacePattern(c.pattern, c.replacement);
            seam::Disarm();
            EXPECT_LT(count, fullCount);  // every allocation of the loop is needed
            int modelCount = 0;
            EXPECT_EQ(TextOf(s),
                      model::Replace(c.text, c.pattern, c.replacement, count, &modelCount));
            ASSERT_NE(s.data, nullptr);
            EXPECT_EQ(s.data[s.length], '\0');
        }
    }
}

// The walk's work for one renamed entry, once its buffers have grown for the first name: the
// whole-text test, the copy of the match and the replacement allocate nothing, neither in the
// engine nor in the string.
TEST(PatternFailureTest, RenamedEntryAllocatesNothingOnceWarm) {
    Regex regex;
    ASSERT_NE(regex.Compile("(.*)\\.txt"), nullptr);
    TextString newName;
    for (const char* name : {"000001_photo.txt", "000002_photo.txt", "x.txt", "photo.jpg"}) {
        SCOPED_TRACE(name);
        const bool warm = std::strcmp(name, "000001_photo.txt") != 0;
        ASSERT_TRUE(newName.Assign(name));
        seam::Arm(0);
        if (newName.MatchesPattern(regex)) {
            newName.ReplacePattern(regex, "\\1.bak", true);
        }
        const int allocations = seam::Disarm();
        if (warm) {
            EXPECT_EQ(allocations, 0);
        }
    }
    EXPECT_EQ(TextOf(newName), "photo.jpg");
    ASSERT_TRUE(newName.Assign("000003_photo.txt"));
    ASSERT_TRUE(newName.MatchesPattern(regex));
    newName.ReplacePattern(regex, "\\1.bak", true);
    EXPECT_EQ(TextOf(newName), "000003_photo.bak");
}

}  // namespace
