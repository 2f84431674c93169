// journal_effects.cpp -- the walk's effects in a real run that keeps a journal.
// Tests: tests/e2e_undo_test.cpp, tests/e2e_property_test.cpp.
#include "journal_effects.h"

bool JournalEffects::EnterFolder(WalkLevel& level, const WalkLevel* parent, const char* listedName,
                                 int32_t listedLength) {
    // The run keeps a journal of its renames where it can: the place of each folder is the
    // place above it and the step that took the walk there (its name, or the new name that
    // moved it), resolved.
    TextString* place = places.Push();
    if (place == nullptr) {
        return false;  // the process's own limits, as for the walk's own level
    }
    if (placesKept &&
        !(parent == nullptr ? place->Assign("", 0)
                            : place->Assign(places[places.Depth() - 2]) &&
                                  AppendPlace(place, level.step.data, level.step.length))) {
        placesKept = false;  // no record could say where its entry is
        journal.Close();
    }
    if (!run.EnterFolder(level, parent, listedName, listedLength)) {
        places.Pop();
        return false;
    }
    return true;
}

void JournalEffects::Prepare(const WalkLevel& start) {
    if (placesKept && !journal.Open(start.id, start.folder.Born())) {
        journal.Close();
    }
}

bool JournalEffects::Rename(const RenameRequest& request) {
    // Recorded before it is tried, and marked when it failed: the undo passes over it then.
    const bool recorded =
        journal.IsOpen() &&
        journal.Record(request.level.folder, request.level.id, request.level.finder, places.Top(),
                       request.name, request.nameLength, request.newName, request.newNameLength,
                       request.toName != request.newName, request.status);
    if (!recorded && recordedOnly) {
        return false;  // it could not be put back
    }
    if (run.Rename(request)) {
        return true;
    }
    if (recorded) {
        journal.Failed();
    }
    return false;
}
