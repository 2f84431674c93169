// preview.cpp -- the preview's account of the names a run would take and free, and its forecast
// of each rename: the checks the file system lets it make without changing anything.
// Tests: tests/e2e_preview_test.cpp.
#include "walk/preview.h"

#include <cstdlib>
#include <cstring>

#include "walk/new_name.h"

Preview::Preview()
    : paths(nullptr),
      pathCount(0),
      pathCapacity(0),
      pathNames("", 0),
      pattern(nullptr),
      replace(""),
      chain(nullptr),
      chainCapacity(0),
      asked(false),
      askedId{0, 0},
      mayChange(false),
      mountFolder(nullptr),
      mountId{0, 0},
      mount(0),
      keepsEntries(false),
      entries(nullptr),
      entryCount(0),
      entryCapacity(0) {}

void PreviewFolder::Open(const FileFinder& folderListing) {
    Close();
    int32_t cursor = 0;
    base = folderListing.EntryName(&cursor);
    if (base == nullptr) {
        return;
    }
    entries = 1;
    const char* last = base;
    for (const char* name = base; (name = folderListing.EntryName(&cursor)) != nullptr;) {
        ++entries;
        last = name;
    }
    bytes = static_cast<uint32_t>(last - base) + static_cast<uint32_t>(std::strlen(last)) + 1;
    listing = &folderListing;
}

void PreviewFolder::Close() {
    std::free(freed);
    std::free(taken);
    freed = nullptr;
    taken = nullptr;
    takenMask = 0;
    listing = nullptr;
    base = nullptr;
}

void Preview::UseExpressions(Regex* runPattern, const char* runReplace) {
    pattern = runPattern;
    replace = runReplace;
}

const char* Preview::Rebuild(const char* listed) {
    // As the walk builds it: the whole-name match, then the replacement from that match.
    if (pattern == nullptr || !rebuilt.Assign(listed) || !rebuilt.MatchesPattern(*pattern)) {
        return nullptr;
    }
    rebuilt.ReplacePattern(*pattern, replace, true);
    return SplitName(rebuilt.data, rebuilt.length).last;
}

bool Preview::TakenInPlace(PreviewFolder& account, const char* name) {
    // Each slot met on the way is a new name built again: at most half the slots are in use, so
    // a look-up meets about one.
    if (account.taken == nullptr) {
        return false;
    }
    for (uint32_t slot = NameHash(name) & account.takenMask; account.taken[slot] != 0;
         slot = (slot + 1) & account.takenMask) {
        const char* built = Rebuild(account.base + (account.taken[slot] - 1));
        if (built != nullptr && std::strcmp(built, name) == 0) {
            return true;
        }
    }
    return false;
}

bool Preview::ChangedInPlace(PreviewFolder& account, const char* name) {
    if (!account.IsOpen()) {
        return false;
    }
    const char* listed = account.listing->Find(name);
    const uint32_t at = listed != nullptr ? static_cast<uint32_t>(listed - account.base) : 0;
    return (listed != nullptr && account.freed != nullptr &&
            (account.freed[at / 8] & (1u << (at % 8))) != 0) ||
           TakenInPlace(account, name);
}

bool Preview::RecordInPlace(PreviewFolder& account, const char* listed, const char* taking) {
    if (account.freed == nullptr) {
        account.freed = static_cast<uint8_t*>(std::calloc(account.bytes / 8 + 1, 1));
    }
    if (taking != nullptr && account.taken == nullptr) {
        uint32_t slots = 16;
        while (slots < account.entries * 2u && slots < (1u << 30)) {  // at most half in use
            slots *= 2;
        }
        account.taken = static_cast<uint32_t*>(std::calloc(slots, sizeof *account.taken));
        account.takenMask = account.taken != nullptr ? slots - 1 : 0;
    }
    if (account.freed == nullptr || (taking != nullptr && account.taken == nullptr)) {
        return false;
    }
    const uint32_t at = static_cast<uint32_t>(listed - account.base);
    account.freed[at / 8] = static_cast<uint8_t>(account.freed[at / 8] | (1u << (at % 8)));
    if (taking != nullptr) {
        uint32_t slot = NameHash(taking) & account.takenMask;
        while (account.taken[slot] != 0) {
            slot = (slot + 1) & account.takenMask;
        }
        account.taken[slot] = at + 1;
    }
    return true;
}

void Preview::Leave(PreviewFolder& account, const FolderId& id, bool remember) {
    // Freed names first: a name taken in place was freed before it was taken.
    if (remember && account.IsOpen() && account.freed != nullptr) {
        int32_t cursor = 0;
        while (const char* name = account.listing->EntryName(&cursor)) {
            const uint32_t at = static_cast<uint32_t>(name - account.base);
            if ((account.freed[at / 8] & (1u << (at % 8))) != 0) {
                const int32_t length = static_cast<int32_t>(std::strlen(name));
                names.Set(id, name, length, kFreed);
            }
        }
        for (uint32_t slot = 0; account.taken != nullptr && slot <= account.takenMask; ++slot) {
            const char* built = account.taken[slot] != 0
                                    ? Rebuild(account.base + (account.taken[slot] - 1))
                                    : nullptr;
            if (built != nullptr) {
                names.Set(id, built, static_cast<int32_t>(std::strlen(built)), kTakenFile);
            }
        }
    }
    account.Close();
}

Preview::~Preview() {
    std::free(paths);
    std::free(chain);
    std::free(entries);
}

void Preview::KeepEntry(const FolderId& id, const char* key, int32_t length,
                        const EntryStatus& entry) {
    if (entryCount == entryCapacity) {
        const uint32_t grown = entryCapacity == 0 ? 64 : entryCapacity * 2;
        EntryStatus* bigger =
            grown > (1u << 26)
                ? nullptr
                : static_cast<EntryStatus*>(std::realloc(entries, size_t{grown} * sizeof *entries));
        if (bigger == nullptr) {
            placed.Set(id, key, length, 0);  // put there, but which entry is not kept
            return;
        }
        entries = bigger;
        entryCapacity = grown;
    }
    entries[entryCount] = entry;
    placed.Set(id, key, length, ++entryCount);
}

Preview::Held Preview::Holds(const FolderId& id, const char* name, EntryStatus* entry,
                             bool* known) {
    *known = false;
    const int32_t length = static_cast<int32_t>(std::strlen(name));
    const char* key = Key(id, name, length);
    uint32_t value = kFreed;
    if (key == nullptr || !names.Get(id, key, length, &value)) {
        return Held::kNothing;
    }
    if (value == kFreed) {
        return Held::kFreed;
    }
    uint32_t at = 0;
    if (placed.Get(id, key, length, &at) && at != 0) {
        *entry = entries[at - 1];
        *known = true;
    }
    return Held::kTaken;
}

uint32_t Preview::PathOf(uint32_t parentPath, const FolderId& parentId, const char* name,
                         int32_t length) {
    uint32_t value = kFreed;
    const char* key = Key(parentId, name, length);
    if (key != nullptr && names.Get(parentId, key, length, &value) && value >= 2) {
        return value - 2;  // a folder the run would have moved here
    }
    return PathBelow(parentPath, name, length);
}

uint32_t Preview::PathBelow(uint32_t parent, const char* name, int32_t length) {
    if (pathCount == pathCapacity) {
        const uint32_t grown = pathCapacity == 0 ? 64 : pathCapacity * 2;
        PathNode* bigger =
            grown > (1u << 30)
                ? nullptr
                : static_cast<PathNode*>(std::realloc(paths, size_t{grown} * sizeof *paths));
        if (bigger == nullptr) {
            return kNoPath;
        }
        paths = bigger;
        pathCapacity = grown;
    }
    const uint32_t at = static_cast<uint32_t>(pathNames.length);
    if (length < 0 || !pathNames.Append(name, length) || !pathNames.Append("", 1)) {
        pathNames.Assign(pathNames.data, static_cast<int32_t>(at));
        return kNoPath;
    }
    paths[pathCount] = PathNode{parent, at, nullptr};
    return ++pathCount;  // paths are counted from 1; kStartPath, 0, is the start folder
}

void Preview::Hold(uint32_t path, const Folder* folder) {
    if (path != kStartPath && path != kNoPath && path <= pathCount) {
        paths[path - 1].held = folder;
    }
}

Preview::Names Preview::Probe(const Folder& folder, const FileFinder& listing) {
    // Found in the other case, the name proves that the file system folds letter case (vfat, a
    // casefold folder, Windows). A name listed in both spellings is two entries and proves
    // nothing: another is tried, eight at most.
    int32_t cursor = 0;
    for (int tries = 0; tries < 8;) {
        const char* name = listing.EntryName(&cursor);
        if (name == nullptr) {
            return Names::kUnproven;
        }
        int32_t letter = 0;
        while (name[letter] != '\0' &&
               !((name[letter] | 0x20) >= 'a' && (name[letter] | 0x20) <= 'z')) {
            ++letter;
        }
        if (name[letter] == '\0' || !probe.Assign(name)) {
            continue;
        }
        probe.data[letter] ^= 0x20;
        ++tries;
        if (listing.Contains(probe.data)) {
            continue;
        }
        EntryStatus status;
        return folder.LookUp(probe.data, &status) ? Names::kFolded : Names::kExact;
    }
    return Names::kUnproven;
}

Preview::Names Preview::Settle(const Folder& folder, const FolderId& id, const FileFinder* listing,
                               const FolderId* above) {
    uint32_t value = 0;
    if (settled.Get(id, "", 0, &value)) {
        return static_cast<Names>(value);
    }
    // A folder that a rename targets before the walk enters it (or that it never enters) is not
    // read: it takes the answer of the folder the rename comes from. Only a folder that folds
    // letter case unlike that one (a casefold folder below one without casefold) is foreseen
    // wrongly then.
    const Names answer = listing != nullptr ? Probe(folder, *listing) : Names::kUnproven;
    const bool folds =
        answer == Names::kFolded || (answer == Names::kUnproven && above != nullptr &&
                                     !folding.IsEmpty() && folding.Contains(*above, "", 0));
    // Without room for the records a folder is asked again, and its names are kept as they are.
    if (settled.Set(id, "", 0, static_cast<uint32_t>(answer)) && folds) {
        folding.Add(id, "", 0);
    }
    return answer;
}

const char* Preview::Key(const FolderId& id, const char* name, int32_t length) {
    if (folding.IsEmpty() || !folding.Contains(id, "", 0)) {
        return name;
    }
    if (!folded.Assign(name, length)) {
        return nullptr;
    }
    FoldLetterCase(folded.data, length);
    return folded.data;
}

FolderOpen Preview::OpenChild(Folder& child, const Folder& parent, const FolderId& parentId,
                              const char* name, const Folder& start) {
    uint32_t value = kFreed;
    const int32_t length = static_cast<int32_t>(std::strlen(name));
    const char* key = Key(parentId, name, length);
    if (key == nullptr) {
        return FolderOpen::kNoResources;
    }
    if (!names.Get(parentId, key, length, &value)) {
        return child.OpenChild(parent, name);
    }
    if (value == kFreed || value == kTakenFile) {
        return FolderOpen::kUnavailable;  // moved away, or a file moved here
    }
    // A folder the run would have moved here: the real one, followed name by name, none of
    // them a link, from the nearest folder above it on its real path that the walk holds open
    // (the start folder at the farthest). Usually that is its real parent, and one descriptor is
    // opened, as the run opens one to reach the folder where it has moved it.
    uint32_t count = 0;
    uint32_t path = value - 2;
    do {
        if (count == chainCapacity) {
            const uint32_t grown = chainCapacity == 0 ? 64 : chainCapacity * 2;
            uint32_t* bigger =
                static_cast<uint32_t*>(std::realloc(chain, size_t{grown} * sizeof *chain));
            if (bigger == nullptr) {
                return FolderOpen::kNoResources;
            }
            chain = bigger;
            chainCapacity = grown;
        }
        chain[count++] = path;
        path = paths[path - 1].parent;
    } while (path != kStartPath && paths[path - 1].held == nullptr);
    // Its names from there, as a place (each followed by its NUL), followed as every path below
    // the start is (FollowSteps): each opened from the folder before it, two open at most.
    realPlace.Assign("", 0);
    for (uint32_t i = count; i > 0; --i) {
        const char* step = pathNames.data + paths[chain[i - 1] - 1].nameAt;
        if (!realPlace.Append(step, static_cast<int32_t>(std::strlen(step)) + 1)) {
            return FolderOpen::kNoResources;
        }
    }
    struct Steps {
        Folder& child;
        const Folder* from;
        FolderOpen opened;
        bool Up() { return false; }  // a real path holds no ".."
        bool Down(const char* step, int32_t) {
            Folder next;
            opened = next.OpenChild(*from, step);
            child.Take(next);
            from = &child;
            return opened == FolderOpen::kOpened;
        }
    } steps{child, path == kStartPath ? &start : paths[path - 1].held, FolderOpen::kUnavailable};
    FollowSteps(realPlace.data, realPlace.length, true, steps);
    return steps.opened;
}

bool Preview::Taken(const Folder& folder, const FolderId& id, const char* name, int32_t length,
                    PreviewFolder* account) {
    uint32_t value = kFreed;
    const char* key = Key(id, name, length);
    if (key == nullptr || names.Get(id, key, length, &value)) {
        return key == nullptr || value != kFreed;  // without the key, foreseen to fail
    }
    // The listing, with what the run changed since, is the folder as the run would find it: a
    // look-up of a name that is not there costs the file system several microseconds in a large
    // folder, most of the preview's time.
    if (account != nullptr && account->IsOpen()) {
        const char* listed = account->listing->Find(name);
        const uint32_t at = listed != nullptr ? static_cast<uint32_t>(listed - account->base) : 0;
        if (listed != nullptr &&
            (account->freed == nullptr || (account->freed[at / 8] & (1u << (at % 8))) == 0)) {
            return true;
        }
        return TakenInPlace(*account, name);
    }
    EntryStatus status;
    return folder.LookUp(name, &status);
}

bool Preview::MayChange(const Folder& folder, const FolderId& id) {
    // One system call per folder instead of one per rename: a tenth of the preview's time in a
    // folder of 100,000 files.
    if (!asked || !(id == askedId)) {
        mayChange = folder.MayChangeEntries();
        askedId = id;
        asked = true;
    }
    return mayChange;
}

uint64_t Preview::MountOf(const Folder& folder, const FolderId& id) {
    // Asked once for a run of renames in one folder, as MayChange. Kept with the folder object
    // as well as its id: two mounts of one folder have one id.
    if (mountFolder != &folder || !(mountId == id)) {
        mount = folder.MountId();
        mountFolder = &folder;
        mountId = id;
    }
    return mount;
}

bool Preview::Foresee(const Folder& from, const FolderId& fromId, const char* fromName,
                      const Folder& to, const FolderId& toId, const char* toName,
                      const FileFinder& listing, PreviewFolder* toFolder,
                      const EntryStatus* renamed) {
    const int32_t toLength = static_cast<int32_t>(std::strlen(toName));
    // An entry that is immutable or append-only is not moved, not even by root. Known where the
    // entry was looked up (a folder, an entry moved to another folder, every entry of the undo);
    // a file renamed in its own folder is not looked up for this alone.
    if (renamed != nullptr && renamed->locked) {
        return false;
    }
    // Permission to change both folders, one file system (a rename cannot cross a mount), and
    // a name the file system can hold.
    if (!MayChange(from, fromId) || (!(toId == fromId) && !MayChange(to, toId)) ||
        fromId.volume != toId.volume || !to.NameFits(toLength) || !from.RenamesItself(fromName)) {
        return false;
    }
    // Nor two mounts of one file system (a bind mount: EXDEV), and no mount point or
    // bind-mounted file moves (EBUSY). The entry is asked only in a folder that holds a mount.
    const uint64_t fromMount = MountOf(from, fromId);
    const uint64_t toMount = &to == &from ? fromMount : to.MountId();
    if (fromMount != 0 && toMount != 0 && fromMount != toMount) {
        return false;
    }
    EntryStatus entry;
    if (fromMount != 0 && MayHoldMountPoints(fromId) && from.LookUp(fromName, &entry) &&
        entry.mount != 0 && entry.mount != fromMount) {
        return false;
    }
    // A folder moved into another folder gets a new "..", so the file system asks for write
    // permission on the folder itself as well. Asked here with search permission too, which
    // rename does not need: only a folder that may be written but not searched is foreseen
    // wrongly, to fail. The question takes a descriptor that the run does not need: without
    // one to spare it is not asked, so that the process's limit alone foresees no failure.
    EntryStatus moving;
    if (!(toId == fromId) && from.LookUp(fromName, &moving) && moving.isDirectory) {
        Folder folder;
        const FolderOpen opened = folder.OpenChild(from, fromName);
        if (opened == FolderOpen::kUnavailable ||
            (opened == FolderOpen::kOpened && !folder.MayChangeEntries())) {
            return false;
        }
    }
    if (!Taken(to, toId, toName, toLength, toFolder)) {
        return true;
    }
    // As the run's rename: the entry itself in other letters, on a case-insensitive file
    // system, which the run renames in two steps.
    return toId == fromId && IsSameEntryInOtherLetters(from, fromName, to, toName, listing);
}

bool Preview::Rename(const Folder& from, const FolderId& fromId, const char* fromName,
                     const Folder& to, const FolderId& toId, const char* toName,
                     const FileFinder& listing, PreviewFolder* fromFolder, PreviewFolder* toFolder,
                     uint32_t realPath, const EntryStatus* entry) {
    const int32_t fromLength = static_cast<int32_t>(std::strlen(fromName));
    const int32_t toLength = static_cast<int32_t>(std::strlen(toName));
    if (!(toId == fromId)) {
        Settle(to, toId, nullptr, &fromId);
    }
    // Room is made before the forecast counts, so that the account never misses a rename it
    // foresaw.
    if (!names.Reserve(fromLength + toLength, 2) ||
        !Foresee(from, fromId, fromName, to, toId, toName, listing, toFolder, entry)) {
        return false;
    }
    // A file renamed in its own folder while the walk lists it goes into that folder's account;
    // a folder's new name keeps its real path, in the records by name.
    const char* listed = fromFolder != nullptr && fromFolder->IsOpen()
                             ? fromFolder->listing->Find(fromName)
                             : nullptr;
    const bool inPlace = toFolder == fromFolder && realPath == kNoPath;
    if (listed != nullptr && RecordInPlace(*fromFolder, listed, inPlace ? toName : nullptr)) {
        if (!inPlace) {
            const char* toKey = Key(toId, toName, toLength);
            if (toKey != nullptr) {
                names.Set(toId, toKey, toLength, realPath == kNoPath ? kTakenFile : realPath + 2);
            }
        }
        return true;
    }
    // A key is copied into a buffer that holds 1000 bytes from the start, more than any name:
    // it does not fail between the two records, for which room was made above.
    const char* fromKey = Key(fromId, fromName, fromLength);
    if (fromKey == nullptr) {
        return false;
    }
    names.Set(fromId, fromKey, fromLength, kFreed);
    const char* toKey = Key(toId, toName, toLength);
    if (toKey != nullptr) {
        names.Set(toId, toKey, toLength, realPath == kNoPath ? kTakenFile : realPath + 2);
        if (keepsEntries && entry != nullptr) {
            KeepEntry(toId, toKey, toLength, *entry);
        }
    }
    return true;
}
