// folder_win32.h -- what the Windows files of the platform layer share: UTF-16 texts and their
// conversion, the path limits, the open folders' registry and the errors of the process's own
// limits. Implemented here and in folder_win32.cpp.
#ifndef RXMOVE_APP_FOLDER_WIN32_H
#define RXMOVE_APP_FOLDER_WIN32_H

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // Vista: FindFirstFileExW's basic level, GetFinalPathNameByHandleW
#endif
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/folder.h"
#include "platform/wtf8.h"
#include "text_string.h"

// The longest path the "\\?\" form takes, in UTF-16 units with the NUL. Paths are measured here
// in UTF-8 bytes, never fewer than their UTF-16 units, so a path that fits by this measure fits.
// (Under Wine the Unix path behind it has its own limit, 4096 bytes, which the listing meets as
// ERROR_FILENAME_EXCED_RANGE: "*** Error entering".)
const int32_t kMaxPath = 32767;
// The longest name of one entry, in UTF-16 units (NTFS and every Windows file system).
const int32_t kMaxNameUnits = 255;

inline bool FitsMaxPath(int64_t length) {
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

inline char16_t* Units(wchar_t* text) {
    return reinterpret_cast<char16_t*>(text);
}

inline const char16_t* Units(const wchar_t* text) {
    return reinterpret_cast<const char16_t*>(text);
}

// Converts length bytes of WTF-8 into out (see Wtf8ToUtf16). Answers false for invalid text or
// no memory.
inline bool ToWide(const char* bytes, int32_t length, Wide* out) {
    std::free(out->text);
    out->length = 0;
    // Never more units than bytes.
    out->text = static_cast<wchar_t*>(std::malloc((static_cast<size_t>(length) + 1) * 2));
    return out->text != nullptr && Wtf8ToUtf16(bytes, length, Units(out->text), &out->length);
}

inline bool ToWide(const char* text, Wide* out) {
    return ToWide(text, static_cast<int32_t>(std::strlen(text)), out);
}

// Appends length units of UTF-16 to out as WTF-8 (see AppendWtf8), so that converting back gives
// the same units. Answers false when memory runs out.
inline bool AppendUtf8(const wchar_t* text, int32_t length, TextString* out) {
    return AppendWtf8(Units(text), length, out);
}

// The path for the system: a folder's path ends in '\\', which goes except after a drive
// ("\\?\C:\" without it would be the volume, not its root folder).
inline bool ToWidePath(const char* path, Wide* out) {
    int32_t length = static_cast<int32_t>(std::strlen(path));
    if (length > 1 && path[length - 1] == '\\' && path[length - 2] != ':') {
        --length;
    }
    return ToWide(path, length, out);
}

// True when a listed name is one name: it holds no '\\', '/' or ':' (a Unix name under Wine may
// hold any of them), so that joined to a folder's path it names an entry of that folder and
// nothing else. A name that is not is never walked and never renamed.
inline bool IsOneName(const char* name) {
    return std::strpbrk(name, "\\/:") == nullptr;
}

// The offset just behind the last separator of path (0 when it has none): where its name starts.
inline int32_t NameOffset(const char* path) {
    int32_t offset = 0;
    for (int32_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '\\') {
            offset = i + 1;
        }
    }
    return offset;
}

// True when the two texts differ, but only in letter case as Windows compares names: ordinal,
// ignoring case, on the UTF-16 units. Texts that are not WTF-8 differ in more than case.
inline bool DiffersOnlyInLetterCase(const char* left, const char* right) {
    Wide wideLeft;
    Wide wideRight;
    return std::strcmp(left, right) != 0 && ToWide(left, &wideLeft) && ToWide(right, &wideRight) &&
           CompareStringOrdinal(wideLeft.text, wideLeft.length, wideRight.text, wideRight.length,
                                TRUE) == CSTR_EQUAL;
}

// The full path of the entry that handle stands for ("\\?\C:\..."), as the file system spells
// it. Answers false when the system cannot tell.
inline bool FinalPath(HANDLE handle, Wide* out) {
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

// True for the errors that say the process ran out of something, or that the path cannot be
// reached from here, not that the folder is gone: a path past what the system takes, and under
// Wine a Unix path past its 4,096 bytes (ERROR_GEN_FAILURE) or a Unix name that no Windows name
// can spell ('?', '*', '<', '>', '|' or '"' in it: ERROR_INVALID_NAME). The walk then says it
// cannot enter the folder instead of passing over it in silence.
inline bool IsResourceError(DWORD error) {
    return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ||
           error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_FILENAME_EXCED_RANGE ||
           error == ERROR_GEN_FAILURE || error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME;
}

// Adds folder to the open folders, whose paths follow the renames RenameEntry makes; false when
// memory runs out.
bool Register(Folder* folder);

#endif  // RXMOVE_APP_FOLDER_WIN32_H
