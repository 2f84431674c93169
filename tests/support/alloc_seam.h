// alloc_seam.h -- a seam in the allocations of the code under test: counted, and one of them
// made to fail, between Arm and Disarm. Linked into text_tests and regex_tests only
// (tests/CMakeLists.txt), which wrap malloc and realloc into it; used by
// tests/text_alloc_failure_test.cpp and tests/regex_match_test.cpp.
#ifndef RXMOVE_TESTS_SUPPORT_ALLOC_SEAM_H
#define RXMOVE_TESTS_SUPPORT_ALLOC_SEAM_H

#include <cstddef>

// What the seam sees: malloc and realloc of the objects linked into the binary (through
// --wrap=malloc --wrap=realloc), and the nothrow forms of operator new and new[] of the whole
// binary, which the engine and the replacement builder use. Unarmed, every call goes through
// untouched; a failing realloc leaves the old block as it was, as the real one does. Nothing of
// the seam is in the product.
namespace seam {

// Starts counting from 0; the failAt-th call (1-based) answers null, none when failAt is 0.
// Example: Arm(2); s.Assign(a); s.Append(b); Disarm() fails the Append's growth only.
void Arm(int failAt);
// Stops counting and failing; answers the calls counted since Arm.
int Disarm();
// The bytes asked for by the last nothrow new[] counted while armed.
size_t LastArraySize();

}  // namespace seam

#endif  // RXMOVE_TESTS_SUPPORT_ALLOC_SEAM_H
