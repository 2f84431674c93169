// regex.cpp -- the Regex object's life cycle and the primitives that move, link and walk nodes.
// Tests: tests/regex_compile_test.cpp (primitives and programs), tests/regex_match_test.cpp.
#include "regex.h"

#include <cstring>

Regex::Regex()
    : compiled(0),
      foundText(nullptr),
      program(nullptr),
      minLength(0),
      maxLength(0),
      endText(nullptr),
      endLength(0),
      requiredText(nullptr),
      requiredLength(0),
      requiredByteCount(0),
      foundBuffer(nullptr),
      foundCapacity(0),
      leadingRepeat(nullptr),
      leadingLiteral(nullptr),
      leadingLength(0),
      literalTable(nullptr),
      literalTableCapacity(0),
      literalTableReady(false),
      literalMatched(0),
      literalAt(nullptr),
      backtrack(backtrackInline),
      backtrackCapacity(kInlineBacktracks),
      captures(capturesInline),
      captureCapacity(kInlineCaptures),
      visitedBits(nullptr),
      visitedWordCapacity(0),
      nodeIndex(nullptr),
      nodeIndexCapacity(0),
      visitedBitCount(0),
      visitedStride(0),
      visitedActive(false),
      visitedRefused(false),
      outOfMemory(false),
      memoThreshold(kDefaultMemoThreshold),
      onePassLimit(kOnePassProgram),
      resumptions(0),
      workLimit(0),
      steps(0) {
    ClearSlots();
}

Regex::~Regex() {
    delete[] program;
    delete[] foundBuffer;
    if (backtrack != backtrackInline) {
        delete[] backtrack;
    }
    if (captures != capturesInline) {
        delete[] captures;
    }
    delete[] visitedBits;
    delete[] nodeIndex;
    delete[] literalTable;
}

// EmitNode, EmitByte, LinkOperandTail and NextNode are inline in regex.h.

void Regex::InsertNode(unsigned char opcode, unsigned char* operand) {
    if (!emitting) {
        programSize += 3;
        return;
    }
    // The block that moves is the construct just parsed; its links are relative and point
    // inside it, and nothing outside links into it yet, so no link needs fixing.
    std::memmove(operand + 3, operand, static_cast<size_t>(emitPos - operand));
    emitPos += 3;
    operand[0] = opcode;
    operand[1] = 0;
    operand[2] = 0;
}

void Regex::LinkTail(unsigned char* node, unsigned char* target) {
    if (!emitting) {
        return;
    }
    unsigned char* last = node;
    for (unsigned char* next = NextNode(last); next != nullptr; next = NextNode(last)) {
        last = next;
    }
    // Compile keeps programs within kMaxProgramSize bytes, so the distance fits the link.
    const long distance = last[0] == OP_LOOP_BACK ? last - target : target - last;
    last[1] = static_cast<unsigned char>(distance & 0xff);
    last[2] = static_cast<unsigned char>((distance >> 8) & 0xff);
}
