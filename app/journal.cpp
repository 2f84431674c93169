// journal.cpp -- writing and reading the journals of runs (journal.h).
// Tests: tests/app_journal_test.cpp and tests/e2e_undo_test.cpp.
#include "journal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "new_name.h"

namespace {

// Writes a run's renames into a memory-mapped file and parses such files back. Both forms of
// Journal::Record get their space from Room, which makes the file through Create at the first
// record and enlarges it through Grow; the places are copied in, then Seal writes the head and
// advances size. Failed can mark only the record sealed last, and Close cuts the file to size.
// ReadJournalHeader and ReadJournalRecord work on plain bytes with the same constants and offsets
// as the writer, so both sides have to change together.
const char kMagic[8] = {'r', 'x', 'm', 'v', 'j', 'n', 'l', '1'};
const int32_t kHeaderSize = 52;  // up to the start folder's path
const int32_t kRecordHead = 40;  // a record up to its places
const int32_t kSealSize = 4;
const uint32_t kRecordSeal = 0x5258554eu;
// The mapping's room for records at first; it doubles when full, up to the largest journal.
const int64_t kFirstMapping = 256 * 1024;
// 2^30 fits in an int32_t, the type the readers use for sizes and offsets.
const int64_t kLargestJournal = int64_t{1} << 30;
// "<volume>-<index>-": 16 hexadecimal digits each; then a number of 10 decimal digits.
const int32_t kPrefixLength = 34;
const int32_t kNameLength = kPrefixLength + 10;

// These four go through memcpy because records follow each other unpadded: after a 62-byte header
// and a 49-byte record the next one starts at offset 111, where a direct integer access would be
// misaligned.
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

// True when place (length bytes) is one or more plain names, each followed by a NUL.
bool IsPlace(const char* place, int32_t length) {
    // The NUL required at the end keeps the strlen below inside the place. The shortest place is
    // one byte and its NUL.
    if (length < 2 || place[length - 1] != '\0') {
        return false;
    }
    for (int32_t start = 0; start < length;) {
        const int32_t nameLength = static_cast<int32_t>(std::strlen(place + start));
        for (int32_t i = 0; i < nameLength; ++i) {
            if (IsPathSeparator(place[start + i])) {
                return false;
            }
        }
        if (!IsPlainLastName(place + start, nameLength)) {
            return false;
        }
        start += nameLength + 1;
    }
    return true;
}

}  // namespace

// Walks back from the final NUL to the one before it: for "a\0bc\0" (5 bytes) it answers 2, for a
// single name 0. An empty place would give -1, so callers rule it out first.
int32_t LastNameAt(const char* place, int32_t length) {
    int32_t at = length - 1;  // the last name's NUL
    while (at > 0 && place[at - 1] != '\0') {
        --at;
    }
    return at;
}

bool AppendPlace(TextString* path, const char* name, int32_t length) {
    // The steps as the walk follows them (FollowSteps): a name goes on, ".." takes one off.
    struct Steps {
        TextString* path;
        // Cuts the last name off: "a\0bc\0" goes from length 5 to 2. At the start folder there is
        // nothing to cut, and the whole call fails.
        bool Up() {
            if (path->length == 0) {
                return false;
            }
            path->length = LastNameAt(path->data, path->length);
            path->data[path->length] = '\0';
            return true;
        }
        // The NUL is appended as a counted byte, since a place's length includes the NUL of each
        // name.
        bool Down(const char* step, int32_t stepLength) {
            return path->Append(step, stepLength) && path->Append("\0", 1);
        }
    } steps{path};
    return FollowSteps(name, length, false, steps);
}

// The zero padding gives every name the same 44 characters, 45 bytes with the NUL, which
// FindJournals relies on when it compares lengths.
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
        // Sequence 0 serves only to build the prefix; the comparison stops before the digits.
        if (std::strncmp(name, prefix, kPrefixLength) != 0 ||
            std::strlen(name) != static_cast<size_t>(kNameLength)) {
            continue;
        }
        uint32_t sequence = 0;
        bool number = true;
        for (int32_t i = kPrefixLength; i < kNameLength && number; ++i) {
            // The bound is tested before the multiplication: at most 429496728 may be carried on,
            // so the largest number accepted is 4294967289 and the sum cannot wrap. A name beyond
            // it is skipped like one with a non-digit.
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
            // A failed realloc leaves the old block allocated, so it is freed here and the caller
            // gets null with the -1.
            if (bigger == nullptr) {
                std::free(*sequences);
                *sequences = nullptr;
                return -1;
            }
            *sequences = bigger;
        }
        (*sequences)[count++] = sequence;
    }
    // Descending order is part of the contract: Create takes element 0 as the highest number and
    // removes from the far end.
    std::sort(*sequences, *sequences + count, [](uint32_t a, uint32_t b) { return a > b; });
    return count;
}

bool ReadJournalHeader(const char* contents, int32_t size, JournalHeader* header) {
    if (size < kHeaderSize || std::memcmp(contents, kMagic, sizeof kMagic) != 0) {
        return false;
    }
    const uint32_t pathLength = Get32(contents + 48);
    // Compared as unsigned, so a damaged length with its top bit set is refused too. The
    // subtraction cannot go negative, as size was checked above.
    if (pathLength > static_cast<uint32_t>(size - kHeaderSize)) {
        return false;
    }
    header->undone = contents[kJournalUndoneAt] != 0;
    header->start = FolderId{Get64(contents + 16), Get64(contents + 24)};
    header->started = Get64(contents + 32);
    header->startBorn = Get64(contents + 40);
    // Points into contents, which must outlive the header; the same holds for a record's from and
    // to.
    header->path = contents + kHeaderSize;
    header->pathLength = static_cast<int32_t>(pathLength);
    header->records = kHeaderSize + static_cast<int32_t>(pathLength);
    return true;
}

bool ReadJournalRecord(const char* contents, int32_t size, int32_t* offset, JournalRecord* record) {
    const int32_t left = size - *offset;
    if (left < kRecordHead + kSealSize) {
        return false;
    }
    const char* at = contents + *offset;
    const uint32_t recordSize = Get32(at);
    const uint32_t fromLength = Get32(at + 32);
    const uint32_t toLength = Get32(at + 36);
    // The order of these tests matters. Both lengths are held to recordSize, itself at most left,
    // so their sum cannot wrap around to a false match; the equality then makes recordSize at
    // least 44, and only after that is the seal read. Zero bytes behind the last record give a
    // size of 0 and fail the equality.
    if (recordSize > static_cast<uint32_t>(left) || fromLength > recordSize ||
        toLength > recordSize || recordSize != kRecordHead + fromLength + toLength + kSealSize ||
        Get32(at + recordSize - kSealSize) != (recordSize ^ kRecordSeal)) {
        return false;
    }
    record->failed = at[4] != 0;
    record->entry = FolderId{Get64(at + 8), Get64(at + 16)};
    record->born = Get64(at + 24);
    record->from = at + kRecordHead;
    record->fromLength = static_cast<int32_t>(fromLength);
    record->to = record->from + fromLength;
    record->toLength = static_cast<int32_t>(toLength);
    // Checked before *offset moves, so a refused record leaves the offset where it was.
    if (!IsPlace(record->from, record->fromLength) || !IsPlace(record->to, record->toLength)) {
        return false;
    }
    *offset += static_cast<int32_t>(recordSize);
    return true;
}

Journal::Journal()
    : open(false),
      started(0),
      startBorn(0),
      stateId{0, 0},
      startId{0, 0},
      name{},
      mapping(nullptr),
      mapped(0),
      size(0),
      lastRecord(-1) {}

Journal::~Journal() {
    Close();
}

// Closing first finishes the file of an earlier run of this object.
bool Journal::Open(const FolderId& id, uint64_t born) {
    Close();
    startId = id;
    startBorn = born;
    started = FileSystemNow();
    Folder state;
    open = state.OpenStateFolder(true) && state.Identify(&stateId);
    return open;
}

// Fills *id even when it answers false, so the caller must look at the answer first.
bool Journal::StateFolder(FolderId* id) const {
    *id = stateId;
    return open;
}

bool Journal::Create() {
    Folder state;
    uint32_t* sequences = nullptr;
    // No state folder and no memory both end as -1; sequences is null in both cases, so returning
    // at once leaks nothing.
    const int32_t count =
        state.OpenStateFolder(true) ? FindJournals(state, startId, &sequences) : -1;
    if (count < 0) {
        return false;
    }
    // The next number; one made meanwhile by another run takes it, then the one after.
    StateFile file;
    uint32_t next = count > 0 ? sequences[0] + 1 : 1;
    // Stopping below 4000000000 keeps each new number within what FindJournals can read back.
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
    // Without a path the journal is still kept, with a path length of 0 in its header.
    if (!CurrentFolderPath(&path)) {
        path.Assign("", 0);
    }
    const int64_t headerSize = kHeaderSize + int64_t{path.length};
    mapped = headerSize + kFirstMapping;
    mapping = file.IsOpen() && path.data != nullptr ? file.Map(mapped) : nullptr;
    if (mapping == nullptr) {
        return false;
    }
    // Bytes 8 to 15, the undone mark among them, are not written here: they count on the new
    // file's bytes being zero.
    std::memcpy(mapping, kMagic, sizeof kMagic);
    Put64(mapping + 16, startId.volume);
    Put64(mapping + 24, startId.index);
    Put64(mapping + 32, started);
    Put64(mapping + 40, startBorn);
    Put32(mapping + 48, static_cast<uint32_t>(path.length));
    std::memcpy(mapping + kHeaderSize, path.data, static_cast<size_t>(path.length));
    size = headerSize;
    return true;
}

bool Journal::Grow(int64_t needed) {
    // The file is opened again by its name, as itself, for the moment of the growth only.
    Folder state;
    StateFile file;
    int64_t grown = mapped * 2;
    while (grown < needed) {
        grown *= 2;
    }
    // The limit applies to the doubled length, not to needed. Everything here is tried before the
    // old mapping is released, so a failure leaves it in place for Close to cut the file.
    if (grown > kLargestJournal || !state.OpenStateFolder(false) || !file.Open(state, name)) {
        return false;
    }
    // The mapping may move, so pointers from an earlier Room are dead after this; lastRecord is an
    // offset and stays valid.
    StateFile::Unmap(mapping, mapped);
    mapped = grown;
    mapping = file.Map(mapped);
    return mapping != nullptr;
}

// Does not advance size: until Seal runs, the space is not taken and a second call would answer
// the same bytes.
char* Journal::Room(int64_t recordSize) {
    if (!open || (mapping == nullptr && !Create()) ||
        (size + recordSize > mapped && !Grow(size + recordSize))) {
        Close();
        return nullptr;
    }
    return mapping + size;
}

// Expects at to be what Room just answered, since lastRecord is taken from size and not from at.
// Renaming "a" to "bc" in the start folder gives places of 2 and 3 bytes, a record of 40 + 2 + 3 +
// 4 = 49 bytes and a seal at byte 45.
void Journal::Seal(char* at, const FolderId& entry, uint64_t born, int32_t fromLength,
                   int32_t toLength) {
    // The seal goes last: a record the process was killed in the middle of has none, and the
    // reader stops there.
    const int64_t recordSize = int64_t{kRecordHead} + fromLength + toLength + kSealSize;
    Put32(at, static_cast<uint32_t>(recordSize));
    at[4] = 0;
    Put64(at + 8, entry.volume);
    Put64(at + 16, entry.index);
    Put64(at + 24, born);
    Put32(at + 32, static_cast<uint32_t>(fromLength));
    Put32(at + 36, static_cast<uint32_t>(toLength));
    Put32(at + recordSize - kSealSize, static_cast<uint32_t>(recordSize) ^ kRecordSeal);
    lastRecord = size;
    size += recordSize;
}

bool Journal::Record(const FolderId& entry, uint64_t born, const char* fromPlace,
                     int32_t fromLength, const char* toPlace, int32_t toLength) {
    // Copied into the mapping: once there the record is the kernel's, whatever happens to the
    // process next.
    char* at = Room(int64_t{kRecordHead} + fromLength + toLength + kSealSize);
    if (at == nullptr) {
        return false;
    }
    std::memcpy(at + kRecordHead, fromPlace, static_cast<size_t>(fromLength));
    std::memcpy(at + kRecordHead + fromLength, toPlace, static_cast<size_t>(toLength));
    Seal(at, entry, born, fromLength, toLength);
    return true;
}

bool Journal::Record(const Folder& folder, const FolderId& folderId, const FileFinder& listing,
                     const TextString& folderPath, const char* oldName, int32_t oldLength,
                     const char* newName, int32_t newLength, bool newHasFolder,
                     const EntryStatus* entry) {
    EntryStatus status;
    if (entry == nullptr && listing.FileIndex() != 0 && !listing.IsDirectory()) {
        status.id = FolderId{folderId.volume, listing.FileIndex()};
        status.born = 0;
        entry = &status;
    }
    // A failed look-up refuses this record alone; the journal stays open for later entries.
    if (!open || (entry == nullptr && !folder.LookUp(oldName, &status))) {
        return false;
    }
    entry = entry != nullptr ? entry : &status;
    if (!newHasFolder) {
        // Both places written straight into the mapping, the folder's place before each name.
        const int32_t pathLength = folderPath.length;
        // For folderPath "sub\0" (4 bytes), "a" and "bc" the places take 6 and 7 bytes and the
        // record 57.
        const int32_t fromLength = pathLength + oldLength + 1;
        const int32_t toLength = pathLength + newLength + 1;
        char* at = Room(int64_t{kRecordHead} + fromLength + toLength + kSealSize);
        if (at == nullptr) {
            return false;
        }
        char* place = at + kRecordHead;
        // The loop variable hides the member name. The length is chosen by comparing pointers, so
        // oldName and newName must not be the same pointer with different lengths.
        for (const char* name : {oldName, newName}) {
            const int32_t length = name == oldName ? oldLength : newLength;
            // In the start folder the place is empty and there may be no data to copy from.
            if (pathLength > 0) {
                std::memcpy(place, folderPath.data, static_cast<size_t>(pathLength));
            }
            std::memcpy(place + pathLength, name, static_cast<size_t>(length));
            place[pathLength + length] = '\0';
            place += pathLength + length + 1;
        }
        Seal(at, entry->id, entry->born, fromLength, toLength);
        return true;
    }
    // The new name may hold several steps: from "sub\0", "../x/b" becomes "x\0b\0". If it cannot
    // be resolved the journal closes, and later renames go unrecorded.
    if (!from.Assign(folderPath) || !from.Append(oldName, oldLength) || !from.Append("\0", 1) ||
        !to.Assign(folderPath) || !AppendPlace(&to, newName, newLength)) {
        Close();
        return false;
    }
    return Record(entry->id, entry->born, from.data, from.length, to.data, to.length);
}

void Journal::Failed() {
    // Must come before the next Record, which moves lastRecord on. After Close it does nothing.
    if (mapping != nullptr && lastRecord >= 0) {
        mapping[lastRecord + 4] = 1;
    }
}

// The file work needs name, mapped and size, so the fields are reset only afterwards. A second
// call finds no mapping and touches no file. name is kept, so FileName still answers after
// closing.
void Journal::Close() {
    if (mapping != nullptr) {
        // The zero bytes behind the last record go (once the mapping is released, as Windows
        // wants it); where that fails the reader stops at them.
        StateFile::Unmap(mapping, mapped);
        Folder state;
        StateFile file;
        if (state.OpenStateFolder(false) && file.Open(state, name)) {
            file.Truncate(size);
        }
    }
    open = false;
    mapping = nullptr;
    mapped = 0;
    size = 0;
    lastRecord = -1;
}
