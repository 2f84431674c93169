// matcher.cpp -- runs a compiled program against a subject: the leftmost match, its groups
// and a copy of its text. A backtracker without recursion on the subject, with a visited memo.
// Tests: tests/regex_match_test.cpp, tests/regex_linear_test.cpp.
//
// The backtracking points (alternatives still to try, repeat counts still to give back) live on
// a stack of Backtrack entries that starts inline in the object and doubles on the heap, so
// depth costs memory, never machine stack. Group boundaries passed on the current path go to a
// capture log, truncated on backtrack and replayed on success, so that each slot gets the last
// pass of the successful path and nothing of a failed path.
//
// The syntax has no back-references, so whether the chain from a node matches at a position
// depends on nothing but (node, position). Once a search has backtracked more than
// memoThreshold times, or worked more than a few passes over the subject, a bitmap of explored
// pairs is switched on and every pair is explored at most once. A pair that is explored and not
// on the current path has failed (a success ends the search), and a pair cannot recur on the
// current path, because every loop of a program passes a group that consumes at least one byte. The
// order in which pairs are tried is untouched, so the answer is the same as without the memo.
#include "matcher.h"

#include <cstring>
#include <new>

namespace {

// Set membership: the subject's NUL is never a member, although the list ends in one.
bool InSet(const unsigned char* members, unsigned char byte) {
    return byte != 0 && std::strchr(reinterpret_cast<const char*>(members), byte) != nullptr;
}

// Whether the one-byte operand of a repeat matches byte; the NUL matches nothing.
bool MatchesOne(const unsigned char* node, unsigned char byte) {
    if (byte == 0) {
        return false;
    }
    switch (node[0]) {
        case OP_ANY_CHAR:
            return true;
        case OP_IN_SET:
            return InSet(Operand(node), byte);
        case OP_NOT_IN_SET:
            return !InSet(Operand(node), byte);
        case OP_LITERAL:
            return Operand(node)[0] == byte;
        default:
            return false;
    }
}

// The first place where subject (subjectLength bytes) holds literal (length bytes, 1 to
// Program::kShortLiteral), or null: each occurrence of the literal's first byte is found with
// memchr and the rest compared there, at most kShortLiteral bytes per position, so linear in the
// subject.
const char* Find(const char* subject, size_t subjectLength, const char* literal, int32_t length) {
    const size_t need = static_cast<size_t>(length);
    if (subjectLength < need) {
        return nullptr;
    }
    const char* last = subject + (subjectLength - need);  // the last start that leaves room
    for (const char* p = subject; p <= last; ++p) {
        p = static_cast<const char*>(std::memchr(p, literal[0], static_cast<size_t>(last - p) + 1));
        if (p == nullptr) {
            return nullptr;
        }
        if (std::memcmp(p + 1, literal + 1, need - 1) == 0) {
            return p;
        }
    }
    return nullptr;
}

// Makes *block hold at least needed entries, whose contents are not kept: a smaller block is
// replaced, not grown, since every caller writes each entry it uses anew. Answers false, with no
// block and capacity 0, when the allocation fails.
template <typename Item, typename Count>
bool Renew(Item** block, Count* capacity, Count needed) {
    if (*capacity >= needed) {
        return true;
    }
    delete[] * block;
    *block = new (std::nothrow) Item[needed];
    *capacity = *block == nullptr ? 0 : needed;
    return *block != nullptr;
}

// The last place among the length bytes from text where byte stands, or null.
const char* FindLast(const char* text, char byte, size_t length) {
#if defined(__GLIBC__)
    return static_cast<const char*>(memrchr(text, byte, length));  // vectorised in glibc
#else
    for (const char* p = text + length; p != text;) {
        if (*--p == byte) {
            return p;
        }
    }
    return nullptr;
#endif
}

// The byte that must stand right after a repeat for what follows to match: the first byte of
// the literal that follows, seen through group boundaries and empty nodes, which match the empty
// string anywhere ('(.*)-(.*)' looks past the group's close to the "-"); -1 when unknown.
int LookAhead(const unsigned char* next) {
    while (next != nullptr) {
        const unsigned char op = next[0];
        if (op == OP_LITERAL) {
            return Operand(next)[0];
        }
        if (op != OP_EMPTY && !IsGroupOpen(op) && !IsGroupClose(op)) {
            return -1;
        }
        next = NextNode(next);
    }
    return -1;
}

}  // namespace

Matcher::Matcher(const char** start, const char** end)
    : input(nullptr),
      subjectStart(nullptr),
      subjectEnd(nullptr),
      groupStart(start),
      groupEnd(end),
      program(nullptr),
      code(nullptr),
      literalTable(nullptr),
      literalTableCapacity(0),
      literalTableOf(),
      nodeIndex(nullptr),
      nodeIndexCapacity(0),
      nodeCount(0),
      nodeIndexOf(),
      literalMatched(0),
      literalAt(nullptr),
      backtrack(backtrackInline),
      backtrackCapacity(kInlineBacktracks),
      captures(capturesInline),
      captureCapacity(kInlineCaptures),
      visitedBits(nullptr),
      visitedWordCapacity(0),
      visitedBitCount(0),
      visitedStride(0),
      visitedActive(false),
      visitedRefused(false),
      outOfMemory(false),
      memoThreshold(kDefaultMemoThreshold),
      resumptions(0),
      workLimit(0),
      steps(0) {}

Matcher::~Matcher() {
    if (backtrack != backtrackInline) {
        delete[] backtrack;
    }
    if (captures != capturesInline) {
        delete[] captures;
    }
    delete[] visitedBits;
    delete[] literalTable;
    delete[] nodeIndex;
}

bool Matcher::Begin(const Program& compiled, const char* subject) {
    steps = 0;
    resumptions = 0;
    visitedActive = false;
    visitedRefused = false;
    outOfMemory = false;
    if (subject == nullptr || compiled.bytes == nullptr) {
        return false;
    }
    program = &compiled;
    code = compiled.bytes;
    subjectStart = subject;
    subjectEnd = subject + std::strlen(subject);
    return true;
}

// The search proper, once the cheap checks have passed.
void Matcher::StartAttempts() {
    const uint64_t subjectLength = static_cast<uint64_t>(subjectEnd - subjectStart);
    // Resumptions are not the only sign of a search that needs the memo: a one-byte repeat in
    // the middle of a pattern ('..*r') is counted out and given back at every start without
    // resuming anything, which is quadratic in the subject. Work beyond a few passes over the
    // subject switches the memo on too; an ordinary search never comes near it.
    workLimit = memoThreshold + 8 * (subjectLength + 1);
    if (memoThreshold == 0) {
        EnableVisited();  // the memo from the very first step, as SetMemoThreshold(0) promises
    }
}

const char* Matcher::Search(const Program& compiled, const char* subject) {
    if (!Begin(compiled, subject)) {
        return nullptr;
    }
    const size_t subjectLength = static_cast<size_t>(subjectEnd - subject);
    if (!MayMatch(compiled, subject, subjectLength)) {
        return nullptr;
    }
    StartAttempts();

    // The visited memo, once on, is not cleared between start positions: a pair that failed
    // from one start fails from every start. So although this loops over up to (length + 1)
    // starts, the whole search stays linear in program size x subject length.
    const char* found = nullptr;
    if (compiled.anchored) {
        if (TryAt(subject)) {
            found = subject;
        }
    } else if (compiled.leadingLiteral != nullptr) {
        // Only where the whole leading literal stands: one search for it, not a comparison of
        // up to its length at every occurrence of its first byte, which would make a long
        // literal quadratic in the subject.
        literalAt = subject;
        literalMatched = 0;
        for (const char* p = NextLeadingLiteral(); p != nullptr && !outOfMemory;
             p = NextLeadingLiteral()) {
            if (TryAt(p)) {
                found = p;
                break;
            }
        }
    } else if (compiled.firstChar != 0) {
        // A match begins with firstChar, so only its occurrences are worth an attempt.
        const char wanted = static_cast<char>(compiled.firstChar);
        for (const char* p = static_cast<const char*>(std::memchr(subject, wanted, subjectLength));
             p != nullptr && !outOfMemory;
             p = static_cast<const char*>(
                 std::memchr(p + 1, wanted, static_cast<size_t>(subjectEnd - (p + 1))))) {
            if (TryAt(p)) {
                found = p;
                break;
            }
        }
    } else {
        // Up to and including the terminating NUL, where '$' or 'x*' can still match. When
        // every match begins with a repeat x* or x+ and x matches a run of c bytes from p, the
        // attempt at p has tried what follows the repeat at each position up to p + c, and an
        // attempt from p + 1 to p + c could try no other: after a failure at p the next start
        // worth an attempt is p + c + 1. This keeps '(.*)\.txt' or '[^.]*\.png' linear on a
        // name that does not match, without the memo.
        // No match is shorter than minLength, so starts closer to the end than that are not
        // worth an attempt.
        const char* lastStart = subjectEnd - compiled.minLength;
        for (const char* p = subject; !outOfMemory; ++p) {
            if (TryAt(p)) {
                found = p;
                break;
            }
            if (compiled.leadingRepeat != nullptr) {
                input = p;
                p += CountRepeat(Operand(compiled.leadingRepeat));
            }
            if (p >= lastStart) {
                break;
            }
        }
    }
    return found;
}

// Every way of searching above makes its first attempt at the subject's first byte (each
// start it skips is one where no match can begin), and the first attempt that succeeds is the
// answer. So the first match starts at the subject only if that one attempt succeeds, and then
// it is the match this attempt finds: trying it alone gives Search's very answer.
bool Matcher::SearchWhole(const Program& compiled, const char* subject, int32_t length) {
    if (!Begin(compiled, subject)) {
        return false;
    }
    const size_t subjectLength = static_cast<size_t>(subjectEnd - subject);
    if (length >= 0 && subjectLength != static_cast<size_t>(length)) {
        return false;
    }
    // A whole match has the subject's length, and when it consumes a byte its last bytes are
    // those of endText. Both are a comparison or two, so they come before the searches of
    // MayMatch; when endText is the required literal, its search is already answered.
    const int32_t maxLength = compiled.maxLength;
    const int32_t endLength = compiled.endLength;
    if ((maxLength != Program::kUnboundedLength &&
         subjectLength > static_cast<size_t>(maxLength)) ||
        subjectLength < static_cast<size_t>(compiled.minLength)) {
        return false;
    }
    if (endLength > 0 && subjectLength > 0 &&
        (subjectLength < static_cast<size_t>(endLength) ||
         std::memcmp(subjectEnd - endLength, compiled.endText, static_cast<size_t>(endLength)) !=
             0)) {
        return false;
    }
    if ((compiled.requiredText != compiled.endText || compiled.requiredText == nullptr) &&
        !MayMatch(compiled, subject, subjectLength)) {
        return false;
    }
    StartAttempts();
    if (!TryAt(subject) || input != subjectEnd) {
        ClearSlots();
        return false;
    }
    return true;
}

bool Matcher::MayMatch(const Program& compiled, const char* subject, size_t subjectLength) {
    if (subjectLength < static_cast<size_t>(compiled.minLength)) {
        return false;
    }
    if (compiled.requiredText != nullptr) {
        // A longer literal is stood for by its last kShortLiteral bytes, which every match holds
        // too: the search stays linear, and the end of a literal tells most names apart.
        const int32_t required = compiled.requiredLength;
        const int32_t length =
            required < Program::kShortLiteral ? required : Program::kShortLiteral;
        if (Find(subject, subjectLength, compiled.requiredText + (required - length), length) ==
            nullptr) {
            return false;
        }
    }
    for (int32_t i = 0; i < compiled.requiredByteCount; ++i) {
        if (std::memchr(subject, compiled.requiredBytes[i], subjectLength) == nullptr) {
            return false;
        }
    }
    return true;
}

const int32_t* Matcher::LiteralTable() {
    if (literalTableOf.Holds(*program)) {
        return literalTable;
    }
    literalTableOf = Kept();
    const char* literal = OperandText(program->leadingLiteral);
    const int32_t length = program->leadingLength;
    if (!Renew(&literalTable, &literalTableCapacity, length)) {
        return nullptr;  // tried again at the next search
    }
    literalTable[0] = 0;
    for (int32_t i = 1; i < length; ++i) {
        int32_t k = literalTable[i - 1];
        while (k > 0 && literal[i] != literal[k]) {
            k = literalTable[k - 1];
        }
        literalTable[i] = literal[i] == literal[k] ? k + 1 : k;
    }
    literalTableOf = Kept{program, program->serial};
    return literalTable;
}

const char* Matcher::NextLeadingLiteral() {
    const char* literal = OperandText(program->leadingLiteral);
    const int32_t length = program->leadingLength;
    const int32_t kShortLiteral = Program::kShortLiteral;
    const int32_t* table = length > kShortLiteral ? LiteralTable() : nullptr;
    if (table == nullptr) {
        // Short, or no memory for the table: compared at each occurrence of the first byte.
        const char* p = Find(literalAt, static_cast<size_t>(subjectEnd - literalAt), literal,
                             length <= kShortLiteral ? length : 1);
        while (p != nullptr && length > kShortLiteral &&
               (subjectEnd - p < length || std::memcmp(p, literal, length) != 0)) {
            p = Find(p + 1, static_cast<size_t>(subjectEnd - (p + 1)), literal, 1);
        }
        literalAt = p == nullptr ? subjectEnd : p + 1;
        return p;
    }
    // Knuth-Morris-Pratt, resumed where the last call stopped: every subject byte is read once
    // per search, and the table moves the match state back at most as often as it moved on.
    int32_t matched = literalMatched;
    for (const char* at = literalAt; at < subjectEnd; ++at) {
        while (matched > 0 && *at != literal[matched]) {
            matched = table[matched - 1];
        }
        if (*at == literal[matched]) {
            ++matched;
        }
        if (matched == length) {
            literalAt = at + 1;
            literalMatched = table[length - 1];
            return at + 1 - length;
        }
    }
    literalAt = subjectEnd;
    literalMatched = 0;
    return nullptr;
}

// One attempt. The group slots need no clearing here: Begin cleared them, and they are
// written only by a successful attempt, which ends the search.
bool Matcher::TryAt(const char* position) {
    input = position;
    if (!MatchFrom(code)) {
        return false;
    }
    const char* const end = input;  // read before the stores, which could alias it
    groupStart[0] = position;
    groupEnd[0] = end;
    return true;
}

unsigned Matcher::CountRepeat(const unsigned char* node) const {
    const char* members = OperandText(node);
    switch (node[0]) {
        case OP_ANY_CHAR:
            return static_cast<unsigned>(subjectEnd - input);
        case OP_IN_SET:
            return static_cast<unsigned>(std::strspn(input, members));
        case OP_NOT_IN_SET:
            return static_cast<unsigned>(std::strcspn(input, members));
        case OP_LITERAL: {
            unsigned count = 0;
            while (input[count] != '\0' && input[count] == members[0]) {
                ++count;
            }
            return count;
        }
        default:
            return 0;
    }
}

struct Matcher::Attempt {
    const char* in;      // the cursor
    uint32_t top;        // backtrack entries of this attempt
    uint32_t logLength;  // capture-log entries on the current path
    uint64_t work;       // steps, added to steps on the way out
    bool memo;           // the visited memo is on
};

// The interpreter: run nodes until OP_END, and on every mismatch resume at the latest
// backtracking point. Only the choices and the repeats leave points behind; every other node
// either passes on to its next node or fails.
bool Matcher::MatchFrom(const unsigned char* node) {
    Attempt attempt{input, 0, 0, 0, visitedActive};
    for (;;) {
        const Step step = Run(attempt, &node);
        if (step == Step::kMatch) {
            CommitCaptures(attempt);
            input = attempt.in;
            steps += attempt.work;
            return true;
        }
        if (step == Step::kFail && !Resume(attempt, &node)) {
            input = attempt.in;
            steps += attempt.work;
            return false;
        }
    }
}

inline Matcher::Step Matcher::Run(Attempt& attempt, const unsigned char** at) {
    const unsigned char* node = *at;
    if (node == nullptr) {
        return Step::kFail;  // a chain that ends without OP_END
    }
    ++attempt.work;
    if (attempt.memo && Visited(node, static_cast<uint32_t>(attempt.in - subjectStart))) {
        return Step::kFail;
    }
    const unsigned char* next = NextNode(node);
    const unsigned char op = node[0];
    bool passed = true;
    switch (op) {
        case OP_END:
            return Step::kMatch;
        case OP_AT_START:
            passed = attempt.in == subjectStart;
            break;
        case OP_AT_END:
            passed = *attempt.in == '\0';
            break;
        case OP_ANY_CHAR:
        case OP_IN_SET:
        case OP_NOT_IN_SET:
            passed = MatchesOne(node, static_cast<unsigned char>(*attempt.in));
            attempt.in += passed;
            break;
        case OP_LITERAL:
            passed = MatchLiteral(attempt, node);
            break;
        case OP_EMPTY:
        case OP_LOOP_BACK:
            break;
        case OP_ALTERNATIVE:
            passed = EnterChoice(attempt, next);
            next = Operand(node);  // the alternative's body
            break;
        case OP_STAR:
        case OP_PLUS:
            passed = next != nullptr && EnterRepeat(attempt, node, next);
            break;
        default:
            passed = MarkGroup(attempt, op);  // any value but a group boundary fails there
            break;
    }
    *at = next;
    return passed ? Step::kNext : Step::kFail;
}

inline bool Matcher::MatchLiteral(Attempt& attempt, const unsigned char* node) const {
    const char* text = OperandText(node);
    const char* in = attempt.in;
    if (*in != text[0]) {
        return false;
    }
    size_t i = 1;
    for (; text[i] != '\0'; ++i) {  // a NUL in the subject stops it too
        if (in[i] != text[i]) {
            return false;
        }
    }
    attempt.in = in + i;
    return true;
}

// A choice of one is simply the way on; otherwise the later alternatives wait on the stack with
// the input to restore.
inline bool Matcher::EnterChoice(Attempt& attempt, const unsigned char* next) {
    if (next == nullptr || next[0] != OP_ALTERNATIVE) {
        return true;
    }
    if (attempt.top == backtrackCapacity && !GrowBacktrack()) {
        return false;
    }
    backtrack[attempt.top++] = {static_cast<uint32_t>(attempt.in - subjectStart), 0,
                                attempt.logLength, static_cast<uint16_t>(next - code)};
    return true;
}

// The positions after the repeat that may be tried are [low, high), tried from the top, one
// byte given back at a time; the rest wait on the stack as one entry.
inline bool Matcher::EnterRepeat(Attempt& attempt, const unsigned char* node,
                                 const unsigned char* next) {
    const unsigned char* operand = Operand(node);
    const uint32_t start = static_cast<uint32_t>(attempt.in - subjectStart);
    const uint32_t low = start + (node[0] == OP_PLUS ? 1 : 0);
    uint32_t high;
    if (!attempt.memo) {
        input = attempt.in;
        const unsigned count = CountRepeat(operand);
        if (node[0] == OP_PLUS && count == 0) {
            return false;
        }
        high = start + count + 1;
    } else {
        // The operand's bit at q says: every position from q to the end of the run has been or
        // is being tried after this repeat (all starts inside one run share its end). Walk up
        // to the first such q or the run's end, so each position is walked once per search
        // instead of once per start, which would make '.*' quadratic.
        if (node[0] == OP_PLUS && !MatchesOne(operand, static_cast<unsigned char>(*attempt.in))) {
            return false;
        }
        high = low;
        for (;;) {
            ++attempt.work;
            if (Visited(operand, high)) {
                break;
            }
            const bool more = MatchesOne(operand, static_cast<unsigned char>(subjectStart[high]));
            ++high;
            if (!more) {
                break;
            }
        }
    }
    uint32_t pos = high;
    if (!GiveBack(attempt, &pos, low, LookAhead(next))) {
        return false;
    }
    if (pos > low) {
        if (attempt.top == backtrackCapacity && !GrowBacktrack()) {
            return false;
        }
        backtrack[attempt.top++] = {pos, low, attempt.logLength,
                                    static_cast<uint16_t>(node - code)};
    }
    attempt.in = subjectStart + pos;
    return true;
}

// With a look-ahead byte, the positions it does not stand at are passed in one backwards search
// for it, not one comparison per byte; the work counts every position passed all the same.
inline bool Matcher::GiveBack(Attempt& attempt, uint32_t* pos, uint32_t low, int ahead) const {
    if (*pos <= low) {
        return false;
    }
    if (ahead < 0) {
        --*pos;
        ++attempt.work;
        return true;
    }
    const char* at = FindLast(subjectStart + low, static_cast<char>(ahead), *pos - low);
    const uint32_t found = at == nullptr ? low : static_cast<uint32_t>(at - subjectStart);
    attempt.work += *pos - found;
    *pos = found;
    return at != nullptr;
}

// A group boundary goes to the capture log, which the successful path replays.
inline bool Matcher::MarkGroup(Attempt& attempt, unsigned char op) {
    uint32_t slot;
    if (IsGroupOpen(op)) {
        slot = op - OP_GROUP_OPEN;
    } else if (IsGroupClose(op)) {
        slot = op - OP_GROUP_CLOSE + Program::kGroupSlots;
    } else {
        return false;  // 12 to 20, 30, 40 and up: no node the compiler writes
    }
    if (attempt.logLength == captureCapacity && !GrowCaptures()) {
        return false;
    }
    captures[attempt.logLength++] = {static_cast<uint32_t>(attempt.in - subjectStart), slot};
    return true;
}

bool Matcher::Resume(Attempt& attempt, const unsigned char** node) {
    for (;;) {
        if (!attempt.memo && !visitedRefused &&
            (resumptions > memoThreshold || steps + attempt.work > workLimit)) {
            EnableVisited();
            attempt.memo = visitedActive;
        }
        if (attempt.top == 0 || outOfMemory) {
            return false;
        }
        ++attempt.work;
        ++resumptions;
        Backtrack& point = backtrack[attempt.top - 1];
        const unsigned char* at = code + point.node;
        attempt.logLength = point.logLength;
        if (at[0] == OP_ALTERNATIVE) {
            // The next alternative, with the input as it was at the choice.
            attempt.in = subjectStart + point.pos;
            const unsigned char* after = NextNode(at);
            if (after != nullptr && after[0] == OP_ALTERNATIVE) {
                point.node = static_cast<uint16_t>(after - code);
            } else {
                --attempt.top;
            }
            *node = Operand(at);
            return true;
        }
        // A repeat: one more byte given back, where the look-ahead allows.
        const unsigned char* next = NextNode(at);
        uint32_t pos = point.pos;
        if (!GiveBack(attempt, &pos, point.low, LookAhead(next))) {
            --attempt.top;
            continue;
        }
        if (pos == point.low) {
            --attempt.top;
        } else {
            point.pos = pos;
        }
        attempt.in = subjectStart + pos;
        *node = next;
        return true;
    }
}

// Through locals: a slot is a const char* outside this object, and a store to it could
// otherwise alias subjectStart, which would be read back after every store.
void Matcher::CommitCaptures(const Attempt& attempt) {
    const char* const subject = subjectStart;
    const char** const starts = groupStart;
    const char** const ends = groupEnd;
    for (uint32_t i = 0; i < attempt.logLength; ++i) {
        const Capture& mark = captures[i];
        if (mark.slot < static_cast<uint32_t>(Program::kGroupSlots)) {
            starts[mark.slot] = subject + mark.pos;
        } else {
            ends[mark.slot - Program::kGroupSlots] = subject + mark.pos;
        }
    }
}

namespace {

// Doubles a matcher stack that starts in the object's inline array: *items moves to a heap
// array of twice *capacity entries, the entries are kept, and a former heap array is released.
// Answers false, everything unchanged, when the array cannot be allocated.
template <typename Item>
bool Double(Item** items, uint32_t* capacity, const Item* inlineItems) {
    Item* grown = nullptr;
    if (*capacity <= UINT32_MAX / 2) {
        grown = new (std::nothrow) Item[*capacity * 2];
    }
    if (grown == nullptr) {
        return false;
    }
    std::memcpy(grown, *items, sizeof(Item) * *capacity);
    if (*items != inlineItems) {
        delete[] * items;
    }
    *items = grown;
    *capacity *= 2;
    return true;
}

}  // namespace

// When a stack cannot grow the search cannot go on correctly: it answers no match.
bool Matcher::GrowBacktrack() {
    outOfMemory = !Double(&backtrack, &backtrackCapacity, backtrackInline);
    return !outOfMemory;
}

bool Matcher::GrowCaptures() {
    outOfMemory = !Double(&captures, &captureCapacity, capturesInline);
    return !outOfMemory;
}

// Switches the memo on for the rest of this search: one bit per (node, position), keyed by the
// node's number rather than its byte offset, through the table NumberNodes makes once per
// program. The bitmap is capped at kMaxVisitedBytes, that is 2^28 pairs: a program of 100 nodes
// reaches the cap only with a subject of 2.6 MB, one of the largest programs (some 10000 nodes)
// with 26 KB, while names are a few hundred bytes. Past the cap, or when either block cannot be
// allocated, the search goes on without the memo: the same answers and still no recursion, only
// no longer a linear bound on the work. Both blocks are kept for later searches.
void Matcher::EnableVisited() {
    visitedRefused = true;
    const size_t length = static_cast<size_t>(subjectEnd - subjectStart);
    if (length >= UINT32_MAX) {
        return;
    }
    const uint64_t stride = static_cast<uint64_t>(length) + 1;
    if (!NumberNodes()) {
        return;
    }
    const uint64_t bits = static_cast<uint64_t>(nodeCount) * stride;
    const uint64_t words = (bits + 63) / 64;
    if (words > kMaxVisitedBytes / sizeof(uint64_t)) {
        return;
    }
    if (!Renew(&visitedBits, &visitedWordCapacity, words)) {
        return;
    }
    std::memset(visitedBits, 0, words * sizeof(uint64_t));
    visitedStride = static_cast<uint32_t>(stride);
    visitedBitCount = bits;
    visitedActive = true;
    visitedRefused = false;
}

// Nodes lie one after the other in the buffer, each head followed by the bytes of a literal or
// a set; operands of other nodes are themselves the nodes that follow.
bool Matcher::NumberNodes() {
    if (nodeIndexOf.Holds(*program)) {
        return true;
    }
    nodeIndexOf = Kept();
    const int32_t size = program->size;
    if (!Renew(&nodeIndex, &nodeIndexCapacity, size)) {
        return false;
    }
    int32_t nodes = 0;
    for (int32_t at = 0; at < size;) {
        nodeIndex[at] = static_cast<uint16_t>(nodes++);
        const unsigned char op = code[at];
        at += kNodeHeader;
        if (op == OP_LITERAL || op == OP_IN_SET || op == OP_NOT_IN_SET) {
            at += static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(code + at))) + 1;
        }
    }
    nodeCount = nodes;
    nodeIndexOf = Kept{program, program->serial};
    return true;
}

bool Matcher::Visited(const unsigned char* node, uint32_t pos) {
    const uint64_t bit = static_cast<uint64_t>(nodeIndex[node - code]) * visitedStride + pos;
    uint64_t& word = visitedBits[bit >> 6];
    const uint64_t mask = uint64_t{1} << (bit & 63);
    if (word & mask) {
        return true;
    }
    word |= mask;
    return false;
}
