// regex.cpp -- the Regex object's life cycle: a compile into its program, a search with its
// matcher, and the copy of the match that a search leaves.
// Tests: tests/regex_compile_test.cpp, tests/regex_match_test.cpp.
#include "regex.h"

#include <cstring>
#include <new>

#include "compiler.h"

Regex::Regex()
    : compiled(0),
      foundText(nullptr),
      groupStart{},
      groupEnd{},
      matcher(groupStart, groupEnd),
      foundBuffer(nullptr),
      foundCapacity(0),
      onePassLimit(Compiler::kOnePassProgram) {}

Regex::~Regex() {
    delete[] foundBuffer;
}

// The compiler's cursors live for this one call. A pattern refused by the syntax or the size
// leaves the earlier program and its facts as they were.
Regex* Regex::Compile(const char* pattern) {
    if (pattern == nullptr) {
        return nullptr;
    }
    compiled = 1;
    Compiler compiler;
    return compiler.Compile(pattern, onePassLimit, &program) ? this : nullptr;
}

// A Regex never compiled has no program, which the matcher refuses like a null subject.
int Regex::Execute(const char* subject) {
    foundText = nullptr;  // its buffer stays for the next match
    ClearSlots();         // also when nothing is searched: no slot of an earlier match survives
    const char* found = matcher.Search(program, subject);
    if (found == nullptr || !KeepMatch()) {
        return -1;
    }
    return static_cast<int>(found - subject);
}

bool Regex::MatchWhole(const char* subject, int32_t length) {
    foundText = nullptr;
    ClearSlots();
    return matcher.SearchWhole(program, subject, length) && KeepMatch();
}

// The buffer grows to at least twice its size, and never below a name's length, so that a walk
// over many names allocates it once or a few times, not once per match.
bool Regex::KeepMatch() {
    const size_t length = static_cast<size_t>(groupEnd[0] - groupStart[0]);
    if (length + 1 > foundCapacity) {
        size_t capacity = foundCapacity * 2 > length + 1 ? foundCapacity * 2 : length + 1;
        capacity = capacity < kFoundBufferMinimum ? kFoundBufferMinimum : capacity;
        delete[] foundBuffer;
        foundBuffer = new (std::nothrow) char[capacity];
        foundCapacity = foundBuffer == nullptr ? 0 : capacity;
        if (foundBuffer == nullptr) {
            ClearSlots();
            return false;
        }
    }
    std::memcpy(foundBuffer, groupStart[0], length);
    foundBuffer[length] = '\0';
    foundText = foundBuffer;
    return true;
}
