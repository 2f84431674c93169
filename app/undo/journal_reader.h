// journal_reader.h -- the undo's side of the journals (journal.h): the newest run of a start
// folder found, locked and read whole, its renames given back with their places rebuilt, and
// the run marked undone, or pending with the renames an undo could not put back.
// Tests: tests/e2e_undo_test.cpp, tests/app_journal_test.cpp.
#ifndef RXMOVE_APP_JOURNAL_READER_H
#define RXMOVE_APP_JOURNAL_READER_H

#include <cstdint>

#include "platform/folder.h"
#include "platform/state_file.h"
#include "text_string.h"
#include "undo/journal.h"

// How OpenNewest ended.
enum class JournalStatus {
    kOpen,        // the newest run of the folder is read: its renames may be undone
    kNone,        // no run of this folder is left to undo (Reason() may tell why none is kept)
    kUnreadable,  // the newest journal cannot be read (Name()): nothing older is taken
    kNotWhole,    // the newest journal holds an entry that is not whole, before others
    kBusy,        // another undo holds the start folder or its newest journal
    kReadOnly,    // an undo, not a preview, cannot mark the newest journal (Name())
};

// The newest run of one start folder, read from its journal. Not copied.
class JournalReader {
public:
    JournalReader() = default;
    ~JournalReader();
    JournalReader(const JournalReader&) = delete;
    JournalReader& operator=(const JournalReader&) = delete;

    // Finds the newest journal of the start folder (start, startId) that is not undone, and
    // reads it whole, then closes it. forUndo: the start folder is locked for the process
    // (Folder::LockForUndo), so that one undo at a time takes it, and the journal must be
    // writable, so that Finish can mark the run; a preview reads it as it stands. A
    // journal of another folder that had this id (made at another moment or, where that is not
    // told, at another path) is passed over; one that cannot be read, or is not whole, stops the
    // search: the undo never takes an older run in its place.
    JournalStatus OpenNewest(const Folder& start, const FolderId& startId, bool forUndo);
    // The journal's file name (in the state folder), once one was found.
    const char* Name() const { return name; }
    // kNone: why the run could keep no journal, or null when the state folder is usable.
    const char* Reason() const { return reason; }
    // Renames the run lost: tried, but not recorded.
    int64_t Lost() const { return header.lost; }
    // When the run started (JournalHeader::started).
    uint64_t Started() const { return header.started; }
    // The renames still to undo, in the order the run tried them.
    int32_t RecordCount() const { return count; }
    // The rename index (0 the run's first), its places rebuilt into the reader (valid until the
    // next call that rebuilds them), or without its places when places is false. False when
    // memory ran out.
    bool Record(int32_t index, JournalRecord* record, bool places = true);
    // The rename index is settled: put back, found back, or passed over.
    void Settle(int32_t index);
    // Marks the run undone when every rename is settled; otherwise pending, with the settled
    // ones marked, so that the next undo tries the others. Answers how many are left; -1 when
    // the marks could not be written.
    int64_t Finish();

private:
    // Reads the entries of contents: the folders and the renames still to undo. False when the
    // journal is not whole.
    bool ReadEntries();
    // The folder whose place a TextString of Record's holds before its last name.
    struct PlaceMemo {
        int32_t folder = -1;  // -1: none
        int32_t length = 0;   // the bytes of its place
    };
    // Rebuilds the place of name in folder into place, whose folder part memo tells.
    bool Place(int32_t folder, const char* entryName, int32_t length, TextString* place,
               PlaceMemo* memo);

    struct FolderName {
        int32_t parent;  // the folder above, 0 the start folder
        int64_t name;    // offset of the name in contents
        int32_t nameLength;
    };

    Folder state;                       // the state folder
    StateFile file;                     // the journal
    TextString contents;                // its bytes
    JournalHeader header = {};          // its header
    char name[48] = {};                 // its name
    const char* reason = nullptr;       // kNone: why no journal is kept, or null
    FolderName* folderNames = nullptr;  // folderNames[n - 1]: folder n, C heap
    int32_t folderCount = 0;
    int64_t* offsets = nullptr;  // the entry offset of each rename still to undo, C heap
    bool* settled = nullptr;     // settled[i]: rename i needs no more undoing
    int32_t count = 0;
    TextString from;  // Record's places
    TextString to;
    PlaceMemo fromMemo;
    PlaceMemo toMemo;
    TextString names;  // Place's names of folders, in reverse
};

// Why a run started now could keep no journal (the state folder refused: not named, a link,
// another's or another mode), as a line of -n or -u says it; null when it could keep one, or its
// state folder is yet to be made.
const char* NoJournalReason();

// True when status is what record says its entry is: the same id and, where birth times hold,
// made at the moment recorded or, for an id the run took from its listing, not after the run
// started (started); where they do not, a file last modified at the moment recorded. A file
// made later under a freed inode number is another.
bool IsJournalEntry(const EntryStatus& status, const JournalRecord& record, uint64_t started);

#endif  // RXMOVE_APP_JOURNAL_READER_H
