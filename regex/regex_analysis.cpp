// regex_analysis.cpp -- what every match of a compiled program must have, found once per
// compile so that Execute can turn a subject away before any attempt: a minimum length, the
// longest literal every match contains, and bytes every match contains.
// Tests: tests/regex_compile_test.cpp (the facts), tests/regex_linear_test.cpp (the skips).
//
// The walk follows next links and enters the operand of every OP_ALTERNATIVE. A choice of
// several alternatives (they follow one another through their next links and all end at one
// join node) adds what its alternatives have in common: the least of their minimum lengths and
// the bytes each of them holds. An alternative that returns to its choice through an
// OP_LOOP_BACK is left out: a match that takes it passes the same choice again and leaves it at
// last through another alternative, whose facts it therefore has too. Literals count as required
// only outside every choice of several alternatives. The program is not changed.
#include <cstring>

#include "regex.h"

namespace {

// What every path through a stretch of program has: at least min bytes. The walk that every
// compile makes needs no more.
struct Width {
    int32_t min = 0;
    bool loops = false;  // the stretch returns to its choice through an OP_LOOP_BACK

    void Add(unsigned char) {}
    void Then(const Width& after) { min += after.min; }
    void Meet(const Width& other) { min = other.min < min ? other.min : min; }
};

// The same and each byte of bytes, for the second walk, made only when no required literal
// was found.
struct Bytes {
    int32_t min = 0;
    bool loops = false;
    uint64_t bytes[4] = {0, 0, 0, 0};

    void Add(unsigned char byte) { bytes[byte >> 6] |= uint64_t{1} << (byte & 63); }
    void Then(const Bytes& after) {
        min += after.min;
        for (int i = 0; i < 4; ++i) {
            bytes[i] |= after.bytes[i];
        }
    }
    void Meet(const Bytes& other) {
        min = other.min < min ? other.min : min;
        for (int i = 0; i < 4; ++i) {
            bytes[i] &= other.bytes[i];
        }
    }
};

// Walks from node up to stop (or OP_END), recording required literals while mandatory.
template <typename Facts>
Facts Walk(Regex& regex, const unsigned char* node, const unsigned char* stop, bool mandatory);

// The facts of a choice of several alternatives starting at first and joining at join.
template <typename Facts>
Facts Choice(Regex& regex, const unsigned char* first, const unsigned char* join) {
    Facts common;
    bool any = false;
    for (const unsigned char* branch = first; branch != join; branch = Regex::NextNode(branch)) {
        const Facts facts = Walk<Facts>(regex, branch + 3, join, false);
        if (facts.loops) {
            continue;
        }
        if (any) {
            common.Meet(facts);
        } else {
            common = facts;
            any = true;
        }
    }
    return any ? common : Facts();
}

template <typename Facts>
Facts Walk(Regex& regex, const unsigned char* node, const unsigned char* stop, bool mandatory) {
    Facts facts;
    while (node != nullptr && node != stop) {
        const unsigned char* next = Regex::NextNode(node);
        switch (node[0]) {
            case OP_END:
                return facts;
            case OP_LOOP_BACK:
                facts.loops = true;
                return facts;
            case OP_LITERAL: {
                const char* text = reinterpret_cast<const char*>(node + 3);
                int32_t length = 0;
                for (; text[length] != '\0'; ++length) {
                    facts.Add(static_cast<unsigned char>(text[length]));
                }
                facts.min += length;
                if (mandatory && length >= regex.requiredLength) {
                    regex.requiredText = text;
                    regex.requiredLength = length;
                }
                break;
            }
            case OP_ANY_CHAR:
            case OP_IN_SET:
            case OP_NOT_IN_SET:
                facts.min += 1;
                break;
            case OP_PLUS:
                facts.min += 1;
                if (node[3] == OP_LITERAL) {
                    facts.Add(node[6]);
                }
                break;
            case OP_ALTERNATIVE:
                if (next == nullptr || next[0] != OP_ALTERNATIVE) {
                    // A choice of one: its body, which ends at the node after it.
                    const Facts body = Walk<Facts>(regex, node + 3, next, mandatory);
                    facts.Then(body);
                    if (body.loops) {
                        facts.loops = true;
                        return facts;
                    }
                } else {
                    const unsigned char* join = next;
                    while (join != nullptr && join[0] == OP_ALTERNATIVE) {
                        join = Regex::NextNode(join);
                    }
                    facts.Then(Choice<Facts>(regex, node, join));
                    next = join;
                }
                break;
            default:  // anchors, empty nodes, group boundaries, OP_STAR: no width, no byte
                break;
        }
        node = next;
    }
    return facts;
}

}  // namespace

void Regex::AnalyzeProgram() {
    requiredText = nullptr;
    requiredLength = 0;
    requiredByteCount = 0;
    minLength = Walk<Width>(*this, program, nullptr, true).min;
    // Bytes every match holds, for a program without a required literal (with one, its search
    // turns names away already): a few are enough to turn away a name that lacks one.
    if (requiredText != nullptr) {
        return;
    }
    const Bytes facts = Walk<Bytes>(*this, program, nullptr, false);
    for (int word = 0; word < 4; ++word) {
        for (uint64_t bits = facts.bytes[word]; bits != 0 && requiredByteCount < kMaxRequiredBytes;
             bits &= bits - 1) {
            requiredBytes[requiredByteCount++] =
                static_cast<unsigned char>(word * 64 + __builtin_ctzll(bits));
        }
    }
}
