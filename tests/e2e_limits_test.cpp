// e2e_limits_test.cpp -- end-to-end cases where the walk meets mounts, the process's own limits,
// folders it may list but not search, a terminal, and a search expression that does not compile:
// each case is run and previewed on identical copies (root/start beside root/outside, see
// tests/support/e2e_sandbox.h), the run's lines and tree checked, the preview's lines compared
// with the run's, and neither may touch anything outside start. POSIX only; mounts are made in a
// private mount namespace (unshare), so none outlives its case.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "e2e_sandbox.h"
#include "e2e_table.h"
#include "preview_check.h"

namespace {

using e2e::Dir;
using e2e::File;
using e2e::LockedDir;
using e2e::Platform;
using e2e::Printable;
using e2e::Tree;

// The report line and the error line, without their newline.
const auto R = e2e::ReportLine;
const auto E = e2e::ErrorLine;

struct Case {
    const char* id;
    Tree before;                     // below start
    std::string mounts;              // shell commands run as root before rxmove in a private
                                     // mount namespace, in a scratch folder ($SCRATCH) beside
                                     // neither copy; $ROOT is the copy's root; "" for none
    std::vector<std::string> args;   // the run's; the preview puts "-n" before the expressions
    std::vector<std::string> lines;  // the run's, in any order
    Tree after;                      // start after the run (parents added); empty: as before
    int freeDescriptors = -1;        // descriptors left free to rxmove at its start, -1: any
    bool asNobody = false;           // both run as an unprivileged user
    bool onTerminal = false;         // standard output a pseudo-terminal
    // What the preview cannot foresee (the manual page's list): its lines are then the run's
    // report lines without their error lines, counted as renames.
    bool previewMisses = false;
    bool doesNotCompile = false;  // the search expression does not compile
};

// The overlay's lower folder d, renamed without redirect_dir: the kernel answers EXDEV.
const char kOverlay[] =
    "mkdir -p lower/d upper work && : > lower/d/f && "
    "mount -t overlay overlay -o lowerdir=$SCRATCH/lower,upperdir=$SCRATCH/upper,"
    "workdir=$SCRATCH/work,redirect_dir=off $ROOT/start/ov";

const Case kCases[] = {
    // A bind mount of start's parent inside start: the walk never enters it, and no new name
    // passes through it; everything above start stays as it was.
    {"AncestorBindMountIsNotWalked",
     {{"in.txt", File("I")}, {"m", Dir()}, {"sub/s.txt", File("S")}},
     "mount --bind $ROOT $ROOT/start/m",
     {"-s", "(.*)\\.txt", "\\1.bak"},
     {R("in.txt", "in.bak"), R("s.txt", "s.bak")},
     {{"in.bak", File("I")}, {"m", Dir()}, {"sub/s.bak", File("S")}}},
    {"AncestorBindMountIsNoWayOut",
     {{"in.txt", File("I")}, {"m", Dir()}},
     "mount --bind $ROOT $ROOT/start/m",
     {"(in)\\.txt", "m/\\1.x"},
     {R("in.txt", "m/in.x"), E("in.txt")}},
    // Mount points: a renamed mount point (EBUSY), a move into a bind mount of the same device
    // (EXDEV with equal st_dev), a bind-mounted file renamed (EBUSY).
    {"MountPointRenamed",
     {{"mp", Dir()}, {"f", File("F")}},
     "mount -t tmpfs none $ROOT/start/mp",
     {"(mp|f)", "\\1.x"},
     {R("mp", "mp.x"), E("mp"), R("f", "f.x")},
     {{"mp", Dir()}, {"f.x", File("F")}}},
    {"MoveIntoABindMountOfTheSameDevice",
     {{"f", File("F")}, {"b", Dir()}, {"x/g", File("G")}},
     "mount --bind $ROOT/start/x $ROOT/start/b",
     {"(f)", "b/\\1"},
     {R("f", "b/f"), E("f")}},
    {"BindMountedFileRenamed",
     {{"bf", File("B")}, {"g", File("G")}},
     "mount --bind $ROOT/start/g $ROOT/start/bf",
     {"(bf)", "\\1.x"},
     {R("bf", "bf.x"), E("bf")}},
    {"OverlayLowerFolderWithoutRedirectDir",
     {{"ov", Dir()}},
     kOverlay,
     {"-s", "(d)", "\\1x"},
     {R("d", "dx"), E("d")},
     {},
     -1,
     false,
     false,
     true},
    // The process's own limits at the start folder: with one descriptor free the folder opens
    // but cannot be listed, which is said.
    {"StartFolderAtOneFreeDescriptor",
     {{"a.txt", File("A")}},
     "",
     {"(.*)\\.txt", "\\1.bak"},
     {"*** Error entering ."},
     {},
     1},
    // A folder that may be listed but not searched: each matching entry gets its report line and
    // its error line.
    {"FolderListedButNotSearched",
     {{"d", LockedDir(0600)},
      {"d/a.txt", File("A")},
      {"d/b.txt", File("B")},
      {"d/c.txt", File("C")},
      {"d/e", Dir()},
      {"z.txt", File("Z")}},
     "",
     {"-s", "(.*)\\.txt", "\\1.bak"},
     {R("a.txt", "a.bak"), E("a.txt"), R("b.txt", "b.bak"), E("b.txt"), R("c.txt", "c.bak"),
      E("c.txt"), R("z.txt", "z.bak")},
     {{"d/a.txt", File("A")},
      {"d/b.txt", File("B")},
      {"d/c.txt", File("C")},
      {"d/e", Dir()},
      {"z.bak", File("Z")}},
     -1,
     true},
    // C1 controls on a terminal: CSI as a lone byte and as UTF-8 (c2 9b), NEL (c2 85), a lone
    // 0x80; letters of UTF-8 (e9 alone is no UTF-8 and no control) stay as they are.
    {"C1ControlsOnATerminal",
     {{"a\x9b"
       "31m.txt",
       File("1")},
      {"b\xc2\x9b"
       "31m.txt",
       File("2")},
      {"c\xc2\x85.txt", File("3")},
      {"d\x80.txt", File("4")},
      {"e\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80.txt", File("5")},
      {"f\xe9\xa0.txt", File("6")},
      {"g\xe2\x82.txt", File("7")}},
     "",
     {"(.)(.*)\\.txt", "\\1\\2.bak"},
     {R("a?31m.txt", "a?31m.bak"), R("b?31m.txt", "b?31m.bak"), R("c?.txt", "c?.bak"),
      R("d?.txt", "d?.bak"),
      R("e\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80.txt", "e\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80.bak"),
      R("f\xe9\xa0.txt", "f\xe9\xa0.bak"), R("g\xe2?.txt", "g\xe2?.bak")},
     {{"a\x9b"
       "31m.bak",
       File("1")},
      {"b\xc2\x9b"
       "31m.bak",
       File("2")},
      {"c\xc2\x85.bak", File("3")},
      {"d\x80.bak", File("4")},
      {"e\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80.bak", File("5")},
      {"f\xe9\xa0.bak", File("6")},
      {"g\xe2\x82.bak", File("7")}},
     -1,
     false,
     true},
    // The run says nothing of a search expression that does not compile; the preview's closing
    // line says it.
    {"SearchExpressionThatDoesNotCompile",
     {{"(a", File("A")}, {"sub/(a", File("B")}},
     "",
     {"-s", "(a", "b"},
     {},
     {},
     -1,
     false,
     false,
     false,
     true},
};

void PrintTo(const Case& c, std::ostream* stream) {
    *stream << c.id;
}

class LimitsTable : public ::testing::TestWithParam<Case> {};

// Runs c in box with the preview's arguments or the run's; answers the result, or why the case
// cannot run here in *skip.
e2e::RunResult RunIn(const Case& c, const e2e::Sandbox& box, bool preview, std::string* skip) {
    std::vector<std::string> command;
    e2e::TempDir scratch;
    if (!c.mounts.empty()) {
        command = {"unshare",
                   "-m",
                   "--propagation",
                   "private",
                   "sh",
                   "-c",
                   "cd \"$SCRATCH\" && { " + c.mounts +
                       "; } || exit 97; cd \"$ROOT/start\" && "
                       "exec \"$@\"",
                   "sh"};
    }
    if (c.freeDescriptors >= 0) {
        // Standard input, output and error open, every other descriptor closed.
        const std::string limit = std::to_string(3 + c.freeDescriptors);
        command.insert(command.end(),
                       {"sh", "-c", "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && exec \"$@\"", "sh",
                        "prlimit", "--nofile=" + limit + ":" + limit, "--"});
    }
    std::vector<std::string> prefix;
    if (c.asNobody) {
        e2e::UnprivilegedPrefix(&prefix);
        command.insert(command.end(), prefix.begin(), prefix.end());
    }
    const std::vector<std::string> program = e2e::ProgramCommand();
    command.insert(command.end(), program.begin(), program.end());
    const std::vector<std::string> args = preview ? e2e::PreviewArguments(c.args) : c.args;
    command.insert(command.end(), args.begin(), args.end());
    e2e::RunOptions options;
    options.environment = {"ROOT=" + box.root(), "SCRATCH=" + scratch.path()};
    if (c.onTerminal) {
        options.output = e2e::RunOptions::Output::kTerminal;
    }
    e2e::RunResult result = e2e::RunCommand(command, box.start(), 60, options);
    if (!c.mounts.empty() && result.exitStatus == 97) {
        *skip = "this machine refuses the mounts: " + Printable(result.err);
    }
    return result;
}

TEST_P(LimitsTable, RunAndPreview) {
    const Case& c = GetParam();
    if (e2e::TargetPlatform() == Platform::kWindows) {
        GTEST_SKIP() << "mounts, descriptor limits, modes and terminals of the POSIX build";
    }
    if (!c.mounts.empty() && geteuid() != 0) {
        GTEST_SKIP() << "mounts need root";
    }
    std::vector<std::string> prefix;
    if (c.asNobody && !e2e::UnprivilegedPrefix(&prefix)) {
        GTEST_SKIP() << "tests run as root and neither setpriv nor runuser is installed";
    }
    // Two identical copies: one previewed, one renamed.
    std::unique_ptr<e2e::Sandbox> boxes[2] = {std::make_unique<e2e::Sandbox>(),
                                              std::make_unique<e2e::Sandbox>()};
    for (const auto& box : boxes) {
        ASSERT_TRUE(box->ok());
        std::string error;
        ASSERT_TRUE(e2e::BuildTree(box->start(), c.before, &error)) << error;
        if (c.asNobody) {
            ASSERT_EQ(chmod(box->root().c_str(), 0755), 0);
            if (!prefix.empty()) {
                e2e::GiveToNobody(box->start());
            }
        }
    }
    const e2e::Sandbox& previewed = *boxes[0];
    const e2e::Sandbox& renamed = *boxes[1];
    const e2e::MetadataTree before = e2e::MetadataSnapshot(previewed.start());
    const Tree beforeTree = e2e::Snapshot(renamed.start());
    std::string skip;
    const e2e::RunResult preview = RunIn(c, previewed, true, &skip);
    const e2e::RunResult run = RunIn(c, renamed, false, &skip);
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }

    // The run: its lines, its tree, nothing outside.
    ASSERT_TRUE(run.started && !run.timedOut && run.signal == 0 && run.exitStatus == 0 &&
                run.err.empty())
        << e2e::Describe(run);
    std::vector<std::string> lines = e2e::SplitLines(run.out);
    std::vector<std::string> wanted = c.lines;
    std::sort(lines.begin(), lines.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(e2e::ListedLines(lines), e2e::ListedLines(wanted));
    const Tree after = c.after.empty() ? beforeTree : e2e::WithParents(c.after);
    EXPECT_EQ(e2e::TreeDifferences(after, e2e::Snapshot(renamed.start())), "");
    EXPECT_EQ(renamed.OutsideChanges(), "") << "outside start, after the run";

    // The preview: the run's lines and nothing changed.
    if (c.previewMisses) {
        std::string expected;
        e2e::RenameCounts counts;
        for (const std::string& line : e2e::SplitLines(run.out)) {
            if (line.rfind(E(""), 0) != 0) {
                expected += line + "\n";
                ++counts.renamed;
            }
        }
        EXPECT_EQ(Printable(preview.out), Printable(expected + e2e::ClosingLine(counts) + "\n"));
    } else {
        EXPECT_TRUE(e2e::PreviewAgrees(preview, run));
    }
    if (c.doesNotCompile) {
        EXPECT_EQ(Printable(preview.out), Printable(std::string(e2e::kNotCompilingLine) + "\n"));
    } else {
        EXPECT_EQ(preview.out.find(e2e::kNotCompilingLine), std::string::npos);
    }
    EXPECT_EQ(e2e::MetadataDifferences(before, e2e::MetadataSnapshot(previewed.start())), "");
    EXPECT_EQ(previewed.OutsideChanges(), "") << "outside start, after the preview";
}

INSTANTIATE_TEST_SUITE_P(Limits, LimitsTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.id);
                         });

// On a file system that drops the dots at the end of a name (vfat, exFAT; here the tests' FUSE
// file system in that mode), a rename to "../t1/xa." makes the entry "xa", which the same
// expression matches again when the walk lists t1: it is known there by its device and inode,
// and renamed once. Run and preview on two copies side by side on that file system.
TEST(TrailingDots, EntryMovedUnderAStoredNameIsRenamedOnce) {
    if (e2e::TargetPlatform() == Platform::kWindows) {
        GTEST_SKIP() << "the FUSE file system is mounted for the native build";
    }
    e2e::TrailingDotsFolder folder;
    if (folder.path().empty()) {
        GTEST_SKIP() << "no file system that drops trailing dots here: " << folder.why();
    }
    // The entries move into a folder that the walk lists after w, so that it meets them there (w is
    // made last: tmpfs lists the newest entry first).
    Tree before = {{"w/a", File("A")}, {"w/b.", File("B")}};
    for (int k = 0; k < 32; ++k) {
        before["t" + std::to_string(k)] = Dir();
    }
    for (const char* copy : {"preview", "run", "sibling"}) {
        ASSERT_EQ(mkdir((folder.path() + "/" + copy).c_str(), 0755), 0);
        std::string error;
        ASSERT_TRUE(e2e::BuildTree(folder.path() + "/" + copy, before, &error)) << error;
    }
    std::string later;
    for (int k = 0; k < 32 && later.empty(); ++k) {
        const std::string z = "t" + std::to_string(k);
        bool afterW = true;
        for (const char* copy : {"preview", "run"}) {
            const std::vector<std::string> order = e2e::ListingOrder(folder.path() + "/" + copy);
            afterW = afterW && std::find(order.begin(), order.end(), "w") <
                                   std::find(order.begin(), order.end(), z);
        }
        later = afterW ? z : "";
    }
    if (later.empty()) {
        GTEST_SKIP() << "every t folder is listed before w";
    }
    const std::string sibling = folder.path() + "/sibling";
    const Tree siblingTree = e2e::Snapshot(sibling);
    const e2e::MetadataTree untouched = e2e::MetadataSnapshot(folder.path() + "/preview");
    const std::vector<std::string> args = {"-s", "(x*)(a|b)", "../" + later + "/x\\1\\2."};
    const e2e::RunResult preview =
        e2e::RunProgram(e2e::PreviewArguments(args), folder.path() + "/preview", 60);
    const e2e::RunResult run = e2e::RunProgram(args, folder.path() + "/run", 60);
    std::vector<std::string> lines = e2e::SplitLines(run.out);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(e2e::ListedLines(lines),
              e2e::ListedLines({R("a", "../" + later + "/xa."), R("b", "../" + later + "/xb.")}))
        << e2e::Describe(run);
    Tree after = before;
    after.erase("w/a");
    after.erase("w/b.");
    after["w"] = Dir();
    after[later + "/xa"] = File("A");
    after[later + "/xb"] = File("B");
    EXPECT_EQ(e2e::TreeDifferences(e2e::WithParents(after), e2e::Snapshot(folder.path() + "/run")),
              "");
    EXPECT_TRUE(e2e::PreviewAgrees(preview, run));
    EXPECT_EQ(
        e2e::MetadataDifferences(untouched, e2e::MetadataSnapshot(folder.path() + "/preview")), "");
    EXPECT_EQ(e2e::TreeDifferences(siblingTree, e2e::Snapshot(sibling)), "");
}

}  // namespace
