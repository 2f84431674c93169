// program_dump.cpp -- Program::Dump, a program in opcode names. A file of its own, so that a
// binary that never prints a program links none of it.
// Tests: tests/regex_compile_test.cpp.
#include <cstdio>
#include <string>

#include "program.h"

namespace {

const char* OpcodeName(unsigned char op) {
    switch (op) {
        case OP_END:
            return "END";
        case OP_AT_START:
            return "AT_START";
        case OP_AT_END:
            return "AT_END";
        case OP_ANY_CHAR:
            return "ANY_CHAR";
        case OP_IN_SET:
            return "IN_SET";
        case OP_NOT_IN_SET:
            return "NOT_IN_SET";
        case OP_ALTERNATIVE:
            return "ALTERNATIVE";
        case OP_LOOP_BACK:
            return "LOOP_BACK";
        case OP_LITERAL:
            return "LITERAL";
        case OP_EMPTY:
            return "EMPTY";
        case OP_STAR:
            return "STAR";
        case OP_PLUS:
            return "PLUS";
        default:
            return nullptr;
    }
}

// An operand's bytes between double quotes, a byte outside printable ASCII, a quote and a
// backslash as \xNN.
std::string Quoted(const unsigned char* text) {
    std::string quoted = "\"";
    char cell[8];
    for (; *text != 0; ++text) {
        if (*text >= 0x20 && *text < 0x7f && *text != '"' && *text != '\\') {
            quoted += static_cast<char>(*text);
        } else {
            std::snprintf(cell, sizeof cell, "\\x%02x", *text);
            quoted += cell;
        }
    }
    return quoted + "\"";
}

}  // namespace

// Nodes in buffer order, as Index numbers them: a repeat's operand and an alternative's body are
// the nodes that follow. A line is the offset, the opcode's name (GROUP_OPEN n, GROUP_CLOSE n, or
// OP n for a value no compile writes), the operand of a literal or a set, and "-> offset" of the
// next node where there is one.
std::string Program::Dump() const {
    std::string text;
    char cell[48];
    for (int32_t at = 0; at < size;) {
        const unsigned char* node = bytes + at;
        const unsigned char op = node[0];
        const char* name = OpcodeName(op);
        if (name != nullptr) {
            std::snprintf(cell, sizeof cell, "%d %s", at, name);
        } else if (IsGroupOpen(op)) {
            std::snprintf(cell, sizeof cell, "%d GROUP_OPEN %d", at, op - OP_GROUP_OPEN);
        } else if (IsGroupClose(op)) {
            std::snprintf(cell, sizeof cell, "%d GROUP_CLOSE %d", at, op - OP_GROUP_CLOSE);
        } else {
            std::snprintf(cell, sizeof cell, "%d OP %d", at, op);
        }
        text += cell;
        at += kNodeHeader;
        if (op == OP_LITERAL || op == OP_IN_SET || op == OP_NOT_IN_SET) {
            text += ' ';
            text += Quoted(Operand(node));
            while (at < size && bytes[at] != 0) {
                ++at;
            }
            ++at;
        }
        const unsigned char* next = NextNode(node);
        if (next != nullptr) {
            std::snprintf(cell, sizeof cell, " -> %d", static_cast<int>(next - bytes));
            text += cell;
        }
        text += '\n';
    }
    return text;
}
