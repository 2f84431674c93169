// walk_record.h -- a set of places in the file system (a folder, or a name in a folder) that one
// run of the walk has seen: the folders it walked and the entries it moved into other folders.
// Tests: tests/app_walk_record_test.cpp and the end-to-end tests.
#ifndef RXMOVE_APP_WALK_RECORD_H
#define RXMOVE_APP_WALK_RECORD_H

#include <cstdint>

#include "platform/folder.h"

// An open-addressing hash set of (folder id, name) keys; the name may be empty, for a folder
// itself. Costs about 40 bytes per key plus the name's bytes, with one allocation per doubling,
// so 100,000 keys take a few MiB. Not copied. The walk's records are its first use; the
// preview's account and the undo keep their own sets (and maps, by Set and Get) of places in it.
class WalkRecord {
public:
    WalkRecord();
    ~WalkRecord();
    WalkRecord(const WalkRecord&) = delete;
    WalkRecord& operator=(const WalkRecord&) = delete;

    // Makes room for keys more keys whose names take nameLength bytes together, so that the
    // Adds after it cannot fail. Answers false when memory runs out.
    bool Reserve(int32_t nameLength, uint32_t keys = 1);
    // Adds the key. Answers true when it was not there before; false when it was, or when memory
    // ran out (never after a successful Reserve for it).
    bool Add(const FolderId& folder, const char* name, int32_t nameLength);
    bool Contains(const FolderId& folder, const char* name, int32_t nameLength) const;
    // Gives the key a value of the caller's, adding the key when it is new. Answers false when
    // memory ran out (never after a successful Reserve for it).
    bool Set(const FolderId& folder, const char* name, int32_t nameLength, uint32_t value);
    // Writes the key's value (0 unless Set gave one); false when the key is not held.
    bool Get(const FolderId& folder, const char* name, int32_t nameLength, uint32_t* value) const;
    bool IsEmpty() const { return count == 0; }

private:
    struct Key {
        FolderId folder;      // the folder, or the folder holding the name
        uint32_t hash;        // of folder and name, kept to grow without hashing again
        uint32_t nameOffset;  // where the name starts in names
        int32_t nameLength;   // bytes of the name, no NUL kept
        uint32_t value;       // the caller's, from Set
    };

    static uint32_t Hash(const FolderId& folder, const char* name, int32_t nameLength);
    // The slot where the key is, or the empty slot where it would go.
    uint32_t Find(uint32_t hash, const FolderId& folder, const char* name,
                  int32_t nameLength) const;
    bool GrowSlots();

    Key* keys;               // count keys in the order added, C heap
    uint32_t count;          // keys held
    uint32_t keyCapacity;    // keys allocated
    uint32_t* slots;         // slotCount entries: 0 for empty, otherwise key index + 1
    uint32_t slotCount;      // a power of two, at least twice count
    char* names;             // the names' bytes, one after the other, C heap
    uint32_t namesSize;      // bytes used in names
    uint32_t namesCapacity;  // bytes allocated for names
};

// Adds the folders above start (startId), up to the root as ".." reaches them, to above and, when
// given, to also: a mount inside the tree may show any of them again (a bind mount of an
// ancestor, as containers and chroots make), and neither the walk nor the undo may enter one.
// False when the process's own limits kept it from reading them all.
bool RecordFoldersAbove(const Folder& start, const FolderId& startId, WalkRecord* above,
                        WalkRecord* also);

#endif  // RXMOVE_APP_WALK_RECORD_H
