// file_finder_posix.h -- the steps of the POSIX no-replace rename, visible to their tests.
// Implemented in file_finder_posix.cpp. Tests: tests/app_file_finder_test.cpp.
#ifndef RXMOVE_APP_FILE_FINDER_POSIX_H
#define RXMOVE_APP_FILE_FINDER_POSIX_H

// The rename of from to to, both relative to the open directory (or AT_FDCWD), for file systems
// that refuse RENAME_NOREPLACE: link + unlink for anything but a
// directory, for a directory (and where the file system has no hard links) an lstat check of the
// target followed by rename, which leaves a short race. Answers 0 or the errno of the failure;
// when it fails, from is still in place and to is as it was.
int RenameWithoutNoReplaceFlag(int directory, const char* from, const char* to);

// True when the two texts have the same length, differ, and differ only in ASCII letter case.
bool DiffersOnlyInAsciiCase(const char* left, const char* right);

// Renames from to to (relative to directory, or AT_FDCWD) in two no-replace steps through a fresh
// temporary name next to to, for a change of letter case on a case-insensitive file system. When
// the second step fails the entry goes back to from. Answers 0 or the errno of the failure.
int RenameThroughTemporary(int directory, const char* from, const char* to);

#endif  // RXMOVE_APP_FILE_FINDER_POSIX_H
