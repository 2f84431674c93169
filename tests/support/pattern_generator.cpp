// pattern_generator.cpp -- builds random search expressions top-down from the grammar, so that
// every Pattern() is valid by construction. Tests: tests/regex_differential_test.cpp (which also
// checks that Compile accepts every Pattern()).
#include "pattern_generator.h"

#include <cstring>

namespace {

const char kMetacharacters[] = "^$.[()|?+*\\";

bool IsMeta(unsigned char c) {
    return c != 0 && std::strchr(kMetacharacters, c) != nullptr;
}

// Bytes that literal runs and sets draw from. Each pattern takes a few of them, so that subjects
// over the same few bytes match often; the high bytes check that 0x80-0xFF are ordinary bytes.
const unsigned char kLiteralPool[] = {'a', 'b', 'c', 'x',  '_',  '-',  ']',  '0',
                                      '9', ' ', '{', 0xE9, 0x80, 0xFF, 0xFC, 0x7F};

// Bytes that a mutation inserts: mostly syntax, so that broken patterns break in many ways.
const unsigned char kMutationPool[] = {'(', ')', '[',  ']', '|', '*', '+', '?',
                                       '^', '$', '\\', '-', '.', 'a', 0xE9};

}  // namespace

PatternGenerator::PatternGenerator(uint32_t seed) : state(seed), groups(0), alphabet("abc") {}

uint32_t PatternGenerator::NextWord() {
    // splitmix64: small, fast, and every seed gives a good stream.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

uint32_t PatternGenerator::Below(uint32_t bound) {
    return bound == 0 ? 0 : NextWord() % bound;
}

unsigned char PatternGenerator::AlphabetByte() {
    return static_cast<unsigned char>(alphabet[Below(static_cast<uint32_t>(alphabet.size()))]);
}

std::string PatternGenerator::Pattern() {
    groups = 0;
    alphabet.clear();
    const uint32_t size = 2 + Below(3);
    while (alphabet.size() < size) {
        const unsigned char c = kLiteralPool[Below(sizeof kLiteralPool)];
        if (alphabet.find(static_cast<char>(c)) == std::string::npos) {
            alphabet.push_back(static_cast<char>(c));
        }
    }
    std::string out;
    Alternation(&out, 0);
    lastBytes.clear();
    for (char c : out) {
        if (lastBytes.find(c) == std::string::npos) {
            lastBytes.push_back(c);
        }
    }
    return out;
}

// alternation: a branch, then further branches after "|". One branch is the common case, so that
// the hints (which need a single top-level alternative) are exercised as often as the choices.
void PatternGenerator::Alternation(std::string* out, int depth) {
    const uint32_t branches = Below(4) == 0 ? 2 + Below(2) : 1;
    for (uint32_t i = 0; i < branches; ++i) {
        if (i > 0) {
            out->push_back('|');
        }
        bool hasWidth = false;
        Branch(out, depth, &hasWidth);
    }
}

void PatternGenerator::Branch(std::string* out, int depth, bool* hasWidth) {
    *hasWidth = false;
    const uint32_t pieces = Below(depth == 0 ? 5 : 4);
    for (uint32_t i = 0; i < pieces; ++i) {
        bool pieceWidth = false;
        Piece(out, depth, &pieceWidth);
        *hasWidth = *hasWidth || pieceWidth;
    }
}

// piece: an atom and at most one repeat. "*" and "+" only follow an atom that never matches the
// empty text; "?" may follow any atom.
void PatternGenerator::Piece(std::string* out, int depth, bool* hasWidth) {
    bool simple = false;
    bool literalRun = false;
    Atom(out, depth, hasWidth, &simple, &literalRun);
    const uint32_t roll = Below(8);
    if (roll == 0 && *hasWidth) {
        out->push_back('*');
        *hasWidth = false;
    } else if (roll == 1 && *hasWidth) {
        out->push_back('+');
    } else if (roll == 2) {
        out->push_back('?');
        *hasWidth = false;
    }
}

void PatternGenerator::Atom(std::string* out, int depth, bool* hasWidth, bool* simple,
                            bool* literalRun) {
    *hasWidth = true;
    *simple = true;
    *literalRun = false;
    const uint32_t roll = Below(20);
    if (roll < 6) {
        // A literal run of 1 to 3 bytes; it may merge with a run before it, which is the same
        // pattern either way.
        const uint32_t n = 1 + Below(3);
        for (uint32_t i = 0; i < n; ++i) {
            unsigned char c = AlphabetByte();
            if (IsMeta(c)) {
                c = 'a';
            }
            out->push_back(static_cast<char>(c));
        }
        *simple = n == 1;
        *literalRun = true;
    } else if (roll < 8) {
        // An escape: any byte, metacharacters first of all.
        out->push_back('\\');
        const uint32_t pick = Below(3);
        unsigned char c = pick == 0   ? AlphabetByte()
                          : pick == 1 ? static_cast<unsigned char>(kMetacharacters[Below(11)])
                                      : static_cast<unsigned char>(1 + Below(255));
        out->push_back(static_cast<char>(c));
    } else if (roll < 10) {
        out->push_back('.');
    } else if (roll < 13) {
        Set(out);
    } else if (roll < 17 && depth < 3 && groups < 9) {
        ++groups;
        out->push_back('(');
        // A group has width only when every branch of it has; rebuild the branch list here so
        // that the answer is known.
        const uint32_t branches = Below(3) == 0 ? 2 + Below(2) : 1;
        bool allWidth = true;
        for (uint32_t i = 0; i < branches; ++i) {
            if (i > 0) {
                out->push_back('|');
            }
            bool branchWidth = false;
            Branch(out, depth + 1, &branchWidth);
            allWidth = allWidth && branchWidth;
        }
        out->push_back(')');
        *hasWidth = allWidth;
        *simple = false;
    } else if (roll >= 17) {
        out->push_back(Below(2) == 0 ? '^' : '$');
        *hasWidth = false;
        *simple = false;
    } else {
        out->push_back(static_cast<char>(AlphabetByte()));  // a group would nest too deep
    }
}

// set: "[", an optional "^", an optional leading "]" or "-", members and ranges, "]". A "-" is
// written only where it cannot start a range: first, or last before the "]".
void PatternGenerator::Set(std::string* out) {
    out->push_back('[');
    if (Below(3) == 0) {
        out->push_back('^');
    }
    const uint32_t lead = Below(6);
    if (lead == 0) {
        out->push_back(']');
    } else if (lead == 1) {
        out->push_back('-');
    } else if (lead == 2) {
        // A range that starts at the leading "]": '[]-a]'.
        out->append("]-");
        out->push_back(static_cast<char>(0x5E + Below(0x1F)));  // not "]" itself
    }
    const uint32_t members = 1 + Below(3);
    for (uint32_t i = 0; i < members; ++i) {
        const uint32_t kind = Below(6);
        unsigned char c = AlphabetByte();
        if (kind <= 2) {
            if (c == ']' || c == '-' || c == '^') {
                c = '\\';  // a backslash is an ordinary member inside a set
            }
            out->push_back(static_cast<char>(c));
        } else {
            // A range lo-hi with lo <= hi as unsigned bytes; a third of them cross 0x80.
            unsigned lo = kind == 5 ? 0x70 + Below(0x10) : c;
            unsigned hi = kind == 5 ? 0x80 + Below(0x80) : lo + Below(8);
            if (lo == ']' || lo == '-' || lo == '^' || lo == 0) {
                lo = 'a';
            }
            if (hi > 0xFF) {
                hi = 0xFF;
            }
            if (hi < lo || hi == ']') {
                hi = lo;
            }
            if (hi == '-' && lo != '-') {
                hi = '.';  // keep the dash out of the end so the range reads the same
                if (hi < lo) {
                    hi = lo;
                }
            }
            out->push_back(static_cast<char>(lo));
            out->push_back('-');
            out->push_back(static_cast<char>(hi));
            if (Below(4) == 0 && hi < 0xF0 && hi + 3 != ']') {
                // A chained range: '[a-c-e]' starts the second range at 'c'.
                out->push_back('-');
                out->push_back(static_cast<char>(hi + 3));
            }
        }
    }
    if (Below(5) == 0) {
        out->push_back('-');
    }
    out->push_back(']');
}

std::string PatternGenerator::AnyPattern() {
    std::string out;
    const uint32_t kind = Below(10);
    if (kind == 0) {
        // Short random syntax, which breaks in every way the grammar can.
        const uint32_t n = 1 + Below(6);
        for (uint32_t i = 0; i < n; ++i) {
            out.push_back(static_cast<char>(kMutationPool[Below(sizeof kMutationPool)]));
        }
    } else if (kind == 1) {
        // Nine or ten groups, in a row or nested: the tenth is refused either way.
        const uint32_t n = 9 + Below(2);
        if (Below(2) == 0) {
            for (uint32_t i = 0; i < n; ++i) {
                out.append("(a)");
            }
        } else {
            out = std::string(n, '(') + "a" + std::string(n, ')');
        }
    } else {
        out = Pattern();
        const uint32_t edits = 1 + Below(3);
        for (uint32_t i = 0; i < edits; ++i) {
            const size_t at = Below(static_cast<uint32_t>(out.size() + 1));
            const char c = static_cast<char>(kMutationPool[Below(sizeof kMutationPool)]);
            const uint32_t op = Below(3);
            if (op == 0 || out.empty()) {
                out.insert(at, 1, c);
            } else if (at < out.size()) {
                if (op == 1) {
                    out.erase(at, 1);
                } else {
                    out[at] = c;
                }
            }
        }
    }
    lastBytes.clear();
    for (char c : out) {
        if (lastBytes.find(c) == std::string::npos) {
            lastBytes.push_back(c);
        }
    }
    return out;
}

std::string PatternGenerator::Subject() {
    std::string pool = lastBytes.empty() ? std::string("abc") : lastBytes;
    // A few bytes the pattern does not hold, one of them high, so that sets and "." meet
    // strangers.
    pool.push_back(static_cast<char>("azZ."[Below(4)]));
    pool.push_back(static_cast<char>(0x80 + Below(0x80)));
    const uint32_t roll = Below(8);
    const uint32_t length = roll == 0 ? 0 : roll < 6 ? Below(10) : Below(25);
    std::string out;
    while (out.size() < length) {
        const char c = pool[Below(static_cast<uint32_t>(pool.size()))];
        // Runs of one byte now and then, where repeats and backtracking have work to do.
        const uint32_t run = Below(5) == 0 ? 2 + Below(5) : 1;
        for (uint32_t i = 0; i < run && out.size() < length; ++i) {
            out.push_back(c);
        }
    }
    return out;
}

std::string PatternGenerator::Replacement() {
    static const char* const kTokens[] = {"&",   "\\0", "\\1", "\\2", "\\3", "\\9", "\\\\", "\\&",
                                          "\\n", "\\x", "a",   "b",   ".",   "-",   "\xe9"};
    std::string out;
    const uint32_t tokens = Below(13);
    for (uint32_t i = 0; i < tokens; ++i) {
        if (Below(6) == 0) {
            out.push_back(static_cast<char>("\\&0123456789"[Below(12)]));  // a bare byte
        } else {
            out.append(kTokens[Below(sizeof kTokens / sizeof kTokens[0])]);
        }
    }
    if (Below(8) == 0) {
        out.push_back('\\');  // a backslash as the last byte
    }
    return out;
}
