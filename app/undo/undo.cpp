// undo.cpp -- rxmove -u and -un: a run's journal read back and its renames put back, last first
// (undo.h). Tests: tests/e2e_undo_test.cpp.
#include "undo/undo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/file_finder.h"
#include "platform/folder.h"
#include "platform/name_rules.h"
#include "platform/process.h"
#include "undo/journal.h"
#include "undo/journal_reader.h"
#include "walk/kept_lines.h"
#include "walk/output_line.h"
#include "walk/walk_record.h"

namespace {

const char kNothing[] = "(nothing to undo in this folder)";
const char kNothingKept[] = "(nothing to undo in this folder; no journal can be kept: ";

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
    // Writes the line that tells how OpenNewest ended, where it was not kOpen; false when the
    // output failed.
    bool Say(JournalStatus status);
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
    const char* const only;  // the one journal to undo (the run just made), or null
    const bool terminal;     // standard output is a terminal: control bytes shown as '?'
    bool outputFailed;       // a line could not be written: no more renames
    Folder start;            // the start folder
    FolderId startId;        // what it is
    uint64_t started;        // when the run being undone started (JournalHeader::started)
    WalkRecord above;        // the folders above the start
    JournalReader reader;    // the run's journal
    int32_t recordCount;     // its renames still to undo
    Chain toChain;           // the folders of the new places
    Chain fromChain;         // the folders of the old places
    OutputLine line;         // the line being written
    KeptLines kept;          // preview: the lines, written in blocks
    TextString newShown;     // the places of the current record as shown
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
}

bool Undo::Say(JournalStatus status) {
    char text[160];
    const char* said = nullptr;
    const char* reason = reader.Reason();
    switch (status) {
        case JournalStatus::kNone:
            if (reason == nullptr) {
                return WriteLine(kNothing, sizeof kNothing - 1, "", 0, "", 0);
            }
            return WriteLine(kNothingKept, sizeof kNothingKept - 1, reason,
                             static_cast<int32_t>(std::strlen(reason)), ")", 1);
        case JournalStatus::kUnreadable:
            said = "(nothing was undone: the newest journal of this folder cannot be read: ";
            break;
        case JournalStatus::kNotWhole:
            said = "(nothing was undone: the newest journal of this folder is not whole: ";
            break;
        case JournalStatus::kReadOnly:
            said = "(nothing was undone: the journal cannot be marked, its folder is read-only: ";
            break;
        case JournalStatus::kBusy:
            said = "(nothing was undone: another rxmove -u is undoing this folder's last run)";
            return WriteLine(said, static_cast<int32_t>(std::strlen(said)), "", 0, "", 0);
        case JournalStatus::kOpen:
            if (reader.Lost() == 0) {
                return true;
            }
            std::snprintf(text, sizeof text,
                          "(the journal is incomplete: it lost the last %lld renames of the run, "
                          "which stay as they are)",
                          static_cast<long long>(reader.Lost()));
            return WriteLine(text, static_cast<int32_t>(std::strlen(text)), "", 0, "", 0);
    }
    return WriteLine(said, static_cast<int32_t>(std::strlen(said)), reader.Name(),
                     static_cast<int32_t>(std::strlen(reader.Name())), ")", 1);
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
        JournalRecord put;
        if (!reader.Record(*record, &put, false)) {
            return false;
        }
        entry->id = put.entry;
        entry->born = put.born;
        entry->modified = put.modified;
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
    JournalRecord record;
    if (!reader.Record(index, &record)) {
        outputFailed = true;  // memory ran out: the undo stops, the rest stays to undo
        return;
    }
    if (record.failed) {
        reader.Settle(index);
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
                       IsJournalEntry(entry, record, started);
    const Folder* fromFolder = nullptr;
    FolderId fromId;
    const bool fromOpen = Resolve(fromChain, record.from, record.fromLength, &fromFolder, &fromId);
    // The old name is asked only where the rename cannot tell: the preview, and an entry not
    // found at its new place, which may never have left its old one.
    EntryStatus atOld;
    int32_t oldPutBy = -1;
    const bool oldTaken =
        fromOpen && (preview || !there) && LookUp(*fromFolder, fromId, fromName, &atOld, &oldPutBy);
    if (!there && oldTaken && IsJournalEntry(atOld, record, started)) {
        reader.Settle(index);
        return;  // the rename never happened (killed between the record and the rename), or
                 // an undo before put it back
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
        reader.Settle(index);
    } else {
        ++failed;
        WriteLine(kRenameError, sizeof kRenameError - 1, newShown.data, newShown.length, "", 0);
    }
}

bool Undo::Run(const TextString& startPath) {
    const JournalStatus status = start.OpenStart(startPath.data) == FolderOpen::kOpened &&
                                         start.Identify(&startId) &&
                                         RecordFoldersAbove(start, startId, &above, nullptr)
                                     ? reader.OpenNewest(start, startId, !preview)
                                     : JournalStatus::kNone;
    // The run just made is the newest of its folder, unless another run started here since:
    // then there is nothing of its own to put back.
    const bool found = status == JournalStatus::kOpen &&
                       (only == nullptr || std::strcmp(reader.Name(), only) == 0);
    if (found) {
        started = reader.Started();
        recordCount = reader.RecordCount();
        if (preview && recordCount > 0) {
            held =
                static_cast<Folder**>(std::calloc(static_cast<size_t>(recordCount), sizeof *held));
            outputFailed = held == nullptr;
        }
    }
    // The run just made puts back in silence what needs no putting back; its caller closes.
    if (!outputFailed && only == nullptr && !Say(status)) {
        outputFailed = true;
    }
    for (int32_t i = recordCount - 1; found && i >= 0 && !outputFailed; --i) {
        TakeRecord(i);
    }
    if (found && !outputFailed && renamed + failed == 0 && only == nullptr) {
        WriteLine(kNothing, sizeof kNothing - 1, "", 0, "", 0);
    }
    // Undone once every rename is back: the next -u takes the run before this one. Renames
    // left behind keep the run pending with them: the next -u tries those again.
    if (found && !preview) {
        const int64_t left = reader.Finish();
        char text[120];
        if (left > 0 && !outputFailed && only == nullptr) {
            std::snprintf(text, sizeof text,
                          "(%lld renames are left to undo: rxmove -u tries them again)",
                          static_cast<long long>(left));
            WriteLine(text, static_cast<int32_t>(std::strlen(text)), "", 0, "", 0);
        } else if (left < 0 && !outputFailed) {
            const char* said = "(the journal could not be marked: ";
            WriteLine(said, static_cast<int32_t>(std::strlen(said)), reader.Name(),
                      static_cast<int32_t>(std::strlen(reader.Name())), ")", 1);
        }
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
