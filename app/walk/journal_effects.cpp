// journal_effects.cpp -- the walk's effects in a real run that keeps a journal.
// Tests: tests/e2e_undo_test.cpp, tests/e2e_property_test.cpp.
#include "walk/journal_effects.h"

#include <cstring>

bool JournalEffects::EnterFolder(WalkLevel& level, const WalkLevel* parent, const char* listedName,
                                 int32_t listedLength) {
    // A folder is written into the journal only when a rename is recorded in it or below it:
    // as the step that took the walk there (its name, or the new name that moved it) from the
    // folder above.
    Place* place = places.Push();
    if (place == nullptr) {
        return false;  // the process's own limits, as for the walk's own level
    }
    place->level = &level;
    place->folder = parent == nullptr ? 0 : -1;
    place->idsKnown = false;
    if (!run.EnterFolder(level, parent, listedName, listedLength)) {
        places.Pop();
        return false;
    }
    return true;
}

void JournalEffects::Prepare(const WalkLevel& start) {
    // Where no birth time tells a folder made again under the start folder's inode number, its
    // generation number does.
    const uint64_t born = start.folder.Born();
    if (!journal.Open(start.id, born, born == 0 ? start.folder.Generation() : 0)) {
        journal.Close();
    }
    if (recordedOnly) {
        journal.TryNoneUnrecorded();
    }
}

int32_t JournalEffects::FolderOf(int32_t depth) {
    int32_t known = depth;
    while (places[known].folder < 0) {
        --known;  // the start folder is 0
    }
    for (int32_t i = known + 1; i <= depth; ++i) {
        const TextString& step = places[i].level->step;
        places[i].folder = journal.FolderAt(places[i - 1].folder, step.data, step.length);
        if (places[i].folder < 0) {
            return -1;
        }
    }
    return places[depth].folder;
}

bool JournalEffects::Identify(const RenameRequest& request, const EntryIds& ids,
                              EntryIdentity* who) {
    // A file's id is its device's and the inode the listing told (a system call saved per
    // entry), where the listing tells the entry's own id and birth times hold, so that the undo
    // can tell a file made after the run under the freed inode number. Elsewhere the entry is
    // looked up: on overlayfs its device may not be the folder's, and where no birth time holds
    // the file's modification time is kept instead.
    const FileFinder& listing = request.level.finder;
    EntryStatus status;
    const EntryStatus* entry = request.status;
    if (entry == nullptr && ids.listingHolds && ids.birthHolds && listing.FileIndex() != 0 &&
        !listing.IsDirectory()) {
        *who = EntryIdentity{FolderId{request.level.id.volume, listing.FileIndex()}, 0, 0, false};
        return true;
    }
    if (entry == nullptr && !request.level.folder.LookUp(request.name, &status)) {
        return false;
    }
    entry = entry != nullptr ? entry : &status;
    *who = ids.birthHolds
               ? EntryIdentity{entry->id, entry->born, 0, false}
               : EntryIdentity{entry->id, 0, entry->isDirectory ? 0 : entry->modified, true};
    return true;
}

bool JournalEffects::Rename(const RenameRequest& request) {
    // Recorded before it is tried, and marked when it failed: the undo passes over it then.
    bool recorded = false;
    bool identified = true;
    if (journal.IsOpen()) {
        Place& top = places.Top();
        if (!top.idsKnown) {
            top.ids = request.level.folder.HowEntriesAreKnown();
            top.idsKnown = true;
        }
        EntryIdentity who;
        identified = Identify(request, top.ids, &who);
        if (identified) {
            const int32_t from = FolderOf(places.Depth() - 1);
            const int32_t folderPart = static_cast<int32_t>(request.toName - request.newName);
            const int32_t to = request.toName == request.newName || from < 0
                                   ? from
                                   : journal.FolderAt(from, request.newName, folderPart);
            recorded = journal.Record(who, from, request.name, request.nameLength, to,
                                      request.toName, request.newNameLength - folderPart);
        }
    }
    if (!recorded && recordedOnly) {
        return false;  // it could not be put back
    }
    if (run.Rename(request)) {
        if (!identified) {
            journal.Lose();  // gone when looked up, yet renamed: the journal cannot say which
        }
        return true;
    }
    if (recorded) {
        journal.Failed();
    }
    return false;
}
