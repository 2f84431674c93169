// compiler.cpp -- turns a search expression into a program: a sizing pass, one allocation, an
// emitting pass (or, for a pattern whose program surely fits a buffer on the stack, the emitting
// pass alone), then the hints (firstChar, anchored, mustContain) and the facts.
// Tests: tests/regex_compile_test.cpp.
#include "compiler.h"

#include <cstring>
#include <new>

namespace {

// What the parser asks of a pattern byte, one table lookup instead of a chain of comparisons.
enum : unsigned char {
    kEndsLiteral = 1,  // a metacharacter or the NUL: ends a literal run
    kEndsBranch = 2,   // the NUL, "|" or ")": ends a branch
    kRepeat = 4,       // "*", "+" or "?"
};
struct ByteClasses {
    unsigned char of[256];
    constexpr ByteClasses() : of() {
        for (const char c : "^$.[()|?+*\\") {  // the string's own NUL marks the NUL too
            of[static_cast<unsigned char>(c)] |= kEndsLiteral;
        }
        for (const char c : "|)") {
            of[static_cast<unsigned char>(c)] |= kEndsBranch;
        }
        for (const char c : "*+?") {
            of[static_cast<unsigned char>(c)] |= kRepeat;
        }
        of[0] = kEndsLiteral | kEndsBranch;  // the loops above gave it the repeat class too
    }
};
constexpr ByteClasses kClasses;

bool Is(char c, unsigned char byteClass) {
    return (kClasses.of[static_cast<unsigned char>(c)] & byteClass) != 0;
}

// Looked up per byte, which beats the C library's span functions on runs of a few bytes.
size_t LiteralRun(const char* text) {
    size_t length = 0;
    while (!Is(text[length], kEndsLiteral)) {
        ++length;
    }
    return length;
}

bool IsRepeatOperator(char c) {
    return Is(c, kRepeat);
}

}  // namespace

// Bytes of program a pattern of length bytes can need at most, counted from what each byte can
// make: a top-level choice and its end (9 bytes, with an empty branch), then at most 12 bytes per
// pattern byte ('(' makes a group's two nodes, a branch and perhaps an empty node; "*" and "+"
// of a group make four nodes, "?" three; '|' a branch and perhaps an empty node; a literal byte
// at most a node, itself and the NUL), and a range of a set up to 254 members more than its two
// end bytes. Only a "-" can start a range.
size_t Compiler::ProgramBound(const char* pattern, size_t length) {
    size_t dashes = 0;
    for (const char* dash = static_cast<const char*>(std::memchr(pattern, '-', length));
         dash != nullptr; dash = static_cast<const char*>(std::memchr(
                              dash + 1, '-', length - static_cast<size_t>(dash + 1 - pattern)))) {
        ++dashes;
    }
    return 9 + 12 * length + 255 * dashes;
}

// EmitNode, EmitByte and LinkOperandTail are inline in compiler.h.

void Compiler::InsertNode(unsigned char opcode, unsigned char* operand) {
    if (!emitting) {
        programSize += kNodeHeader;
        return;
    }
    // The block that moves is the construct just parsed; its links are relative and point
    // inside it, and nothing outside links into it yet, so no link needs fixing.
    std::memmove(operand + kNodeHeader, operand, static_cast<size_t>(emitPos - operand));
    emitPos += kNodeHeader;
    operand[0] = opcode;
    operand[1] = 0;
    operand[2] = 0;
}

void Compiler::LinkTail(unsigned char* node, unsigned char* target) {
    if (!emitting) {
        return;
    }
    unsigned char* last = node;
    for (unsigned char* next = NextNode(last); next != nullptr; next = NextNode(last)) {
        last = next;
    }
    // Compile keeps programs within Program::kMaxSize bytes, so the distance fits the link.
    const long distance = last[0] == OP_LOOP_BACK ? last - target : target - last;
    last[1] = static_cast<unsigned char>(distance & 0xff);
    last[2] = static_cast<unsigned char>((distance >> 8) & 0xff);
}

bool Compiler::Compile(const char* pattern, size_t onePassLimit, Program* program) {
    int flags = 0;
    Facts facts = NoFacts();
    // A pattern longer than the limit cannot fit (every byte takes one of program at least), and
    // its bound is not counted.
    const size_t length = std::strlen(pattern);
    const size_t limit = onePassLimit < kOnePassProgram ? onePassLimit : kOnePassProgram;
    const bool written = length <= limit && ProgramBound(pattern, length) <= limit
                             ? CompileOnePass(pattern, program, &flags, &facts)
                             : CompileTwoPasses(pattern, program, &flags, &facts);
    if (!written) {
        return false;
    }
    SetHints(program, flags);
    AnalyzeProgram(program, facts);
    return true;
}

unsigned char* Compiler::Pass(const char* pattern, int* flags, Facts* facts) {
    parsePos = pattern;
    groupCount = 1;
    return ParseAlternation(false, flags, facts);
}

// The program cannot need more than the bound, so the emitting pass writes into a buffer on the
// stack, and the sizing pass, which would parse the pattern once more only to count, is left
// out. The program is then moved to its own allocation of the exact size; its links are
// relative, so it needs no fixing up. The bytes are those the two passes would write, and every
// byte up to emitPos is written by the pass, so the buffer needs no clearing.
bool Compiler::CompileOnePass(const char* pattern, Program* program, int* flags, Facts* facts) {
    unsigned char scratch[kOnePassProgram];
    emitting = 1;
    emitPos = scratch;
    programSize = 0;  // the parser's size checks see nothing to refuse: the bound is small
    if (Pass(pattern, flags, facts) == nullptr) {
        emitPos = sizingNode;  // nothing is left pointing into the buffer once it is gone
        return false;
    }
    programSize = static_cast<int32_t>(emitPos - scratch);
    if (!program->Allocate(programSize)) {
        emitPos = sizingNode;
        return false;
    }
    std::memcpy(program->bytes, scratch, static_cast<size_t>(programSize));
    emitPos = program->bytes + programSize;
    // The literals the facts name move with the program.
    const char* base = reinterpret_cast<const char*>(scratch);
    const char* moved = reinterpret_cast<const char*>(program->bytes);
    if (facts->end != nullptr) {
        facts->end = moved + (facts->end - base);
    }
    if (facts->required != nullptr) {
        facts->required = moved + (facts->required - base);
    }
    return true;
}

bool Compiler::CompileTwoPasses(const char* pattern, Program* program, int* flags, Facts* facts) {
    // Sizing pass: the primitives only count, every node is sizingNode.
    emitting = 0;
    emitPos = sizingNode;
    sizingNode[0] = OP_EMPTY;
    sizingNode[1] = 0;
    sizingNode[2] = 0;
    programSize = 0;
    // A program above Program::kMaxSize is refused here, after sizing and before allocating: a
    // next link holds at most 32767, and within a program no distance exceeds its size.
    if (Pass(pattern, flags, facts) == nullptr || programSize > Program::kMaxSize) {
        return false;
    }
    if (!program->Allocate(programSize)) {
        return false;
    }
    std::memset(program->bytes, 0, static_cast<size_t>(programSize));

    // Emitting pass: the same decisions on the same text, so it writes exactly programSize
    // bytes and cannot fail where the sizing pass succeeded.
    emitPos = program->bytes;
    emitting = 1;
    return Pass(pattern, flags, facts) != nullptr;
}

// Hints, only from what every match must pass: with a single top-level alternative its chain of
// next links is walked without entering any operand.
void Compiler::SetHints(Program* program, int flags) {
    program->firstChar = 0;
    program->anchored = 0;
    program->mustContain = nullptr;
    program->mustContainLength = 0;
    program->leadingRepeat = nullptr;
    program->leadingLiteral = nullptr;
    program->leadingLength = 0;
    const unsigned char* bytes = program->bytes;
    const unsigned char* lead = bytes;
    for (;;) {
        const unsigned char* next = NextNode(lead);
        if (lead[0] == OP_ALTERNATIVE && (next == nullptr || next[0] != OP_ALTERNATIVE)) {
            lead = Operand(lead);
        } else if (IsGroupOpen(lead[0]) || lead[0] == OP_EMPTY) {
            lead = next;
        } else {
            break;
        }
    }
    if (lead[0] == OP_STAR || lead[0] == OP_PLUS) {
        program->leadingRepeat = lead;
    }
    const unsigned char* after = NextNode(bytes);
    if (after != nullptr && after[0] == OP_END) {
        const unsigned char* first = Operand(bytes);
        if (first[0] == OP_LITERAL) {
            program->firstChar = Operand(first)[0];
        } else if (first[0] == OP_AT_START) {
            program->anchored = 1;
        }
        if (flags & FLAG_REPEAT_FIRST) {
            for (const unsigned char* node = first; node != nullptr; node = NextNode(node)) {
                if (node[0] != OP_LITERAL) {
                    continue;
                }
                const char* text = OperandText(node);
                const int32_t length = static_cast<int32_t>(std::strlen(text));
                if (length >= program->mustContainLength) {  // among equal lengths the later wins
                    program->mustContain = text;
                    program->mustContainLength = length;
                }
            }
        }
    }
    // The first node is a literal of two bytes or more.
    const unsigned char* first = Operand(bytes);
    if (program->firstChar != 0 && Operand(first)[1] != 0) {
        program->leadingLiteral = first;
        program->leadingLength = static_cast<int32_t>(std::strlen(OperandText(first)));
    }
}

unsigned char* Compiler::ParseAlternation(bool inGroup, int* flags, Facts* facts) {
    *flags = FLAG_HAS_WIDTH;
    unsigned char* first = nullptr;
    int number = 0;
    if (inGroup) {
        if (groupCount >= Program::kGroupSlots) {
            return nullptr;
        }
        number = groupCount++;
        first = EmitNode(static_cast<unsigned char>(OP_GROUP_OPEN + number));
    }

    int branchFlags = 0;
    unsigned char* branch = ParseBranch(&branchFlags, facts);
    if (branch == nullptr) {
        return nullptr;
    }
    if (inGroup) {
        LinkTail(first, branch);
    } else {
        first = branch;
    }
    // Linking from the last branch instead of from the first gives the same links (the last
    // branch ends the chain) without walking every earlier branch again.
    unsigned char* lastBranch = branch;
    for (;;) {
        if (!(branchFlags & FLAG_HAS_WIDTH)) {
            *flags &= ~FLAG_HAS_WIDTH;
        }
        *flags |= branchFlags & FLAG_REPEAT_FIRST;
        // Checked per branch as well as per piece: an empty branch has no piece, and a pattern
        // of hundreds of millions of bars would otherwise count round past INT32_MAX to a small
        // size, and the emitting pass would write far beyond the buffer.
        if (programSize > Program::kMaxSize) {
            return nullptr;
        }
        if (*parsePos != '|') {
            break;
        }
        ++parsePos;
        Facts branchFacts;
        branch = ParseBranch(&branchFlags, &branchFacts);
        if (branch == nullptr) {
            return nullptr;
        }
        OrFacts(facts, branchFacts);
        LinkTail(lastBranch, branch);
        lastBranch = branch;
    }

    unsigned char* closing =
        EmitNode(static_cast<unsigned char>(inGroup ? OP_GROUP_CLOSE + number : OP_END));
    LinkTail(lastBranch, closing);
    // The end of every branch's own chain leads to the closing node too.
    for (unsigned char* node = first; node != nullptr; node = NextNode(node)) {
        LinkOperandTail(node, closing);
    }

    if (inGroup) {
        if (*parsePos != ')') {
            return nullptr;  // the group is not closed
        }
        ++parsePos;
    } else if (*parsePos != '\0') {
        return nullptr;  // a ")" without a "("
    }
    return first;
}

unsigned char* Compiler::ParseBranch(int* flags, Facts* facts) {
    *flags = 0;
    *facts = NoFacts();
    unsigned char* branch = EmitNode(OP_ALTERNATIVE);
    unsigned char* previous = nullptr;
    while (!Is(*parsePos, kEndsBranch)) {
        int pieceFlags = 0;
        Facts pieceFacts;
        unsigned char* piece = ParsePiece(&pieceFlags, &pieceFacts);
        if (piece == nullptr) {
            return nullptr;
        }
        ThenFacts(facts, pieceFacts);
        // Stop counting as soon as the program is too large: it will be refused anyway, and the
        // count of an enormous pattern then never nears the range of programSize.
        if (programSize > Program::kMaxSize) {
            return nullptr;
        }
        *flags |= pieceFlags & FLAG_HAS_WIDTH;
        if (previous == nullptr) {
            *flags |= pieceFlags & FLAG_REPEAT_FIRST;
        } else {
            LinkTail(previous, piece);
        }
        previous = piece;
    }
    if (previous == nullptr) {
        EmitNode(OP_EMPTY);  // an empty alternative
    }
    return branch;
}

unsigned char* Compiler::ParsePiece(int* flags, Facts* facts) {
    int atomFlags = 0;
    unsigned char* atom = ParseAtom(&atomFlags, facts);
    if (atom == nullptr) {
        return nullptr;
    }
    const char op = *parsePos;
    if (!IsRepeatOperator(op)) {
        *flags = atomFlags;
        return atom;
    }
    if (!(atomFlags & FLAG_HAS_WIDTH) && op != '?') {
        return nullptr;  // "*" and "+" of something that can match the empty string
    }
    *flags = op == '*' ? FLAG_REPEAT_FIRST : op == '+' ? FLAG_REPEAT_FIRST | FLAG_HAS_WIDTH : 0;
    // Every form but the "+" of a group puts a node in front of the atom.
    RepeatFacts(facts, op, op != '+' || (atomFlags & FLAG_SIMPLE));

    if (op == '?') {
        // A1 (operand: x, whose end leads to E) -> A2 (operand: E) -> E -> on.
        InsertNode(OP_ALTERNATIVE, atom);
        unsigned char* second = EmitNode(OP_ALTERNATIVE);
        LinkTail(atom, second);
        unsigned char* empty = EmitNode(OP_EMPTY);
        LinkTail(atom, empty);
        LinkOperandTail(atom, empty);
    } else if (atomFlags & FLAG_SIMPLE) {
        // OP_STAR or OP_PLUS with the one-byte node as operand; the operand's link stays 0.
        InsertNode(op == '*' ? OP_STAR : OP_PLUS, atom);
    } else if (op == '*') {
        // A1 (operand: x, whose end leads to L) -> A2 (operand: E) -> E -> on; L loops to A1.
        InsertNode(OP_ALTERNATIVE, atom);
        unsigned char* loop = EmitNode(OP_LOOP_BACK);
        LinkOperandTail(atom, loop);
        LinkOperandTail(atom, atom);
        unsigned char* second = EmitNode(OP_ALTERNATIVE);
        LinkTail(atom, second);
        unsigned char* empty = EmitNode(OP_EMPTY);
        LinkTail(atom, empty);
    } else {
        // x -> A1 (operand: L, looping to x) -> A2 (operand: E) -> E -> on.
        unsigned char* again = EmitNode(OP_ALTERNATIVE);
        LinkTail(atom, again);
        unsigned char* loop = EmitNode(OP_LOOP_BACK);
        LinkTail(loop, atom);
        unsigned char* second = EmitNode(OP_ALTERNATIVE);
        LinkTail(again, second);
        unsigned char* empty = EmitNode(OP_EMPTY);
        LinkTail(atom, empty);
    }

    ++parsePos;
    if (IsRepeatOperator(*parsePos)) {
        return nullptr;  // repeat operators do not stack
    }
    return atom;
}

unsigned char* Compiler::ParseAtom(int* flags, Facts* facts) {
    *flags = 0;
    const char c = *parsePos++;
    switch (c) {
        case '^':
            *facts = NoFacts();
            return EmitNode(OP_AT_START);
        case '$':
            *facts = NoFacts();
            return EmitNode(OP_AT_END);
        case '.':
            *flags = FLAG_HAS_WIDTH | FLAG_SIMPLE;
            *facts = OneByteFacts();
            return EmitNode(OP_ANY_CHAR);
        case '(': {
            int groupFlags = 0;
            unsigned char* group = ParseAlternation(true, &groupFlags, facts);
            if (group == nullptr) {
                return nullptr;
            }
            *flags = groupFlags & (FLAG_HAS_WIDTH | FLAG_REPEAT_FIRST);
            return group;
        }
        case '\\': {
            if (*parsePos == '\0') {
                return nullptr;  // a backslash ends the pattern
            }
            unsigned char* node = EmitNode(OP_LITERAL);
            EmitByte(static_cast<unsigned char>(*parsePos++));
            EmitByte(0);
            *flags = FLAG_HAS_WIDTH | FLAG_SIMPLE;
            *facts = LiteralFacts(node, 1);
            return node;
        }
        case '*':
        case '+':
        case '?':
        case '\0':
        case '|':
        case ')':
            return nullptr;  // no atom can begin here
        case '[':
            return ParseSet(flags, facts);
        default: {
            // A literal run up to the next metacharacter; before a repeat operator it leaves its
            // last byte to the operator.
            --parsePos;
            size_t length = LiteralRun(parsePos);
            if (length > 1 && IsRepeatOperator(parsePos[length])) {
                --length;
            }
            if (length > static_cast<size_t>(Program::kMaxSize)) {
                return nullptr;  // the program could not hold it
            }
            *flags = FLAG_HAS_WIDTH | (length == 1 ? FLAG_SIMPLE : 0);
            unsigned char* node = EmitNode(OP_LITERAL);
            if (!emitting) {
                programSize += static_cast<int32_t>(length);  // what EmitByte per byte would count
            } else {
                std::memcpy(emitPos, parsePos, length);
                emitPos += length;
            }
            parsePos += length;
            EmitByte(0);
            *facts = LiteralFacts(node, static_cast<int32_t>(length));
            return node;
        }
    }
}

// A set, after its "[": an optional "^", a "]" or "-" in the first place taken as a member, then
// members and ranges up to the closing "]". The operand lists every member in pattern order,
// ranges in increasing order, and ends with a zero byte.
unsigned char* Compiler::ParseSet(int* flags, Facts* facts) {
    unsigned char* node;
    if (*parsePos == '^') {
        ++parsePos;
        node = EmitNode(OP_NOT_IN_SET);
    } else {
        node = EmitNode(OP_IN_SET);
    }
    if (*parsePos == ']' || *parsePos == '-') {
        EmitByte(static_cast<unsigned char>(*parsePos++));  // a member in the first place
    }
    unsigned char member;
    for (;;) {
        if (programSize > Program::kMaxSize) {
            return nullptr;  // a long set alone can exceed the limit
        }
        member = static_cast<unsigned char>(*parsePos++);
        if (member == '\0' || member == ']') {
            break;
        }
        if (member != '-') {
            EmitByte(member);
            continue;
        }
        const unsigned char end = static_cast<unsigned char>(*parsePos);
        if (end == ']' || end == '\0') {
            EmitByte('-');  // a dash before the closing "]" is a member
            continue;
        }
        // The range starts at the byte before the "-", already a member. Ends compare
        // as unsigned bytes, and an end below the start is refused, so the operand never
        // holds a zero byte before its terminating one.
        const unsigned char start = static_cast<unsigned char>(parsePos[-2]);
        if (end < start) {
            return nullptr;
        }
        if (!emitting) {
            programSize += end - start;  // what the loop below would count
        } else {
            // Through a local cursor: a store through emitPos could alias this object,
            // which would make every byte wait for the cursor to be read back.
            unsigned char* out = emitPos;
            for (unsigned value = start + 1u; value <= end; ++value) {
                *out++ = static_cast<unsigned char>(value);
            }
            emitPos = out;
        }
        ++parsePos;
    }
    EmitByte(0);
    if (member == '\0') {
        return nullptr;  // the set is not closed
    }
    *flags = FLAG_HAS_WIDTH | FLAG_SIMPLE;
    *facts = OneByteFacts();
    return node;
}
