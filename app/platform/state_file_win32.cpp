// state_file_win32.cpp -- the program's state on Windows: the state folder %LOCALAPPDATA%\rxmove,
// its files opened as themselves, locked and mapped. Tests: the end-to-end tests run under Wine
// (scripts/test-windows.sh).
#include "platform/state_file.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // Vista: FindFirstFileExW's basic level, GetFinalPathNameByHandleW
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/folder.h"
#include "platform/folder_win32.h"
#include "text_string.h"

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

StateFile::StateFile() : handle(nullptr) {}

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
