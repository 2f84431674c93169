// file_finder_win32.cpp -- FileFinder's listing on Windows, read with FindFirstFileExW, each name
// converted from UTF-16 without loss. Tests: the end-to-end tests run under Wine
// (scripts/test-windows.sh, tests/e2e_windows_test.cpp).
#include "platform/file_finder.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // Vista: FindFirstFileExW's basic level, GetFinalPathNameByHandleW
#endif
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/folder_win32.h"
#include "text_string.h"

namespace {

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

}  // namespace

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

// FOR TESTING ONLY (file_finder.h): the walk lists open folders.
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
