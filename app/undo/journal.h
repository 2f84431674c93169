// journal.h -- the record a run keeps of its renames, so that rxmove -u can put them back: one
// file per run in the state folder (Folder::OpenStateFolder), written before each rename is
// tried, and read back by the undo (undo.cpp). Tests: tests/app_journal_test.cpp and
// tests/e2e_undo_test.cpp.
#ifndef RXMOVE_APP_JOURNAL_H
#define RXMOVE_APP_JOURNAL_H

#include <cstdint>

#include "platform/folder.h"
#include "platform/state_file.h"
#include "text_string.h"

// A journal file, all integers in the machine's own byte order (the file never leaves it):
//
//   header   0  8  magic "rxmvjnl2"
//            8  1  0 while the run may be undone, 1 once rxmove -u undid it, 2 while an undo
//                  left renames behind (the records put back are marked)
//            9  1  1 once the run closed the journal: every record in it is whole
//           12  4  where no birth time is told, the start folder's generation number
//                  (Folder::Generation), or 0
//           16 16  the start folder's id: volume (device), then index (inode)
//           32  8  when the run started, in nanoseconds since 1970 (as EntryStatus::born)
//           40  8  when the start folder was made (Folder::Born), or 0 where not told
//           48  8  renames the journal lost: tried by the run, not recorded (a full disk, a size
//                  limit); 0 while it is whole. Kept in the header, which is mapped already, so
//                  that the mark needs no room the disk may no longer have
//           56  4  bytes of the start folder's full path, which follow (no NUL)
//   then entries of two kinds, each sealed:
//   folder   0  4  size of the whole entry, these 4 bytes and the seal included
//            4  1  'F'
//            8  4  the folder above it: 0 the start folder, n the folder entry n (folders are
//                  numbered 1, 2, ... in the order written)
//           12     its name, to the seal (no NUL)
//   rename   0  4  size of the whole entry
//            4  1  'R'
//            5  1  1 when the rename was tried and failed, else 0
//            6  1  1 once an undo put it back (or found it back) while others stayed
//            7  1  1 where the file system tells no birth time that survives a rename: born
//                  is 0 and, for a file, modified is checked instead
//            8  4  the old name's folder, 12 4 the new name's folder (numbers as above)
//           16 16  the entry's id, volume then index
//           32  8  when the entry was made (EntryStatus::born), or 0 where the id came from
//                  the listing: every entry the run renamed was made before the run started
//           40  8  when a file was last modified (EntryStatus::modified), where byte 7 is 1
//           48  4  bytes of the old name; then the old name and the new name (no NULs)
//          end  4  the seal: size ^ kRecordSeal, written last
//
// A folder's place is written once, as its name below the folder above it, and a rename names
// its two folders by number: the journal grows with the renames and their names, never with
// the depth. Names are plain (never "", ".", ".." or one holding a separator): as the folders
// were named when the entry was written. An entry is written at once, before its rename; a
// reader takes the entries up to the first one that is not whole, which may only be the last
// one a killed run was writing (journal_reader.h).

// Appends to path (a place of names each followed by a NUL) the folders and the name that name
// leads to from there, its length bytes split at the separators: "" and "." steps are skipped,
// ".." takes the last name off. False when ".." would climb above the place's start, or memory
// runs out (path is then unusable).
bool AppendPlace(TextString* path, const char* name, int32_t length);
// Where the last name of a place (length bytes, at least one name) starts.
int32_t LastNameAt(const char* place, int32_t length);
// Turns the place that shown holds (at least one name) into the text a line shows of it, in
// place: the names joined by kPathSeparator, the last one's NUL ending the text.
void JoinPlace(TextString* shown);

// What the undo checks of an entry, besides its id, to tell it from another made later under a
// freed inode number.
struct EntryIdentity {
    FolderId id;        // the entry's id
    uint64_t born;      // when it was made (EntryStatus::born), or 0 from the listing
    uint64_t modified;  // birthUntold: when a file was last modified, else 0
    bool birthUntold;   // the file system tells no birth time that survives a rename
};

// One run's journal, written as the run renames: a file mapped into memory, each entry copied
// into the mapping, which the kernel holds whatever happens to the process (a killed process
// leaves every entry it wrote). No descriptor stays open while the run goes on, so the walk
// meets its limits where it would without a journal. When an entry cannot be written (the disk
// full, a size limit), the run goes on and the journal counts, in its header, the renames it
// lost from there on. Not copied.
class Journal {
public:
    Journal();
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Prepares the journal of a run started in the folder startId, made at startBorn
    // (Folder::Born, 0 where it does not hold): the state folder is made if needed. The file
    // itself is made at the first entry, so that a run that renames nothing leaves none. False
    // when there is no state folder: the run then keeps no journal.
    bool Open(const FolderId& startId, uint64_t startBorn, uint32_t startGeneration = 0);
    bool IsOpen() const { return open; }
    // The file's name in the state folder once the first record made it, else "".
    const char* FileName() const { return name; }
    // The state folder's id, once open: a walk that reaches it must not rename the journals in
    // it. False when the journal is not open.
    bool StateFolder(FolderId* id) const;
    // The number of the folder that the steps of name (length bytes, split at the separators)
    // lead to from folder (0 the start folder, or a number this journal answered): "" and "."
    // steps are skipped, ".." goes to the folder above; each new step is written as a folder
    // entry. The last steps asked from a folder are remembered, so that renames into one folder
    // write it once. -1 when ".." would climb above the start, or the journal cannot write.
    int32_t FolderAt(int32_t folder, const char* name, int32_t length);
    // Records the rename of the entry who from oldName in the folder from to newName in the
    // folder to (numbers as FolderAt answers; both names plain), before it is tried. False when
    // the journal is not open or could not write it: the journal then counts it lost.
    bool Record(const EntryIdentity& who, int32_t from, const char* oldName, int32_t oldLength,
                int32_t to, const char* newName, int32_t newLength);
    // The same from the two places (names each followed by a NUL, as JournalRecord holds them).
    bool Record(const FolderId& entry, uint64_t born, const char* from, int32_t fromLength,
                const char* to, int32_t toLength);
    // Counts a rename that could not be recorded (its places unknown): the journal is lost
    // from there on.
    void Lose();
    // For a run that tries no rename it could not record (-a): a record that cannot be written
    // loses nothing, since its rename is not tried.
    void TryNoneUnrecorded() { triesUnrecorded = false; }
    // Marks the rename recorded last as failed: the undo passes over it.
    void Failed();
    // Cuts the file to the entries written, marks it closed and releases the mapping.
    void Close();
    // Renames lost so far.
    int64_t Lost() const { return lost; }

private:
    // Makes the journal's file with the next number of this start folder, maps it with its
    // header and removes this folder's oldest journals beyond the newest kJournalsKept.
    bool Create();
    // Maps the file again at least needed bytes long: twice as long where the disk allows,
    // else as much longer as it allows.
    bool Grow(int64_t needed);
    // Room for an entry of entrySize bytes behind the others in the mapping, its size written;
    // null when it cannot be made: from then on every rename counts as lost.
    char* Room(int64_t entrySize);
    // Seals the entry at at, whose other bytes are written, and counts it.
    void Seal(char* at, int64_t entrySize);
    // Writes a folder entry for name below parent; answers its number, or -1.
    int32_t WriteFolder(int32_t parent, const char* name, int32_t length);

    bool open;                    // Open succeeded, and the journal may still be written
    bool cutShort;                // an entry could not be written: renames from there on are lost
    bool triesUnrecorded = true;  // a rename that cannot be recorded is tried all the same
    uint64_t started;             // when Open was called, in nanoseconds since 1970
    uint64_t startBorn;           // when the start folder was made, or 0
    uint32_t startGeneration;     // where that is not told, its generation number, or 0
    FolderId stateId;             // the state folder
    FolderId startId;             // the start folder
    char name[48];                // the file's name in the state folder, once made
    char* mapping;                // the file mapped, or null before the first entry
    int64_t mapped;               // bytes mapped
    int64_t size;                 // bytes written
    int64_t lastRecord;           // offset of the last rename entry, -1 before the first
    int64_t lost;                 // renames lost
    int64_t forgotten;            // the mapping's bytes below this offset may be out of memory
    int32_t* parents;             // parents[n - 1]: the folder above folder n, C heap
    int32_t folders;              // folders written
    int32_t capacity;             // room in parents
    int32_t memoFolder;           // FolderAt's last question: from this folder,
    TextString memoName;          // these steps,
    int32_t memoAnswer;           // led here (-1: none remembered)
};

// How many journals of one start folder are kept; older ones are removed.
const int32_t kJournalsKept = 20;

// The name of journal number sequence of the start folder start, in name (48 bytes).
void JournalName(const FolderId& start, uint32_t sequence, char* name);
// The numbers of start's journals in the state folder, newest first, in *sequences (C heap, the
// caller frees it); answers how many, -1 when memory ran out. Only names are read.
int32_t FindJournals(const Folder& state, const FolderId& start, uint32_t** sequences);

// The offsets of the header's fields that an undo changes.
const int64_t kJournalStateAt = 8;
const char kJournalToUndo = 0;
const char kJournalUndone = 1;
const char kJournalPending = 2;
// The offset in a rename entry of the byte that marks it put back.
const int32_t kRecordPutBackAt = 6;

// A journal read back: its header.
struct JournalHeader {
    FolderId start;            // the start folder of its run
    uint64_t started;          // when the run started, in nanoseconds since 1970
    uint64_t startBorn;        // when the start folder was made, or 0 where not told
    uint32_t startGeneration;  // where that is not told, its generation number, or 0
    const char* path;          // the start folder's full path, pathLength bytes (no NUL)
    int32_t pathLength;
    char state;       // kJournalToUndo, kJournalUndone or kJournalPending
    bool closed;      // the run closed it: every entry in it is whole
    int64_t lost;     // renames the journal lost
    int64_t entries;  // offset of the first entry
};
// Reads the header of a journal's contents (size bytes); false when it is none, or its path
// runs past the contents.
bool ReadJournalHeader(const char* contents, int64_t size, JournalHeader* header);

// One entry read back: a folder (isFolder) or a rename.
struct JournalEntry {
    bool isFolder;
    int32_t parent;    // a folder: the folder above it
    const char* name;  // a folder: its name; a rename: the old name
    int32_t nameLength;
    const char* newName;  // a rename: the new name
    int32_t newNameLength;
    int32_t from;       // a rename: the old name's folder
    int32_t to;         // a rename: the new name's folder
    EntryIdentity who;  // a rename: the entry
    bool failed;        // a rename that failed
    bool putBack;       // a rename an undo put back
};
// Reads the entry at *offset of contents (size bytes) and moves *offset past it. False at the
// end and at an entry that is not whole, or holds a name that is not plain, or names a folder
// not written before it (folders: the folders written so far).
bool ReadJournalEntry(const char* contents, int64_t size, int64_t* offset, int32_t folders,
                      JournalEntry* entry);

// One rename read back, with its two places rebuilt from the folders (journal_reader.h).
struct JournalRecord {
    FolderId entry;     // the entry's id
    uint64_t born;      // when it was made (EntryStatus::born), or 0
    uint64_t modified;  // birthUntold: when a file was last modified, or 0
    bool birthUntold;   // no birth time to check: modified instead, for a file
    bool failed;        // its rename failed
    const char* from;   // the old place, names each followed by a NUL
    int32_t fromLength;
    const char* to;  // the new place
    int32_t toLength;
};

#endif  // RXMOVE_APP_JOURNAL_H
