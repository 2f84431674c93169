// alloc_seam.cpp -- the allocation seam of alloc_seam.h: the malloc and realloc wrappers and the
// nothrow operator new replacements. Exercised by AllocationSeamTest in
// tests/text_alloc_failure_test.cpp.
#include "alloc_seam.h"

#include <new>

namespace {

bool armed = false;    // count (and maybe fail) allocations only between Arm and Disarm
int seen = 0;          // allocations counted since Arm
int failAt = 0;        // 1-based index of the allocation that fails; 0: none fails
size_t arraySize = 0;  // bytes asked for by the last nothrow new[] counted

bool Fails() {
    if (!armed) {
        return false;
    }
    ++seen;
    return seen == failAt;
}

}  // namespace

namespace seam {

void Arm(int chosen) {
    seen = 0;
    failAt = chosen;
    armed = true;
}

int Disarm() {
    armed = false;
    return seen;
}

size_t LastArraySize() {
    return arraySize;
}

}  // namespace seam

extern "C" {
void* __real_malloc(size_t size);
void* __real_realloc(void* block, size_t size);

void* __wrap_malloc(size_t size) {
    return Fails() ? nullptr : __real_malloc(size);
}

void* __wrap_realloc(void* block, size_t size) {
    return Fails() ? nullptr : __real_realloc(block, size);
}
}

// The nothrow forms forward to the ordinary ones, so that every block still comes from (and goes
// back to) the allocator that operator delete expects, the sanitizer's included.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (armed) {
        arraySize = size;
    }
    if (Fails()) {
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (Fails()) {
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
