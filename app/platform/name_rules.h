// name_rules.h -- the platform's rules for names: the separator, letter case and the names that
// may stand in a rename target. POSIX: name_rules_posix.cpp; Windows: name_rules_win32.cpp
// (chosen by app/CMakeLists.txt). Tests: tests/app_new_name_test.cpp and the end-to-end tests.
#ifndef RXMOVE_APP_NAME_RULES_H
#define RXMOVE_APP_NAME_RULES_H

#include <cstdint>

// Separator the walk puts behind every directory level, and the directory the walk starts in.
extern const char kPathSeparator[];   // "/" on POSIX, "\\" on Windows
extern const char kStartDirectory[];  // "./" on POSIX, ".\\" on Windows

// True for the bytes that separate folder names in a new name: '/' on POSIX, '\\' and '/' on
// Windows. Inline: the walk looks at every byte of every new name.
inline bool IsPathSeparator(char byte) {
    return byte == '/' || byte == kPathSeparator[0];
}
// True when the two names differ, but only in letter case: ASCII letters on POSIX; on Windows
// as the system compares names (ordinal, ignoring case, on their UTF-16 form).
bool NamesDifferOnlyInCase(const char* left, const char* right);
// Folds the letters of name (length bytes) in place to one case, so that two names that a file
// system ignoring letter case takes as one fold to the same bytes: ASCII letters to lower case
// on POSIX; on Windows every character to its upper case where that keeps its UTF-8 length.
void FoldLetterCase(char* name, int32_t length);
// True when name (a single component, not "." or "..") may stand as an entry name in a rename
// target: on Windows no drive or stream colon, no wildcard, valid WTF-8 of at most 255 UTF-16
// units; on POSIX every name.
bool IsPlainName(const char* name, int32_t length);

#endif  // RXMOVE_APP_NAME_RULES_H
