// folder_win32.cpp -- folders on Windows, held as full "\\?\" paths, and renames with MoveFileExW
// after the entry was opened as itself. UTF-16 at the boundary and UTF-8 inside (lone surrogates
// carried as WTF-8).
// Tests: the end-to-end tests run under Wine (scripts/test-windows.sh, tests/e2e_windows_test.cpp);
// the conversion of names (app/platform/wtf8.cpp) has its native unit test,
// tests/app_wtf8_test.cpp.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // Vista: FindFirstFileExW's basic level, GetFinalPathNameByHandleW
#endif
#include "platform/folder_win32.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/file_finder.h"
#include "platform/folder.h"
#include "platform/wtf8.h"
#include "text_string.h"

namespace {

// The open folders, so that a rename made by the program carries every folder at or below the
// renamed one to its new path, as a descriptor would follow it on POSIX: the walk opens a folder
// before it renames it and walks it afterwards. One per folder level and a few more; each rename
// of a folder looks at them all.
Folder** openFolders = nullptr;  // C heap
int32_t openCount = 0;           // folders in openFolders
int32_t openCapacity = 0;        // slots allocated

}  // namespace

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

namespace {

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

// The length of the root folder's path at the start of a full path, its separator included:
// "\\?\C:\" (7 bytes) or "\\?\UNC\server\share\"; -1 for a path of neither form.
int32_t RootLength(const char* path) {
    if (std::strncmp(path, "\\\\?\\UNC\\", 8) == 0) {
        int32_t at = 8;
        for (int32_t names = 0; names < 2; ++names) {
            while (path[at] != '\0' && path[at] != '\\') {
                ++at;
            }
            if (path[at] != '\\') {
                return -1;
            }
            ++at;
        }
        return at;
    }
    return std::strncmp(path, "\\\\?\\", 4) == 0 && path[4] != '\0' && path[5] == ':' &&
                   path[6] == '\\'
               ? 7
               : -1;
}

// Opens the entry at path (UTF-8) itself, a link or junction as such, without access to its
// contents and with every sharing allowed: the handle only reads what the entry is, and another
// program may have it open. INVALID_HANDLE_VALUE when it cannot be opened.
HANDLE OpenEntry(const char* path, DWORD access = 0) {
    Wide widePath;
    if (!ToWidePath(path, &widePath)) {
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(
        widePath.text, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// What the file system says the entry at path is: its volume serial number and file index (Wine
// gives the Unix inode), and, when born is given, when it was made, in nanoseconds since 1970.
// Answers false when it cannot be opened.
bool IdentifyPath(const char* path, FolderId* id, uint64_t* born = nullptr) {
    HANDLE handle = OpenEntry(path);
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
    if (known && born != nullptr) {
        // FILETIME counts 100 ns from 1601; 11,644,473,600 s lie between 1601 and 1970.
        const uint64_t ticks = (uint64_t{information.ftCreationTime.dwHighDateTime} << 32) |
                               information.ftCreationTime.dwLowDateTime;
        const uint64_t offset = uint64_t{11644473600} * 10000000u;
        *born = ticks > offset ? (ticks - offset) * 100 : 0;
    }
    return known;
}

// The volume serial number of the start folder: every entry the walk renames is on it, since it
// never enters a reparse point (the mount points of other volumes are).
DWORD startVolume = 0;

// True when handle, the entry at path opened as itself (OpenEntry), is the entry at that path and
// no other: the handle's path on its volume is path's, unit for unit, and the volume is the start
// folder's. On Windows a symbolic link or junction opened with FILE_FLAG_OPEN_REPARSE_POINT is the
// link itself, renamed like any entry. Wine opens a Unix symbolic link as what it points to, even
// with that flag, and a rename would then move the target, wherever it is: the handle's path is
// then the target's, and the entry is refused. Paths are compared whole, and the start folder's
// path is taken from the file system itself: a link named like its target ("o1.txt" to
// "../outside/o1.txt") is told apart, and links above the start folder play no part. (The name is
// asked with FileNameInfo, which takes a buffer of any size: Wine's GetFinalPathNameByHandleW
// stops at MAX_PATH.)
bool IsEntryAt(HANDLE handle, const char* path, bool onStartVolume = true) {
    Wide expected;
    if (handle == INVALID_HANDLE_VALUE || !ToWidePath(path, &expected)) {
        return false;
    }
    // The part of "\\?\C:\dir\name" or "\\?\UNC\server\share\name" that the handle's name
    // gives: from the separator behind the drive, or behind "UNC".
    int32_t skip = 0;
    if (std::wcsncmp(expected.text, L"\\\\?\\UNC\\", 8) == 0) {
        skip = 7;
    } else if (std::wcsncmp(expected.text, L"\\\\?\\", 4) == 0 && expected.length > 6 &&
               expected.text[5] == L':') {
        skip = 6;
    } else {
        return false;
    }
    // Room for the expected name and a little more: a longer name is another entry anyway.
    const int32_t units = expected.length - skip;
    const size_t size = sizeof(FILE_NAME_INFO) + (static_cast<size_t>(units) + 8) * sizeof(wchar_t);
    FILE_NAME_INFO* name = static_cast<FILE_NAME_INFO*>(std::malloc(size));
    BY_HANDLE_FILE_INFORMATION information;
    const bool same =
        name != nullptr &&
        GetFileInformationByHandleEx(handle, FileNameInfo, name, static_cast<DWORD>(size)) != 0 &&
        name->FileNameLength == static_cast<DWORD>(units) * sizeof(wchar_t) &&
        std::memcmp(name->FileName, expected.text + skip,
                    static_cast<size_t>(units) * sizeof(wchar_t)) == 0 &&
        (!onStartVolume || (GetFileInformationByHandle(handle, &information) != 0 &&
                            information.dwVolumeSerialNumber == startVolume));
    std::free(name);
    return same;
}

// The access a rename asks for when it opens the entry it moves (RenameEntry), which the preview
// asks for too: an entry that another program holds open without delete sharing (as most editors
// hold the files they show) refuses it to both.
const DWORD kRenameAccess = DELETE | SYNCHRONIZE;

// True when the entry at path, opened as itself with the rename's access and sharing, is that
// entry (IsEntryAt): for the preview. The handle is closed at once.
bool OpensItself(const char* path) {
    HANDLE handle = OpenEntry(path, kRenameAccess);
    const bool itself = IsEntryAt(handle, path);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    return itself;
}

// Renames the entry that handle (opened with DELETE access) stands for to the full path to, and
// never onto an existing entry: the entry checked is the entry moved, with no moment between for
// another program to put something else under its name. Answers 0 or -1.
int RenameHandle(HANDLE handle, const char* to) {
    Wide target;
    if (!ToWidePath(to, &target) || target.length < 4) {
        return -1;
    }
    // The system's own form of the path: "\\??\" where the "\\?\" form has "\\?\".
    const size_t bytes = static_cast<size_t>(target.length) * sizeof(wchar_t);
    FILE_RENAME_INFO* rename =
        static_cast<FILE_RENAME_INFO*>(std::calloc(1, sizeof(FILE_RENAME_INFO) + bytes));
    if (rename == nullptr) {
        return -1;
    }
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(rename->FileName, target.text, bytes);
    rename->FileName[1] = L'?';
    const bool renamed =
        SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                   static_cast<DWORD>(sizeof(FILE_RENAME_INFO) + bytes)) != 0;
    std::free(rename);
    return renamed ? 0 : -1;
}

// True when the folder at path (ending in '\\') lists an entry spelled exactly name. The listing
// runs with a pattern (name with its last character as '?'), so the file system enumerates and
// answers each entry's own spelling: asked for a name without a pattern, some answer with the
// letters they were asked for (Wine over a case-insensitive Unix folder), which proves nothing.
bool ListsExactly(const char* folderPath, const char* name) {
    TextString pattern(folderPath);
    const int32_t nameLength = static_cast<int32_t>(std::strlen(name));
    int32_t last = nameLength - 1;
    while (last > 0 && (static_cast<unsigned char>(name[last]) & 0xc0) == 0x80) {
        --last;  // the start of the last character
    }
    Wide widePattern;
    if (pattern.data == nullptr || nameLength == 0 || !pattern.Append(name, last) ||
        !pattern.Append("?") || !ToWide(pattern.data, pattern.length, &widePattern)) {
        return false;
    }
    WIN32_FIND_DATAW findData;
    HANDLE handle = FindFirstFileExW(widePattern.text, FindExInfoBasic, &findData,
                                     FindExSearchNameMatch, nullptr, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool found = false;
    TextString listed;
    do {
        found = listed.Assign("", 0) &&
                AppendUtf8(findData.cFileName,
                           static_cast<int32_t>(std::wcslen(findData.cFileName)), &listed) &&
                std::strcmp(listed.data, name) == 0;
    } while (!found && FindNextFileW(handle, &findData));
    FindClose(handle);
    return found;
}

// Renames from to to (UTF-8 paths) with MoveFileExW and no flag: it never replaces an existing
// entry and never copies across volumes. Answers 0 or -1.
int MovePath(const char* from, const char* to) {
    Wide wideFrom;
    Wide wideTo;
    return ToWidePath(from, &wideFrom) && ToWidePath(to, &wideTo) &&
                   MoveFileExW(wideFrom.text, wideTo.text, 0) != 0
               ? 0
               : -1;
}

bool Exists(const char* path) {
    Wide widePath;
    return ToWidePath(path, &widePath) &&
           GetFileAttributesW(widePath.text) != INVALID_FILE_ATTRIBUTES;
}

// True when the program runs under Wine, whose ntdll tells its version. Asked once.
bool UnderWine() {
    static int wine = -1;
    if (wine < 0) {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr ? 1 : 0;
    }
    return wine == 1;
}

// ntdll's listing of a folder by its handle, which Wine's listing by path (FindFirstFileExW) is
// built on: asked directly, the folder stays open from one question to the next.
struct NtStatusBlock {
    union {
        LONG status;
        void* pointer;
    };
    ULONG_PTR information;
};
struct NtText {
    USHORT length;  // bytes, without a NUL
    USHORT capacity;
    const wchar_t* text;
};
struct NtObject {
    ULONG size;  // of this structure
    HANDLE root;
    NtText* name;
    ULONG attributes;
    void* security;
    void* quality;
};
using OpenRelative = LONG(WINAPI*)(HANDLE* opened, ACCESS_MASK access, NtObject* object,
                                   NtStatusBlock* status, ULONG sharing, ULONG options);
using QueryFolder = LONG(WINAPI*)(HANDLE folder, HANDLE event, void* routine, void* context,
                                  NtStatusBlock* status, void* buffer, ULONG size, int infoClass,
                                  BOOLEAN single, NtText* mask, BOOLEAN restart);
const int kNamesOnly = 12;                                // FileNamesInformation
const LONG kNoMoreFiles = static_cast<LONG>(0x80000006);  // STATUS_NO_MORE_FILES

// The folder last asked about by HoldsUnseenLink, kept open: renames go to one folder in runs.
char* askedFolder = nullptr;  // its path, C heap, or null
HANDLE askedHandle = INVALID_HANDLE_VALUE;

// True when folderPath (a folder's path ending in '\\') holds an entry named name that opening
// it by its path does not find: under Wine a Unix symbolic link to nothing or a loop of links,
// which no listing delivers and every open answers as missing, but which a rename onto the name
// would replace, since Wine's rename that never replaces checks the name by following it. A
// listing of that one name tells it apart: it meets the link and passes over it (no more files)
// where nothing is there (no such file). Elsewhere a link is an entry like any other: false.
// Costs Wine a search of the folder, as the rename's own lookup of the new name does.
bool HoldsUnseenLink(const char* folderPath, const char* name) {
    static QueryFolder query = nullptr;
    static OpenRelative open = nullptr;
    if (!UnderWine()) {
        return false;
    }
    if (query == nullptr || open == nullptr) {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        query = reinterpret_cast<QueryFolder>(
            reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtQueryDirectoryFile")));
        open = reinterpret_cast<OpenRelative>(
            reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtOpenFile")));
    }
    if (askedFolder == nullptr || std::strcmp(askedFolder, folderPath) != 0) {
        if (askedHandle != INVALID_HANDLE_VALUE) {
            CloseHandle(askedHandle);
        }
        std::free(askedFolder);
        askedFolder = nullptr;
        Wide widePath;
        askedHandle = ToWidePath(folderPath, &widePath)
                          ? CreateFileW(widePath.text, FILE_LIST_DIRECTORY,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                          : INVALID_HANDLE_VALUE;
        const size_t length = std::strlen(folderPath) + 1;
        askedFolder = static_cast<char*>(std::malloc(length));
        if (askedFolder != nullptr) {
            std::memcpy(askedFolder, folderPath, length);
        }
    }
    Wide wideName;
    if (query == nullptr || open == nullptr || askedHandle == INVALID_HANDLE_VALUE ||
        !ToWide(name, &wideName) || wideName.length == 0 || wideName.length > kMaxNameUnits) {
        return false;
    }
    // A listing takes its name at its first question and keeps it: each name gets a handle of
    // its own, opened from the folder's (no path to look up).
    NtText none{0, 0, L""};
    NtObject object{sizeof(NtObject), askedHandle, &none, 0, nullptr, nullptr};
    NtStatusBlock status{};
    HANDLE listing = INVALID_HANDLE_VALUE;
    const ULONG kFolderOptions = 0x21;  // FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT
    if (open(&listing, FILE_LIST_DIRECTORY | SYNCHRONIZE, &object, &status,
             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFolderOptions) < 0) {
        return false;
    }
    NtText mask{static_cast<USHORT>(wideName.length * 2), static_cast<USHORT>(wideName.length * 2),
                wideName.text};
    alignas(8) char buffer[sizeof(ULONG) * 3 + 2 * (kMaxNameUnits + 1)];
    const LONG answer = query(listing, nullptr, nullptr, nullptr, &status, buffer, sizeof buffer,
                              kNamesOnly, TRUE, &mask, TRUE);
    CloseHandle(listing);
    return answer == kNoMoreFiles;
}

// How LinkHandle ended.
enum class Linked { kMade, kTaken, kNotMade };

// Gives the file that handle (opened with DELETE access) stands for the second name to, a full
// path, never onto an existing entry: ntdll's FileLinkInformation, which Wine makes a Unix
// link(2), and link(2), unlike Wine's rename, finds a link to nothing or a loop of links at the
// name taken. kTaken when an entry has the name; kNotMade when no link could be made (a file
// system without hard links, an error of another kind).
Linked LinkHandle(HANDLE handle, const char* to) {
    using SetInformation = LONG(WINAPI*)(HANDLE file, NtStatusBlock * status, void* information,
                                         ULONG size, int infoClass);
    static SetInformation set = nullptr;
    if (set == nullptr) {
        set = reinterpret_cast<SetInformation>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
    }
    Wide target;
    if (set == nullptr || !ToWidePath(to, &target) || target.length < 4) {
        return Linked::kNotMade;
    }
    // FILE_LINK_INFORMATION has the layout of FILE_RENAME_INFO; the name in the system's own
    // form, "\\??\" where the "\\?\" form has "\\?\".
    const size_t bytes = static_cast<size_t>(target.length) * sizeof(wchar_t);
    FILE_RENAME_INFO* link =
        static_cast<FILE_RENAME_INFO*>(std::calloc(1, sizeof(FILE_RENAME_INFO) + bytes));
    if (link == nullptr) {
        return Linked::kNotMade;
    }
    link->ReplaceIfExists = FALSE;
    link->RootDirectory = nullptr;
    link->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(link->FileName, target.text, bytes);
    link->FileName[1] = L'?';
    NtStatusBlock status{};
    const int kLinkInformation = 11;                            // FileLinkInformation
    const LONG kNameCollision = static_cast<LONG>(0xc0000035);  // STATUS_OBJECT_NAME_COLLISION
    const LONG answer = set(handle, &status, link,
                            static_cast<ULONG>(sizeof(FILE_RENAME_INFO) + bytes), kLinkInformation);
    std::free(link);
    return answer >= 0                ? Linked::kMade
           : answer == kNameCollision ? Linked::kTaken
                                      : Linked::kNotMade;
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
            stepsDone = CreateEventW(nullptr, TRUE, TRUE, nullptr);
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
        if (temporary.data == nullptr || !temporary.Append(suffix) ||
            !FitsMaxPath(temporary.length)) {
            return -1;
        }
        if (Exists(temporary.data)) {
            continue;  // a leftover of another run: the next number
        }
        // Held from the first step to the last: only a machine that dies in between leaves the
        // temporary name.
        ConsoleEventsHeld held;
        if (MovePath(from, temporary.data) != 0) {
            return -1;
        }
        if (MovePath(temporary.data, to) != 0) {
            MovePath(temporary.data, from);
            return -1;
        }
        return 0;
    }
    return -1;
}

}  // namespace

Folder::Folder() : path(nullptr) {}

Folder::~Folder() {
    Close();
}

FolderOpen Folder::OpenStart(const char* startPath) {
    Close();
    if (startPath == nullptr) {
        return FolderOpen::kUnavailable;
    }
    // Every path of the walk hangs below the start folder's full path in the "\\?\" form, which
    // the system takes as it is, past MAX_PATH too. It is the path the file system gives for the
    // folder itself, so that links above the start are resolved once here, and every entry's
    // final path is the path the walk built for it.
    Wide wideStart;
    if (!ToWide(startPath, &wideStart)) {
        return FolderOpen::kUnavailable;
    }
    const DWORD attributes = GetFileAttributesW(wideStart.text);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return FolderOpen::kUnavailable;
    }
    HANDLE handle =
        CreateFileW(wideStart.text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return FolderOpen::kUnavailable;
    }
    Wide full;
    BY_HANDLE_FILE_INFORMATION information;
    const bool known =
        FinalPath(handle, &full) && GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    startVolume = known ? information.dwVolumeSerialNumber : 0;
    TextString text("", 0);
    if (!known || text.data == nullptr || !AppendUtf8(full.text, full.length, &text) ||
        (text.data[text.length - 1] != '\\' && !text.Append("\\"))) {
        return FolderOpen::kNoResources;
    }
    path = static_cast<char*>(std::malloc(static_cast<size_t>(text.length) + 1));
    if (path == nullptr) {
        return FolderOpen::kNoResources;
    }
    std::memcpy(path, text.data, static_cast<size_t>(text.length) + 1);
    if (!Register(this)) {
        Close();
        return FolderOpen::kNoResources;
    }
    return FolderOpen::kOpened;
}

FolderOpen Folder::OpenChild(const Folder& parent, const char* name) {
    Close();
    if (parent.path == nullptr || name == nullptr || !IsOneName(name)) {
        return FolderOpen::kUnavailable;
    }
    const int32_t parentLength = static_cast<int32_t>(std::strlen(parent.path));
    const int32_t nameLength = static_cast<int32_t>(std::strlen(name));
    // The folder's own path and the listing's "*" behind it must both stay within the limit.
    if (!FitsMaxPath(int64_t{parentLength} + nameLength + 2)) {
        return FolderOpen::kNoResources;
    }
    char* childPath = static_cast<char*>(
        std::malloc(static_cast<size_t>(parentLength) + static_cast<size_t>(nameLength) + 2));
    if (childPath == nullptr) {
        return FolderOpen::kNoResources;
    }
    std::memcpy(childPath, parent.path, static_cast<size_t>(parentLength));
    std::memcpy(childPath + parentLength, name, static_cast<size_t>(nameLength) + 1);
    // The entry's own attributes: a junction or a symbolic link shows the reparse bit itself and
    // is never opened as a folder, so no walk passes one.
    Wide widePath;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    DWORD error = ERROR_NOT_ENOUGH_MEMORY;
    if (ToWide(childPath, &widePath)) {
        attributes = GetFileAttributesW(widePath.text);
        error = GetLastError();
    }
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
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

// The folder levels above by its path, which names the folder itself: the start folder's path is
// the one the file system gives for it, the state folder's is checked to pass no reparse point,
// and every other is a listed folder's below one of them. It is what guards the folders that
// hold the state folder: ".." is not asked of a folder on Windows.
FolderOpen Folder::IdentifyAbove(int32_t levels, FolderId* id) const {
    const int32_t root = path != nullptr ? RootLength(path) : -1;
    if (root < 0) {
        return FolderOpen::kUnavailable;
    }
    // The path less its separator at the end, then one name less per level, never past the root.
    int32_t end = static_cast<int32_t>(std::strlen(path)) - 1;
    for (int32_t level = 0; level < levels && end > root; ++level) {
        while (end > root && path[end - 1] != '\\') {
            --end;
        }
        end = end > root ? end - 1 : root;
    }
    TextString above(path, end > root ? end : root);
    if (above.data == nullptr) {
        return FolderOpen::kNoResources;
    }
    return IdentifyPath(above.data, id) ? FolderOpen::kOpened : FolderOpen::kUnavailable;
}

uint64_t Folder::MountId() const {
    return 0;
}

bool MayHoldMountPoints(const FolderId&) {
    return false;
}

uint32_t Folder::Generation() const {
    return 0;
}

EntryIds Folder::HowEntriesAreKnown() const {
    return EntryIds{false, true};  // no listing index; creation times told for files
}

uint64_t Folder::Born() const {
    return 0;
}

bool Folder::LockForUndo(const FolderId& id) const {
    // No byte range of a folder can be locked: a mutex of the session named by the folder's id,
    // owned until the process ends.
    wchar_t name[80];
    std::swprintf(name, sizeof name / sizeof name[0], L"Local\\rxmove-undo-%llx-%llx",
                  static_cast<unsigned long long>(id.volume),
                  static_cast<unsigned long long>(id.index));
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr) {
        return false;
    }
    const DWORD waited = WaitForSingleObject(mutex, 0);
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

bool Folder::LookUp(const char* name, EntryStatus* status) const {
    TextString entry(path != nullptr ? path : "");
    Wide widePath;
    if (path == nullptr || !IsOneName(name) || entry.data == nullptr || !entry.Append(name) ||
        !ToWidePath(entry.data, &widePath)) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(widePath.text);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Under Wine a loop of links, or a link to nothing, takes its name all the same: an
        // entry that tells nothing of itself.
        if (GetLastError() != ERROR_CANT_RESOLVE_FILENAME && !HoldsUnseenLink(path, name)) {
            return false;
        }
        *status = EntryStatus{false, FolderId{0, 0}};
        return true;
    }
    status->isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                          (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    // An entry that exists but cannot be opened for its id still takes its name.
    if (!IdentifyPath(entry.data, &status->id, &status->born)) {
        status->id = FolderId{0, 0};
        status->born = 0;
    }
    // Wine's creation time of a folder follows the changes in it: only a file's is kept.
    status->born = status->isDirectory ? 0 : status->born;
    return true;
}

bool Folder::MayChangeEntries() const {
    return path != nullptr;  // access rules are not read: what the preview cannot foresee
}

bool Folder::RenamesItself(const char* name) const {
    TextString entry(path != nullptr ? path : "");
    return path != nullptr && IsOneName(name) && entry.data != nullptr && entry.Append(name) &&
           OpensItself(entry.data);
}

bool Folder::NameFits(int32_t nameLength) const {
    return path != nullptr &&
           FitsMaxPath(int64_t{static_cast<int32_t>(std::strlen(path))} + nameLength);
}

int RenameEntry(const Folder& from, const char* fromName, const Folder& to, const char* toName,
                const FileFinder* listing) {
    if (fromName == nullptr || toName == nullptr || from.path == nullptr || to.path == nullptr ||
        !IsOneName(fromName) || !IsOneName(toName)) {
        return -1;
    }
    TextString source(from.path);
    TextString target(to.path);
    if (source.data == nullptr || target.data == nullptr || !source.Append(fromName) ||
        !target.Append(toName) || !FitsMaxPath(source.length) || !FitsMaxPath(target.length)) {
        return -1;
    }
    // A new name that is the old one ("./a" for a) is taken, by the entry itself; Wine would
    // answer the rename as made.
    if (std::strcmp(source.data, target.data) == 0) {
        return -1;
    }
    const bool caseOnly = DiffersOnlyInLetterCase(source.data, target.data);
    // The new letters listed as an entry of their own (a case-sensitive folder holding both
    // spellings, or two hard links of one file): a name taken like any other.
    if (caseOnly && listing != nullptr && listing->Contains(toName)) {
        return -1;
    }
    // What the rename moves is first opened as itself and must be the entry the walk listed,
    // never a link's target; the rename goes through that handle. It never replaces: it fails
    // when an entry of the new name exists, so no check of our own is needed, and none could be
    // free of a race. A target that names the source itself in other letter case is the one
    // existing name it accepts, and on NTFS that changes the letters.
    // Under Wine a link to nothing or a loop of links at the new name passes that check, and is
    // replaced. There a file is moved in two steps instead: a second name made with link(2),
    // which finds such a link, then the first name removed when the handle closes; a folder, or a
    // file that cannot be removed or linked, is renamed after a look for such a link, which costs
    // a search of the folder (HoldsUnseenLink).
    HANDLE handle = OpenEntry(source.data, kRenameAccess);
    BY_HANDLE_FILE_INFORMATION information;
    bool renamed = IsEntryAt(handle, source.data, false) &&
                   GetFileInformationByHandle(handle, &information) != 0 &&
                   information.dwVolumeSerialNumber == startVolume;
    const DWORD kNotLinked =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT;
    Linked linked = Linked::kNotMade;
    if (renamed && !caseOnly && UnderWine() && (information.dwFileAttributes & kNotLinked) == 0) {
        // Held from the first step to the last: only a machine that dies in between leaves both
        // names.
        ConsoleEventsHeld held;
        linked = LinkHandle(handle, target.data);
        FILE_DISPOSITION_INFO removal = {TRUE};
        if (linked == Linked::kMade && SetFileInformationByHandle(handle, FileDispositionInfo,
                                                                  &removal, sizeof removal) == 0) {
            // The first name stays: the second goes again, so that nothing moved.
            Wide second;
            if (ToWidePath(target.data, &second)) {
                DeleteFileW(second.text);
            }
            renamed = false;
        }
        renamed = renamed && linked != Linked::kTaken;
        if (linked == Linked::kMade) {
            CloseHandle(handle);  // removes the first name
            handle = INVALID_HANDLE_VALUE;
        }
    }
    if (renamed && linked == Linked::kNotMade) {
        renamed = (caseOnly || !HoldsUnseenLink(to.path, toName)) &&
                  RenameHandle(handle, target.data) == 0;
        // Whether the rename was made is the handle's to tell, not the old name's: under Wine the
        // old name may find another entry once its own is gone (a twin in other letters, a name
        // equal to another's short name, an invalid UTF-8 name shown like another), and asking it
        // costs Wine a search of the whole folder. The entry renamed must stand at the new name:
        // Wine answers success for a rename onto another name of the same file (two hard links)
        // and leaves the entry, and its handle, at the old name.
        renamed = renamed && (caseOnly || IsEntryAt(handle, target.data, false));
    }
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    if (!renamed) {
        return -1;
    }
    if (caseOnly) {
        // Some file systems answer success for a change of letter case alone and keep the old
        // letters: Wine over any Unix folder does, and so do some network shares. Only then,
        // checked in a listing of the folder, the entry takes the new letters in two steps
        // through a temporary name, which, unlike MoveFileEx's own change, another process can
        // see happen. It costs a listing of the folder per change of letter case.
        if (!ListsExactly(to.path, toName) &&
            RecaseThroughTemporary(source.data, target.data) != 0) {
            return -1;
        }
    }
    // The folder HoldsUnseenLink keeps open is known by its path: once it, or a folder above it,
    // has moved, another folder may come to bear that path.
    if (askedFolder != nullptr &&
        std::strncmp(askedFolder, source.data, static_cast<size_t>(source.length)) == 0 &&
        askedFolder[source.length] == '\\') {
        std::free(askedFolder);
        askedFolder = nullptr;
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
