// folder_posix.h -- what the POSIX files of the platform layer share, and the steps of the POSIX
// no-replace rename, visible to their tests. Implemented in folder_posix.cpp.
// Tests: tests/app_file_finder_test.cpp.
#ifndef RXMOVE_APP_FOLDER_POSIX_H
#define RXMOVE_APP_FOLDER_POSIX_H

#include <cerrno>

#include "platform/folder.h"

// Set once the kernel has answered that it has no openat2 (before Linux 5.6, or a sandbox that
// refuses the call), so that the fallback does not pay for a failing call on every folder.
extern bool noOpenat2;

// How a failed open of a folder ended, by errno.
inline FolderOpen OpenFailure() {
    return (errno == EMFILE || errno == ENFILE || errno == ENOMEM) ? FolderOpen::kNoResources
                                                                   : FolderOpen::kUnavailable;
}

// The rename of from (in the open directory fromDirectory, or AT_FDCWD) to to (in toDirectory)
// for file systems that refuse RENAME_NOREPLACE: link + unlink for anything but a directory, for
// a directory (and where the file system has no hard links) an lstat check of the target
// followed by rename, which leaves a short race. Termination signals are held between the steps.
// Answers 0 or the errno of the failure; when it fails, from is still in place and to is as it
// was.
int RenameWithoutNoReplaceFlag(int fromDirectory, const char* from, int toDirectory,
                               const char* to);

// Renames from to to, both in directory (or AT_FDCWD), in two no-replace steps through a fresh
// temporary name next to to, for a change of letter case on a case-insensitive file system.
// Termination signals are held between the steps, and when the second step fails the entry goes
// back to from. Answers 0 or the errno of the failure.
int RenameThroughTemporary(int directory, const char* from, const char* to);

#endif  // RXMOVE_APP_FOLDER_POSIX_H
