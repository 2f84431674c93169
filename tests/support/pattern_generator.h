// pattern_generator.h -- seeded random search expressions, subjects and replace expressions for
// the differential and property tests. Used by tests/regex_differential_test.cpp and the fuzz
// seed corpora; its output is checked there against PCRE2 (tests/support/pcre2_reference.h).
#ifndef RXMOVE_TESTS_SUPPORT_PATTERN_GENERATOR_H
#define RXMOVE_TESTS_SUPPORT_PATTERN_GENERATOR_H

#include <cstdint>
#include <string>

// Every answer depends only on the seed and on the sequence of calls made before it, so a failing
// case is replayed by constructing the generator with the printed seed and repeating the calls.
class PatternGenerator {
public:
    explicit PatternGenerator(uint32_t seed);

    // A search expression that Compile must accept: literal runs, escapes, sets (ranges, a leading
    // ']' or '-', negation), groups (at most 9) with nested alternation, the three repeats (never
    // '*' or '+' over something that can match the empty text), anchors anywhere and bytes
    // 0x80-0xFF. Example answers: "(a|b[^c-e])*\\.x", "^([]a-]+|$)?\xe9".
    std::string Pattern();

    // A search expression that may break the grammar: a Pattern() with a few bytes inserted,
    // deleted or replaced by metacharacters, or a short run of random bytes from the pattern
    // alphabet. Never holds a zero byte.
    std::string AnyPattern();

    // A subject for the last pattern answered: 0 to 24 bytes over a small alphabet made of the
    // bytes that pattern holds (so that its literals and set members occur often) plus a few
    // others, among them one byte 0x80-0xFF. Never holds a zero byte. Before any pattern was
    // asked for, the alphabet is "abc".
    std::string Subject();

    // A replace expression: '&', '\0'..'\9', '\\', '\&', other escapes, a trailing backslash and
    // ordinary bytes, 0 to 12 tokens long. Never holds a zero byte.
    std::string Replacement();

    // A number in [0, bound): the generator's own stream, for callers that choose among cases.
    uint32_t Below(uint32_t bound);

private:
    uint32_t NextWord();
    unsigned char AlphabetByte();
    void Alternation(std::string* out, int depth);
    void Branch(std::string* out, int depth, bool* hasWidth);
    void Piece(std::string* out, int depth, bool* hasWidth);
    void Atom(std::string* out, int depth, bool* hasWidth, bool* simple, bool* literalRun);
    void Set(std::string* out);

    uint64_t state;         // splitmix64 state; advanced by every draw
    int groups;             // groups opened in the pattern being built (at most 9)
    std::string alphabet;   // bytes the pattern being built draws its literals from
    std::string lastBytes;  // the distinct bytes of the last pattern answered, for Subject()
};

#endif  // RXMOVE_TESTS_SUPPORT_PATTERN_GENERATOR_H
