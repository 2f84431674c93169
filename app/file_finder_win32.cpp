// file_finder_win32.cpp -- the file-system layer on Windows: UTF-16 at the boundary and UTF-8
// inside (lone surrogates carried as WTF-8), folders held as full "\\?\" paths, listing with
// FindFirstFileExW, renames with MoveFileExW after the entry was opened as itself, and output
// through WriteConsoleW or as UTF-8 bytes. Stepping through a listing is in file_finder.cpp.
// Tests: the end-to-end tests run under Wine (scripts/test-windows.sh, tests/e2e_windows_test.cpp);
// the conversion of names (app/wtf8.cpp) has its native unit test, tests/app_wtf8_test.cpp.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // Vista: FindFirstFileExW's basic level, GetFinalPathNameByHandleW
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "file_finder.h"
#include "text_string.h"
#include "wtf8.h"

const char kPathSeparator[] = "\\";
const char kStartDirectory[] = ".\\";

// The C runtime's own splitting of the command line, in UTF-16: what it does for wmain, so that
// every command line is split exactly as before, only without the trip through the code page.
struct RuntimeStartInfo {
    int newMode;  // the new handler mode of malloc: 0
};
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment,
                                      int expandWildcards, RuntimeStartInfo* startInfo);

namespace {

// The longest path the "\\?\" form takes, in UTF-16 units with the NUL. Paths are measured here
// in UTF-8 bytes, never fewer than their UTF-16 units, so a path that fits by this measure fits.
// (Under Wine the Unix path behind it has its own limit, 4096 bytes, which the listing meets as
// ERROR_FILENAME_EXCED_RANGE: "*** Error entering".)
const int32_t kMaxPath = 32767;
// The longest name of one entry, in UTF-16 units (NTFS and every Windows file system).
const int32_t kMaxNameUnits = 255;

bool FitsMaxPath(int64_t length) {
    return length < kMaxPath;
}

// A UTF-16 text on the C heap, NUL-terminated, released with its holder.
struct Wide {
    wchar_t* text = nullptr;
    int32_t length = 0;  // units, not counting the NUL
    Wide() = default;
    ~Wide() { std::free(text); }
    Wide(const Wide&) = delete;
    Wide& operator=(const Wide&) = delete;
};

// Windows's wchar_t is the 16-bit unit of UTF-16, so the texts of the system and those of wtf8.h
// are the same buffers.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t holds one UTF-16 unit");

char16_t* Units(wchar_t* text) {
    return reinterpret_cast<char16_t*>(text);
}

const char16_t* Units(const wchar_t* text) {
    return reinterpret_cast<const char16_t*>(text);
}

// Converts length bytes of WTF-8 into out (see Wtf8ToUtf16). Answers false for invalid text or
// no memory.
bool ToWide(const char* bytes, int32_t length, Wide* out) {
    std::free(out->text);
    out->length = 0;
    // Never more units than bytes.
    out->text = static_cast<wchar_t*>(std::malloc((static_cast<size_t>(length) + 1) * 2));
    return out->text != nullptr && Wtf8ToUtf16(bytes, length, Units(out->text), &out->length);
}

bool ToWide(const char* text, Wide* out) {
    return ToWide(text, static_cast<int32_t>(std::strlen(text)), out);
}

// Appends length units of UTF-16 to out as WTF-8 (see AppendWtf8), so that converting back gives
// the same units. Answers false when memory runs out.
bool AppendUtf8(const wchar_t* text, int32_t length, TextString* out) {
    return AppendWtf8(Units(text), length, out);
}

// The path for the system: a folder's path ends in '\\', which goes except after a drive
// ("\\?\C:\" without it would be the volume, not its root folder).
bool ToWidePath(const char* path, Wide* out) {
    int32_t length = static_cast<int32_t>(std::strlen(path));
    if (length > 1 && path[length - 1] == '\\' && path[length - 2] != ':') {
        --length;
    }
    return ToWide(path, length, out);
}

// True when a listed name is one name: it holds no '\\', '/' or ':' (a Unix name under Wine may
// hold any of them), so that joined to a folder's path it names an entry of that folder and
// nothing else. A name that is not is never walked and never renamed.
bool IsOneName(const char* name) {
    return std::strpbrk(name, "\\/:") == nullptr;
}

// The open folders, so that a rename made by the program carries every folder at or below the
// renamed one to its new path, as a descriptor would follow it on POSIX: the walk opens a folder
// before it renames it and walks it afterwards. One per folder level and a few more; each rename
// of a folder looks at them all.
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
        if (path[i] == '\\') {
            offset = i + 1;
        }
    }
    return offset;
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

// True when the two texts differ, but only in letter case as Windows compares names: ordinal,
// ignoring case, on the UTF-16 units. Texts that are not WTF-8 differ in more than case.
bool DiffersOnlyInLetterCase(const char* left, const char* right) {
    Wide wideLeft;
    Wide wideRight;
    return std::strcmp(left, right) != 0 && ToWide(left, &wideLeft) && ToWide(right, &wideRight) &&
           CompareStringOrdinal(wideLeft.text, wideLeft.length, wideRight.text, wideRight.length,
                                TRUE) == CSTR_EQUAL;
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

// The full path of the entry that handle stands for ("\\?\C:\..."), as the file system spells
// it. Answers false when the system cannot tell.
bool FinalPath(HANDLE handle, Wide* out) {
    DWORD capacity = MAX_PATH;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::free(out->text);
        out->text = static_cast<wchar_t*>(std::malloc((static_cast<size_t>(capacity) + 1) * 2));
        if (out->text == nullptr) {
            return false;
        }
        const DWORD length = GetFinalPathNameByHandleW(handle, out->text, capacity + 1,
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return false;
        }
        if (length <= capacity) {
            out->length = static_cast<int32_t>(length);
            return true;
        }
        capacity = length;  // the size asked for, with the NUL
    }
    return false;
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

// The kind byte of a listed entry. The reparse bit stands for junctions, symbolic links and every
// other reparse point alike: none of them is walked.
// The hidden and system attributes add kHidden, for rxmove -e.
char EntryKind(DWORD attributes) {
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const char hidden = (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0
                            ? FileFinder::kHidden
                            : 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return static_cast<char>((directory ? FileFinder::kDirectoryLink : FileFinder::kLink) |
                                 hidden);
    }
    return static_cast<char>((directory ? FileFinder::kDirectory : FileFinder::kOther) | hidden);
}

// True for the errors that say the process ran out of something, or that the path cannot be
// reached from here, not that the folder is gone: a path past what the system takes, and under
// Wine a Unix path past its 4,096 bytes (ERROR_GEN_FAILURE) or a Unix name that no Windows name
// can spell ('?', '*', '<', '>', '|' or '"' in it: ERROR_INVALID_NAME). The walk then says it
// cannot enter the folder instead of passing over it in silence.
bool IsResourceError(DWORD error) {
    return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ||
           error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_FILENAME_EXCED_RANGE ||
           error == ERROR_GEN_FAILURE || error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME;
}

// Standard output as the process found it: a console gets UTF-16 through WriteConsoleW, anything
// else (a pipe, a file) the UTF-8 bytes through the C runtime.
enum class OutputKind { kUnknown, kConsole, kBytes };
OutputKind outputKind = OutputKind::kUnknown;

HANDLE ConsoleOutput() {
    static HANDLE console = nullptr;
    if (outputKind == OutputKind::kUnknown) {
        HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode;
        const bool isConsole = handle != nullptr && handle != INVALID_HANDLE_VALUE &&
                               GetConsoleMode(handle, &mode) != 0;
        outputKind = isConsole ? OutputKind::kConsole : OutputKind::kBytes;
        console = isConsole ? handle : nullptr;
    }
    return console;
}

// Writes the console's form of length bytes of output into out (room for length units) and its
// length in units into *outLength.
void ConsoleText(const char* bytes, int32_t length, wchar_t* out, int32_t* outLength) {
    // Bytes that are no character show as U+FFFD; control characters, which a console would
    // obey, show as '?', all but the line end, which the console itself ends with a return.
    int32_t count = 0;
    for (int32_t at = 0; at < length;) {
        int32_t value = DecodeWtf8(bytes, length, &at);
        if (value < 0) {
            ++at;
            value = 0xfffd;
        }
        if (value != '\n' &&
            ((value >= 0x01 && value <= 0x1f) || (value >= 0x7f && value <= 0x9f))) {
            value = '?';
        }
        count += EncodeUtf16(value, Units(out + count));
    }
    *outLength = count;
}

}  // namespace

bool ReadArguments(int* argc, char*** argv) {
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    RuntimeStartInfo startInfo = {0};
    if (__wgetmainargs(&count, &wide, &environment, 0, &startInfo) < 0 || wide == nullptr) {
        return false;
    }
    // Kept for the whole run, like the runtime's own argv.
    char** arguments =
        static_cast<char**>(std::calloc(static_cast<size_t>(count) + 1, sizeof *arguments));
    if (arguments == nullptr) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        TextString text("", 0);
        if (text.data == nullptr ||
            !AppendUtf8(wide[i], static_cast<int32_t>(std::wcslen(wide[i])), &text)) {
            return false;
        }
        arguments[i] = static_cast<char*>(std::malloc(static_cast<size_t>(text.length) + 1));
        if (arguments[i] == nullptr) {
            return false;
        }
        std::memcpy(arguments[i], text.data, static_cast<size_t>(text.length) + 1);
    }
    *argc = count;
    *argv = arguments;
    return true;
}

void PrepareProcess() {}  // a closed console or pipe raises no signal on Windows

bool WriteOutput(const char* bytes, int32_t length) {
    if (length < 0) {
        return false;
    }
    HANDLE console = ConsoleOutput();
    if (console != nullptr) {
        // Never more units than bytes.
        wchar_t* text =
            static_cast<wchar_t*>(std::malloc((static_cast<size_t>(length) + 1) * sizeof(wchar_t)));
        int32_t units = 0;
        if (text == nullptr) {
            return false;
        }
        ConsoleText(bytes, length, text, &units);
        bool written = true;
        for (int32_t at = 0; written && at < units;) {
            DWORD done = 0;
            written = WriteConsoleW(console, text + at, static_cast<DWORD>(units - at), &done,
                                    nullptr) != 0 &&
                      done > 0;
            at += static_cast<int32_t>(done);
        }
        std::free(text);
        return written;
    }
    // stdout in text mode, so that a redirected file gets CR LF line ends. The flush makes every
    // line reach its reader before the rename that it reports.
    const size_t written = std::fwrite(bytes, 1, static_cast<size_t>(length), stdout);
    return std::fflush(stdout) == 0 && written == static_cast<size_t>(length) &&
           !std::ferror(stdout);
}

bool OutputIsTerminal() {
    return ConsoleOutput() != nullptr;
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
    // The name goes to the system in UTF-16: bytes that are no WTF-8 cannot, and no file system
    // holds a name of more than 255 units.
    Wide wide;
    return last != '.' && last != ' ' && ToWide(name, length, &wide) &&
           wide.length <= kMaxNameUnits;
}

void FoldLetterCase(char* name, int32_t length) {
    // Upper case, as Windows compares names. A character whose upper case takes another number
    // of bytes in UTF-8 keeps its letters, so that the name keeps its length.
    Wide wide;
    if (!ToWide(name, length, &wide)) {
        return;
    }
    Wide upper;
    upper.text = static_cast<wchar_t*>(std::malloc((static_cast<size_t>(wide.length) + 1) * 2));
    if (upper.text == nullptr ||
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.text, wide.length, upper.text,
                      wide.length, nullptr, nullptr, 0) != wide.length) {
        return;
    }
    TextString one("", 0);
    int32_t at = 0;  // byte offset in name of the character at unit i
    for (int32_t i = 0; i < wide.length && one.data != nullptr; ++i) {
        const bool pair = wide.text[i] >= 0xd800 && wide.text[i] <= 0xdbff && i + 1 < wide.length &&
                          wide.text[i + 1] >= 0xdc00 && wide.text[i + 1] <= 0xdfff;
        const int32_t units = pair ? 2 : 1;
        int32_t next = at;
        DecodeWtf8(name, length, &next);
        one.Assign("", 0);
        if (AppendUtf8(upper.text + i, units, &one) && one.length == next - at) {
            std::memcpy(name + at, one.data, static_cast<size_t>(one.length));
        }
        at = next;
        i += units - 1;
    }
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

bool NamesDifferOnlyInCase(const char* left, const char* right) {
    return DiffersOnlyInLetterCase(left, right);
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

namespace {

// Lists searchPath (UTF-8, a folder's path and a mask) into finder through append(name, length,
// kind), each name converted from UTF-16 without loss. Answers the handle's error when the
// listing cannot be opened (*opened false), and whether every append succeeded.
template <typename Append>
bool ListInto(const char* searchPath, bool* opened, DWORD* error, Append append) {
    *opened = false;
    *error = ERROR_NOT_ENOUGH_MEMORY;
    Wide wideSearch;
    if (!ToWide(searchPath, &wideSearch)) {
        *error = ERROR_INVALID_NAME;  // a path no file system could hold: nothing to list
        return false;
    }
    WIN32_FIND_DATAW findData;  // the record of the entry the platform delivered last
    // The basic level leaves out the short 8.3 name, which is never read; the large fetch asks
    // for bigger batches of entries per call.
    HANDLE handle = FindFirstFileExW(wideSearch.text, FindExInfoBasic, &findData,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return false;
    }
    *opened = true;
    bool complete = true;
    TextString name("", 0);
    do {
        complete = name.data != nullptr && name.Assign("", 0) &&
                   AppendUtf8(findData.cFileName,
                              static_cast<int32_t>(std::wcslen(findData.cFileName)), &name) &&
                   append(name.data, name.length, EntryKind(findData.dwFileAttributes));
    } while (complete && FindNextFileW(handle, &findData));  // false at the end and on errors
    FindClose(handle);
    return complete;
}

}  // namespace

bool FileFinder::FindFirst(const Folder& folder) {
    limited = false;
    if (listing != nullptr || folder.path == nullptr) {
        return false;
    }
    const int32_t length = static_cast<int32_t>(std::strlen(folder.path));
    if (!FitsMaxPath(int64_t{length} + 1)) {
        limited = true;
        return false;
    }
    TextString searchPath(folder.path);
    if (searchPath.data == nullptr || !searchPath.Append("*")) {
        limited = true;
        return false;
    }
    // The whole listing is read before the walk renames anything. NTFS delivers in name order
    // from a live B-tree, so an entry renamed to a name that sorts later ('a' to 'xa') would be
    // met again and renamed a second time; a copy taken first delivers each entry once. It costs
    // the names' bytes plus two per entry, and the handle is closed before the first delivery.
    bool opened;
    DWORD error;
    const bool complete = ListInto(searchPath.data, &opened, &error,
                                   [this](const char* name, int32_t nameLength, char kind) {
                                       return AppendEntry(name, nameLength, kind);
                                   });
    if (!opened) {
        limited = IsResourceError(error);
        return false;  // gone, no access, or not a folder: silent
    }
    return StartDelivery(complete);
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
    bool opened;
    DWORD error;
    const bool complete = ListInto(searchPath.data, &opened, &error,
                                   [this](const char* name, int32_t nameLength, char kind) {
                                       return AppendEntry(name, nameLength, kind);
                                   });
    return opened && StartDelivery(complete);
}

bool Folder::OpenStateFolder(bool create) {
    Close();
    // %LOCALAPPDATA%\rxmove, only from a full path with a drive ("C:\Users\me\AppData\Local").
    const wchar_t* base = _wgetenv(L"LOCALAPPDATA");
    if (base == nullptr ||
        !((base[0] >= L'A' && base[0] <= L'Z') || (base[0] >= L'a' && base[0] <= L'z')) ||
        base[1] != L':' || (base[2] != L'\\' && base[2] != L'/')) {
        SetStateRefusal(StateRefusal::kNotNamed);
        return false;
    }
    SetStateRefusal(StateRefusal::kNone);
    TextString text("\\\\?\\", 4);
    if (text.data == nullptr || !AppendUtf8(base, static_cast<int32_t>(std::wcslen(base)), &text)) {
        return false;
    }
    for (int32_t i = 0; i < text.length; ++i) {
        text.data[i] = text.data[i] == '/' ? '\\' : text.data[i];
    }
    while (text.data[text.length - 1] == '\\') {
        text.data[--text.length] = '\0';
    }
    if (!text.Append("\\rxmove\\")) {
        return false;
    }
    // Each folder from the drive's root down, as itself: one that is a junction or a symbolic
    // link could lead the journals where another user writes. Missing ones are made.
    const int32_t root = 7;  // "\\?\C:\"
    for (int32_t end = root; end < text.length; ++end) {
        if (text.data[end] != '\\') {
            continue;
        }
        text.data[end] = '\0';
        const char* name = text.data + NameOffset(text.data);
        Wide wide;
        DWORD attributes = INVALID_FILE_ATTRIBUTES;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
            ToWide(text.data, &wide)) {
            attributes = GetFileAttributesW(wide.text);
            if (attributes == INVALID_FILE_ATTRIBUTES && create &&
                CreateDirectoryW(wide.text, nullptr)) {
                attributes = GetFileAttributesW(wide.text);
            }
        }
        text.data[end] = '\\';
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return false;
        }
    }
    path = static_cast<char*>(std::malloc(static_cast<size_t>(text.length) + 1));
    if (path == nullptr) {
        return false;
    }
    std::memcpy(path, text.data, static_cast<size_t>(text.length) + 1);
    if (!Register(this)) {
        Close();
        return false;
    }
    return true;
}

namespace {

// Opens name of the state folder at folderPath for reading and writing, never through a
// reparse point, as disposition says (CREATE_NEW, OPEN_EXISTING).
HANDLE OpenStateHandle(const char* folderPath, const char* name, DWORD disposition,
                       bool writable = true) {
    TextString full(folderPath != nullptr ? folderPath : "");
    Wide wide;
    if (folderPath == nullptr || !IsOneName(name) || full.data == nullptr || !full.Append(name) ||
        !ToWide(full.data, &wide)) {
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(wide.text, writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool SeekTo(HANDLE handle, int64_t offset) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    return SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

StateFile::StateFile() : descriptor(-1), handle(nullptr) {}

StateFile::~StateFile() {
    Close();
}

bool StateFile::Create(const Folder& folder, const char* name) {
    Close();
    HANDLE opened = OpenStateHandle(folder.path, name, CREATE_NEW);
    handle = opened == INVALID_HANDLE_VALUE ? nullptr : opened;
    return handle != nullptr;
}

bool StateFile::Open(const Folder& folder, const char* name, bool writable) {
    Close();
    HANDLE opened = OpenStateHandle(folder.path, name, OPEN_EXISTING, writable);
    handle = opened == INVALID_HANDLE_VALUE ? nullptr : opened;
    // A plain file of one name: no folder, no reparse point, no second hard link.
    BY_HANDLE_FILE_INFORMATION information;
    if (handle != nullptr && (GetFileInformationByHandle(handle, &information) == 0 ||
                              (information.dwFileAttributes &
                               (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
                              information.nNumberOfLinks != 1)) {
        Close();
    }
    return handle != nullptr;
}

bool StateFile::Lock() {
    OVERLAPPED whole = {};
    return handle != nullptr &&
           LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &whole) != 0;
}

char* StateFile::Map(int64_t size) {
    // The file's end is set first: the clusters are allocated now, not when the mapping is
    // written.
    if (handle == nullptr || size <= 0 || !SeekTo(handle, size) || !SetEndOfFile(handle)) {
        return nullptr;
    }
    HANDLE mapping =
        CreateFileMappingW(handle, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                           static_cast<DWORD>(size & 0xffffffffu), nullptr);
    if (mapping == nullptr) {
        return nullptr;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(size));
    CloseHandle(mapping);  // the view holds the mapping
    return static_cast<char*>(view);
}

void StateFile::Unmap(char* mapping, int64_t) {
    if (mapping != nullptr) {
        UnmapViewOfFile(mapping);
    }
}

void StateFile::Forget(char*, int64_t) {}

bool StateFile::Truncate(int64_t size) {
    return handle != nullptr && SeekTo(handle, size) && SetEndOfFile(handle) != 0;
}

bool StateFile::WriteAt(int64_t offset, const char* bytes, int32_t length) {
    DWORD written = 0;
    return handle != nullptr && length >= 0 && SeekTo(handle, offset) &&
           WriteFile(handle, bytes, static_cast<DWORD>(length), &written, nullptr) != 0 &&
           written == static_cast<DWORD>(length);
}

bool StateFile::ReadAll(TextString* contents) {
    LARGE_INTEGER size;
    if (handle == nullptr || GetFileSizeEx(handle, &size) == 0 || size.QuadPart > (1 << 30) ||
        !SeekTo(handle, 0) || !contents->Assign("", 0)) {
        return false;
    }
    char block[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (ReadFile(handle, block, sizeof block, &got, nullptr) == 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (contents->length > (1 << 30) || !contents->Append(block, static_cast<int32_t>(got))) {
            return false;
        }
    }
}

void StateFile::Close() {
    if (handle != nullptr) {
        CloseHandle(static_cast<HANDLE>(handle));
        handle = nullptr;
    }
}

bool StateFile::IsOpen() const {
    return handle != nullptr;
}

bool StateFile::Remove(const Folder& folder, const char* name) {
    TextString full(folder.path != nullptr ? folder.path : "");
    Wide wide;
    return folder.path != nullptr && IsOneName(name) && full.data != nullptr && full.Append(name) &&
           ToWide(full.data, &wide) && DeleteFileW(wide.text) != 0;
}

uint64_t FileSystemNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    const uint64_t offset = uint64_t{11644473600} * 10000000u;  // 1601 to 1970, in 100 ns
    return ticks > offset ? (ticks - offset) * 100 : 0;
}

bool CurrentFolderPath(TextString* path) {
    // The path the file system gives for the folder, not the one the current folder was entered
    // by: a journal's header and the undo's check of it then agree however the folder is spelled
    // (cmd keeps the letters as typed; a subst drive or a mapped one is another spelling).
    HANDLE handle = CreateFileW(L".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    Wide full;
    const bool known = handle != INVALID_HANDLE_VALUE && FinalPath(handle, &full);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    if (known) {
        // "\\?\C:\dir" as "C:\dir", "\\?\UNC\server\share" as "\\server\share".
        const wchar_t* text = full.text;
        int32_t length = full.length;
        if (std::wcsncmp(text, L"\\\\?\\UNC\\", 8) == 0) {
            text += 7;  // the second '\' of "\\server" is the separator behind "UNC"
            length -= 7;
            return path->Assign("\\", 1) && AppendUtf8(text, length, path);
        }
        if (std::wcsncmp(text, L"\\\\?\\", 4) == 0) {
            text += 4;
            length -= 4;
        }
        return path->Assign("", 0) && AppendUtf8(text, length, path);
    }
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    Wide current;
    current.text = static_cast<wchar_t*>(std::malloc((static_cast<size_t>(needed) + 1) * 2));
    if (needed == 0 || current.text == nullptr) {
        return false;
    }
    const DWORD length = GetCurrentDirectoryW(needed + 1, current.text);
    return length > 0 && length <= needed && path->Assign("", 0) &&
           AppendUtf8(current.text, static_cast<int32_t>(length), path);
}
