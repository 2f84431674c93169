// file_finder.h -- the file-system layer: open folders, one directory listing, the rename that
// never replaces, and the program's output. POSIX: file_finder_posix.cpp; Windows:
// file_finder_win32.cpp (chosen by app/CMakeLists.txt). Tests: tests/app_file_finder_test.cpp
// and the end-to-end tests.
#ifndef RXMOVE_APP_FILE_FINDER_H
#define RXMOVE_APP_FILE_FINDER_H

#include <cstdint>

class FileFinder;
class StateFile;
class TextString;

// Separator the walk puts behind every directory level, and the directory the walk starts in.
extern const char kPathSeparator[];   // "/" on POSIX, "\\" on Windows
extern const char kStartDirectory[];  // "./" on POSIX, ".\\" on Windows

// Makes *argc and *argv the program's arguments in UTF-8, for main. On POSIX they stay as the
// system gave them; on Windows they are read in UTF-16 and converted, lone surrogates included
// (WTF-8), so that no character is lost to the code page. Answers false when memory runs out.
bool ReadArguments(int* argc, char*** argv);

// Prepares the process for the run, before anything is written. On POSIX a reader that closes
// the output early (rxmove ... | head) then makes writes fail instead of ending the run with
// SIGPIPE, so the program sees the failure and ends with its own status; the soft limit of open
// descriptors is raised to the hard limit, since the walk holds one per folder level.
void PrepareProcess();

// Writes length bytes to standard output at once, retrying partial writes. Answers false when
// not all of them could be written (a closed pipe, a full device, a closed standard output).
bool WriteOutput(const char* bytes, int32_t length);
// True when standard output is a terminal.
bool OutputIsTerminal();

// True for the bytes that separate folder names in a new name: '/' on POSIX, '\\' and '/' on
// Windows. Inline: the walk looks at every byte of every new name.
inline bool IsPathSeparator(char byte) {
    return byte == '/' || byte == kPathSeparator[0];
}
// True when the two names differ, but only in letter case: ASCII letters on POSIX; on Windows
// as the system compares names (ordinal, ignoring case, on their UTF-16 form).
bool NamesDifferOnlyInCase(const char* left, const char* right);
// Folds the letters of name (length bytes) in place to one case, so that two names that a file
// system ignoring letter case takes as one fold to the same bytes: ASCII letters to lower case
// on POSIX; on Windows every character to its upper case where that keeps its UTF-8 length.
void FoldLetterCase(char* name, int32_t length);
// True when name (a single component, not "." or "..") may stand as an entry name in a rename
// target: on Windows no drive or stream colon, no wildcard, valid WTF-8 of at most 255 UTF-16
// units; on POSIX every name.
bool IsPlainName(const char* name, int32_t length);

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

    // For the preview, which foresees renames without making them:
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

    int descriptor;  // POSIX: open descriptor (O_PATH), or -1
    char* path;      // Windows: the folder's full path in UTF-8 ending in '\\', C heap, or null
};

// Why the last OpenStateFolder answered false.
enum class StateRefusal {
    kNone,      // it did not
    kMissing,   // a folder on the way does not exist (and was not to be made)
    kNotNamed,  // no variable names a state folder (and no home is known)
    kLink,      // the rxmove folder is a symbolic link
    kNotOwn,    // the rxmove folder is not the user's own with mode 0700
    kOther,     // it could not be opened or made
};
StateRefusal LastStateRefusal();
// Set by OpenStateFolder.
void SetStateRefusal(StateRefusal refusal);

// Renames the entry fromName of folder from to toName in folder to (both single names), never
// replacing an existing entry. listing, when given, is the listing of from that fromName came
// from: a new name that differs only in letter case and is not listed as an entry of its own
// names the entry itself on a case-insensitive file system, and is then renamed in two steps.
// Termination signals are held while a rename takes more than one step. Answers 0 on success,
// any other value on failure, when from and to are as they were.
int RenameEntry(const Folder& from, const char* fromName, const Folder& to, const char* toName,
                const FileFinder* listing);

// A file of the program's own state (an undo journal) in the folder OpenStateFolder opened:
// made by this user for this user alone, never reached through a link. Not copied.
class StateFile {
public:
    StateFile();
    ~StateFile();
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    // Makes name in folder, empty, for reading and writing, with mode 0600; false when it exists.
    bool Create(const Folder& folder, const char* name);
    // Opens name of folder for reading and, when writable, writing; false unless it is a plain
    // file (no link, a single hard link) of this user's with mode 0600 (POSIX).
    bool Open(const Folder& folder, const char* name, bool writable = true);
    // Takes the file's lock, so that one process at a time holds it, until Close; false when
    // another process holds it.
    bool Lock();
    // Makes the file size bytes long, the bytes added zero and given their room on the disk now
    // (so that writing them through a mapping cannot fail later for a full disk), and maps its
    // first size bytes for reading and writing, shared: what is written there is the file's, also
    // when the process is killed. Answers the mapping, which outlives Close, or null.
    char* Map(int64_t size);
    // Releases a mapping that Map answered.
    static void Unmap(char* mapping, int64_t size);
    // Lets the process's memory go of the length bytes of a mapping at at, which stay the
    // file's (read again from it when touched): a journal keeps only its last pages resident.
    // Nothing on Windows.
    static void Forget(char* at, int64_t length);
    // Makes the file size bytes long; false when it could not.
    bool Truncate(int64_t size);
    // Writes length bytes at offset; false when not all of them could be written.
    bool WriteAt(int64_t offset, const char* bytes, int32_t length);
    // Reads the whole file into *contents; false when it cannot be read or passes 1 GiB.
    bool ReadAll(TextString* contents);
    void Close();
    bool IsOpen() const;
    // Removes the state file name of folder; false when it could not be removed.
    static bool Remove(const Folder& folder, const char* name);

private:
    int descriptor;  // POSIX: the open file, or -1
    void* handle;    // Windows: the open file's HANDLE, or null
};
// The full path of the current folder, for a journal's header; false when not told. On Windows
// the path the file system gives for the folder (its letters as stored, the volume's own drive),
// so that every spelling of one folder answers the same path.
bool CurrentFolderPath(TextString* path);
// The time now as the file system stamps an entry it makes (EntryStatus::born), in nanoseconds
// since 1970, never before the stamp of an entry made before the call. (The stamps may come from
// a coarser clock, up to one tick behind: an entry made within that tick after the call may be
// stamped before its answer.)
uint64_t FileSystemNow();

// One listing of a directory. FindFirst reads the whole listing and closes the platform's
// handle at once, so every entry present at that moment is delivered exactly once, however the
// walk renames entries meanwhile, and no handle stays open per directory level.
class FileFinder {
public:
    // What a listed entry is, as the listing recorded it.
    static constexpr char kOther = 0;
    static constexpr char kDirectory = 1;
    static constexpr char kLink = 2;           // a symbolic link or reparse point
    static constexpr char kDirectoryLink = 3;  // Windows: a reparse point with the directory bit
    static constexpr char kKind = 3;           // the bits of the kind
    static constexpr char kHidden = 4;  // Windows, besides the kind: the hidden or system attribute

    FileFinder();
    ~FileFinder();
    FileFinder(const FileFinder&) = delete;
    FileFinder& operator=(const FileFinder&) = delete;

    // Lists directory + mask (joined as they are; directory ends in the separator). Answers true
    // when the listing holds at least one entry, the first of which is then current; false when
    // the directory cannot be listed, is empty, or directory is null. Used on a closed finder.
    // Test-only: the walk lists open folders; tests/app_file_finder_test.cpp lists by path.
    bool FindFirst(const char* directory, const char* mask = "*");
    // Lists every entry of an open folder; answers as the other form.
    bool FindFirst(const Folder& folder);
    // Makes the next entry current; false at the end of the listing.
    bool FindNext();
    // Releases the listing. Answers true when one was held.
    bool Close();
    // The current entry's name, NUL-terminated, without directory; valid until FindNext/Close.
    const char* Name() const;
    // True when the current entry is itself a directory (on POSIX a symbolic link never is; on
    // Windows the directory attribute decides, so a directory link or junction is one). Inline:
    // the walk asks it of every entry it renames.
    bool IsDirectory() const {
        return listing != nullptr && current < listingSize &&
               ((listing[current] & kKind) == kDirectory ||
                (listing[current] & kKind) == kDirectoryLink);
    }
    // True when the current entry is a symbolic link, junction or other reparse point: renamed
    // like any entry, never walked.
    bool IsLink() const {
        return listing != nullptr && current < listingSize &&
               ((listing[current] & kKind) == kLink ||
                (listing[current] & kKind) == kDirectoryLink);
    }
    // True when the listing marked the current entry hidden: on Windows its hidden or system
    // attribute (a name that begins with '.' is the walk's own test, on every platform).
    bool IsHidden() const {
        return listing != nullptr && current < listingSize && (listing[current] & kHidden) != 0;
    }
    // True when the listing holds an entry named exactly name (byte for byte). Reads the whole
    // listing, unless IndexNames made an index.
    bool Contains(const char* name) const;
    // The listed name equal to name (byte for byte), as Contains finds it, or null. The pointer
    // stays valid, and tells the entry apart from the others, until Close.
    const char* Find(const char* name) const;
    // Indexes the listing's names, so that Contains answers in constant time: for the preview,
    // which asks it for every new name. Costs 8 bytes per entry. False when memory runs out
    // (Contains then reads the listing).
    bool IndexNames();
    // The listing's entries one by one, apart from the current one: the name at *cursor (0 for
    // the first), moving *cursor to the next; null at the end.
    const char* EntryName(int32_t* cursor) const;
    // True when the last FindFirst failed for the process's own limits (descriptors, memory)
    // rather than for the folder (gone, unreadable, empty).
    bool HitLimits() const { return limited; }
    // The current entry's file index as the listing told it (d_ino on POSIX: on the folder's
    // own device, the entry's inode, unless the entry is a mount point); 0 where not told.
    uint64_t FileIndex() const {
        return fileIndexes != nullptr && ordinal < entryCount ? fileIndexes[ordinal] : 0;
    }

private:
    // Adds one entry behind the others, growing the listing to twice the needed size. Answers
    // false, listing unchanged, when memory runs out or the listing would pass 2 GiB.
    bool AppendEntry(const char* name, int32_t nameLength, char kind, uint64_t fileIndex = 0);
    // Ends FindFirst once the platform's listing is read: the first entry becomes current.
    // Answers false, holding nothing, for an empty listing or one that ran out of memory
    // (complete false), which is not delivered in part.
    bool StartDelivery(bool complete);

    // The listing: per entry one kind byte, then the name and its NUL, packed one after the
    // other.
    char* listing;              // owned, C heap, or null when no listing is held
    int32_t listingSize;        // bytes used in listing
    int32_t listingCapacity;    // bytes allocated for listing
    int32_t current;            // offset of the current entry's kind byte
    bool limited;               // the last FindFirst failed for want of descriptors or memory
    uint32_t* index;            // IndexNames: slots of entry offset + 1 (0 empty), C heap, or null
    uint32_t indexMask;         // slots in index, less one (a power of two, less one)
    uint64_t* fileIndexes;      // each entry's file index in listing order, C heap, or null
    int32_t entryCount;         // entries in the listing
    int32_t fileIndexCapacity;  // entries fileIndexes has room for
    int32_t ordinal;            // the current entry's place in the listing order
};

// The hash of a NUL-terminated name: of the listing's index, and of the preview's slots.
uint32_t NameHash(const char* name);

// True when toName in folder to is fromName of folder from itself, in other letters, as a file
// system that ignores letter case answers: the same folder, names that differ in letter case
// alone, toName no entry of listing (from's) in its own right, and both names finding one entry.
// On a case-sensitive file system 'a' and 'A' may be two hard links of one file: two entries.
bool IsSameEntryInOtherLetters(const Folder& from, const char* fromName, const Folder& to,
                               const char* toName, const FileFinder& listing);

#endif  // RXMOVE_APP_FILE_FINDER_H
