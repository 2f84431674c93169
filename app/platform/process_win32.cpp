// process_win32.cpp -- the process on Windows: its arguments read in UTF-16 and carried as WTF-8,
// and the output written through WriteConsoleW to a console or as UTF-8 bytes elsewhere.
// Tests: the end-to-end tests run under Wine (scripts/test-windows.sh).
#include "platform/process.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // Vista: FindFirstFileExW's basic level, GetFinalPathNameByHandleW
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/folder_win32.h"
#include "platform/wtf8.h"
#include "text_string.h"

// The C runtime's own splitting of the command line, in UTF-16: what it does for wmain, so that
// every command line is split exactly as before, only without the trip through the code page.
struct RuntimeStartInfo {
    int newMode;  // the new handler mode of malloc: 0
};
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment,
                                      int expandWildcards, RuntimeStartInfo* startInfo);

namespace {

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
