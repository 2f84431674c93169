// text_replace_model.h -- a plain model of TextString::ReplacePattern for the tests: the same
// loop written over std::string copies, with its own reading of the replace expression, so that
// it shares neither the range editing nor the expansion with the code it checks.
// Used by tests/text_pattern_test.cpp and tests/text_alloc_failure_test.cpp.
#ifndef RXMOVE_TESTS_TEXT_REPLACE_MODEL_H
#define RXMOVE_TESTS_TEXT_REPLACE_MODEL_H

#include <string>

#include "regex.h"

namespace model {

// The text of group n of regex's last match in subject, read through the slots.
inline std::string GroupText(const Regex& regex, int n) {
    const char* start = regex.groupStart[n];
    const char* end = regex.groupEnd[n];
    return start != nullptr && end != nullptr && end > start ? std::string(start, end)
                                                             : std::string();
}

// The replace expression read byte by byte: '&' and '\0'..'\9' give group texts, '\\' and '\&'
// the second byte, any other backslash stays as it is.
inline std::string Expand(const Regex& regex, const std::string& expression) {
    std::string out;
    for (size_t i = 0; i < expression.size(); ++i) {
        char c = expression[i];
        char next = i + 1 < expression.size() ? expression[i + 1] : '\0';
        if (c == '&') {
            out += GroupText(regex, 0);
        } else if (c == '\\' && next >= '0' && next <= '9') {
            out += GroupText(regex, next - '0');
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
// *count receives the number made. The loop: search the rest of the text (a fresh copy each
// time, so '^' holds at its start and '$' at the text's end); an empty match right behind the
// previous replacement is passed over; after every empty match one byte is copied unchanged;
// the loop ends when a search fails or the rest is used up.
inline std::string Replace(const std::string& text, const char* pattern, const char* replacement,
                           int limit, int* count) {
    *count = 0;
    Regex regex;
    if (regex.Compile(pattern) == nullptr) {
        return text;
    }
    std::string done;                // finished output, never searched again
    std::string rest = text;         // not yet searched
    bool behindReplacement = false;  // the last replacement ended where rest begins
    while (true) {
        std::string subject = rest;
        int offset = regex.Execute(subject.c_str());
        if (offset < 0) {
            break;
        }
        size_t length = static_cast<size_t>(regex.groupEnd[0] - regex.groupStart[0]);
        bool skip = length == 0 && offset == 0 && behindReplacement;
        if (!skip) {
            if (*count == limit) {
                break;
            }
            done += rest.substr(0, static_cast<size_t>(offset)) + Expand(regex, replacement);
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
