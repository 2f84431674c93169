// output_line.cpp -- one line of the program's output, put together from its parts.
// Tests: tests/e2e_output_test.cpp and the end-to-end tests that read the lines.
#include "walk/output_line.h"

#include <cstdlib>
#include <cstring>

#include "platform/terminal_text.h"

// Owns the one buffer that Compose grows and refills for each line, so a pointer from Data holds
// only until the next Compose.
OutputLine::~OutputLine() {
    std::free(line);
}

bool OutputLine::Compose(const char* first, int32_t firstLength, const char* second,
                         int32_t secondLength, const char* third, int32_t thirdLength) {
    int64_t needed = int64_t{firstLength} + secondLength + thirdLength + 1;
    if (needed > capacity) {
        // Doubling must still fit the 32-bit capacity, hence the limit. When realloc fails, the
        // old buffer stays owned by line.
        char* bigger =
            needed > INT32_MAX / 2
                ? nullptr
                : static_cast<char*>(std::realloc(line, static_cast<size_t>(needed * 2)));
        if (bigger == nullptr) {
            return false;
        }
        line = bigger;
        capacity = static_cast<int32_t>(needed * 2);
    }
    std::memcpy(line, first, static_cast<size_t>(firstLength));
    std::memcpy(line + firstLength, second, static_cast<size_t>(secondLength));
    std::memcpy(line + firstLength + secondLength, third, static_cast<size_t>(thirdLength));
    if (terminal) {
        // Runs before the newline is stored, which would otherwise count as a control byte; needed
        // then follows the length answered.
        needed = ShownOnTerminal(line, needed - 1) + 1;
    }
    line[needed - 1] = '\n';
    length = static_cast<int32_t>(needed);
    return true;
}
