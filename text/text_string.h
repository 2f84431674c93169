// text_string.h -- the growable, NUL-terminated byte string that holds every name and path.
// Storage: text_string.cpp; pattern operations: text_string_pattern.cpp.
// Tests: tests/text_string_test.cpp, tests/text_pattern_test.cpp,
// tests/text_alloc_failure_test.cpp.
#ifndef RXMOVE_TEXT_TEXT_STRING_H
#define RXMOVE_TEXT_TEXT_STRING_H

#include <cstdint>

class Regex;

class TextString {
public:
    char* data;        // owned C-heap buffer of capacity + 1 bytes, or null if allocation failed
    int32_t length;    // bytes of text, not counting the NUL
    int32_t capacity;  // bytes of text the buffer holds without growing

    // An empty string with room for 1000 bytes.
    TextString();
    // A string holding textLength bytes of text (-1: up to its NUL), allocated to exact size.
    explicit TextString(const char* text, int32_t textLength = -1);
    TextString(const TextString& other);
    ~TextString();
    TextString& operator=(const TextString&) = delete;

    // Replaces the text with textLength bytes of text (-1: up to its NUL). text may be this
    // string's own data, which truncates in place (a length above the current one answers
    // false). Answers false, leaving the string unchanged, when the buffer cannot grow. Growth
    // makes room for twice the needed length. A string without a buffer gets one, even for an
    // empty text (capacity 0).
    bool Assign(const char* text, int32_t textLength = -1);
    bool Assign(const TextString& other);

    // Appends textLength bytes of text (-1: up to its NUL); false, unchanged, when it cannot grow.
    // text must not lie in this string's buffer, which may move.
    // Example: "abc" (capacity 3) + Append("de") gives "abcde" with capacity 10.
    bool Append(const char* text, int32_t textLength = -1);

    // Puts textLength bytes of text (-1: up to its NUL) in place of the count bytes at position.
    // Works in place when the capacity suffices, otherwise in a fresh buffer of twice the new
    // length. Answers false, unchanged, when there is no buffer, the range passes the end of the
    // text or memory runs out. text may lie in this very buffer, even in the tail that moves.
    // Example: "hello".ReplaceRange(1, 3, "EY") gives "hEYo".
    bool ReplaceRange(int32_t position, int32_t count, const char* text, int32_t textLength = -1);

    // Test-only (tests/text_pattern_test.cpp, tests/text_alloc_failure_test.cpp): the walk uses
    // MatchesPattern(Regex&) and ReplacePattern(Regex&, ...) alone.
    // Finds the first match of pattern at or after byte offset start. position and matchLength
    // are written on every call (-1 and 0 when nothing is found). A pattern that does not
    // compile, and a start at or past the end of the text, find nothing.
    bool FindPattern(int32_t* position, int32_t* matchLength, const char* pattern,
                     int32_t start) const;
    // Test-only (tests/text_pattern_test.cpp).
    // The same with a pattern compiled once by the caller (Compile answered non-null), so that a
    // walk over many names compiles its search expression once. Afterwards regex holds the
    // match found, its group slots pointing into this string's data. Nothing is searched when
    // start is at or past the end of the text.
    bool FindPattern(int32_t* position, int32_t* matchLength, Regex& regex, int32_t start) const;

    // Test-only (tests/text_pattern_test.cpp, tests/text_alloc_failure_test.cpp).
    // True when the first match found from byte 0 covers the whole text. An empty string never
    // matches. Example: "a.txt".MatchesPattern("(.*)\\.txt") is true, "ab".MatchesPattern("a|ab")
    // false.
    bool MatchesPattern(const char* pattern) const;
    // The same with a compiled pattern, by the engine's whole-text test (Regex::MatchWhole),
    // which tries no start but byte 0. On true regex holds that first match, which
    // ReplacePattern(regex, replacement, true) can start from; on false it holds no match.
    bool MatchesPattern(Regex& regex) const;

    // Test-only (tests/text_pattern_test.cpp, tests/text_alloc_failure_test.cpp,
    // fuzz/fuzz_replace.cpp); the walk replaces with the compiled form below.
    // Replaces every match of pattern, left to right, by the expansion of replacement, never
    // searching inserted text again. An empty match right where the previous match ended is not
    // replaced; after an empty match the search steps one byte forward. Answers the number of
    // replacements; a pattern that does not compile leaves the string unchanged and answers 0.
    // Example: "a.txt.txt" with "\\.txt" -> ".bak" becomes "a.bak.bak" and answers 2.
    int32_t ReplacePattern(const char* pattern, const char* replacement);
    // The same with a compiled pattern. With firstMatchHeld the caller guarantees that regex's
    // last Execute ran on this string's data from byte 0 (as MatchesPattern(regex) or
    // FindPattern(..., regex, 0) leave it) and found a match: the loop starts from that match
    // instead of searching for it again. A held match that does not lie in data is ignored and
    // searched afresh. The answers are those of the text form.
    int32_t ReplacePattern(Regex& regex, const char* replacement, bool firstMatchHeld = false);
};

#endif  // RXMOVE_TEXT_TEXT_STRING_H
