// name_rules_win32.cpp -- the name rules on Windows: '\\' and '/' separate, names are checked
// as the system takes them, and letter case is compared and folded as the system does.
// Tests: the end-to-end tests run under Wine (scripts/test-windows.sh).
#include "platform/name_rules.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // Vista: FindFirstFileExW's basic level, GetFinalPathNameByHandleW
#endif
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/folder_win32.h"
#include "platform/wtf8.h"
#include "text_string.h"

const char kPathSeparator[] = "\\";
const char kStartDirectory[] = ".\\";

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

bool NamesDifferOnlyInCase(const char* left, const char* right) {
    return DiffersOnlyInLetterCase(left, right);
}
