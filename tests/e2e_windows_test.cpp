// e2e_windows_test.cpp -- end-to-end cases that only the Windows build has: names that differ in
// letter case alone (also on a case-insensitive file system), DOS attributes, names beyond ASCII
// and names that are no single name, new names that would leave the start folder in Windows path
// forms, Wine's view of symbolic links, depth past MAX_PATH, output to pipes and consoles and
// output that cannot be written, and the program's import table. They run when
// RXMOVE_PLATFORM=windows (scripts/test-windows.sh, under Wine) and are skipped otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "e2e_sandbox.h"
#include "preview_check.h"

namespace {

using e2e::Dir;
using e2e::File;
using e2e::Link;
using e2e::Tree;

// The report line and the error line, without their newline.
const auto R = e2e::ReportLine;
const auto E = e2e::ErrorLine;

class WindowsOnly : public e2e::TempDirTest {
protected:
    void SetUp() override {
        if (e2e::TargetPlatform() != e2e::Platform::kWindows) {
            GTEST_SKIP() << "Windows build only (RXMOVE_PLATFORM=windows)";
        }
        ASSERT_FALSE(temp.path().empty());
    }

    // The Windows attribute letters of the entry name ("A", "HR", ...), read with attrib.exe.
    std::string Attributes(const std::string& name) {
        const e2e::RunResult run = e2e::RunCommand(Tool({"attrib", name}), temp.path(), 60);
        // "A   HR       Z:\tmp\...\name": the letters stand before the drive.
        const size_t drive = run.out.find(":\\");
        std::string letters = drive == std::string::npos || drive == 0 ? "?" : "";
        for (size_t i = 0; drive != std::string::npos && i + 1 < drive; ++i) {
            if (run.out[i] != ' ') {
                letters += run.out[i];
            }
        }
        return letters;
    }

    // Sets one attribute (attrib +h, +r) on the entry name. Wine's attrib takes one flag a call.
    void SetAttribute(const std::string& flag, const std::string& name) {
        const e2e::RunResult run = e2e::RunCommand(Tool({"attrib", flag, name}), temp.path(), 60);
        ASSERT_TRUE(run.started && run.exitStatus == 0) << e2e::Describe(run);
    }

private:
    // A Windows tool started the way rxmove is: the launcher words of RXMOVE_COMMAND (wine).
    static std::vector<std::string> Tool(const std::vector<std::string>& words) {
        std::vector<std::string> command = e2e::ProgramCommand();
        command.pop_back();
        if (command.empty()) {
            command.push_back("wine");
        }
        command.insert(command.end(), words.begin(), words.end());
        return command;
    }
};

// A run of one command line on a tree: the tree made, the command run in it, its output and the
// tree it leaves.
struct Case {
    std::string what;
    Tree before;
    std::vector<std::string> arguments;
    std::vector<std::string> lines;  // the whole output, in order
    Tree after;                      // the whole tree after the run
};

// Names on the Linux side of Wine are UTF-8, and so they are in the program, which reads names
// and its arguments in UTF-16 and converts them: what the output shows are the names' own bytes.
const Case kCases[] = {
    {"case-only change of a file renames it",
     {{"a.txt", File("A")}},
     {"a\\.txt", "A.TXT"},
     {R("a.txt", "A.TXT")},
     {{"A.TXT", File("A")}}},
    {"case-only change of directories: each walked under its new letters",
     {{"sub", Dir()}, {"sub/sub", Dir()}, {"sub/sub/f", File("F")}},
     {"-s", "sub|f", "SUB"},
     {R("sub", "SUB"), R("sub", "SUB"), R("f", "SUB")},
     {{"SUB", Dir()}, {"SUB/SUB", Dir()}, {"SUB/SUB/SUB", File("F")}}},
    {"the new name is another entry's in other letters: error, nothing changes",
     {{"a.txt", File("A")}, {"B.TXT", File("B")}},
     {"a\\.txt", "b.txt"},
     {R("a.txt", "b.txt"), E("a.txt")},
     {{"a.txt", File("A")}, {"B.TXT", File("B")}}},
    {"a directory blocked in other letters: error, nothing changes",
     {{"d1", Dir()}, {"D2", Dir()}},
     {"d1", "d2"},
     {R("d1", "d2"), E("d1")},
     {{"d1", Dir()}, {"D2", Dir()}}},
    {"renaming down three levels, each entered under its new name",
     {{"d1", Dir()}, {"d1/d2", Dir()}, {"d1/d2/d3", Dir()}, {"d1/d2/d3/f.txt", File("F")}},
     {"-s", "d(.)|(.*)\\.txt", "dir\\1\\2.bak"},
     {R("d1", "dir1.bak"), R("d2", "dir2.bak"), R("d3", "dir3.bak"), R("f.txt", "dirf.bak")},
     {{"dir1.bak", Dir()},
      {"dir1.bak/dir2.bak", Dir()},
      {"dir1.bak/dir2.bak/dir3.bak", Dir()},
      {"dir1.bak/dir2.bak/dir3.bak/dirf.bak", File("F")}}},
    {"a name beyond ASCII, and an argument that matches it",
     {{"caf\xc3\xa9.txt", File("C")}},
     {"caf\xc3\xa9\\.txt", "\xc3\xa9t\xc3\xa9.txt"},
     {R("caf\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9.txt")},
     {{"\xc3\xa9t\xc3\xa9.txt", File("C")}}},
    {"case-only change of a letter beyond ASCII",
     {{"caf\xc3\xa9", File("C")}},
     {"caf\xc3\xa9", "CAF\xc3\x89"},
     {R("caf\xc3\xa9", "CAF\xc3\x89")},
     {{"CAF\xc3\x89", File("C")}}},
};

TEST_F(WindowsOnly, Cases) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        e2e::TempDir folder;
        std::string error;
        ASSERT_TRUE(e2e::BuildTree(folder.path(), c.before, &error)) << error;
        const e2e::RunResult run = e2e::RunProgram(c.arguments, folder.path(), 60);
        EXPECT_TRUE(run.started && !run.timedOut && run.exitStatus == 0 && run.err.empty())
            << e2e::Describe(run);
        EXPECT_EQ(e2e::Printable(run.out), e2e::Printable(e2e::Lines(c.lines)));
        const Tree actual = e2e::Snapshot(folder.path());
        EXPECT_EQ(e2e::TreeDifferences(c.after, actual), "") << e2e::Describe(actual);
    }
}

// The start folder work/ lies next to outside/, whose files no run may touch, and holds links to
// it. Under Wine a Unix link to a folder shows as a folder with the reparse-point bit, a link to
// a file as that file, and a link to nothing not at all; its MoveFile, asked to rename a link,
// moves the link's target instead.
const Tree kOutside = {{"outside", Dir()},
                       {"outside/a", File("outside a")},
                       {"outside/x", File("outside x")},
                       {"outside/o1.txt", File("outside 1")},
                       {"outside/deep", Dir()},
                       {"outside/deep/o2.txt", File("outside 2")}};

// tree with every path below folder, and folder itself.
Tree Under(const std::string& folder, const Tree& tree) {
    Tree moved = {{folder, Dir()}};
    for (const auto& entry : tree) {
        moved[folder + "/" + entry.first] = entry.second;
    }
    return moved;
}

// A replace expression that builds text as it is: '\' and '&' escaped.
std::string Literally(const std::string& text) {
    std::string expression;
    for (char c : text) {
        if (c == '\\' || c == '&') {
            expression += '\\';
        }
        expression += c;
    }
    return expression;
}

class WindowsWalk : public WindowsOnly {
protected:
    // Runs arguments in work/ (holding work) beside outside/; the output must be lines, in order
    // (Wine lists in name order, ignoring letter case), work/ must hold workAfter, and outside/
    // must be as it was. The preview of the same command line, on an identical copy, must write
    // the run's lines and change nothing there, outside/ included.
    void Check(const Tree& work, const std::vector<std::string>& arguments,
               const std::vector<std::string>& lines, const Tree& workAfter) {
        e2e::TempDir root;
        e2e::TempDir copy;
        Tree before = Under("work", work);
        before.insert(kOutside.begin(), kOutside.end());
        std::string error;
        ASSERT_TRUE(e2e::BuildTree(root.path(), before, &error)) << error;
        ASSERT_TRUE(e2e::BuildTree(copy.path(), before, &error)) << error;
        const e2e::MetadataTree copyBefore = e2e::MetadataSnapshot(copy.path());
        const e2e::RunResult preview =
            e2e::RunProgram(e2e::PreviewArguments(arguments), copy.Path("work"), 60);
        const e2e::RunResult run = e2e::RunProgram(arguments, root.Path("work"), 60);
        EXPECT_TRUE(e2e::PreviewAgrees(preview, run));
        EXPECT_EQ(e2e::MetadataDifferences(copyBefore, e2e::MetadataSnapshot(copy.path())), "");
        EXPECT_TRUE(run.started && !run.timedOut && run.exitStatus == 0 && run.err.empty())
            << e2e::Describe(run);
        EXPECT_EQ(e2e::Printable(run.out), e2e::Printable(e2e::Lines(lines)));
        Tree after = Under("work", workAfter);
        after.insert(kOutside.begin(), kOutside.end());
        const Tree actual = e2e::Snapshot(root.path());
        EXPECT_EQ(e2e::TreeDifferences(after, actual), "") << e2e::Describe(actual);
    }
};

const Tree kStart = {{"a", File("A")},
                     {"sub", Dir()},
                     {"ln", Link("../outside")},
                     {"l.txt", Link("../outside/o1.txt")}};

// A new name that is absolute, climbs above the start, names a drive, a share, a stream or a
// pattern, or passes a link fails with the error line, and nothing moves.
TEST_F(WindowsWalk, NewNamesThatWouldLeaveTheStartFolderFail) {
    const char* const kRefused[] = {
        "\\x",
        "/x",
        "..\\x",
        "../x",
        "..\\..\\x",
        "sub\\..\\..\\x",
        "sub/../../x",
        ".\\..\\x",
        "C:x",
        "C:\\x",
        "C:..\\x",
        "\\\\server\\share\\x",
        "//server/share/x",
        "\\\\?\\C:\\x",
        "\\\\.\\C:\\x",
        "x:stream",
        "a:stream",
        "sub\\x:stream",
        "x*",
        "x?",
        "sub\\*",
        "x<",
        "x|",
        "x\"",
        "x ",
        "x.",
        "sub \\x",
        "...\\x",
        "ln\\y",
        "ln\\..\\y",
        "sub\\",
    };
    for (const char* name : kRefused) {
        SCOPED_TRACE(name);
        Check(kStart, {"a", Literally(name)}, {R("a", name), E("a")}, kStart);
    }
}

// The same forms stay allowed where they stay inside: both separators, '.' and '..' below the
// start.
TEST_F(WindowsWalk, NewNamesInsideTheStartFolderAreRenamed) {
    struct Allowed {
        const char* name;  // the new name of a
        const char* path;  // where a ends, from work/
    };
    const Allowed kAllowed[] = {
        {"sub\\x", "sub/x"}, {"sub/x", "sub/x"},     {"sub\\..\\y", "y"},
        {".\\z", "z"},       {"sub\\.\\x", "sub/x"}, {"sub\\\\x", "sub/x"},
    };
    for (const Allowed& allowed : kAllowed) {
        SCOPED_TRACE(allowed.name);
        Tree after = kStart;
        after.erase("a");
        after[allowed.path] = File("A");
        Check(kStart, {"a", Literally(allowed.name)}, {R("a", allowed.name)}, after);
    }
}

// "．．＼": fullwidth full stops and a fullwidth reverse solidus, which the ANSI conversion made
// "..\\".
const std::string kFullwidthUp = "\xef\xbc\x8e\xef\xbc\x8e\xef\xbc\xbc";

// Cases of work/ beside outside/ (Check): before and after are work/'s trees.
const Case kWalkCases[] = {
    // Wine would move outside/o1.txt to work/m.txt.
    {"a link to a file outside is not renamed: Wine would move its target",
     {{"l.txt", Link("../outside/o1.txt")}},
     {"l\\.txt", "m.txt"},
     {R("l.txt", "m.txt"), E("l.txt")},
     {{"l.txt", Link("../outside/o1.txt")}}},
    {"a link to a folder outside is never walked",
     {{"ln", Link("../outside/deep")}, {"in.txt", File("I")}},
     {"-s", "(.*)\\.txt", "\\1.bak"},
     {R("in.txt", "in.bak")},
     {{"ln", Link("../outside/deep")}, {"in.bak", File("I")}}},
    {"a folder moved into a later sibling is walked once, at its new place",
     {{"a", Dir()}, {"a/a", File("A")}, {"b", Dir()}},
     {"-s", "a", "b\\\\a"},
     {R("a", "b\\a"), R("a", "b\\a"), E("a")},
     {{"b", Dir()}, {"b/a", Dir()}, {"b/a/a", File("A")}}},
    {"an entry met again after its move is passed over",
     {{"a.jpg", File("A")}, {"sub", Dir()}, {"sub/sub", Dir()}, {"sub/sub/sub", Dir()}},
     {"-s", "(.*)\\.jpg", "sub\\\\&"},
     {R("a.jpg", "sub\\a.jpg")},
     {{"sub", Dir()}, {"sub/a.jpg", File("A")}, {"sub/sub", Dir()}, {"sub/sub/sub", Dir()}}},
    // D2 takes the name d2: d1 is walked where it still is, D2 once in its own turn.
    {"a folder whose rename failed on other letters is walked under its old name",
     {{"d1", Dir()}, {"d1/d1", File("1")}, {"D2", Dir()}, {"D2/d1", File("2")}},
     {"-s", "d1", "d2"},
     {R("d1", "d2"), E("d1"), R("d1", "d2"), R("d1", "d2")},
     {{"d1", Dir()}, {"d1/d2", File("1")}, {"D2", Dir()}, {"D2/d2", File("2")}}},
    // The names of the listing in full, each one name; through the code page 'Ω' was 'O' and
    // '日本' was '??', and fullwidth dots and backslashes came out as "..\\".
    {"names in Greek, CJK, emoji and with combining marks are renamed as they are",
     {{"\xce\xa9.txt", File("G")},
      {"\xe6\x97\xa5\xe6\x9c\xac.txt", File("J")},
      {"e\xf0\x9f\x98\x80.txt", File("E")},
      {"e\xcc\x81.txt", File("C")}},
     {"(.*)\\.txt", "\\1.bak"},
     {R("e\xcc\x81.txt", "e\xcc\x81.bak"), R("e\xf0\x9f\x98\x80.txt", "e\xf0\x9f\x98\x80.bak"),
      R("\xce\xa9.txt", "\xce\xa9.bak"),
      R("\xe6\x97\xa5\xe6\x9c\xac.txt", "\xe6\x97\xa5\xe6\x9c\xac.bak")},
     {{"\xce\xa9.bak", File("G")},
      {"\xe6\x97\xa5\xe6\x9c\xac.bak", File("J")},
      {"e\xf0\x9f\x98\x80.bak", File("E")},
      {"e\xcc\x81.bak", File("C")}}},
    {"a fullwidth name of dots and backslashes is one name",
     {{kFullwidthUp + "outside\xef\xbc\xbco1.txt", File("W")}},
     {".*o1\\.txt", "stolen.txt"},
     {R(kFullwidthUp + "outside\xef\xbc\xbco1.txt", "stolen.txt")},
     {{"stolen.txt", File("W")}}},
    {"a fullwidth folder of dots and backslashes is walked as the folder it is",
     {{"x\xef\xbc\xbc" + kFullwidthUp + kFullwidthUp + "outside/o1.txt", File("W")}},
     {"-s", "o1\\.txt", "m.txt"},
     {R("o1.txt", "m.txt")},
     {{"x\xef\xbc\xbc" + kFullwidthUp + kFullwidthUp + "outside", Dir()},
      {"x\xef\xbc\xbc" + kFullwidthUp + kFullwidthUp + "outside/m.txt", File("W")}}},
    // A Unix name may hold '\\' and ':': never a path, neither renamed nor walked. As a path
    // "a\\b.txt" is the file b.txt in a, and "..\\outside" the folder beside the start.
    {"Unix names with backslashes and colons are never renamed as paths",
     {{"a\\b.txt", File("X")}, {"a/b.txt", File("Y")}, {"c:d.txt", File("Z")}},
     {"(.*)\\.txt", "\\1.bak"},
     {R("a\\b.txt", "a\\b.bak"), E("a\\b.txt"), R("c:d.txt", "c:d.bak"), E("c:d.txt")},
     {{"a\\b.txt", File("X")}, {"a", Dir()}, {"a/b.txt", File("Y")}, {"c:d.txt", File("Z")}}},
    {"a Unix folder named with backslashes is never walked",
     {{"..\\outside", Dir()}, {"..\\outside/o1.txt", File("Z")}},
     {"-s", "(.*)\\.txt", "\\1.bak"},
     {},
     {{"..\\outside", Dir()}, {"..\\outside/o1.txt", File("Z")}}},
    // Judged by what the final path names, not by the last name: each link bears its target's.
    {"links named like their targets are neither moved nor walked",
     {{"o1.txt", Link("../outside/o1.txt")}, {"deep", Link("../outside/deep")}},
     {"-s", "o1\\.txt|deep|o2\\.txt", "m&"},
     {R("deep", "mdeep"), E("deep"), R("o1.txt", "mo1.txt"), E("o1.txt")},
     {{"o1.txt", Link("../outside/o1.txt")}, {"deep", Link("../outside/deep")}}},
    {"case-only change of a Greek letter",
     {{"\xcf\x89.txt", File("W")}},
     {"\xcf\x89\\.txt", "\xce\xa9.txt"},
     {R("\xcf\x89.txt", "\xce\xa9.txt")},
     {{"\xce\xa9.txt", File("W")}}},
    // Windows takes both for one name: the second rename fails, in the preview too.
    {"two names onto one in other letters beyond ASCII",
     {{"x\xc3\x89", File("1")}, {"y\xc3\xa9", File("2")}},
     {".(.*)", "\\1"},
     {R("x\xc3\x89", "\xc3\x89"), R("y\xc3\xa9", "\xc3\xa9"), E("y\xc3\xa9")},
     {{"\xc3\x89", File("1")}, {"y\xc3\xa9", File("2")}}},
    // The system takes names in UTF-16: bytes that are no character cannot go at all.
    {"a new name that is no UTF-8 fails",
     {{"\xc3\xa9", File("E")}},
     {"(.)(.)", "\\2\\1"},
     {R("\xc3\xa9", "\xa9\xc3"), E("\xc3\xa9")},
     {{"\xc3\xa9", File("E")}}},
    // U+D000, U+083D and U+0E00, whose bytes give ED A0 BD ED B8 80: U+1F600 spelled as two
    // three-byte surrogates, which is no name the system lists, so the new name fails.
    {"a new name that spells a surrogate pair in two halves fails",
     {{"\xed\x80\x80\xe0\xa0\xbd\xe0\xb8\x80", File("P")}},
     {"(.)...(..).(..)", "\\1\\2\\1\\3"},
     {R("\xed\x80\x80\xe0\xa0\xbd\xe0\xb8\x80", "\xed\xa0\xbd\xed\xb8\x80"),
      E("\xed\x80\x80\xe0\xa0\xbd\xe0\xb8\x80")},
     {{"\xed\x80\x80\xe0\xa0\xbd\xe0\xb8\x80", File("P")}}},
    // Both spellings exist in the Unix folder: the other is taken like any other name.
    {"a case-only rename onto an entry of its own fails",
     {{"a", File("1")}, {"A", File("2")}},
     {"a", "A"},
     {R("a", "A"), E("a")},
     {{"a", File("1")}, {"A", File("2")}}},
    // Wine lists neither, opens both as missing, and its rename that never replaces follows the
    // name, so it would replace the link.
    {"a link to nothing at the new name is never replaced",
     {{"a", File("A")}, {"dang", Link("nothing")}, {"sub", Dir()}, {"sub/dang", Link("../x")}},
     {"-s", "a", "sub\\\\dang"},
     {R("a", "sub\\dang"), E("a")},
     {{"a", File("A")}, {"dang", Link("nothing")}, {"sub", Dir()}, {"sub/dang", Link("../x")}}},
    {"a loop of links at the new name is never replaced",
     {{"b", File("B")}, {"loop1", Link("loop2")}, {"loop2", Link("loop1")}},
     {"b", "loop1"},
     {R("b", "loop1"), E("b")},
     {{"b", File("B")}, {"loop1", Link("loop2")}, {"loop2", Link("loop1")}}},
    {"the new name beside a link to nothing is free",
     {{"a", File("A")}, {"dang", Link("nothing")}},
     {"a", "dan"},
     {R("a", "dan")},
     {{"dan", File("A")}, {"dang", Link("nothing")}}},
    // Wine shows a Unix name with '?', '*', '<', '>', '|' or '"' as it is, and no path can
    // hold it: the folder cannot be entered, and says so.
    {"folders whose Unix names no Windows path can hold are not entered, and said",
     {{"a*b", Dir()},
      {"a*b/f.txt", File("1")},
      {"d\"q", Dir()},
      {"d\"q/f.txt", File("2")},
      {"g>h", Dir()},
      {"g>h/f.txt", File("3")},
      {"l<m", Dir()},
      {"l<m/f.txt", File("4")},
      {"ok", Dir()},
      {"ok/f.txt", File("5")},
      {"p|e", Dir()},
      {"p|e/f.txt", File("6")},
      {"q?d", Dir()},
      {"q?d/f.txt", File("7")}},
     {"-s", "f\\.txt", "g.txt"},
     {"*** Error entering a*b", "*** Error entering d\"q", "*** Error entering g>h",
      "*** Error entering l<m", R("f.txt", "g.txt"), "*** Error entering p|e",
      "*** Error entering q?d"},
     {{"a*b", Dir()},
      {"a*b/f.txt", File("1")},
      {"d\"q", Dir()},
      {"d\"q/f.txt", File("2")},
      {"g>h", Dir()},
      {"g>h/f.txt", File("3")},
      {"l<m", Dir()},
      {"l<m/f.txt", File("4")},
      {"ok", Dir()},
      {"ok/g.txt", File("5")},
      {"p|e", Dir()},
      {"p|e/f.txt", File("6")},
      {"q?d", Dir()},
      {"q?d/f.txt", File("7")}}},
};

TEST_F(WindowsWalk, Cases) {
    for (const Case& c : kWalkCases) {
        SCOPED_TRACE(c.what);
        Check(c.before, c.arguments, c.lines, c.after);
    }
}

// The names Windows keeps for devices, in any letter case, with any extension, spaces before it
// or a superscript digit: made through a "\\?\" path they would be files that no other program
// can open, read or delete under their name. As new names they fail like a wildcard, in the
// preview too; a listed entry that bears one is renamed away from it.
TEST_F(WindowsWalk, DeviceNamesAreNoNewNames) {
    const char* const kDevices[] = {
        "aux.h",  "nul.txt", "CON",        "con",         "PRN",         "AUX",
        "NUL",    "COM1",    "com9.c",     "COM\xc2\xb9", "lpt\xc2\xb2", "LPT1.log",
        "CONIN$", "CONOUT$", "NUL.tar.gz", "con .txt",    "Aux.H",       "sub\\nul.txt",
    };
    const Tree kFolder = {{"old", File("O")}, {"sub", Dir()}};
    for (const char* device : kDevices) {
        SCOPED_TRACE(device);
        const std::string shown = device;
        Check(kFolder, {"old", Literally(device)}, {R("old", shown), E("old")}, kFolder);
        // A listed entry named so is renamed away from it, and walked when it is a folder.
        const std::string last = shown.substr(shown.rfind('\\') + 1);
        const std::string folder = "0" + last;  // listed first
        Check({{last, File("D")}, {folder, Dir()}, {folder + "/" + last, File("E")}},
              {"-s", "(.*)", "x\\1"},
              {R(folder, "x" + folder), R(last, "x" + last), R(last, "x" + last)},
              {{"x" + last, File("D")},
               {"x" + folder, Dir()},
               {"x" + folder + "/x" + last, File("E")}});
    }
}

// The Windows path under Wine of a Linux path: drive Z: is the Linux root.
std::string WindowsPath(const std::string& path) {
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

// Runs of rxmove as a Windows session starts them, through the tests' Windows runner
// (tests/support/win_runner.c, named by RXMOVE_WIN_RUNNER): with a %LOCALAPPDATA% of the test's
// own, from a folder spelled as a user typed it, beside files another program holds open.
class WindowsSession : public WindowsOnly {
protected:
    void SetUp() override {
        WindowsOnly::SetUp();
        if (IsSkipped()) {
            return;
        }
        const char* tool = std::getenv("RXMOVE_WIN_RUNNER");
        if (tool == nullptr || tool[0] == '\0') {
            GTEST_SKIP() << "RXMOVE_WIN_RUNNER is not set (scripts/test-windows.sh sets it)";
        }
        runner = tool;
    }

    // rxmove with arguments, started in directory (a Linux path) by the runner with its options
    // (--env NAME=VALUE, --cd FOLDER, --hold PATH).
    e2e::RunResult Run(const std::vector<std::string>& options,
                       const std::vector<std::string>& arguments, const std::string& directory) {
        std::vector<std::string> program = e2e::ProgramCommand();
        const std::string exe = program.back();
        program.back() = runner;
        program.insert(program.end(), options.begin(), options.end());
        program.push_back("--");
        program.push_back(WindowsPath(exe));
        return e2e::RunProgramWith(program, arguments, directory, 120);
    }

    std::string runner;
};

// The tree a run leaves, less the journals in the state folder below folder.
Tree WithoutJournals(Tree tree, const std::string& folder) {
    for (auto entry = tree.begin(); entry != tree.end();) {
        entry = entry->first.compare(0, folder.size() + 1, folder + "/") == 0 ? tree.erase(entry)
                                                                              : ++entry;
    }
    return tree;
}

// A user's profile holds the state folder (%LOCALAPPDATA%\rxmove): a run over all of it renames
// neither that folder nor a folder that holds it (report line and error line, in the preview
// too), so the undo that follows finds its journal and puts everything back.
TEST_F(WindowsSession, TheFoldersHoldingTheStateFolderAreNeverRenamed) {
    const Tree profile = {{"AppData", Dir()},
                          {"AppData/Local", Dir()},
                          {"AppData/Local/rxmove", Dir()},
                          {"AppData/Local/t.txt", File("T")},
                          {"AppData/Roaming", Dir()},
                          {"AppData/Roaming/r.txt", File("R")},
                          {"Desktop", Dir()},
                          {"Desktop/a.txt", File("A")},
                          {"b.txt", File("B")}};
    e2e::TempDir root;
    e2e::TempDir copy;
    Tree before = Under("work", profile);
    before.insert(kOutside.begin(), kOutside.end());
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(root.path(), before, &error)) << error;
    ASSERT_TRUE(e2e::BuildTree(copy.path(), before, &error)) << error;
    const std::vector<std::string> arguments = {"-s", "(.*)", "x\\1"};
    const auto state = [](const e2e::TempDir& in) {
        return std::vector<std::string>{
            "--env", "LOCALAPPDATA=" + WindowsPath(in.Path("work/AppData/Local"))};
    };
    const e2e::MetadataTree copyBefore = e2e::MetadataSnapshot(copy.path());
    const e2e::RunResult preview =
        Run(state(copy), e2e::PreviewArguments(arguments), copy.Path("work"));
    const e2e::RunResult run = Run(state(root), arguments, root.Path("work"));
    EXPECT_TRUE(e2e::PreviewAgrees(preview, run));
    EXPECT_EQ(e2e::MetadataDifferences(copyBefore, e2e::MetadataSnapshot(copy.path())), "");
    ASSERT_TRUE(run.started && !run.timedOut && run.exitStatus == 0) << e2e::Describe(run);
    EXPECT_EQ(e2e::Printable(run.out),
              e2e::Printable(
                  e2e::Lines({R("AppData", "xAppData"), E("AppData"), R("Local", "xLocal"),
                              E("Local"), R("rxmove", "xrxmove"), E("rxmove"), R("t.txt", "xt.txt"),
                              R("Roaming", "xRoaming"), R("r.txt", "xr.txt"), R("b.txt", "xb.txt"),
                              R("Desktop", "xDesktop"), R("a.txt", "xa.txt")})));
    Tree after = Under("work", {{"AppData", Dir()},
                                {"AppData/Local", Dir()},
                                {"AppData/Local/rxmove", Dir()},
                                {"AppData/Local/xt.txt", File("T")},
                                {"AppData/xRoaming", Dir()},
                                {"AppData/xRoaming/xr.txt", File("R")},
                                {"xDesktop", Dir()},
                                {"xDesktop/xa.txt", File("A")},
                                {"xb.txt", File("B")}});
    after.insert(kOutside.begin(), kOutside.end());
    const Tree actual = e2e::Snapshot(root.path());
    EXPECT_EQ(e2e::TreeDifferences(after, WithoutJournals(actual, "work/AppData/Local/rxmove")), "")
        << e2e::Describe(actual);
    const e2e::RunResult undo = Run(state(root), {"-u"}, root.Path("work"));
    ASSERT_TRUE(undo.started && !undo.timedOut && undo.exitStatus == 0) << e2e::Describe(undo);
    EXPECT_EQ(undo.out.find("*** Error"), std::string::npos) << e2e::Describe(undo);
    EXPECT_EQ(e2e::TreeDifferences(
                  before, WithoutJournals(e2e::Snapshot(root.path()), "work/AppData/Local/rxmove")),
              "")
        << e2e::Describe(undo);
}

// The undo finds its run by what the start folder is, not by how it is spelled: from the same
// folder in other letters (cmd keeps them as typed), and from a second drive letter mapped to the
// folder above it (as subst or a mapped drive gives), -un foresees and -u puts back every rename.
TEST_F(WindowsSession, TheUndoFindsItsRunUnderAnotherSpelling) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || prefix[0] == '\0') {
        GTEST_SKIP() << "WINEPREFIX is not set: no drive letter can be mapped";
    }
    e2e::TempDir root;
    const Tree before = {{"Work", Dir()},
                         {"Work/a.txt", File("A")},
                         {"Work/Sub", Dir()},
                         {"Work/Sub/b.txt", File("B")},
                         {"state", Dir()}};
    const Tree after = {{"Work", Dir()},
                        {"Work/a.bak", File("A")},
                        {"Work/Sub", Dir()},
                        {"Work/Sub/b.bak", File("B")},
                        {"state", Dir()}};
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(root.path(), before, &error)) << error;
    const std::vector<std::string> state = {"--env",
                                            "LOCALAPPDATA=" + WindowsPath(root.Path("state"))};
    // A free drive letter, mapped to root for this test alone.
    std::string drive;
    for (char letter = 'r'; letter <= 'y' && drive.empty(); ++letter) {
        const std::string link = std::string(prefix) + "/dosdevices/" + letter + ":";
        struct stat status;
        if (lstat(link.c_str(), &status) != 0 && symlink(root.path().c_str(), link.c_str()) == 0) {
            drive = link;
        }
    }
    ASSERT_FALSE(drive.empty()) << "no free drive letter in " << prefix << "/dosdevices";
    struct Unmap {
        const std::string& link;
        ~Unmap() { unlink(link.c_str()); }
    } unmap{drive};
    std::string upper = WindowsPath(root.Path("Work"));
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::string lower = upper;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string mapped = std::string(1, drive[drive.size() - 2]) + ":\\Work";
    const std::vector<std::string> lines = {R("Sub\\b.bak", "Sub\\b.txt"), R("a.bak", "a.txt")};
    for (const std::string& spelling : {upper, lower, mapped}) {
        SCOPED_TRACE(spelling);
        const e2e::RunResult run = Run(state, {"-s", "(.*)\\.txt", "\\1.bak"}, root.Path("Work"));
        ASSERT_TRUE(run.started && run.exitStatus == 0) << e2e::Describe(run);
        EXPECT_EQ(e2e::TreeDifferences(after, WithoutJournals(e2e::Snapshot(root.path()), "state")),
                  "");
        std::vector<std::string> options = state;
        options.push_back("--cd");
        options.push_back(spelling);
        const e2e::RunResult foreseen = Run(options, {"-un"}, root.Path("Work"));
        EXPECT_EQ(e2e::Printable(foreseen.out),
                  e2e::Printable(e2e::Lines(lines) + e2e::ClosingLine({2, 0}) + "\n"));
        const e2e::RunResult undo = Run(options, {"-u"}, root.Path("Work"));
        EXPECT_EQ(e2e::Printable(undo.out), e2e::Printable(e2e::Lines(lines)));
        EXPECT_EQ(
            e2e::TreeDifferences(before, WithoutJournals(e2e::Snapshot(root.path()), "state")), "");
    }
}

// An entry that another program holds open without delete sharing (as most editors hold the
// files they show) cannot be renamed: the preview opens each entry as the rename does, with its
// access and sharing, and foresees the failure. A folder held open fails as such and is still
// walked. (A folder with a file held open inside: Wine renames it, NTFS refuses; the preview
// cannot know which, and says what Wine does here.)
TEST_F(WindowsSession, EntriesHeldOpenByAnotherProgramAreForeseenToFail) {
    const Tree work = {{"d", Dir()},           {"d/f.txt", File("F")},  {"e", Dir()},
                       {"e/h.txt", File("H")}, {"free.txt", File("1")}, {"g.txt", File("G")}};
    e2e::TempDir root;
    e2e::TempDir copy;
    Tree before = Under("work", work);
    before.insert(kOutside.begin(), kOutside.end());
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(root.path(), before, &error)) << error;
    ASSERT_TRUE(e2e::BuildTree(copy.path(), before, &error)) << error;
    const auto holding = [](const e2e::TempDir& in) {
        std::vector<std::string> options;
        for (const char* held : {"work/g.txt", "work/e", "work/d/f.txt"}) {
            options.push_back("--hold");
            options.push_back(WindowsPath(in.Path(held)));
        }
        return options;
    };
    const std::vector<std::string> arguments = {"-s", "(.*)", "x\\1"};
    const e2e::MetadataTree copyBefore = e2e::MetadataSnapshot(copy.path());
    const e2e::RunResult preview =
        Run(holding(copy), e2e::PreviewArguments(arguments), copy.Path("work"));
    const e2e::RunResult run = Run(holding(root), arguments, root.Path("work"));
    ASSERT_TRUE(run.started && !run.timedOut && run.exitStatus == 0) << e2e::Describe(run);
    EXPECT_TRUE(e2e::PreviewAgrees(preview, run));
    EXPECT_EQ(e2e::MetadataDifferences(copyBefore, e2e::MetadataSnapshot(copy.path())), "");
    EXPECT_EQ(
        e2e::Printable(run.out),
        e2e::Printable(e2e::Lines({R("d", "xd"), R("f.txt", "xf.txt"), E("f.txt"), R("e", "xe"),
                                   E("e"), R("h.txt", "xh.txt"), R("free.txt", "xfree.txt"),
                                   R("g.txt", "xg.txt"), E("g.txt")})));
    Tree after = Under("work", {{"xd", Dir()},
                                {"xd/f.txt", File("F")},
                                {"e", Dir()},
                                {"e/xh.txt", File("H")},
                                {"xfree.txt", File("1")},
                                {"g.txt", File("G")}});
    after.insert(kOutside.begin(), kOutside.end());
    const Tree actual = e2e::Snapshot(root.path());
    EXPECT_EQ(e2e::TreeDifferences(after, actual), "") << e2e::Describe(actual);

    // The undo's renames back are foreseen as the walk's are: a file the run renamed, held open
    // now, is foreseen by -un to stay, as -u then meets it.
    const std::vector<std::string> holdRenamed = {"--hold",
                                                  WindowsPath(root.Path("work/xfree.txt"))};
    const e2e::RunResult undoPreview = Run(holdRenamed, {"-un"}, root.Path("work"));
    const e2e::RunResult undo = Run(holdRenamed, {"-u"}, root.Path("work"));
    EXPECT_TRUE(e2e::PreviewAgrees(undoPreview, undo));
    EXPECT_NE(undo.out.find("*** Error renaming xfree.txt"), std::string::npos)
        << e2e::Describe(undo);
    EXPECT_EQ(e2e::Snapshot(root.path()).count("work/xfree.txt"), 1u) << e2e::Describe(undo);
}

// Under Wine a folder may hold twins that Windows takes for one name: "Case" and "CASE". Once one
// is renamed, its old name opens the other: each rename is still reported as made (it was), so
// that none is moved twice. The undo puts back the one renamed last; the other cannot take its
// old name while its twin holds it in other letters, and keeps its new one (report line and
// error line).
TEST_F(WindowsOnly, TwinsInOtherLettersAreEachRenamedOnce) {
    struct Twins {
        const char* what;
        Tree before;
        std::vector<std::string> arguments;
        std::vector<std::string> lines;  // in any order
        Tree after;
        std::vector<std::string> undone;  // the undo's lines
        Tree afterUndo;
    };
    const Twins kTwins[] = {
        {"letter case",
         {{"Case", File("1")}, {"CASE", File("2")}},
         {"(Case)|CASE", "x\\1y"},
         {R("CASE", "xy"), R("Case", "xCasey")},
         {{"xCasey", File("1")}, {"xy", File("2")}},
         {R("xCasey", "Case"), R("xy", "CASE"), E("xy")},
         {{"Case", File("1")}, {"xy", File("2")}}},
        {"two folders",
         {{"Sub", Dir()}, {"SUB", Dir()}},
         {"(Sub)|SUB", "x\\1y"},
         {R("SUB", "xy"), R("Sub", "xSuby")},
         {{"xSuby", Dir()}, {"xy", Dir()}},
         {R("xSuby", "Sub"), R("xy", "SUB"), E("xy")},
         {{"Sub", Dir()}, {"xy", Dir()}}},
        {"a folder and a file",
         {{"Dir", Dir()}, {"Dir/in", File("I")}, {"DIR", File("F")}},
         {"-s", "(Dir)|DIR|in", "x\\1y"},
         {R("DIR", "xy"), R("Dir", "xDiry"), R("in", "xy")},
         {{"xDiry", Dir()}, {"xDiry/xy", File("I")}, {"xy", File("F")}},
         {R("xDiry\\xy", "xDiry\\in"), R("xDiry", "Dir"), R("xy", "DIR"), E("xy")},
         {{"Dir", Dir()}, {"Dir/in", File("I")}, {"xy", File("F")}}},
    };
    for (const Twins& t : kTwins) {
        SCOPED_TRACE(t.what);
        e2e::TempDir root;
        e2e::TempDir copy;
        std::string error;
        ASSERT_TRUE(e2e::BuildTree(root.path(), t.before, &error)) << error;
        ASSERT_TRUE(e2e::BuildTree(copy.path(), t.before, &error)) << error;
        const e2e::RunResult preview =
            e2e::RunProgram(e2e::PreviewArguments(t.arguments), copy.path(), 60);
        const e2e::RunResult run = e2e::RunProgram(t.arguments, root.path(), 60);
        ASSERT_TRUE(run.started && !run.timedOut && run.exitStatus == 0) << e2e::Describe(run);
        EXPECT_TRUE(e2e::PreviewAgrees(preview, run));
        EXPECT_EQ(e2e::TreeDifferences(t.before, e2e::Snapshot(copy.path())), "");
        std::vector<std::string> lines = e2e::SplitLines(run.out);
        std::vector<std::string> expected = t.lines;
        std::sort(lines.begin(), lines.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines, expected) << e2e::Describe(run);
        const Tree actual = e2e::Snapshot(root.path());
        EXPECT_EQ(e2e::TreeDifferences(t.after, actual), "") << e2e::Describe(actual);
        const e2e::RunResult undo = e2e::RunProgram({"-u"}, root.path(), 60);
        // The twin that cannot take its old name back stays for the next -u.
        EXPECT_EQ(e2e::Printable(undo.out),
                  e2e::Printable(e2e::Lines(t.undone) +
                                 "(1 renames are left to undo: rxmove -u tries them again)\n"));
        EXPECT_EQ(e2e::TreeDifferences(t.afterUndo, e2e::Snapshot(root.path())), "")
            << e2e::Describe(undo);
    }
}

// Under Wine the Unix path behind a "\\?\" path has a limit of its own, 4,096 bytes: the folder
// that passes it cannot be entered, and the walk says so, in the preview too, instead of passing
// over the rest of the tree in silence. (Built by descriptors: no Linux path reaches it either.)
TEST_F(WindowsOnly, AFolderPastWinesPathLimitIsSaid) {
    const std::string name(200, 'd');
    const int kLevels = 25;  // 5,000 bytes of path below the start
    e2e::TempDir root;
    e2e::TempDir copy;
    for (const e2e::TempDir* tree : {&root, &copy}) {
        std::string error;
        ASSERT_TRUE(e2e::BuildTree(tree->path(), Under("work", {}), &error)) << error;
        ASSERT_TRUE(e2e::BuildTree(tree->path(), kOutside, &error)) << error;
        int folder = open(tree->Path("work").c_str(), O_RDONLY | O_DIRECTORY);
        for (int level = 0; level < kLevels && folder >= 0; ++level) {
            const int file = openat(folder, "f.txt", O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(file, 0);
            close(file);
            ASSERT_EQ(mkdirat(folder, name.c_str(), 0755), 0);
            const int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
            close(folder);
            folder = next;
        }
        ASSERT_GE(folder, 0);
        close(folder);
    }
    const Tree outside = e2e::Snapshot(root.Path("outside"));
    const std::vector<std::string> arguments = {"-s", "f\\.txt", "g.txt"};
    const e2e::RunResult preview =
        e2e::RunProgram(e2e::PreviewArguments(arguments), copy.Path("work"), 120);
    const e2e::RunResult run = e2e::RunProgram(arguments, root.Path("work"), 120);
    ASSERT_TRUE(run.started && !run.timedOut && run.exitStatus == 0) << e2e::Describe(run);
    EXPECT_TRUE(e2e::PreviewAgrees(preview, run));
    const std::vector<std::string> lines = e2e::SplitLines(run.out);
    // The deepest folder reached first says it cannot enter the next; then each level's file,
    // from the deepest up, as far as its own path fits.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "*** Error entering " + name);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "*** Error entering " + name), 1);
    const long renamed = std::count(lines.begin(), lines.end(), R("f.txt", "g.txt"));
    EXPECT_GT(renamed, 10);
    EXPECT_LT(renamed, kLevels);
    EXPECT_EQ(e2e::TreeDifferences(outside, e2e::Snapshot(root.Path("outside"))), "");
}

// A read-only file (no write permission on the Unix side) is not moved by a second name, whose
// removal of the first Windows refuses: it is renamed after a listing of the new name, which finds
// a link to nothing or a loop of links there. The preview finds them the same way.
TEST_F(WindowsOnly, AReadOnlyFileIsNotRenamedOntoALinkToNothing) {
    const Tree before = {{"r", File("R")},
                         {"s", File("S")},
                         {"dang", Link("nothing")},
                         {"loop1", Link("loop2")},
                         {"loop2", Link("loop1")}};
    e2e::TempDir root;
    e2e::TempDir copy;
    for (const e2e::TempDir* tree : {&root, &copy}) {
        std::string error;
        ASSERT_TRUE(e2e::BuildTree(tree->path(), before, &error)) << error;
        ASSERT_EQ(chmod(tree->Path("r").c_str(), 0444), 0);
        ASSERT_EQ(chmod(tree->Path("s").c_str(), 0444), 0);
    }
    const std::vector<std::string> runs[] = {{"r", "dang"}, {"s", "loop1"}};
    for (const std::vector<std::string>& arguments : runs) {
        SCOPED_TRACE(arguments[1]);
        const e2e::RunResult preview =
            e2e::RunProgram(e2e::PreviewArguments(arguments), copy.path(), 60);
        const e2e::RunResult run = e2e::RunProgram(arguments, root.path(), 60);
        EXPECT_TRUE(e2e::PreviewAgrees(preview, run));
        EXPECT_EQ(e2e::Printable(run.out),
                  e2e::Printable(e2e::Lines({R(arguments[0], arguments[1]), E(arguments[0])})));
        EXPECT_EQ(e2e::TreeDifferences(before, e2e::Snapshot(root.path())), "");
        EXPECT_EQ(e2e::TreeDifferences(before, e2e::Snapshot(copy.path())), "");
    }
}

// Paths in the "\\?\" form have no MAX_PATH: 300 levels of one-letter folders (a path of
// more than 600 bytes below the start), each folder renamed longer on the way down, are walked
// and renamed in full, and the preview, on an identical copy, writes the run's lines.
TEST_F(WindowsOnly, ThreeHundredLevelsAreWalkedAndRenamed) {
    const int kLevels = 300;
    Tree before = kOutside;
    Tree after = kOutside;
    std::string level = "work/";
    std::string renamed = "work/";
    for (int i = 0; i <= kLevels; ++i) {
        before[level + "f"] = File(std::to_string(i));
        after[renamed + "g"] = File(std::to_string(i));
        if (i < kLevels) {
            before[level + "d"] = Dir();
            after[renamed + "ddg"] = Dir();
        }
        level += "d/";
        renamed += "ddg/";
    }
    before["work"] = Dir();
    after["work"] = Dir();
    e2e::TempDir copy;
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(temp.path(), before, &error)) << error;
    ASSERT_TRUE(e2e::BuildTree(copy.path(), before, &error)) << error;
    const std::vector<std::string> arguments = {"-s", "f|(d)", "\\1\\1g"};
    const e2e::MetadataTree copyBefore = e2e::MetadataSnapshot(copy.path());
    const e2e::RunResult preview =
        e2e::RunProgram(e2e::PreviewArguments(arguments), copy.Path("work"), 240);
    const e2e::RunResult run = e2e::RunProgram(arguments, temp.Path("work"), 240);
    ASSERT_TRUE(run.started && !run.timedOut && run.exitStatus == 0 && run.err.empty())
        << e2e::Describe(run);
    const std::vector<std::string> lines = e2e::SplitLines(run.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), R("f", "g")), kLevels + 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), R("d", "ddg")), kLevels);
    EXPECT_EQ(lines.size(), static_cast<size_t>(2 * kLevels + 1)) << e2e::Describe(run);
    EXPECT_EQ(e2e::TreeDifferences(after, e2e::Snapshot(temp.path())), "");
    EXPECT_TRUE(e2e::PreviewAgrees(preview, run));
    EXPECT_EQ(e2e::MetadataDifferences(copyBefore, e2e::MetadataSnapshot(copy.path())), "");
}

// Output that cannot be written ends the run with status 1 before the next rename. To a full
// device or a closed standard output the first line fails, so nothing is renamed. A reader that
// leaves after one line stops the run early; the lines the pipe took before it left are lost
// unread, so only what was read is checked: each of those renames was made.
TEST_F(WindowsOnly, NoRenameWithoutItsReportLine) {
    struct Sink {
        const char* what;
        const char* script;  // runs the program, "$@", with its output going there
        bool anyRename;      // some renames may be made before the writes fail
    };
    const Sink kSinks[] = {
        {"a full device", "\"$@\" >/dev/full", false},
        {"a closed standard output", "\"$@\" >&-", false},
        {"a reader that leaves after one line", "set -o pipefail; \"$@\" | head -n 1", true},
    };
    const int kFiles = 3000;  // more than the run can rename before head has left
    for (const Sink& sink : kSinks) {
        SCOPED_TRACE(sink.what);
        e2e::TempDir folder;
        Tree before;
        for (int i = 0; i < kFiles; ++i) {
            before["f" + std::to_string(10000 + i)] = File(std::to_string(i));
        }
        std::string error;
        ASSERT_TRUE(e2e::BuildTree(folder.path(), before, &error)) << error;
        std::vector<std::string> command = {"bash", "-c", sink.script, "bash"};
        for (const std::string& word : e2e::ProgramCommand()) {
            command.push_back(word);
        }
        command.push_back("(f.*)");
        command.push_back("x\\1");
        const e2e::RunResult run = e2e::RunCommand(command, folder.path(), 120);
        ASSERT_TRUE(run.started && !run.timedOut) << e2e::Describe(run);
        EXPECT_EQ(run.exitStatus, 1) << e2e::Describe(run);
        std::string read = run.out;
        read.erase(std::remove(read.begin(), read.end(), '\r'), read.end());
        const Tree after = e2e::Snapshot(folder.path());
        ASSERT_EQ(after.size(), static_cast<size_t>(kFiles));  // each file under one name
        int renamed = 0;
        for (const auto& entry : after) {
            renamed += entry.first[0] == 'x';
        }
        for (const std::string& line : e2e::SplitLines(read)) {
            const std::string name = line.substr(0, line.find(' '));
            EXPECT_EQ(line, R(name, "x" + name));
            EXPECT_EQ(after.count("x" + name), 1u) << line;
        }
        if (sink.anyRename) {
            EXPECT_EQ(e2e::SplitLines(read).size(), 1u) << e2e::Describe(run);
            EXPECT_LT(renamed, kFiles) << "the run did not stop";
        } else {
            EXPECT_EQ(renamed, 0);
            EXPECT_EQ(read, "");
        }
    }
}

// Hidden and read-only entries are listed and renamed like any other, keep their attributes,
// and a hidden directory is still entered.
TEST_F(WindowsOnly, HiddenAndReadOnlyEntriesAreRenamed) {
    const Tree before = {{"h.txt", File("H")},
                         {"r.txt", File("R")},
                         {"hr.txt", File("B")},
                         {"hd", Dir()},
                         {"hd/in.txt", File("I")}};
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(temp.path(), before, &error)) << error;
    SetAttribute("+h", "h.txt");
    SetAttribute("+r", "r.txt");
    SetAttribute("+h", "hr.txt");
    SetAttribute("+r", "hr.txt");
    SetAttribute("+h", "hd");
    // Without the attributes in place the test would show nothing.
    ASSERT_EQ(Attributes("h.txt"), "AH");
    ASSERT_EQ(Attributes("r.txt"), "AR");
    ASSERT_EQ(Attributes("hr.txt"), "AHR");
    ASSERT_EQ(Attributes("hd"), "H");

    const e2e::RunResult run =
        e2e::RunProgram({"-s", "(.*)\\.txt|(hd)", "\\1\\2.bak"}, temp.path(), 60);
    ASSERT_TRUE(run.started && run.exitStatus == 0 && run.err.empty()) << e2e::Describe(run);
    std::vector<std::string> lines = e2e::SplitLines(run.out);
    // The directory's contents come right after its own line; the top level in listing order.
    const auto dir = std::find(lines.begin(), lines.end(), R("hd", "hd.bak"));
    ASSERT_TRUE(dir != lines.end() && dir + 1 != lines.end()) << e2e::Describe(run);
    EXPECT_EQ(*(dir + 1), R("in.txt", "in.bak"));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{R("h.txt", "h.bak"), R("hd", "hd.bak"),
                                               R("hr.txt", "hr.bak"), R("in.txt", "in.bak"),
                                               R("r.txt", "r.bak")}));
    const Tree after = {{"h.bak", File("H")},
                        {"r.bak", File("R")},
                        {"hr.bak", File("B")},
                        {"hd.bak", Dir()},
                        {"hd.bak/in.bak", File("I")}};
    const Tree actual = e2e::Snapshot(temp.path());
    EXPECT_EQ(e2e::TreeDifferences(after, actual), "") << e2e::Describe(actual);
    EXPECT_EQ(Attributes("h.bak"), "AH");
    EXPECT_EQ(Attributes("r.bak"), "AR");
    EXPECT_EQ(Attributes("hr.bak"), "AHR");
    EXPECT_EQ(Attributes("hd.bak"), "H");
}

// -e: an entry with the hidden or the system attribute is neither renamed nor walked, as one
// whose name begins with a dot; without -e the same tree is renamed whole (above).
TEST_F(WindowsOnly, HiddenAndSystemEntriesExcludedWithE) {
    const Tree before = {{"h.txt", File("H")},     {"s.txt", File("S")},
                         {"plain.txt", File("P")}, {".dot.txt", File("D")},
                         {"hd/in.txt", File("I")}, {"open/in.txt", File("O")}};
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(temp.path(), before, &error)) << error;
    SetAttribute("+h", "h.txt");
    SetAttribute("+s", "s.txt");
    SetAttribute("+h", "hd");
    ASSERT_EQ(Attributes("h.txt"), "AH");
    ASSERT_EQ(Attributes("s.txt"), "AS");
    ASSERT_EQ(Attributes("hd"), "H");

    const e2e::RunResult run = e2e::RunProgram({"-es", "(.*)\\.txt", "\\1.bak"}, temp.path(), 60);
    ASSERT_TRUE(run.started && run.exitStatus == 0 && run.err.empty()) << e2e::Describe(run);
    std::vector<std::string> lines = e2e::SplitLines(run.out);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{R("in.txt", "in.bak"), R("plain.txt", "plain.bak")}));
    const Tree after = {{"h.txt", File("H")},
                        {"s.txt", File("S")},
                        {"plain.bak", File("P")},
                        {".dot.txt", File("D")},
                        {"hd", Dir()},
                        {"hd/in.txt", File("I")},
                        {"open", Dir()},
                        {"open/in.bak", File("O")}};
    const Tree actual = e2e::Snapshot(temp.path());
    EXPECT_EQ(e2e::TreeDifferences(after, actual), "") << e2e::Describe(actual);
}

// Standard output is written as UTF-8 bytes to a pipe and as UTF-16 through WriteConsoleW to a
// console, where control characters show as '?': U+0085 (NEL) is one beyond the bytes below 0x20
// that the walk masks itself. Under Wine a console on a terminal writes UTF-8 to it; through the
// code page 'Ω' and '日本' came out as 'O' and '??' on both.
TEST_F(WindowsOnly, OutputToPipesAndConsolesHoldsTheRealNames) {
    const Tree before = {{"\xce\xa9", File("G")}, {"\xe6\x97\xa5\xe6\x9c\xac", File("J")}};
    const std::vector<std::string> arguments = {"(\xce\xa9)|(\xe6\x97\xa5\xe6\x9c\xac)",
                                                "\\1\xc2\x85\\2"};
    const Tree after = {{"\xce\xa9\xc2\x85", File("G")},
                        {"\xc2\x85\xe6\x97\xa5\xe6\x9c\xac", File("J")}};
    e2e::TempDir piped;
    e2e::TempDir console;
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(piped.path(), before, &error)) << error;
    ASSERT_TRUE(e2e::BuildTree(console.path(), before, &error)) << error;

    const e2e::RunResult pipe = e2e::RunProgram(arguments, piped.path(), 60);
    EXPECT_EQ(e2e::Printable(pipe.out),
              e2e::Printable(
                  e2e::Lines({R("\xce\xa9", "\xce\xa9\xc2\x85"),
                              R("\xe6\x97\xa5\xe6\x9c\xac", "\xc2\x85\xe6\x97\xa5\xe6\x9c\xac")})));
    EXPECT_EQ(e2e::TreeDifferences(after, e2e::Snapshot(piped.path())), "");

    e2e::RunOptions terminal;
    terminal.output = e2e::RunOptions::Output::kTerminal;
    const e2e::RunResult shown = e2e::RunProgram(arguments, console.path(), 60, terminal);
    ASSERT_TRUE(shown.started && !shown.timedOut && shown.exitStatus == 0) << e2e::Describe(shown);
    // The console adds its own escape sequences around the text: the lines are looked for in it.
    EXPECT_NE(shown.out.find(e2e::Lines({R("\xce\xa9", "\xce\xa9?")})), std::string::npos)
        << e2e::Describe(shown);
    EXPECT_NE(
        shown.out.find(e2e::Lines({R("\xe6\x97\xa5\xe6\x9c\xac", "?\xe6\x97\xa5\xe6\x9c\xac")})),
        std::string::npos)
        << e2e::Describe(shown);
    EXPECT_EQ(shown.out.find("\xc2\x85"), std::string::npos) << e2e::Describe(shown);
    EXPECT_EQ(e2e::TreeDifferences(after, e2e::Snapshot(console.path())), "");
}

// The import table of rxmove.exe holds no ANSI function for files, folders, the console or the
// command line: an A function left anywhere would see names through the code page. The three A
// functions allowed come from the MinGW runtime's start-up code (crt2.o, crtbegin.o) and touch no
// name of the file system.
TEST_F(WindowsOnly, ImportTableHoldsNoAnsiFunction) {
    const std::string exe = e2e::ProgramCommand().back();
    const e2e::RunResult dump = e2e::RunCommand({"i686-w64-mingw32-objdump", "-p", exe}, ".", 60);
    ASSERT_TRUE(dump.started && dump.exitStatus == 0) << e2e::Describe(dump);
    // Import lines: "\t<hint-table address>\t <ordinal>  <name>", after "DLL Name: ...".
    std::set<std::string> imports;
    std::istringstream lines(dump.out);
    bool inImports = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("DLL Name:") != std::string::npos) {
            inImports = true;
            continue;
        }
        std::istringstream words(line);
        std::string address;
        std::string ordinal;
        std::string name;
        if (inImports && line.size() > 1 && line[0] == '\t' &&
            (words >> address >> ordinal >> name)) {
            imports.insert(name);
        } else if (line.empty() || line[0] != '\t') {
            inImports = inImports && line.find("vma:") != std::string::npos;
        }
    }
    // The wide functions the program lives on: without them the table was not read.
    for (const char* wide : {"FindFirstFileExW", "FindNextFileW", "MoveFileExW", "CreateFileW",
                             "GetFileAttributesW", "WriteConsoleW", "__wgetmainargs"}) {
        EXPECT_EQ(imports.count(wide), 1u) << wide << " is not imported";
    }
    const std::set<std::string> kStartUp = {"GetStartupInfoA", "GetModuleHandleA", "LoadLibraryA"};
    for (const std::string& name : imports) {
        const bool ansi = name.size() > 2 && name.back() == 'A' && name[name.size() - 2] >= 'a' &&
                          name[name.size() - 2] <= 'z';
        EXPECT_TRUE(!ansi || kStartUp.count(name) == 1) << name << " is an ANSI function";
    }
    for (const char* banned : {"GetCommandLineA", "CommandLineToArgvA", "lstrcmpiA"}) {
        EXPECT_EQ(imports.count(banned), 0u) << banned;
    }
}

// A name that is not valid UTF-16 (a lone surrogate) is carried in WTF-8 and renamed under its
// own units. Wine itself cannot hold such a name (its Unix side is UTF-8, and its CreateFileW
// refuses it), so there the name cannot be made and only a new name holding one is tried: it
// goes to the system as the lone surrogate and fails there, with its error line, and nothing
// else is made. The tool that makes the name (tests/support/make_wide_name.c, built by
// scripts/test-windows.sh) is named by RXMOVE_WIDE_NAME_TOOL.
TEST_F(WindowsOnly, LoneSurrogates) {
    const char* tool = std::getenv("RXMOVE_WIDE_NAME_TOOL");
    if (tool == nullptr || tool[0] == '\0') {
        GTEST_SKIP() << "RXMOVE_WIDE_NAME_TOOL is not set (scripts/test-windows.sh sets it)";
    }
    std::vector<std::string> make = e2e::ProgramCommand();
    make.back() = tool;
    make.push_back("78,d800,2e,74,78,74");  // "x", U+D800, ".txt"
    const e2e::RunResult made = e2e::RunCommand(make, temp.path(), 60);
    ASSERT_TRUE(made.started && !made.timedOut) << e2e::Describe(made);
    if (made.exitStatus == 0) {
        const e2e::RunResult run = e2e::RunProgram({"(.*)\\.txt", "\\1.bak"}, temp.path(), 60);
        EXPECT_EQ(e2e::Printable(run.out),
                  e2e::Printable(e2e::Lines({R("x\xed\xa0\x80.txt", "x\xed\xa0\x80.bak")})));
        const Tree actual = e2e::Snapshot(temp.path());
        EXPECT_EQ(actual.size(), 1u) << e2e::Describe(actual);
    }
    // U+D000 and U+0800, whose bytes ED 80 80 E0 A0 80 give ED A0 80, U+D800, when the middle
    // three go.
    e2e::TempDir folder;
    const Tree before = {{"\xed\x80\x80\xe0\xa0\x80", File("S")}};
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(folder.path(), before, &error)) << error;
    const e2e::RunResult run = e2e::RunProgram({"(.)...(..)", "x\\1\\2"}, folder.path(), 60);
    ASSERT_TRUE(run.started && !run.timedOut && run.exitStatus == 0) << e2e::Describe(run);
    EXPECT_EQ(
        e2e::Printable(run.out),
        e2e::Printable(e2e::Lines({R("\xed\x80\x80\xe0\xa0\x80", "x\xed\xa0\x80")}) +
                       (made.exitStatus == 0 ? "" : e2e::Lines({E("\xed\x80\x80\xe0\xa0\x80")}))));
    if (made.exitStatus != 0) {
        EXPECT_EQ(e2e::TreeDifferences(before, e2e::Snapshot(folder.path())), "");
        std::printf("Wine refused the lone surrogate (status %d): its round trip is not tried\n",
                    made.exitStatus);
    }
}

// On a case-insensitive file system mounted under Wine (tests/support/case_folding_fs.c where the
// kernel has none), which answers a rename of a name onto itself in other letters as done and
// keeps the old letters: every case-only rename is made, through a temporary name, or reported as
// failed, never reported as made while the old letters stay. The preview on an identical copy
// writes the run's lines.
TEST_F(WindowsOnly, CaseOnlyRenamesOnACaseInsensitiveFileSystem) {
    e2e::CaseInsensitiveFolder mount;
    if (mount.path().empty()) {
        GTEST_SKIP() << "no case-insensitive file system: " << mount.why();
    }
    const Tree before = {{"ab1", File("1")},
                         {"abd", Dir()},
                         {"abd/ab2", File("2")},
                         {"ab\xc3\xa9", File("3")},
                         {"\xcf\x89"
                          "b",
                          File("4")}};
    const Tree after = {{"AB1", File("1")},
                        {"ABd", Dir()},
                        {"ABd/AB2", File("2")},
                        {"AB\xc3\xa9", File("3")},
                        {"\xce\xa9"
                         "B",
                         File("4")}};
    // Each new name is the old one in capitals: ASCII letters, then a Greek one.
    const std::vector<std::vector<std::string>> commands = {{"-s", "ab(1|d|2|\xc3\xa9)", "AB\\1"},
                                                            {"\xcf\x89"
                                                             "b",
                                                             "\xce\xa9"
                                                             "B"}};
    std::string error;
    const std::string run = mount.path() + "/run";
    const std::string copy = mount.path() + "/copy";
    ASSERT_TRUE(mkdir(run.c_str(), 0755) == 0 && mkdir(copy.c_str(), 0755) == 0);
    ASSERT_TRUE(e2e::BuildTree(run, before, &error)) << error;
    ASSERT_TRUE(e2e::BuildTree(copy, before, &error)) << error;
    for (const std::vector<std::string>& arguments : commands) {
        const e2e::RunResult preview = e2e::RunProgram(e2e::PreviewArguments(arguments), copy, 60);
        const e2e::RunResult renamed = e2e::RunProgram(arguments, run, 60);
        ASSERT_TRUE(renamed.started && !renamed.timedOut && renamed.exitStatus == 0)
            << e2e::Describe(renamed);
        EXPECT_TRUE(e2e::PreviewAgrees(preview, renamed));
        // Each line of the run says what happened: here every rename can be made.
        EXPECT_EQ(renamed.out.find("*** Error"), std::string::npos) << e2e::Describe(renamed);
        EXPECT_FALSE(renamed.out.empty());
    }
    EXPECT_EQ(e2e::TreeDifferences(before, e2e::Snapshot(copy)), "");
    const Tree actual = e2e::Snapshot(run);
    EXPECT_EQ(e2e::TreeDifferences(after, actual), "") << e2e::Describe(actual) << mount.kind();
}

}  // namespace
