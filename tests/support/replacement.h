// replacement.h -- the whole expansion of a replace expression as one new[]-allocated string,
// built on Regex::ExpandReplacement (a measuring call, then a filling one), for the tests that
// read an expansion whole: tests/regex_replace_test.cpp, tests/text_alloc_failure_test.cpp.
#ifndef RXMOVE_TESTS_SUPPORT_REPLACEMENT_H
#define RXMOVE_TESTS_SUPPORT_REPLACEMENT_H

#include "regex.h"

// Expands expression ('&', '\0'..'\9', '\\', '\&') against the last match of regex. Answers a
// NUL-terminated array of exactly the expansion's length plus the NUL, one new (std::nothrow)
// allocation the caller releases with delete[]; null when expression is null, there is no
// current match, the expansion would pass 2^31 - 1 bytes, or the array cannot be allocated.
// Example: after '(.*)\.txt' matched 'a.txt', BuildReplacement(regex, "\\1.bak") gives "a.bak".
char* BuildReplacement(const Regex& regex, const char* expression);

#endif  // RXMOVE_TESTS_SUPPORT_REPLACEMENT_H
