// preview.cpp -- the preview's account of the names a run would take and free, and its forecast
// of each rename: the checks the file system lets it make without changing anything.
// Tests: tests/e2e_preview_test.cpp.
#include "preview.h"

#include <cstring>

Preview::Preview() : realPaths("", 0), asked(false), askedId{0, 0}, mayChange(false) {}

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
    // A folder the run would have moved here: the real one, followed from the start folder
    // name by name, none of them a link.
    const char* path = realPaths.data + (value - 2);
    Folder next;
    const Folder* from = &start;
    TextString component;
    for (const char* part = path; *part != '\0';) {
        const char* end = part;
        while (*end != '\0' && !IsPathSeparator(*end)) {
            ++end;
        }
        if (!component.Assign(part, static_cast<int32_t>(end - part))) {
            return FolderOpen::kNoResources;
        }
        const FolderOpen opened = next.OpenChild(*from, component.data);
        if (opened != FolderOpen::kOpened) {
            return opened;
        }
        child.Take(next);
        from = &child;
        part = *end == '\0' ? end : end + 1;
    }
    return child.IsOpen() ? FolderOpen::kOpened : FolderOpen::kUnavailable;
}

bool Preview::Taken(const Folder& folder, const FolderId& id, const char* name, int32_t length,
                    const FileFinder* listing) {
    uint32_t value = kFreed;
    const char* key = Key(id, name, length);
    if (key == nullptr || names.Get(id, key, length, &value)) {
        return key == nullptr || value != kFreed;  // without the key, foreseen to fail
    }
    // The listing, with what the run changed since, is the folder as the run would find it: a
    // look-up of a name that is not there costs the file system several microseconds in a large
    // folder, most of the preview's time.
    if (listing != nullptr) {
        return listing->Contains(name);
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

bool Preview::Foresee(const Folder& from, const FolderId& fromId, const char* fromName,
                      const Folder& to, const FolderId& toId, const char* toName,
                      const FileFinder& listing, const FileFinder* toListing) {
    const int32_t toLength = static_cast<int32_t>(std::strlen(toName));
    // Permission to change both folders, one file system (a rename cannot cross a mount), and
    // a name the file system can hold.
    if (!MayChange(from, fromId) || (!(toId == fromId) && !MayChange(to, toId)) ||
        fromId.volume != toId.volume || !to.NameFits(toLength) || !from.RenamesItself(fromName)) {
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
    if (!Taken(to, toId, toName, toLength, toListing)) {
        return true;
    }
    // As the run's rename: the entry itself in other letters, on a case-insensitive file
    // system, which the run renames in two steps.
    return toId == fromId && IsSameEntryInOtherLetters(from, fromName, to, toName, listing);
}

bool Preview::Rename(const Folder& from, const FolderId& fromId, const char* fromName,
                     const Folder& to, const FolderId& toId, const char* toName,
                     const FileFinder& listing, const FileFinder* toListing,
                     const TextString& realPath) {
    const int32_t fromLength = static_cast<int32_t>(std::strlen(fromName));
    const int32_t toLength = static_cast<int32_t>(std::strlen(toName));
    const int32_t pathAt = realPaths.length;
    if (!(toId == fromId)) {
        Settle(to, toId, nullptr, &fromId);
    }
    // A folder's real path is kept, so that later new names can pass through it; room is made
    // before the forecast counts, so that the account never misses a rename it foresaw.
    const bool ok =
        names.Reserve(fromLength + toLength, 2) &&
        (realPath.length == 0 || realPaths.Append(realPath.data, realPath.length + 1)) &&
        Foresee(from, fromId, fromName, to, toId, toName, listing, toListing);
    if (!ok) {
        realPaths.Assign(realPaths.data, pathAt);
        return false;
    }
    // A key is copied into a buffer that holds 1000 bytes from the start, more than any name:
    // it does not fail between the two records, for which room was made above.
    const char* fromKey = Key(fromId, fromName, fromLength);
    if (fromKey == nullptr) {
        realPaths.Assign(realPaths.data, pathAt);
        return false;
    }
    names.Set(fromId, fromKey, fromLength, kFreed);
    const char* toKey = Key(toId, toName, toLength);
    if (toKey != nullptr) {
        names.Set(toId, toKey, toLength,
                  realPath.length == 0 ? kTakenFile : static_cast<uint32_t>(pathAt) + 2);
    }
    return true;
}
