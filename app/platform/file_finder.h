// file_finder.h -- FileFinder, one directory listing. Stepping through the listing:
// file_finder.cpp; reading it, POSIX: file_finder_posix.cpp; Windows: file_finder_win32.cpp (chosen
// by app/CMakeLists.txt). Tests: tests/app_file_finder_test.cpp and the end-to-end tests.
#ifndef RXMOVE_APP_FILE_FINDER_H
#define RXMOVE_APP_FILE_FINDER_H

#include <cstdint>

#include "platform/folder.h"

// One listing of a directory. FindFirst reads the whole listing and closes the platform's
// handle at once, so every entry present at that moment is delivered exactly once, however the
// walk renames entries meanwhile, and no handle stays open per directory level.
class FileFinder {
public:
    // What a listed entry is, as the listing recorded it.
    static constexpr char kOther = 0;
    static constexpr char kDirectory = 1;
    static constexpr char kLink = 2;           // a symbolic link or reparse point
    static constexpr char kDirectoryLink = 3;  // Windows: a reparse point with the directory bit
    static constexpr char kKind = 3;           // the bits of the kind
    static constexpr char kHidden = 4;  // Windows, besides the kind: the hidden or system attribute

    FileFinder();
    ~FileFinder();
    FileFinder(const FileFinder&) = delete;
    FileFinder& operator=(const FileFinder&) = delete;

    // FOR TESTING ONLY: the walk lists open folders; tests/app_file_finder_test.cpp lists by
    // path. Lists directory + mask (joined as they are; directory ends in the separator).
    // Answers true when the listing holds at least one entry, the first of which is then
    // current; false when the directory cannot be listed, is empty, or directory is null. Used
    // on a closed finder.
    bool FindFirst(const char* directory, const char* mask = "*");
    // Lists every entry of an open folder; answers as the other form.
    bool FindFirst(const Folder& folder);
    // Makes the next entry current; false at the end of the listing.
    bool FindNext();
    // Releases the listing. Answers true when one was held.
    bool Close();
    // The current entry's name, NUL-terminated, without directory; valid until FindNext/Close.
    const char* Name() const;
    // True when the current entry is itself a directory (on POSIX a symbolic link never is; on
    // Windows the directory attribute decides, so a directory link or junction is one). Inline:
    // the walk asks it of every entry it renames.
    bool IsDirectory() const {
        return listing != nullptr && current < listingSize &&
               ((listing[current] & kKind) == kDirectory ||
                (listing[current] & kKind) == kDirectoryLink);
    }
    // True when the current entry is a symbolic link, junction or other reparse point: renamed
    // like any entry, never walked.
    bool IsLink() const {
        return listing != nullptr && current < listingSize &&
               ((listing[current] & kKind) == kLink ||
                (listing[current] & kKind) == kDirectoryLink);
    }
    // True when the listing marked the current entry hidden: on Windows its hidden or system
    // attribute (a name that begins with '.' is the walk's own test, on every platform).
    bool IsHidden() const {
        return listing != nullptr && current < listingSize && (listing[current] & kHidden) != 0;
    }
    // True when the listing holds an entry named exactly name (byte for byte). Reads the whole
    // listing, unless IndexNames made an index.
    bool Contains(const char* name) const;
    // The listed name equal to name (byte for byte), as Contains finds it, or null. The pointer
    // stays valid, and tells the entry apart from the others, until Close.
    const char* Find(const char* name) const;
    // Indexes the listing's names, so that Contains answers in constant time: for the preview,
    // which asks it for every new name. Costs 8 bytes per entry. False when memory runs out
    // (Contains then reads the listing).
    bool IndexNames();
    // The listing's entries one by one, apart from the current one: the name at *cursor (0 for
    // the first), moving *cursor to the next; null at the end.
    const char* EntryName(int32_t* cursor) const;
    // True when the last FindFirst failed for the process's own limits (descriptors, memory)
    // rather than for the folder (gone, unreadable, empty).
    bool HitLimits() const { return limited; }
    // The current entry's file index as the listing told it (d_ino on POSIX: on the folder's
    // own device, the entry's inode, unless the entry is a mount point); 0 where not told.
    uint64_t FileIndex() const {
        return fileIndexes != nullptr && ordinal < entryCount ? fileIndexes[ordinal] : 0;
    }

private:
    // Adds one entry behind the others, growing the listing to twice the needed size. Answers
    // false, listing unchanged, when memory runs out or the listing would pass 2 GiB.
    bool AppendEntry(const char* name, int32_t nameLength, char kind, uint64_t fileIndex = 0);
    // Ends FindFirst once the platform's listing is read: the first entry becomes current.
    // Answers false, holding nothing, for an empty listing or one that ran out of memory
    // (complete false), which is not delivered in part.
    bool StartDelivery(bool complete);

    // The listing: per entry one kind byte, then the name and its NUL, packed one after the
    // other.
    char* listing;              // owned, C heap, or null when no listing is held
    int32_t listingSize;        // bytes used in listing
    int32_t listingCapacity;    // bytes allocated for listing
    int32_t current;            // offset of the current entry's kind byte
    bool limited;               // the last FindFirst failed for want of descriptors or memory
    uint32_t* index;            // IndexNames: slots of entry offset + 1 (0 empty), C heap, or null
    uint32_t indexMask;         // slots in index, less one (a power of two, less one)
    uint64_t* fileIndexes;      // each entry's file index in listing order, C heap, or null
    int32_t entryCount;         // entries in the listing
    int32_t fileIndexCapacity;  // entries fileIndexes has room for
    int32_t ordinal;            // the current entry's place in the listing order
};

// The hash of a NUL-terminated name: of the listing's index, and of the preview's slots.
uint32_t NameHash(const char* name);

// True when toName in folder to is fromName of folder from itself, in other letters, as a file
// system that ignores letter case answers: the same folder, names that differ in letter case
// alone, toName no entry of listing (from's) in its own right, and both names finding one entry.
// On a case-sensitive file system 'a' and 'A' may be two hard links of one file: two entries.
bool IsSameEntryInOtherLetters(const Folder& from, const char* fromName, const Folder& to,
                               const char* toName, const FileFinder& listing);

#endif  // RXMOVE_APP_FILE_FINDER_H
