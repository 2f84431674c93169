// rename_walk.h -- the renaming walk over one directory and, recursively, its subdirectories.
// Tests: tests/e2e_rename_test.cpp, tests/e2e_walk_test.cpp, tests/e2e_undo_test.cpp.
#ifndef RXMOVE_APP_RENAME_WALK_H
#define RXMOVE_APP_RENAME_WALK_H

#include "text_string.h"

// Renames every entry of directory (the start folder, a path ending in kPathSeparator) whose
// whole name search matches to the name that replace builds, writing "old   -->   new" before
// each rename and "*** Error renaming old" after a failed one. With recursive it then descends,
// depth first, into every subdirectory under its new name.
//
// Nothing leaves the start folder: a new name that is absolute, climbs above the start or goes
// through a symbolic link fails like a taken name. Each folder is walked at most once and each
// entry renamed at most once per run. A directory that cannot be listed is skipped silently; one
// that the process's own limits (descriptors, memory) keep it from entering gets the line
// "*** Error entering name". When standard output is a terminal, control bytes in names are
// shown as '?'.
//
// A run keeps a journal of its renames for rxmove -u (journal.h): each rename is recorded before
// it is tried. The folder of the journals is never walked, and neither it nor a folder holding
// it is renamed (the rename fails like a taken name), in the run and in the preview alike.
//
// With preview, nothing is changed: the walk writes the lines that a run started now would write,
// foreseeing each rename's failure from what the file system tells without a change, and closes
// with "(preview: N renames, M would fail; nothing was changed)", N the renames foreseen to
// succeed and M those foreseen to fail.
//
// Answers false when output could not be written: the walk then stops before the next rename,
// since no rename may happen without its report line.
bool RenameInDirectory(const TextString& directory, bool recursive, const TextString& search,
                       const TextString& replace, bool preview = false);

#endif  // RXMOVE_APP_RENAME_WALK_H
