// journal_reader.cpp -- the newest run of a start folder read from its journal, and marked
// (journal_reader.h). Tests: tests/e2e_undo_test.cpp, tests/app_journal_test.cpp.
#include "undo/journal_reader.h"

#include <cstdlib>
#include <cstring>

#include "platform/name_rules.h"

namespace {

uint32_t Get32(const char* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Why no journal can be kept, as the lines of -n and -u say it; null where the state folder may
// still be made.
const char* RefusalReason(StateRefusal refusal) {
    switch (refusal) {
        case StateRefusal::kNotNamed:
            return kPathSeparator[0] == '/'
                       ? "no state folder: neither XDG_STATE_HOME nor HOME names one"
                       : "no state folder: LOCALAPPDATA names none";
        case StateRefusal::kLink:
            return "the state folder's rxmove folder is a symbolic link";
        case StateRefusal::kNotOwn:
            return "the state folder's rxmove folder is not the user's own with mode 0700";
        case StateRefusal::kOther:
            return "the state folder cannot be opened";
        default:
            return nullptr;
    }
}

// True when header's start folder is the start folder: the same id and, where the file system
// tells when the folder was made, made then; where it does not, at the same full path and of the
// same generation number, where the journal has one (a folder made under a freed inode number is
// another).
bool IsStart(const Folder& start, const JournalHeader& header) {
    const uint64_t born = start.Born();
    if (born != 0 && header.startBorn != 0) {
        return born == header.startBorn;
    }
    TextString path;
    return CurrentFolderPath(&path) && path.length == header.pathLength &&
           std::memcmp(path.data, header.path, static_cast<size_t>(path.length)) == 0 &&
           (header.startGeneration == 0 || start.Generation() == header.startGeneration);
}

template <typename T>
bool Grow(T** items, int32_t count, int32_t* capacity) {
    if (count < *capacity) {
        return true;
    }
    const int32_t grown = *capacity == 0 ? 1024 : *capacity * 2;
    T* bigger = static_cast<T*>(std::realloc(*items, static_cast<size_t>(grown) * sizeof **items));
    if (bigger == nullptr) {
        return false;
    }
    *items = bigger;
    *capacity = grown;
    return true;
}

}  // namespace

const char* NoJournalReason() {
    Folder state;
    if (!state.OpenStateFolder(false)) {
        return RefusalReason(LastStateRefusal());
    }
    return state.MayChangeEntries() ? nullptr
                                    : "the state folder's rxmove folder may not be written";
}

JournalReader::~JournalReader() {
    std::free(folderNames);
    std::free(offsets);
    std::free(settled);
}

JournalStatus JournalReader::OpenNewest(const Folder& start, const FolderId& startId,
                                        bool forUndo) {
    if (!state.OpenStateFolder(false)) {
        reason = RefusalReason(LastStateRefusal());
        return JournalStatus::kNone;
    }
    // One undo of a folder at a time. The journal's own lock is asked too, as the marks it
    // writes would be, but the journal is read whole and closed: the undo holds no journal file
    // while it renames, and meets the descriptor limit where the run met it.
    if (forUndo && !start.LockForUndo(startId)) {
        state.Close();
        return JournalStatus::kBusy;
    }
    uint32_t* sequences = nullptr;
    const int32_t journals = FindJournals(state, startId, &sequences);
    JournalStatus status = journals < 0 ? JournalStatus::kUnreadable : JournalStatus::kNone;
    for (int32_t i = 0; i < journals && status == JournalStatus::kNone; ++i) {
        JournalName(startId, sequences[i], name);
        // Locked before it is read: an undo that finished meanwhile has marked it by then.
        const bool writable = forUndo && file.Open(state, name, true);
        if (!writable && !file.Open(state, name, false)) {
            status = JournalStatus::kUnreadable;
        } else if (writable && !file.Lock()) {
            status = JournalStatus::kBusy;
        } else if (!file.ReadAll(&contents) ||
                   !ReadJournalHeader(contents.data, contents.length, &header) ||
                   !(header.start == startId)) {
            status = JournalStatus::kUnreadable;
        } else if (header.state == kJournalUndone || !IsStart(start, header)) {
            file.Close();  // undone, or another folder's that had this id before: older ones
        } else if (!ReadEntries()) {
            status = JournalStatus::kNotWhole;
        } else {
            status = forUndo && !writable ? JournalStatus::kReadOnly : JournalStatus::kOpen;
        }
    }
    std::free(sequences);
    file.Close();
    state.Close();
    return status;
}

bool JournalReader::ReadEntries() {
    int32_t folderCapacity = 0;
    int32_t capacity = 0;
    int64_t offset = header.entries;
    JournalEntry entry;
    for (int64_t at = offset;
         ReadJournalEntry(contents.data, contents.length, &offset, folderCount, &entry);
         at = offset) {
        if (entry.isFolder) {
            if (!Grow(&folderNames, folderCount, &folderCapacity)) {
                return false;
            }
            folderNames[folderCount++] = {entry.parent, entry.name - contents.data,
                                          entry.nameLength};
        } else if (!entry.putBack) {
            const int32_t before = capacity;
            if (!Grow(&offsets, count, &capacity)) {
                return false;
            }
            if (capacity != before) {
                bool* bigger = static_cast<bool*>(
                    std::realloc(settled, static_cast<size_t>(capacity) * sizeof *settled));
                if (bigger == nullptr) {
                    return false;
                }
                settled = bigger;
            }
            settled[count] = false;
            offsets[count++] = at;
        }
    }
    // A run killed in the middle of an entry leaves that entry without its seal and zero bytes
    // behind it; anything else behind the last whole entry (of a journal the run closed, or
    // after a torn one) means the journal is not whole.
    int64_t tail = offset;
    if (!header.closed && contents.length - offset >= 4) {
        const uint32_t size = Get32(contents.data + offset);
        tail = size <= static_cast<uint64_t>(contents.length - offset) ? offset + size : offset;
    }
    for (int64_t at = tail; at < contents.length; ++at) {
        if (contents.data[at] != 0) {
            return false;
        }
    }
    return true;
}

bool JournalReader::Place(int32_t folder, const char* entryName, int32_t length, TextString* place,
                          PlaceMemo* memo) {
    // Renames come in runs of one folder: its names are kept from the last call.
    if (memo->folder != folder) {
        memo->folder = -1;
        int32_t depth = 0;
        if (!names.Assign("", 0) || !place->Assign("", 0)) {
            return false;
        }
        for (int32_t at = folder; at > 0; at = folderNames[at - 1].parent) {
            if (!names.Append(reinterpret_cast<const char*>(&at), sizeof at)) {
                return false;
            }
            ++depth;
        }
        // The folders' numbers from this one up, their names written top down.
        for (int32_t i = depth - 1; i >= 0; --i) {
            int32_t at;
            std::memcpy(&at, names.data + i * static_cast<int32_t>(sizeof at), sizeof at);
            const FolderName& folderName = folderNames[at - 1];
            if (!place->Append(contents.data + folderName.name, folderName.nameLength) ||
                !place->Append("\0", 1)) {
                return false;
            }
        }
        memo->folder = folder;
        memo->length = place->length;
    }
    place->length = memo->length;
    place->data[place->length] = '\0';
    return place->Append(entryName, length) && place->Append("\0", 1);
}

bool JournalReader::Record(int32_t index, JournalRecord* record, bool places) {
    int64_t offset = offsets[index];
    JournalEntry entry;
    if (!ReadJournalEntry(contents.data, contents.length, &offset, folderCount, &entry) ||
        (places && (!Place(entry.from, entry.name, entry.nameLength, &from, &fromMemo) ||
                    !Place(entry.to, entry.newName, entry.newNameLength, &to, &toMemo)))) {
        return false;
    }
    record->entry = entry.who.id;
    record->born = entry.who.born;
    record->modified = entry.who.modified;
    record->birthUntold = entry.who.birthUntold;
    record->failed = entry.failed;
    record->from = from.data;
    record->fromLength = from.length;
    record->to = to.data;
    record->toLength = to.length;
    return true;
}

void JournalReader::Settle(int32_t index) {
    settled[index] = true;
}

int64_t JournalReader::Finish() {
    int64_t left = 0;
    for (int32_t i = 0; i < count; ++i) {
        left += settled[i] ? 0 : 1;
    }
    // The journal again, by the name it was read under, with the same checks.
    bool written = state.OpenStateFolder(false) && file.Open(state, name, true);
    for (int32_t i = 0; written && left > 0 && i < count; ++i) {
        written = written && (!settled[i] || file.WriteAt(offsets[i] + kRecordPutBackAt, "\1", 1));
    }
    const char mark = left == 0 ? kJournalUndone : kJournalPending;
    written = written && file.WriteAt(kJournalStateAt, &mark, 1);
    file.Close();
    state.Close();
    return written ? left : -1;
}

bool IsJournalEntry(const EntryStatus& status, const JournalRecord& record, uint64_t started) {
    if (!(status.id == record.entry)) {
        return false;
    }
    if (record.birthUntold) {
        return record.modified == 0 || status.modified == record.modified;
    }
    if (status.born == 0) {
        return true;
    }
    return record.born != 0 ? status.born == record.born : status.born <= started;
}
