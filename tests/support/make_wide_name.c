/* make_wide_name.c -- a Windows test tool: creates an empty file whose name is given as UTF-16
 * units in hexadecimal ("d800,2e,74" is a lone lead surrogate followed by ".t"), so that the tests
 * can make names that no UTF-8 command line can spell. Built and used by scripts/test-windows.sh
 * for tests/e2e_windows_test.cpp; exit status 0 when the file was made, 1 otherwise. */
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
    WCHAR name[300];
    int length = 0;
    const char* text;
    HANDLE file;
    if (argc != 2) {
        return 1;
    }
    for (text = argv[1]; *text != '\0' && length < 299;) {
        char* end;
        const unsigned long unit = strtoul(text, &end, 16);
        if (end == text || unit == 0 || unit > 0xffff) {
            return 1;
        }
        name[length++] = (WCHAR)unit;
        text = *end == ',' ? end + 1 : end;
    }
    name[length] = 0;
    file = CreateFileW(name, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    CloseHandle(file);
    return 0;
}
