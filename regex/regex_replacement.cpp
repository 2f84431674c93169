// regex_replacement.cpp -- expansion of a replace expression ('&', '\0'..'\9', '\\', '\&')
// against the last match, in one pass into a buffer of the caller's (a capacity of 0 measures).
// Tests: tests/regex_replace_test.cpp, tests/text_alloc_failure_test.cpp.
#include <cstdint>
#include <cstring>

#include "regex.h"

namespace {

// Where group n's text lies in foundText: offset and length in bytes. A group that is unset,
// empty, or (never for a match the matcher made) outside the whole match has no text, so no
// read of foundText can leave the match's bytes.
void GroupText(const Regex& regex, int n, size_t* offset, size_t* length) {
    *offset = 0;
    *length = 0;
    const char* start = regex.groupStart[n];
    const char* end = regex.groupEnd[n];
    const char* matchStart = regex.groupStart[0];
    const char* matchEnd = regex.groupEnd[0];
    if (start == nullptr || end == nullptr || matchStart == nullptr || matchEnd == nullptr) {
        return;
    }
    if (end <= start || start < matchStart || end > matchEnd) {
        return;
    }
    *offset = static_cast<size_t>(start - matchStart);
    *length = static_cast<size_t>(end - start);
}

// Reads expression token by token and answers the expansion's length, writing its first
// capacity bytes from out onward. One function for measuring (capacity 0) and for filling means
// both take the same decisions, so a fill writes exactly what the measure counted.
uint64_t Expand(const Regex& regex, const char* expression, char* out, size_t capacity) {
    uint64_t written = 0;
    const char* read = expression;
    while (*read != '\0') {
        int group = -1;  // 0..9 for a group reference, -1 for a plain byte
        char byte = *read;
        if (byte == '&') {
            group = 0;
            read += 1;
        } else if (byte == '\\' && read[1] >= '0' && read[1] <= '9') {
            group = read[1] - '0';
            read += 2;
        } else if (byte == '\\' && (read[1] == '\\' || read[1] == '&')) {
            byte = read[1];
            read += 2;
        } else {
            // Any other byte, and a backslash before anything else or at the very end, stands
            // for itself; the byte after such a backslash is read as the next token.
            read += 1;
        }
        if (group < 0) {
            if (written < capacity) {
                out[written] = byte;
            }
            written += 1;
            continue;
        }
        size_t offset = 0;
        size_t length = 0;
        GroupText(regex, group, &offset, &length);
        if (written < capacity) {
            const size_t room = capacity - static_cast<size_t>(written);
            memcpy(out + written, regex.foundText + offset, length < room ? length : room);
        }
        written += length;
    }
    return written;
}

}  // namespace

int64_t Regex::ExpandReplacement(const char* expression, char* out, size_t capacity) const {
    if (expression == nullptr || foundText == nullptr) {
        return -1;
    }
    return static_cast<int64_t>(Expand(*this, expression, out, capacity));
}
