// pcre2_reference.cpp -- an independent reader of rxmove's pattern grammar that writes the PCRE2
// equivalent and counts the program size, and a thin PCRE2 wrapper. Tests: its translations are
// pinned in tests/regex_differential_test.cpp, which then relies on it for thousands of cases.
#include "pcre2_reference.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstring>

namespace {

const char kMetacharacters[] = "^$.[()|?+*\\";
const int32_t kMaxProgramSize = 32767;  // bytes: the reach of a 16-bit link

bool IsMeta(unsigned char c) {
    return c != 0 && std::strchr(kMetacharacters, c) != nullptr;
}

bool IsRepeat(unsigned char c) {
    return c == '*' || c == '+' || c == '?';
}

void AppendByte(std::string* out, unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        out->push_back(static_cast<char>(c));
        return;
    }
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, "\\x{%02x}", c);
    out->append(buffer);
}

// Recursive descent over the same four levels as the grammar: alternation, branch, piece, atom.
// Recursion depth is bounded by the nine groups the grammar allows. Each level answers false at
// the first fault, which it records; the program size follows the node layout (3-byte heads,
// literal and set operands ended by a zero byte, the fixed node groups of each repeat form).
class Reader {
public:
    explicit Reader(const std::string& pattern)
        : text(reinterpret_cast<const unsigned char*>(pattern.c_str())) {}

    Pcre2Translation Run() {
        bool width = false;
        if (Alternation(false, &width)) {
            result.verdict =
                result.programSize > kMaxProgramSize ? Grammar::kTooLarge : Grammar::kValid;
        }
        result.pcre2 = out;
        return result;
    }

private:
    bool Fail(Grammar verdict, size_t from) {
        // PCRE2 reads the rest untranslated, so it meets the same fault at the same point.
        result.verdict = verdict;
        out.append(reinterpret_cast<const char*>(text + from));
        return false;
    }

    bool Alternation(bool inGroup, bool* width) {
        if (inGroup) {
            if (result.groups >= 9) {
                return Fail(Grammar::kTooManyGroups, pos);
            }
            ++result.groups;
            result.programSize += 3;  // OP_GROUP_OPEN
        }
        *width = true;
        for (;;) {
            bool branchWidth = false;
            if (!Branch(&branchWidth)) {
                return false;
            }
            *width = *width && branchWidth;
            if (text[pos] != '|') {
                break;
            }
            ++pos;
            out.push_back('|');
        }
        result.programSize += 3;  // OP_GROUP_CLOSE or OP_END
        if (inGroup && text[pos] != ')') {
            return Fail(Grammar::kUnclosedGroup, pos);
        }
        if (!inGroup && text[pos] != 0) {
            return Fail(Grammar::kStrayClose, pos);
        }
        return true;
    }

    bool Branch(bool* width) {
        *width = false;
        result.programSize += 3;  // OP_ALTERNATIVE
        bool any = false;
        while (text[pos] != 0 && text[pos] != '|' && text[pos] != ')') {
            bool pieceWidth = false;
            if (!Piece(&pieceWidth)) {
                return false;
            }
            *width = *width || pieceWidth;
            any = true;
        }
        if (!any) {
            result.programSize += 3;  // OP_EMPTY
        }
        return true;
    }

    bool Piece(bool* width) {
        const size_t atomOut = out.size();
        bool atomWidth = false;
        bool simple = false;
        bool anchor = false;
        if (!Atom(&atomWidth, &simple, &anchor)) {
            return false;
        }
        const unsigned char op = text[pos];
        if (!IsRepeat(op)) {
            *width = atomWidth;
            return true;
        }
        if (op != '?' && !atomWidth) {
            return Fail(Grammar::kRepeatOfEmpty, pos);
        }
        if (op == '?') {
            result.programSize += 9;  // two OP_ALTERNATIVEs and an OP_EMPTY
        } else {
            result.programSize += simple ? 3 : 12;  // OP_STAR/OP_PLUS, or a loop of four nodes
        }
        if (anchor) {
            out.insert(atomOut, "(?:");
            out.push_back(')');
        }
        out.push_back(static_cast<char>(op));
        ++pos;
        if (IsRepeat(text[pos])) {
            return Fail(Grammar::kStackedRepeat, pos);
        }
        *width = op == '+' && atomWidth;
        return true;
    }

    bool Atom(bool* width, bool* simple, bool* anchor) {
        *width = true;
        *simple = true;
        *anchor = false;
        const unsigned char c = text[pos++];
        switch (c) {
            case '^':
            case '$':
                out.push_back(static_cast<char>(c));
                result.programSize += 3;
                *width = false;
                *simple = false;
                *anchor = true;
                return true;
            case '.':
                out.push_back('.');
                result.programSize += 3;
                return true;
            case '(': {
                out.push_back('(');
                bool groupWidth = false;
                if (!Alternation(true, &groupWidth)) {
                    return false;
                }
                ++pos;  // the ")"
                out.push_back(')');
                *width = groupWidth;
                *simple = false;
                return true;
            }
            case '\\':
                if (text[pos] == 0) {
                    return Fail(Grammar::kTrailingBackslash, pos - 1);
                }
                AppendByte(&out, text[pos++]);
                result.programSize += 5;
                return true;
            case '*':
            case '+':
            case '?':
                result.faultAfterOpen = pos >= 2 && text[pos - 2] == '(';
                return Fail(Grammar::kRepeatWithoutAtom, pos - 1);
            case '[':
                return Set();
            default: {
                // A literal run; before a repeat operator its last byte stands alone.
                --pos;
                size_t n = 0;
                while (text[pos + n] != 0 && !IsMeta(text[pos + n])) {
                    ++n;
                }
                if (n > 1 && IsRepeat(text[pos + n])) {
                    --n;
                }
                for (size_t i = 0; i < n; ++i) {
                    AppendByte(&out, text[pos + i]);
                }
                pos += n;
                result.programSize += static_cast<int32_t>(3 + n + 1);
                *simple = n == 1;
                return true;
            }
        }
    }

    // After its "[". Members are collected into a byte map and written once the set is closed;
    // the program keeps duplicates, so the size counts every member written.
    bool Set() {
        bool member[256] = {};
        int32_t count = 0;
        const bool negated = text[pos] == '^';
        if (negated) {
            ++pos;
        }
        if (text[pos] == ']' || text[pos] == '-') {
            member[text[pos++]] = true;
            ++count;
        }
        std::string open = negated ? "[^" : "[";
        for (;;) {
            const unsigned char c = text[pos++];
            if (c == 0) {
                out += open + Members(member);
                result.verdict = Grammar::kUnclosedSet;
                return false;
            }
            if (c == ']') {
                break;
            }
            if (c != '-' || text[pos] == ']' || text[pos] == 0) {
                member[c] = true;
                ++count;
                continue;
            }
            const unsigned char start = text[pos - 2];
            const unsigned char end = text[pos];
            if (end < start) {
                // The largest member is at least the start, so PCRE2 sees a reversed range too.
                out += open + Members(member);
                out.push_back('-');
                AppendByte(&out, end);
                out.push_back(']');
                result.verdict = Grammar::kReversedRange;
                return false;
            }
            for (unsigned v = start + 1u; v <= end; ++v) {
                member[v] = true;
                ++count;
            }
            ++pos;
        }
        out += open + Members(member) + "]";
        result.programSize += 3 + count + 1;
        return true;
    }

    static std::string Members(const bool member[256]) {
        std::string list;
        for (unsigned v = 1; v < 256; ++v) {
            if (member[v]) {
                char buffer[12];
                std::snprintf(buffer, sizeof buffer, "\\x{%02x}", v);
                list += buffer;
            }
        }
        return list;
    }

    const unsigned char* text;  // the pattern, NUL-terminated
    size_t pos = 0;             // read cursor in text
    std::string out;            // PCRE2 syntax written so far
    Pcre2Translation result{Grammar::kValid, std::string(), 0, 0, false};
};

}  // namespace

const char* GrammarName(Grammar verdict) {
    switch (verdict) {
        case Grammar::kValid:
            return "valid";
        case Grammar::kUnclosedGroup:
            return "unclosed group";
        case Grammar::kStrayClose:
            return "stray close";
        case Grammar::kUnclosedSet:
            return "unclosed set";
        case Grammar::kReversedRange:
            return "reversed range";
        case Grammar::kTrailingBackslash:
            return "trailing backslash";
        case Grammar::kRepeatWithoutAtom:
            return "repeat without atom";
        case Grammar::kStackedRepeat:
            return "stacked repeat";
        case Grammar::kRepeatOfEmpty:
            return "repeat of empty";
        case Grammar::kTooManyGroups:
            return "too many groups";
        case Grammar::kTooLarge:
            return "too large";
    }
    return "?";
}

Pcre2Translation TranslateToPcre2(const std::string& pattern) {
    return Reader(pattern).Run();
}

// The default limit is small enough that a pathological case answers -2 in well under a second,
// and large enough that the generator's cases (subjects of a few dozen bytes) rarely reach it.
Pcre2Pattern::Pcre2Pattern(uint32_t matchLimit)
    : code(nullptr), matchData(nullptr), context(nullptr) {
    pcre2_match_context* matchContext = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(matchContext, matchLimit);
    context = matchContext;
}

Pcre2Pattern::~Pcre2Pattern() {
    pcre2_match_data_free(static_cast<pcre2_match_data*>(matchData));
    pcre2_code_free(static_cast<pcre2_code*>(code));
    pcre2_match_context_free(static_cast<pcre2_match_context*>(context));
}

bool Pcre2Pattern::Compile(const std::string& pcre2Syntax) {
    pcre2_match_data_free(static_cast<pcre2_match_data*>(matchData));
    pcre2_code_free(static_cast<pcre2_code*>(code));
    matchData = nullptr;
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* compiled =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pcre2Syntax.data()), pcre2Syntax.size(),
                      PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_UTF | PCRE2_NEVER_UCP,
                      &error, &errorOffset, nullptr);
    code = compiled;
    if (compiled == nullptr) {
        return false;
    }
    matchData = pcre2_match_data_create_from_pattern(compiled, nullptr);
    return matchData != nullptr;
}

int Pcre2Pattern::Match(const char* subject, size_t length, int32_t start[kSlots],
                        int32_t end[kSlots]) {
    for (int i = 0; i < kSlots; ++i) {
        start[i] = -1;
        end[i] = -1;
    }
    if (code == nullptr || matchData == nullptr) {
        return -2;
    }
    pcre2_match_data* data = static_cast<pcre2_match_data*>(matchData);
    const int rc =
        pcre2_match(static_cast<pcre2_code*>(code), reinterpret_cast<PCRE2_SPTR>(subject), length,
                    0, 0, data, static_cast<pcre2_match_context*>(context));
    if (rc == PCRE2_ERROR_NOMATCH) {
        return -1;
    }
    if (rc <= 0) {
        return -2;
    }
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
    const int pairs = static_cast<int>(pcre2_get_ovector_count(data));
    for (int i = 0; i < rc && i < pairs && i < kSlots; ++i) {
        if (vector[2 * i] != PCRE2_UNSET) {
            start[i] = static_cast<int32_t>(vector[2 * i]);
            end[i] = static_cast<int32_t>(vector[2 * i + 1]);
        }
    }
    return start[0];
}
