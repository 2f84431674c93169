// file_finder_win32.cpp -- the file-system layer on Windows: folders held as paths, listing with
// FindFirstFileA/FindNextFileA, the C library's rename (MoveFile, which never replaces), and the
// output written through stdout. Stepping through a listing is in file_finder.cpp.
// Tests: the end-to-end tests run under Wine (scripts/test-windows.sh, tests/e2e_windows_test.cpp).
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_finder.h"
#include "text_string.h"

const char kPathSeparator[] = "\\";
const char kStartDirectory[] = ".\\";

namespace {

// Bytes that the full path of the start folder adds to a path relative to it (".\\" becomes
// "C:\\work\\", 6 more). The ANSI functions take full paths of fewer than MAX_PATH bytes, so a
// path is measured as the platform will: the limit is the program's own and is reported, never
// met as a silent failure of the platform.
int32_t startPathExtra = 0;

// True when a path of length bytes, relative to the start folder, stays within MAX_PATH (the NUL
// included) once the platform has made it a full path.
bool FitsMaxPath(int32_t length) {
    return int64_t{startPathExtra} + length < MAX_PATH;
}

// The open folders, so that a rename made by the program carries every folder at or below the
// renamed one to its new path, as a descriptor would follow it on POSIX: the walk opens a folder
// before it renames it and walks it afterwards. One per folder level and a few more; each rename
// of a folder looks at them all, which costs little against MAX_PATH's bound on the depth.
Folder** openFolders = nullptr;  // C heap
int32_t openCount = 0;           // folders in openFolders
int32_t openCapacity = 0;        // slots allocated

bool Register(Folder* folder) {
    if (openCount == openCapacity) {
        const int32_t grown = openCapacity == 0 ? 32 : openCapacity * 2;
        Folder** bigger = static_cast<Folder**>(
            std::realloc(openFolders, static_cast<size_t>(grown) * sizeof *openFolders));
        if (bigger == nullptr) {
            return false;
        }
        openFolders = bigger;
        openCapacity = grown;
    }
    openFolders[openCount++] = folder;
    return true;
}

// The slot of folder in openFolders, or -1.
int32_t RegisteredAt(const Folder* folder) {
    for (int32_t i = openCount - 1; i >= 0; --i) {
        if (openFolders[i] == folder) {
            return i;
        }
    }
    return -1;
}

void Unregister(const Folder* folder) {
    const int32_t at = RegisteredAt(folder);
    if (at >= 0) {
        openFolders[at] = openFolders[--openCount];
    }
}

// The offset just behind the last separator of path (0 when it has none): where its name starts.
int32_t NameOffset(const char* path) {
    int32_t offset = 0;
    for (int32_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '\\' || path[i] == '/') {
            offset = i + 1;
        }
    }
    return offset;
}

// The byte c in upper case in the ANSI code page ('e9' to 'c9' in Windows-1252), by the user's
// locale as the file system's own comparison does it; a byte without a case comes back as it is.
char UpperInCodePage(char c) {
    char upper = c;
    LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_UPPERCASE, &c, 1, &upper, 1);
    return upper;
}

// True when the first length bytes of the two texts are equal but for letter case. Plain bytes,
// unlike lstrcmpiA, whose linguistic comparison ignores some characters.
bool EqualButForCase(const char* left, const char* right, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        if (left[i] != right[i] && UpperInCodePage(left[i]) != UpperInCodePage(right[i])) {
            return false;
        }
    }
    return true;
}

// True when the two texts differ, but only in letter case.
bool DiffersOnlyInLetterCase(const char* left, const char* right) {
    const size_t length = std::strlen(left);
    return length == std::strlen(right) && std::strcmp(left, right) != 0 &&
           EqualButForCase(left, right, static_cast<int32_t>(length));
}

// True when the entry at path is listed under exactly the letters of path's last name. A
// wildcard in the name makes the lookup answer some other entry or none, which counts as false.
bool ListedUnderExactName(const char* path) {
    WIN32_FIND_DATAA findData;  // the entry as the file system spells it
    HANDLE handle = FindFirstFileA(path, &findData);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    FindClose(handle);
    return std::strcmp(findData.cFileName, path + NameOffset(path)) == 0;
}

// What the file system says the entry at path is: its volume serial number and file index (Wine
// gives the Unix inode). Answers false when it cannot be opened.
bool IdentifyPath(const char* path, FolderId* id) {
    // No access asked, and every sharing allowed: the handle only reads the entry's identity, and
    // the walk may rename the entry while another program has it open.
    HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    if (known) {
        id->volume = information.dwVolumeSerialNumber;
        id->index = (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    }
    return known;
}

// True unless the platform, asked for the entry at path itself, opens another entry: Wine shows a
// Unix symbolic link as what it points to, and its MoveFile then moves the link's target,
// wherever that is. The handle's final path names the entry that was opened; its last name is
// compared, so that junctions above the start folder play no part. On Windows a handle opened
// with FILE_FLAG_OPEN_REPARSE_POINT is the link itself, which MoveFile renames like any entry.
// Costs an open and a query per rename; where the query is missing (before Vista, which has no
// symbolic links to files) or fails, the rename decides alone.
bool OpensItself(const char* path) {
    using FinalPathQuery = DWORD(WINAPI*)(HANDLE, LPSTR, DWORD, DWORD);
    static const FinalPathQuery finalPath =
        reinterpret_cast<FinalPathQuery>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFinalPathNameByHandleA")));
    if (finalPath == nullptr) {
        return true;
    }
    HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return true;  // gone or locked: the rename fails on its own
    }
    char opened[MAX_PATH + 8];  // "\\?\C:\...", the entry the handle stands for
    const DWORD length = finalPath(handle, opened, sizeof opened, 0);
    CloseHandle(handle);
    if (length == 0 || length >= sizeof opened) {
        return true;
    }
    const char* openedName = opened + NameOffset(opened);
    const char* name = path + NameOffset(path);
    const size_t nameLength = std::strlen(name);
    return std::strlen(openedName) == nameLength &&
           EqualButForCase(openedName, name, static_cast<int32_t>(nameLength));
}

// Holds Ctrl-C, Ctrl-Break and the console's close for its lifetime: a rename of two steps is
// not cut between them, and an event that came meanwhile ends the process as usual once the
// holder goes. The handler, run by the system on a thread of its own, waits for the steps to end
// and then passes the event on to the default handler. Used only on the two-step path.
HANDLE stepsDone = nullptr;  // manual-reset event, set while no two-step rename runs

BOOL WINAPI WaitForSteps(DWORD) {
    WaitForSingleObject(stepsDone, INFINITE);
    return FALSE;  // the next handler, in the end the default one, which ends the process
}

class ConsoleEventsHeld {
public:
    ConsoleEventsHeld() {
        if (stepsDone == nullptr) {
            stepsDone = CreateEventA(nullptr, TRUE, TRUE, nullptr);
            if (stepsDone != nullptr) {
                SetConsoleCtrlHandler(WaitForSteps, TRUE);
            }
        }
        if (stepsDone != nullptr) {
            ResetEvent(stepsDone);
        }
    }
    ~ConsoleEventsHeld() {
        if (stepsDone != nullptr) {
            SetEvent(stepsDone);
        }
    }
    ConsoleEventsHeld(const ConsoleEventsHeld&) = delete;
    ConsoleEventsHeld& operator=(const ConsoleEventsHeld&) = delete;
};

// Gives the entry at from the letters of to, which names it in other letter case, in two renames
// through a fresh name in the same directory. Answers 0 or -1; when the second step fails the
// entry goes back to from.
int RecaseThroughTemporary(const char* from, const char* to) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];  // ".rxmove-<process>-<attempt>", unique enough between two runs
        std::snprintf(suffix, sizeof suffix, ".rxmove-%lu-%d",
                      static_cast<unsigned long>(GetCurrentProcessId()), attempt);
        TextString temporary(to, NameOffset(to));
        if (temporary.data == nullptr || !temporary.Append(suffix)) {
            return -1;
        }
        if (!FitsMaxPath(temporary.length)) {
            return -1;
        }
        if (GetFileAttributesA(temporary.data) != INVALID_FILE_ATTRIBUTES) {
            continue;  // a leftover of another run: the next number
        }
        // Held from the first step to the last: only a machine that dies in between leaves the
        // temporary name.
        ConsoleEventsHeld held;
        if (std::rename(from, temporary.data) != 0) {
            return -1;
        }
        if (std::rename(temporary.data, to) != 0) {
            std::rename(temporary.data, from);
            return -1;
        }
        return 0;
    }
    return -1;
}

// The kind byte of a listed entry. The reparse bit stands for junctions, symbolic links and every
// other reparse point alike: none of them is walked.
char EntryKind(DWORD attributes) {
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return directory ? FileFinder::kDirectoryLink : FileFinder::kLink;
    }
    return directory ? FileFinder::kDirectory : FileFinder::kOther;
}

// Reads the listing that handle has opened, from the entry in *findData on, into append(name,
// kind byte), then closes the handle. Answers false when append did (the listing is then
// incomplete).
template <typename Append>
bool ReadEntries(HANDLE handle, WIN32_FIND_DATAA* findData, Append append) {
    bool complete = true;
    do {
        if (!append(findData->cFileName, EntryKind(findData->dwFileAttributes))) {
            complete = false;
            break;
        }
    } while (FindNextFileA(handle, findData));  // false at the end and on any error alike
    FindClose(handle);
    return complete;
}

// True for the errors that say the process ran out of something, not that the folder is gone.
bool IsResourceError(DWORD error) {
    return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ||
           error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_FILENAME_EXCED_RANGE;
}

}  // namespace

void PrepareProcess() {}  // a closed console or pipe raises no signal on Windows

bool WriteOutput(const char* bytes, int32_t length) {
    // stdout in text mode, so that the console and a redirected file get CR LF line ends. The
    // flush makes every line reach its reader before the rename that it reports.
    if (length < 0) {
        return false;
    }
    const size_t written = std::fwrite(bytes, 1, static_cast<size_t>(length), stdout);
    return std::fflush(stdout) == 0 && written == static_cast<size_t>(length) &&
           !std::ferror(stdout);
}

bool OutputIsTerminal() {
    return _isatty(_fileno(stdout)) != 0;
}

bool IsPlainName(const char* name, int32_t length) {
    if (length <= 0) {
        return false;
    }
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        // ':' makes a drive ("C:x") or an alternate data stream ("x:stream"); '*' and '?' would be
        // read as a pattern by the lookups of a listing; these and the rest are bytes Windows never
        // puts in a name, refused here whatever a file system would answer.
        if (byte < 0x20 || std::strchr(":*?<>\"|", byte) != nullptr) {
            return false;
        }
    }
    // Windows drops dots and spaces at the end of a name, so the entry would get another name than
    // the one reported, and a name of dots and spaces alone could come out as "." or "..".
    const char last = name[length - 1];
    return last != '.' && last != ' ';
}

Folder::Folder() : descriptor(-1), path(nullptr) {}

Folder::~Folder() {
    Close();
}

FolderOpen Folder::OpenStart(const char* startPath) {
    Close();
    if (startPath == nullptr) {
        return FolderOpen::kUnavailable;
    }
    const DWORD attributes = GetFileAttributesA(startPath);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return FolderOpen::kUnavailable;
    }
    // The start folder's full path, measured once: every path of the walk hangs below it.
    const int32_t length = static_cast<int32_t>(std::strlen(startPath));
    const DWORD fullLength = GetFullPathNameA(startPath, 0, nullptr, nullptr);  // with its NUL
    startPathExtra = fullLength > 0 ? static_cast<int32_t>(fullLength) - 1 - length : 0;
    path = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (path == nullptr) {
        return FolderOpen::kNoResources;
    }
    std::memcpy(path, startPath, static_cast<size_t>(length) + 1);
    if (!Register(this)) {
        Close();
        return FolderOpen::kNoResources;
    }
    return FolderOpen::kOpened;
}

FolderOpen Folder::OpenChild(const Folder& parent, const char* name) {
    Close();
    if (parent.path == nullptr || name == nullptr) {
        return FolderOpen::kUnavailable;
    }
    const int32_t parentLength = static_cast<int32_t>(std::strlen(parent.path));
    const int32_t nameLength = static_cast<int32_t>(std::strlen(name));
    // The folder's own path and the listing's "*" behind it must both stay within MAX_PATH.
    if (!FitsMaxPath(parentLength + nameLength + 2)) {
        return FolderOpen::kNoResources;
    }
    char* childPath = static_cast<char*>(
        std::malloc(static_cast<size_t>(parentLength) + static_cast<size_t>(nameLength) + 2));
    if (childPath == nullptr) {
        return FolderOpen::kNoResources;
    }
    std::memcpy(childPath, parent.path, static_cast<size_t>(parentLength));
    std::memcpy(childPath + parentLength, name, static_cast<size_t>(nameLength) + 1);
    // The entry's own attributes, asked without the trailing separator: a junction or a symbolic
    // link shows the reparse bit itself and is never opened as a folder, so no walk passes one.
    const DWORD attributes = GetFileAttributesA(childPath);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        const DWORD error = GetLastError();
        std::free(childPath);
        return attributes == INVALID_FILE_ATTRIBUTES && IsResourceError(error)
                   ? FolderOpen::kNoResources
                   : FolderOpen::kUnavailable;
    }
    childPath[parentLength + nameLength] = '\\';
    childPath[parentLength + nameLength + 1] = '\0';
    if (!Register(this)) {
        std::free(childPath);
        return FolderOpen::kNoResources;
    }
    path = childPath;
    return FolderOpen::kOpened;
}

void Folder::Take(Folder& other) {
    Close();
    const int32_t at = RegisteredAt(&other);
    path = other.path;
    other.path = nullptr;
    if (at >= 0) {
        openFolders[at] = this;
    }
}

void Folder::Close() {
    if (path != nullptr) {
        Unregister(this);
        std::free(path);
        path = nullptr;
    }
}

bool Folder::IsOpen() const {
    return path != nullptr;
}

bool Folder::Identify(FolderId* id) const {
    return path != nullptr && IdentifyPath(path, id);
}

// No folder above the start can show up inside the tree on Windows: junctions, symbolic links
// and volume mount points are reparse points, which the walk never enters.
FolderOpen Folder::IdentifyAbove(int32_t, FolderId*) const {
    return FolderOpen::kUnavailable;
}

uint64_t Folder::MountId() const {
    return 0;
}

bool MayHoldMountPoints(const FolderId&) {
    return false;
}

bool NamesDifferOnlyInCase(const char* left, const char* right) {
    return DiffersOnlyInLetterCase(left, right);
}

bool Folder::LookUp(const char* name, EntryStatus* status) const {
    TextString entry(path != nullptr ? path : "");
    if (path == nullptr || entry.data == nullptr || !entry.Append(name)) {
        return false;
    }
    const DWORD attributes = GetFileAttributesA(entry.data);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    status->isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                          (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    // An entry that exists but cannot be opened for its id still takes its name.
    if (!IdentifyPath(entry.data, &status->id)) {
        status->id = FolderId{0, 0};
    }
    return true;
}

bool Folder::MayChangeEntries() const {
    return path != nullptr;  // access rules are not read: what the preview cannot foresee
}

bool Folder::RenamesItself(const char* name) const {
    TextString entry(path != nullptr ? path : "");
    return path != nullptr && entry.data != nullptr && entry.Append(name) &&
           OpensItself(entry.data);
}

bool Folder::NameFits(int32_t nameLength) const {
    return path != nullptr && FitsMaxPath(static_cast<int32_t>(std::strlen(path)) + nameLength);
}

int RenameEntry(const Folder& from, const char* fromName, const Folder& to, const char* toName,
                const FileFinder* listing) {
    if (fromName == nullptr || toName == nullptr || from.path == nullptr || to.path == nullptr) {
        return -1;
    }
    TextString source(from.path);
    TextString target(to.path);
    if (source.data == nullptr || target.data == nullptr || !source.Append(fromName) ||
        !target.Append(toName) || !FitsMaxPath(source.length) || !FitsMaxPath(target.length)) {
        return -1;
    }
    // The C runtime's rename goes through MoveFile without MOVEFILE_REPLACE_EXISTING, so it fails
    // when an entry of the new name exists: no check of our own is needed, and none could be free
    // of a race. A target that names the source itself in other letter case is the one existing
    // name MoveFile accepts, and on NTFS that changes the letters.
    if (!OpensItself(source.data) || std::rename(source.data, target.data) != 0) {
        return -1;
    }
    // Some file systems answer success for a change of letter case alone and keep the old
    // letters: Wine's mapping onto a Unix directory does, and so do some network shares. Only
    // then, checked with one lookup, the entry takes the new letters in two steps through a
    // temporary name, which, unlike MoveFile's own change, another process can see happen. The
    // success already says that both names are one entry (MoveFile accepts no other existing
    // target); but when the new letters are an entry of the listing in its own right (a
    // case-sensitive folder holding both), the name is taken like any other.
    //
    // A rename onto another name of the same file (two hard links, which Wine maps to a Unix
    // rename) answers success and changes nothing: the old name is still listed, and the new
    // name was taken like any other.
    if (DiffersOnlyInLetterCase(source.data, target.data)) {
        if (listing != nullptr && listing->Contains(toName)) {
            return -1;
        }
        if (!ListedUnderExactName(target.data) &&
            RecaseThroughTemporary(source.data, target.data) != 0) {
            return -1;
        }
    } else if (ListedUnderExactName(source.data)) {
        return -1;
    }
    // Every open folder at or below the renamed entry gets the same place below its new name,
    // as a descriptor would follow it: the walk opens a folder before it renames it. The old path
    // is matched byte for byte, as the walk built it from the listing: under Wine a folder 'A' and
    // a file 'a' may be two entries. A folder whose new path cannot be made is closed, so that the
    // walk says it cannot enter it instead of listing a path that is gone.
    for (int32_t i = 0; i < openCount;) {
        Folder* folder = openFolders[i];
        if (std::strncmp(folder->path, source.data, static_cast<size_t>(source.length)) != 0 ||
            folder->path[source.length] != '\\') {
            ++i;
            continue;
        }
        const size_t tail = std::strlen(folder->path + source.length) + 1;  // with its NUL
        char* followed = static_cast<char*>(std::malloc(static_cast<size_t>(target.length) + tail));
        if (followed != nullptr) {
            std::memcpy(followed, target.data, static_cast<size_t>(target.length));
            std::memcpy(followed + target.length, folder->path + source.length, tail);
            std::free(folder->path);
            folder->path = followed;
            ++i;
            continue;
        }
        folder->Close();  // takes it out of openFolders: slot i now holds another folder
    }
    return 0;
}

bool FileFinder::FindFirst(const Folder& folder) {
    limited = false;
    if (listing != nullptr || folder.path == nullptr) {
        return false;
    }
    // The folder's path may have grown past MAX_PATH when it was moved deeper: a limit of the
    // program, said as such.
    const int32_t length = static_cast<int32_t>(std::strlen(folder.path));
    if (!FitsMaxPath(length + 1)) {
        limited = true;
        return false;
    }
    TextString searchPath(folder.path);
    if (searchPath.data == nullptr || !searchPath.Append("*")) {
        limited = true;
        return false;
    }
    WIN32_FIND_DATAA findData;  // the record of the entry the platform delivered last
    HANDLE handle = FindFirstFileA(searchPath.data, &findData);
    if (handle == INVALID_HANDLE_VALUE) {
        limited = IsResourceError(GetLastError());
        return false;  // gone, no access, or not a folder: silent
    }
    // The whole listing is read before the walk renames anything. NTFS delivers in name order
    // from a live B-tree, so an entry renamed to a name that sorts later ('a' to 'xa') would be
    // met again and renamed a second time; a copy taken first delivers each entry once. It costs
    // the names' bytes plus two per entry, and the handle is closed before the first delivery.
    return StartDelivery(ReadEntries(handle, &findData, [this](const char* name, char kind) {
        return AppendEntry(name, static_cast<int32_t>(std::strlen(name)), kind);
    }));
}

bool FileFinder::FindFirst(const char* directory, const char* mask) {
    if (directory == nullptr || listing != nullptr) {
        return false;
    }
    // The directory and the mask are joined as they are: a directory given without its trailing
    // separator lists the entries whose name starts with its last component instead.
    TextString searchPath(directory);
    if (searchPath.data == nullptr || !searchPath.Append(mask != nullptr ? mask : "*")) {
        return false;
    }
    WIN32_FIND_DATAA findData;  // the record of the entry the platform delivered last
    HANDLE handle = FindFirstFileA(searchPath.data, &findData);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;  // no such directory, no access, or nothing matches the mask
    }
    return StartDelivery(ReadEntries(handle, &findData, [this](const char* name, char kind) {
        return AppendEntry(name, static_cast<int32_t>(std::strlen(name)), kind);
    }));
}
