// program.cpp -- the compiled program's storage, and the node numbering that the visited memo of
// every search needs of it, made once per compile.
// Tests: tests/regex_compile_test.cpp, tests/regex_linear_test.cpp (the memo).
#include "program.h"

#include <cstring>
#include <new>

Program::~Program() {
    Release();
}

// Only the storage: the facts describe no program once bytes is null, and a compile sets them
// all anew (Compiler::SetHints, Compiler::AnalyzeProgram).
void Program::Release() {
    delete[] bytes;
    bytes = nullptr;
    nodeIndex = nullptr;
    size = 0;
    nodeCount = 0;
}

// The node numbers go behind the program's bytes, at an even offset: one allocation per
// compile, of the program's size and two bytes more per byte of it.
bool Program::Allocate(int32_t programSize) {
    Release();
    const size_t indexAt = (static_cast<size_t>(programSize) + 1) & ~size_t{1};
    unsigned char* block = new (
        std::nothrow) unsigned char[indexAt + sizeof(uint16_t) * static_cast<size_t>(programSize)];
    ++serial;
    if (block == nullptr) {
        return false;
    }
    bytes = block;
    size = programSize;
    nodeIndex = reinterpret_cast<uint16_t*>(block + indexAt);
    return true;
}

void Program::Index() {
    // Nodes lie one after the other in the buffer, each head followed by the bytes of a literal
    // or a set; operands of other nodes are themselves the nodes that follow.
    int32_t nodes = 0;
    for (int32_t at = 0; at < size;) {
        nodeIndex[at] = static_cast<uint16_t>(nodes++);
        const unsigned char op = bytes[at];
        at += kNodeHeader;
        if (op == OP_LITERAL || op == OP_IN_SET || op == OP_NOT_IN_SET) {
            at += static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(bytes + at))) + 1;
        }
    }
    nodeCount = nodes;
}
