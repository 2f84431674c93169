// folder.h -- folders of the walk and the rename that never replaces. POSIX: folder_posix.cpp;
// Windows: folder_win32.cpp (chosen by app/CMakeLists.txt). Tests: tests/app_file_finder_test.cpp
// and the end-to-end tests.
#ifndef RXMOVE_APP_FOLDER_H
#define RXMOVE_APP_FOLDER_H

#include <cstdint>

class FileFinder;
class StateFile;

// What the file system says a folder is: device and inode on POSIX, the volume serial number
// and file index on Windows. Two open folders with equal ids are the same folder.
struct FolderId {
    uint64_t volume;
    uint64_t index;
    bool operator==(const FolderId& other) const {
        return volume == other.volume && index == other.index;
    }
};

// What the file system says of one entry, for the walk and the preview.
struct EntryStatus {
    bool isDirectory;       // a directory itself, not a link to one
    FolderId id;            // the entry's own device and inode (volume and file index on Windows)
    uint32_t links = 0;     // its hard links; 0 where not told (Windows)
    uint64_t mount = 0;     // the mount it is reached through (its own where it is a mount point,
                            // a bind-mounted file included); 0 where not told
    uint64_t born = 0;      // when it was made, in nanoseconds: with id, an entry that a file made
                            // later under a freed inode number is not; 0 where not told
    uint64_t modified = 0;  // when its contents last changed, in nanoseconds; 0 where not told

    // Immutable or append-only (chattr +i, +a): no rename moves it, not even root's; false where
    // not told.
    bool locked = false;
};

// How the entries of a folder's file system are known across a rename, for the undo's journal.
struct EntryIds {
    bool listingHolds;  // the listing's file index with the folder's volume is the entry's id
                        // (not on overlayfs, whose entries may report another device)
    bool birthHolds;    // birth times are told and survive a rename (not where the file system
                        // tells none, nor on overlayfs, whose copy-up makes them anew)
};

// True unless the folder (id) is known to hold no mount point, nor a bind-mounted file: from the
// mounts the process sees (read once, at the first question); true where they cannot be read.
// Windows: false, no mount point is an entry the walk renames there.
bool MayHoldMountPoints(const FolderId& folder);

// How opening a folder ended.
enum class FolderOpen {
    kOpened,       // the folder is open
    kUnavailable,  // gone, not a folder, a link or reparse point, or not accessible
    kNoResources,  // the process's own limits: descriptors or memory
};

// One open folder of the walk: a descriptor on POSIX (so that any depth works and no link or
// renamed parent can redirect it), the folder's full "\\?\" path ending in '\\' on Windows, which
// follows the renames that RenameEntry makes of the folder or of a folder above it. Not copied.
class Folder {
public:
    Folder();
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens the folder that path names (the start folder, "./" or ".\\"). A folder already open
    // is closed first.
    FolderOpen OpenStart(const char* path);
    // Opens the entry name of parent as a folder, never through a symbolic link, junction or
    // other reparse point. name is one component, never "." or "..".
    FolderOpen OpenChild(const Folder& parent, const char* name);

    // Takes other's folder, which is left closed.
    void Take(Folder& other);
    void Close();
    bool IsOpen() const;
    // Writes the folder's id. Answers false when the file system does not tell it.
    bool Identify(FolderId* id) const;
    // Writes the id of the folder levels (1 or more) above this one, reached by "..", which the
    // file system resolves across mounts (on Windows by the folder's path, which names the folder
    // itself); above the root is the root itself. kUnavailable when the platform or the file
    // system does not tell it.
    FolderOpen IdentifyAbove(int32_t levels, FolderId* id) const;
    // The mount the folder is reached through (statx STATX_MNT_ID); 0 where not told.
    uint64_t MountId() const;
    // When the folder was made, as EntryStatus::born: with the id, a folder made later under a
    // freed inode number is another. 0 where not told (Windows, where Wine's creation time of a
    // folder follows the changes in it, and NTFS's file index changes when it is reused), and
    // where it does not hold (overlayfs, where the first change below a folder copies it up and
    // makes its birth time anew).
    uint64_t Born() const;
    // Takes the undo's lock of this folder (id), held until the process ends: false when
    // another process holds it. It costs no descriptor beyond the folder's own, so that the undo
    // meets the descriptor limit where the run met it.
    bool LockForUndo(const FolderId& id) const;
    // The file system's generation number of the folder's inode, which changes when the inode
    // number is given to another folder: where no birth time is told (ext4 with 128-byte
    // inodes), it tells a folder made again under a freed inode number. 0 where not told
    // (Windows).
    uint32_t Generation() const;
    // How the entries of this folder are known across a rename (EntryIds).
    EntryIds HowEntriesAreKnown() const;
    // Opens the folder of the program's own state, the undo journals: $XDG_STATE_HOME/rxmove
    // ($XDG_STATE_HOME only when absolute), else $HOME/.local/state/rxmove on POSIX, the home
    // folder the user database gives where HOME is unset; %LOCALAPPDATA%\rxmove on Windows. On
    // POSIX the folders above rxmove are followed as every program follows them (links
    // included: /home may be one), and rxmove itself is opened as itself, never through a
    // link; on Windows every component is opened as itself. With create, missing folders are
    // made with mode 0700. The rxmove folder must be the user's own with mode 0700 (POSIX).
    // False when there is no such folder, or it is refused: LastStateRefusal() tells why.
    bool OpenStateFolder(bool create);

    // Questions asked of a folder without changing it: by the preview, which foresees renames
    // without making them, and (LookUp, MayChangeEntries) by the run's journal, the walk, the
    // undo and the listing's case test.
    // Looks name up in the folder without following a link; false when there is no such entry.
    bool LookUp(const char* name, EntryStatus* status) const;
    // True when the process may add and remove entries here by its own effective credentials
    // (write and search permission on POSIX; on Windows, whose access rules are not read,
    // always).
    bool MayChangeEntries() const;
    // True when a name of nameLength bytes fits here: 255 bytes on POSIX, the whole path within
    // 32,767 bytes on Windows.
    bool NameFits(int32_t nameLength) const;
    // True when a rename of the entry name here would move that entry itself: always on POSIX;
    // on Windows not when the platform opens another entry under the name (Wine's view of a Unix
    // symbolic link), the name is no single name (it holds '\\', '/' or ':'), which RenameEntry
    // refuses, or the entry cannot be opened with the access and sharing that RenameEntry asks
    // for (another program holds it open without delete sharing).
    bool RenamesItself(const char* name) const;

private:
    friend class FileFinder;
    friend class StateFile;
    friend int RenameEntry(const Folder&, const char*, const Folder&, const char*,
                           const FileFinder*);

#ifdef _WIN32
    char* path;  // Windows: the folder's full path in UTF-8 ending in '\\', C heap, or null
#else
    int descriptor;  // POSIX: open descriptor (O_PATH), or -1
#endif
};

// Renames the entry fromName of folder from to toName in folder to (both single names), never
// replacing an existing entry. listing, when given, is the listing of from that fromName came
// from: a new name that differs only in letter case and is not listed as an entry of its own
// names the entry itself on a case-insensitive file system, and is then renamed in two steps.
// Termination signals are held while a rename takes more than one step. Answers 0 on success,
// any other value on failure, when from and to are as they were.
int RenameEntry(const Folder& from, const char* fromName, const Folder& to, const char* toName,
                const FileFinder* listing);

#endif  // RXMOVE_APP_FOLDER_H
