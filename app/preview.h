// preview.h -- what a run would do, foreseen without changing anything: the names each rename
// of the run would take and free, kept over the real tree, and the renames foreseen to fail.
// Tests: tests/e2e_preview_test.cpp.
#ifndef RXMOVE_APP_PREVIEW_H
#define RXMOVE_APP_PREVIEW_H

#include <cstdint>

#include "file_finder.h"
#include "text_string.h"
#include "walk_record.h"

// The tree as the run would have changed it so far, over the tree as it is. A rename the run
// would make frees its old name and takes the new one; a folder moved so is still found through
// its real path from the start folder. Nothing here writes to the file system.
class Preview {
public:
    Preview();

    // Opens the entry name of parent (parentId) as the run would find it now: not at all when
    // the run has moved it away, the real folder behind it when the run has moved a folder
    // there (start is the start folder), otherwise the real entry.
    FolderOpen OpenChild(Folder& child, const Folder& parent, const FolderId& parentId,
                         const char* name, const Folder& start);

    // Foresees the rename of fromName in from (fromId) to toName in to (toId), with listing the
    // listing fromName came from; realPath is the entry's path from the start folder. toListing,
    // when given, is a listing of to that answers names byte for byte as the file system does
    // (read when the walk entered to, on a file system that tells letter cases apart), so that
    // no look-up is needed. Answers whether the run's rename would succeed, and if so records
    // it as made.
    bool Rename(const Folder& from, const FolderId& fromId, const char* fromName, const Folder& to,
                const FolderId& toId, const char* toName, const FileFinder& listing,
                const FileFinder* toListing, const TextString& realPath);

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
    // From 2 on: a folder was moved here; the value less 2 is where its real path, relative to
    // the start folder, starts in realPaths.

    // True when the name in folder would be taken at this point of the run; listing, when
    // given, is the folder's as Rename's toListing.
    bool Taken(const Folder& folder, const FolderId& id, const char* name, int32_t length,
               const FileFinder* listing);
    // How the listing of folder shows it to compare names: a name of the listing with an ASCII
    // letter, looked up in the other case.
    Names Probe(const Folder& folder, const FileFinder& listing);
    // The name under which the account keeps name (length bytes) of folder id: itself, or in a
    // folder that folds letter case folded by FoldLetterCase, in folded. Null when that
    // copy cannot be made.
    const char* Key(const FolderId& id, const char* name, int32_t length);
    bool Foresee(const Folder& from, const FolderId& fromId, const char* fromName, const Folder& to,
                 const FolderId& toId, const char* toName, const FileFinder& listing,
                 const FileFinder* toListing);
    // Folder::MayChangeEntries of folder (id), asked once for a run of renames in one folder:
    // nothing in the preview changes the answer.
    bool MayChange(const Folder& folder, const FolderId& id);

    WalkRecord names;      // (folder, name) -> kFreed, kTakenFile, or a folder's real path
    WalkRecord settled;    // folders Settle answered for (empty names), with its answer
    WalkRecord folding;    // folders whose names are kept in one case (empty names)
    TextString folded;     // the last name Key folded
    TextString probe;      // the name Probe looks up in other letters
    TextString realPaths;  // real paths of moved folders, each ending in its NUL
    bool asked;            // askedId and mayChange hold the last answer of MayChange
    FolderId askedId;      // the folder it was asked for
    bool mayChange;        // its answer
};

#endif  // RXMOVE_APP_PREVIEW_H
