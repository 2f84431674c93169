// matcher.h -- the state of a search: the cursor, the backtracking stack, the capture log, the
// visited memo and the literal search, kept from one search to the next so that their memory is
// allocated once. It runs a Program it does not change and writes the match into group slots.
// Searches: matcher.cpp. Tests: tests/regex_match_test.cpp, tests/regex_linear_test.cpp.
#ifndef RXMOVE_REGEX_MATCHER_H
#define RXMOVE_REGEX_MATCHER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "program.h"

class Matcher {
public:
    static constexpr uint32_t kDefaultMemoThreshold = 256;   // resumptions
    static constexpr uint64_t kMaxVisitedBytes = 32u << 20;  // cap of the visited memo, bytes

    // groupStart and groupEnd: the Program::kGroupSlots slots each that every search writes.
    Matcher(const char** groupStart, const char** groupEnd);
    ~Matcher();
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;

    // The leftmost match of program in a NUL-terminated subject, in the engine's order of
    // preference: its first byte, or null (null subject, no program, no match, or no memory for
    // deep backtracking). The slots must be null when it starts (the caller clears them: its own
    // arrays, cleared where they stand, cost less than through the pointers here); on a match
    // slot 0 holds the match and slot n what group n matched on the successful path (its last
    // pass), both null for a group the path did not pass. Without a match they stay null.
    const char* Search(const Program& program, const char* subject);
    // Whether the first match Search(program, subject) would find starts at subject and ends at
    // its NUL, found by the attempt at subject alone; a length of 0 or more must be the
    // subject's. The slots must be null when it starts, as for Search. On true they are what
    // Search leaves; on false every slot is null.
    bool SearchWhole(const Program& program, const char* subject, int32_t length);

    // Instrumentation, for tests and benchmarks that show the bound without timing; see
    // Regex::MatcherSteps, Regex::VisitedBits and Regex::SetMemoThreshold.
    uint64_t Steps() const { return steps; }
    uint64_t VisitedBits() const { return visitedActive ? visitedBitCount : 0; }
    void SetMemoThreshold(uint32_t count) { memoThreshold = count; }

    // Where the last search stood: the cursor, after a match where it ended (for tests), and
    // the subject it searched, where '^' matches.
    const char* Input() const { return input; }
    const char* SubjectStart() const { return subjectStart; }

private:
    const char* input;         // the cursor in the subject; after a match, where it ended
    const char* subjectStart;  // the subject of the last search; where '^' matches
    const char* subjectEnd;    // its terminating NUL

    // Sets every group slot to null: after a whole-text attempt that matched less than the whole.
    void ClearSlots() {
        std::memset(groupStart, 0, sizeof(const char*) * Program::kGroupSlots);
        std::memset(groupEnd, 0, sizeof(const char*) * Program::kGroupSlots);
    }
    // The start of every search: resets the work counters, measures the subject
    // and takes the program. False when nothing is to be searched (null subject, no program).
    bool Begin(const Program& program, const char* subject);
    // Whether the subject can hold a match at all, by the program's facts: a length and a few
    // searches, linear in the subject whatever the literal's length.
    static bool MayMatch(const Program& compiled, const char* subject, size_t subjectLength);
    // Sets up the work limit and the memo for the attempts of one search.
    void StartAttempts();
    // The next position where the leading literal (the program's first node, two bytes or
    // more) stands, after the one the last call answered, or null. Linear over all the calls of
    // one search, which starts the scan at literalAt = subject, literalMatched = 0.
    const char* NextLeadingLiteral();
    // The failure table of this program's leading literal, made if need be; null when it
    // cannot be allocated.
    const int32_t* LiteralTable();
    // Numbers the program's nodes in buffer order, if need be; false when the table cannot be
    // allocated.
    bool NumberNodes();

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

    // A backtracking point. For a choice, node is the next alternative to try and pos the input
    // to restore; for OP_STAR/OP_PLUS, node is the repeat node, pos the last position tried
    // after the repeat and low the lowest one it may give back to. Positions are byte offsets
    // from subjectStart, 32 bits like every offset in the system.
    struct Backtrack {
        uint32_t pos;        // input offset (choice) or last count tried (repeat)
        uint32_t low;        // repeat: lowest offset still allowed
        uint32_t logLength;  // capture-log entries that belong to the path before this point
        uint16_t node;       // byte offset of the node in the program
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
    bool Visited(const unsigned char* node, uint32_t pos);  // test and set

    const char** groupStart;    // the caller's slots: first byte of slot n, or null
    const char** groupEnd;      // one past the last byte of slot n, or null
    const Program* program;     // the program of this search
    const unsigned char* code;  // its bytes

    // What a search keeps of a program for the searches after it: made for one program, and
    // valid while that program has not been compiled anew (its serial is the same).
    struct Kept {
        const Program* program = nullptr;  // the program it was made for, or null: none
        uint64_t serial = 0;               // that program's serial then
        bool Holds(const Program& of) const { return program == &of && serial == of.serial; }
    };
    // Both are made at the first search that needs them and kept while the program stays, so a
    // compile whose searches never need them never pays for them, and a program pays once.
    // The failure table of a leading literal longer than Program::kShortLiteral: entry i is the
    // length of the longest proper prefix of the literal that ends its first i + 1 bytes.
    int32_t* literalTable;         // owned, literalTableCapacity entries, or null
    int32_t literalTableCapacity;  // entries allocated in literalTable
    Kept literalTableOf;           // the program literalTable holds the table of
    // The visited memo's key: node number by byte offset of the node (entries at other offsets
    // are not set), nodeCount numbers in all.
    uint16_t* nodeIndex;         // owned, nodeIndexCapacity entries, or null
    int32_t nodeIndexCapacity;   // entries allocated in nodeIndex
    int32_t nodeCount;           // nodes of the program numbered
    Kept nodeIndexOf;            // the program nodeIndex numbers
    int32_t literalMatched;      // KMP state: bytes of the leading literal matched before literalAt
    const char* literalAt;       // KMP state: where the scan goes on
    Backtrack* backtrack;        // backtrackInline or an owned heap array
    uint32_t backtrackCapacity;  // entries
    Backtrack backtrackInline[kInlineBacktracks];
    Capture* captures;         // capturesInline or an owned heap array
    uint32_t captureCapacity;  // entries
    Capture capturesInline[kInlineCaptures];
    uint64_t* visitedBits;         // owned memo of explored (node, position) pairs
    uint64_t visitedWordCapacity;  // 64-bit words allocated in visitedBits
    uint64_t visitedBitCount;      // bits in use: nodes x visitedStride
    uint32_t visitedStride;        // subject length + 1: positions per node
    bool visitedActive;            // the memo is on for this search
    bool visitedRefused;           // over the cap or not allocated: do without it
    bool outOfMemory;              // a stack could not grow: the search answers no match
    uint32_t memoThreshold;        // resumptions before the memo is switched on
    uint64_t resumptions;          // resumptions in this search
    uint64_t workLimit;            // steps in this search before the memo is switched on
    uint64_t steps;                // matcher steps in the last search
};

#endif  // RXMOVE_REGEX_MATCHER_H
