// undo.cpp -- rxmove -u and -un: a run's journal read back and its renames put back, last first
// (undo.h). Tests: tests/e2e_undo_test.cpp.
#include "undo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "file_finder.h"
#include "journal.h"
#include "kept_lines.h"
#include "output_line.h"
#include "walk_record.h"

namespace {

// True when status is what record says its entry is: the same id and, where the file system tells
// when the entry was made, made at the moment recorded or, for an id the run took from its
// listing, not after the run started (started): a file made later under a freed inode number is
// another.
bool IsEntry(const EntryStatus& status, const JournalRecord& record, uint64_t started) {
    if (!(status.id == record.entry) || status.born == 0) {
        return status.id == record.entry;
    }
    return record.born != 0 ? status.born == record.born : status.born <= started;
}

const char kNothing[] = "(nothing to undo in this folder)";

// The folders of a place's folder part, opened one name at a time from the start folder and
// kept for the next record, which usually lies in the same folder.
struct Chain {
    TextString names;                  // the names resolved, each followed by a NUL
    int32_t* ends = nullptr;           // ends[i]: bytes of names up to name i's NUL, included
    const Folder** folders = nullptr;  // folders[i]: the folder name i leads to
    Folder* owned = nullptr;           // owned[i] is folders[i] when it was opened here
    FolderId* ids = nullptr;           // ids[i]: what the file system says folders[i] is
    int32_t size = 0;                  // names resolved
    int32_t capacity = 0;              // room in the arrays
    ~Chain() {
        delete[] ends;
        delete[] folders;
        delete[] owned;
        delete[] ids;
    }
};

class Undo {
public:
    // only: the name of the one journal to undo (the run just made), or null for the newest.
    explicit Undo(bool preview, const char* only = nullptr);
    ~Undo();
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

    // Undoes the newest run of the start folder; false when output failed.
    bool Run(const TextString& start);
    int64_t Renamed() const { return renamed; }

private:
    // Opens the newest journal of the start folder not undone and reads it into contents;
    // false when there is none.
    bool OpenNewest();
    // Opens the journal only and reads it into contents; false when it is not this start
    // folder's, or undone.
    bool OpenOnly();
    // True when header's start folder is the start folder: the same id and, where the file system
    // tells when the folder was made, made then; where it does not, at the same full path (a
    // folder made under a freed inode number is another).
    bool IsStart(const JournalHeader& header);
    // Reads the records of contents into records; false when memory ran out.
    bool ReadRecords(int32_t first);
    // Puts record index back (or foresees it).
    void TakeRecord(int32_t index);
    // Opens the folders of place's folder part (the place less its last name) in chain, reusing
    // what chain holds already; *folder and *id are the last. False when a name cannot be opened
    // as a folder, or leads to one above the start.
    bool Resolve(Chain& chain, const char* place, int32_t placeLength, const Folder** folder,
                 FolderId* id);
    // Opens name of parent (parentId) as a folder: in the preview, as the undo would find it by
    // then. *opened is the folder opened into storage, or one the preview holds.
    bool OpenFolder(const Folder& parent, const FolderId& parentId, const char* name,
                    Folder* storage, const Folder** opened);
    // Looks name up in folder (folderId), in the preview as the undo would find it by then:
    // true with *entry, and *record the record whose entry the preview put there (or -1).
    bool LookUp(const Folder& folder, const FolderId& folderId, const char* name,
                EntryStatus* entry, int32_t* record);
    // The place shown in a line: its names joined by the separator.
    bool Show(TextString* shown, const char* place, int32_t placeLength);
    // One output line of up to three parts; on a terminal its control bytes are shown as '?'.
    bool WriteLine(const char* first, int32_t firstLength, const char* second, int32_t secondLength,
                   const char* third, int32_t thirdLength);

    const bool preview;      // -un: foresee, change nothing
    const char* const only;  // the one journal to undo, or null
    const bool terminal;     // standard output is a terminal: control bytes shown as '?'
    bool outputFailed;       // a line could not be written: no more renames
    Folder start;            // the start folder
    FolderId startId;        // what it is
    uint64_t started;        // when the run being undone started (JournalHeader::started)
    WalkRecord above;        // the folders above the start
    Folder state;            // the state folder
    StateFile file;          // the journal being undone
    TextString contents;     // its bytes
    JournalRecord* records;  // its records in the order written, C heap
    int32_t recordCount;
    Chain toChain;        // the folders of the new places
    Chain fromChain;      // the folders of the old places
    OutputLine line;      // the line being written
    KeptLines kept;       // preview: the lines, written in blocks
    TextString newShown;  // the places of the current record as shown
    TextString oldShown;
    int64_t renamed;  // renames made (or foreseen to succeed)
    int64_t failed;   // renames failed (or foreseen to fail)
    // The preview's account of what the undo would have changed by now: a (folder id, name) key
    // holds 0 for a name freed, or the record + 1 whose entry was put there.
    FileFinder listing;  // the listing of the folder listed, for changes of letter case
    FolderId listed;     // that folder
    bool hasListing;     // listing holds it
    WalkRecord simulated;
    WalkRecord simulatedIds;  // preview: the entries it has put back (empty names)
    Folder** held;            // preview: held[i], the folder record i's entry is, when it is one
};

Undo::Undo(bool preview, const char* only)
    : preview(preview),
      only(only),
      terminal(OutputIsTerminal()),
      outputFailed(false),
      startId{0, 0},
      started(0),
      records(nullptr),
      recordCount(0),
      line(terminal),
      renamed(0),
      failed(0),
      listed{0, 0},
      hasListing(false),
      held(nullptr) {}

Undo::~Undo() {
    for (int32_t i = 0; held != nullptr && i < recordCount; ++i) {
        delete held[i];
    }
    std::free(held);
    std::free(records);
}

bool Undo::OpenNewest() {
    uint32_t* sequences = nullptr;
    const int32_t count = FindJournals(state, startId, &sequences);
    bool found = false;
    for (int32_t i = 0; i < count && !found; ++i) {
        char name[48];
        JournalName(startId, sequences[i], name);
        JournalHeader header;
        // A journal that is not the user's own with mode 0600, or not one at all, is refused.
        found = file.Open(state, name) && file.ReadAll(&contents) &&
                ReadJournalHeader(contents.data, contents.length, &header) &&
                header.start == startId && !header.undone && IsStart(header) &&
                ReadRecords(header.records);
        started = header.started;
    }
    std::free(sequences);
    return found;
}

bool Undo::OpenOnly() {
    JournalHeader header{};
    const bool found = file.Open(state, only) && file.ReadAll(&contents) &&
                       ReadJournalHeader(contents.data, contents.length, &header) &&
                       header.start == startId && !header.undone && IsStart(header) &&
                       ReadRecords(header.records);
    started = header.started;
    return found;
}

bool Undo::IsStart(const JournalHeader& header) {
    const uint64_t born = start.Born();
    if (born != 0 && header.startBorn != 0) {
        return born == header.startBorn;
    }
    TextString path;
    return CurrentFolderPath(&path) && path.length == header.pathLength &&
           std::memcmp(path.data, header.path, static_cast<size_t>(path.length)) == 0;
}

bool Undo::ReadRecords(int32_t first) {
    int32_t capacity = 0;
    recordCount = 0;
    JournalRecord record;
    for (int32_t offset = first;
         ReadJournalRecord(contents.data, contents.length, &offset, &record);) {
        if (recordCount == capacity) {
            capacity = capacity == 0 ? 1024 : capacity * 2;
            JournalRecord* bigger = static_cast<JournalRecord*>(
                std::realloc(records, static_cast<size_t>(capacity) * sizeof *records));
            if (bigger == nullptr) {
                return false;
            }
            records = bigger;
        }
        records[recordCount++] = record;
    }
    if (preview && recordCount > 0) {
        held = static_cast<Folder**>(std::calloc(static_cast<size_t>(recordCount), sizeof *held));
        return held != nullptr;
    }
    return true;
}

bool Undo::OpenFolder(const Folder& parent, const FolderId& parentId, const char* name,
                      Folder* storage, const Folder** opened) {
    uint32_t value;
    if (preview && simulated.Get(parentId, name, static_cast<int32_t>(std::strlen(name)), &value)) {
        // A name the undo would have freed, or filled with an entry put back before.
        *opened = value == 0 ? nullptr : held[value - 1];
        return *opened != nullptr;
    }
    *opened = storage;
    return storage->OpenChild(parent, name) == FolderOpen::kOpened;
}

bool Undo::Resolve(Chain& chain, const char* place, int32_t placeLength, const Folder** folder,
                   FolderId* id) {
    // The names the chain holds already, as far as they agree with the place's.
    const int32_t folderLength = LastNameAt(place, placeLength);
    int32_t kept = 0;
    while (kept < chain.size && chain.ends[kept] <= folderLength &&
           std::memcmp(chain.names.data, place, static_cast<size_t>(chain.ends[kept])) == 0) {
        ++kept;
    }
    for (int32_t i = kept; i < chain.size; ++i) {
        chain.owned[i].Close();
    }
    chain.size = kept;
    chain.names.length = kept > 0 ? chain.ends[kept - 1] : 0;
    chain.names.data[chain.names.length] = '\0';
    // The rest, one name at a time, never through a link.
    for (int32_t at = chain.names.length; at < folderLength;) {
        const char* name = place + at;
        const int32_t nameLength = static_cast<int32_t>(std::strlen(name));
        if (chain.size == chain.capacity) {
            const int32_t grown = chain.capacity == 0 ? 16 : chain.capacity * 2;
            int32_t* ends = new (std::nothrow) int32_t[grown];
            const Folder** folders = new (std::nothrow) const Folder*[grown];
            Folder* owned = new (std::nothrow) Folder[grown];
            FolderId* ids = new (std::nothrow) FolderId[grown];
            if (ends == nullptr || folders == nullptr || owned == nullptr || ids == nullptr) {
                delete[] ends;
                delete[] folders;
                delete[] owned;
                delete[] ids;
                return false;
            }
            for (int32_t i = 0; i < chain.size; ++i) {
                ends[i] = chain.ends[i];
                ids[i] = chain.ids[i];
                owned[i].Take(chain.owned[i]);
                folders[i] = chain.folders[i] == &chain.owned[i] ? &owned[i] : chain.folders[i];
            }
            delete[] chain.ends;
            delete[] chain.folders;
            delete[] chain.owned;
            delete[] chain.ids;
            chain.ends = ends;
            chain.folders = folders;
            chain.owned = owned;
            chain.ids = ids;
            chain.capacity = grown;
        }
        const int32_t i = chain.size;
        const Folder& parent = i == 0 ? start : *chain.folders[i - 1];
        const FolderId& parentId = i == 0 ? startId : chain.ids[i - 1];
        const Folder* opened = nullptr;
        // A folder above the start, shown inside the tree by a mount, leads out of it; in the
        // preview, a folder it has put elsewhere, found under other letters, is no longer here.
        if (!OpenFolder(parent, parentId, name, &chain.owned[i], &opened) ||
            !opened->Identify(&chain.ids[i]) ||
            (!above.IsEmpty() && above.Contains(chain.ids[i], "", 0)) ||
            (opened == &chain.owned[i] && simulatedIds.Contains(chain.ids[i], "", 0)) ||
            !chain.names.Append(name, nameLength + 1)) {
            chain.owned[i].Close();
            return false;
        }
        chain.folders[i] = opened;
        at += nameLength + 1;
        chain.ends[i] = at;
        chain.size = i + 1;
    }
    *folder = chain.size == 0 ? &start : chain.folders[chain.size - 1];
    *id = chain.size == 0 ? startId : chain.ids[chain.size - 1];
    return true;
}

bool Undo::LookUp(const Folder& folder, const FolderId& folderId, const char* name,
                  EntryStatus* entry, int32_t* record) {
    *record = -1;
    uint32_t value;
    if (preview && simulated.Get(folderId, name, static_cast<int32_t>(std::strlen(name)), &value)) {
        if (value == 0) {
            return false;
        }
        *record = static_cast<int32_t>(value - 1);
        entry->id = records[*record].entry;
        entry->born = records[*record].born;
        entry->isDirectory = held[*record] != nullptr;
        return true;
    }
    // A file system that ignores letter case finds an entry under other letters too: one the
    // preview has put elsewhere is no longer here. (A file of several hard links is known by its
    // name alone: the others are entries of their own.)
    return folder.LookUp(name, entry) && !(preview && (entry->isDirectory || entry->links == 1) &&
                                           simulatedIds.Contains(entry->id, "", 0));
}

bool Undo::Show(TextString* shown, const char* place, int32_t placeLength) {
    if (!shown->Assign(place, placeLength - 1)) {
        return false;
    }
    for (int32_t i = 0; i < shown->length; ++i) {
        shown->data[i] = shown->data[i] == '\0' ? kPathSeparator[0] : shown->data[i];
    }
    return true;
}

bool Undo::WriteLine(const char* first, int32_t firstLength, const char* second,
                     int32_t secondLength, const char* third, int32_t thirdLength) {
    outputFailed =
        !line.Compose(first, firstLength, second, secondLength, third, thirdLength) ||
        !(preview ? kept.Add(line.Data(), line.Length()) : WriteOutput(line.Data(), line.Length()));
    return !outputFailed;
}

void Undo::TakeRecord(int32_t index) {
    const JournalRecord& record = records[index];
    if (record.failed) {
        return;  // the run's rename failed: nothing moved
    }
    const char* toName = record.to + LastNameAt(record.to, record.toLength);
    const char* fromName = record.from + LastNameAt(record.from, record.fromLength);
    // The entry at the new place, if it is still the one the run renamed there.
    const Folder* toFolder = nullptr;
    FolderId toId;
    EntryStatus entry;
    int32_t putBy = -1;
    const bool there = Resolve(toChain, record.to, record.toLength, &toFolder, &toId) &&
                       LookUp(*toFolder, toId, toName, &entry, &putBy) &&
                       IsEntry(entry, record, started);
    const Folder* fromFolder = nullptr;
    FolderId fromId;
    const bool fromOpen = Resolve(fromChain, record.from, record.fromLength, &fromFolder, &fromId);
    // The old name is asked only where the rename cannot tell: the preview, and an entry not
    // found at its new place, which may never have left its old one.
    EntryStatus atOld;
    int32_t oldPutBy = -1;
    const bool oldTaken =
        fromOpen && (preview || !there) && LookUp(*fromFolder, fromId, fromName, &atOld, &oldPutBy);
    if (!there && oldTaken && IsEntry(atOld, record, started)) {
        return;  // the rename never happened: killed between the record and the rename
    }
    if (!Show(&newShown, record.to, record.toLength) ||
        !Show(&oldShown, record.from, record.fromLength) ||
        !WriteLine(newShown.data, newShown.length, kArrow, sizeof kArrow - 1, oldShown.data,
                   oldShown.length)) {
        outputFailed = true;
        return;
    }
    // A change of letter case alone may name the entry itself on a file system that ignores
    // letter case: the rename then needs the folder's listing to tell, as in the walk. It is
    // read once per folder: a name the undo has put back since is missing from it, and the
    // rename in two steps that it may then choose fails on that name as it should.
    bool recase = there && fromOpen && toId == fromId && NamesDifferOnlyInCase(toName, fromName);
    if (recase && !(hasListing && listed == toId)) {
        listing.Close();
        hasListing = listing.FindFirst(*toFolder);
        listed = toId;
    }
    recase = recase && hasListing;
    bool done = there && fromOpen;
    if (done && !preview) {
        done =
            RenameEntry(*toFolder, toName, *fromFolder, fromName, recase ? &listing : nullptr) == 0;
    } else if (done) {
        // Foreseen as the rename would go: the old name free (or the entry's own in other
        // letters), both folders open to changes.
        const bool itself =
            oldTaken && recase && oldPutBy < 0 &&
            IsSameEntryInOtherLetters(*toFolder, toName, *fromFolder, fromName, listing);
        done =
            (!oldTaken || itself) && toFolder->MayChangeEntries() && fromFolder->MayChangeEntries();
        Folder* moving = nullptr;
        if (done && entry.isDirectory) {
            if (putBy >= 0) {
                moving = held[putBy];
                held[putBy] = nullptr;
            } else {
                moving = new (std::nothrow) Folder;
                if (moving != nullptr &&
                    moving->OpenChild(*toFolder, toName) != FolderOpen::kOpened) {
                    delete moving;
                    moving = nullptr;
                }
            }
            done = moving != nullptr;
        }
        done = done && simulated.Set(toId, toName, static_cast<int32_t>(std::strlen(toName)), 0) &&
               (simulatedIds.Contains(entry.id, "", 0) || simulatedIds.Add(entry.id, "", 0)) &&
               simulated.Set(fromId, fromName, static_cast<int32_t>(std::strlen(fromName)),
                             static_cast<uint32_t>(index + 1));
        if (done) {
            held[index] = moving;
        } else {
            delete moving;
        }
    }
    // The chains stay true when a folder is put back: each holds its record's folder part
    // alone, which ends above the entry moved, so no folder the rename changed is kept in them.
    if (done) {
        ++renamed;
    } else {
        ++failed;
        WriteLine(kRenameError, sizeof kRenameError - 1, newShown.data, newShown.length, "", 0);
    }
}

bool Undo::Run(const TextString& startPath) {
    const bool found =
        start.OpenStart(startPath.data) == FolderOpen::kOpened && start.Identify(&startId) &&
        RecordFoldersAbove(start, startId, &above, nullptr) && state.OpenStateFolder(false) &&
        (only != nullptr ? OpenOnly() : OpenNewest());
    if (found) {
        for (int32_t i = recordCount - 1; i >= 0 && !outputFailed; --i) {
            TakeRecord(i);
        }
    }
    if (!outputFailed && renamed + failed == 0 && only == nullptr) {
        WriteLine(kNothing, sizeof kNothing - 1, "", 0, "", 0);
    }
    // Undone once gone through: the next -u takes the run before this one.
    if (found && !preview && !outputFailed && (only == nullptr || failed == 0)) {
        file.WriteAt(kJournalUndoneAt, "\1", 1);
    }
    if (preview && !outputFailed) {
        outputFailed = !kept.Close(renamed, failed);
    }
    return !outputFailed;
}

}  // namespace

bool UndoLastRun(const TextString& directory, bool preview) {
    Undo undo(preview);
    return undo.Run(directory);
}

bool UndoRunJustMade(const TextString& directory, const char* journalName, int64_t* putBack) {
    Undo undo(false, journalName);
    const bool written = undo.Run(directory);
    *putBack = undo.Renamed();
    return written;
}
