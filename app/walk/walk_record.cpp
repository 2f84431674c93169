// walk_record.cpp -- the hash set of folders walked and entries moved in one run of the walk.
// Tests: tests/app_walk_record_test.cpp and the end-to-end tests.
#include "walk/walk_record.h"

#include <cstdlib>
#include <cstring>

namespace {

// Grows a C-heap array to at least needed elements, doubling; answers false, unchanged, when
// memory runs out or the size would pass 2^31 elements.
template <typename T>
bool GrowArray(T** array, uint32_t* capacity, uint64_t needed) {
    // Enough room already means no call to realloc, so the array stays where it is.
    if (needed <= *capacity) {
        return true;
    }
    // Sizes are counted in 64 bits so that doubling cannot wrap before the limit is checked. An
    // empty array asked for 65 elements starts at 64 and gets 128.
    uint64_t grown = *capacity == 0 ? 64 : uint64_t{*capacity} * 2;
    while (grown < needed) {
        grown *= 2;
    }
    if (grown > (uint64_t{1} << 31)) {
        return false;
    }
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated, and the caller must still own it. The elements are moved as raw bytes, so T must
    // be trivially copyable.
    T* bigger = static_cast<T*>(std::realloc(*array, static_cast<size_t>(grown) * sizeof(T)));
    if (bigger == nullptr) {
        return false;
    }
    *array = bigger;
    *capacity = static_cast<uint32_t>(grown);
    return true;
}

}  // namespace

WalkRecord::WalkRecord()
    : keys(nullptr),
      count(0),
      keyCapacity(0),
      slots(nullptr),
      slotCount(0),
      names(nullptr),
      namesSize(0),
      namesCapacity(0) {}

WalkRecord::~WalkRecord() {
    std::free(keys);
    std::free(slots);
    std::free(names);
}

uint32_t WalkRecord::Hash(const FolderId& folder, const char* name, int32_t nameLength) {
    // FNV-1a over the folder id's 16 bytes and the name.
    uint32_t hash = 2166136261u;
    const auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 16777619u;
    };
    // Taking the bytes by shifts makes the hash independent of the machine's byte order.
    for (int shift = 0; shift < 64; shift += 8) {
        mix(static_cast<unsigned char>(folder.volume >> shift));
        mix(static_cast<unsigned char>(folder.index >> shift));
    }
    for (int32_t i = 0; i < nameLength; ++i) {
        mix(static_cast<unsigned char>(name[i]));
    }
    return hash;
}

// Needs a slot table: callers first check that count is not 0 or call Reserve. The probe ends
// because at least half the slots are empty. With 128 slots, hash 130 starts at slot 2 and goes on
// to 3 if another key is there; after slot 127 it wraps to 0.
uint32_t WalkRecord::Find(uint32_t hash, const FolderId& folder, const char* name,
                          int32_t nameLength) const {
    const uint32_t mask = slotCount - 1;
    for (uint32_t slot = hash & mask;; slot = (slot + 1) & mask) {
        if (slots[slot] == 0) {
            return slot;
        }
        const Key& key = keys[slots[slot] - 1];
        // The stored hash rules out most other keys cheaply; folder and name decide, since
        // different keys can share a hash.
        if (key.hash == hash && key.folder == folder && key.nameLength == nameLength &&
            (nameLength == 0 ||
             std::memcmp(names + key.nameOffset, name, static_cast<size_t>(nameLength)) == 0)) {
            return slot;
        }
    }
}

bool WalkRecord::GrowSlots() {
    const uint64_t grown = slotCount == 0 ? 128 : uint64_t{slotCount} * 2;
    if (grown > (uint64_t{1} << 31)) {
        return false;
    }
    // calloc's zeros mark every slot empty. The old table is freed only after this succeeds, so a
    // failure leaves the set usable.
    uint32_t* bigger = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(grown), 4));
    if (bigger == nullptr) {
        return false;
    }
    std::free(slots);
    slots = bigger;
    slotCount = static_cast<uint32_t>(grown);
    const uint32_t mask = slotCount - 1;
    // The keys are distinct, so each takes the first empty slot on its probe path with no
    // comparison.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t slot = keys[i].hash & mask;
        while (slots[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        slots[slot] = i + 1;
    }
    return true;
}

bool WalkRecord::Reserve(int32_t nameLength, uint32_t more) {
    if (nameLength < 0) {
        return false;
    }
    // At most half the slots in use keeps the probes short.
    while ((uint64_t{count} + more) * 2 > slotCount) {
        if (!GrowSlots()) {
            return false;
        }
    }
    return GrowArray(&keys, &keyCapacity, uint64_t{count} + more) &&
           GrowArray(&names, &namesCapacity, uint64_t{namesSize} + uint64_t(nameLength));
}

bool WalkRecord::Add(const FolderId& folder, const char* name, int32_t nameLength) {
    // Reserving comes before Find because growth moves keys to other slots, and because an empty
    // set may have no table to probe.
    if (!Reserve(nameLength)) {
        return false;
    }
    const uint32_t hash = Hash(folder, name, nameLength);
    const uint32_t slot = Find(hash, folder, name, nameLength);
    if (slots[slot] != 0) {
        return false;
    }
    if (nameLength > 0) {  // a folder's key has no name, and names may not be allocated yet
        std::memcpy(names + namesSize, name, static_cast<size_t>(nameLength));
    }
    // The name is kept as an offset, since growing names can move its bytes.
    keys[count] = Key{folder, hash, namesSize, nameLength, 0};
    namesSize += static_cast<uint32_t>(nameLength);
    ++count;
    slots[slot] = count;
    return true;
}

bool WalkRecord::Contains(const FolderId& folder, const char* name, int32_t nameLength) const {
    if (count == 0) {
        return false;
    }
    return slots[Find(Hash(folder, name, nameLength), folder, name, nameLength)] != 0;
}

bool WalkRecord::Set(const FolderId& folder, const char* name, int32_t nameLength, uint32_t value) {
    if (count > 0) {
        const uint32_t slot = Find(Hash(folder, name, nameLength), folder, name, nameLength);
        if (slots[slot] != 0) {
            keys[slots[slot] - 1].value = value;
            return true;
        }
    }
    // The lookup above has ruled out a duplicate, so false here means that no room could be made.
    if (!Add(folder, name, nameLength)) {
        return false;
    }
    keys[count - 1].value = value;
    return true;
}

bool WalkRecord::Get(const FolderId& folder, const char* name, int32_t nameLength,
                     uint32_t* value) const {
    if (count == 0) {
        return false;
    }
    const uint32_t slot = Find(Hash(folder, name, nameLength), folder, name, nameLength);
    // On a miss, *value is left untouched.
    if (slots[slot] == 0) {
        return false;
    }
    *value = keys[slots[slot] - 1].value;
    return true;
}

bool RecordFoldersAbove(const Folder& start, const FolderId& startId, WalkRecord* above,
                        WalkRecord* also) {
    // Starting from startId lets a start that is itself the root end at the first step, with
    // nothing added.
    FolderId previous = startId;
    for (int32_t levels = 1;; ++levels) {
        FolderId id;
        const FolderOpen told = start.IdentifyAbove(levels, &id);
        if (told == FolderOpen::kUnavailable || (told == FolderOpen::kOpened && id == previous)) {
            return true;  // the root, or as far as the platform tells
        }
        // Add answers false both for a folder already held and for lack of memory; the Contains
        // calls below tell the two apart.
        if (told == FolderOpen::kNoResources || !above->Add(id, "", 0) ||
            (also != nullptr && !also->Add(id, "", 0))) {
            return above->Contains(id, "", 0) && (also == nullptr || also->Contains(id, "", 0));
        }
        previous = id;
    }
}
