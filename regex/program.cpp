// program.cpp -- the compiled program's storage.
// Tests: tests/regex_compile_test.cpp.
#include "program.h"

#include <new>

Program::~Program() {
    Release();
}

// Only the storage: the facts describe no program once bytes is null, and a compile sets them
// all anew (Compiler::SetHints, Compiler::AnalyzeProgram).
void Program::Release() {
    delete[] bytes;
    bytes = nullptr;
    size = 0;
}

bool Program::Allocate(int32_t programSize) {
    Release();
    ++serial;
    bytes = new (std::nothrow) unsigned char[static_cast<size_t>(programSize)];
    if (bytes == nullptr) {
        return false;
    }
    size = programSize;
    return true;
}
