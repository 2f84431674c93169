// app_new_name_test.cpp -- tests of the new-name rules (app/walk/new_name.cpp): the split at the
// last separator, the folder part's steps, what climbs or is absolute, and which last names are
// plain. One column per platform: POSIX separates at '/' only, Windows at '\\' too and refuses more
// names. The Windows column runs in the Wine stage (scripts/test-windows.sh builds this file).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "walk/new_name.h"

namespace {

// What a name says on one platform: its folder part and last name, then of the folder part
// (where there is one) whether it is absolute, climbs, and its steps; whether the last name is
// plain.
struct Reading {
    bool hasFolder;
    std::string folder;
    std::string last;
    bool absolute;
    bool climbs;
    int32_t steps;
    bool plainLast;
};

struct Case {
    const char* name;
    Reading posix;
    Reading windows;
};

const Case kCases[] = {
    {"a.txt",
     {false, "", "a.txt", false, false, 1, true},
     {false, "", "a.txt", false, false, 1, true}},
    {"sub/a.txt",
     {true, "sub", "a.txt", false, false, 1, true},
     {true, "sub", "a.txt", false, false, 1, true}},
    {"sub\\a.txt",
     {false, "", "sub\\a.txt", false, false, 1, true},
     {true, "sub", "a.txt", false, false, 1, true}},
    {"a/b\\c/d",
     {true, "a/b\\c", "d", false, false, 2, true},
     {true, "a/b\\c", "d", false, false, 3, true}},
    {"/sub/a.txt",
     {true, "/sub", "a.txt", true, false, 2, true},
     {true, "/sub", "a.txt", true, false, 2, true}},
    {"\\sub\\a.txt",
     {false, "", "\\sub\\a.txt", false, false, 1, true},
     {true, "\\sub", "a.txt", true, false, 2, true}},
    {"/a.txt",
     {true, "", "a.txt", true, false, 1, true},
     {true, "", "a.txt", true, false, 1, true}},
    {"../a", {true, "..", "a", false, true, 1, true}, {true, "..", "a", false, true, 1, true}},
    {"x/../a",
     {true, "x/..", "a", false, true, 2, true},
     {true, "x/..", "a", false, true, 2, true}},
    {"../x/a",
     {true, "../x", "a", false, true, 2, true},
     {true, "../x", "a", false, true, 2, true}},
    {"x\\..\\a",
     {false, "", "x\\..\\a", false, false, 1, true},
     {true, "x\\..", "a", false, true, 2, true}},
    {"..x/x../a..b/c",
     {true, "..x/x../a..b", "c", false, false, 3, true},
     {true, "..x/x../a..b", "c", false, false, 3, true}},
    {"././/a",
     {true, "././", "a", false, false, 3, true},
     {true, "././", "a", false, false, 3, true}},
    {"a/", {true, "a", "", false, false, 1, false}, {true, "a", "", false, false, 1, false}},
    {"a/..", {true, "a", "..", false, false, 1, false}, {true, "a", "..", false, false, 1, false}},
    {".", {false, "", ".", false, false, 1, false}, {false, "", ".", false, false, 1, false}},
    {"C:a", {false, "", "C:a", false, false, 1, true}, {false, "", "C:a", false, false, 1, false}},
    {"a*?", {false, "", "a*?", false, false, 1, true}, {false, "", "a*?", false, false, 1, false}},
    {"a.", {false, "", "a.", false, false, 1, true}, {false, "", "a.", false, false, 1, false}},
};

void PrintTo(const Case& c, std::ostream* stream) {
    *stream << '"' << c.name << '"';
}

class NewNameTable : public ::testing::TestWithParam<Case> {};

TEST_P(NewNameTable, SplitStepsAndPlainness) {
    const Case& c = GetParam();
#ifdef _WIN32
    const Reading& expected = c.windows;
#else
    const Reading& expected = c.posix;
#endif
    const int32_t length = static_cast<int32_t>(std::strlen(c.name));
    const NameSplit split = SplitName(c.name, length);
    EXPECT_EQ(split.hasFolder, expected.hasFolder);
    EXPECT_EQ(std::string(c.name, split.folderLength), expected.folder);
    EXPECT_EQ(std::string(split.last, split.lastLength), expected.last);
    EXPECT_EQ(IsPlainLastName(split.last, split.lastLength), expected.plainLast);
    if (split.hasFolder) {
        const FolderPart part = ReadFolderPart(c.name, split.folderLength);
        EXPECT_EQ(part.absolute, expected.absolute);
        EXPECT_EQ(part.climbs, expected.climbs);
        EXPECT_EQ(part.steps, expected.steps);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, NewNameTable, ::testing::ValuesIn(kCases));

// The steps come one by one, empty ones and "." included, and their joint is the text again.
TEST(NewName, NextStepWalksEveryStep) {
    const char text[] = "a//./b";
    std::vector<std::string> steps;
    const char* step;
    int32_t stepLength;
    for (int32_t start = 0; NextStep(text, 6, &start, &step, &stepLength);) {
        steps.emplace_back(step, stepLength);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"a", "", ".", "b"}));
    int32_t start = 0;
    EXPECT_FALSE(NextStep(text, 0, &start, &step, &stepLength));
}

// Device names: Windows opens the device for them outside a "\\?\" path, whatever extension
// follows, so that an entry given one is out of every other program's reach. Refused as new last
// names there; on POSIX they are names like any other.
TEST(NewName, DeviceNamesAreNoNewNamesOnWindows) {
    struct Device {
        const char* name;
        bool device;
    };
    const Device kNames[] = {
        {"CON", true},
        {"con", true},
        {"PRN", true},
        {"AUX", true},
        {"aux.h", true},
        {"NUL", true},
        {"nul.txt", true},
        {"NUL.tar.gz", true},
        {"nUl.", true},  // not plain either: a trailing dot
        {"con.", true},
        {"con .txt", true},
        {"con   .txt", true},
        {"CONIN$", true},
        {"conout$.log", true},
        {"COM1", true},
        {"com9.txt", true},
        {"COM0", true},
        {"LPT1.log", true},
        {"lpt5", true},
        {"COM\xc2\xb9", true},
        {"com\xc2\xb2.txt", true},
        {"LPT\xc2\xb3", true},
        // Near misses: names of their own.
        {"", false},
        {"CO", false},
        {"CONS", false},
        {"nul_old.txt", false},
        {"aux_old.h", false},
        {"xnul", false},
        {" nul", false},
        {".nul", false},
        {"COM", false},
        {"COM10", false},
        {"LPT", false},
        {"LPTx", false},
        {"COM\xc2\xb4", false},      // an acute accent, no digit
        {"COM\xc2\xb0", false},      // a degree sign
        {"COM\xe2\x81\xb4", false},  // superscript four
        {"CONIN", false},
        {"CONOUT", false},
        {"CONIN$x", false},
        {"nul\xc2\xa0.txt", false},  // a no-break space is no space
    };
    for (const Device& d : kNames) {
        SCOPED_TRACE(d.name);
        const int32_t length = static_cast<int32_t>(std::strlen(d.name));
        EXPECT_EQ(IsDeviceName(d.name, length), d.device);
#ifdef _WIN32
        EXPECT_EQ(IsNewLastName(d.name, length), IsPlainLastName(d.name, length) && !d.device);
        EXPECT_FALSE(d.device && IsNewLastName(d.name, length));
#else
        EXPECT_EQ(IsNewLastName(d.name, length), IsPlainLastName(d.name, length));
#endif
    }
}

// The one rule of the steps below a folder: "" and "." stay, ".." goes up, never above the folder
// the steps start from, any other name goes down; a place's names are split at their NULs. The
// calls an action gets, "+name" for Down and "-" for Up, and whether the steps were followed to
// the end; the action's Up fails where no name it went down is left to go up from.
TEST(NewName, FollowStepsTakesEachStepByTheOneRule) {
    struct Action {
        std::vector<std::string> calls;
        int depth = 0;
        bool Up() {
            calls.push_back("-");
            return depth-- > 0;
        }
        bool Down(const char* name, int32_t length) {
            calls.push_back("+" + std::string(name, length));
            ++depth;
            return true;
        }
    };
    struct Case {
        std::string text;
        bool nulSeparated;
        std::vector<std::string> calls;
        bool followed;
    } const cases[] = {
        {"a/b", false, {"+a", "+b"}, true},
        {"a//./b/.", false, {"+a", "+b"}, true},
        {"./.././a", false, {"-"}, false},  // above the start: nothing after it is taken
        {"a/../b/..", false, {"+a", "-", "+b", "-"}, true},
        {"a/../../b", false, {"+a", "-", "-"}, false},
        {"..a/a..", false, {"+..a", "+a.."}, true},
        {"", false, {}, true},
        {std::string("a\0..\0b\0", 6), true, {"+a", "-", "+b"}, true},
        {std::string("a/b\0c\0", 6), true, {"+a/b", "+c"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Action action;
        EXPECT_EQ(
            FollowSteps(c.text.data(), static_cast<int32_t>(c.text.size()), c.nulSeparated, action),
            c.followed);
        EXPECT_EQ(action.calls, c.calls);
    }
}

}  // namespace
