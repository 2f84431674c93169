// undo.h -- rxmove -u: puts back the renames of the newest run started in the current folder that
// is not undone yet, from its journal (journal.h). Tests: tests/e2e_undo_test.cpp.
#ifndef RXMOVE_APP_UNDO_H
#define RXMOVE_APP_UNDO_H

#include "text_string.h"

// Undoes the newest run not yet undone whose start folder is directory (a path ending in
// kPathSeparator), found by the folder's id. Its renames go back last first, each only when the
// entry at the recorded new place is still the entry the run renamed (its id), never replacing
// an entry, and never through a link or into a folder above the start. Writes "NEW   -->   OLD"
// (the places from the start folder, joined by kPathSeparator) before each rename and
// "*** Error renaming NEW" after one that failed or cannot be made (the entry moved or gone, its
// old name taken, another file now); renames whose record says they failed, or that never
// happened (the entry is still at its old place), are passed over in silence. Then the journal
// is marked undone, so that the next -u undoes the run before, or, where renames were left
// behind, pending with them (a last line says how many): the next -u tries those alone.
// "(nothing to undo in this folder)" when there is no such run, with the reason where no journal
// can be kept. A journal that lost renames is said first; a newest journal that cannot be read,
// is not whole, cannot be marked or is held by another undo is said in one line, and nothing is
// undone (journal_reader.h).
//
// With preview nothing is changed: the same lines, foreseen in order by the walk's preview
// (PreviewEffects) as the renames back would go, then "(preview: N renames, M would fail;
// nothing was changed)".
//
// Answers false when output could not be written: the undo then stops before its next rename.
bool UndoLastRun(const TextString& directory, bool preview);

// Puts back the renames of the run just made in directory, whose journal is journalName in the
// state folder (Journal::FileName): for rxmove -a, after one of its renames failed. As
// UndoLastRun, but of that journal alone, with no line when there is nothing to put back, and
// the journal marked undone only when every rename went back, so that rxmove -u tries the others
// again. *putBack counts the renames put back. False when output could not be written.
bool UndoRunJustMade(const TextString& directory, const char* journalName, int64_t* putBack);

#endif  // RXMOVE_APP_UNDO_H
