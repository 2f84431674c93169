// text_string_pattern.cpp -- the pattern operations of TextString: find from an offset, whole-text
// match, and replace every match. The forms taking a pattern text compile their own Regex and
// keep nothing; the forms taking a Regex use the caller's compiled one.
// Tests: tests/text_pattern_test.cpp, tests/text_alloc_failure_test.cpp.
#include <cstdint>
#include <cstring>
#include <new>

#include "regex.h"
#include "text_string.h"

namespace {

// Bytes of an expansion that ReplacePattern builds on the stack; longer ones go to the heap.
constexpr size_t kLocalExpansion = 512;

// Length of the whole match the last successful Execute left; 0 when a slot is unset.
int32_t WholeMatchLength(const Regex& regex) {
    if (regex.groupStart[0] == nullptr || regex.groupEnd[0] == nullptr) {
        return 0;
    }
    return static_cast<int32_t>(regex.groupEnd[0] - regex.groupStart[0]);
}

}  // namespace

bool TextString::FindPattern(int32_t* position, int32_t* matchLength, Regex& regex,
                             int32_t start) const {
    *position = -1;
    *matchLength = 0;
    // Also covers the empty string and a string without a buffer (length 0): nothing is found
    // from the end of the text, not even by a pattern that matches the empty text.
    if (start < 0 || start >= length) {
        return false;
    }
    const int offset = regex.Execute(data + start);
    if (offset < 0) {
        return false;
    }
    *position = start + offset;
    *matchLength = WholeMatchLength(regex);
    return true;
}

bool TextString::FindPattern(int32_t* position, int32_t* matchLength, const char* pattern,
                             int32_t start) const {
    *position = -1;
    *matchLength = 0;
    if (start < 0 || start >= length) {
        return false;  // decided before compiling: no Regex is built for it
    }
    Regex regex;
    if (regex.Compile(pattern) == nullptr) {
        return false;
    }
    return FindPattern(position, matchLength, regex, start);
}

// The whole-text test of the compiled pattern answers exactly what the search from byte 0
// followed by the comparison would, without trying any start but byte 0. The match must also
// cover all length bytes, which a NUL inside the text (the end of the subject the engine sees)
// prevents.
bool TextString::MatchesPattern(Regex& regex) const {
    if (length <= 0) {
        return false;  // an empty string never matches, as FindPattern finds nothing in it
    }
    return regex.MatchWhole(data, length);
}

bool TextString::MatchesPattern(const char* pattern) const {
    int32_t position = 0;
    int32_t matchLength = 0;
    return FindPattern(&position, &matchLength, pattern, 0) && position == 0 &&
           matchLength == length;
}

// The loop keeps one invariant that makes it end: everything before resume is either inserted
// text or text already passed, and every pass either leaves the loop or moves resume past at
// least one byte of the text as it stood (a match of one byte or more consumes it, an empty match
// steps over one unchanged byte, or over the end of the text, which ends the loop).
int32_t TextString::ReplacePattern(Regex& regex, const char* replacement, bool firstMatchHeld) {
    if (data == nullptr) {
        return 0;
    }
    // A held match counts only when it is a match of this very text from byte 0; anything else
    // (no match held, or slots into another subject) is searched again, which costs time only.
    bool held = firstMatchHeld && regex.foundText != nullptr &&
                regex.LastSearch().SubjectStart() == data && regex.groupStart[0] != nullptr &&
                regex.groupStart[0] >= data && regex.groupEnd[0] <= data + length;
    int32_t count = 0;
    int32_t resume = 0;    // where the next search begins: bytes from data
    int32_t lastEnd = -1;  // end of the last replacement's inserted text, -1 before the first
    while (resume <= length) {
        // data is taken afresh: ReplaceRange may have moved the buffer.
        int offset;
        if (held) {
            offset = static_cast<int>(regex.groupStart[0] - data);
            held = false;
        } else {
            offset = regex.Execute(data + resume);
        }
        if (offset < 0) {
            break;
        }
        int32_t matchPosition = resume + offset;
        int32_t matchLength = WholeMatchLength(regex);
        if (matchLength == 0 && matchPosition == lastEnd) {
            // An empty match right behind the previous replacement is the tail of that match
            // (as '.*' matching again after 'a'), not a match of its own: leave it and step over
            // one byte, so that 'x*' on 'abc' gives '-a-b-c-' and not '--a--b--c--'.
            resume = matchPosition + 1;
            continue;
        }
        // Expanded before the string changes, though the expansion reads only the Regex's copy
        // of the match. A name's expansion fits the buffer on the stack, in one pass and without
        // an allocation; a longer one is built on the heap.
        char local[kLocalExpansion];
        const int64_t size = regex.ExpandReplacement(replacement, local, sizeof local);
        if (size < 0) {
            break;
        }
        const char* expansion = local;
        char* built = nullptr;
        if (size > static_cast<int64_t>(sizeof local)) {
            // The length is known now: one more pass fills a buffer of exactly that size. No
            // string takes more than 32 bits of length.
            built = size > INT32_MAX ? nullptr : new (std::nothrow) char[static_cast<size_t>(size)];
            if (built == nullptr) {
                break;
            }
            regex.ExpandReplacement(replacement, built, static_cast<size_t>(size));
            expansion = built;
        }
        const int32_t expansionLength = static_cast<int32_t>(size);
        const bool replaced = ReplaceRange(matchPosition, matchLength, expansion, expansionLength);
        delete[] built;
        if (!replaced) {
            // Only for want of memory; the replacements made so far stay.
            break;
        }
        ++count;
        resume = matchPosition + expansionLength;
        lastEnd = resume;
        if (matchLength == 0) {
            // An empty match consumed nothing: step over the byte behind it, unchanged, or past
            // the end of the text, which ends the loop.
            ++resume;
        }
    }
    return count;
}

int32_t TextString::ReplacePattern(const char* pattern, const char* replacement) {
    if (data == nullptr) {
        return 0;
    }
    Regex regex;
    if (regex.Compile(pattern) == nullptr) {
        return 0;
    }
    return ReplacePattern(regex, replacement, false);
}
