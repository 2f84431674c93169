// file_finder_win32.cpp -- the Win32 half of the file-system layer: listing a directory with
// FindFirstFileA/FindNextFileA, and the C library's rename. Stepping is in file_finder.cpp.
// Tests: the end-to-end tests run under Wine (scripts/test-windows.sh, tests/e2e_windows_test.cpp).
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "file_finder.h"
#include "text_string.h"

const char kPathSeparator[] = "\\";
const char kStartDirectory[] = ".\\";

namespace {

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

// True when the two texts differ, but only in letter case: byte for byte equal once in upper
// case. Plain bytes, unlike lstrcmpiA, whose linguistic comparison ignores some characters.
bool DiffersOnlyInLetterCase(const char* left, const char* right) {
    bool differs = false;
    for (; *left != '\0' && *right != '\0'; ++left, ++right) {
        if (*left != *right) {
            if (UpperInCodePage(*left) != UpperInCodePage(*right)) {
                return false;
            }
            differs = true;
        }
    }
    return differs && *left == *right;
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
        if (GetFileAttributesA(temporary.data) != INVALID_FILE_ATTRIBUTES) {
            continue;  // a leftover of another run: the next number
        }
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

}  // namespace

void PrepareProcess() {}  // a closed console or pipe raises no signal on Windows

int RenameEntry(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) {
        return -1;
    }
    // The C runtime's rename goes through MoveFile without MOVEFILE_REPLACE_EXISTING, so it fails
    // when an entry of the new name exists: no check of our own is needed, and none could be free
    // of a race. A target that names the source itself in other letter case is the one existing
    // name MoveFile accepts, and on NTFS that changes the letters.
    if (std::rename(from, to) != 0) {
        return -1;
    }
    // Some file systems answer success for a change of letter case alone and keep the old
    // letters: Wine's mapping onto a Unix directory does, and so do some network shares. Only
    // then, checked with one lookup, the entry takes the new letters in two steps through a
    // temporary name, which, unlike MoveFile's own change, another process can see happen.
    if (DiffersOnlyInLetterCase(from, to) && !ListedUnderExactName(to)) {
        return RecaseThroughTemporary(from, to);
    }
    return 0;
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
    // The whole listing is read before the walk renames anything. NTFS delivers in name order
    // from a live B-tree, so an entry renamed to a name that sorts later ('a' to 'xa') would be
    // met again and renamed a second time; a copy taken first delivers each entry once. It costs
    // the names' bytes plus one per entry, and the handle is closed before the first delivery.
    bool complete = true;
    do {
        // Bit 0x10 alone decides: a hidden, read-only or reparse-point directory is one too.
        const bool isDirectory = (findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!AppendEntry(findData.cFileName, static_cast<int32_t>(std::strlen(findData.cFileName)),
                         isDirectory)) {
            complete = false;
            break;
        }
    } while (FindNextFileA(handle, &findData));  // false at the end and on any error alike
    FindClose(handle);
    return StartDelivery(complete);
}
