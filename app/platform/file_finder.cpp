// file_finder.cpp -- the platform-neutral half of FileFinder: the packed listing that FindFirst
// fills (file_finder_posix.cpp, file_finder_win32.cpp), the stepping through it and the look-up
// by name.
// Tests: tests/app_file_finder_test.cpp and the end-to-end tests.
#include "platform/file_finder.h"

#include <cstdlib>
#include <cstring>

#include "platform/folder.h"
#include "platform/name_rules.h"
#include "platform/state_file.h"

namespace {
StateRefusal lastStateRefusal = StateRefusal::kNone;
}  // namespace

StateRefusal LastStateRefusal() {
    return lastStateRefusal;
}

void SetStateRefusal(StateRefusal refusal) {
    lastStateRefusal = refusal;
}

FileFinder::FileFinder()
    : listing(nullptr),
      listingSize(0),
      listingCapacity(0),
      current(0),
      limited(false),
      index(nullptr),
      indexMask(0),
      fileIndexes(nullptr),
      entryCount(0),
      fileIndexCapacity(0),
      ordinal(0) {}

FileFinder::~FileFinder() {
    if (listing != nullptr) {
        Close();
    }
}

bool FileFinder::AppendEntry(const char* name, int32_t nameLength, char kind, uint64_t fileIndex) {
    // Kind byte, name, NUL. Sizes stay far below 2 GiB in practice (a million entries of 255
    // bytes is 256 MiB); the check keeps the int32_t arithmetic honest beyond that.
    const int64_t needed = int64_t{listingSize} + nameLength + 2;
    if (nameLength < 0 || needed > INT32_MAX) {
        return false;
    }
    if (needed > listingCapacity) {
        // Doubling keeps the copying linear in the listing's size: a folder of 100,000 entries
        // costs about 20 reallocations.
        int64_t grown = needed * 2;
        if (grown > INT32_MAX) {
            grown = INT32_MAX;
        }
        char* bigger = static_cast<char*>(std::realloc(listing, static_cast<size_t>(grown)));
        if (bigger == nullptr) {
            return false;
        }
        listing = bigger;
        listingCapacity = static_cast<int32_t>(grown);
    }
    // The file indexes beside, in an array of their own that grows by doubling too.
    // (Each entry takes at least 3 bytes of a listing below 2 GiB: the count cannot overflow.)
    if (entryCount == fileIndexCapacity) {
        const int32_t grown = entryCount == 0 ? 64 : entryCount * 2;
        uint64_t* bigger = static_cast<uint64_t*>(
            std::realloc(fileIndexes, static_cast<size_t>(grown) * sizeof *fileIndexes));
        if (bigger == nullptr) {
            return false;
        }
        fileIndexes = bigger;
        fileIndexCapacity = grown;
    }
    fileIndexes[entryCount++] = fileIndex;
    char* entry = listing + listingSize;
    entry[0] = kind;
    std::memcpy(entry + 1, name, static_cast<size_t>(nameLength));
    entry[1 + nameLength] = '\0';
    listingSize = static_cast<int32_t>(needed);
    return true;
}

bool FileFinder::StartDelivery(bool complete) {
    // A listing cut short by want of memory would make the walk skip the entries it lost without
    // a word; the whole directory is skipped instead, as one that cannot be listed.
    if (!complete || listingSize == 0) {
        Close();
        limited = !complete;
        return false;
    }
    current = 0;
    ordinal = 0;
    return true;
}

bool FileFinder::FindNext() {
    if (listing == nullptr || current >= listingSize) {
        return false;
    }
    // Step over the kind byte, the name and its NUL.
    const int32_t next = current + 1 + static_cast<int32_t>(std::strlen(listing + current + 1)) + 1;
    if (next >= listingSize) {
        current = listingSize;
        return false;
    }
    current = next;
    ++ordinal;
    return true;
}

bool FileFinder::Close() {
    const bool held = listing != nullptr;
    std::free(listing);
    std::free(index);
    std::free(fileIndexes);
    listing = nullptr;
    index = nullptr;
    fileIndexes = nullptr;
    entryCount = 0;
    fileIndexCapacity = 0;
    ordinal = 0;
    indexMask = 0;
    listingSize = 0;
    listingCapacity = 0;
    current = 0;
    return held;
}

const char* FileFinder::Name() const {
    if (listing == nullptr || current >= listingSize) {
        return "";
    }
    return listing + current + 1;
}

uint32_t NameHash(const char* name) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (; *name != '\0'; ++name) {
        hash = (hash ^ static_cast<unsigned char>(*name)) * 16777619u;
    }
    return hash;
}

bool FileFinder::IndexNames() {
    if (index != nullptr || listing == nullptr) {
        return index != nullptr;
    }
    int32_t entries = 0;
    for (int32_t cursor = 0; EntryName(&cursor) != nullptr;) {
        ++entries;
    }
    uint32_t slots = 16;
    while (slots < static_cast<uint32_t>(entries) * 2) {  // at most half full
        slots *= 2;
    }
    index = static_cast<uint32_t*>(std::calloc(slots, sizeof *index));
    if (index == nullptr) {
        return false;
    }
    indexMask = slots - 1;
    for (int32_t cursor = 0; cursor < listingSize;) {
        const int32_t at = cursor;
        const char* name = EntryName(&cursor);
        uint32_t slot = NameHash(name) & indexMask;
        while (index[slot] != 0) {
            slot = (slot + 1) & indexMask;
        }
        index[slot] = static_cast<uint32_t>(at) + 1;
    }
    return true;
}

const char* FileFinder::EntryName(int32_t* cursor) const {
    if (listing == nullptr || *cursor < 0 || *cursor >= listingSize) {
        return nullptr;
    }
    const char* name = listing + *cursor + 1;
    *cursor += 1 + static_cast<int32_t>(std::strlen(name)) + 1;
    return name;
}

bool IsSameEntryInOtherLetters(const Folder& from, const char* fromName, const Folder& to,
                               const char* toName, const FileFinder& listing) {
    FolderId fromId;
    FolderId toId;
    EntryStatus entry;
    EntryStatus target;
    return NamesDifferOnlyInCase(fromName, toName) && !listing.Contains(toName) &&
           from.Identify(&fromId) && to.Identify(&toId) && fromId == toId &&
           from.LookUp(fromName, &entry) && to.LookUp(toName, &target) && entry.id == target.id;
}

bool FileFinder::Contains(const char* name) const {
    return Find(name) != nullptr;
}

const char* FileFinder::Find(const char* name) const {
    if (index != nullptr) {
        for (uint32_t slot = NameHash(name) & indexMask; index[slot] != 0;
             slot = (slot + 1) & indexMask) {
            const char* listed = listing + index[slot];  // offset + 1: the name
            if (std::strcmp(listed, name) == 0) {
                return listed;
            }
        }
        return nullptr;
    }
    int32_t cursor = 0;
    while (const char* entryName = EntryName(&cursor)) {
        if (std::strcmp(entryName, name) == 0) {
            return entryName;
        }
    }
    return nullptr;
}
