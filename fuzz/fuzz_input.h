// fuzz_input.h -- splits a fuzzer's input into NUL-separated fields (pattern, subject, ...), the
// form the seed corpora in fuzz/corpus/ use. Used by the harnesses in fuzz/.
#ifndef RXMOVE_FUZZ_FUZZ_INPUT_H
#define RXMOVE_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Field n of data: the bytes after the n-th zero byte up to the next one or the end. Missing
// fields are empty, so every input gives every field.
inline std::string FuzzField(const uint8_t* data, size_t size, int n) {
    size_t begin = 0;
    for (int i = 0; i < n; ++i) {
        while (begin < size && data[begin] != 0) {
            ++begin;
        }
        if (begin == size) {
            return std::string();
        }
        ++begin;
    }
    size_t end = begin;
    while (end < size && data[end] != 0) {
        ++end;
    }
    return std::string(reinterpret_cast<const char*>(data) + begin, end - begin);
}

// Prints what went wrong and aborts, so that libFuzzer saves the input as a crash.
[[noreturn]] inline void FuzzFail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.c_str());
    std::abort();
}

#endif  // RXMOVE_FUZZ_FUZZ_INPUT_H
