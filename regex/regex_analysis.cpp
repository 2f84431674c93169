// regex_analysis.cpp -- what every match of a compiled program must have, found once per
// compile so that a search can turn a subject away before any attempt: a minimum and a maximum
// length, the longest literal every match contains, the literal every match ends with, and
// bytes every match contains.
// Tests: tests/regex_compile_test.cpp (the facts), tests/regex_linear_test.cpp (the skips).
//
// The walk follows next links and enters the operand of every OP_ALTERNATIVE. A choice of
// several alternatives (they follow one another through their next links and all end at one
// join node) adds what its alternatives have in common: the least of their minimum lengths, the
// greatest of their maximum lengths, the end they share, and the bytes each of them holds. An
// alternative that returns to its choice through an OP_LOOP_BACK is left out of the minimum and
// of the bytes: a match that takes it passes the same choice again and leaves it at last through
// another alternative, whose facts it therefore has too. It makes the maximum unbounded, and
// where it consumes bytes of its own (the body of a "*" group) its last pass can be what a match
// ends with. Literals count as required only outside every choice of several alternatives. The
// program is not changed.
#include <cstring>

#include "regex.h"

namespace {

constexpr int32_t kUnbounded = Regex::kUnboundedLength;

int32_t AddLengths(int32_t a, int32_t b) {
    // Finite lengths are sums of operand lengths, so they stay within the program's size.
    return a == kUnbounded || b == kUnbounded ? kUnbounded : a + b;
}

// What every path through a stretch of program has: at least min and at most max bytes; and,
// on every path that consumes a byte, the last byte consumed ends the literal end (endLength
// bytes, 0 when no such literal is known).
struct Width {
    int32_t min = 0;
    int32_t max = 0;
    const char* end = nullptr;
    int32_t endLength = 0;
    bool consumes = false;  // some path consumes a byte
    bool loops = false;     // the stretch returns to its choice through an OP_LOOP_BACK

    void Add(unsigned char) {}
    void MeetBytes(const Width&) {}

    // This stretch followed by after.
    void Then(const Width& after) {
        min += after.min;
        max = AddLengths(max, after.max);
        if (after.consumes) {
            if (after.min > 0 || !consumes) {
                end = after.end;  // every consuming path ends inside after
                endLength = after.endLength;
            } else {
                CommonEnd(after);  // after may also be passed without a byte
            }
            consumes = true;
        }
    }
    // Keeps of end only the bytes that other's end ends with too.
    void CommonEnd(const Width& other) {
        int32_t k = 0;
        while (k < endLength && k < other.endLength &&
               end[endLength - 1 - k] == other.end[other.endLength - 1 - k]) {
            ++k;
        }
        end = k > 0 ? end + (endLength - k) : nullptr;
        endLength = k;
    }
};

// The same and each byte of bytes, for the second walk, made only when no required literal
// was found.
struct Bytes : Width {
    uint64_t bytes[4] = {0, 0, 0, 0};

    void Add(unsigned char byte) { bytes[byte >> 6] |= uint64_t{1} << (byte & 63); }
    void AddBytes(const Bytes& after) {
        for (int i = 0; i < 4; ++i) {
            bytes[i] |= after.bytes[i];
        }
    }
    void MeetBytes(const Bytes& other) {
        for (int i = 0; i < 4; ++i) {
            bytes[i] &= other.bytes[i];
        }
    }
    void Then(const Bytes& after) {
        Width::Then(after);
        AddBytes(after);
    }
};

// Walks from node up to stop (or OP_END), recording required literals while mandatory.
template <typename Facts>
Facts Walk(Regex& regex, const unsigned char* node, const unsigned char* stop, bool mandatory);

// The facts of a choice of several alternatives starting at first and joining at join.
template <typename Facts>
Facts Choice(Regex& regex, const unsigned char* first, const unsigned char* join) {
    Facts common;
    bool any = false;        // an alternative that leaves the choice was met
    bool anyEnd = false;     // a consuming alternative was met
    bool unbounded = false;  // an alternative loops back
    for (const unsigned char* branch = first; branch != join; branch = Regex::NextNode(branch)) {
        const Facts facts = Walk<Facts>(regex, branch + 3, join, false);
        if (facts.consumes) {
            if (anyEnd) {
                common.CommonEnd(facts);
            } else {
                common.end = facts.end;
                common.endLength = facts.endLength;
                anyEnd = true;
            }
        }
        if (facts.loops) {
            unbounded = true;
            continue;
        }
        if (any) {
            common.min = facts.min < common.min ? facts.min : common.min;
            common.max = facts.max > common.max ? facts.max : common.max;
            common.MeetBytes(facts);
        } else {
            const char* end = common.end;
            const int32_t endLength = common.endLength;
            common = facts;
            common.end = end;
            common.endLength = endLength;
            any = true;
        }
    }
    if (!any) {
        common = Facts();  // only looping alternatives: no path leaves, nothing is known
    }
    common.consumes = anyEnd;
    if (!anyEnd) {
        common.end = nullptr;
        common.endLength = 0;
    }
    common.loops = false;
    if (unbounded) {
        common.max = kUnbounded;
    }
    return common;
}

template <typename Facts>
Facts Walk(Regex& regex, const unsigned char* node, const unsigned char* stop, bool mandatory) {
    Facts facts;
    while (node != nullptr && node != stop) {
        const unsigned char* next = Regex::NextNode(node);
        Facts step;  // what this node adds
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
                    step.Add(static_cast<unsigned char>(text[length]));
                }
                step.min = step.max = length;
                step.end = text;
                step.endLength = length;
                step.consumes = true;
                if (mandatory && length >= regex.requiredLength) {
                    regex.requiredText = text;
                    regex.requiredLength = length;
                }
                break;
            }
            case OP_ANY_CHAR:
            case OP_IN_SET:
            case OP_NOT_IN_SET:
                step.min = step.max = 1;
                step.consumes = true;
                break;
            case OP_STAR:
            case OP_PLUS:
                step.min = node[0] == OP_PLUS ? 1 : 0;
                step.max = kUnbounded;
                step.consumes = true;
                if (node[3] == OP_LITERAL) {
                    step.end = reinterpret_cast<const char*>(node + 6);
                    step.endLength = 1;
                    if (node[0] == OP_PLUS) {
                        step.Add(node[6]);
                    }
                }
                break;
            case OP_ALTERNATIVE:
                if (next == nullptr || next[0] != OP_ALTERNATIVE) {
                    // A choice of one: its body, which ends at the node after it.
                    step = Walk<Facts>(regex, node + 3, next, mandatory);
                    if (step.loops) {
                        facts.Then(step);
                        facts.loops = true;
                        return facts;
                    }
                } else {
                    const unsigned char* join = next;
                    while (join != nullptr && join[0] == OP_ALTERNATIVE) {
                        join = Regex::NextNode(join);
                    }
                    step = Choice<Facts>(regex, node, join);
                    next = join;
                }
                break;
            default:  // anchors, empty nodes, group boundaries: no width, no byte
                node = next;
                continue;
        }
        facts.Then(step);
        node = next;
    }
    return facts;
}

}  // namespace

void Regex::AnalyzeProgram() {
    requiredText = nullptr;
    requiredLength = 0;
    requiredByteCount = 0;
    const Width width = Walk<Width>(*this, program, nullptr, true);
    minLength = width.min;
    maxLength = width.max;
    endText = width.end;
    endLength = width.endLength;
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
