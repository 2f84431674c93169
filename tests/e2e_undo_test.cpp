// e2e_undo_test.cpp -- end-to-end cases of rxmove -u and -un: runs put back name by name onto
// the same inodes, entries changed between the run and the undo, the journal's folder and files
// refused when another could have made them, the command lines, and runs killed at random
// moments. Each test keeps its journals in a temporary folder of its own ($XDG_STATE_HOME); the
// Windows build, run under Wine, keeps them in the Wine prefix's %LOCALAPPDATA%, and the cases
// of POSIX links, modes and journal files are skipped there. Uses tests/support/e2e_sandbox.h.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "e2e_sandbox.h"
#include "platform/folder.h"
#include "preview_check.h"
#include "undo/journal.h"

namespace {

using e2e::Dir;
using e2e::File;
using e2e::Link;
using e2e::Printable;
using e2e::Tree;

const auto R = e2e::ReportLine;
const auto E = e2e::ErrorLine;
const char kNothing[] = "(nothing to undo in this folder)\n";
const char kLeftOne[] = "(1 renames are left to undo: rxmove -u tries them again)\n";
const char kPosixOnly[] = "the journals' folder and files of the POSIX build";

bool OnWindows() {
    return e2e::TargetPlatform() == e2e::Platform::kWindows;
}

// A place from the start folder as the undo writes it: path's '/' as the platform's separator.
std::string Shown(std::string path) {
    for (char& byte : path) {
        byte = byte == '/' && OnWindows() ? '\\' : byte;
    }
    return path;
}

using e2e::Lines;

// The preview's closing line with its newline.
std::string Closing(int renames, int failures) {
    return e2e::ClosingLine({renames, failures}) + "\n";
}

class UndoTest : public ::testing::Test {
public:  // the cases' changes reach the folders too
    void SetUp() override {
        ASSERT_TRUE(box.ok());
        SetState(state.Path("xdg"));
    }
    void SetState(const std::string& folder) {
        options.environment = {"XDG_STATE_HOME=" + folder, "HOME=" + state.Path("home")};
    }
    e2e::RunResult Run(const std::vector<std::string>& args) {
        return e2e::RunProgram(args, box.start(), 60, options);
    }
    bool Build(const Tree& tree) {
        std::string error;
        EXPECT_TRUE(e2e::BuildTree(box.start(), tree, &error)) << error;
        return error.empty();
    }
    // The inode of every entry below start, by path.
    std::map<std::string, ino_t> Inodes() {
        std::map<std::string, ino_t> inodes;
        for (const auto& entry : e2e::Snapshot(box.start())) {
            struct stat status;
            inodes[entry.first] =
                lstat(box.Start(entry.first).c_str(), &status) == 0 ? status.st_ino : 0;
        }
        return inodes;
    }
    // The names in the journals' folder.
    std::vector<std::string> Journals() { return e2e::ListingOrder(state.Path("xdg/rxmove")); }

    e2e::Sandbox box;
    e2e::TempDir state;
    e2e::RunOptions options;
};

// A run and its undo: -un foresees the lines -u writes, and -u puts every name back on the inode
// it had, contents and outside untouched; the journal is then undone.
TEST_F(UndoTest, EveryNameBackOnItsInode) {
    Tree tree = {
        {"a.txt", File("A")},          {"b.txt", File("B")}, {"sub/c.txt", File("C")},
        {"sub/deep/d.txt", File("D")}, {"e", Dir()},
    };
    if (!OnWindows()) {  // Wine shows links as what they point to; Windows names hold no controls
        tree["l.txt"] = Link("a.txt");
        tree["sub/deep/up"] = Link("../..");
        tree["\x01\xff.txt"] = File("bytes");
    }
    const std::vector<std::string> runs[] = {
        {"(.*)\\.txt", "\\1.bak"},
        {"-s", "(.*)\\.txt", "\\1.bak"},
        {"-s", "(.*)\\.txt", "../\\1.up"},       // up one folder, where there is one
        {"-s", "(c|d)\\.txt", "../../e/\\1"},    // into another branch
        {"-s", "(sub|deep)", "./x\\1/../y\\1"},  // folders renamed, then walked inside
        {"-s", "(.*)", "x\\1"},                  // everything, folders before their entries
        {"-s", "([a-d])\\.txt", "\\1/\\1"},      // no such folder: every rename fails
    };
    for (const auto& args : runs) {
        SCOPED_TRACE("rxmove " + Printable(args[args.size() - 2]) + " " + Printable(args.back()));
        e2e::RemoveTree(box.start());
        mkdir(box.start().c_str(), 0755);
        ASSERT_TRUE(Build(tree));
        ASSERT_EQ(link(box.Start("a.txt").c_str(), box.Start("sub/h.txt").c_str()), 0);
        const Tree before = e2e::Snapshot(box.start());
        const std::map<std::string, ino_t> inodes = Inodes();
        const e2e::RunResult run = Run(args);
        ASSERT_EQ(run.exitStatus, 0) << e2e::Describe(run);
        const Tree renamed = e2e::Snapshot(box.start());

        const e2e::RunResult preview = Run({"-un"});
        EXPECT_EQ(e2e::TreeDifferences(renamed, e2e::Snapshot(box.start())), "") << "by -un";
        const e2e::RunResult undo = Run({"-u"});
        EXPECT_EQ(undo.exitStatus, 0);
        EXPECT_EQ(undo.out.find("*** Error"), std::string::npos) << Printable(undo.out);
        EXPECT_EQ(preview.out.substr(0, undo.out.size()), undo.out);
        EXPECT_EQ(preview.out.substr(undo.out.size()).substr(0, 10), "(preview: ");
        EXPECT_EQ(Inodes(), inodes) << "run:\n"
                                    << Printable(run.out) << "undo:\n"
                                    << Printable(undo.out);
        EXPECT_EQ(e2e::TreeDifferences(before, e2e::Snapshot(box.start())), "");
        EXPECT_EQ(box.OutsideChanges(), "");
        EXPECT_EQ(Run({"-u"}).out, kNothing);
    }
}

// The lines name each entry by its place from the start folder, the run's last rename first.
TEST_F(UndoTest, LinesNameThePlacesLastRenameFirst) {
    ASSERT_TRUE(Build({{"sub/c.txt", File("C")}, {"a.txt", File("A")}}));
    ASSERT_EQ(Run({"-s", "c\\.txt", "../c.up"}).out, Lines({R("c.txt", "../c.up")}));
    ASSERT_EQ(Run({"a\\.txt", "sub/a.down"}).out, Lines({R("a.txt", "sub/a.down")}));
    EXPECT_EQ(Run({"-nu"}).out, Lines({R(Shown("sub/a.down"), "a.txt")}) + Closing(1, 0));
    EXPECT_EQ(Run({"-u"}).out, Lines({R(Shown("sub/a.down"), "a.txt")}));
    EXPECT_EQ(Run({"-U"}).out, Lines({R("c.up", Shown("sub/c.txt"))}));
    EXPECT_EQ(Run({"-u"}).out, kNothing);
    EXPECT_EQ(Run({"-uN"}).out, kNothing + Closing(0, 0));
    EXPECT_EQ(e2e::TreeDifferences({{"sub", Dir()}, {"sub/c.txt", File("C")}, {"a.txt", File("A")}},
                                   e2e::Snapshot(box.start())),
              "");
}

// An entry changed between the run and the undo gets the error line; the others go back and the
// changed one stays as it is.
TEST_F(UndoTest, EntryChangedAfterTheRunIsLeftAlone) {
    struct Case {
        const char* what;
        std::function<void(const e2e::Sandbox&)> change;
        Tree b;  // what stands of b afterwards
    } const cases[] = {
        {"moved",
         [](const e2e::Sandbox& box) {
             rename(box.Start("b.bak").c_str(), box.Start("moved").c_str());
         },
         {{"moved", File("B")}}},
        {"deleted", [](const e2e::Sandbox& box) { unlink(box.Start("b.bak").c_str()); }, {}},
        {"replaced",
         [](const e2e::Sandbox& box) {
             unlink(box.Start("b.bak").c_str());
             std::ofstream(box.Start("b.bak")) << "other";
         },
         {{"b.bak", File("other")}}},
        {"old name taken",
         [](const e2e::Sandbox& box) { std::ofstream(box.Start("b.txt")) << "new"; },
         {{"b.bak", File("B")}, {"b.txt", File("new")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::RemoveTree(box.start());
        mkdir(box.start().c_str(), 0755);
        ASSERT_TRUE(Build({{"a.txt", File("A")}, {"b.txt", File("B")}, {"c.txt", File("C")}}));
        const e2e::RunResult run = Run({"(.*)\\.txt", "\\1.bak"});
        ASSERT_EQ(e2e::SplitLines(run.out).size(), 3u);
        // A file made within a clock tick of the run's start is not told from one made before
        // (the file system stamps with a coarser clock): the change comes a few ticks later.
        usleep(30000);
        c.change(box);
        // The undo's lines: the run's in reverse, b's followed by the error line.
        std::vector<std::string> expected;
        const std::vector<std::string> ran = e2e::SplitLines(run.out);
        for (auto line = ran.rbegin(); line != ran.rend(); ++line) {
            const std::string old = line->substr(0, line->find(' '));
            const std::string now = old.substr(0, 1) + ".bak";
            expected.push_back(R(now, old));
            if (old == "b.txt") {
                expected.push_back(E(now));
            }
        }
        EXPECT_EQ(Run({"-un"}).out, Lines(expected) + Closing(2, 1));
        EXPECT_EQ(Run({"-u"}).out, Lines(expected) + kLeftOne);
        Tree after = c.b;
        after["a.txt"] = File("A");
        after["c.txt"] = File("C");
        EXPECT_EQ(e2e::TreeDifferences(after, e2e::Snapshot(box.start())), "");
        // The run stays pending with b alone: the next -u tries b again, not the run before.
        const std::string b = Lines({R("b.bak", "b.txt"), E("b.bak")});
        EXPECT_EQ(Run({"-un"}).out, b + Closing(0, 1));
        EXPECT_EQ(Run({"-u"}).out, b + kLeftOne);
        EXPECT_EQ(e2e::TreeDifferences(after, e2e::Snapshot(box.start())), "");
    }
}

// A -u that left a rename behind keeps the run pending with it: once its obstacle is gone, the
// next -u puts that one back, not the run before, and marks the run undone.
TEST_F(UndoTest, RetriedUndoTakesWhatWasLeft) {
    ASSERT_TRUE(Build({{"a.txt", File("A")}, {"b.txt", File("B")}}));
    ASSERT_EQ(Run({"(.*)\\.txt", "\\1.old"}).exitStatus, 0);  // the run before
    ASSERT_EQ(Run({"(.*)\\.old", "\\1.new"}).exitStatus, 0);
    std::ofstream(box.Start("a.old")) << "obstacle";
    const std::string undo = Run({"-u"}).out;
    EXPECT_NE(undo.find(Lines({R("a.new", "a.old"), E("a.new")})), std::string::npos) << undo;
    EXPECT_NE(undo.find(Lines({R("b.new", "b.old")})), std::string::npos) << undo;
    EXPECT_EQ(undo.substr(undo.size() - std::strlen(kLeftOne)), kLeftOne);
    ASSERT_EQ(unlink(box.Start("a.old").c_str()), 0);
    EXPECT_EQ(Run({"-u"}).out, Lines({R("a.new", "a.old")}));
    EXPECT_EQ(e2e::TreeDifferences({{"a.old", File("A")}, {"b.old", File("B")}},
                                   e2e::Snapshot(box.start())),
              "");
    EXPECT_EQ(Run({"-u"}).out.find("*** Error"), std::string::npos);  // now the run before
    EXPECT_EQ(e2e::TreeDifferences({{"a.txt", File("A")}, {"b.txt", File("B")}},
                                   e2e::Snapshot(box.start())),
              "");
    EXPECT_EQ(Run({"-u"}).out, kNothing);
}

// A rename that failed is passed over, even where the entry is at its new name too: a hard link
// of itself, which the rename refused to replace.
TEST_F(UndoTest, FailedRenamesPassedOver) {
    ASSERT_TRUE(Build({{"a.txt", File("A")}}));
    ASSERT_EQ(link(box.Start("a.txt").c_str(), box.Start("h.txt").c_str()), 0);
    EXPECT_EQ(Run({"a\\.txt", "h.txt"}).out, Lines({R("a.txt", "h.txt"), E("a.txt")}));
    EXPECT_EQ(Run({"-un"}).out, kNothing + Closing(0, 0));
    EXPECT_EQ(Run({"-u"}).out, kNothing);
    EXPECT_EQ(e2e::TreeDifferences({{"a.txt", File("A")}, {"h.txt", File("A")}},
                                   e2e::Snapshot(box.start())),
              "");
}

// Journals written here for renames that reuse the names of folders renamed before, or move one
// entry twice (which one run of the walk does not make): the undo follows each place as it was at
// its record, in the preview too, where nothing it foresees has happened. In the second, the old
// place x/d of the first rename back (E's) is x/d again for the last (Q's) once the renames
// between have put E back and Q in its place: the folder is opened again, not the one E was.
TEST_F(UndoTest, PlacesOfFoldersRenamedAndTheirNamesReused) {
    using namespace std::string_literals;
    if (OnWindows()) {
        GTEST_SKIP() << kPosixOnly;
    }
    struct Step {
        std::string from, to;  // paths below start
    };
    struct Case {
        Tree tree;
        std::vector<Step> steps;
    } const cases[] = {
        {{{"a/x", File("X")}, {"a/s/z", File("Z")}, {"c/f", File("F")}, {"d/q", File("Q")}},
         {{"a/s/z", "a/s/w"},
          {"d/q", "d/r"},
          {"a/s", "a/t"},
          {"a/x", "a/y"},
          {"a", "b"},
          {"c", "a"},
          {"a/f", "a/g"},
          {"b/y", "a/y2"}}},
        {{{"x/d/f", File("F")}, {"d/g", File("G")}, {"y", Dir()}},
         {{"x/d/f", "y/f"}, {"x/d", "x/q"}, {"d", "x/d"}, {"x/d/g", "y/g"}}},
    };
    const auto place = [](const std::string& path) {
        std::string names = path + "\0"s;
        for (char& byte : names) {
            byte = byte == '/' ? '\0' : byte;
        }
        return names;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps.front().from);
        e2e::RemoveTree(box.start());
        mkdir(box.start().c_str(), 0755);
        e2e::RemoveTree(state.Path("xdg"));
        ASSERT_TRUE(Build(c.tree));
        const Tree before = e2e::Snapshot(box.start());
        Folder start;
        FolderId startId;
        ASSERT_EQ(start.OpenStart(box.start().c_str()), FolderOpen::kOpened);
        ASSERT_TRUE(start.Identify(&startId));
        setenv("XDG_STATE_HOME", state.Path("xdg").c_str(), 1);
        {
            Journal journal;
            ASSERT_TRUE(journal.Open(startId, start.Born()));
            for (const Step& step : c.steps) {
                const size_t slash = step.from.rfind('/');
                Folder folder;
                EntryStatus entry;
                ASSERT_EQ(folder.OpenStart(box.Start(step.from.substr(0, slash + 1)).c_str()),
                          FolderOpen::kOpened);
                ASSERT_TRUE(folder.LookUp(step.from.substr(slash + 1).c_str(), &entry));
                const std::string from = place(step.from);
                const std::string to = place(step.to);
                ASSERT_TRUE(journal.Record(entry.id, entry.born, from.data(),
                                           static_cast<int32_t>(from.size()), to.data(),
                                           static_cast<int32_t>(to.size())));
                ASSERT_EQ(rename(box.Start(step.from).c_str(), box.Start(step.to).c_str()), 0);
            }
        }
        unsetenv("XDG_STATE_HOME");
        std::vector<std::string> expected;
        for (auto step = c.steps.rbegin(); step != c.steps.rend(); ++step) {
            expected.push_back(R(step->to, step->from));
        }
        const std::string lines = Lines(expected);
        EXPECT_EQ(Run({"-un"}).out, lines + Closing(static_cast<int>(expected.size()), 0));
        EXPECT_EQ(Run({"-u"}).out, lines);
        EXPECT_EQ(e2e::TreeDifferences(before, e2e::Snapshot(box.start())), "");
    }
}

// A journal whose start folder has this folder's id but was made at another moment (or, where
// that is not told, stood at another path) belongs to a folder made before under the same
// inode number: not this folder's.
TEST_F(UndoTest, JournalOfAnEarlierFolderUnderTheSameId) {
    if (OnWindows()) {
        GTEST_SKIP() << kPosixOnly;
    }
    ASSERT_TRUE(Build({{"b", File("B")}}));
    Folder start;
    FolderId startId;
    ASSERT_EQ(start.OpenStart(box.start().c_str()), FolderOpen::kOpened);
    ASSERT_TRUE(start.Identify(&startId));
    ASSERT_NE(start.Born(), 0u) << "the file system tells no birth time";
    EntryStatus entry;
    ASSERT_TRUE(start.LookUp("b", &entry));
    // The test runs elsewhere: a journal without the folder's birth has another folder's path.
    const uint64_t borns[] = {start.Born() - 1, 0};
    for (const uint64_t born : borns) {
        SCOPED_TRACE(born);
        e2e::RemoveTree(state.Path("xdg"));
        setenv("XDG_STATE_HOME", state.Path("xdg").c_str(), 1);
        {
            Journal journal;
            ASSERT_TRUE(journal.Open(startId, born));
            ASSERT_TRUE(journal.Record(entry.id, entry.born, "a\0", 2, "b\0", 2));
        }
        unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(Run({"-u"}).out, kNothing);
    }
    EXPECT_EQ(e2e::TreeDifferences({{"b", File("B")}}, e2e::Snapshot(box.start())), "");
}

// A state folder inside the tree is not walked: the journals in it keep their names, which the
// expression would match.
TEST_F(UndoTest, StateFolderInsideTheTreeIsNotWalked) {
    if (OnWindows()) {
        GTEST_SKIP() << kPosixOnly;
    }
    SetState(box.Start("state"));
    ASSERT_TRUE(Build({{"a-b", File("A")}}));
    ASSERT_EQ(Run({"-s", "(.*)-(.*)", "\\2-\\1"}).out, Lines({R("a-b", "b-a")}));
    ASSERT_EQ(Run({"-s", "(.*)-(.*)", "\\2-\\1"}).out, Lines({R("b-a", "a-b")}));
    EXPECT_EQ(Run({"-u"}).out, Lines({R("a-b", "b-a")}));
    EXPECT_EQ(Run({"-u"}).out, Lines({R("b-a", "a-b")}));
    EXPECT_EQ(Run({"-u"}).out, kNothing);
}

// Nor is the state folder, or a folder that holds it, ever renamed: a run that matches every
// name of the tree renames all else, fails on those, as the preview foresees, and its journal
// stays where -u finds it.
TEST_F(UndoTest, FoldersHoldingTheStateFolderAreNotRenamed) {
    if (OnWindows()) {
        GTEST_SKIP() << kPosixOnly;
    }
    SetState(box.Start(".local/state"));
    ASSERT_TRUE(Build({{".local/state", Dir()}, {".local/share/f", File("F")}, {"a", File("A")}}));
    // The state folder is made by a run that enters a folder (or renames), as this one does.
    ASSERT_EQ(Run({"-s", "nothing", "matches"}).exitStatus, 0);
    const Tree before = e2e::Without(e2e::Snapshot(box.start()), ".local/state/rxmove");
    const e2e::RunResult preview = Run({"-ns", "(.*)", "x\\1"});
    const e2e::RunResult run = Run({"-s", "(.*)", "x\\1"});
    EXPECT_EQ(preview.out, run.out + Closing(3, 3));
    std::vector<std::string> lines = e2e::SplitLines(run.out);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{E(".local"), E("rxmove"), E("state"),
                                               R(".local", "x.local"), R("a", "xa"), R("f", "xf"),
                                               R("rxmove", "xrxmove"), R("share", "xshare"),
                                               R("state", "xstate")}));
    EXPECT_EQ(Run({"-u"}).out.find("*** Error"), std::string::npos);
    EXPECT_EQ(e2e::TreeDifferences(before,
                                   e2e::Without(e2e::Snapshot(box.start()), ".local/state/rxmove")),
              "");
    EXPECT_EQ(box.OutsideChanges(), "");
}

// Two runs, two undos: back to the first state, the newer run first.
TEST_F(UndoTest, TwoRunsTwoUndos) {
    const Tree first = {{"a.txt", File("A")}, {"sub/b.txt", File("B")}};
    ASSERT_TRUE(Build(first));
    ASSERT_EQ(Run({"-s", "(.*)\\.txt", "\\1.bak"}).exitStatus, 0);
    const Tree middle = e2e::Snapshot(box.start());
    ASSERT_EQ(Run({"-s", "(.*)", "x\\1"}).exitStatus, 0);
    EXPECT_TRUE(OnWindows() || Journals().size() == 2u);
    EXPECT_EQ(Run({"-u"}).out.find("*** Error"), std::string::npos);
    EXPECT_EQ(e2e::TreeDifferences(middle, e2e::Snapshot(box.start())), "");
    EXPECT_EQ(Run({"-u"}).out.find("*** Error"), std::string::npos);
    EXPECT_EQ(e2e::TreeDifferences(e2e::WithParents(first), e2e::Snapshot(box.start())), "");
    EXPECT_EQ(Run({"-u"}).out, kNothing);
    // Another folder's journals are not this folder's.
    EXPECT_EQ(e2e::RunProgram({"-u"}, box.Start("sub"), 60, options).out, kNothing);
}

// Where the journal's folder or file could be another's (a link as the rxmove folder, another
// mode), no journal is written or read: the run goes on as without one. The preview says
// beforehand that no journal would be kept, and why; -u says why it finds nothing, or that the
// newest journal cannot be read, and then takes no older run in its place.
TEST_F(UndoTest, JournalPlacesRefused) {
    if (OnWindows()) {
        GTEST_SKIP() << kPosixOnly;
    }
    const std::string noJournal = "(nothing to undo in this folder; no journal can be kept: ";
    const std::string unreadable =
        "(nothing was undone: the newest journal of this folder cannot be read: ";
    struct Case {
        const char* what;
        std::function<void(UndoTest&)> before;  // before the run
        std::function<void(UndoTest&)> after;   // between the run and the undo
        std::string reason;                     // the preview's and the undo's reason, if any
        std::string undo;                       // how -u's line starts
    } const cases[] = {
        {"the journals' folder a symbolic link",
         [](UndoTest& t) {
             mkdir(t.state.Path("xdg").c_str(), 0700);
             mkdir(t.state.Path("elsewhere").c_str(), 0700);
             symlink("../elsewhere", t.state.Path("xdg/rxmove").c_str());
         },
         nullptr, "the state folder's rxmove folder is a symbolic link", noJournal},
        {"the journals' folder open to others",
         [](UndoTest& t) {
             mkdir(t.state.Path("xdg").c_str(), 0700);
             mkdir(t.state.Path("xdg/rxmove").c_str(), 0700);
             chmod(t.state.Path("xdg/rxmove").c_str(), 0755);
         },
         nullptr, "the state folder's rxmove folder is not the user's own with mode 0700",
         noJournal},
        {"the journal given another mode", nullptr,
         [](UndoTest& t) {
             for (const std::string& name : t.Journals()) {
                 chmod(t.state.Path("xdg/rxmove/" + name).c_str(), 0644);
             }
         },
         "", unreadable},
        {"the journal replaced by a link to itself", nullptr,
         [](UndoTest& t) {
             for (const std::string& name : t.Journals()) {
                 const std::string path = t.state.Path("xdg/rxmove/" + name);
                 rename(path.c_str(), t.state.Path("moved").c_str());
                 symlink(t.state.Path("moved").c_str(), path.c_str());
             }
         },
         "", unreadable},
        {"the journal emptied (a full disk)", nullptr,
         [](UndoTest& t) {
             for (const std::string& name : t.Journals()) {
                 truncate(t.state.Path("xdg/rxmove/" + name).c_str(), 0);
             }
         },
         "", unreadable},
        {"no state folder named",
         [](UndoTest& t) {
             t.options.environment = {"HOME=relative", "XDG_STATE_HOME="};
         },
         nullptr, "no state folder: neither XDG_STATE_HOME nor HOME names one", noJournal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::RemoveTree(box.start());
        mkdir(box.start().c_str(), 0755);
        e2e::RemoveTree(state.Path("xdg"));
        e2e::RemoveTree(state.Path("elsewhere"));
        SetState(state.Path("xdg"));
        ASSERT_TRUE(Build({{"a.txt", File("A")}}));
        // Older runs, which no -u below may take in the newest one's place.
        if (c.before) {
            c.before(*this);
        } else {
            ASSERT_EQ(Run({"(.*)\\.txt", "\\1.old"}).out, Lines({R("a.txt", "a.old")}));
            ASSERT_EQ(Run({"(.*)\\.old", "\\1.txt"}).out, Lines({R("a.old", "a.txt")}));
        }
        EXPECT_EQ(Run({"-n", "(.*)\\.txt", "\\1.bak"}).out,
                  Lines({R("a.txt", "a.bak")}) + Closing(1, 0) +
                      (c.reason.empty()
                           ? ""
                           : "(no journal would be kept for rxmove -u: " + c.reason + ")\n"));
        EXPECT_EQ(Run({"(.*)\\.txt", "\\1.bak"}).out, Lines({R("a.txt", "a.bak")}));
        if (c.after) {
            c.after(*this);
        }
        EXPECT_EQ(e2e::ListingOrder(state.Path("elsewhere")).size(), 0u) << "written through";
        const std::string undo = Run({"-u"}).out;
        EXPECT_EQ(undo.substr(0, c.undo.size()), c.undo) << undo;
        EXPECT_EQ(std::count(undo.begin(), undo.end(), '\n'), 1) << undo;
        if (c.undo == noJournal) {
            EXPECT_EQ(undo, noJournal + c.reason + ")\n");
        }
        EXPECT_EQ(e2e::TreeDifferences({{"a.bak", File("A")}}, e2e::Snapshot(box.start())), "");
    }
}

// The folders above the state folder are followed as any program follows them (/home a link to
// var/home), and a HOME that is unset gives way to the account's home: the run keeps its
// journal there, and -u finds it.
TEST_F(UndoTest, StateFolderFoundAsUsersHaveIt) {
    if (OnWindows()) {
        GTEST_SKIP() << kPosixOnly;
    }
    ASSERT_TRUE(Build({{"a.txt", File("A")}}));
    mkdir(state.Path("var").c_str(), 0755);
    mkdir(state.Path("var/home").c_str(), 0755);
    ASSERT_EQ(symlink("var/home", state.Path("home").c_str()), 0);
    options.environment = {"XDG_STATE_HOME=", "HOME=" + state.Path("home")};
    ASSERT_EQ(Run({"(.*)\\.txt", "\\1.bak"}).out, Lines({R("a.txt", "a.bak")}));
    EXPECT_EQ(e2e::ListingOrder(state.Path("var/home/.local/state/rxmove")).size(), 1u);
    EXPECT_EQ(Run({"-u"}).out, Lines({R("a.bak", "a.txt")}));

    // HOME unset: the user database's home, here a private mount over it so that the test
    // writes nothing in the real one.
    const struct passwd* account = getpwuid(geteuid());
    ASSERT_NE(account, nullptr);
    const std::string home = account->pw_dir;
    const auto unsetHome = [&](const std::vector<std::string>& args) {
        std::vector<std::string> command = {"unshare",
                                            "-m",
                                            "--propagation",
                                            "private",
                                            "sh",
                                            "-c",
                                            "mount --bind \"$1\" \"$2\" || exit 97; shift 2; "
                                            "exec env -u HOME -u XDG_STATE_HOME \"$@\"",
                                            "sh",
                                            state.Path("var/home"),
                                            home};
        const std::vector<std::string> program = e2e::ProgramCommand();
        command.insert(command.end(), program.begin(), program.end());
        command.insert(command.end(), args.begin(), args.end());
        return e2e::RunCommand(command, box.start(), 60, e2e::RunOptions());
    };
    e2e::RemoveTree(state.Path("var/home/.local"));
    const e2e::RunResult run = unsetHome({"(.*)\\.txt", "\\1.bak"});
    if (run.exitStatus == 97 || home.empty() || home == "/") {
        GTEST_SKIP() << "no private mount over the account's home here: " << e2e::Describe(run);
    }
    EXPECT_EQ(run.out, Lines({R("a.txt", "a.bak")}));
    EXPECT_EQ(e2e::ListingOrder(state.Path("var/home/.local/state/rxmove")).size(), 1u);
    EXPECT_EQ(unsetHome({"-u"}).out, Lines({R("a.bak", "a.txt")}));
    EXPECT_EQ(e2e::TreeDifferences({{"a.txt", File("A")}}, e2e::Snapshot(box.start())), "");
}

// A file made after the run under the inode number the run's entry freed is another file, however
// the journal knows its entry: made after the run started (an id from the listing), or last
// modified at another moment (where no birth time holds). The journal is written here with the
// new file's own id, so the reuse is certain rather than the file system's choice.
TEST_F(UndoTest, NewFileUnderTheFreedInodeNumber) {
    if (OnWindows()) {
        GTEST_SKIP() << kPosixOnly;
    }
    Folder start;
    FolderId startId;
    ASSERT_EQ(start.OpenStart(box.start().c_str()), FolderOpen::kOpened);
    ASSERT_TRUE(start.Identify(&startId));
    struct Case {
        const char* what;
        bool newFile;  // the entry at the new name is another file
        bool birthUntold;
        int64_t modifiedBy;  // the recorded modification time, less the file's
    } const cases[] = {
        {"made after the run started, id from the listing", true, false, 0},
        {"no birth time: modified at another moment", true, true, 1},
        {"no birth time: modified when recorded", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::RemoveTree(state.Path("xdg"));
        unlink(box.Start("a").c_str());
        unlink(box.Start("b").c_str());
        setenv("XDG_STATE_HOME", state.Path("xdg").c_str(), 1);
        {
            Journal journal;
            ASSERT_TRUE(journal.Open(startId, start.Born()));
            // The file made after the run started: a coarse clock's tick later.
            usleep(30000);
            std::ofstream(box.Start("b")) << "new";
            EntryStatus b;
            ASSERT_TRUE(start.LookUp("b", &b));
            if (!c.birthUntold && b.born == 0) {
                GTEST_SKIP() << "the file system tells no birth time";
            }
            const EntryIdentity who = {b.id, 0, b.modified - c.modifiedBy, c.birthUntold};
            ASSERT_TRUE(journal.Record(who, 0, "a", 1, 0, "b", 1));
        }
        unsetenv("XDG_STATE_HOME");
        const std::string undo = Run({"-u"}).out;
        if (c.newFile) {
            EXPECT_EQ(undo, Lines({R("b", "a"), E("b")}) + kLeftOne);
            EXPECT_EQ(e2e::TreeDifferences({{"b", File("new")}}, e2e::Snapshot(box.start())), "");
        } else {
            EXPECT_EQ(undo, Lines({R("b", "a")}));
            EXPECT_EQ(e2e::TreeDifferences({{"a", File("new")}}, e2e::Snapshot(box.start())), "");
        }
    }
}

// The preview of a run keeps no journal, and a run without a rename leaves none.
TEST_F(UndoTest, PreviewAndRunsWithoutRenamesKeepNone) {
    ASSERT_TRUE(Build({{"a.txt", File("A")}}));
    EXPECT_EQ(Run({"-n", "(.*)\\.txt", "\\1.bak"}).out,
              Lines({R("a.txt", "a.bak")}) + Closing(1, 0));
    EXPECT_EQ(Run({"(.*)\\.none", "\\1.bak"}).out, "");
    EXPECT_TRUE(OnWindows() || Journals().empty());
    // Neither renamed nor entered a folder: not even the state folder was made.
    struct stat status;
    EXPECT_TRUE(OnWindows() || lstat(state.Path("xdg").c_str(), &status) != 0);
    EXPECT_EQ(Run({"-u"}).out, kNothing);
    EXPECT_EQ(e2e::TreeDifferences({{"a.txt", File("A")}}, e2e::Snapshot(box.start())), "");
}

// Only one word alone is the undo; every other command line keeps its meaning.
TEST_F(UndoTest, CommandLines) {
    const std::string usage =
        "Renames files matching the search regexp with the replace regexp.\n\n"
        "rxmove [-s] \"searchexpression\" \"replaceexpression\"\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } const cases[] = {
        {{"-u"}, kNothing},
        {{"-U"}, kNothing},
        {{"-un"}, kNothing + Closing(0, 0)},
        {{"-Nu"}, kNothing + Closing(0, 0)},
        {{"-uu"}, usage},
        {{"-us"}, usage},
        {{"-unn"}, usage},
        {{"u"}, usage},
        {{"-u", "-n", "x"}, usage},
        {{"-un", "a", "b"}, usage},
        {{"-u", "x"}, Lines({R("-u", "x")})},  // search "-u", replace "x", as before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        e2e::RemoveTree(box.start());
        mkdir(box.start().c_str(), 0755);
        ASSERT_TRUE(Build({{"-u", File("")}}));
        EXPECT_EQ(Run(c.args).out, c.out);
    }
}

// A folder that may not be written cannot move to another folder (its ".." would change): a
// run moved d into sub, and d was then made read-only. -un foresees that its way back fails, as
// -u then finds, by the preview's own checks (run by a user who is not root, whom the mode
// stops).
TEST_F(UndoTest, MovedFolderThatMayNotBeWritten) {
    if (OnWindows()) {
        GTEST_SKIP() << "POSIX modes";
    }
    std::vector<std::string> nobody;
    if (!e2e::UnprivilegedPrefix(&nobody)) {
        GTEST_SKIP() << "tests run as root and neither setpriv nor runuser is installed";
    }
    ASSERT_TRUE(Build({{"sub", Dir()}, {"d", Dir()}, {"d/f", File("F")}}));
    e2e::GiveToNobody(box.root());
    e2e::GiveToNobody(state.path());
    std::vector<std::string> program = nobody;
    const std::vector<std::string> rxmove = e2e::ProgramCommand();
    program.insert(program.end(), rxmove.begin(), rxmove.end());
    const auto run = [&](const std::vector<std::string>& args) {
        return e2e::RunProgramWith(program, args, box.start(), 60, options).out;
    };
    ASSERT_EQ(run({"(d)", "sub/\\1"}), Lines({R("d", "sub/d")}));
    ASSERT_EQ(chmod(box.Start("sub/d").c_str(), 0555), 0);
    const std::string lines = Lines({R("sub/d", "d"), E("sub/d")});
    EXPECT_EQ(run({"-un"}), lines + Closing(0, 1));
    EXPECT_EQ(run({"-u"}), lines + "(1 renames are left to undo: rxmove -u tries them again)\n");
    EXPECT_EQ(e2e::TreeDifferences({{"sub", Dir()}, {"sub/d", Dir()}, {"sub/d/f", File("F")}},
                                   e2e::Snapshot(box.start())),
              "");
}

// Entries that may not change at all (immutable: not even root may rename them or in them): a
// folder that holds the renamed entries, a file and a folder renamed. -un foresees the failures
// that -u meets, and the rest goes back.
TEST_F(UndoTest, ImmutableEntriesForeseen) {
    if (OnWindows()) {
        GTEST_SKIP() << "the immutable attribute of Linux file systems";
    }
    const Tree tree = {{"sub/a.txt", File("A")}, {"sub/d", Dir()}, {"b.txt", File("B")}};
    const char* const locked[] = {"sub", "sub/xa.txt", "sub/xd"};
    for (const char* path : locked) {
        SCOPED_TRACE(path);
        e2e::RemoveTree(box.start());
        mkdir(box.start().c_str(), 0755);
        ASSERT_TRUE(Build(tree));
        ASSERT_EQ(e2e::SplitLines(Run({"-s", "(a|b|d)(.*)", "x\\1\\2"}).out).size(), 3u);
        const std::string entry = box.Start(path);
        const e2e::RunResult lock = e2e::RunCommand({"chattr", "+i", entry}, box.start(), 60);
        if (lock.exitStatus != 0) {
            GTEST_SKIP() << "chattr +i refused here: " << e2e::Describe(lock);
        }
        const e2e::RunResult preview = Run({"-un"});
        const e2e::RunResult undo = Run({"-u"});
        e2e::RunCommand({"chattr", "-i", entry}, box.start(), 60);
        EXPECT_TRUE(e2e::PreviewAgrees(preview, undo));
        EXPECT_NE(undo.out.find(E(std::string(path) == "sub" ? "sub/xa.txt" : path)),
                  std::string::npos)
            << undo.out;
        EXPECT_EQ(undo.out.find(E("xb.txt")), std::string::npos) << undo.out;
        EXPECT_EQ(e2e::Snapshot(box.start()).count("b.txt"), 1u);
    }
}

// Chains of folders, a file renamed in each, under descriptor limits: 600 folders deep at the
// common limit of 1,024, and 30 deep at limits that stop the run on the way down (it writes
// "*** Error entering d" there). The undo holds one chain of folders as the run does, and no
// journal file or folder while it renames, so that it puts back every name the run renamed.
TEST_F(UndoTest, DeepRunUndoneAtTheDescriptorLimit) {
    if (OnWindows()) {
        GTEST_SKIP() << "descriptor limits are POSIX";
    }
    if (access("/usr/bin/prlimit", X_OK) != 0) {
        GTEST_SKIP() << "prlimit is not installed";
    }
    struct Case {
        int levels;
        int limit;
    } const cases[] = {{600, 1024}, {30, 9}, {30, 12}, {30, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.levels) + " levels, " + std::to_string(c.limit) +
                     " descriptors");
        e2e::RemoveTree(box.start());
        mkdir(box.start().c_str(), 0755);
        Tree tree;
        std::string path;
        for (int level = 0; level < c.levels; ++level) {
            path += (level == 0 ? "" : "/") + std::string("d");
            tree[path + "/f"] = File("F");
        }
        ASSERT_TRUE(Build(tree));
        const Tree before = e2e::Snapshot(box.start());
        const std::string limit = std::to_string(c.limit);
        std::vector<std::string> program = {"/usr/bin/prlimit", "--nofile=" + limit + ":" + limit,
                                            "--"};
        const std::vector<std::string> rxmove = e2e::ProgramCommand();
        program.insert(program.end(), rxmove.begin(), rxmove.end());
        const auto run = [&](const std::vector<std::string>& args) {
            return e2e::RunProgramWith(program, args, box.start(), 120, options).out;
        };
        const std::string ran = run({"-s", "(f)", "g"});
        ASSERT_EQ(ran.find("*** Error renaming"), std::string::npos) << ran.substr(0, 2000);
        const size_t renames = e2e::SplitLines(ran).size() -
                               (ran.find("*** Error entering") != std::string::npos ? 1 : 0);
        ASSERT_EQ(renames == static_cast<size_t>(c.levels), c.limit == 1024) << ran;
        const std::string preview = run({"-un"});
        const std::string undo = run({"-u"});
        const std::string closing = Closing(static_cast<int>(renames), 0);
        EXPECT_EQ(undo.find("*** Error"), std::string::npos) << undo.substr(0, 2000);
        EXPECT_TRUE(preview == undo + closing) << "-un foresaw other lines than -u wrote";
        EXPECT_EQ(e2e::Abbreviated(e2e::TreeDifferences(before, e2e::Snapshot(box.start()))), "");
    }
}

// A run killed between a record and its rename leaves a record of a rename that never happened:
// the entry is still at its old place (as after "mv a.bak a"). Passed over in silence, by -un
// and -u alike; the others go back.
TEST_F(UndoTest, RenameThatNeverHappenedPassedOver) {
    ASSERT_TRUE(Build({{"a", File("A")}, {"b", File("B")}, {"d", Dir()}, {"d/e", File("E")}}));
    const e2e::RunResult run = Run({"(.*)", "\\1.bak"});
    ASSERT_EQ(e2e::SplitLines(run.out).size(), 3u);
    ASSERT_EQ(rename(box.Start("a.bak").c_str(), box.Start("a").c_str()), 0);
    ASSERT_EQ(rename(box.Start("d.bak").c_str(), box.Start("d").c_str()), 0);
    const std::string lines = Lines({R("b.bak", "b")});
    EXPECT_EQ(Run({"-un"}).out, lines + Closing(1, 0));
    EXPECT_EQ(Run({"-u"}).out, lines);
    EXPECT_EQ(
        e2e::TreeDifferences({{"a", File("A")}, {"b", File("B")}, {"d", Dir()}, {"d/e", File("E")}},
                             e2e::Snapshot(box.start())),
        "");
}

// Runs killed at random moments: -u puts back every entry the run moved, whatever it had done.
TEST_F(UndoTest, KilledRunsUndoneWhole) {
    const char* seedText = std::getenv("RXMOVE_TEST_SEED");
    const unsigned seed = seedText != nullptr && seedText[0] != '\0'
                              ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                              : std::random_device()();
    std::mt19937 random(seed);
    const int kFiles = 3000;
    Tree tree = {{"moved", Dir()}};
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.txt", i);
        tree[name] = File(name);
    }
    int killed = 0;
    for (int i = 0; i < 6; ++i) {
        e2e::RemoveTree(box.start());
        mkdir(box.start().c_str(), 0755);
        ASSERT_TRUE(Build(tree));
        const std::vector<std::string> args =
            i % 2 == 0 ? std::vector<std::string>{"(.*)\\.txt", "\\1.bak"}
                       : std::vector<std::string>{"(.*)\\.txt", "moved/\\1.bak"};
        e2e::RunOptions kill = options;
        kill.signal = SIGKILL;
        kill.signalAfterLines = random() % (kFiles * 2 / 3);
        kill.signalDelaySeconds = static_cast<double>(random() % 1000) * 1e-6;
        SCOPED_TRACE("RXMOVE_TEST_SEED=" + std::to_string(seed) + ", run " + std::to_string(i) +
                     ": killed after " + std::to_string(kill.signalAfterLines) + " lines");
        const e2e::RunResult run = e2e::RunProgram(args, box.start(), 60, kill);
        killed += run.signal == SIGKILL ? 1 : 0;
        const e2e::RunResult undo = Run({"-u"});
        EXPECT_EQ(undo.out.find("*** Error"), std::string::npos) << Printable(undo.out);
        EXPECT_EQ(e2e::Abbreviated(e2e::TreeDifferences(tree, e2e::Snapshot(box.start()))), "");
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_GE(killed, 4) << "most runs ended before the signal: they tested nothing";
}

}  // namespace
