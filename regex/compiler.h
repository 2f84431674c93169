// compiler.h -- turns a search expression into a Program: the parser, its cursors and the
// primitives that write, link and move nodes. Regex::Compile makes one for each compile.
// Passes and parser: compiler.cpp; what every match has: compiler_facts.cpp.
// Tests: tests/regex_compile_test.cpp.
#ifndef RXMOVE_REGEX_COMPILER_H
#define RXMOVE_REGEX_COMPILER_H

#include <cstddef>
#include <cstdint>

#include "program.h"

// What the parser knows of a construct.
enum : int {
    FLAG_HAS_WIDTH = 1,     // never matches the empty string
    FLAG_SIMPLE = 2,        // one simple node matching exactly one byte
    FLAG_REPEAT_FIRST = 4,  // can begin with a "*" or "+" repeat
};

class Compiler {
public:
    static constexpr size_t kOnePassProgram = 2048;  // bytes of the compiler's stack buffer

    Compiler() = default;
    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    // Compiles a NUL-terminated pattern into program. True on success. On false: when the
    // pattern breaks the syntax or needs more than Program::kMaxSize bytes, program is as it was;
    // when its allocation failed, program holds none (bytes null). A pattern whose size bound
    // (ProgramBound) is at most onePassLimit bytes, and at most kOnePassProgram, is written in
    // one pass into a buffer on the stack; any other is sized first, then emitted. The program is
    // the same either way. Example: Compile("(.*)\\.txt", kOnePassProgram, &program) is true.
    bool Compile(const char* pattern, size_t onePassLimit, Program* program);

    // What a pattern of length bytes can need at most, in bytes of program.
    static size_t ProgramBound(const char* pattern, size_t length);

    // Program primitives. During the sizing pass (emitting 0) they only count bytes and every
    // node address they answer is that of sizingNode; during the emitting pass they write at
    // emitPos.
    unsigned char* EmitNode(unsigned char opcode);
    void EmitByte(unsigned char value);
    void InsertNode(unsigned char opcode, unsigned char* operand);
    void LinkTail(unsigned char* node, unsigned char* target);
    void LinkOperandTail(unsigned char* node, unsigned char* target);

    // The cursors of one compile; public so that tests can drive the primitives and see where a
    // compile stopped.
    unsigned char emitting = 0;               // 0: sizing pass, 1: emitting pass
    const char* parsePos = nullptr;           // read cursor in the pattern
    int32_t groupCount = 1;                   // number the next group opened receives
    unsigned char* emitPos = nullptr;         // write cursor (sizingNode when sizing)
    unsigned char sizingNode[kNodeHeader]{};  // placeholder node answered while sizing
    int32_t programSize = 0;                  // bytes counted by the sizing pass

private:
    // What every match of a construct has, gathered by the parser while it emits the construct,
    // so that finding it costs no walk of the program; the rules are in compiler_facts.cpp.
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
    // in front of it, which moved its literals kNodeHeader bytes on.
    static void RepeatFacts(Facts* facts, char op, bool moved);
    // Keeps of facts' end only the bytes that other's end ends with too.
    void CommonEnd(Facts* facts, const Facts& other) const;

    // The two ways to write a program; each answers the top level's flags and facts, and false
    // where Compile answers false.
    bool CompileOnePass(const char* pattern, Program* program, int* flags, Facts* facts);
    bool CompileTwoPasses(const char* pattern, Program* program, int* flags, Facts* facts);
    // One pass over the pattern, as emitting says, from the pattern's start.
    unsigned char* Pass(const char* pattern, int* flags, Facts* facts);
    // The hints of the finished program: firstChar, anchored, mustContain, the leading repeat
    // and the leading literal.
    static void SetHints(Program* program, int flags);
    // Fills the program's lengths, required and end literals from the facts of the whole
    // program and, for the required bytes, a walk of the program.
    static void AnalyzeProgram(Program* program, const Facts& facts);

    // Compiler levels: each answers the first node of its construct, or null on failure, its
    // FLAG_ bits in flags and what its matches have in facts.
    unsigned char* ParseAlternation(bool inGroup, int* flags, Facts* facts);
    unsigned char* ParseBranch(int* flags, Facts* facts);
    unsigned char* ParsePiece(int* flags, Facts* facts);
    unsigned char* ParseAtom(int* flags, Facts* facts);
    unsigned char* ParseSet(int* flags, Facts* facts);  // after its "["
};

// The smallest primitives are inline: the compiler calls them for every byte or node of a
// program (twice when it sizes the program first).
inline unsigned char* Compiler::EmitNode(unsigned char opcode) {
    if (!emitting) {
        programSize += kNodeHeader;
        return sizingNode;
    }
    unsigned char* node = emitPos;
    node[0] = opcode;
    node[1] = 0;
    node[2] = 0;
    emitPos += kNodeHeader;
    return node;
}

inline void Compiler::EmitByte(unsigned char value) {
    if (!emitting) {
        programSize += 1;
        return;
    }
    *emitPos++ = value;
}

inline void Compiler::LinkOperandTail(unsigned char* node, unsigned char* target) {
    if (emitting && node[0] == OP_ALTERNATIVE) {
        LinkTail(Operand(node), target);
    }
}

#endif  // RXMOVE_REGEX_COMPILER_H
