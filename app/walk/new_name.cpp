// new_name.cpp -- the rules of a new name (new_name.h). Tests: tests/app_new_name_test.cpp.
#include "walk/new_name.h"

#include <cstring>

#include "platform/name_rules.h"

// Answers questions about a name by scanning the caller's bytes, with explicit lengths and no
// allocation; the pointers given back point into that text. ReadFolderPart walks a folder part
// with NextStep and CountSteps. IsNewLastName is the strictest test of a last name: it builds on
// IsPlainLastName and, on Windows, adds IsDeviceName.
NameSplit SplitName(const char* text, int32_t length) {
    int32_t split = length - 1;
    while (split >= 0 && !IsPathSeparator(text[split])) {
        --split;
    }
    // Without a separator split is -1, so last is text itself. "a/b/c" gives split 3: folder
    // length 3, last "c".
    return NameSplit{split >= 0, split >= 0 ? split : 0, text + split + 1, length - split - 1};
}

FolderPart ReadFolderPart(const char* text, int32_t length) {
    // The empty test comes first, so text[0] is not read at length 0.
    FolderPart part{length == 0 || IsPathSeparator(text[0]), false, CountSteps(text, length)};
    const char* step;
    int32_t stepLength;
    for (int32_t start = 0; NextStep(text, length, &start, &step, &stepLength);) {
        part.climbs = part.climbs || (stepLength == 2 && step[0] == '.' && step[1] == '.');
    }
    return part;
}

// May exceed the steps NextStep yields: "a/" counts 2, yet NextStep answers only "a".
int32_t CountSteps(const char* text, int32_t length) {
    int32_t steps = 1;
    for (int32_t i = 0; i < length; ++i) {
        steps += IsPathSeparator(text[i]) ? 1 : 0;
    }
    return steps;
}

bool NextStep(const char* text, int32_t length, int32_t* start, const char** step,
              int32_t* stepLength) {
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

bool IsDeviceName(const char* name, int32_t length) {
    // The stem: the bytes before the first '.', less the spaces at its end.
    int32_t stem = 0;
    while (stem < length && name[stem] != '.') {
        ++stem;
    }
    // "con .txt" stops at the dot with stem 4, and the space brings it to 3.
    while (stem > 0 && name[stem - 1] == ' ') {
        --stem;
    }
    // ASCII letters compared in capitals; every other byte as it is.
    char upper[8];
    // Device stems run from 3 bytes to the 7 of CONOUT$, so none is lost here. The bounds also
    // keep the copy inside upper and give the 3-byte comparisons filled bytes.
    if (stem < 3 || stem > static_cast<int32_t>(sizeof upper)) {
        return false;
    }
    for (int32_t i = 0; i < stem; ++i) {
        upper[i] =
            name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
    }
    const auto is = [&](const char* word) {
        const int32_t wordLength = static_cast<int32_t>(std::strlen(word));
        return stem == wordLength && std::memcmp(upper, word, static_cast<size_t>(stem)) == 0;
    };
    if (is("CON") || is("PRN") || is("AUX") || is("NUL") || is("CONIN$") || is("CONOUT$")) {
        return true;
    }
    if (std::memcmp(upper, "COM", 3) != 0 && std::memcmp(upper, "LPT", 3) != 0) {
        return false;
    }
    // A digit, or a superscript one, two or three: U+00B9, U+00B2, U+00B3 in UTF-8.
    const unsigned char* digit = reinterpret_cast<const unsigned char*>(upper + 3);
    // The stem is tested first because upper is filled only that far. "COM10" has stem 5 but no
    // 0xc2 byte, so it is an ordinary name.
    return (stem == 4 && digit[0] >= '0' && digit[0] <= '9') ||
           (stem == 5 && digit[0] == 0xc2 &&
            (digit[1] == 0xb9 || digit[1] == 0xb2 || digit[1] == 0xb3));
}

bool IsNewLastName(const char* name, int32_t length) {
#ifdef _WIN32
    const bool devicesReserved = true;
#else
    const bool devicesReserved = false;
#endif
    return IsPlainLastName(name, length) && !(devicesReserved && IsDeviceName(name, length));
}
