// regex.h -- one compiled search expression and the state of its last match.
// Life cycle: regex.cpp; compiler: compiler.h; program: program.h; matcher: matcher.h;
// replacement: regex_replacement.cpp.
// Tests: tests/regex_compile_test.cpp, tests/regex_match_test.cpp, tests/regex_linear_test.cpp,
// tests/regex_replace_test.cpp (the whole expansion as one string for tests:
// tests/support/replacement.h).
#ifndef RXMOVE_REGEX_REGEX_H
#define RXMOVE_REGEX_REGEX_H

#include <cstdint>
#include <cstring>

#include "matcher.h"
#include "program.h"

// The whole engine behind one object: Compile fills the program (compiler.h, program.h),
// Execute runs it with the search state kept in the object (matcher.h), and the match it leaves
// is read from the fields below and expanded by ExpandReplacement.
class Regex {
public:
    static constexpr int kGroupSlots = Program::kGroupSlots;  // slot 0: whole match, 1..9: groups
    static constexpr size_t kFoundBufferMinimum = 256;  // bytes of foundText's buffer at least

    Regex();
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Compiles a NUL-terminated pattern. Answers this object on success, null when the pattern is
    // null, breaks the syntax, needs more than Program::kMaxSize bytes or the program cannot be
    // allocated. After a null answer the object may only be compiled again or destroyed.
    // Example: Compile("(.*)\\.txt") answers this; Compile("(a") answers null.
    Regex* Compile(const char* pattern);

    // Searches a NUL-terminated subject for the leftmost match in the engine's order of
    // preference: leftmost start, alternatives in pattern order, repeats longest first. Answers
    // the match's byte offset from subject, or -1 (null subject, never compiled, no match, or
    // memory for the copy of the match or for deep backtracking could not be had). On success
    // the group slots point into subject (a group reports its last pass; a group the match did
    // not pass has both slots null) and foundText holds a copy of the match; on -1 foundText is
    // null. Uses no machine stack in proportion to the subject, and its work is bounded by
    // program size x subject length (see MatcherSteps). foundText lives in a buffer the object
    // keeps for later searches, so on the ordinary path the only allocation is that buffer's,
    // made when a match is longer than any before. Example: Compile("b(c)"), Execute("abcd")
    // answers 1, foundText "bc", group 1 at subject + 2 to subject + 3.
    int Execute(const char* subject);

    // Whether the first match that Execute(subject) would find starts at subject and ends at its
    // NUL: the whole-text test. Such a match can only be found by the attempt at subject, so no
    // other start is tried, and facts of the program that rule a whole match out (a length
    // outside minLength..maxLength, a last byte that is not the end of endText) answer false
    // before any attempt. On true the group slots and foundText are exactly what
    // Execute(subject) leaves; on false foundText is null and every slot is null.
    // A length of 0 or more is the subject's length as the caller knows it: when the NUL does not
    // stand there (a NUL inside the caller's text), the answer is false.
    // Example: after Compile("(.*)\\.txt"), MatchWhole("a.txt") is true with group 1 "a";
    // MatchWhole("a.txt.bak") is false, turned away by its last bytes.
    bool MatchWhole(const char* subject, int32_t length = -1);

    // Expands a replace expression ('&', '\0'..'\9', '\\', '\&') against the last match into a
    // caller's buffer: writes the first capacity bytes of it (no NUL) to out and answers its whole
    // length, which may exceed capacity (capacity 0 measures, out may then be null); -1 when
    // expression is null or there is no current match. One pass over the expression, no
    // allocation.
    // Example: after '(.*)\.txt' matched 'a.txt', ExpandReplacement("\\1.bak", out, 64)
    // writes "a.bak" and answers 5; with capacity 2 it writes "a." and answers 5.
    int64_t ExpandReplacement(const char* expression, char* out, size_t capacity) const;

    // Compile's program and facts, and the state the last search left, for tests and benchmarks.
    const Program& CompiledProgram() const { return program; }
    const Matcher& LastSearch() const { return matcher; }

    // The last match. Fields are public so that the pattern operations and tests can read them;
    // nothing outside the engine writes them.
    unsigned char compiled;               // 1 once Compile received a non-null pattern
    char* foundText;                      // copy of the last whole match (in foundBuffer), or
                                          // null
    const char* groupStart[kGroupSlots];  // first byte of slot n in the subject, or null
    const char* groupEnd[kGroupSlots];    // one past the last byte of slot n, or null

    // Instrumentation, for tests and benchmarks that show the matcher's bound without timing.
    // MatcherSteps: work of the last Execute, counting node visits, resumptions from the
    // backtrack stack and repeat positions scanned. Once the visited memo is on, every (node,
    // position) pair is explored at most once, so the count stays below a small multiple of
    // nodes x (subject length + 1), plus what ran before the memo was switched on.
    uint64_t MatcherSteps() const { return matcher.Steps(); }
    // Bits of the visited memo the last Execute used: 0 when it never needed one.
    uint64_t VisitedBits() const { return matcher.VisitedBits(); }
    // Resumptions from the backtrack stack after which Execute switches the memo on
    // (Matcher::kDefaultMemoThreshold). 0 makes every search run with the memo from its first
    // step.
    void SetMemoThreshold(uint32_t count) { matcher.SetMemoThreshold(count); }
    // Compile writes a program in one pass, into a buffer on the stack, when its size bound
    // (Compiler::ProgramBound) is at most this many bytes (Compiler::kOnePassProgram); above it,
    // or at 0, it sizes first and then emits. The program is the same either way.
    void SetOnePassLimit(size_t bytes) { onePassLimit = bytes; }

private:
    // Sets every group slot to null. Two block clears of a constant size, which the compiler
    // turns into a few vector stores; a loop over both arrays becomes one string instruction
    // that costs more than the rest of a short compile.
    void ClearSlots() {
        std::memset(groupStart, 0, sizeof groupStart);
        std::memset(groupEnd, 0, sizeof groupEnd);
    }
    // The end of a successful search: foundText becomes a copy of the whole match. False, with
    // every slot null, when the copy cannot be made.
    bool KeepMatch();

    Program program;       // written by Compile alone
    Matcher matcher;       // the search state, reused by every Execute; writes the slots above
    char* foundBuffer;     // owned: where foundText is copied, foundCapacity bytes, or null
    size_t foundCapacity;  // bytes allocated in foundBuffer, the NUL included
    size_t onePassLimit;   // program bound up to which Compile emits in one pass
};

#endif  // RXMOVE_REGEX_REGEX_H
