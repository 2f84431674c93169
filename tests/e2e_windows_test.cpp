// e2e_windows_test.cpp -- end-to-end cases that only the Windows build has: names that differ in
// letter case alone, DOS attributes, and names seen through the ANSI code page. They run when
// RXMOVE_PLATFORM=windows (scripts/test-windows.sh, under Wine) and are skipped otherwise.
#include <algorithm>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

using e2e::Dir;
using e2e::File;
using e2e::Tree;

std::string R(const std::string& from, const std::string& to) {
    return from + "   -->   " + to + "\n";
}
std::string E(const std::string& name) {
    return "*** Error renaming " + name + "\n";
}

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

struct Case {
    const char* what;
    Tree before;
    std::vector<std::string> arguments;
    std::string out;  // the whole output, in order
    Tree after;       // the whole tree after the run
};

// Names on the Linux side of Wine are UTF-8; rxmove.exe, through the A functions, sees them and
// its arguments in Windows-1252 (scripts/test-windows.sh fixes the locale): 'é' is C3 A9 on disk
// and the one byte E9 in the program. A character that the code page lacks comes out as the
// ANSI functions' nearest letter ('α' as 'a'), a name under which the entry cannot be found.
const Case kCases[] = {
    {"case-only change of a file renames it",
     {{"a.txt", File("A")}},
     {"a\\.txt", "A.TXT"},
     R("a.txt", "A.TXT"),
     {{"A.TXT", File("A")}}},
    {"case-only change of directories: each walked under its new letters",
     {{"sub", Dir()}, {"sub/sub", Dir()}, {"sub/sub/f", File("F")}},
     {"-s", "sub|f", "SUB"},
     R("sub", "SUB") + R("sub", "SUB") + R("f", "SUB"),
     {{"SUB", Dir()}, {"SUB/SUB", Dir()}, {"SUB/SUB/SUB", File("F")}}},
    {"the new name is another entry's in other letters: error, nothing changes",
     {{"a.txt", File("A")}, {"B.TXT", File("B")}},
     {"a\\.txt", "b.txt"},
     R("a.txt", "b.txt") + E("a.txt"),
     {{"a.txt", File("A")}, {"B.TXT", File("B")}}},
    {"a directory blocked in other letters: error, nothing changes",
     {{"d1", Dir()}, {"D2", Dir()}},
     {"d1", "d2"},
     R("d1", "d2") + E("d1"),
     {{"d1", Dir()}, {"D2", Dir()}}},
    {"renaming down three levels, each entered under its new name",
     {{"d1", Dir()}, {"d1/d2", Dir()}, {"d1/d2/d3", Dir()}, {"d1/d2/d3/f.txt", File("F")}},
     {"-s", "d(.)|(.*)\\.txt", "dir\\1\\2.bak"},
     R("d1", "dir1.bak") + R("d2", "dir2.bak") + R("d3", "dir3.bak") + R("f.txt", "dirf.bak"),
     {{"dir1.bak", Dir()},
      {"dir1.bak/dir2.bak", Dir()},
      {"dir1.bak/dir2.bak/dir3.bak", Dir()},
      {"dir1.bak/dir2.bak/dir3.bak/dirf.bak", File("F")}}},
    {"a name in the code page: the program sees Windows-1252 bytes",
     {{"caf\xc3\xa9.txt", File("C")}},
     {"(.*)\\.txt", "\\1.bak"},
     R("caf\xe9.txt", "caf\xe9.bak"),
     {{"caf\xc3\xa9.bak", File("C")}}},
    {"an argument in the code page matches the name",
     {{"caf\xc3\xa9.txt", File("C")}},
     {"caf\xc3\xa9\\.txt", "\xc3\xa9t\xc3\xa9.txt"},
     R("caf\xe9.txt", "\xe9t\xe9.txt"),
     {{"\xc3\xa9t\xc3\xa9.txt", File("C")}}},
    {"case-only change of a letter beyond ASCII",
     {{"caf\xc3\xa9", File("C")}},
     {"caf\xc3\xa9", "CAF\xc3\x89"},
     R("caf\xe9", "CAF\xc9"),
     {{"CAF\xc3\x89", File("C")}}},
    {"a name outside the code page cannot be renamed",
     {{"\xce\xb1.txt", File("G")}},
     {"(.*)\\.txt", "\\1.bak"},
     R("a.txt", "a.bak") + E("a.txt"),
     {{"\xce\xb1.txt", File("G")}}},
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
        EXPECT_EQ(e2e::Printable(run.out), e2e::Printable(c.out));
        const Tree actual = e2e::Snapshot(folder.path());
        EXPECT_EQ(e2e::TreeDifferences(c.after, actual), "") << e2e::Describe(actual);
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
    const auto dir = std::find(lines.begin(), lines.end(), "hd   -->   hd.bak");
    ASSERT_TRUE(dir != lines.end() && dir + 1 != lines.end()) << e2e::Describe(run);
    EXPECT_EQ(*(dir + 1), "in.txt   -->   in.bak");
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"h.txt   -->   h.bak", "hd   -->   hd.bak",
                                               "hr.txt   -->   hr.bak", "in.txt   -->   in.bak",
                                               "r.txt   -->   r.bak"}));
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

}  // namespace
