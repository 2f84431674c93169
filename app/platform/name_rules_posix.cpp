// name_rules_posix.cpp -- the name rules on POSIX: '/' separates, every other byte but NUL may
// stand in a name, and letter case is ASCII's. Tests: tests/app_new_name_test.cpp and the
// end-to-end tests.
#include "platform/name_rules.h"

const char kPathSeparator[] = "/";
const char kStartDirectory[] = "./";

namespace {

char AsciiLower(char byte) {
    return (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
}

}  // namespace

bool NamesDifferOnlyInCase(const char* left, const char* right) {
    bool differ = false;
    for (; *left != '\0' && *right != '\0'; ++left, ++right) {
        if (*left != *right) {
            if (AsciiLower(*left) != AsciiLower(*right)) {
                return false;
            }
            differ = true;
        }
    }
    return differ && *left == '\0' && *right == '\0';
}

void FoldLetterCase(char* name, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        name[i] = AsciiLower(name[i]);
    }
}

bool IsPlainName(const char*, int32_t) {
    return true;  // every byte but '/' and NUL may stand in a name
}
