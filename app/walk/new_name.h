// new_name.h -- the rules of a new name: its split at the last separator into a folder part and
// the entry's last name, the steps of the folder part, and which of them climb or make it
// absolute. The only code that looks for separators in a name. Tests:
// tests/app_new_name_test.cpp and the end-to-end tests.
#ifndef RXMOVE_APP_NEW_NAME_H
#define RXMOVE_APP_NEW_NAME_H

#include <cstdint>

#include "platform/name_rules.h"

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

// The one rule of the steps that lead below a folder, for every path the program follows inside
// the start folder: the walk's new names, the journal's places and the undo's. The steps of text
// (length bytes), split at the separators (IsPathSeparator), or at NUL bytes when nulSeparated (a
// journal's place, whose every name ends in a NUL), are taken in order: "" and "." stay where
// they are; ".." calls action.Up(), which answers false where that would climb above the folder
// the steps start from; any other name calls action.Down(name, nameLength). Answers false as
// soon as an action does. What a step means is decided here alone; what it does (open a folder,
// append a name) is the action's, as Go's os.Root resolves every path with one function and the
// operation as its callback. Example: "a/./../b//c" calls Down("a"), Up(), Down("b"), Down("c").
template <class Action>
bool FollowSteps(const char* text, int32_t length, bool nulSeparated, Action& action) {
    for (int32_t start = 0; start < length;) {
        int32_t end = start;
        while (end < length && !(nulSeparated ? text[end] == '\0' : IsPathSeparator(text[end]))) {
            ++end;
        }
        const char* name = text + start;
        const int32_t nameLength = end - start;
        start = end + 1;
        if (nameLength == 0 || (nameLength == 1 && name[0] == '.')) {
            continue;
        }
        if (nameLength == 2 && name[0] == '.' && name[1] == '.' ? !action.Up()
                                                                : !action.Down(name, nameLength)) {
            return false;
        }
    }
    return true;
}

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
