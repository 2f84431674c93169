// new_name.h -- the rules of a new name: its split at the last separator into a folder part and
// the entry's last name, the steps of the folder part, and which of them climb or make it
// absolute. The only code that looks for separators in a name. Tests:
// tests/app_new_name_test.cpp and the end-to-end tests.
#ifndef RXMOVE_APP_NEW_NAME_H
#define RXMOVE_APP_NEW_NAME_H

#include <cstdint>

// A name split at its last separator (IsPathSeparator): the folder part is the bytes before it,
// the last name the bytes after it. Without a separator the whole name is the last name.
struct NameSplit {
    bool hasFolder;        // a separator stands in the name
    int32_t folderLength;  // the folder part: text[0, folderLength); 0 without a separator
    const char* last;      // the last name
    int32_t lastLength;
};
NameSplit SplitName(const char* text, int32_t length);

// What a folder part says of itself.
struct FolderPart {
    bool absolute;  // empty, or starting with a separator: never followed
    bool climbs;    // one of its steps is ".."
    int32_t steps;  // its separators + 1: the most folders it can name
};
FolderPart ReadFolderPart(const char* text, int32_t length);
// The number of separators in text, plus one.
int32_t CountSteps(const char* text, int32_t length);

// The steps of text one at a time, from *start (0 at first): answers the next one, empty steps
// and "." included, in *step and *stepLength and moves *start past it; false at the end.
bool NextStep(const char* text, int32_t length, int32_t* start, const char** step,
              int32_t* stepLength);

bool IsDotOrDotDot(const char* name, int32_t length);
// True when name may be an entry's last name in a rename target: not empty, not "." or "..",
// and plain on this platform (IsPlainName).
bool IsPlainLastName(const char* name, int32_t length);
// True when Windows takes name for a device rather than a file: CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM0 to COM9, LPT0 to LPT9 and COM or LPT with a superscript digit (U+00B9, U+00B2,
// U+00B3), in any letter case, alone or before a '.' and whatever follows it, with any spaces
// between the two ("nul.txt", "NUL.tar.gz", "con .txt", "Aux"). Outside a "\\?\" path such a
// name opens the device, so an entry named so is out of every ordinary program's reach. The same
// answer on every platform; only Windows refuses these names (IsNewLastName).
bool IsDeviceName(const char* name, int32_t length);
// True when name may be the last name that a rename gives an entry: plain (IsPlainLastName) and,
// on Windows, no device name. A listed entry that bears one may still be renamed away from it,
// and the undo may still give one back.
bool IsNewLastName(const char* name, int32_t length);

#endif  // RXMOVE_APP_NEW_NAME_H
