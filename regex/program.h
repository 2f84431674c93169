// program.h -- a compiled search expression: the node layout, and the program with the facts
// that every match of it has. A compile (compiler.h) fills a Program; nothing else changes it.
// Tests: tests/regex_compile_test.cpp (layout, programs, facts, Dump).
#ifndef RXMOVE_REGEX_PROGRAM_H
#define RXMOVE_REGEX_PROGRAM_H

#include <cstdint>
#include <string>

// Program layout. A compiled program is one byte buffer with no header, made of nodes:
//
//   +--------+-----------+-----------+------------------+
//   | opcode | next low  | next high | operand ...      |
//   +--------+-----------+-----------+------------------+
//     byte 0   byte 1      byte 2      byte 3 onward (kNodeHeader)
//
// The next link is a signed 16-bit distance from this node's first byte to the next node's first
// byte, counted backwards for OP_LOOP_BACK and forwards for every other opcode; 0 means "no next
// node". Compile refuses programs larger than Program::kMaxSize, so every distance fits.
//
// Operands:  OP_IN_SET, OP_NOT_IN_SET: member bytes in pattern order, then a zero byte.
//            OP_LITERAL: one or more bytes, then a zero byte.
//            OP_ALTERNATIVE: a chain of nodes starting at the operand (the alternative's body).
//            OP_STAR, OP_PLUS: one simple node at the operand whose own next link is 0.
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

// Bytes of a node's head: the opcode and the next link. The operand, if any, follows it.
constexpr int kNodeHeader = 3;

// Group boundaries: OP_GROUP_OPEN + n and OP_GROUP_CLOSE + n for the groups n = 1..9.
inline bool IsGroupOpen(unsigned char op) {
    return op > OP_GROUP_OPEN && op < OP_GROUP_OPEN + 10;
}
inline bool IsGroupClose(unsigned char op) {
    return op > OP_GROUP_CLOSE && op < OP_GROUP_CLOSE + 10;
}

// The operand of a node: the bytes right behind its head.
inline const unsigned char* Operand(const unsigned char* node) {
    return node + kNodeHeader;
}
inline unsigned char* Operand(unsigned char* node) {
    return node + kNodeHeader;
}
// The operand of a literal or a set as text: its bytes up to their zero byte.
inline const char* OperandText(const unsigned char* node) {
    return reinterpret_cast<const char*>(node + kNodeHeader);
}

// Next node of a chain, or null when the link is 0.
inline const unsigned char* NextNode(const unsigned char* node) {
    const int link = static_cast<int16_t>(static_cast<uint16_t>(node[1] | (node[2] << 8)));
    if (link == 0) {
        return nullptr;
    }
    return node[0] == OP_LOOP_BACK ? node - link : node + link;
}
inline unsigned char* NextNode(unsigned char* node) {
    return const_cast<unsigned char*>(NextNode(static_cast<const unsigned char*>(node)));
}

// One compiled program and what every match of it must have. Written by Compiler::Compile alone:
// between two compiles it is read only, by every search that runs it (the Matcher, which reads
// the fields in its hot paths as they stand) and, through the getters below, by tests that
// inspect programs and facts.
class Program {
public:
    static constexpr int32_t kMaxSize = 32767;              // bytes; the reach of a next link
    static constexpr int kGroupSlots = 10;                  // slot 0: whole match, 1..9: groups
    static constexpr int kMaxRequiredBytes = 4;             // entries of requiredBytes
    static constexpr int32_t kUnboundedLength = INT32_MAX;  // maxLength of an unbounded pattern
    // Leading literals longer than this are searched for with a failure table (KMP); shorter ones
    // with memchr and memcmp, which stays linear at this length.
    static constexpr int32_t kShortLiteral = 16;  // bytes

    Program() = default;
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Releases the program and allocates one of exactly size bytes. False, with no program
    // (bytes null, size 0), when that cannot be had. The facts are left for the compile to set.
    bool Allocate(int32_t size);

    // The program as text, one node a line in opcode names with its offset, next node and
    // operand, for tests and for reading: "0 ALTERNATIVE -> 24", "6 LITERAL \"a\" -> 11".
    std::string Dump() const;

    // The fields below, read only; each getter's meaning is its field's.
    const unsigned char* Bytes() const { return bytes; }
    int32_t Size() const { return size; }
    unsigned char FirstChar() const { return firstChar; }
    unsigned char Anchored() const { return anchored; }
    const char* MustContain() const { return mustContain; }
    int32_t MustContainLength() const { return mustContainLength; }
    int32_t MinLength() const { return minLength; }
    int32_t MaxLength() const { return maxLength; }
    const char* EndText() const { return endText; }
    int32_t EndLength() const { return endLength; }
    const char* RequiredText() const { return requiredText; }
    int32_t RequiredLength() const { return requiredLength; }
    const unsigned char* RequiredBytes() const { return requiredBytes; }
    int32_t RequiredByteCount() const { return requiredByteCount; }
    const unsigned char* LeadingRepeat() const { return leadingRepeat; }
    const unsigned char* LeadingLiteral() const { return leadingLiteral; }
    int32_t LeadingLength() const { return leadingLength; }
    uint64_t Serial() const { return serial; }

private:
    friend class Compiler;  // writes the program and its facts
    friend class Matcher;   // reads them

    void Release();

    unsigned char* bytes = nullptr;  // owned: the program, size bytes, or null
    int32_t size = 0;                // bytes of the program

    // The hints: a byte every match begins with, a match only at the start, a literal every
    // match contains.
    unsigned char firstChar = 0;        // byte every match begins with, 0 when unknown
    unsigned char anchored = 0;         // 1: a match can begin only at the subject's start
    const char* mustContain = nullptr;  // literal inside bytes every match holds, or null
    int32_t mustContainLength = 0;      // bytes of mustContain, 0 when there is none

    // What every match must have, gathered by the parser and AnalyzeProgram: a search checks
    // them before any attempt (the whole-text test also checks maxLength and endText).
    int32_t minLength = 0;          // bytes every match has at least
    int32_t maxLength = 0;          // bytes every match has at most, or kUnboundedLength
    const char* endText = nullptr;  // literal in bytes that every match consuming a byte ends with,
                                    // or null
    int32_t endLength = 0;          // bytes of endText, 0 when there is none
    const char* requiredText = nullptr;  // longest literal outside every choice, in bytes, or null
    int32_t requiredLength = 0;          // bytes of requiredText, 0 when there is none
    unsigned char requiredBytes[kMaxRequiredBytes] =
        {};                         // bytes every match holds (no requiredText)
    int32_t requiredByteCount = 0;  // entries of requiredBytes in use

    // The OP_STAR or OP_PLUS that every match begins with, reached from the program's start
    // through nothing but single alternatives, group openings and empty nodes; null when none.
    const unsigned char* leadingRepeat = nullptr;
    // The OP_LITERAL of two bytes or more that every match begins with, or null; its start
    // positions are found by a search for the whole literal.
    const unsigned char* leadingLiteral = nullptr;
    int32_t leadingLength = 0;  // bytes of the leading literal

    // Grows by one at every allocation of a program, so that what a search keeps of a program
    // (the node numbering of its memo, the leading literal's failure table) can tell that the
    // program has changed.
    uint64_t serial = 0;
};

#endif  // RXMOVE_REGEX_PROGRAM_H
