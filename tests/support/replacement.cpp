// replacement.cpp -- the whole expansion of a replace expression for tests (replacement.h).
#include "replacement.h"

#include <cstdint>
#include <new>

char* BuildReplacement(const Regex& regex, const char* expression) {
    const int64_t size = regex.ExpandReplacement(expression, nullptr, 0);
    // Every string of the system counts its bytes in 32 bits: a longer expansion is refused like
    // a failed allocation.
    if (size < 0 || size > INT32_MAX) {
        return nullptr;
    }
    char* result = new (std::nothrow) char[static_cast<size_t>(size) + 1];
    if (result == nullptr) {
        return nullptr;
    }
    regex.ExpandReplacement(expression, result, static_cast<size_t>(size));
    result[size] = '\0';
    return result;
}
