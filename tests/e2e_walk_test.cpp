// e2e_walk_test.cpp -- end-to-end cases of the walk's soundness: confined to the folder it starts
// in, each folder walked once, each entry renamed once, any depth, names made safe for a
// terminal. Every table case runs in root/start beside root/outside (tests/support/e2e_sandbox.h),
// once as it is and once with openat2 and RENAME_NOREPLACE taken away by the preloaded shim.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "e2e_harness.h"
#include "e2e_sandbox.h"
#include "e2e_table.h"

namespace {

using e2e::Block;
using e2e::Dir;
using e2e::Expectation;
using e2e::File;
using e2e::HardLink;
using e2e::Link;
using e2e::Platform;
using e2e::Printable;
using e2e::Renames;
using e2e::SameAsPosix;
using e2e::Skip;
using e2e::Tree;
using e2e::Unchanged;

// The report line and the error line, without their newline.
const auto R = e2e::ReportLine;
const auto E = e2e::ErrorLine;

const char kNoLinks[] = "Wine shows a symbolic link as what it points to";

struct Case {
    const char* id;                 // the test's name
    std::vector<std::string> args;  // after the program name; @ROOT@ stands for root's path
    Tree before;                    // below start; links as they are written
    Expectation posix;
    Expectation windows;
    bool ordered = false;         // the output compared in order; otherwise as a set of lines
    std::vector<Block> blocks{};  // order constraints checked besides
};

// Folders b..k each move into a, which the walk may list before or after them; inside each, a
// file whose new name needs a folder that is not there. A folder walked twice repeats its file's
// two lines.
Tree MovedFoldersBefore() {
    Tree tree = {{"a", Dir()}};
    for (char k = 'b'; k <= 'k'; ++k) {
        tree[std::string(1, k) + "d/" + k + "fd"] = File(std::string("moved ") + k);
    }
    return tree;
}
Tree MovedFoldersAfter() {
    Tree tree;
    for (char k = 'b'; k <= 'k'; ++k) {
        tree[std::string("a/") + k + "d/" + k + "fd"] = File(std::string("moved ") + k);
    }
    return tree;
}
std::vector<std::string> MovedFoldersLines() {
    std::vector<std::string> lines;
    for (char k = 'b'; k <= 'k'; ++k) {
        const std::string folder = std::string(1, k) + "d";
        const std::string file = std::string(1, k) + "fd";
        lines.push_back(R(folder, "a/" + folder));
        lines.push_back(R(file, "a/" + file));
        lines.push_back(E(file));
    }
    return lines;
}
std::vector<Block> MovedFoldersBlocks() {
    std::vector<Block> blocks;
    for (char k = 'b'; k <= 'k'; ++k) {
        const std::string folder = std::string(1, k) + "d";
        const std::string file = std::string(1, k) + "fd";
        blocks.push_back({R(folder, "a/" + folder), {R(file, "a/" + file), E(file)}});
    }
    return blocks;
}

const Case kCases[] = {
    // It leaves the tree: new names that climb out, are absolute, or pass a link.
    {"DotDotAsNewNameOfAFolder",
     {"-s", "(.*)x", "\\1"},
     {{"..x/inner", File("I")}},
     Unchanged({R("..x", ".."), E("..x")}),
     SameAsPosix(),
     true},
    {"ClimbOutThroughDotDot",
     {"(.*)_(.*)", "\\1/\\2"},
     {{".._loot", File("L")}},
     Unchanged({R(".._loot", "../loot"), E(".._loot")}),
     SameAsPosix()},
    {"ClimbOutThroughAFolderAndDotDot",
     {"(f)", "d/../../\\1"},
     {{"f", File("F")}, {"d", Dir()}},
     Unchanged({R("f", "d/../../f"), E("f")}),
     SameAsPosix()},
    {"DotDotThatStaysInsideMoves",
     {"(f)", "d/../\\1.moved"},
     {{"f", File("F")}, {"d", Dir()}},
     Renames({R("f", "d/../f.moved")}, {{"d", Dir()}, {"f.moved", File("F")}}),
     SameAsPosix()},
    {"AbsoluteNewName",
     {"(.*)\\.txt", "@ROOT@/outside/\\1.moved"},
     {{"a.txt", File("A")}},
     Unchanged({R("a.txt", "@ROOT@/outside/a.moved"), E("a.txt")}),
     Skip("absolute Windows forms (drive letters, UNC) are cases of their own")},
    // The separator in front makes the name absolute even where start holds a folder of the
    // name after it: a.txt does not move into sub.
    {"AbsoluteNewNameOfAFolderInside",
     {"a\\.txt", "/sub/a.txt"},
     {{"a.txt", File("A")}, {"sub", Dir()}},
     Unchanged({R("a.txt", "/sub/a.txt"), E("a.txt")}),
     SameAsPosix()},
    {"ThroughALinkToOutside",
     {"(.*)\\.txt", "archive/\\1.txt"},
     {{"n.txt", File("N")}, {"archive", Link("../outside")}},
     Unchanged({R("n.txt", "archive/n.txt"), E("n.txt")}),
     Skip(kNoLinks)},
    {"ThroughALinkAndOnIntoARealFolder",
     {"(.*)\\.txt", "archive/sub/\\1.txt"},
     {{"a.txt", File("A")}, {"archive", Link("../outside")}},
     Unchanged({R("a.txt", "archive/sub/a.txt"), E("a.txt")}),
     Skip(kNoLinks)},
    {"ThroughALinkDeeperInTheFolderPart",
     {"(.*)\\.txt", "sub/archive/\\1.txt"},
     {{"n.txt", File("N")}, {"sub/archive", Link("../../outside")}},
     Unchanged({R("n.txt", "sub/archive/n.txt"), E("n.txt")}),
     Skip(kNoLinks)},
    {"ThroughALinkToAFolderInside",
     {"(.*)\\.txt", "in/\\1.txt"},
     {{"a.txt", File("A")}, {"real", Dir()}, {"in", Link("real")}},
     Unchanged({R("a.txt", "in/a.txt"), E("a.txt")}),
     Skip(kNoLinks)},
    // The top d cannot climb out; the d inside it climbs into start, where it may.
    {"FolderRenamedToItsParentsSibling",
     {"-s", "d", "../d2"},
     {{"d/d", File("D")}},
     Renames({R("d", "../d2"), E("d"), R("d", "../d2")}, {{"d", Dir()}, {"d2", File("D")}}),
     SameAsPosix(),
     true},
    {"ClimbTwoLevelsFromTwoDeep",
     {"-s", "(f)", "../../\\1.up"},
     {{"d/f", File("F1")}, {"d/e/f", File("F2")}},
     Renames({R("f", "../../f.up"), E("f"), R("f", "../../f.up")},
             {{"d/f", File("F1")}, {"d/e", Dir()}, {"f.up", File("F2")}}),
     SameAsPosix()},
    // In a folder the run has moved, ".." is the folder above where it now is (w), not the one
    // it was listed in (p): f lands in w/w, and p/w stays empty.
    {"DotDotInAMovedFolderClimbsFromItsNewPlace",
     {"-s", "q|f", "../w/&"},
     {{"p/q/f", File("F")}, {"p/w", Dir()}, {"w/w", Dir()}},
     Renames({R("q", "../w/q"), R("f", "../w/f")}, {{"p", Dir()},
                                                    {"p/w", Dir()},
                                                    {"w", Dir()},
                                                    {"w/q", Dir()},
                                                    {"w/w", Dir()},
                                                    {"w/w/f", File("F")}}),
     SameAsPosix(),
     true},
    {"MissingTargetFolder",
     {"(.*)\\.txt", "nowhere/\\1.txt"},
     {{"a.txt", File("A")}},
     Unchanged({R("a.txt", "nowhere/a.txt"), E("a.txt")}),
     SameAsPosix()},

    // It walks the same folder again: new names that are no names.
    {"EmptyNewNameOfAFolder",
     {"-s", "(.*)\\.tmp", "\\1"},
     {{".tmp/b.tmp", File("B")}, {"a.tmp.tmp.tmp", File("A")}},
     Renames({R(".tmp", ""), E(".tmp"), R("b.tmp", "b"), R("a.tmp.tmp.tmp", "a.tmp.tmp")},
             {{".tmp/b", File("B")}, {"a.tmp.tmp", File("A")}}),
     SameAsPosix(),
     false,
     {{R(".tmp", ""), {E(".tmp"), R("b.tmp", "b")}}}},
    {"DotAsNewNameOfAFolder",
     {"-s", "\\.(.*)y", "\\1"},
     {{"..y/.zy", File("Z")}},
     Renames({R("..y", "."), E("..y"), R(".zy", "z")}, {{"..y/z", File("Z")}}),
     SameAsPosix(),
     true},
    {"SlashAsNewNameOfAFolder",
     {"-s", "(.*)_(.*)", "\\1/\\2"},
     {{"_/in_side", File("S")}},
     Unchanged({R("_", "/"), E("_"), R("in_side", "in/side"), E("in_side")}),
     SameAsPosix(),
     true},
    {"NewNameEndingInSlash",
     {"(d)", "\\1e/"},
     {{"d/f", File("F")}},
     Unchanged({R("d", "de/"), E("d")}),
     SameAsPosix()},
    {"DotDotAsNewNameOfAFile",
     {"(.*)\\.txt", ".."},
     {{"a.txt", File("A")}},
     Unchanged({R("a.txt", ".."), E("a.txt")}),
     SameAsPosix()},

    // It renames entries more than once.
    {"EntryMovedIntoALaterFolderIsPassedOver",
     {"-s", "(.*)\\.jpg", "sub/&"},
     {{"a.jpg", File("A")}, {"m.jpg", File("M")}, {"z.jpg", File("Z")}, {"sub/sub/sub", Dir()}},
     Renames({R("a.jpg", "sub/a.jpg"), R("m.jpg", "sub/m.jpg"), R("z.jpg", "sub/z.jpg")},
             {{"sub/a.jpg", File("A")},
              {"sub/m.jpg", File("M")},
              {"sub/z.jpg", File("Z")},
              {"sub/sub/sub", Dir()}}),
     SameAsPosix()},
    {"FolderMovedIntoASiblingIsWalkedOnce",
     {"-s", "(.*)d", "a/\\1d"},
     MovedFoldersBefore(),
     Renames(MovedFoldersLines(), MovedFoldersAfter()),
     SameAsPosix(),
     false,
     MovedFoldersBlocks()},
    {"HardLinksAreTwoEntries",
     {"-s", "(.*)\\.txt", "\\1.bak"},
     {{"a.txt", File("H")},
      {"b.txt", HardLink("a.txt")},
      {"sub/c.txt", File("C")},
      {"sub/d.txt", HardLink("a.txt")}},
     Renames({R("a.txt", "a.bak"), R("b.txt", "b.bak"), R("c.txt", "c.bak"), R("d.txt", "d.bak")},
             {{"a.bak", File("H")},
              {"b.bak", File("H")},
              {"sub/c.bak", File("C")},
              {"sub/d.bak", File("H")}}),
     SameAsPosix()},
    {"CaseOnlyChangeOntoAHardLinkOfItself",
     {"a", "A"},
     {{"a", File("L")}, {"A", HardLink("a")}},
     Unchanged({R("a", "A"), E("a")}),
     Skip("names that differ in letter case alone are one name on Windows")},

    // After a failed folder rename it descends into the built name: x cannot become Ax, so x is
    // walked where it is; Ax, which blocked it, is walked once, so its 1 becomes A1, not AA1.
    {"FailedFolderRenameWalkedUnderItsOldName",
     {"-s", "A?[0-9]+|x", "A&"},
     {{"x/2", File("2")}, {"Ax/1", File("1")}},
     Renames({R("x", "Ax"), E("x"), R("2", "A2"), R("1", "A1")},
             {{"x/A2", File("2")}, {"Ax/A1", File("1")}}),
     SameAsPosix(),
     false,
     {{E("x"), {R("2", "A2")}}}},
};

std::string Substitute(std::string text, const std::string& root) {
    for (size_t at = text.find("@ROOT@"); at != std::string::npos; at = text.find("@ROOT@", at)) {
        text.replace(at, 6, root);
        at += root.size();
    }
    return text;
}

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* stream) {
    *stream << c.id;
}

// The two columns of the table on Linux: the kernel's openat2 and RENAME_NOREPLACE, or neither.
enum class Kernel { kFull, kWithoutOpenat2AndNoReplace };
void PrintTo(Kernel kernel, std::ostream* stream) {
    *stream << (kernel == Kernel::kFull ? "full kernel" : "without openat2 and RENAME_NOREPLACE");
}

class WalkTable : public ::testing::TestWithParam<std::tuple<Case, Kernel>> {};

TEST_P(WalkTable, OutputStatusAndTrees) {
    const Case& c = std::get<0>(GetParam());
    const Kernel kernel = std::get<1>(GetParam());
    const Expectation* expected = &c.posix;
    if (e2e::TargetPlatform() == Platform::kWindows) {
        if (c.windows.mode == Expectation::kSkip) {
            GTEST_SKIP() << c.windows.reason;
        }
        if (c.windows.mode == Expectation::kOwn) {
            expected = &c.windows;
        }
    }
    e2e::RunOptions options;
    if (kernel == Kernel::kWithoutOpenat2AndNoReplace) {
        const std::string why = e2e::ShimUnavailable(e2e::ShimPath());
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        options.environment = e2e::ShimEnvironment(e2e::ShimPath(), e2e::ShimSettings());
    }
    e2e::Sandbox box;
    ASSERT_TRUE(box.ok());
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(box.start(), c.before, &error)) << error;
    Tree before = e2e::Snapshot(box.start());

    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        args.push_back(Substitute(arg, box.root()));
    }
    // The loops and crashes this table is made of take far longer than a sound run.
    const e2e::RunResult run = e2e::RunProgram(args, box.start(), 20, options);
    ASSERT_TRUE(run.started) << e2e::Describe(run);
    EXPECT_FALSE(run.timedOut) << "no end: " << e2e::Describe(run).substr(0, 3000);
    EXPECT_EQ(run.signal, 0) << e2e::Describe(run).substr(0, 3000);
    EXPECT_EQ(run.exitStatus, 0) << e2e::Describe(run).substr(0, 3000);
    EXPECT_EQ(run.err, "");

    std::vector<std::string> wantedLines;
    for (const std::string& line : expected->lines) {
        wantedLines.push_back(Substitute(line, box.root()));
    }
    std::vector<std::string> lines = e2e::SplitLines(run.out);
    if (lines.size() > 30) {
        lines.resize(30);  // a loop's output: its head tells enough
    }
    if (c.ordered) {
        EXPECT_EQ(e2e::ListedLines(lines), e2e::ListedLines(wantedLines));
    } else {
        e2e::Output parsed;
        std::string problem;
        EXPECT_TRUE(e2e::ParseOutput(run.out, &parsed, &problem)) << problem;
        std::vector<std::string> sorted = lines;
        std::sort(sorted.begin(), sorted.end());
        std::sort(wantedLines.begin(), wantedLines.end());
        EXPECT_EQ(e2e::ListedLines(sorted), e2e::ListedLines(wantedLines));
        e2e::CheckBlocks(lines, c.blocks);
    }

    const Tree wanted = expected->unchanged ? before : e2e::WithParents(expected->after);
    const Tree actual = e2e::Snapshot(box.start());
    EXPECT_EQ(e2e::Abbreviated(e2e::TreeDifferences(wanted, actual)), "")
        << "start after the run:\n"
        << e2e::Abbreviated(e2e::Describe(actual), 40);
    EXPECT_EQ(box.OutsideChanges(), "") << "outside start";
}

INSTANTIATE_TEST_SUITE_P(Walk, WalkTable,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Kernel::kFull,
                                                              Kernel::kWithoutOpenat2AndNoReplace)),
                         [](const ::testing::TestParamInfo<std::tuple<Case, Kernel>>& info) {
                             return std::string(std::get<0>(info.param).id) +
                                    (std::get<1>(info.param) == Kernel::kFull ? ""
                                                                              : "_WithoutOpenat2");
                         });

class WalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (e2e::TargetPlatform() == Platform::kWindows) {
            GTEST_SKIP() << "POSIX build only (mounts, descriptors, a pseudo-terminal)";
        }
        ASSERT_TRUE(box.ok());
    }
    e2e::Sandbox box;
};

// Runs the program with args in start, with the folder source bound on mountPoint (both below
// start) for the run. Answers why not when no bind mount can be made here, else "".
std::string RunOverBindMount(const e2e::Sandbox& box, const std::string& source,
                             const std::string& mountPoint, const std::vector<std::string>& args,
                             e2e::RunResult* run) {
    if (geteuid() != 0) {
        return "a bind mount needs root";
    }
    if (mount(box.Start(source).c_str(), box.Start(mountPoint).c_str(), nullptr, MS_BIND,
              nullptr) != 0) {
        return std::string("this machine refuses a bind mount: ") + std::strerror(errno);
    }
    // A bind mount that outlives the test would take the removal of the sandbox round it.
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{box.Start(mountPoint)};
    *run = e2e::RunProgram(args, box.start(), 20);
    return "";
}

// Checks a run's lines, as a set, against expected; a loop's output is cut to its head.
void ExpectLinesInAnyOrder(const e2e::RunResult& run, std::vector<std::string> expected) {
    EXPECT_TRUE(!run.timedOut && run.signal == 0 && run.exitStatus == 0 && run.err.empty())
        << e2e::Describe(run).substr(0, 3000);
    std::vector<std::string> lines = e2e::SplitLines(run.out);
    if (lines.size() > 50) {
        lines.resize(50);
    }
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(e2e::ListedLines(lines), e2e::ListedLines(expected));
}

// A folder inside start that is start itself (a bind mount): the same device and inode, met
// under another path, is not walked again. b.txt cannot be renamed, so every walk of start would
// add its two lines once more.
TEST_F(WalkTest, FolderMetAgainUnderAnotherPathIsNotWalked) {
    const Tree before = {{"f.txt", File("F")},
                         {"b.txt", File("B")},
                         {"xb.txt", File("XB")},
                         {"sub/g.txt", File("G")},
                         {"sub/m", Dir()}};
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(box.start(), before, &error)) << error;
    e2e::RunResult run;
    const std::string why =
        RunOverBindMount(box, "", "sub/m", {"-s", "([a-z])\\.txt", "x\\1.txt"}, &run);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    ExpectLinesInAnyOrder(
        run, {R("f.txt", "xf.txt"), R("b.txt", "xb.txt"), E("b.txt"), R("g.txt", "xg.txt")});
    const Tree after = {{"xf.txt", File("F")}, {"b.txt", File("B")}, {"xb.txt", File("XB")},
                        {"sub", Dir()},        {"sub/m", Dir()},     {"sub/xg.txt", File("G")}};
    EXPECT_EQ(e2e::TreeDifferences(after, e2e::Snapshot(box.start())), "");
    EXPECT_EQ(box.OutsideChanges(), "");
}

// The same below start: a folder bound inside itself is met again under its own path, and the
// record of folders walked, not the start's own, passes over it. c.txt cannot be renamed, so a
// second walk of sub repeats its two lines.
TEST_F(WalkTest, SubfolderMetAgainInsideItselfIsNotWalked) {
    const Tree before = {{"sub/c.txt", File("C")}, {"sub/xc.txt", File("XC")}, {"sub/m", Dir()}};
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(box.start(), before, &error)) << error;
    e2e::RunResult run;
    const std::string why =
        RunOverBindMount(box, "sub", "sub/m", {"-s", "([a-z])\\.txt", "x\\1.txt"}, &run);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    ExpectLinesInAnyOrder(run, {R("c.txt", "xc.txt"), E("c.txt")});
    EXPECT_EQ(e2e::TreeDifferences(e2e::WithParents(before), e2e::Snapshot(box.start())), "");
    EXPECT_EQ(box.OutsideChanges(), "");
}

// Makes below start the folder F/F, for the first name F of a few that the listing of start
// shows after a file, and then the files that files(F) gives: a file moved into F is then met
// again when the walk lists F (on tmpfs the newest entry comes first, so the folder is made
// first). Answers F; empty, with a failure added, when no candidate is listed after a file.
template <typename FilesFor>
std::string FolderListedAfterAFile(const std::string& start, FilesFor files) {
    for (const char* candidate : {"z", "y", "w", "v", "u", "q", "p", "m"}) {
        std::string error;
        const Tree tree = files(std::string(candidate));
        if (!e2e::BuildTree(start, {{std::string(candidate) + "/" + candidate, Dir()}}, &error) ||
            !e2e::BuildTree(start, tree, &error)) {
            ADD_FAILURE() << error;
            return "";
        }
        DIR* listing = opendir(start.c_str());
        if (listing == nullptr) {
            ADD_FAILURE() << "cannot list " << start;
            return "";
        }
        bool fileFirst = false;
        for (const dirent* entry; (entry = readdir(listing)) != nullptr;) {
            const std::string name = entry->d_name;
            if (name == candidate) {
                break;
            }
            fileFirst = fileFirst || name.find(".txt") != std::string::npos;
        }
        closedir(listing);
        if (fileFirst) {
            return candidate;
        }
        if (!e2e::RemoveTree(start) || mkdir(start.c_str(), 0755) != 0) {
            ADD_FAILURE() << "cannot empty " << start;
            return "";
        }
    }
    ADD_FAILURE() << "no folder name listed after a file";
    return "";
}

// An entry moved into a folder that the walk lists later is passed over there. For a file of
// several hard links only the record of moved entries by folder and new name tells: the record
// of ids is asked for a file of one link alone. Each file would otherwise move once more, into
// the folder of the same name inside.
TEST_F(WalkTest, FileOfSeveralLinksMovedIntoAFolderListedLaterIsNotRenamedAgain) {
    Tree files;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "f" + std::to_string(i);
        files[name + ".txt"] = File(name);
        files["links/" + name + ".keep"] = HardLink(name + ".txt");
    }
    const std::string folder =
        FolderListedAfterAFile(box.start(), [&](const std::string&) { return files; });
    ASSERT_FALSE(folder.empty());

    const e2e::RunResult run =
        e2e::RunProgram({"-s", "(.*)\\.txt", folder + "/\\1.txt"}, box.start(), 20);
    std::vector<std::string> expected;
    Tree after = {{folder, Dir()}, {folder + "/" + folder, Dir()}, {"links", Dir()}};
    for (int i = 0; i < 8; ++i) {
        const std::string name = "f" + std::to_string(i);
        expected.push_back(R(name + ".txt", folder + "/" + name + ".txt"));
        after[folder + "/" + name + ".txt"] = File(name);
        after["links/" + name + ".keep"] = File(name);
    }
    ExpectLinesInAnyOrder(run, expected);
    EXPECT_EQ(e2e::TreeDifferences(after, e2e::Snapshot(box.start())), "");
    EXPECT_EQ(box.OutsideChanges(), "");
}

// The other side of the same rule: a file moved into the folder that holds another of its hard
// links. The link is an entry of its own there, of the file's id but not of its new name, and is
// renamed in its turn (into the folder inside); an account of moved entries by id alone would
// pass over it.
TEST_F(WalkTest, HardLinkInTheFolderAFileMovesIntoIsRenamedInItsTurn) {
    const std::string folder = FolderListedAfterAFile(box.start(), [](const std::string& f) {
        return Tree{{"f0.txt", File("f0")}, {f + "/b.txt", HardLink("f0.txt")}};
    });
    ASSERT_FALSE(folder.empty());

    const e2e::RunResult run =
        e2e::RunProgram({"-s", "(.*)\\.txt", folder + "/\\1.txt"}, box.start(), 20);
    ExpectLinesInAnyOrder(run, {R("f0.txt", folder + "/f0.txt"), R("b.txt", folder + "/b.txt")});
    const Tree after = {{folder, Dir()},
                        {folder + "/f0.txt", File("f0")},
                        {folder + "/" + folder, Dir()},
                        {folder + "/" + folder + "/b.txt", File("f0")}};
    EXPECT_EQ(e2e::TreeDifferences(after, e2e::Snapshot(box.start())), "");
    EXPECT_EQ(box.OutsideChanges(), "");
}

// Makes a chain of depth folders named name below root, each holding the file that file(level)
// names (none where it answers empty), through descriptors, so the chain may pass PATH_MAX.
template <typename FileAt>
bool MakeChain(const std::string& root, int depth, const std::string& name, FileAt file) {
    int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level <= depth && folder >= 0; ++level) {
        const std::string leaf = file(level);
        if (!leaf.empty()) {
            const int made =
                openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (made < 0 || close(made) != 0) {
                close(folder);
                return false;
            }
        }
        const int child = level == depth ? -1
                          : mkdirat(folder, name.c_str(), 0755) == 0
                              ? openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                              : -2;
        close(folder);
        if (child == -2) {
            return false;
        }
        folder = child;
    }
    return true;
}

// Follows the chain of folders below root, each named by name(level), and answers how many
// levels there are and which files each level holds (besides the next folder).
std::vector<std::vector<std::string>> ReadChain(const std::string& root,
                                                const std::vector<std::string>& names) {
    std::vector<std::vector<std::string>> levels;
    int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (folder >= 0) {
        DIR* stream = fdopendir(folder);
        if (stream == nullptr) {
            close(folder);
            break;
        }
        std::vector<std::string> files;
        std::string next;
        while (const dirent* entry = readdir(stream)) {
            const std::string entryName = entry->d_name;
            if (entryName == "." || entryName == "..") {
                continue;
            }
            struct stat status;
            if (fstatat(dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(status.st_mode)) {
                next = entryName;
            } else {
                files.push_back(entryName);
            }
        }
        levels.push_back(files);
        const bool known = std::find(names.begin(), names.end(), next) != names.end();
        folder = next.empty() || !known
                     ? -1
                     : openat(dirfd(stream), next.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (!next.empty() && !known) {
            levels.push_back({"unexpected folder " + next});
        }
        closedir(stream);
    }
    return levels;
}

// Chains of 1,500 levels, every level and the file at the bottom renamed, in order, top down, the
// whole depth: of one-byte names (3 KB of path), and of 10-byte names, 16.5 KB of path, four
// times PATH_MAX, which the walk never meets since it renames by name inside held folders.
TEST_F(WalkTest, FifteenHundredLevelsRenamedInFull) {
    const int kDepth = 1500;
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kDepth + 100) {
        GTEST_SKIP() << "the descriptor limit (" << limit.rlim_max
                     << ") is below one descriptor a level";
    }
    for (const std::string name : {"d", "dddddddddd"}) {
        SCOPED_TRACE(name);
        const std::string root = box.Start(name + "-chain");
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        ASSERT_TRUE(MakeChain(root, kDepth, name, [&](int level) {
            return level == kDepth ? std::string("deep.txt") : std::string();
        }));
        // 'd(.*)' turns each leading d into an e: the folders and the file alike.
        const e2e::RunResult run = e2e::RunProgram({"-s", "d(.*)", "e\\1"}, root, 120);
        ASSERT_TRUE(!run.timedOut && run.signal == 0 && run.exitStatus == 0 && run.err.empty())
            << e2e::Describe(run).substr(0, 3000);
        const std::string renamed = "e" + name.substr(1);
        std::vector<std::string> expected(kDepth, R(name, renamed));
        expected.push_back(R("deep.txt", "eeep.txt"));
        const std::vector<std::string> lines = e2e::SplitLines(run.out);
        EXPECT_EQ(lines.size(), expected.size()) << "levels reported";
        EXPECT_TRUE(lines == expected)
            << "the first lines:\n"
            << e2e::ListedLines({lines.begin(), lines.begin() + std::min<size_t>(lines.size(), 5)})
            << "the last:\n"
            << e2e::ListedLines({lines.end() - std::min<size_t>(lines.size(), 5), lines.end()});
        EXPECT_EQ(e2e::Lines(lines), run.out);

        // The chain read back through renamed folders only: it ends where a level was left out.
        const auto levels = ReadChain(root, {renamed});
        EXPECT_EQ(levels.size(), static_cast<size_t>(kDepth + 1))
            << "the renamed folders end after " << levels.size() - 1 << " of " << kDepth
            << " levels";
        EXPECT_EQ(levels.back(), std::vector<std::string>{"eeep.txt"}) << "the file at the bottom";
        // And the whole tree, every entry of it, as a snapshot reads it.
        Tree after;
        std::string path;
        for (int level = 0; level < kDepth; ++level) {
            path += (level == 0 ? "" : "/") + renamed;
            after[path] = Dir();
        }
        after[path + "/eeep.txt"] = File();
        EXPECT_EQ(e2e::TreeDifferences(after, e2e::Snapshot(root)).substr(0, 3000), "");
        RecordProperty("levels_renamed_" + name, static_cast<int>(levels.size()) - 1);
    }
    EXPECT_EQ(box.OutsideChanges(), "");
}

// A chain deeper than the descriptors a low hard limit allows: the folder the walk cannot enter
// is reported with its bare name, the levels above it are renamed, the status stays 0. A low soft
// limit alone is raised by the program and costs nothing.
TEST_F(WalkTest, FolderThatCannotBeEnteredForWantOfDescriptorsIsReported) {
    const int kDepth = 60;
    ASSERT_TRUE(MakeChain(box.start(), kDepth, "d",
                          [](int level) { return "f" + std::to_string(level) + ".txt"; }));
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const std::string hard =
        limit.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_max);
    struct Run {
        const char* what;
        std::string nofile;  // prlimit's soft:hard
        bool mayStop;        // the walk may run out of descriptors
    };
    const Run runs[] = {{"soft and hard limit 24", "24:24", true},
                        {"soft limit 24 alone", "24:" + hard, false}};
    for (const Run& r : runs) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> command = {"prlimit", "--nofile=" + r.nofile, "--"};
        const std::vector<std::string> program = e2e::ProgramCommand();
        command.insert(command.end(), program.begin(), program.end());
        for (const char* word : {"-s", "f([0-9]*)\\.txt", "g\\1.txt"}) {
            command.push_back(word);
        }
        const e2e::RunResult run = e2e::RunCommand(command, box.start(), 60);
        ASSERT_TRUE(!run.timedOut && run.signal == 0 && run.exitStatus == 0 && run.err.empty())
            << e2e::Describe(run).substr(0, 3000);
        e2e::Output output;
        std::string problem;
        ASSERT_TRUE(e2e::ParseOutput(run.out, &output, &problem)) << problem;

        // Which levels the walk renamed, from the tree: a prefix of the chain.
        const auto levels = ReadChain(box.start(), {"d"});
        ASSERT_EQ(levels.size(), static_cast<size_t>(kDepth + 1));
        int walked = 0;
        while (walked <= kDepth &&
               levels[walked] == std::vector<std::string>{"g" + std::to_string(walked) + ".txt"}) {
            ++walked;
        }
        for (int level = walked; level <= kDepth; ++level) {
            EXPECT_EQ(levels[level], std::vector<std::string>{"f" + std::to_string(level) + ".txt"})
                << "level " << level << " renamed below a level that was not";
        }
        EXPECT_EQ(output.reports.size(), static_cast<size_t>(walked));
        if (walked <= kDepth) {
            EXPECT_TRUE(r.mayStop) << "walked " << walked << " of " << kDepth + 1 << " levels";
            EXPECT_GE(walked, 1) << "not even start was walked";
            EXPECT_EQ(output.notEntered, std::vector<std::string>{"d"})
                << "levels from " << walked << " on were left without a word:\n"
                << Printable(run.out);
        } else {
            EXPECT_TRUE(output.notEntered.empty()) << Printable(run.out);
        }
        // Back to the old names for the next run.
        const e2e::RunResult back =
            e2e::RunProgram({"-s", "g([0-9]*)\\.txt", "f\\1.txt"}, box.start(), 60);
        ASSERT_EQ(back.exitStatus, 0);
    }
}

// On a terminal, control bytes in names are shown as '?'; to a pipe every byte goes as it is.
TEST_F(WalkTest, ControlBytesInNamesReachATerminalAsQuestionMarks) {
    struct Name {
        std::string name;   // the file's name, ending in .txt
        std::string shown;  // how a terminal shows it
    };
    const Name names[] = {
        {"bell\x07.txt", "bell?.txt"},
        {"esc\x1b[31mred.txt", "esc?[31mred.txt"},
        {"del\x7f.txt", "del?.txt"},
        {"tab\t.txt", "tab?.txt"},
        {"nl\nx.txt", "nl?x.txt"},
        {"ends\x01\x1f.txt", "ends??.txt"},
        {"caf\xe9 ~.txt", "caf\xe9 ~.txt"},
        // Surrogates encoded in UTF-8 (U+D800 to U+DFFF, alone or paired) are no UTF-8: their
        // bytes stand alone, and one of 0x80 to 0x9F is the 8-bit C1 control it is (0x9B: CSI).
        {"sur\xed\xa0\x9b"
         "31m.txt",
         "sur\xed\xa0?31m.txt"},
        {"low\xed\xbf\xbf.txt", "low\xed\xbf\xbf.txt"},
        {"pair\xed\xa0\xbd\xed\xb2\x80.txt", "pair\xed\xa0\xbd\xed\xb2?.txt"},
    };
    Tree before;
    std::vector<std::string> onTerminal;
    std::vector<std::string> onPipe;
    for (const Name& n : names) {
        const std::string stem = n.name.substr(0, n.name.size() - 4);
        const std::string shownStem = n.shown.substr(0, n.shown.size() - 4);
        before[n.name] = File(n.shown);
        onTerminal.push_back(R(n.shown, shownStem + ".bak"));
        onPipe.push_back(R(stem + ".bak", n.name) + "\n");
    }
    // One rename that fails, for the error line.
    before["zblocked\x1b.txt"] = File("blocked");
    before["zblocked\x1b.bak"] = File("in the way");
    onTerminal.push_back(R("zblocked?.txt", "zblocked?.bak"));
    onTerminal.push_back(E("zblocked?.txt"));
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(box.start(), before, &error)) << error;

    e2e::RunOptions terminal;
    terminal.output = e2e::RunOptions::Output::kTerminal;
    const e2e::RunResult run =
        e2e::RunProgram({"(.*)\\.txt", "\\1.bak"}, box.start(), 60, terminal);
    ASSERT_TRUE(run.started && !run.timedOut && run.exitStatus == 0) << e2e::Describe(run);
    std::vector<std::string> lines = e2e::SplitLines(run.out);
    std::sort(lines.begin(), lines.end());
    std::sort(onTerminal.begin(), onTerminal.end());
    EXPECT_EQ(e2e::ListedLines(lines), e2e::ListedLines(onTerminal));
    const std::string raw = run.out;
    EXPECT_EQ(std::count_if(raw.begin(), raw.end(),
                            [](char c) { return (c > 0 && c < 0x20 && c != '\n') || c == 0x7f; }),
              0)
        << "control bytes reached the terminal";

    // Back through a pipe: the bytes as they are, newline and escape included.
    const e2e::RunResult piped = e2e::RunProgram({"([^z].*)\\.bak", "\\1.txt"}, box.start(), 60);
    ASSERT_TRUE(piped.started && !piped.timedOut && piped.exitStatus == 0) << e2e::Describe(piped);
    size_t expectedSize = 0;
    for (const std::string& line : onPipe) {
        expectedSize += line.size();
        EXPECT_NE(piped.out.find(line), std::string::npos) << "missing " << Printable(line);
    }
    EXPECT_EQ(piped.out.size(), expectedSize) << e2e::Describe(piped);
}

}  // namespace
