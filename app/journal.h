// journal.h -- the record a run keeps of its renames, so that rxmove -u can put them back: one
// file per run in the state folder (Folder::OpenStateFolder), written before each rename is
// tried, and read back by the undo (undo.cpp). Tests: tests/app_journal_test.cpp and
// tests/e2e_undo_test.cpp.
#ifndef RXMOVE_APP_JOURNAL_H
#define RXMOVE_APP_JOURNAL_H

#include <cstdint>

#include "file_finder.h"
#include "text_string.h"

// A journal file, all integers in the machine's own byte order (the file never leaves it):
//
//   header   0  8  magic "rxmvjnl1"
//            8  1  0 while the run may be undone, 1 once rxmove -u undid it
//           16  8  the start folder's id: volume (device), then index (inode)
//           32  8  when the run started, in nanoseconds since 1970 (as EntryStatus::born)
//           40  8  when the start folder was made (Folder::Born), or 0 where not told
//           48  4  bytes of the start folder's full path, which follow (no NUL)
//   record   0  4  size of the whole record, these 4 bytes and the seal included
//            4  1  1 when the rename was tried and failed, else 0
//            8 16  the entry's id, volume then index
//           24  8  when the entry was made (EntryStatus::born), or 0 where the id came from
//                  the listing: every entry the run renamed was made before the run started
//           32  4  bytes of the old place, 36 4 bytes of the new place, then both places
//          end  4  the seal: size ^ kRecordSeal
//
// A place is the names of the folders from the start folder down and then the entry's name,
// each followed by a NUL byte: no name holds a NUL, so every byte of a name is carried. The
// names are plain (never "", ".", ".." or one holding a separator): as the folders were named
// when the record was written. A record is written at once, before its rename; a reader stops at
// the first record that is not whole (a power cut may lose the tail).

// Appends to path (a place of names each followed by a NUL) the folders and the name that name
// leads to from there, its length bytes split at the separators: "" and "." steps are skipped,
// ".." takes the last name off. False when ".." would climb above the place's start, or memory
// runs out (path is then unusable).
bool AppendPlace(TextString* path, const char* name, int32_t length);
// Where the last name of a place (length bytes, at least one name) starts.
int32_t LastNameAt(const char* place, int32_t length);

// One run's journal, written as the run renames: a file mapped into memory, each record copied
// into the mapping, which the kernel holds whatever happens to the process (a killed process
// leaves every record it wrote). No descriptor stays open while the run goes on, so the walk
// meets its limits where it would without a journal. Not copied.
class Journal {
public:
    Journal();
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Prepares the journal of a run started in the folder startId, made at startBorn
    // (Folder::Born): the state folder is made if needed. The file itself is made at the first
    // record, so that a run that renames nothing leaves none. False when there is no state folder:
    // the run then keeps no journal.
    bool Open(const FolderId& startId, uint64_t startBorn);
    bool IsOpen() const { return open; }
    // The file's name in the state folder once the first record made it, else "".
    const char* FileName() const { return name; }
    // The state folder's id, once open: a walk that reaches it must not rename the journals in
    // it. False when the journal is not open.
    bool StateFolder(FolderId* id) const;
    // Records the rename of the entry (id, and born as EntryStatus tells it) from the place from
    // to the place to (fromLength and toLength bytes), before it is tried. False when the
    // journal is not open or could not be written: it is then closed, and the run goes on
    // without one.
    bool Record(const FolderId& entry, uint64_t born, const char* from, int32_t fromLength,
                const char* to, int32_t toLength);
    // The walk's form: the current entry of listing, oldName, of the folder folderId (at the
    // place folderPath) is renamed to newName, a name relative to that folder, which has a
    // folder part when newHasFolder is true (otherwise it lies beside the old one). entry is what
    // LookUp told of it when the caller has it; otherwise a file's id is its device's and the
    // inode the listing told (a system call saved per entry), and a folder's (which may be
    // another file system's, as a btrfs subvolume) is looked up.
    bool Record(const Folder& folder, const FolderId& folderId, const FileFinder& listing,
                const TextString& folderPath, const char* oldName, int32_t oldLength,
                const char* newName, int32_t newLength, bool newHasFolder,
                const EntryStatus* entry);
    // Marks the rename recorded last as failed: the undo passes over it.
    void Failed();
    // Cuts the file to the records written and releases the mapping.
    void Close();

private:
    // Makes the journal's file with the next number of this start folder, maps it with its
    // header and removes this folder's oldest journals beyond the newest kJournalsKept.
    bool Create();
    // Maps the file again at least needed bytes long.
    bool Grow(int64_t needed);
    // Room for a record of recordSize bytes behind the others in the mapping; null when it cannot
    // be made, and the journal is then closed.
    char* Room(int64_t recordSize);
    // Writes the head and the seal of the record at at, whose places are written, and counts it.
    void Seal(char* at, const FolderId& entry, uint64_t born, int32_t fromLength, int32_t toLength);

    bool open;           // Open succeeded, and nothing failed since
    uint64_t started;    // when Open was called, in nanoseconds since 1970
    uint64_t startBorn;  // when the start folder was made, or 0
    FolderId stateId;    // the state folder
    FolderId startId;    // the start folder
    char name[48];       // the file's name in the state folder, once made
    char* mapping;       // the file mapped, or null before the first record
    int64_t mapped;      // bytes mapped
    int64_t size;        // bytes written
    int64_t lastRecord;  // offset of the last record, -1 before the first
    TextString from;     // the walk's form: the two places
    TextString to;
};

// How many journals of one start folder are kept; older ones are removed.
const int32_t kJournalsKept = 20;

// The name of journal number sequence of the start folder start, in name (48 bytes).
void JournalName(const FolderId& start, uint32_t sequence, char* name);
// The numbers of start's journals in the state folder, newest first, in *sequences (C heap, the
// caller frees it); answers how many, -1 when memory ran out. Only names are read.
int32_t FindJournals(const Folder& state, const FolderId& start, uint32_t** sequences);

// A journal read back: its header.
struct JournalHeader {
    FolderId start;      // the start folder of its run
    uint64_t started;    // when the run started, in nanoseconds since 1970
    uint64_t startBorn;  // when the start folder was made, or 0 where not told
    const char* path;    // the start folder's full path, pathLength bytes (no NUL)
    int32_t pathLength;
    bool undone;      // rxmove -u undid it
    int32_t records;  // offset of the first record
};
// Reads the header of a journal's contents (size bytes); false when it is none.
bool ReadJournalHeader(const char* contents, int32_t size, JournalHeader* header);
// Offset of the byte that marks a journal undone.
const int64_t kJournalUndoneAt = 8;

// One record read back.
struct JournalRecord {
    FolderId entry;    // the entry's id
    uint64_t born;     // when it was made (EntryStatus::born), or 0
    bool failed;       // its rename failed
    const char* from;  // the old place, names each followed by a NUL
    int32_t fromLength;
    const char* to;  // the new place
    int32_t toLength;
};
// Reads the record at *offset of contents (size bytes) and moves *offset past it. False at the
// end and at a record that is not whole or holds a name that is not plain.
bool ReadJournalRecord(const char* contents, int32_t size, int32_t* offset, JournalRecord* record);

#endif  // RXMOVE_APP_JOURNAL_H
