/* win_runner.c -- a Windows test tool: runs a Windows program the way a user's session would,
 * with what the tests cannot set from the Linux side of Wine:
 *   win_runner.exe [--env NAME=VALUE] [--cd FOLDER] [--hold PATH] ... -- PROGRAM ARGUMENT...
 * --env sets a variable that Wine would otherwise take from its prefix (LOCALAPPDATA); --cd starts
 * the program in FOLDER spelled as given (another letter case, another drive letter); --hold keeps
 * PATH open while the program runs, for reading and writing but without delete sharing, as most
 * editors hold the files they show. The program gets this tool's standard handles, and its exit
 * status is this tool's; 125 when the tool itself failed. Built by scripts/test-windows.sh for
 * tests/e2e_windows_test.cpp. */
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

/* Appends argument to line, quoted as the C runtime splits a command line: backslashes double
 * only before a quote, and a quote is escaped. */
static void AppendQuoted(wchar_t* line, size_t* used, const wchar_t* argument) {
    size_t at = *used;
    const wchar_t* p;
    if (at > 0) {
        line[at++] = L' ';
    }
    line[at++] = L'"';
    for (p = argument;; ++p) {
        size_t backslashes = 0;
        while (*p == L'\\') {
            ++backslashes;
            ++p;
        }
        if (*p == L'\0') {
            for (; backslashes > 0; --backslashes) {
                line[at++] = L'\\';
                line[at++] = L'\\';
            }
            break;
        }
        if (*p == L'"') {
            for (; backslashes > 0; --backslashes) {
                line[at++] = L'\\';
                line[at++] = L'\\';
            }
            line[at++] = L'\\';
        } else {
            for (; backslashes > 0; --backslashes) {
                line[at++] = L'\\';
            }
        }
        line[at++] = *p;
    }
    line[at++] = L'"';
    line[at] = L'\0';
    *used = at;
}

int wmain(int argc, wchar_t** argv) {
    const wchar_t* folder = NULL;
    HANDLE held[16];
    int heldCount = 0;
    int i = 1;
    for (; i < argc && wcscmp(argv[i], L"--") != 0; i += 2) {
        if (i + 1 >= argc) {
            return 125;
        }
        if (wcscmp(argv[i], L"--env") == 0) {
            wchar_t* equals = wcschr(argv[i + 1], L'=');
            if (equals == NULL) {
                return 125;
            }
            *equals = L'\0';
            if (!SetEnvironmentVariableW(argv[i + 1], equals + 1)) {
                return 125;
            }
        } else if (wcscmp(argv[i], L"--cd") == 0) {
            folder = argv[i + 1];
        } else if (wcscmp(argv[i], L"--hold") == 0 && heldCount < 16) {
            held[heldCount] = CreateFileW(argv[i + 1], GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, NULL);
            if (held[heldCount] == INVALID_HANDLE_VALUE) {
                return 125;
            }
            ++heldCount;
        } else {
            return 125;
        }
    }
    if (i + 1 >= argc) {
        return 125;
    }
    size_t room = 1;
    for (int j = i + 1; j < argc; ++j) {
        room += 3 + 2 * wcslen(argv[j]) + 2;
    }
    wchar_t* line = (wchar_t*)malloc(room * sizeof(wchar_t));
    size_t used = 0;
    if (line == NULL) {
        return 125;
    }
    line[0] = L'\0';
    for (int j = i + 1; j < argc; ++j) {
        AppendQuoted(line, &used, argv[j]);
    }
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (!CreateProcessW(argv[i + 1], line, NULL, NULL, TRUE, 0, NULL, folder, &startup,
                        &process)) {
        return 125;
    }
    DWORD status = 125;
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    for (int j = 0; j < heldCount; ++j) {
        CloseHandle(held[j]);
    }
    return (int)status;
}
