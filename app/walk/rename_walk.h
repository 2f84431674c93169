// rename_walk.h -- the renaming walk over one directory and, recursively, its subdirectories.
// Tests: tests/e2e_rename_test.cpp, tests/e2e_walk_test.cpp, tests/e2e_undo_test.cpp.
#ifndef RXMOVE_APP_RENAME_WALK_H
#define RXMOVE_APP_RENAME_WALK_H

#include "text_string.h"

// What the option letters before the two expressions ask of a run.
struct WalkOptions {
    bool recursive = false;       // -s: every folder below the start too, depth first
    bool preview = false;         // -n: foresee the run, change nothing
    bool allOrNothing = false;    // -a: rename nothing unless every rename is foreseen to succeed
    bool hiddenExcluded = false;  // -e: entries whose name begins with '.' (on Windows also those
                                  // with the hidden or system attribute) neither renamed nor
                                  // walked
    bool filesOnly = false;       // -f: only entries that are no folder are renamed (a link is
                                  // one of them)
    bool foldersOnly = false;     // -d: only folders are renamed; -s still walks every folder
    bool places = false;          // -p: the lines show each entry's place from the start folder
};

// Renames every entry of directory (the start folder, a path ending in kPathSeparator) whose
// whole name search matches to the name that replace builds, writing "old   -->   new" before
// each rename and "*** Error renaming old" after a failed one. With options.recursive it then
// descends, depth first, into every subdirectory under its new name. With options.places the
// names in those lines are places from the start folder ("sub/old   -->   sub/new"), as the undo
// shows them; a new name that leads nowhere (above the start, an empty last name) is shown as
// built, behind its folder's place.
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
// With options.preview, nothing is changed: the walk writes the lines that a run started now
// would write, foreseeing each rename's failure from what the file system tells without a change,
// and closes with "(preview: N renames, M would fail; nothing was changed)", N the renames
// foreseen to succeed and M those foreseen to fail; with allOrNothing too, a last line says
// whether such a run would go ahead.
//
// With options.allOrNothing the run is first foreseen, as the preview does. When any rename is
// foreseen to fail, the preview's lines are written, then "(nothing was changed: M of N renames
// would fail)", and nothing is renamed: answers false. Otherwise the run goes on; a rename that
// fails all the same (the tree changed meanwhile), or that its journal cannot record, ends it at
// once: every rename made is put back by the undo (undo.h), last first, with the undo's lines,
// and a closing line says whether all went back (the journal keeps the others for rxmove -u).
// Answers false then too.
//
// Answers false when output could not be written: the walk then stops before the next rename,
// since no rename may happen without its report line.
bool RenameInDirectory(const TextString& directory, const WalkOptions& options,
                       const TextString& search, const TextString& replace);

#endif  // RXMOVE_APP_RENAME_WALK_H
