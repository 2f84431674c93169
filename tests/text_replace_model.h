// text_replace_model.h -- a model of TextString::ReplacePattern for the tests that shares no code
// with it: patterns are read by the test's own grammar reader and matched by PCRE2, the replace
// expression is read here, and the text is edited as std::string copies.
// Used by tests/text_pattern_test.cpp and tests/text_alloc_failure_test.cpp.
#ifndef RXMOVE_TESTS_TEXT_REPLACE_MODEL_H
#define RXMOVE_TESTS_TEXT_REPLACE_MODEL_H

#include <string>

#include "pcre2_reference.h"

namespace model {

// The text of group n of a PCRE2 match in subject: empty when the group took no part.
inline std::string GroupText(const std::string& subject, const int32_t start[], const int32_t end[],
                             int n) {
    return start[n] >= 0 && end[n] > start[n]
               ? subject.substr(static_cast<size_t>(start[n]),
                                static_cast<size_t>(end[n] - start[n]))
               : std::string();
}

// The replace expression read byte by byte: '&' and '\0'..'\9' give group texts, '\\' and '\&'
// the second byte, any other backslash stays as it is.
inline std::string Expand(const std::string& subject, const int32_t start[], const int32_t end[],
                          const std::string& expression) {
    std::string out;
    for (size_t i = 0; i < expression.size(); ++i) {
        char c = expression[i];
        char next = i + 1 < expression.size() ? expression[i + 1] : '\0';
        if (c == '&') {
            out += GroupText(subject, start, end, 0);
        } else if (c == '\\' && next >= '0' && next <= '9') {
            out += GroupText(subject, start, end, next - '0');
            ++i;
        } else if (c == '\\' && (next == '\\' || next == '&')) {
            out += next;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// text after at most limit replacements of pattern by replacement (a negative limit: no limit);
// *count receives the number made. A pattern the grammar refuses (or that would make too large
// a program) replaces nothing. The loop: search the rest of the text as a subject of its own, so
// '^' holds at its start and '$' at the text's end; an empty match right behind the previous
// replacement is passed over; after every empty match one byte is copied unchanged; the loop ends
// when a search fails or the rest is used up. When PCRE2 gives up on a search (its match limit),
// *gaveUp is set and the answer means nothing.
inline std::string Replace(const std::string& text, const char* pattern, const char* replacement,
                           int limit, int* count, bool* gaveUp = nullptr) {
    *count = 0;
    if (gaveUp != nullptr) {
        *gaveUp = false;
    }
    const Pcre2Translation translation = TranslateToPcre2(pattern);
    Pcre2Pattern reference;
    if (translation.verdict != Grammar::kValid || !reference.Compile(translation.pcre2)) {
        return text;
    }
    std::string done;                // finished output, never searched again
    std::string rest = text;         // not yet searched
    bool behindReplacement = false;  // the last replacement ended where rest begins
    while (true) {
        int32_t start[Pcre2Pattern::kSlots];
        int32_t end[Pcre2Pattern::kSlots];
        const int offset = reference.Match(rest.data(), rest.size(), start, end);
        if (offset == -2) {
            if (gaveUp != nullptr) {
                *gaveUp = true;
            }
            return text;
        }
        if (offset < 0) {
            break;
        }
        size_t length = static_cast<size_t>(end[0] - start[0]);
        bool skip = length == 0 && offset == 0 && behindReplacement;
        if (!skip) {
            if (*count == limit) {
                break;
            }
            done +=
                rest.substr(0, static_cast<size_t>(offset)) + Expand(rest, start, end, replacement);
            rest.erase(0, static_cast<size_t>(offset) + length);
            ++*count;
            behindReplacement = true;
        }
        if (length == 0) {
            if (rest.empty()) {
                break;
            }
            done += rest[0];
            rest.erase(0, 1);
            behindReplacement = false;
        }
    }
    return done + rest;
}

}  // namespace model

#endif  // RXMOVE_TESTS_TEXT_REPLACE_MODEL_H
