// new_name.cpp -- the rules of a new name (new_name.h). Tests: tests/app_new_name_test.cpp.
#include "new_name.h"

#include "file_finder.h"

// Scans names byte by byte for separators and copies nothing: the pointers handed out lead into
// the caller's text, which must outlive them. ReadFolderPart builds on CountSteps and NextStep.
NameSplit SplitName(const char* text, int32_t length) {
    int32_t split = length - 1;
    while (split >= 0 && !IsPathSeparator(text[split])) {
        --split;
    }
    // With '/' as separator, "a/b.txt" gives split 1: folder length 1, last name "b.txt" of length
    // 5. Without one, split ends at -1 and the last name starts at text.
    return NameSplit{split >= 0, split >= 0 ? split : 0, text + split + 1, length - split - 1};
}

FolderPart ReadFolderPart(const char* text, int32_t length) {
    FolderPart part{length == 0 || IsPathSeparator(text[0]), false, CountSteps(text, length)};
    const char* step;
    int32_t stepLength;
    for (int32_t start = 0; NextStep(text, length, &start, &step, &stepLength);) {
        part.climbs = part.climbs || (stepLength == 2 && step[0] == '.' && step[1] == '.');
    }
    return part;
}

int32_t CountSteps(const char* text, int32_t length) {
    int32_t steps = 1;
    for (int32_t i = 0; i < length; ++i) {
        steps += IsPathSeparator(text[i]) ? 1 : 0;
    }
    return steps;
}

bool NextStep(const char* text, int32_t length, int32_t* start, const char** step,
              int32_t* stepLength) {
    // A trailing separator yields no empty last step: after "a" of "a/", *start is 2, the length,
    // though CountSteps answers 2.
    if (*start >= length) {
        return false;
    }
    int32_t end = *start;
    while (end < length && !IsPathSeparator(text[end])) {
        ++end;
    }
    *step = text + *start;
    *stepLength = end - *start;
    *start = end + 1;
    return true;
}

bool IsDotOrDotDot(const char* name, int32_t length) {
    return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

bool IsPlainLastName(const char* name, int32_t length) {
    return length > 0 && !IsDotOrDotDot(name, length) && IsPlainName(name, length);
}
