// pcre2_reference.h -- reads a search expression by rxmove's grammar, rewrites it in PCRE2 syntax
// and runs PCRE2 on it, so that tests can compare the engine with an established one.
// Used by tests/regex_differential_test.cpp and fuzz/fuzz_execute.cpp.
#ifndef RXMOVE_TESTS_SUPPORT_PCRE2_REFERENCE_H
#define RXMOVE_TESTS_SUPPORT_PCRE2_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <string>

// What reading a pattern by rxmove's grammar found: valid, or the first fault in reading order.
enum class Grammar {
    kValid,
    kUnclosedGroup,      // '(a': the text ends inside a group
    kStrayClose,         // 'a)': a ")" without a "("
    kUnclosedSet,        // '[abc', '[]': the text ends inside a set
    kReversedRange,      // '[z-a]': a range whose end is below its start (unsigned bytes)
    kTrailingBackslash,  // 'a\': a backslash as the last byte
    kRepeatWithoutAtom,  // '*a', 'a|+b', '(?a)': a repeat operator where an atom must begin
    kStackedRepeat,      // 'a**', 'a+?': a repeat operator right after another
    kRepeatOfEmpty,      // '^*', '(a?)+': "*" or "+" over a construct that can match nothing
    kTooManyGroups,      // a tenth "("
    kTooLarge,           // valid, but the program would exceed the 32767 bytes a link can reach
};

const char* GrammarName(Grammar verdict);

struct Pcre2Translation {
    Grammar verdict;      // kValid when rxmove's Compile must accept the pattern
    std::string pcre2;    // kValid, kTooLarge: the same pattern in PCRE2 syntax. A syntax
                          // fault: the translation up to the fault, then the fault itself
                          // as PCRE2 would read it (the untranslated rest, an open "[" ...)
    int groups;           // groups opened before the end or the fault
    int32_t programSize;  // bytes rxmove's compiled program takes (kValid, kTooLarge)
    bool faultAfterOpen;  // kRepeatWithoutAtom right after a "(", where "(*", "(+" and "(?"
                          // begin PCRE2's own constructs
};

// Reads pattern (no zero byte) by rxmove's grammar. In the translation every literal byte that
// is not a letter or digit becomes \x{HH}, a set lists each member as \x{HH} (ranges compared as
// unsigned bytes, '[^...]' kept), "." and the anchors stay (to be compiled with DOTALL and
// DOLLAR_ENDONLY, no UTF), groups stay capturing with the same numbers, and an anchor under "?"
// becomes '(?:^)?', since PCRE2 does not repeat a bare assertion.
// Example: '[]a-c]+\.' gives '[\x{5d}\x{61}\x{62}\x{63}]+\x{2e}'.
Pcre2Translation TranslateToPcre2(const std::string& pattern);

// One compiled PCRE2 pattern with the options the translation needs, matched by the interpreter.
class Pcre2Pattern {
public:
    static const int kSlots = 10;  // slot 0: whole match, 1..9: groups, as in rxmove

    // matchLimit: PCRE2's backtracking steps per search before it gives up (Match answers -2).
    explicit Pcre2Pattern(uint32_t matchLimit = 5000000);
    ~Pcre2Pattern();
    Pcre2Pattern(const Pcre2Pattern&) = delete;
    Pcre2Pattern& operator=(const Pcre2Pattern&) = delete;

    // Compiles a pattern in PCRE2 syntax (DOTALL, DOLLAR_ENDONLY, NEVER_UTF). Answers false when
    // PCRE2 refuses it; the previous pattern is released in either case.
    bool Compile(const std::string& pcre2Syntax);

    // Searches subject (length bytes) from its start. Answers the offset of the leftmost match
    // and fills start/end of every slot (-1 when the group did not take part), -1 for no match,
    // or -2 when PCRE2 gave up (its match limit) or nothing is compiled.
    int Match(const char* subject, size_t length, int32_t start[kSlots], int32_t end[kSlots]);

private:
    void* code;       // pcre2_code_8*, or null
    void* matchData;  // pcre2_match_data_8* sized for the pattern, or null
    void* context;    // pcre2_match_context_8* with the match limit, owned
};

#endif  // RXMOVE_TESTS_SUPPORT_PCRE2_REFERENCE_H
