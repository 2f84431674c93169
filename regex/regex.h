// regex.h -- one compiled search expression and the state of its last match.
// Compiler: regex_compiler.cpp, facts of a program: regex_analysis.cpp, matcher:
// regex_matcher.cpp, replacement: regex_replacement.cpp.
// Tests: tests/regex_compile_test.cpp, tests/regex_match_test.cpp, tests/regex_linear_test.cpp,
// tests/regex_replace_test.cpp.
#ifndef RXMOVE_REGEX_REGEX_H
#define RXMOVE_REGEX_REGEX_H

#include <cstdint>
#include <cstring>

// Program layout. A compiled program is one byte buffer with no header, made of nodes:
//
//   +--------+-----------+-----------+------------------+
//   | opcode | next low  | next high | operand ...      |
//   +--------+-----------+-----------+------------------+
//     byte 0   byte 1      byte 2      byte 3 onward
//
// The next link is a signed 16-bit distance from this node's first byte to the next node's first
// byte, counted backwards for OP_LOOP_BACK and forwards for every other opcode; 0 means "no next
// node". Compile refuses programs larger than kMaxProgramSize, so every distance fits.
//
// Operands:  OP_IN_SET, OP_NOT_IN_SET: member bytes in pattern order, then a zero byte.
//            OP_LITERAL: one or more bytes, then a zero byte.
//            OP_ALTERNATIVE: a chain of nodes starting at byte 3 (the alternative's body).
//            OP_STAR, OP_PLUS: one simple node at byte 3 whose own next link is 0.
enum : unsigned char {
    OP_END = 0,           // the match succeeded
    OP_AT_START = 1,      // empty string at the subject's start
    OP_AT_END = 2,        // empty string at the subject's end
    OP_ANY_CHAR = 3,      // any one byte
    OP_IN_SET = 4,        // one byte among the members
    OP_NOT_IN_SET = 5,    // one byte not among the members
    OP_ALTERNATIVE = 6,   // one alternative of a choice
    OP_LOOP_BACK = 7,     // does nothing; next link points backwards
    OP_LITERAL = 8,       // exactly these bytes
    OP_EMPTY = 9,         // does nothing
    OP_STAR = 10,         // zero or more of the operand's one byte
    OP_PLUS = 11,         // one or more of the operand's one byte
    OP_GROUP_OPEN = 20,   // + n (1..9): group n begins
    OP_GROUP_CLOSE = 30,  // + n (1..9): group n ends
};

// Group boundaries: OP_GROUP_OPEN + n and OP_GROUP_CLOSE + n for the groups n = 1..9.
inline bool IsGroupOpen(unsigned char op) {
    return op > OP_GROUP_OPEN && op < OP_GROUP_OPEN + 10;
}
inline bool IsGroupClose(unsigned char op) {
    return op > OP_GROUP_CLOSE && op < OP_GROUP_CLOSE + 10;
}

// What the parser knows of a construct.
enum : int {
    FLAG_HAS_WIDTH = 1,     // never matches the empty string
    FLAG_SIMPLE = 2,        // one simple node matching exactly one byte
    FLAG_REPEAT_FIRST = 4,  // can begin with a "*" or "+" repeat
};

class Regex {
public:
    static constexpr int kGroupSlots = 10;              // slot 0: whole match, 1..9: groups
    static constexpr int kMaxProgramSize = 32767;       // bytes; the reach of a next link
    static constexpr size_t kFoundBufferMinimum = 256;  // bytes of foundText's buffer at least

    Regex();
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Compiles a NUL-terminated pattern. Answers this object on success, null when the pattern is
    // null, breaks the syntax, needs more than kMaxProgramSize bytes or the program cannot be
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

    // Expands a replace expression ('&', '\0'..'\9', '\\', '\&') against the last match. Answers
    // a new[]-allocated NUL-terminated array the caller releases with delete[], or null when
    // expression is null, there is no current match, or the array cannot be allocated.
    // Example: after '(.*)\.txt' matched 'a.txt', BuildReplacement("\\1.bak") gives "a.bak".
    char* BuildReplacement(const char* expression) const;

    // The same expansion into a caller's buffer: writes the first capacity bytes of it (no NUL)
    // to out and answers its whole length, which may exceed capacity; -1 when expression is null
    // or there is no current match. One pass over the expression, no allocation.
    // Example: after '(.*)\.txt' matched 'a.txt', ExpandReplacement("\\1.bak", out, 64)
    // writes "a.bak" and answers 5; with capacity 2 it writes "a." and answers 5.
    int64_t ExpandReplacement(const char* expression, char* out, size_t capacity) const;

    // Program primitives. During the sizing pass (emitting 0) they only count bytes and every
    // node address they answer is that of sizingNode; during the emitting pass they write at
    // emitPos.
    unsigned char* EmitNode(unsigned char opcode);
    void EmitByte(unsigned char value);
    void InsertNode(unsigned char opcode, unsigned char* operand);
    void LinkTail(unsigned char* node, unsigned char* target);
    void LinkOperandTail(unsigned char* node, unsigned char* target);
    // Next node of a chain, or null when the link is 0.
    static const unsigned char* NextNode(const unsigned char* node);
    static unsigned char* NextNode(unsigned char* node);

    // The compiler's state, the hints and the last match. Fields are public so that tests can
    // inspect programs and hints; nothing outside the engine writes them.
    unsigned char emitting;               // 0: sizing pass, 1: emitting pass
    unsigned char compiled;               // 1 once Compile received a non-null pattern
    char* foundText;                      // copy of the last whole match (in foundBuffer), or
                                          // null
    const char* groupStart[kGroupSlots];  // first byte of slot n in the subject, or null
    const char* groupEnd[kGroupSlots];    // one past the last byte of slot n, or null
    unsigned char firstChar;              // byte every match begins with, 0 when unknown
    unsigned char anchored;               // 1: a match can begin only at the subject's start
    const char* mustContain;              // literal inside program every match holds, or null
    int32_t mustContainLength;            // bytes of mustContain, 0 when there is none
    unsigned char* program;               // owned program, programSize bytes, or null
    const char* parsePos;                 // compiler's read cursor in the pattern
    int32_t groupCount;                   // number the next group opened receives
    unsigned char* emitPos;               // compiler's write cursor (sizingNode when sizing)
    unsigned char sizingNode[3];          // placeholder node answered while sizing
    int32_t programSize;                  // bytes of the program, counted by the sizing pass
    const char* input;                    // matcher's cursor in the subject
    const char* subjectStart;             // subject given to Execute; where '^' matches
    const char* subjectEnd;               // its terminating NUL

    // What every match must have, found by each successful Compile (the parser's facts and
    // AnalyzeProgram) and checked by Execute (MatchWhole also checks maxLength and endText)
    // before any attempt. Kept beside the program, which they do not change.
    static constexpr int kMaxRequiredBytes = 4;
    static constexpr int32_t kUnboundedLength = INT32_MAX;  // maxLength of an unbounded pattern
    int32_t minLength;                                      // bytes every match has at least
    int32_t maxLength;                                      // bytes every match has at most, or
                                                            // kUnboundedLength
    const char* endText;                                    // literal in program that every match
                                                            // consuming a byte ends with, or null
    int32_t endLength;                               // bytes of endText, 0 when there is none
    const char* requiredText;                        // longest literal outside every choice, in
                                                     // program, or null
    int32_t requiredLength;                          // bytes of requiredText, 0 when there is none
    unsigned char requiredBytes[kMaxRequiredBytes];  // bytes every match holds (no requiredText)
    int32_t requiredByteCount;                       // entries of requiredBytes in use

    // Instrumentation, for tests and benchmarks that show the matcher's bound without timing.
    // MatcherSteps: work of the last Execute, counting node visits, resumptions from the
    // backtrack stack and repeat positions scanned. Once the visited memo is on, every (node,
    // position) pair is explored at most once, so the count stays below a small multiple of
    // nodes x (subject length + 1), plus what ran before the memo was switched on.
    uint64_t MatcherSteps() const { return steps; }
    // Bits of the visited memo the last Execute used: 0 when it never needed one.
    uint64_t VisitedBits() const { return visitedActive ? visitedBitCount : 0; }
    // Resumptions from the backtrack stack after which Execute switches the memo on
    // (kDefaultMemoThreshold). 0 makes every search run with the memo from its first step.
    void SetMemoThreshold(uint32_t count) { memoThreshold = count; }
    // Compile writes a program in one pass, into a buffer on the stack, when its size bound
    // (ProgramBound) is at most this many bytes (kOnePassProgram); above it, or at 0, it sizes
    // first and then emits. The program is the same either way.
    void SetOnePassLimit(size_t bytes) {
        onePassLimit = bytes < kOnePassProgram ? bytes : kOnePassProgram;
    }
    static constexpr size_t kOnePassProgram = 2048;  // bytes of the compiler's stack buffer
    // What a pattern of length bytes can need at most, in bytes of program.
    static size_t ProgramBound(const char* pattern, size_t length);

    static constexpr uint32_t kDefaultMemoThreshold = 256;   // resumptions
    static constexpr uint64_t kMaxVisitedBytes = 32u << 20;  // cap of the visited memo, bytes

private:
    // What every match of a construct has, gathered by the parser while it emits the construct,
    // so that finding it costs no walk of the program; the rules are in regex_analysis.cpp.
    // The literals are pointers into the buffer being written, null during the sizing pass.
    struct Facts {
        int32_t min;             // bytes at least
        int32_t max;             // bytes at most, kUnboundedLength when a repeat has no bound
        const char* end;         // literal every path that consumes a byte ends with, or null
        int32_t endLength;       // its bytes, 0 when there is none
        const char* required;    // longest literal outside every choice (the later of equals)
        int32_t requiredLength;  // its bytes, 0 when there is none
        bool consumes;           // some path consumes a byte
    };
    static Facts NoFacts() { return Facts{0, 0, nullptr, 0, nullptr, 0, false}; }
    static Facts OneByteFacts() { return Facts{1, 1, nullptr, 0, nullptr, 0, true}; }
    // The literal node just emitted, with length bytes of operand.
    Facts LiteralFacts(const unsigned char* node, int32_t length) const;
    // facts becomes what the construct followed by after has.
    void ThenFacts(Facts* facts, const Facts& after) const;
    // facts becomes what a choice of the construct or other has: no literal is required.
    void OrFacts(Facts* facts, const Facts& other) const;
    // facts becomes what op ("*", "+", "?") of the construct has; moved: InsertNode put a node
    // in front of it, which moved its literals 3 bytes on.
    static void RepeatFacts(Facts* facts, char op, bool moved);
    // Keeps of facts' end only the bytes that other's end ends with too.
    void CommonEnd(Facts* facts, const Facts& other) const;

    // Compiler levels: each answers the first node of its construct, or null on failure, its
    // FLAG_ bits in flags and what its matches have in facts.
    unsigned char* ParseAlternation(bool inGroup, int* flags, Facts* facts);
    unsigned char* ParseBranch(int* flags, Facts* facts);
    unsigned char* ParsePiece(int* flags, Facts* facts);
    unsigned char* ParseAtom(int* flags, Facts* facts);
    unsigned char* ParseSet(int* flags, Facts* facts);  // after its "["

    // Fills minLength, maxLength, requiredText, endText and requiredBytes from the facts of the
    // whole program and, for the bytes, a walk of the program (regex_analysis.cpp).
    void AnalyzeProgram(const Facts& facts);
    // Whether the subject can hold a match at all, by the facts above: a length and a few
    // searches, linear in the subject whatever the literal's length.
    bool MayMatch(const char* subject, size_t subjectLength);
    // The start of every search: resets the last match and the work counters, measures the
    // subject and sets the cursor's bounds. False when nothing is to be searched (null subject,
    // no program).
    bool Begin(const char* subject);
    // The end of a successful search: foundText becomes a copy of the whole match. False, with
    // every slot null, when the copy cannot be made.
    bool KeepMatch();
    // Sets up the work limit and the memo for the attempts of one search.
    void StartAttempts();
    // The next position where the leading literal (the program's first node, two bytes or
    // more) stands, after the one the last call answered, or null. Linear over all the calls of
    // one Execute, which starts the scan at literalAt = subject, literalMatched = 0.
    const char* NextLeadingLiteral();

    // Matcher steps.
    bool TryAt(const char* position);
    bool MatchFrom(const unsigned char* node);
    unsigned CountRepeat(const unsigned char* node) const;

    // One attempt of MatchFrom: its cursor, its share of the stacks and its work. A local of
    // MatchFrom handed to the step routines below, which are inline, so it stays in registers.
    struct Attempt;
    enum class Step { kNext, kFail, kMatch };
    // Runs one node: kNext with *node moved on, kFail on a mismatch, kMatch at OP_END.
    Step Run(Attempt& attempt, const unsigned char** node);
    bool MatchLiteral(Attempt& attempt, const unsigned char* node) const;
    bool EnterChoice(Attempt& attempt, const unsigned char* next);
    bool EnterRepeat(Attempt& attempt, const unsigned char* node, const unsigned char* next);
    bool MarkGroup(Attempt& attempt, unsigned char op);
    // The one give-back routine of the repeats: the highest position below *pos, and not below
    // low, after which what follows may match (the look-ahead byte stands there); false when
    // none is left.
    bool GiveBack(Attempt& attempt, uint32_t* pos, uint32_t low, int ahead) const;
    // Goes back to the latest backtracking point: *node and the cursor as they were there, with
    // the next alternative or one more byte given back; false when none is left.
    bool Resume(Attempt& attempt, const unsigned char** node);
    // Writes the capture log of the successful path into the group slots.
    void CommitCaptures(const Attempt& attempt);

    // A backtracking point of the matcher. For a choice, node is the next alternative to try
    // and pos the input to restore; for OP_STAR/OP_PLUS, node is the repeat node, pos the last
    // position tried after the repeat and low the lowest one it may give back to. Positions are
    // byte offsets from subjectStart, 32 bits like every offset in the system.
    struct Backtrack {
        uint32_t pos;        // input offset (choice) or last count tried (repeat)
        uint32_t low;        // repeat: lowest offset still allowed
        uint32_t logLength;  // capture-log entries that belong to the path before this point
        uint16_t node;       // byte offset of the node in program
    };
    // A group boundary passed on the current path: slot 0..9 is groupStart, 10..19 groupEnd.
    struct Capture {
        uint32_t pos;   // input offset
        uint32_t slot;  // 0..19
    };
    static constexpr uint32_t kInlineBacktracks = 32;  // entries before the stack moves to the heap
    static constexpr uint32_t kInlineCaptures = 32;    // entries before the log moves to the heap

    // Double the stack or the log; false (and outOfMemory set) when that cannot be done.
    bool GrowBacktrack();
    bool GrowCaptures();
    void EnableVisited();
    // Sets every group slot to null. Two block clears, which the compiler turns into a few
    // vector stores; a loop over both arrays becomes one string instruction that costs more
    // than the rest of a short compile.
    void ClearSlots() {
        std::memset(groupStart, 0, sizeof groupStart);
        std::memset(groupEnd, 0, sizeof groupEnd);
    }
    bool Visited(const unsigned char* node, uint32_t pos);  // test and set

    char* foundBuffer;     // owned: where foundText is copied, foundCapacity bytes, or null
    size_t foundCapacity;  // bytes allocated in foundBuffer, the NUL included

    // A fourth hint, beside firstChar, anchored and mustContain: the OP_STAR or OP_PLUS that
    // every match begins with, reached from the program's start through nothing but single
    // alternatives, group openings and empty nodes; null when there is none.
    const unsigned char* leadingRepeat;
    // The OP_LITERAL of two bytes or more that every match begins with, or null; its start
    // positions are found by a search for the whole literal. For one longer than
    // kShortLiteral the search keeps a failure table (KMP), built at the first search that needs
    // it and kept until the next Compile, and its state across the calls of one Execute.
    static constexpr int32_t kShortLiteral = 16;  // bytes: memchr + memcmp stays linear
    const unsigned char* leadingLiteral;
    int32_t leadingLength;         // bytes of the leading literal
    int32_t* literalTable;         // owned failure table, leadingLength entries, or null
    int32_t literalTableCapacity;  // entries allocated in literalTable
    bool literalTableReady;        // literalTable holds the table of this program's literal
    int32_t literalMatched;        // KMP state: bytes of the literal matched before literalAt
    const char* literalAt;         // KMP state: where the scan goes on
    Backtrack* backtrack;          // backtrackInline or an owned heap array
    uint32_t backtrackCapacity;    // entries
    Backtrack backtrackInline[kInlineBacktracks];
    Capture* captures;         // capturesInline or an owned heap array
    uint32_t captureCapacity;  // entries
    Capture capturesInline[kInlineCaptures];
    uint64_t* visitedBits;         // owned memo of explored (node, position) pairs
    uint64_t visitedWordCapacity;  // 64-bit words allocated in visitedBits
    uint16_t* nodeIndex;           // owned: program offset -> node number
    int32_t nodeIndexCapacity;     // entries allocated in nodeIndex
    uint64_t visitedBitCount;      // bits in use: nodes x visitedStride
    uint32_t visitedStride;        // subject length + 1: positions per node
    bool visitedActive;            // the memo is on for this Execute
    bool visitedRefused;           // over the cap or not allocated: do without it
    bool outOfMemory;              // a stack could not grow: the search answers -1
    uint32_t memoThreshold;        // resumptions before the memo is switched on
    size_t onePassLimit;           // program bound up to which Compile emits in one pass
    uint64_t resumptions;          // resumptions in this Execute
    uint64_t workLimit;            // steps in this Execute before the memo is switched on
    uint64_t steps;                // matcher steps in the last Execute
};

// The smallest primitives are inline: the compiler calls them for every byte or node of a
// program (twice when it sizes the program first), and the matcher for every node it passes.
inline unsigned char* Regex::EmitNode(unsigned char opcode) {
    if (!emitting) {
        programSize += 3;
        return sizingNode;
    }
    unsigned char* node = emitPos;
    node[0] = opcode;
    node[1] = 0;
    node[2] = 0;
    emitPos += 3;
    return node;
}

inline void Regex::EmitByte(unsigned char value) {
    if (!emitting) {
        programSize += 1;
        return;
    }
    *emitPos++ = value;
}

inline void Regex::LinkOperandTail(unsigned char* node, unsigned char* target) {
    if (emitting && node[0] == OP_ALTERNATIVE) {
        LinkTail(node + 3, target);
    }
}

inline const unsigned char* Regex::NextNode(const unsigned char* node) {
    const int link = static_cast<int16_t>(static_cast<uint16_t>(node[1] | (node[2] << 8)));
    if (link == 0) {
        return nullptr;
    }
    return node[0] == OP_LOOP_BACK ? node - link : node + link;
}

inline unsigned char* Regex::NextNode(unsigned char* node) {
    return const_cast<unsigned char*>(NextNode(static_cast<const unsigned char*>(node)));
}

#endif  // RXMOVE_REGEX_REGEX_H
