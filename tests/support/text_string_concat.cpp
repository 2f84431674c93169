// text_string_concat.cpp -- TextString's operator+: an exact-size copy of left, grown by
// appending right, then copied once more so that the result is of exact size.
#include "text_string_concat.h"

#include <cstdlib>

namespace {

// An operand without a buffer (a failed string) or any failed allocation gives a result without
// a buffer, so a path is never silently built from a part of its pieces.
TextString Concatenate(const TextString& left, const char* right, int32_t rightLength) {
    TextString joined(left.data != nullptr ? left.data : "", left.length);
    bool ok = left.data != nullptr && right != nullptr && joined.data != nullptr &&
              joined.Append(right, rightLength);
    TextString result(joined);
    if (!ok) {
        free(result.data);
        result.data = nullptr;
        result.length = 0;
        result.capacity = 0;
    }
    return result;
}

}  // namespace

TextString operator+(const TextString& left, const char* right) {
    return Concatenate(left, right, -1);
}

TextString operator+(const TextString& left, const TextString& right) {
    return Concatenate(left, right.data, right.length);
}
