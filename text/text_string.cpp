// text_string.cpp -- storage of TextString: construction, assignment, appending and range
// replacement over one C-heap buffer per string.
// Tests: tests/text_string_test.cpp, tests/text_alloc_failure_test.cpp.
#include "text_string.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The largest needed length the growth rule can serve: the grown buffer holds 2 x needed bytes
// of text, and that capacity must itself be a 32-bit count. Beyond it growth answers false
// instead of wrapping round to a small or negative capacity (which would then be written past).
const int32_t kMaxGrowableLength = INT32_MAX / 2;

// Measures text for a length of -1. A text longer than a 32-bit count can hold answers -1,
// which every caller treats as a failure.
int32_t MeasuredLength(const char* text, int32_t textLength) {
    if (textLength >= 0) {
        return textLength;
    }
    size_t measured = strlen(text);
    return measured > static_cast<size_t>(INT32_MAX) ? -1 : static_cast<int32_t>(measured);
}

// Fills a string whose fields are all zero with an exact-size copy of textLength bytes; a failed
// allocation leaves it without a buffer.
void FillExact(TextString& string, const char* text, int32_t textLength) {
    char* buffer = static_cast<char*>(malloc(static_cast<size_t>(textLength) + 1));
    if (buffer == nullptr) {
        return;
    }
    if (textLength > 0) {
        memcpy(buffer, text, static_cast<size_t>(textLength));
    }
    buffer[textLength] = '\0';
    string.data = buffer;
    string.length = textLength;
    string.capacity = textLength;
}

// Makes room for needed bytes of text by the growth rule: a buffer that is too small is
// reallocated to 2 x needed + 1 bytes, so a run of appends costs amortised linear copying. A
// string without a buffer and needed 0 gets a buffer of one byte (capacity 0), so that the NUL
// always has a place. On failure the string is untouched (realloc keeps the old block).
bool Reserve(TextString& string, int32_t needed) {
    if (string.capacity < needed) {
        if (needed > kMaxGrowableLength) {
            return false;
        }
        size_t bytes = 2 * static_cast<size_t>(needed) + 1;
        char* grown = static_cast<char*>(realloc(string.data, bytes));
        if (grown == nullptr) {
            return false;
        }
        string.data = grown;
        string.capacity = 2 * needed;
    } else if (string.data == nullptr) {
        char* buffer = static_cast<char*>(malloc(1));
        if (buffer == nullptr) {
            return false;
        }
        string.data = buffer;
    }
    return true;
}

}  // namespace

TextString::TextString() : data(nullptr), length(0), capacity(0) {
    char* buffer = static_cast<char*>(malloc(1001));
    if (buffer != nullptr) {
        buffer[0] = '\0';
        data = buffer;
        capacity = 1000;
    }
}

TextString::TextString(const char* text, int32_t textLength)
    : data(nullptr), length(0), capacity(0) {
    if (text == nullptr) {
        return;
    }
    textLength = MeasuredLength(text, textLength);
    if (textLength >= 0) {
        FillExact(*this, text, textLength);
    }
}

// A copy of a string without a buffer has none either: a copy of a failed string must not turn
// it into an empty path.
TextString::TextString(const TextString& other) : data(nullptr), length(0), capacity(0) {
    if (other.data != nullptr) {
        FillExact(*this, other.data, other.length);
    }
}

TextString::~TextString() {
    free(data);
}

bool TextString::Assign(const char* text, int32_t textLength) {
    if (text == nullptr) {
        return false;
    }
    textLength = MeasuredLength(text, textLength);
    if (textLength < 0) {
        return false;
    }
    if (text == data) {
        // Truncation in place: the bytes are already where they belong. A length above the
        // current one would expose bytes behind the NUL that are not text, so it is refused.
        if (textLength > length) {
            return false;
        }
        length = textLength;
        data[length] = '\0';
        return true;
    }
    if (!Reserve(*this, textLength)) {
        return false;
    }
    // memmove, not memcpy: a text that starts inside this buffer (but not at data) is still
    // copied correctly, since a text of this string never needs the buffer to grow.
    if (textLength > 0) {
        memmove(data, text, static_cast<size_t>(textLength));
    }
    length = textLength;
    data[length] = '\0';
    return true;
}

bool TextString::Assign(const TextString& other) {
    if (&other == this) {
        return true;
    }
    if (other.data == nullptr) {
        // Nothing to copy but the empty text; the string still gets a place for its NUL.
        return Assign("", 0);
    }
    return Assign(other.data, other.length);
}

bool TextString::Append(const char* text, int32_t textLength) {
    if (text == nullptr) {
        return false;
    }
    textLength = MeasuredLength(text, textLength);
    if (textLength < 0) {
        return false;
    }
    if (data == nullptr || length == 0) {
        return Assign(text, textLength);
    }
    if (textLength > INT32_MAX - length) {
        return false;
    }
    int32_t needed = length + textLength;
    if (!Reserve(*this, needed)) {
        return false;
    }
    if (textLength > 0) {
        memcpy(data + length, text, static_cast<size_t>(textLength));
    }
    length = needed;
    data[length] = '\0';
    return true;
}

namespace {

// The in-place work of ReplaceRange: the tail (tailLength bytes behind the count bytes at
// position) moves to position + textLength and the text is put at position. The text may lie in
// buffer itself ("hello" with ReplaceRange(0, 1, data + 1, 2) gives "elello"), so it is never read
// after a move has overwritten it: a text no longer than the range is put first, while the tail
// still stands; a longer one after the tail has moved, reading the part of the text that lay in
// the tail from where the tail went. No allocation either way.
void ReplaceInPlace(char* buffer, int32_t position, int32_t count, const char* text,
                    int32_t textLength, int32_t tailLength) {
    char* range = buffer + position;
    const size_t length = static_cast<size_t>(textLength);
    if (textLength <= count) {
        memmove(range, text, length);  // writes only the range, which the tail does not need
        memmove(range + textLength, range + count, static_cast<size_t>(tailLength));
        return;
    }
    const uintptr_t boundary = reinterpret_cast<uintptr_t>(range + count);  // the tail's start
    const uintptr_t from = reinterpret_cast<uintptr_t>(text);
    const bool inside = from >= reinterpret_cast<uintptr_t>(buffer) &&
                        from < reinterpret_cast<uintptr_t>(range + count + tailLength);
    // Bytes of the text that stand before the tail stay where they are; the rest moves with it.
    size_t before = length;
    if (inside) {
        before = from < boundary ? std::min(length, static_cast<size_t>(boundary - from)) : 0;
    }
    const size_t shift = static_cast<size_t>(textLength - count);
    memmove(range + textLength, range + count, static_cast<size_t>(tailLength));
    memmove(range, text, before);  // ends at or before the moved tail's start
    memmove(range + before, text + before + shift, length - before);
}

}  // namespace

bool TextString::ReplaceRange(int32_t position, int32_t count, const char* text,
                              int32_t textLength) {
    if (data == nullptr || text == nullptr || position < 0 || count < 0) {
        return false;
    }
    // 64-bit sums: position + count and the new length cannot wrap round.
    if (static_cast<int64_t>(position) + count > length) {
        return false;
    }
    textLength = MeasuredLength(text, textLength);
    if (textLength < 0) {
        return false;
    }
    int64_t newLength = static_cast<int64_t>(length) - count + textLength;
    int32_t tailLength = length - position - count;  // bytes behind the range, NUL excluded
    if (newLength <= capacity) {
        ReplaceInPlace(data, position, count, text, textLength, tailLength);
        length = static_cast<int32_t>(newLength);
        data[length] = '\0';
        return true;
    }
    if (newLength > kMaxGrowableLength) {
        return false;
    }
    // A fresh buffer rather than realloc: realloc would copy the old tail once and the move would
    // copy it again; assembling head, text and tail copies every byte once.
    char* fresh = static_cast<char*>(malloc(2 * static_cast<size_t>(newLength) + 1));
    if (fresh == nullptr) {
        return false;
    }
    memcpy(fresh, data, static_cast<size_t>(position));
    if (textLength > 0) {
        memcpy(fresh + position, text, static_cast<size_t>(textLength));
    }
    memcpy(fresh + position + textLength, data + position + count, static_cast<size_t>(tailLength));
    free(data);
    data = fresh;
    capacity = static_cast<int32_t>(2 * newLength);
    length = static_cast<int32_t>(newLength);
    data[length] = '\0';
    return true;
}
