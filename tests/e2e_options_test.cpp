// e2e_options_test.cpp -- end-to-end cases of the option letters beside -s and -n: -a (all or
// nothing), -e (hidden entries left alone), -f and -d (files or folders only), -p (places), and
// --help and --version; each case's preview beside its run; the -a run that a racer makes fail
// half-way (tests/support/syscall_shim.c takes the k-th new name), killed half-way, or kept from
// its journal. The program comes from RXMOVE_COMMAND; RXMOVE_PLATFORM=windows selects the Windows
// column.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "e2e_sandbox.h"
#include "e2e_table.h"
#include "preview_check.h"

namespace {

using e2e::Dir;
using e2e::Expectation;
using e2e::File;
using e2e::Link;
using e2e::Platform;
using e2e::Renames;
using e2e::SameAsPosix;
using e2e::Skip;
using e2e::Tree;
using e2e::Unchanged;

const auto R = e2e::ReportLine;
const auto E = e2e::ErrorLine;

const std::vector<std::string> kUsage = {
    "Renames files matching the search regexp with the replace regexp.",
    "",
    "rxmove [-s] \"searchexpression\" \"replaceexpression\"",
};

std::vector<std::string> Help() {
    std::vector<std::string> lines = kUsage;
    for (const char* line : {
             "  -s         rename in every folder below the current one too, depth first",
             "  -n         preview: write the lines the run would write, change nothing",
             "  -a         all or nothing: rename nothing if a rename would fail, put back if one "
             "fails",
             "  -e         leave hidden entries (names starting with .) alone: not renamed, not "
             "walked",
             "  -f         rename files only (a link counts as a file)",
             "  -d         rename folders only (-s still walks every folder)",
             "  -p         show each entry's place from the current folder",
             "  -u         undo the last run started in this folder (-un: its preview)",
             "  --help     this text",
             "  --version  the program's name and version",
         }) {
        lines.push_back(line);
    }
    return lines;
}

struct OptionCase {
    const char* id;
    std::vector<std::string> args;  // the arguments after the program name
    Tree before;
    Expectation posix;
    Expectation windows;
    int status = 0;  // the exit status
};

// The lines are compared as a set (the listing decides their order), apart from the closing
// lines, which start with '(' and come last, in this order. With -p the places are written with
// '/' here; the Windows build writes its separator.
const OptionCase kCases[] = {
    // The command line: the new words, and what stays the usage text.
    {"Help", {"--help"}, {{"a", File("A")}}, Unchanged(Help()), SameAsPosix()},
    {"Version", {"--version"}, {{"a", File("A")}}, Unchanged({"rxmove 1.0"}), SameAsPosix()},
    {"HelpWithMoreWords",
     {"--help", "a", "b"},
     {{"a", File("A")}},
     Unchanged(kUsage),
     SameAsPosix()},
    // Three words are the two expressions, whatever they hold.
    {"VersionAsSearchExpression",
     {"--version", "x"},
     {{"--version", File("V")}},
     Renames({R("--version", "x")}, {{"x", File("V")}}),
     SameAsPosix()},
    {"NewLetterAsSearchExpression",
     {"-a", "b"},
     {{"-a", File("A")}},
     Renames({R("-a", "b")}, {{"b", File("A")}}),
     SameAsPosix()},
    {"FilesAndFoldersOnlyTogether",
     {"-fd", "(.*)", "x\\1"},
     {{"a", File("A")}},
     Unchanged(kUsage),
     SameAsPosix()},
    {"FilesAndFoldersOnlyInTwoWords",
     {"-f", "-d", "(.*)", "x\\1"},
     {{"a", File("A")}},
     Unchanged(kUsage),
     SameAsPosix()},
    {"LetterTwiceInOneWord",
     {"-aa", "(.*)", "x\\1"},
     {{"a", File("A")}},
     Unchanged(kUsage),
     SameAsPosix()},
    {"LetterTwiceInTwoWords",
     {"-e", "-se", "(.*)", "x\\1"},
     {{"a", File("A")}},
     Unchanged(kUsage),
     SameAsPosix()},
    {"UndoLetterBeforeExpressions",
     {"-u", "(.*)", "x\\1"},
     {{"a", File("A")}},
     Unchanged(kUsage),
     SameAsPosix()},
    {"UndoLetterAmongOthers",
     {"-au", "(.*)", "x\\1"},
     {{"a", File("A")}},
     Unchanged(kUsage),
     SameAsPosix()},
    {"UnknownLetterStaysUsage",
     {"-x", "(.*)", "x\\1"},
     {{"a", File("A")}},
     Unchanged(kUsage),
     SameAsPosix()},
    {"UnknownLetterAmongNewOnes",
     {"-aex", "(.*)", "x\\1"},
     {{"a", File("A")}},
     Unchanged(kUsage),
     SameAsPosix()},
    // Every letter in either case, in any order, in as many words as letters.
    {"EveryLetterOneWordEach",
     {"-S", "-E", "-F", "-P", "-A", "(.*)\\.txt", "\\1.md"},
     {{"a.txt", File("A")}, {".h.txt", File("H")}, {"d.txt/b.txt", File("B")}},
     Renames({R("a.txt", "a.md"), R("d.txt/b.txt", "d.txt/b.md")},
             {{"a.md", File("A")}, {".h.txt", File("H")}, {"d.txt/b.md", File("B")}}),
     SameAsPosix()},

    // -e: hidden entries neither renamed nor walked; a new name may be hidden.
    {"HiddenEntriesLeftAlone",
     {"-e", "(.*)\\.txt", "\\1.md"},
     {{"a.txt", File("A")}, {".h.txt", File("H")}, {".txt", File("T")}},
     Renames({R("a.txt", "a.md")},
             {{"a.md", File("A")}, {".h.txt", File("H")}, {".txt", File("T")}}),
     SameAsPosix()},
    {"HiddenFolderNotWalked",
     {"-se", "(.*)\\.txt", "\\1.md"},
     {{".git/x.txt", File("X")}, {"sub/y.txt", File("Y")}, {"sub/.z.txt", File("Z")}},
     Renames({R("y.txt", "y.md")},
             {{".git/x.txt", File("X")}, {"sub/y.md", File("Y")}, {"sub/.z.txt", File("Z")}}),
     SameAsPosix()},
    {"HiddenNewNameAllowed",
     {"-e", "(a)", ".\\1"},
     {{"a", File("A")}},
     Renames({R("a", ".a")}, {{".a", File("A")}}),
     SameAsPosix()},

    // -f and -d: only the kind asked is renamed; -s walks every folder all the same.
    {"FilesOnly",
     {"-f", "(.*)", "x\\1"},
     {{"a", File("A")}, {"d", Dir()}, {"l", Link("d")}},
     Renames({R("a", "xa"), R("l", "xl")}, {{"xa", File("A")}, {"d", Dir()}, {"xl", Link("d")}}),
     Skip("Wine shows a link to a folder as the folder")},
    {"FoldersOnly",
     {"-d", "(.*)", "x\\1"},
     {{"a", File("A")}, {"d", Dir()}, {"l", Link("d")}},
     Renames({R("d", "xd")}, {{"a", File("A")}, {"xd", Dir()}, {"l", Link("d")}}),
     Skip("Wine shows a link to a folder as the folder")},
    {"FilesOnlyWalksEveryFolder",
     {"-fs", "(.*)", "x\\1"},
     {{"d/e", File("E")}, {"d/f/g", File("G")}},
     Renames({R("e", "xe"), R("g", "xg")}, {{"d/xe", File("E")}, {"d/f/xg", File("G")}}),
     SameAsPosix()},
    {"FoldersOnlyWalksThemUnderTheirNewNames",
     {"-ds", "(.*)", "x\\1"},
     {{"d/e", File("E")}, {"d/f/g", File("G")}},
     Renames({R("d", "xd"), R("f", "xf")}, {{"xd/e", File("E")}, {"xd/xf/g", File("G")}}),
     SameAsPosix()},

    // -p: places from the start folder, as the undo writes them.
    {"Places",
     {"-sp", "(.*)\\.txt", "\\1.md"},
     {{"a.txt", File("A")}, {"sub/b.txt", File("B")}, {"sub/deeper/c.txt", File("C")}},
     Renames(
         {R("a.txt", "a.md"), R("sub/b.txt", "sub/b.md"), R("sub/deeper/c.txt", "sub/deeper/c.md")},
         {{"a.md", File("A")}, {"sub/b.md", File("B")}, {"sub/deeper/c.md", File("C")}}),
     SameAsPosix()},
    {"PlacesOfARenamedFolderAndOfAFailedRename",
     {"-sp", "d(.*)", "e\\1"},
     {{"d1/d2/f", File("F")}, {"d1/e2", Dir()}},
     Renames({R("d1", "e1"), R("e1/d2", "e1/e2"), E("e1/d2")},
             {{"e1/d2/f", File("F")}, {"e1/e2", Dir()}}),
     SameAsPosix()},
    {"PlacesOfANewNameWithAFolderPart",
     {"-sp", "(x)", "../\\1y"},
     {{"sub/x", File("X")}},
     Renames({R("sub/x", "xy")}, {{"sub", Dir()}, {"xy", File("X")}}),
     SameAsPosix()},
    // A new name that leads out of the start folder is shown as it was built.
    {"PlacesOfANewNameAboveTheStart",
     {"-sp", "(x)", "../../\\1"},
     {{"sub/x", File("X")}},
     Unchanged({R("sub/x", "sub/../../x"), E("sub/x")}),
     Unchanged({R("sub\\x", "sub\\../../x"), E("sub\\x")})},

    // -a: nothing renamed when any rename would fail, here or in a folder below.
    {"AllOrNothingTakenName",
     {"-a", "(.*)\\.txt", "\\1.dat"},
     {{"a.txt", File("A")}, {"b.txt", File("B")}, {"b.dat", File("D")}},
     Unchanged({R("a.txt", "a.dat"), R("b.txt", "b.dat"), E("b.txt"),
                "(nothing was changed: 1 of 2 renames would fail)"}),
     SameAsPosix(),
     1},
    {"AllOrNothingFailureBelow",
     {"-as", "(.*)\\.txt", "\\1.dat"},
     {{"a.txt", File("A")}, {"sub/b.txt", File("B")}, {"sub/b.dat", File("D")}},
     Unchanged({R("a.txt", "a.dat"), R("b.txt", "b.dat"), E("b.txt"),
                "(nothing was changed: 1 of 2 renames would fail)"}),
     SameAsPosix(),
     1},
    {"AllOrNothingGoesAhead",
     {"-as", "(.*)\\.txt", "\\1.dat"},
     {{"a.txt", File("A")}, {"sub/b.txt", File("B")}},
     Renames({R("a.txt", "a.dat"), R("b.txt", "b.dat")},
             {{"a.dat", File("A")}, {"sub/b.dat", File("B")}}),
     SameAsPosix()},
    {"AllOrNothingPreviewRefuses",
     {"-an", "(.*)\\.txt", "\\1.dat"},
     {{"a.txt", File("A")}, {"b.txt", File("B")}, {"b.dat", File("D")}},
     Unchanged({R("a.txt", "a.dat"), R("b.txt", "b.dat"), E("b.txt"),
                "(preview: 1 renames, 1 would fail; nothing was changed)",
                "(with -a nothing would be changed: 1 of 2 renames would fail)"}),
     SameAsPosix()},
    {"AllOrNothingPreviewGoesAhead",
     {"-na", "(.*)\\.txt", "\\1.dat"},
     {{"a.txt", File("A")}},
     Unchanged({R("a.txt", "a.dat"), "(preview: 1 renames, 0 would fail; nothing was changed)",
                "(with -a the run would go ahead)"}),
     SameAsPosix()},
    {"AllOrNothingWithPlaces",
     {"-asp", "(.*)\\.txt", "\\1.dat"},
     {{"sub/b.txt", File("B")}, {"sub/b.dat", File("D")}},
     Unchanged({R("sub/b.txt", "sub/b.dat"), E("sub/b.txt"),
                "(nothing was changed: 1 of 1 renames would fail)"}),
     SameAsPosix(),
     1},

    // Combinations.
    {"HiddenExcludedRecursivePreview",
     {"-esn", "(.*)\\.txt", "\\1.md"},
     {{".git/x.txt", File("X")}, {"a.txt", File("A")}, {"sub/.b.txt", File("B")}},
     Unchanged({R("a.txt", "a.md"), "(preview: 1 renames, 0 would fail; nothing was changed)"}),
     SameAsPosix()},
    {"FoldersOnlyWithPlacesAndHiddenExcluded",
     {"-dspe", "(.*)", "x\\1"},
     {{"d/e", Dir()}, {"d/.h", Dir()}, {"d/f", File("F")}},
     Renames({R("d", "xd"), R("xd/e", "xd/xe")},
             {{"xd/xe", Dir()}, {"xd/.h", Dir()}, {"xd/f", File("F")}}),
     SameAsPosix()},
    {"FilesOnlyAllOrNothingIgnoresFolderCollisions",
     {"-af", "(.*)\\..*", "\\1"},
     {{"a.txt", File("A")}, {"b.d", Dir()}, {"b", File("B")}},
     Renames({R("a.txt", "a")}, {{"a", File("A")}, {"b.d", Dir()}, {"b", File("B")}}),
     SameAsPosix()},
};

void PrintTo(const OptionCase& c, std::ostream* stream) {
    *stream << c.id;
}

bool Contains(const std::vector<std::string>& args, char letter) {
    for (const std::string& word : args) {
        if (word.size() >= 2 && word[0] == '-' && word[1] != '-' &&
            (word.find(letter) != std::string::npos ||
             word.find(static_cast<char>(letter - 32)) != std::string::npos)) {
            return true;
        }
    }
    return false;
}

// Lines as the target writes them: with -p the Windows build joins places with '\', where the
// case has no Windows column of its own.
std::vector<std::string> Native(std::vector<std::string> lines, bool places) {
    if (places && e2e::TargetPlatform() == Platform::kWindows) {
        for (std::string& line : lines) {
            std::replace(line.begin(), line.end(), '/', '\\');
        }
    }
    return lines;
}

// The body of an output as a sorted set, and its closing lines (those starting with '(') in order.
std::pair<std::vector<std::string>, std::vector<std::string>> Parts(
    std::vector<std::string> lines) {
    std::vector<std::string> closing;
    while (!lines.empty() && !lines.back().empty() && lines.back()[0] == '(') {
        closing.insert(closing.begin(), lines.back());
        lines.pop_back();
    }
    std::sort(lines.begin(), lines.end());
    return {lines, closing};
}

class OptionScenario : public ::testing::TestWithParam<OptionCase> {
protected:
    const Expectation* Expected() {
        const OptionCase& c = GetParam();
        if (e2e::TargetPlatform() == Platform::kWindows) {
            if (c.windows.mode == Expectation::kSkip) {
                return nullptr;
            }
            if (c.windows.mode == Expectation::kOwn) {
                return &c.windows;
            }
        }
        return &c.posix;
    }
};

TEST_P(OptionScenario, OutputStatusAndTree) {
    const OptionCase& c = GetParam();
    const Expectation* expected = Expected();
    if (expected == nullptr) {
        GTEST_SKIP() << c.windows.reason;
    }
    e2e::TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(temp.path(), c.before, &error)) << error;
    const e2e::RunResult run = e2e::RunProgram(c.args, temp.path(), 60);
    ASSERT_TRUE(run.started) << e2e::Describe(run);
    EXPECT_EQ(run.exitStatus, c.status) << e2e::Describe(run);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = e2e::SplitLines(run.out);
    EXPECT_EQ(e2e::Lines(lines), run.out) << "the output does not end in a newline";
    const auto got = Parts(lines);
    const auto want = Parts(Native(expected->lines, expected == &c.posix && Contains(c.args, 'p')));
    EXPECT_EQ(e2e::ListedLines(got.first), e2e::ListedLines(want.first));
    EXPECT_EQ(e2e::ListedLines(got.second), e2e::ListedLines(want.second));
    const Tree wanted = e2e::WithParents(expected->unchanged ? c.before : expected->after);
    const Tree actual = e2e::Snapshot(temp.path());
    EXPECT_EQ(e2e::TreeDifferences(wanted, actual), "") << e2e::Describe(actual);
}

// The case's preview ("-n" before the expressions) on one copy of the tree, the run on another:
// the run's lines, then the closing lines; the preview's copy left exactly as it was.
TEST_P(OptionScenario, PreviewWritesTheRunsLines) {
    const OptionCase& c = GetParam();
    if (Expected() == nullptr) {
        GTEST_SKIP() << c.windows.reason;
    }
    if (c.args.size() < 3 || Contains(c.args, 'n')) {
        GTEST_SKIP() << "no option word, or a preview already";
    }
    e2e::TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    std::string error;
    for (const char* copy : {"preview", "run"}) {
        ASSERT_EQ(mkdir(temp.Path(copy).c_str(), 0755), 0);
        ASSERT_TRUE(e2e::BuildTree(temp.Path(copy), c.before, &error)) << error;
    }
    const e2e::MetadataTree before = e2e::MetadataSnapshot(temp.Path("preview"));
    const e2e::RunResult preview =
        e2e::RunProgram(e2e::PreviewArguments(c.args), temp.Path("preview"), 60);
    const e2e::RunResult run = e2e::RunProgram(c.args, temp.Path("run"), 60);
    if (run.out == e2e::Lines(kUsage)) {
        EXPECT_EQ(preview.out, run.out) << e2e::Describe(preview);
    } else {
        EXPECT_TRUE(e2e::PreviewAgrees(preview, run, Contains(c.args, 'a')));
    }
    EXPECT_EQ(e2e::MetadataDifferences(before, e2e::MetadataSnapshot(temp.Path("preview"))), "");
}

INSTANTIATE_TEST_SUITE_P(Table, OptionScenario, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) {
                             return std::string(info.param.id);
                         });

// Two names that map to one: the first in listing order would be renamed and the second fail,
// so -a renames neither.
TEST(AllOrNothing, CollisionRenamesNeither) {
    e2e::TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    const Tree before = {{"a.txt", File("A")}, {"b.txt", File("B")}};
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(temp.path(), before, &error)) << error;
    const e2e::RunResult run = e2e::RunProgram({"-a", "(a|b)\\.txt", "c.txt"}, temp.path(), 60);
    EXPECT_EQ(run.exitStatus, 1) << e2e::Describe(run);
    // The listing's order decides which of the two would fail.
    std::vector<std::string> orders[2];
    for (int first = 0; first < 2; ++first) {
        const std::string one = first == 0 ? "a.txt" : "b.txt";
        const std::string other = first == 0 ? "b.txt" : "a.txt";
        orders[first] = {R(one, "c.txt"), R(other, "c.txt"), E(other),
                         "(nothing was changed: 1 of 2 renames would fail)"};
    }
    EXPECT_TRUE(run.out == e2e::Lines(orders[0]) || run.out == e2e::Lines(orders[1]))
        << e2e::Describe(run);
    EXPECT_EQ(e2e::TreeDifferences(before, e2e::Snapshot(temp.path())), "");
}

// The foresight keeps its lines until it knows whether the run goes ahead: more of them than a
// preview writes at once (64 KiB) must not reach the output of a run that goes ahead, which then
// writes its own.
TEST(AllOrNothing, ForesightOfARunThatGoesAheadWritesNothing) {
    e2e::TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    Tree before;
    std::vector<std::string> expected;
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "a-fairly-long-name-of-a-file-" + std::to_string(i);
        before[name + ".txt"] = File();
        expected.push_back(R(name + ".txt", name + ".bak"));
    }
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(temp.path(), before, &error)) << error;
    const e2e::RunResult run = e2e::RunProgram({"-a", "(.*)\\.txt", "\\1.bak"}, temp.path(), 120);
    EXPECT_EQ(run.exitStatus, 0) << e2e::Describe(run).substr(0, 2000);
    ASSERT_GT(run.out.size(), 64u * 1024) << "too few lines to show the foresight's";
    std::vector<std::string> lines = e2e::SplitLines(run.out);
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(lines == expected) << lines.size() << " lines, " << expected.size() << " renames";
}

// A folder the user may not write: its rename would fail, so nothing is renamed. Root may write
// anywhere, so the run is made as nobody.
TEST(AllOrNothing, FolderThatMayNotBeWritten) {
    if (e2e::TargetPlatform() == Platform::kWindows) {
        GTEST_SKIP() << "POSIX modes";
    }
    std::vector<std::string> command;
    if (geteuid() == 0) {
        for (const char* setpriv : {"/usr/bin/setpriv", "/bin/setpriv"}) {
            if (access(setpriv, X_OK) == 0) {
                command = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
            }
        }
        if (command.empty()) {
            GTEST_SKIP() << "tests run as root and setpriv is not installed";
        }
    }
    e2e::TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    const Tree before = {
        {"top.txt", File("T")}, {"locked", e2e::LockedDir(0555)}, {"locked/b.txt", File("B")}};
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(temp.path(), before, &error)) << error;
    if (geteuid() == 0) {
        for (const char* path : {"", "/top.txt", "/locked", "/locked/b.txt"}) {
            ASSERT_EQ(chown((temp.path() + path).c_str(), 65534, 65534), 0) << path;
        }
        ASSERT_EQ(chmod(temp.path().c_str(), 0755), 0);
    }
    const std::vector<std::string> program = e2e::ProgramCommand();
    command.insert(command.end(), program.begin(), program.end());
    for (const char* word : {"-as", "(.*)\\.txt", "\\1.bak"}) {
        command.push_back(word);
    }
    const e2e::RunResult run = e2e::RunCommand(command, temp.path(), 60);
    EXPECT_EQ(run.exitStatus, 1) << e2e::Describe(run);
    const auto got = Parts(e2e::SplitLines(run.out));
    EXPECT_EQ(got.first,
              (std::vector<std::string>{E("b.txt"), R("b.txt", "b.bak"), R("top.txt", "top.bak")}))
        << e2e::Describe(run);
    EXPECT_EQ(got.second,
              std::vector<std::string>{"(nothing was changed: 1 of 2 renames would fail)"});
    const Tree after = {{"top.txt", File("T")}, {"locked", Dir()}, {"locked/b.txt", File("B")}};
    EXPECT_EQ(e2e::TreeDifferences(after, e2e::Snapshot(temp.path())), "");
}

// The -a runs below the racer: files a0..a4 renamed to b0..b4 in one folder, whose listing order
// tells which rename is the k-th.
class AllOrNothingRace : public ::testing::Test {
protected:
    void SetUp() override {
        if (!e2e::ShimUnavailable(e2e::ShimPath()).empty()) {
            GTEST_SKIP() << e2e::ShimUnavailable(e2e::ShimPath());
        }
        ASSERT_FALSE(temp.path().empty() || state.path().empty());
        for (int i = 0; i < 5; ++i) {
            before["a" + std::to_string(i)] = File("file " + std::to_string(i));
        }
        std::string error;
        ASSERT_TRUE(e2e::BuildTree(temp.path(), before, &error)) << error;
        order = e2e::ListingOrder(temp.path());
        ASSERT_EQ(order.size(), 5u);
    }
    // The shim's settings for a racer at the k-th rename, with the kernel's own renames.
    e2e::RunOptions Racer(long k, const std::string& also = "") {
        e2e::ShimSettings settings;
        settings.noOpenat2 = false;
        settings.noNoReplace = false;
        settings.takeAt = k;
        settings.takeAlso = also;
        settings.log = log;
        e2e::RunOptions options;
        options.environment = e2e::ShimEnvironment(e2e::ShimPath(), settings);
        options.environment.push_back("XDG_STATE_HOME=" + state.path());
        return options;
    }
    e2e::RunOptions Plain() {
        e2e::RunOptions options;
        options.environment.push_back("XDG_STATE_HOME=" + state.path());
        return options;
    }
    static std::string B(const std::string& a) { return "b" + a.substr(1); }
    std::string Log() {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    e2e::TempDir temp;
    e2e::TempDir state;  // the runs' journals
    e2e::TempDir logs;
    const std::string log = logs.Path("shim.log");
    Tree before;
    std::vector<std::string> order;
};

// The racer takes the third new name: the two renames before it are put back, last first, with
// the undo's lines; the tree is as before, with the racer's file beside it.
TEST_F(AllOrNothingRace, EveryEarlierRenamePutBack) {
    const e2e::RunResult run = e2e::RunProgram({"-a", "a(.)", "b\\1"}, temp.path(), 60, Racer(3));
    EXPECT_EQ(Log(), "renameat2 taken\n") << "the racer did not run";
    EXPECT_EQ(run.exitStatus, 1) << e2e::Describe(run);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(e2e::Printable(run.out),
              e2e::Printable(e2e::Lines(
                  {R(order[0], B(order[0])), R(order[1], B(order[1])), R(order[2], B(order[2])),
                   E(order[2]), R(B(order[1]), order[1]), R(B(order[0]), order[0]),
                   "(nothing was changed: a rename failed, and the 2 renames made before it were "
                   "put back)"})));
    Tree expected = before;
    expected[B(order[2])] = File("");
    EXPECT_EQ(e2e::TreeDifferences(expected, e2e::Snapshot(temp.path())), "");
    // Undone: rxmove -u finds nothing left of this run.
    EXPECT_EQ(e2e::RunProgram({"-u"}, temp.path(), 60, Plain()).out,
              "(nothing to undo in this folder)\n");
}

// The racer takes the first rename's new name: nothing was renamed before it.
TEST_F(AllOrNothingRace, FirstRenameFails) {
    const e2e::RunResult run = e2e::RunProgram({"-a", "a(.)", "b\\1"}, temp.path(), 60, Racer(1));
    EXPECT_EQ(run.exitStatus, 1) << e2e::Describe(run);
    EXPECT_EQ(e2e::Printable(run.out),
              e2e::Printable(e2e::Lines(
                  {R(order[0], B(order[0])), E(order[0]),
                   "(nothing was changed: a rename failed, and the 0 renames made before it were "
                   "put back)"})));
    Tree expected = before;
    expected[B(order[0])] = File("");
    EXPECT_EQ(e2e::TreeDifferences(expected, e2e::Snapshot(temp.path())), "");
}

// The racer also takes the old name of the first rename: that one cannot go back, the line says
// so, and the journal keeps it: once the name is free again, rxmove -u puts it back.
TEST_F(AllOrNothingRace, WhatCannotGoBackIsLeftToTheUndo) {
    const e2e::RunResult run =
        e2e::RunProgram({"-a", "a(.)", "b\\1"}, temp.path(), 60, Racer(3, order[0]));
    EXPECT_EQ(run.exitStatus, 1) << e2e::Describe(run);
    EXPECT_EQ(e2e::Printable(run.out),
              e2e::Printable(e2e::Lines(
                  {R(order[0], B(order[0])), R(order[1], B(order[1])), R(order[2], B(order[2])),
                   E(order[2]), R(B(order[1]), order[1]), R(B(order[0]), order[0]), E(B(order[0])),
                   "(a rename failed: 1 of the 2 renames made before it could not be put back; "
                   "rxmove -u tries them again)"})));
    ASSERT_EQ(unlink(temp.Path(order[0]).c_str()), 0);
    ASSERT_EQ(unlink(temp.Path(B(order[2])).c_str()), 0);
    const e2e::RunResult undo = e2e::RunProgram({"-u"}, temp.path(), 60, Plain());
    EXPECT_EQ(undo.out, e2e::Lines({R(B(order[0]), order[0])})) << e2e::Describe(undo);
    EXPECT_EQ(e2e::TreeDifferences(before, e2e::Snapshot(temp.path())), "");
}

// Killed half-way through an -a run, which has no chance to put anything back: rxmove -u does,
// from the run's journal.
TEST(AllOrNothing, KilledRunUndone) {
    if (!e2e::ShimUnavailable(e2e::ShimPath()).empty()) {
        GTEST_SKIP() << e2e::ShimUnavailable(e2e::ShimPath());
    }
    e2e::TempDir temp;
    e2e::TempDir state;
    ASSERT_FALSE(temp.path().empty() || state.path().empty());
    Tree before;
    for (int i = 0; i < 200; ++i) {
        before["f" + std::to_string(i) + ".txt"] = File(std::to_string(i));
    }
    before["sub/g.txt"] = File("g");
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(temp.path(), before, &error)) << error;
    // Each rename slowed down, so that the signal lands in the middle of the run.
    e2e::ShimSettings settings;
    settings.noOpenat2 = false;
    settings.noNoReplace = false;
    settings.stepDelayMicros = 2000;
    e2e::RunOptions options;
    options.environment = e2e::ShimEnvironment(e2e::ShimPath(), settings);
    options.environment.push_back("XDG_STATE_HOME=" + state.path());
    options.signal = SIGKILL;
    options.signalAfterLines = 50;
    const e2e::RunResult run =
        e2e::RunProgram({"-as", "(.*)\\.txt", "\\1.md"}, temp.path(), 60, options);
    ASSERT_EQ(run.signal, SIGKILL) << e2e::Describe(run).substr(0, 2000);
    ASSERT_NE(e2e::TreeDifferences(before, e2e::Snapshot(temp.path())), "")
        << "killed before any rename: nothing to show";
    e2e::RunOptions plain;
    plain.environment.push_back("XDG_STATE_HOME=" + state.path());
    const e2e::RunResult undo = e2e::RunProgram({"-u"}, temp.path(), 60, plain);
    EXPECT_EQ(undo.exitStatus, 0);
    EXPECT_EQ(undo.out.find("*** Error"), std::string::npos) << e2e::Printable(undo.out);
    EXPECT_EQ(e2e::TreeDifferences(e2e::WithParents(before), e2e::Snapshot(temp.path())), "");
}

// Without a journal, an -a run could not put its renames back: it renames nothing.
TEST(AllOrNothing, NoJournalNoRename) {
    if (e2e::TargetPlatform() == Platform::kWindows) {
        GTEST_SKIP() << "the journals' folder is named by XDG_STATE_HOME on POSIX only";
    }
    e2e::TempDir temp;
    e2e::TempDir state;
    ASSERT_FALSE(temp.path().empty() || state.path().empty());
    // The state folder's place is a file: no journal can be kept there.
    const std::string blocked = state.Path("file");
    { std::ofstream(blocked) << "not a folder"; }
    const Tree before = {{"a.txt", File("A")}};
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(temp.path(), before, &error)) << error;
    e2e::RunOptions options;
    options.environment.push_back("XDG_STATE_HOME=" + blocked);
    options.environment.push_back("HOME=" + blocked);
    const e2e::RunResult run =
        e2e::RunProgram({"-a", "(.*)\\.txt", "\\1.md"}, temp.path(), 60, options);
    EXPECT_EQ(run.exitStatus, 1) << e2e::Describe(run);
    EXPECT_EQ(e2e::Printable(run.out),
              e2e::Printable(e2e::Lines(
                  {R("a.txt", "a.md"), E("a.txt"),
                   "(nothing was changed: a rename failed, and the 0 renames made before it were "
                   "put back)"})));
    EXPECT_EQ(e2e::TreeDifferences(before, e2e::Snapshot(temp.path())), "");
    // Without -a the same run renames, as it always did without a journal.
    const e2e::RunResult plain =
        e2e::RunProgram({"(.*)\\.txt", "\\1.md"}, temp.path(), 60, options);
    EXPECT_EQ(plain.exitStatus, 0);
    EXPECT_EQ(plain.out, e2e::Lines({R("a.txt", "a.md")}));
}

}  // namespace
