// journal.cpp -- writing and reading the journals of runs (journal.h).
// Tests: tests/app_journal_test.cpp and tests/e2e_undo_test.cpp.
#include "undo/journal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_finder.h"
#include "platform/name_rules.h"
#include "walk/new_name.h"

namespace {

const char kMagic[8] = {'r', 'x', 'm', 'v', 'j', 'n', 'l', '2'};
const int32_t kHeaderSize = 60;  // up to the start folder's path
const int32_t kFolderHead = 12;  // a folder entry up to its name
const int32_t kRecordHead = 52;  // a rename entry up to its names
const int32_t kSealSize = 4;
const uint32_t kRecordSeal = 0x5258554eu;
const int64_t kLostAt = 48;
const int64_t kClosedAt = 9;
// The mapping's room for entries at first; it doubles when full, as far as the disk allows.
const int64_t kFirstMapping = 256 * 1024;
const int64_t kPage = 4096;
const int64_t kResident = 512 * 1024;  // the journal's bytes the process keeps in memory
// "<volume>-<index>-": 16 hexadecimal digits each; then a number of 10 decimal digits.
const int32_t kPrefixLength = 34;
const int32_t kNameLength = kPrefixLength + 10;

void Put32(char* at, uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}
void Put64(char* at, uint64_t value) {
    std::memcpy(at, &value, sizeof value);
}
uint32_t Get32(const char* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
uint64_t Get64(const char* at) {
    uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// True when name (length bytes) is one plain name: no separator, no NUL, not "", "." or "..".
bool IsOneName(const char* name, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        if (IsPathSeparator(name[i]) || name[i] == '\0') {
            return false;
        }
    }
    return IsPlainLastName(name, length);
}

}  // namespace

int32_t LastNameAt(const char* place, int32_t length) {
    int32_t at = length - 1;  // the last name's NUL
    while (at > 0 && place[at - 1] != '\0') {
        --at;
    }
    return at;
}

void JoinPlace(TextString* shown) {
    shown->data[--shown->length] = '\0';
    for (int32_t i = 0; i < shown->length; ++i) {
        shown->data[i] = shown->data[i] == '\0' ? kPathSeparator[0] : shown->data[i];
    }
}

bool AppendPlace(TextString* path, const char* name, int32_t length) {
    // The steps as the walk follows them (FollowSteps): a name goes on, ".." takes one off.
    struct Steps {
        TextString* path;
        bool Up() {
            if (path->length == 0) {
                return false;
            }
            path->length = LastNameAt(path->data, path->length);
            path->data[path->length] = '\0';
            return true;
        }
        bool Down(const char* step, int32_t stepLength) {
            return path->Append(step, stepLength) && path->Append("\0", 1);
        }
    } steps{path};
    return FollowSteps(name, length, false, steps);
}

void JournalName(const FolderId& start, uint32_t sequence, char* name) {
    std::snprintf(name, 48, "%016llx-%016llx-%010u", static_cast<unsigned long long>(start.volume),
                  static_cast<unsigned long long>(start.index), sequence);
}

int32_t FindJournals(const Folder& state, const FolderId& start, uint32_t** sequences) {
    *sequences = nullptr;
    char prefix[48];
    JournalName(start, 0, prefix);
    FileFinder finder;
    int32_t count = 0;
    int32_t capacity = 0;
    for (bool more = finder.FindFirst(state); more; more = finder.FindNext()) {
        const char* name = finder.Name();
        if (std::strncmp(name, prefix, kPrefixLength) != 0 ||
            std::strlen(name) != static_cast<size_t>(kNameLength)) {
            continue;
        }
        uint32_t sequence = 0;
        bool number = true;
        for (int32_t i = kPrefixLength; i < kNameLength && number; ++i) {
            number = name[i] >= '0' && name[i] <= '9' && sequence <= (UINT32_MAX - 9) / 10;
            sequence = sequence * 10 + static_cast<uint32_t>(name[i] - '0');
        }
        if (!number) {
            continue;
        }
        if (count == capacity) {
            capacity = capacity == 0 ? 32 : capacity * 2;
            uint32_t* bigger = static_cast<uint32_t*>(
                std::realloc(*sequences, static_cast<size_t>(capacity) * sizeof **sequences));
            if (bigger == nullptr) {
                std::free(*sequences);
                *sequences = nullptr;
                return -1;
            }
            *sequences = bigger;
        }
        (*sequences)[count++] = sequence;
    }
    std::sort(*sequences, *sequences + count, [](uint32_t a, uint32_t b) { return a > b; });
    return count;
}

bool ReadJournalHeader(const char* contents, int64_t size, JournalHeader* header) {
    if (size < kHeaderSize || std::memcmp(contents, kMagic, sizeof kMagic) != 0) {
        return false;
    }
    const uint32_t pathLength = Get32(contents + 56);
    if (pathLength > static_cast<uint64_t>(size - kHeaderSize)) {
        return false;
    }
    header->state = contents[kJournalStateAt];
    header->closed = contents[kClosedAt] != 0;
    header->start = FolderId{Get64(contents + 16), Get64(contents + 24)};
    header->started = Get64(contents + 32);
    header->startBorn = Get64(contents + 40);
    header->startGeneration = Get32(contents + 12);
    header->lost = static_cast<int64_t>(Get64(contents + kLostAt));
    header->path = contents + kHeaderSize;
    header->pathLength = static_cast<int32_t>(pathLength);
    header->entries = kHeaderSize + int64_t{pathLength};
    return header->state >= kJournalToUndo && header->state <= kJournalPending && header->lost >= 0;
}

bool ReadJournalEntry(const char* contents, int64_t size, int64_t* offset, int32_t folders,
                      JournalEntry* entry) {
    const int64_t left = size - *offset;
    if (left < kFolderHead + kSealSize) {
        return false;
    }
    const char* at = contents + *offset;
    const uint32_t entrySize = Get32(at);
    if (entrySize > left || entrySize < kFolderHead + kSealSize ||
        Get32(at + entrySize - kSealSize) != (entrySize ^ kRecordSeal)) {
        return false;
    }
    entry->isFolder = at[4] == 'F';
    if (entry->isFolder) {
        entry->parent = static_cast<int32_t>(Get32(at + 8));
        entry->name = at + kFolderHead;
        entry->nameLength = static_cast<int32_t>(entrySize - kFolderHead - kSealSize);
        if (entry->parent < 0 || entry->parent > folders ||
            !IsOneName(entry->name, entry->nameLength)) {
            return false;
        }
        *offset += entrySize;
        return true;
    }
    const uint32_t oldLength = entrySize >= kRecordHead + kSealSize ? Get32(at + 48) : 0;
    if (at[4] != 'R' || entrySize < kRecordHead + kSealSize ||
        oldLength > entrySize - kRecordHead - kSealSize) {
        return false;
    }
    entry->failed = at[5] != 0;
    entry->putBack = at[kRecordPutBackAt] != 0;
    entry->who.birthUntold = at[7] != 0;
    entry->from = static_cast<int32_t>(Get32(at + 8));
    entry->to = static_cast<int32_t>(Get32(at + 12));
    entry->who.id = FolderId{Get64(at + 16), Get64(at + 24)};
    entry->who.born = Get64(at + 32);
    entry->who.modified = Get64(at + 40);
    entry->name = at + kRecordHead;
    entry->nameLength = static_cast<int32_t>(oldLength);
    entry->newName = entry->name + oldLength;
    entry->newNameLength = static_cast<int32_t>(entrySize - kRecordHead - kSealSize - oldLength);
    if (entry->from < 0 || entry->from > folders || entry->to < 0 || entry->to > folders ||
        !IsOneName(entry->name, entry->nameLength) ||
        !IsOneName(entry->newName, entry->newNameLength)) {
        return false;
    }
    *offset += entrySize;
    return true;
}

Journal::Journal()
    : open(false),
      cutShort(false),
      started(0),
      startBorn(0),
      startGeneration(0),
      stateId{0, 0},
      startId{0, 0},
      name{},
      mapping(nullptr),
      mapped(0),
      size(0),
      lastRecord(-1),
      lost(0),
      forgotten(0),
      parents(nullptr),
      folders(0),
      capacity(0),
      memoFolder(-1),
      memoName("", 0),
      memoAnswer(-1) {}

Journal::~Journal() {
    Close();
}

bool Journal::Open(const FolderId& id, uint64_t born, uint32_t generation) {
    Close();
    startId = id;
    startBorn = born;
    startGeneration = generation;
    started = FileSystemNow();
    Folder state;
    open = state.OpenStateFolder(true) && state.Identify(&stateId);
    return open;
}

bool Journal::StateFolder(FolderId* id) const {
    *id = stateId;
    return open;
}

bool Journal::Create() {
    Folder state;
    uint32_t* sequences = nullptr;
    const int32_t count =
        state.OpenStateFolder(true) ? FindJournals(state, startId, &sequences) : -1;
    if (count < 0) {
        return false;
    }
    // The next number; one made meanwhile by another run takes it, then the one after.
    StateFile file;
    uint32_t next = count > 0 ? sequences[0] + 1 : 1;
    for (int32_t attempt = 0; attempt < 100 && !file.IsOpen() && next < 4000000000u; ++attempt) {
        JournalName(startId, next, name);
        if (!file.Create(state, name)) {
            ++next;
        }
    }
    // The oldest go, so that this one and the newest kJournalsKept - 1 before it stay.
    for (int32_t i = kJournalsKept - 1; file.IsOpen() && i < count; ++i) {
        char old[48];
        JournalName(startId, sequences[i], old);
        StateFile::Remove(state, old);
    }
    std::free(sequences);
    TextString path;
    if (!CurrentFolderPath(&path)) {
        path.Assign("", 0);
    }
    // As much room as the disk gives, down to the header and one page: a journal that cannot
    // hold its header stays empty, and the undo then says it cannot be read.
    const int64_t headerSize = kHeaderSize + int64_t{path.length};
    mapping = nullptr;
    for (mapped = headerSize + kFirstMapping; file.IsOpen() && path.data != nullptr;
         mapped = std::max(headerSize + kPage, mapped / 2)) {
        mapping = file.Map(mapped);
        if (mapping != nullptr || mapped == headerSize + kPage) {
            break;
        }
    }
    if (mapping == nullptr) {
        mapped = 0;
        return false;
    }
    std::memcpy(mapping, kMagic, sizeof kMagic);
    Put64(mapping + 16, startId.volume);
    Put64(mapping + 24, startId.index);
    Put64(mapping + 32, started);
    Put64(mapping + 40, startBorn);
    Put32(mapping + 12, startGeneration);
    Put32(mapping + 56, static_cast<uint32_t>(path.length));
    std::memcpy(mapping + kHeaderSize, path.data, static_cast<size_t>(path.length));
    size = headerSize;
    forgotten = kPage;  // the header's page stays
    return true;
}

bool Journal::Grow(int64_t needed) {
    // The file is opened again by its name, as itself, for the moment of the growth only. The
    // new mapping is made before the old one goes, so that a disk too full for it leaves the
    // journal as it was: twice the size, or failing that the least that holds the entry.
    Folder state;
    StateFile file;
    if (!state.OpenStateFolder(false) || !file.Open(state, name)) {
        return false;
    }
    int64_t grown = mapped * 2;
    while (grown < needed) {
        grown *= 2;
    }
    const int64_t least = (needed + kPage - 1) / kPage * kPage;
    char* bigger = file.Map(grown);
    if (bigger == nullptr) {
        bigger = file.Map(grown = least);
    }
    if (bigger == nullptr) {
        file.Truncate(mapped);  // what a failed growth may have added goes
        return false;
    }
    StateFile::Unmap(mapping, mapped);
    mapping = bigger;
    mapped = grown;
    return true;
}

char* Journal::Room(int64_t entrySize) {
    if (!open || cutShort || (mapping == nullptr && !Create()) ||
        (size + entrySize > mapped && !Grow(size + entrySize))) {
        cutShort = true;
        return nullptr;
    }
    // The size goes first and the seal last (Seal): a reader finds an entry the process was
    // killed in the middle of as one that is not whole, and the bytes after it all zero.
    char* at = mapping + size;
    Put32(at, static_cast<uint32_t>(entrySize));
    std::atomic_signal_fence(std::memory_order_release);
    return at;
}

void Journal::Seal(char* at, int64_t entrySize) {
    std::atomic_signal_fence(std::memory_order_release);
    Put32(at + entrySize - kSealSize, static_cast<uint32_t>(entrySize) ^ kRecordSeal);
    size += entrySize;
    // The entries written are the file's: every kResident bytes the process lets their pages
    // go, so that its memory holds the journal's last pages, not the whole journal.
    if (size - forgotten >= 2 * kResident) {
        StateFile::Forget(mapping + forgotten, size - kResident - forgotten);
        forgotten = size - kResident;
    }
}

int32_t Journal::WriteFolder(int32_t parent, const char* folderName, int32_t length) {
    if (folders == capacity) {
        const int32_t grown = capacity == 0 ? 64 : capacity * 2;
        int32_t* bigger = static_cast<int32_t*>(
            std::realloc(parents, static_cast<size_t>(grown) * sizeof *parents));
        if (bigger == nullptr) {
            cutShort = true;
            return -1;
        }
        parents = bigger;
        capacity = grown;
    }
    const int64_t entrySize = int64_t{kFolderHead} + length + kSealSize;
    char* at = Room(entrySize);
    if (at == nullptr) {
        return -1;
    }
    at[4] = 'F';
    Put32(at + 8, static_cast<uint32_t>(parent));
    std::memcpy(at + kFolderHead, folderName, static_cast<size_t>(length));
    Seal(at, entrySize);
    parents[folders++] = parent;
    return folders;
}

int32_t Journal::FolderAt(int32_t folder, const char* steps, int32_t length) {
    if (!open || cutShort || folder < 0) {
        return -1;
    }
    if (folder == memoFolder && memoAnswer >= 0 && memoName.length == length &&
        std::memcmp(memoName.data, steps, static_cast<size_t>(length)) == 0) {
        return memoAnswer;
    }
    const int32_t asked = folder;
    // The steps as every path below the start is followed: ".." to the folder above, never
    // above the start (0); a name to its folder, written now if it is new.
    struct Steps {
        Journal& journal;
        int32_t folder;
        bool Up() {
            folder = folder == 0 ? -1 : journal.parents[folder - 1];
            return folder >= 0;
        }
        bool Down(const char* name, int32_t nameLength) {
            folder = IsOneName(name, nameLength) ? journal.WriteFolder(folder, name, nameLength)
                                                 : -1;
            return folder >= 0;
        }
    } walk{*this, folder};
    folder = FollowSteps(steps, length, false, walk) ? walk.folder : -1;
    memoAnswer = -1;
    if (folder >= 0 && memoName.Assign(steps, length)) {
        memoFolder = asked;
        memoAnswer = folder;
    }
    return folder;
}

bool Journal::Record(const EntryIdentity& who, int32_t from, const char* oldName, int32_t oldLength,
                     int32_t to, const char* newName, int32_t newLength) {
    // Copied into the mapping: once there the entry is the kernel's, whatever happens to the
    // process next.
    const int64_t entrySize = int64_t{kRecordHead} + oldLength + newLength + kSealSize;
    char* at = from < 0 || to < 0 ? nullptr : Room(entrySize);
    if (at == nullptr) {
        Lose();
        return false;
    }
    at[4] = 'R';
    at[5] = 0;
    at[kRecordPutBackAt] = 0;
    at[7] = who.birthUntold ? 1 : 0;
    Put32(at + 8, static_cast<uint32_t>(from));
    Put32(at + 12, static_cast<uint32_t>(to));
    Put64(at + 16, who.id.volume);
    Put64(at + 24, who.id.index);
    Put64(at + 32, who.born);
    Put64(at + 40, who.modified);
    Put32(at + 48, static_cast<uint32_t>(oldLength));
    std::memcpy(at + kRecordHead, oldName, static_cast<size_t>(oldLength));
    std::memcpy(at + kRecordHead + oldLength, newName, static_cast<size_t>(newLength));
    lastRecord = size;
    Seal(at, entrySize);
    return true;
}

bool Journal::Record(const FolderId& entry, uint64_t born, const char* fromPlace,
                     int32_t fromLength, const char* toPlace, int32_t toLength) {
    // Each place's folders, one name at a time from the start folder.
    int32_t folders[2] = {0, 0};
    const char* places[2] = {fromPlace, toPlace};
    const int32_t lengths[2] = {fromLength, toLength};
    int32_t lastAt[2] = {0, 0};
    for (int32_t i = 0; i < 2; ++i) {
        if (lengths[i] < 2 || places[i][lengths[i] - 1] != '\0') {
            Lose();
            return false;
        }
        lastAt[i] = LastNameAt(places[i], lengths[i]);
        for (int32_t at = 0; at < lastAt[i] && folders[i] >= 0;) {
            const int32_t nameLength = static_cast<int32_t>(std::strlen(places[i] + at));
            folders[i] = nameLength == 0 || !IsOneName(places[i] + at, nameLength)
                             ? -1
                             : WriteFolder(folders[i], places[i] + at, nameLength);
            at += nameLength + 1;
        }
    }
    for (int32_t i = 0; i < 2; ++i) {
        if (!IsOneName(places[i] + lastAt[i], lengths[i] - lastAt[i] - 1)) {
            folders[i] = -1;
        }
    }
    const EntryIdentity who = {entry, born, 0, false};
    return Record(who, folders[0], fromPlace + lastAt[0], fromLength - lastAt[0] - 1, folders[1],
                  toPlace + lastAt[1], toLength - lastAt[1] - 1);
}

void Journal::Lose() {
    if (!open || !triesUnrecorded) {
        return;
    }
    // A run whose first rename is lost still leaves a journal that says so: without one, the
    // undo would take the run before for this one.
    if (mapping == nullptr && !cutShort && !Create()) {
        mapping = nullptr;
    }
    cutShort = true;
    ++lost;
    if (mapping != nullptr) {
        Put64(mapping + kLostAt, static_cast<uint64_t>(lost));
    }
}

void Journal::Failed() {
    if (mapping != nullptr && lastRecord >= 0) {
        mapping[lastRecord + 5] = 1;
    }
}

void Journal::Close() {
    if (mapping != nullptr) {
        // Marked closed, and the zero bytes behind the last entry go (once the mapping is
        // released, as Windows wants it); where that fails the reader stops at them.
        mapping[kClosedAt] = 1;
        StateFile::Unmap(mapping, mapped);
        Folder state;
        StateFile file;
        if (state.OpenStateFolder(false) && file.Open(state, name)) {
            file.Truncate(size);
        }
    }
    open = false;
    cutShort = false;
    mapping = nullptr;
    mapped = 0;
    size = 0;
    lastRecord = -1;
    lost = 0;
    forgotten = 0;
    std::free(parents);
    parents = nullptr;
    folders = 0;
    capacity = 0;
    memoFolder = -1;
    memoAnswer = -1;
}
