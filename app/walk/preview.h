// preview.h -- what a run would do, foreseen without changing anything: the names each rename
// of the run would take and free, kept over the real tree, and the renames foreseen to fail.
// Used by PreviewEffects (preview_effects.h), the walk's effects in a preview.
// Tests: tests/e2e_preview_test.cpp.
#ifndef RXMOVE_APP_PREVIEW_H
#define RXMOVE_APP_PREVIEW_H

#include <cstdint>

#include "platform/file_finder.h"
#include "platform/folder.h"
#include "platform/name_rules.h"
#include "regex.h"
#include "text_string.h"
#include "walk/walk_record.h"

// The names that the renames of one folder take and free in that folder itself, kept beside its
// listing while the walk lists it: a bit per listed name that was freed, and per name taken the
// listed entry whose new name it is, a 4-byte slot, found again by building that new name once
// more. A million renames in one folder so cost about 2.5 MiB of bits and 8 MiB of slots where
// names and records of their own would cost a hundred MiB. Only for a listing that answers names
// byte for byte as the file system does (indexed), and only for entries that are no folders.
// Owned by the preview's level of the folder (PreviewEffects); used by Preview. Not copied.
class PreviewFolder {
public:
    PreviewFolder() = default;
    ~PreviewFolder() { Close(); }
    PreviewFolder(const PreviewFolder&) = delete;
    PreviewFolder& operator=(const PreviewFolder&) = delete;

    // Starts the account of the folder whose listing this is (it outlives the account).
    void Open(const FileFinder& folderListing);
    void Close();
    bool IsOpen() const { return listing != nullptr; }

private:
    friend class Preview;
    const FileFinder* listing = nullptr;  // the folder's listing, indexed
    const char* base = nullptr;           // its first name: names are told by their distance
    uint32_t bytes = 0;                   // bytes from base to the end of the last name
    uint32_t entries = 0;                 // names listed
    uint8_t* freed = nullptr;             // a bit per byte offset from base, C heap, or null
    uint32_t* taken = nullptr;            // slots of source offset + 1 (0 empty), C heap, or null
    uint32_t takenMask = 0;               // slots in taken, less one (a power of two, less one)
};

// The tree as the run would have changed it so far, over the tree as it is. A rename the run
// would make frees its old name and takes the new one; a folder moved so is still found through
// its real path from the start folder. Nothing here writes to the file system.
class Preview {
public:
    Preview();
    ~Preview();
    Preview(const Preview&) = delete;
    Preview& operator=(const Preview&) = delete;

    // Opens the entry name of parent (parentId) as the run would find it now: not at all when
    // the run has moved it away, the real folder behind it when the run has moved a folder
    // there (start is the start folder), otherwise the real entry.
    FolderOpen OpenChild(Folder& child, const Folder& parent, const FolderId& parentId,
                         const char* name, const Folder& start);

    // True when a rename kept in account (a folder's account of its own renames) has freed name
    // there, or taken it for an entry that is no folder: no folder is found under it now.
    bool ChangedInPlace(PreviewFolder& account, const char* name);

    // The expressions of the run, for the accounts of PreviewFolder, which build a new name
    // again from its old one.
    void UseExpressions(Regex* pattern, const char* replace);

    // Foresees the rename of fromName in from (fromId) to toName in to (toId), with listing the
    // listing fromName came from; realPath is the entry's real path (PathBelow) when it is a
    // folder, kNoPath otherwise. fromFolder and toFolder, when given (open), are the accounts of
    // from and to, whose listings answer names byte for byte as the file system does (read when
    // the walk entered them, on a file system that tells letter cases apart), so that no look-up
    // is needed. Answers whether the run's rename would succeed, and if so records it as made.
    // entry, when given, is the entry renamed: with KeepEntries, the account keeps it as the
    // one at its new name.
    bool Rename(const Folder& from, const FolderId& fromId, const char* fromName, const Folder& to,
                const FolderId& toId, const char* toName, const FileFinder& listing,
                PreviewFolder* fromFolder, PreviewFolder* toFolder, uint32_t realPath,
                const EntryStatus* entry = nullptr);

    // For the undo, whose renames come from a journal that may move one entry more than once:
    // each rename keeps the entry it puts at its new name, so that a later look-up there finds
    // that entry.
    void KeepEntries() { keepsEntries = true; }
    // What the account holds of a name of a folder.
    enum class Held {
        kNothing,  // nothing: the file system answers as it is
        kFreed,    // a rename moved its entry away
        kTaken,    // a rename put an entry there
    };
    // What the account holds of name in folder (id); for kTaken, *entry is the entry put there
    // when KeepEntries kept it (otherwise *entry is left as it is, and *known false).
    Held Holds(const FolderId& id, const char* name, EntryStatus* entry, bool* known);
    // The real path of the folder name (length bytes) of the folder parent (parentId, at the
    // real path parentPath) as the run would find it: the folder a rename of the account put
    // there, or the one the file system has there (PathBelow). kNoPath when memory runs out.
    uint32_t PathOf(uint32_t parentPath, const FolderId& parentId, const char* name,
                    int32_t length);
    // True when the account can build a run's new names again (the run's expressions were
    // given), which its accounts of folders (PreviewFolder) need.
    bool CanRebuild() const { return pattern != nullptr; }

    // The walk leaves the folder (id) of the account: what it holds goes into the records by
    // name, for renames into the folder later, unless remember is false (nothing can follow), and
    // the account is closed.
    void Leave(PreviewFolder& account, const FolderId& id, bool remember);

    // Real paths of folders: the start folder, and each other folder as a name below another
    // one, so that a path costs its last name only, at any depth.
    static const uint32_t kStartPath = 0;
    static const uint32_t kNoPath = 0xffffffffu;
    // The path of the folder name (length bytes) below the folder at path parent; kNoPath when
    // memory runs out.
    uint32_t PathBelow(uint32_t parent, const char* name, int32_t length);
    // Says that folder holds the real folder at path open (null: no longer), so that OpenChild
    // starts from there.
    void Hold(uint32_t path, const Folder* folder);

    // How a folder compares names, as its listing shows it.
    enum class Names {
        kExact,     // byte for byte: a listed name is not found in other letters
        kFolded,    // without regard to ASCII letter case: a listed name is found in other letters
        kUnproven,  // no listed name tells (none with a letter, or the listing cannot be read)
    };
    // Finds out how folder (id) compares names, once per folder: the walk asks when it enters a
    // folder, Rename when a rename first targets one. The first answer is kept for the run, so
    // that the account keeps every name there in one form: in a folder that folds letter case
    // in one case, so that a name taken or freed by the run in other letters counts as the same
    // name. listing, when given, is the folder's and tells; without it the folder is unproven.
    // An unproven folder's names are kept as those of above (the folder it is reached from)
    // are, byte for byte when above is null: vfat, NTFS and the like fold letter case on the
    // whole file system, and ext4 passes casefold on to the folders made in a casefold folder.
    Names Settle(const Folder& folder, const FolderId& id, const FileFinder* listing,
                 const FolderId* above);

private:
    // Values of names: what the run has done with a name of a folder.
    static const uint32_t kFreed = 0;      // moved away: the name is free
    static const uint32_t kTakenFile = 1;  // something that is no folder was moved here
    // From 2 on: a folder was moved here; the value less 2 is its real path (PathBelow).

    // True when the name in folder would be taken at this point of the run; account, when
    // given, is the folder's, as Rename's toFolder.
    bool Taken(const Folder& folder, const FolderId& id, const char* name, int32_t length,
               PreviewFolder* account);
    // The last name of the new name that the run's expressions build from listed, in rebuilt;
    // null when it builds none.
    const char* Rebuild(const char* listed);
    // True when an earlier rename of account's folder took name there.
    bool TakenInPlace(PreviewFolder& account, const char* name);
    // Records that the rename of listed (a name of account's listing) frees it, and, when
    // taking is given, that the entry now holds that name there. False when memory ran out.
    bool RecordInPlace(PreviewFolder& account, const char* listed, const char* taking);
    // How the listing of folder shows it to compare names: a name of the listing with an ASCII
    // letter, looked up in the other case.
    Names Probe(const Folder& folder, const FileFinder& listing);
    // The name under which the account keeps name (length bytes) of folder id: itself, or in a
    // folder that folds letter case folded by FoldLetterCase, in folded. Null when that
    // copy cannot be made.
    const char* Key(const FolderId& id, const char* name, int32_t length);
    // entry, when given, is what a look-up told of the entry renamed.
    bool Foresee(const Folder& from, const FolderId& fromId, const char* fromName, const Folder& to,
                 const FolderId& toId, const char* toName, const FileFinder& listing,
                 PreviewFolder* toFolder, const EntryStatus* entry);
    // Folder::MayChangeEntries of folder (id), asked once for a run of renames in one folder:
    // nothing in the preview changes the answer.
    bool MayChange(const Folder& folder, const FolderId& id);

    // Folder::MountId of folder (id), asked once for a run of renames in one folder.
    uint64_t MountOf(const Folder& folder, const FolderId& id);

    WalkRecord names;    // (folder, name) -> kFreed, kTakenFile, or a folder's real path
    WalkRecord settled;  // folders Settle answered for (empty names), with its answer
    WalkRecord folding;  // folders whose names are kept in one case (empty names)
    TextString folded;   // the last name Key folded
    TextString probe;    // the name Probe looks up in other letters
    struct PathNode {
        uint32_t parent;     // the path of the folder above
        uint32_t nameAt;     // where the name starts in pathNames (NUL-terminated there)
        const Folder* held;  // the walk's open folder of this path, or null
    };
    PathNode* paths;            // path p is paths[p - 1], C heap
    uint32_t pathCount;         // paths in use
    uint32_t pathCapacity;      // paths allocated
    TextString pathNames;       // the paths' names, each ending in its NUL
    Regex* pattern;             // the run's search expression, compiled, or null
    const char* replace;        // the run's replace expression
    TextString rebuilt;         // the new name Rebuild built last
    uint32_t* chain;            // OpenChild: the paths below the folder it starts from, C heap
    TextString realPlace;       // OpenChild: their names, each followed by a NUL
    uint32_t chainCapacity;     // entries allocated in chain
    bool asked;                 // askedId and mayChange hold the last answer of MayChange
    FolderId askedId;           // the folder it was asked for
    bool mayChange;             // its answer
    const Folder* mountFolder;  // the folder MountOf was asked for last, or null
    FolderId mountId;           // its id
    uint64_t mount;             // its answer
    bool keepsEntries;          // KeepEntries was called
    WalkRecord placed;          // keepsEntries: (folder, name) -> 1 + index in entries
    EntryStatus* entries;       // the entries put at those names, C heap
    uint32_t entryCount;        // entries in use
    uint32_t entryCapacity;     // entries allocated
    // Keeps entry as the one at the name key (length bytes) of folder id.
    void KeepEntry(const FolderId& id, const char* key, int32_t length, const EntryStatus& entry);
};

#endif  // RXMOVE_APP_PREVIEW_H
