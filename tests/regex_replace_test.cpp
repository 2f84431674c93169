// regex_replace_test.cpp -- the replace expression (Regex::ExpandReplacement, read whole through
// BuildReplacement of tests/support/replacement.h): every token of the replace expression
// against real matches, against match fields set by hand, and the null answers.
// Allocation failure of the result is in text_alloc_failure_test.cpp (it needs that binary's seam).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "regex.h"
#include "replacement.h"

namespace {

// Expands expression against the first match of pattern in subject; "<null>" for a null answer.
std::string Expand(const char* pattern, const char* subject, const char* expression) {
    Regex regex;
    if (regex.Compile(pattern) == nullptr) {
        ADD_FAILURE() << "pattern does not compile: " << pattern;
        return "<no compile>";
    }
    if (regex.Execute(subject) < 0) {
        ADD_FAILURE() << "no match of " << pattern << " in " << subject;
        return "<no match>";
    }
    std::unique_ptr<char[]> result(BuildReplacement(regex, expression));
    return result ? std::string(result.get()) : std::string("<null>");
}

struct ExpansionCase {
    const char* expression;
    std::string expected;
};

// Against the match of '(.*)\.txt' on 'a.txt': group 0 'a.txt', group 1 'a'.
const ExpansionCase kTokenCases[] = {
    {"\\1.bak", "a.bak"},
    {"&", "a.txt"},
    {"\\0", "a.txt"},
    {"&&", "a.txta.txt"},
    {"[&]", "[a.txt]"},
    {"\\&", "&"},
    {"\\\\", "\\"},
    {"\\\\1", "\\1"},  // an escaped backslash does not start a group reference
    {"\\\\&", "\\a.txt"},
    {"\\\\\\1", "\\a"},
    {"\\x", "\\x"},  // a backslash before any other byte stays
    {"\\n", "\\n"},
    {"\\", "\\"},  // a trailing backslash stays
    {"a\\", "a\\"},
    {"\\\\\\", "\\\\"},  // escaped backslash, then a trailing one
    {"\\12", "a2"},      // only one digit is read
    {"\\5", ""},         // the pattern has no group 5
    {"\\9\\1\\9", "a"},
    {"", ""},  // the empty expression: an array holding only the NUL
    {"no refs", "no refs"},
    {"\\\\\\&", "\\&"},
    {"\\&\\1", "&a"},
    // Bytes 0x80-0xFF are ordinary bytes and never digits: the backslash before one stays.
    {"\xe9&\xff", "\351a.txt\377"},  // octal: a hex escape would swallow the a
    {"\\\xb9", "\\\xb9"},
    {"\\\xe9\\1", "\\\351a"},
    // The byte after a lone backslash is read as the next token, so it may itself be one.
    {"\\x&", "\\xa.txt"},
    {"\\/\\1", "\\/a"},
};

TEST(BuildReplacementTest, TokensAgainstOneMatch) {
    for (const ExpansionCase& c : kTokenCases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(Expand("(.*)\\.txt", "a.txt", c.expression), c.expected);
    }
}

TEST(BuildReplacementTest, GroupTextsOfOtherMatches) {
    struct Case {
        const char* pattern;
        const char* subject;
        const char* expression;
        std::string expected;
    };
    const Case cases[] = {
        {"(a)|b", "b", "<\\1>", "<>"},       // group 1 took no part
        {"((a)|b)*", "ab", "\\1\\2", "ba"},  // each group reports its last pass
        {"b(c)", "abcd", "\\1&", "cbc"},     // group found at its offset in the match
        {"(x*)y", "y", "[\\1]", "[]"},       // a group that matched the empty string
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)", "abcdefghi", "\\9\\8\\7\\6\\5\\4\\3\\2\\1-\\0",
         "ihgfedcba-abcdefghi"},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)", "abcdefghi", "\\10", "a0"},  // no group 10
        {"x(\xe9+)y", "-x\xe9\xe9y-", "<\\1>", "<\xe9\xe9>"},
        {"([^.]*)\\.(.*)", "name.tar.gz", "\\2.\\1", "tar.gz.name"},
        {"x*", "abc", "[&]", "[]"},  // an empty whole match
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject + " with " + c.expression);
        EXPECT_EQ(Expand(c.pattern, c.subject, c.expression), c.expected);
    }
}

TEST(BuildReplacementTest, NullWithoutMatchOrExpression) {
    Regex fresh;  // never compiled, never executed
    EXPECT_EQ(BuildReplacement(fresh, "&"), nullptr);

    Regex regex;
    ASSERT_NE(regex.Compile("(a)b"), nullptr);
    ASSERT_EQ(regex.Execute("xab"), 1);
    EXPECT_EQ(BuildReplacement(regex, nullptr), nullptr);
    ASSERT_EQ(regex.Execute("xyz"), -1);  // a failed search drops the earlier match
    for (const char* expression : {"&", "\\1", "", "plain"}) {
        SCOPED_TRACE(expression);
        EXPECT_EQ(BuildReplacement(regex, expression), nullptr);
    }
}

// Each call gives a new array that the caller owns; it outlives the Regex, and the Regex is
// unchanged by the calls.
TEST(BuildReplacementTest, ResultBelongsToTheCaller) {
    std::unique_ptr<char[]> first;
    std::unique_ptr<char[]> second;
    {
        Regex regex;
        ASSERT_NE(regex.Compile("(.*)\\.txt"), nullptr);
        ASSERT_EQ(regex.Execute("a.txt"), 0);
        first.reset(BuildReplacement(regex, "\\1.bak"));
        second.reset(BuildReplacement(regex, "\\1.bak"));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first.get(), second.get());
        EXPECT_STREQ(regex.foundText, "a.txt");
    }
    EXPECT_STREQ(first.get(), "a.bak");
    EXPECT_STREQ(second.get(), "a.bak");
}

// The expansion takes its bytes from foundText and uses the slots only for their distances: a
// subject that has changed since the match (as in the replacement loop, which expands before it
// edits, but also any later caller) must not leak into the result.
class HandSetMatchTest : public ::testing::Test {
protected:
    // A match of 4 bytes at offset 2 of subject, with the copy "abcd"; the subject itself holds
    // other bytes, so any read through the slots shows.
    void SetUp() override {
        regex.foundText = copy;  // the Regex does not own foundText: it points into its buffer
        regex.groupStart[0] = subject + 2;
        regex.groupEnd[0] = subject + 6;
    }
    void SetGroup(int n, int start, int end) {
        regex.groupStart[n] = start < 0 ? nullptr : subject + start;
        regex.groupEnd[n] = end < 0 ? nullptr : subject + end;
    }
    std::string Build(const char* expression) {
        std::unique_ptr<char[]> result(BuildReplacement(regex, expression));
        return result ? std::string(result.get()) : std::string("<null>");
    }

    char subject[9] = "XXXXXXXX";
    char copy[5] = "abcd";
    Regex regex;
};

TEST_F(HandSetMatchTest, BytesComeFromFoundText) {
    struct Case {
        int start;  // subject offsets of group 1, -1 for unset
        int end;
        const char* expected;  // of "<\1>&"
    };
    const Case cases[] = {
        {3, 5, "<bc>abcd"},    // inside the match
        {2, 6, "<abcd>abcd"},  // all of it
        {5, 6, "<d>abcd"},     // its last byte
        {4, 4, "<>abcd"},      // empty
        {5, 3, "<>abcd"},      // end before start
        {-1, 4, "<>abcd"},     // one slot unset
        {3, -1, "<>abcd"},     // the other slot unset
        // Reaching out of the match: the matcher never makes such slots; nothing is read.
        {1, 4, "<>abcd"},
        {4, 7, "<>abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        SetGroup(1, c.start, c.end);
        EXPECT_EQ(Build("<\\1>&"), c.expected);
    }
}

}  // namespace
