// regex_match_cases.h -- the matcher's hand-worked cases: which match Execute answers, its text
// and its groups. Checked as written by tests/regex_match_test.cpp and against PCRE2 by
// tests/regex_differential_test.cpp, so that each case is stated once.
#ifndef RXMOVE_TESTS_REGEX_MATCH_CASES_H
#define RXMOVE_TESTS_REGEX_MATCH_CASES_H

struct MatchCase {
    const char* pattern;
    const char* subject;
    int from;          // bytes of subject skipped: Execute gets subject + from
    int offset;        // expected answer, relative to subject + from
    const char* text;  // expected foundText, null with -1
    const char* groups;
};

inline const MatchCase kMatchCases[] = {
    // The leftmost match wins, even an empty one; the NUL position is tried.
    {"x*", "axx", 0, 0, "", ""},
    {"b*", "abbb", 0, 0, "", ""},
    {"a*", "bbb", 0, 0, "", ""},
    {"$", "abc", 0, 3, "", ""},
    {"$", "", 0, 0, "", ""},
    {"^", "abc", 0, 0, "", ""},
    {"a", "", 0, -1, nullptr, ""},
    {"a+", "bbb", 0, -1, nullptr, ""},
    {"a|b|c", "xxc", 0, 2, "c", ""},
    // Alternatives in pattern order, not the longest match.
    {"a|ab", "ab", 0, 0, "a", ""},
    {"ab|a", "ab", 0, 0, "ab", ""},
    {"(ab|a)(bc|c)", "abc", 0, 0, "abc", "1:0-2 2:2-3"},
    {"(a|ab)(c|bcd)(d*)", "abcd", 0, 0, "abcd", "1:0-1 2:1-4 3:4-4"},
    // Repeats take the most and give back one byte at a time.
    {"a*a", "aaa", 0, 0, "aaa", ""},
    {"a*ab", "aaab", 0, 0, "aaab", ""},
    {".*b", "abab", 0, 0, "abab", ""},
    {"a.*a", "xaxxaxx", 0, 1, "axxa", ""},
    {"a+$", "baaa", 0, 1, "aaa", ""},
    // A failed start inside the run of a leading repeat is passed over, the start after the
    // run is not.
    {"x*y", "xxzxy", 0, 3, "xy", ""},
    {"a+b", "aacab", 0, 3, "ab", ""},
    {"(x*)y", "xxzy", 0, 3, "y", "1:3-3"},
    {"[^a]+", "aaxyz", 0, 2, "xyz", ""},
    {"a[bc]*d?$", "abcbd", 0, 0, "abcbd", ""},
    {"(.*)\\.txt", "a.txt", 0, 0, "a.txt", "1:0-1"},
    {"(.*)\\.txt", "a.txt.txt", 0, 0, "a.txt.txt", "1:0-5"},
    {"(.*)a(.*)", "banana", 0, 0, "banana", "1:0-5 2:6-6"},
    {"(ab)*ab", "ababab", 0, 0, "ababab", "1:2-4"},
    // A group reports its last pass; a group the successful path missed stays null.
    {"(a|b)*", "ab", 0, 0, "ab", "1:1-2"},
    {"(a)*", "aaa", 0, 0, "aaa", "1:2-3"},
    {"(a+)+b", "aaab", 0, 0, "aaab", "1:0-3"},
    {"(a|b)+c", "abac", 0, 0, "abac", "1:2-3"},
    {"x(a|b)*y", "xababy", 0, 0, "xababy", "1:4-5"},
    {"(a)|b", "b", 0, 0, "b", ""},
    {"(a)?b", "b", 0, 0, "b", ""},
    {"((a)|b)*", "ab", 0, 0, "ab", "1:1-2 2:0-1"},
    {"((a)|b)+", "ba", 0, 0, "ba", "1:1-2 2:1-2"},
    {"(a?)b", "b", 0, 0, "b", "1:0-0"},
    {"(a*)b", "aab", 0, 0, "aab", "1:0-2"},
    {"()", "x", 0, 0, "", "1:0-0"},
    {"b(c)", "abcd", 0, 1, "bc", "1:2-3"},
    {"(a)(b)(c)(d)(e)(f)(g)(h)(i)", "xabcdefghi", 0, 1, "abcdefghi",
     "1:1-2 2:2-3 3:3-4 4:4-5 5:5-6 6:6-7 7:7-8 8:8-9 9:9-10"},
    // Anchors hold at the pointer given and at the subject's end only.
    {"^c", "abc", 2, 0, "c", ""},
    {"^c", "abc", 0, -1, nullptr, ""},
    {"^ab*c", "abbbc", 0, 0, "abbbc", ""},
    {"^ab*c", "xabc", 0, -1, nullptr, ""},
    {"a^b", "ab", 0, -1, nullptr, ""},
    {"a$b", "ab", 0, -1, nullptr, ""},
    // Nothing matches the terminating NUL.
    {".", "", 0, -1, nullptr, ""},
    {"x[^a]", "x", 0, -1, nullptr, ""},
    {"x[^a]*$", "x", 0, 0, "x", ""},
    // Escapes and set members are plain bytes.
    {"a\\*", "aa*", 0, 1, "a*", ""},
    {"[]a]+", "x]a]", 0, 1, "]a]", ""},
    {"a.c", "abc", 0, 0, "abc", ""},
    {"a.c", "ac", 0, -1, nullptr, ""},
    // High bytes match themselves only: in a literal, as firstChar, in sets.
    {"\xe9", "a\xe9", 0, 1, "\xe9", ""},
    {"\xe9", "a\xe8", 0, -1, nullptr, ""},
    {"b\xe9", "b\xe8\x62\xe9", 0, 2, "b\xe9", ""},
    {"[\xe9]", "\xe8\xe9", 0, 1, "\xe9", ""},
    {"x[^\xe9]", "x\xe9x\xe8", 0, 2, "x\xe8", ""},
    {"[\xe0-\xfc]+", "a\xdf\xe0\xfc\xfd", 0, 2, "\xe0\xfc", ""},
    // The preference order where it is easiest to get wrong: a group nested in a repeat keeps
    // the pass in which it was last entered (Perl's rule, PCRE2's too).
    {"((a)|(b))+", "ab", 0, 0, "ab", "1:1-2 2:0-1 3:1-2"},  // group 2 from pass 1, 3 from pass 2
    {"(a|(b))+", "ba", 0, 0, "ba", "1:1-2 2:0-1"},          // group 2 'b' from the first pass
    {"(|a)?b", "ab", 0, 0, "ab", "1:0-1"},  // the group's empty alternative fails on, 'a' is taken
    {"(a?)?b", "b", 0, 0, "b", "1:0-0"},    // group 1 empty at 0
    {"^?a", "ba", 0, 1, "a", ""},           // an optional anchor
    {"(^a|b)+", "abab", 0, 0, "ab", "1:1-2"},       // '^' inside a loop holds only at 0
    {"[^\x80-\xff]+", "\xe9z\xff", 0, 1, "z", ""},  // a negated set of high bytes
    {"\xe9|[\xe9]", "a\xe9", 0, 1, "\xe9", ""},     // a high byte in a literal and in a set
    // No match, and no blow-up: nested loops that fail everywhere.
    {"(a+)+b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0, -1, nullptr, ""},
    {"(x*y)*(x*y)*z", "xyxyxyxyxyxyxy", 0, -1, nullptr, ""},
};

#endif  // RXMOVE_TESTS_REGEX_MATCH_CASES_H
