// text_string_concat.h -- concatenation of TextStrings, for tests: the program builds its paths
// with Append, and no code of it joins strings with "+".
// Tests of it: tests/text_string_test.cpp, tests/text_alloc_failure_test.cpp.
#ifndef RXMOVE_TESTS_SUPPORT_TEXT_STRING_CONCAT_H
#define RXMOVE_TESTS_SUPPORT_TEXT_STRING_CONCAT_H

#include "text_string.h"

// A new string of left's text followed by right's, allocated to exact size. When an allocation
// fails, or an operand has no buffer, the result has no buffer (data null).
// Example: TextString("dir/") + "name" holds "dir/name" with length and capacity 8.
TextString operator+(const TextString& left, const char* right);
TextString operator+(const TextString& left, const TextString& right);

#endif  // RXMOVE_TESTS_SUPPORT_TEXT_STRING_CONCAT_H
