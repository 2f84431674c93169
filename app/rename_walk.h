// rename_walk.h -- the renaming walk over one directory and, recursively, its subdirectories.
// Tests: tests/e2e_rename_test.cpp.
#ifndef RXMOVE_APP_RENAME_WALK_H
#define RXMOVE_APP_RENAME_WALK_H

#include "text_string.h"

// Renames every entry of directory (a path ending in kPathSeparator) whose whole name search
// matches to the name that replace builds, writing "old   -->   new" before each rename and
// "*** Error renaming old" after a failed one. With recursive it then descends, depth first, into
// every subdirectory under its new name. A directory that cannot be listed is skipped silently.
void RenameInDirectory(const TextString& directory, bool recursive, const TextString& search,
                       const TextString& replace);

#endif  // RXMOVE_APP_RENAME_WALK_H
