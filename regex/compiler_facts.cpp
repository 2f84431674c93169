// compiler_facts.cpp -- what every match of a compiled program must have, so that a search can
// turn a subject away before any attempt: a minimum and a maximum length, the longest literal
// every match contains, the literal every match ends with, and bytes every match contains.
// Tests: tests/regex_compile_test.cpp (the facts, also against a walk of the program),
// tests/regex_linear_test.cpp (the skips).
//
// The lengths and the literals are gathered by the parser as it emits each construct (the rules
// of Compiler::Facts below), which costs a few additions per construct where a walk of the finished
// program would visit every node again. The bytes are wanted only when no literal is required,
// and only then a walk finds them: it follows next links and enters the operand of every
// OP_ALTERNATIVE; a choice of several alternatives keeps the bytes all of them hold, leaving out
// an alternative that returns to its choice through an OP_LOOP_BACK (a match that takes it
// passes the same choice again and leaves it at last through another alternative). The program
// is not changed.
#include "compiler.h"

namespace {

constexpr int32_t kUnbounded = Program::kUnboundedLength;

int32_t AddLengths(int32_t a, int32_t b) {
    // Finite lengths are sums of operand lengths, so they stay within the program's size.
    return a == kUnbounded || b == kUnbounded ? kUnbounded : a + b;
}

// The bytes a stretch of program holds on every path through it.
struct Bytes {
    uint64_t bits[4] = {0, 0, 0, 0};
    bool loops = false;  // the stretch returns to its choice through an OP_LOOP_BACK

    void Add(unsigned char byte) { bits[byte >> 6] |= uint64_t{1} << (byte & 63); }
    void Then(const Bytes& after) {
        for (int i = 0; i < 4; ++i) {
            bits[i] |= after.bits[i];
        }
    }
    void Meet(const Bytes& other) {
        for (int i = 0; i < 4; ++i) {
            bits[i] &= other.bits[i];
        }
    }
};

Bytes Walk(const unsigned char* node, const unsigned char* stop);

// The bytes of a choice of several alternatives starting at first and joining at join.
Bytes Choice(const unsigned char* first, const unsigned char* join) {
    Bytes common;
    bool any = false;
    for (const unsigned char* branch = first; branch != join; branch = NextNode(branch)) {
        const Bytes bytes = Walk(Operand(branch), join);
        if (bytes.loops) {
            continue;
        }
        if (any) {
            common.Meet(bytes);
        } else {
            common = bytes;
            any = true;
        }
    }
    return any ? common : Bytes();
}

// Walks from node up to stop (or OP_END).
Bytes Walk(const unsigned char* node, const unsigned char* stop) {
    Bytes bytes;
    while (node != nullptr && node != stop) {
        const unsigned char* next = NextNode(node);
        switch (node[0]) {
            case OP_END:
                return bytes;
            case OP_LOOP_BACK:
                bytes.loops = true;
                return bytes;
            case OP_LITERAL:
                for (const unsigned char* text = Operand(node); *text != 0; ++text) {
                    bytes.Add(*text);
                }
                break;
            case OP_PLUS:
                if (Operand(node)[0] == OP_LITERAL) {
                    bytes.Add(Operand(Operand(node))[0]);
                }
                break;
            case OP_ALTERNATIVE:
                if (next == nullptr || next[0] != OP_ALTERNATIVE) {
                    // A choice of one: its body, which ends at the node after it.
                    const Bytes body = Walk(Operand(node), next);
                    bytes.Then(body);
                    if (body.loops) {
                        bytes.loops = true;
                        return bytes;
                    }
                } else {
                    const unsigned char* join = next;
                    while (join != nullptr && join[0] == OP_ALTERNATIVE) {
                        join = NextNode(join);
                    }
                    bytes.Then(Choice(node, join));
                    next = join;
                }
                break;
            default:  // sets, anchors, empty nodes, group boundaries, OP_STAR: no one byte
                break;
        }
        node = next;
    }
    return bytes;
}

}  // namespace

Compiler::Facts Compiler::LiteralFacts(const unsigned char* node, int32_t length) const {
    const char* text = emitting ? OperandText(node) : nullptr;
    return Facts{length, length, text, length, text, length, true};
}

void Compiler::ThenFacts(Facts* facts, const Facts& after) const {
    facts->min += after.min;
    facts->max = AddLengths(facts->max, after.max);
    if (after.requiredLength > 0 && after.requiredLength >= facts->requiredLength) {
        facts->required = after.required;
        facts->requiredLength = after.requiredLength;
    }
    if (!after.consumes) {
        return;  // every path through after leaves the end as it was
    }
    if (after.min > 0 || !facts->consumes) {
        facts->end = after.end;  // every consuming path ends inside after
        facts->endLength = after.endLength;
    } else {
        CommonEnd(facts, after);  // after may also be passed without a byte
    }
    facts->consumes = true;
}

void Compiler::OrFacts(Facts* facts, const Facts& other) const {
    facts->min = other.min < facts->min ? other.min : facts->min;
    facts->max = other.max > facts->max ? other.max : facts->max;
    facts->required = nullptr;
    facts->requiredLength = 0;
    if (!other.consumes) {
        return;  // no path of other consumes a byte: it says nothing of the end
    }
    if (facts->consumes) {
        CommonEnd(facts, other);
    } else {
        facts->end = other.end;
        facts->endLength = other.endLength;
        facts->consumes = true;
    }
}

// Keeps of facts' end only the bytes that other's end ends with too. During the sizing pass
// there are no literals to compare, and no end is kept.
void Compiler::CommonEnd(Facts* facts, const Facts& other) const {
    int32_t k = 0;
    if (emitting) {
        const char* a = facts->end + facts->endLength;
        const char* b = other.end + other.endLength;
        while (k < facts->endLength && k < other.endLength && a[-1 - k] == b[-1 - k]) {
            ++k;
        }
    }
    facts->end = k > 0 ? facts->end + (facts->endLength - k) : nullptr;
    facts->endLength = k;
}

// "*" and "?" may leave the construct out, so nothing in it is required and the least is 0;
// "*" and "+" repeat it without bound. Every pass ends as the construct ends, so the end stays.
void Compiler::RepeatFacts(Facts* facts, char op, bool moved) {
    if (moved && facts->end != nullptr) {
        facts->end += kNodeHeader;
    }
    if (op != '+') {
        facts->min = 0;
    }
    if (op != '?') {
        facts->max = kUnbounded;
    }
    // A one-byte repeat (moved) is an OP_STAR or OP_PLUS node, whose byte no walk counts as a
    // required literal; "+" of a group keeps what the group requires, since one pass is made.
    if (op != '+' || moved) {
        facts->required = nullptr;
        facts->requiredLength = 0;
    }
}

void Compiler::AnalyzeProgram(Program* program, const Facts& facts) {
    program->minLength = facts.min;
    program->maxLength = facts.max;
    program->endText = facts.end;
    program->endLength = facts.endLength;
    program->requiredText = facts.required;
    program->requiredLength = facts.requiredLength;
    program->requiredByteCount = 0;
    // Bytes every match holds, for a program without a required literal (with one, its search
    // turns names away already): a few are enough to turn away a name that lacks one.
    if (program->requiredText != nullptr) {
        return;
    }
    const Bytes bytes = Walk(program->bytes, nullptr);
    for (int word = 0; word < 4; ++word) {
        for (uint64_t bits = bytes.bits[word];
             bits != 0 && program->requiredByteCount < Program::kMaxRequiredBytes;
             bits &= bits - 1) {
            program->requiredBytes[program->requiredByteCount++] =
                static_cast<unsigned char>(word * 64 + __builtin_ctzll(bits));
        }
    }
}
