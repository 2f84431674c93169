// e2e_undo_mounts_test.cpp -- rxmove -u where users really run it: overlayfs (the upper layer on
// the same file system and on tmpfs), a state file system that fills up, a file size limit, a
// read-only state folder, a file system that tells no birth time, two undos at once. The mounts
// are made in a private mount namespace of the test process (each test runs in a process of its
// own), so none outlives it; a case skips, saying why, where the system refuses them. POSIX only.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "e2e_sandbox.h"
#include "preview_check.h"

namespace {

using e2e::Dir;
using e2e::File;
using e2e::Tree;

const auto R = e2e::ReportLine;
const auto E = e2e::ErrorLine;
const char kIncomplete[] = "(the journal is incomplete: it lost the last ";

// Enters a private mount namespace once; answers why not, or "".
std::string PrivateMounts() {
    static std::string refused = [] {
        if (e2e::TargetPlatform() == e2e::Platform::kWindows) {
            return std::string("the mounts of Linux");
        }
        if (unshare(CLONE_NEWNS) != 0) {
            return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        }
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("a private /: ") + std::strerror(errno);
        }
        return std::string();
    }();
    return refused;
}

std::string Mount(const std::string& source, const std::string& target, const char* type,
                  unsigned long flags, const std::string& data) {
    mkdir(target.c_str(), 0755);
    return mount(source.c_str(), target.c_str(), type, flags, data.c_str()) == 0
               ? std::string()
               : std::string("mount ") + type + " on " + target + ": " + std::strerror(errno);
}

class UndoMountsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string refused = PrivateMounts();
        if (!refused.empty()) {
            GTEST_SKIP() << "no private mount namespace: " << refused;
        }
        ASSERT_FALSE(temp.path().empty());
        mkdir(temp.Path("xdg").c_str(), 0700);
        options.environment = {"XDG_STATE_HOME=" + temp.Path("xdg"), "HOME=" + temp.Path("home")};
    }
    void TearDown() override {
        for (auto mounted = mounts.rbegin(); mounted != mounts.rend(); ++mounted) {
            umount2(mounted->c_str(), MNT_DETACH);
        }
    }
    // Mounts, or skips the test with the reason.
    bool MountOrSkip(const std::string& source, const std::string& target, const char* type,
                     unsigned long flags = 0, const std::string& data = "") {
        const std::string problem = Mount(source, target, type, flags, data);
        if (problem.empty()) {
            mounts.push_back(target);
        }
        return problem.empty();
    }
    e2e::RunResult Run(const std::vector<std::string>& args, const std::string& folder) {
        return e2e::RunProgram(args, folder, 60, options);
    }
    // Builds tree in folder; false with a failure when it could not.
    bool Build(const std::string& folder, const Tree& tree) {
        std::string error;
        mkdir(folder.c_str(), 0755);
        EXPECT_TRUE(e2e::BuildTree(folder, tree, &error)) << error;
        return error.empty();
    }
    std::vector<std::string> Journals() { return e2e::ListingOrder(temp.Path("xdg/rxmove")); }
    // Mounts a fresh ext4 of inodeSize-byte inodes at temp/disk; answers why not, or "".
    std::string MountExt4(int inodeSize) {
        const std::string image = temp.Path("ext4.img");
        const e2e::RunResult made = e2e::RunCommand(
            {"sh", "-c", "truncate -s 16M \"$0\" && mkfs.ext4 -q -F -I \"$1\" \"$0\"", image,
             std::to_string(inodeSize)},
            temp.path(), 60);
        if (made.exitStatus != 0) {
            return "no mkfs.ext4: " + e2e::Describe(made);
        }
        const std::string disk = temp.Path("disk");
        mkdir(disk.c_str(), 0755);
        const e2e::RunResult mounted =
            e2e::RunCommand({"mount", "-o", "loop", image, disk}, temp.path(), 60);
        if (mounted.exitStatus != 0) {
            return "no loop mount: " + e2e::Describe(mounted);
        }
        mounts.push_back(disk);
        return "";
    }

    e2e::TempDir temp;
    e2e::RunOptions options;
    std::vector<std::string> mounts;
};

// On overlayfs the first change below a folder copies it up from the lower layer: birth times
// are made anew, and with the upper layer on tmpfs a file reports tmpfs's device rather than its
// folder's. The run's journal is still this folder's, and every entry goes back.
TEST_F(UndoMountsTest, OverlayUpperOnTheSameFileSystemAndOnTmpfs) {
    const Tree tree = {{"a.txt", File("A")},
                       {"b.txt", File("B")},
                       {"sub/c.txt", File("C")},
                       {"sub/deep/d.txt", File("D")},
                       {"sub/deep/e", Dir()}};
    for (const bool upperOnTmpfs : {false, true}) {
        SCOPED_TRACE(upperOnTmpfs ? "upper layer on tmpfs" : "upper layer on the same system");
        const std::string case_ = temp.Path(upperOnTmpfs ? "tmpfs" : "same");
        mkdir(case_.c_str(), 0755);
        mkdir((case_ + "/lower").c_str(), 0755);
        ASSERT_TRUE(Build(case_ + "/lower/start", tree));
        std::string layers = case_;
        if (upperOnTmpfs) {
            ASSERT_TRUE(MountOrSkip("none", case_ + "/t", "tmpfs")) << "tmpfs refused";
            layers = case_ + "/t";
        }
        mkdir((layers + "/upper").c_str(), 0755);
        mkdir((layers + "/work").c_str(), 0755);
        if (!MountOrSkip("overlay", case_ + "/merged", "overlay", 0,
                         "lowerdir=" + case_ + "/lower,upperdir=" + layers +
                             "/upper,workdir=" + layers + "/work")) {
            GTEST_SKIP() << Mount("overlay", case_ + "/merged", "overlay", 0, "");
        }
        const std::string start = case_ + "/merged/start";
        const Tree before = e2e::Snapshot(start);
        const std::vector<std::string> runs[] = {
            {"-s", "(.*)\\.txt", "\\1.bak"},
            {"-s", "(c|d)\\.bak", "../\\1.up"},
            {"-s", "(.*)\\.(bak|up)", "x\\1.\\2"},
        };
        for (const auto& args : runs) {
            ASSERT_EQ(Run(args, start).out.find("*** Error"), std::string::npos);
        }
        for (size_t i = 0; i < std::size(runs); ++i) {
            const e2e::RunResult preview = Run({"-un"}, start);
            const e2e::RunResult undo = Run({"-u"}, start);
            EXPECT_EQ(undo.out.find("(nothing"), std::string::npos) << undo.out;
            EXPECT_EQ(undo.out.find("*** Error"), std::string::npos) << undo.out;
            EXPECT_EQ(preview.out.substr(0, undo.out.size()), undo.out);
        }
        EXPECT_EQ(e2e::TreeDifferences(before, e2e::Snapshot(start)), "");
    }
}

// A state file system that fills up (a small tmpfs) and a file size limit cut the journal short:
// the run goes on and renames every entry, the journal counts the renames it lost, and -un and
// -u say so first, then put back what it holds.
TEST_F(UndoMountsTest, JournalCutShortByAFullDiskOrASizeLimit) {
    const int kFiles = 3000;
    Tree tree;
    const std::string padding(100, 'p');
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%04d", i);
        tree[padding + name + ".txt"] = File(name);
    }
    struct Case {
        const char* what;
        bool fullDisk;
    } const cases[] = {{"a full state file system", true}, {"a file size limit", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string start = temp.Path(c.fullDisk ? "full" : "capped");
        ASSERT_TRUE(Build(start, tree));
        e2e::RemoveTree(temp.Path("xdg/rxmove"));
        std::vector<std::string> command = e2e::ProgramCommand();
        if (c.fullDisk) {
            ASSERT_TRUE(MountOrSkip("none", temp.Path("xdg"), "tmpfs", 0, "size=256k,mode=0700"))
                << "tmpfs refused";
        } else {
            command.insert(command.begin(), {"prlimit", "--fsize=200000", "--"});
        }
        command.insert(command.end(), {"(.*)\\.txt", "\\1.bak"});
        const e2e::RunResult run = e2e::RunCommand(command, start, 60, options);
        ASSERT_EQ(run.signal, 0) << e2e::Describe(run);
        ASSERT_EQ(e2e::SplitLines(run.out).size(), static_cast<size_t>(kFiles))
            << "the run renamed every entry";
        ASSERT_EQ(run.out.find("*** Error"), std::string::npos);

        const std::vector<std::string> preview = e2e::SplitLines(Run({"-un"}, start).out);
        const std::vector<std::string> undo = e2e::SplitLines(Run({"-u"}, start).out);
        ASSERT_GE(undo.size(), 2u);
        ASSERT_EQ(undo[0].rfind(kIncomplete, 0), 0u) << undo[0];
        EXPECT_EQ(preview.at(0), undo[0]);
        const long lost = std::strtol(undo[0].c_str() + std::strlen(kIncomplete), nullptr, 10);
        EXPECT_GT(lost, 0);
        EXPECT_EQ(static_cast<long>(undo.size() - 1) + lost, kFiles) << undo[0];
        EXPECT_EQ(std::count_if(undo.begin(), undo.end(),
                                [](const std::string& line) { return line.rfind("***", 0) == 0; }),
                  0);
        // What the journal held is back; the lost renames stay as the run made them.
        long back = 0;
        long stayed = 0;
        for (const auto& entry : e2e::Snapshot(start)) {
            const bool txt = entry.first.size() > 4 &&
                             entry.first.compare(entry.first.size() - 4, 4, ".txt") == 0;
            (txt ? back : stayed) += 1;
        }
        EXPECT_EQ(back, kFiles - lost);
        EXPECT_EQ(stayed, lost);
        EXPECT_EQ(Run({"-u"}, start).out, "(nothing to undo in this folder)\n");
        if (c.fullDisk) {
            umount2(temp.Path("xdg").c_str(), MNT_DETACH);
            mounts.pop_back();
        }
    }
}

// A read-only state folder: -un reads the journal as it stands; -u says it cannot mark the run
// and changes nothing; -n says the run would keep no journal.
TEST_F(UndoMountsTest, ReadOnlyStateFolder) {
    const std::string start = temp.Path("start");
    ASSERT_TRUE(Build(start, {{"a.txt", File("A")}}));
    ASSERT_EQ(Run({"(.*)\\.txt", "\\1.bak"}, start).out, e2e::Lines({R("a.txt", "a.bak")}));
    const std::string folder = temp.Path("xdg/rxmove");
    ASSERT_TRUE(MountOrSkip(folder, folder, nullptr, MS_BIND)) << "bind mount refused";
    ASSERT_EQ(
        mount(folder.c_str(), folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
        0)
        << std::strerror(errno);
    EXPECT_EQ(Run({"-un"}, start).out,
              e2e::Lines({R("a.bak", "a.txt")}) + e2e::ClosingLine({1, 0}) + "\n");
    const std::string undo = Run({"-u"}, start).out;
    EXPECT_EQ(undo, "(nothing was undone: the journal cannot be marked, its folder is read-only: " +
                        Journals().at(0) + ")\n");
    EXPECT_EQ(Run({"-n", "(.*)\\.bak", "\\1.txt"}, start).out,
              e2e::Lines({R("a.bak", "a.txt")}) + e2e::ClosingLine({1, 0}) + "\n" +
                  "(no journal would be kept for rxmove -u: the state folder's rxmove folder may "
                  "not be written)\n");
    EXPECT_EQ(e2e::TreeDifferences({{"a.bak", File("A")}}, e2e::Snapshot(start)), "");
}

// Where the file system tells no birth time (ext4 with 128-byte inodes), a file made after the
// run under the inode number the run's file freed is another file: its modification time tells.
TEST_F(UndoMountsTest, InodeReusedWhereNoBirthTimeIsTold) {
    const std::string refused = MountExt4(128);
    if (!refused.empty()) {
        GTEST_SKIP() << refused;
    }
    const std::string disk = temp.Path("disk");
    const std::string start = disk + "/start";
    ASSERT_TRUE(Build(start, {{"a.txt", File("A")}, {"b.txt", File("B")}}));
    // Files made long before the run, as files usually are.
    for (const char* name : {"a.txt", "b.txt"}) {
        const struct utimbuf old = {1500000000, 1500000000};
        ASSERT_EQ(utime((start + "/" + name).c_str(), &old), 0);
    }
    struct stat status;
    ASSERT_EQ(stat(start.c_str(), &status), 0);
    ASSERT_EQ(Run({"(a|b)\\.txt", "\\1.bak"}, start).out.find("***"), std::string::npos);
    ASSERT_EQ(stat((start + "/a.bak").c_str(), &status), 0);
    const ino_t freed = status.st_ino;
    ASSERT_EQ(unlink((start + "/a.bak").c_str()), 0);
    FILE* file = std::fopen((start + "/a.bak").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("new", file);
    std::fclose(file);
    ASSERT_EQ(stat((start + "/a.bak").c_str(), &status), 0);
    if (status.st_ino != freed) {
        GTEST_SKIP() << "ext4 gave the new file another inode";
    }
    const std::string undo = Run({"-u"}, start).out;
    EXPECT_NE(undo.find(e2e::Lines({R("a.bak", "a.txt"), E("a.bak")})), std::string::npos) << undo;
    EXPECT_NE(undo.find(e2e::Lines({R("b.bak", "b.txt")})), std::string::npos) << undo;
    EXPECT_EQ(
        e2e::TreeDifferences({{"a.bak", File("new")}, {"b.txt", File("B")}}, e2e::Snapshot(start)),
        "");
}

// The start folder removed and made again under the same inode number and at the same path
// (ext4 gives a freed inode to the next folder made near it): another folder, which its birth
// time tells, or where no birth time is told (128-byte inodes) its generation number, and no run
// of its own.
TEST_F(UndoMountsTest, StartFolderMadeAgainUnderTheSameInode) {
    for (const int inodeSize : {256, 128}) {
        SCOPED_TRACE("ext4 of " + std::to_string(inodeSize) + "-byte inodes");
        for (const std::string& mounted : mounts) {
            umount2(mounted.c_str(), MNT_DETACH);
        }
        mounts.clear();
        e2e::RemoveTree(temp.Path("xdg/rxmove"));  // the loop device's number comes again
        const std::string refused = MountExt4(inodeSize);
        if (!refused.empty()) {
            GTEST_SKIP() << refused;
        }
        // Below the root ext4 keeps a folder near its parent.
        mkdir(temp.Path("disk/p").c_str(), 0755);
        const std::string start = temp.Path("disk/p/start");
        ASSERT_TRUE(Build(start, {{"a", File("A")}}));
        ASSERT_EQ(Run({"a", "b"}, start).out, e2e::Lines({R("a", "b")}));
        struct stat before;
        struct stat after;
        ASSERT_EQ(stat(start.c_str(), &before), 0);
        ASSERT_EQ(rename((start + "/b").c_str(), temp.Path("disk/b").c_str()), 0);
        ASSERT_EQ(rmdir(start.c_str()), 0);
        ASSERT_EQ(mkdir(start.c_str(), 0755), 0);
        ASSERT_EQ(stat(start.c_str(), &after), 0);
        if (after.st_ino != before.st_ino) {
            GTEST_SKIP() << "ext4 gave the new folder another inode";
        }
        ASSERT_EQ(rename(temp.Path("disk/b").c_str(), (start + "/b").c_str()), 0);
        EXPECT_EQ(Run({"-u"}, start).out, "(nothing to undo in this folder)\n");
        EXPECT_EQ(e2e::TreeDifferences({{"b", File("A")}}, e2e::Snapshot(start)), "");
    }
}

// One undo at a time: while another holds the journal, -u says so and changes nothing; two
// started at once put the run back once, without a false error line.
TEST_F(UndoMountsTest, TwoUndosAtOnce) {
    const std::string start = temp.Path("start");
    Tree tree;
    for (int i = 0; i < 2000; ++i) {
        tree["f" + std::to_string(i)] = File("x");
    }
    ASSERT_TRUE(Build(start, tree));
    ASSERT_EQ(Run({"f(.*)", "g\\1"}, start).exitStatus, 0);
    ASSERT_EQ(Journals().size(), 1u);
    {
        const int held = open(temp.Path("xdg/rxmove/" + Journals()[0]).c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        EXPECT_EQ(Run({"-u"}, start).out,
                  "(nothing was undone: another rxmove -u is undoing this folder's last run)\n");
        close(held);
    }
    // An undo holds the lock of its start folder while it works, as another one would.
    {
        const int held = open(start.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        EXPECT_EQ(Run({"-u"}, start).out,
                  "(nothing was undone: another rxmove -u is undoing this folder's last run)\n");
        close(held);
    }
    const std::vector<std::string> program = e2e::ProgramCommand();
    std::string words;
    for (const std::string& word : program) {
        words += " '" + word + "'";
    }
    const e2e::RunResult both =
        e2e::RunCommand({"sh", "-c",
                         words + " -u > \"$0/one\" & " + words +
                             " -u > \"$0/two\"; wait; cat \"$0/one\" \"$0/two\"",
                         temp.path()},
                        start, 60, options);
    EXPECT_EQ(both.out.find("*** Error"), std::string::npos);
    EXPECT_EQ(e2e::SplitLines(both.out).size(), 2001u) << "one undo of 2,000 renames and one line";
    EXPECT_EQ(e2e::TreeDifferences(e2e::WithParents(tree), e2e::Snapshot(start)), "");
}

}  // namespace
