// e2e_rename_test.cpp -- end-to-end scenarios of rxmove: the built program run in fresh folders,
// its output checked byte for byte, its exit status, its silence on stderr and the tree it leaves.
// The program comes from RXMOVE_COMMAND; RXMOVE_PLATFORM=windows selects the Windows column.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "e2e_table.h"
#include "preview_check.h"

namespace {

using e2e::Block;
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

const std::vector<std::string> kUsage = {
    "Renames files matching the search regexp with the replace regexp.",
    "",
    "rxmove [-s] \"searchexpression\" \"replaceexpression\"",
};

// The report line and the error line as the program writes them.
// The report line and the error line, without their newline.
const auto R = e2e::ReportLine;
const auto E = e2e::ErrorLine;

struct Scenario {
    const char* id;                 // the test's name
    std::vector<std::string> args;  // the arguments after the program name
    Tree before;                    // the tree the program starts in
    Expectation posix;
    Expectation windows;
    bool ordered = false;         // output compared in order; otherwise as a set of lines
    std::vector<Block> blocks{};  // order constraints checked besides
    std::string cwd{};            // folder to run in, relative to the tree's root
};

const Scenario kScenarios[] = {
    // The command line.
    {"NoArguments", {}, {{"a.txt", File("A")}}, Unchanged(kUsage), SameAsPosix()},
    {"OneArgument", {"(.*)"}, {{"a.txt", File("A")}}, Unchanged(kUsage), SameAsPosix()},
    {"FourArguments",
     {"-s", "(.*)", "x\\1", "extra"},
     {{"a.txt", File("A")}},
     Unchanged(kUsage),
     SameAsPosix()},
    {"UnknownOption",
     {"-x", "(.*)", "x\\1"},
     {{"a.txt", File("A")}},
     Unchanged(kUsage),
     SameAsPosix()},
    {"DoubleDashOption",
     {"--s", "(.*)", "x\\1"},
     {{"a.txt", File("A")}},
     Unchanged(kUsage),
     SameAsPosix()},
    {"SlashOption",
     {"/s", "(.*)", "x\\1"},
     {{"a.txt", File("A")}},
     Unchanged(kUsage),
     SameAsPosix()},
    {"LongerOption",
     {"-s1", "(.*)", "x\\1"},
     {{"a.txt", File("A")}},
     Unchanged(kUsage),
     SameAsPosix()},
    {"UpperCaseOption",
     {"-S", "(.*)\\.txt", "\\1.bak"},
     {{"a.txt", File("A")}, {"sub/b.txt", File("B")}},
     Renames({R("a.txt", "a.bak"), R("b.txt", "b.bak")},
             {{"a.bak", File("A")}, {"sub", Dir()}, {"sub/b.bak", File("B")}}),
     SameAsPosix()},
    // "-s" in the two-argument form is the search expression, and nothing recurses.
    {"OptionAsSearchExpression",
     {"-s", "a.txt"},
     {{"-s", File("S")}, {"sub/-s", File("T")}},
     Renames({R("-s", "a.txt")}, {{"a.txt", File("S")}, {"sub", Dir()}, {"sub/-s", File("T")}}),
     SameAsPosix()},
    {"EmptySearchExpression",
     {"", "x"},
     {{"a.txt", File("A")}, {"d", Dir()}},
     Unchanged(),
     SameAsPosix()},
    {"EmptyReplaceExpression",
     {"(.*)\\.txt", ""},
     {{"a.txt", File("A")}},
     Unchanged({R("a.txt", ""), E("a.txt")}),
     SameAsPosix()},
    {"SearchExpressionThatDoesNotCompile",
     {"(a", "b"},
     {{"(a", File("P")}},
     Unchanged(),
     SameAsPosix()},

    // Matching, replacing, collisions.
    {"OnlyWholeNamesMatch",
     {"a", "b"},
     {{"a.txt", File("1")}, {"ba", File("2")}, {"a", File("3")}},
     Renames({R("a", "b")}, {{"a.txt", File("1")}, {"ba", File("2")}, {"b", File("3")}}),
     SameAsPosix()},
    {"SameNameIsNoRename",
     {"(.*)", "\\1"},
     {{"a.txt", File("A")}, {"sub", Dir()}},
     Unchanged(),
     SameAsPosix()},
    {"WholeMatchInReplacement",
     {"(.*)\\.txt", "&.old"},
     {{"a.txt", File("A")}},
     Renames({R("a.txt", "a.txt.old")}, {{"a.txt.old", File("A")}}),
     SameAsPosix()},
    {"LetterCaseAloneIsAChange",
     {"a\\.txt", "A.TXT"},
     {{"a.txt", File("A")}},
     Renames({R("a.txt", "A.TXT")}, {{"A.TXT", File("A")}}),
     SameAsPosix()},
    {"TargetExists",
     {"a\\.txt", "b.txt"},
     {{"a.txt", File("A")}, {"b.txt", File("B")}},
     Unchanged({R("a.txt", "b.txt"), E("a.txt")}),
     SameAsPosix()},
    {"FileNeverReplacesDirectory",
     {"f", "d"},
     {{"f", File("F")}, {"d", Dir()}},
     Unchanged({R("f", "d"), E("f")}),
     SameAsPosix()},
    // A plain rename(2) would replace the empty directory d2.
    {"DirectoryNeverReplacesEmptyDirectory",
     {"d1", "d2"},
     {{"d1/x", File("X")}, {"d2", Dir()}},
     Unchanged({R("d1", "d2"), E("d1")}),
     SameAsPosix()},
    {"TargetDiffersOnlyInCase",
     {"a\\.txt", "b.txt"},
     {{"a.txt", File("A")}, {"B.txt", File("B")}},
     Renames({R("a.txt", "b.txt")}, {{"b.txt", File("A")}, {"B.txt", File("B")}}),
     Unchanged({R("a.txt", "b.txt"), E("a.txt")})},

    // The walk.
    {"EmptyDirectory", {"(.*)", "x\\1"}, {}, Unchanged(), SameAsPosix()},
    // '\12' is group 1 followed by the byte 2: d1 becomes d2.
    {"WithoutRecursionDirectoryRenamedNotEntered",
     {"(.*)1", "\\12"},
     {{"d1/f1", File("F")}},
     Renames({R("d1", "d2")}, {{"d2", Dir()}, {"d2/f1", File("F")}}),
     SameAsPosix()},
    {"DirectoryRenamedThenWalkedUnderNewName",
     {"-s", "(.*)1", "\\12"},
     {{"d1/f1", File("F")}},
     Renames({R("d1", "d2"), R("f1", "f2")}, {{"d2", Dir()}, {"d2/f2", File("F")}}),
     SameAsPosix(),
     true},
    // Every entry once, pre-order: a directory's line, then its whole subtree's, before the next.
    {"PreOrderDepthFirst",
     {"-s", "(.*)", "x\\1"},
     {{"a", File("A")}, {"d/e", File("E")}, {"d/f/g", File("G")}, {"h/i", File("I")}},
     Renames({R("a", "xa"), R("d", "xd"), R("e", "xe"), R("f", "xf"), R("g", "xg"), R("h", "xh"),
              R("i", "xi")},
             {{"xa", File("A")},
              {"xd", Dir()},
              {"xd/xe", File("E")},
              {"xd/xf", Dir()},
              {"xd/xf/xg", File("G")},
              {"xh", Dir()},
              {"xh/xi", File("I")}}),
     SameAsPosix(),
     false,
     {{R("d", "xd"), {R("e", "xe"), R("f", "xf"), R("g", "xg")}},
      {R("f", "xf"), {R("g", "xg")}},
      {R("h", "xh"), {R("i", "xi")}}}},
    {"NonMatchingSubdirectoriesEntered",
     {"-s", "(.*)\\.txt", "\\1.bak"},
     {{"a.txt", File("A")},
      {"sub/b.txt", File("B")},
      {"sub/deeper/c.txt", File("C")},
      {"sub/deeper/c.dat", File("D")}},
     Renames({R("a.txt", "a.bak"), R("b.txt", "b.bak"), R("c.txt", "c.bak")},
             {{"a.bak", File("A")},
              {"sub", Dir()},
              {"sub/b.bak", File("B")},
              {"sub/deeper", Dir()},
              {"sub/deeper/c.bak", File("C")},
              {"sub/deeper/c.dat", File("D")}}),
     SameAsPosix()},
    // After a failed rename a folder is walked where it still is, under its old name, and the
    // folder that took the name is walked once, in its own turn.
    {"FailedDirectoryRenameWalkedUnderOldName",
     {"-s", "old", "new"},
     {{"old/old", File("1")}, {"new/old", File("2")}, {"new/new", File("3")}},
     Renames({R("old", "new"), E("old"), R("old", "new"), R("old", "new"), E("old")},
             {{"old", Dir()},
              {"old/new", File("1")},
              {"new", Dir()},
              {"new/old", File("2")},
              {"new/new", File("3")}}),
     SameAsPosix()},
    // A directory cannot move into itself; the built path does not exist and is not walked.
    {"FailedRenameToMissingPath",
     {"-s", "(d)", "\\1/x"},
     {{"d/f", File("F")}},
     Unchanged({R("d", "d/x"), E("d")}),
     SameAsPosix()},
    {"SeparatorInNewNameMovesEntry",
     {"(.*)\\.txt", "sub/\\1.txt"},
     {{"a.txt", File("A")}, {"sub", Dir()}},
     Renames({R("a.txt", "sub/a.txt")}, {{"sub", Dir()}, {"sub/a.txt", File("A")}}),
     SameAsPosix()},

    // Names.
    {"NamesWithSpaces",
     {"(.*) (.*)\\.txt", "\\2 \\1.txt"},
     {{"my file.txt", File("M")}},
     Renames({R("my file.txt", "file my.txt")}, {{"file my.txt", File("M")}}),
     SameAsPosix()},
    {"NameWithNewline",
     {"(.*)\\.txt", "\\1.bak"},
     {{"line\nbreak.txt", File("N")}},
     Renames({R("line\nbreak.txt", "line\nbreak.bak")}, {{"line\nbreak.bak", File("N")}}),
     Skip("Windows names hold no control bytes"),
     true},
    {"NamesWithLeadingDash",
     {"-(.*)", "\\1"},
     {{"-rf", File("R")}, {"--", File("D")}},
     Renames({R("-rf", "rf"), R("--", "-")}, {{"rf", File("R")}, {"-", File("D")}}),
     SameAsPosix()},
    // On POSIX a backslash is a byte of the name, never a separator.
    {"BackslashIsPartOfTheName",
     {"(.*)\\.txt", "\\1.bak"},
     {{"a\\b.txt", File("X")}, {"a/b.txt", File("Y")}},
     Renames({R("a\\b.txt", "a\\b.bak")},
             {{"a\\b.bak", File("X")}, {"a", Dir()}, {"a/b.txt", File("Y")}}),
     Skip("a backslash is the separator on Windows")},
    {"BackslashBuiltByReplacement",
     {"(.*)_(.*)", "\\1\\\\\\2"},
     {{"x_y", File("X")}},
     Renames({R("x_y", "x\\y")}, {{"x\\y", File("X")}}),
     Skip("a backslash is the separator on Windows")},
    {"HighBytesInNames",
     {"(.*)\\.txt", "\xe9\\1.\xff"},
     {{"caf\xe9.txt", File("C")}, {"\x80\xfe.txt", File("D")}},
     Renames({R("caf\xe9.txt",
                "\xe9"
                "caf\xe9.\xff"),
              R("\x80\xfe.txt", "\xe9\x80\xfe.\xff")},
             {{"\xe9"
               "caf\xe9.\xff",
               File("C")},
              {"\xe9\x80\xfe.\xff", File("D")}}),
     Skip("Wine keeps names as UTF-8, where these bytes are not characters")},
    {"HiddenFiles",
     {"(.*)\\.txt", "\\1.bak"},
     {{".hidden.txt", File("H")}, {".txt", File("T")}},
     Renames({R(".hidden.txt", ".hidden.bak"), R(".txt", ".bak")},
             {{".hidden.bak", File("H")}, {".bak", File("T")}}),
     SameAsPosix()},

    // Symbolic links: renamed themselves, never followed.
    {"LinkToFileRenamedItself",
     {"(.*)\\.txt", "\\1.bak"},
     {{"target.dat", File("T")}, {"l.txt", Link("target.dat")}, {"gone.txt", Link("nowhere")}},
     Renames(
         {R("l.txt", "l.bak"), R("gone.txt", "gone.bak")},
         {{"target.dat", File("T")}, {"l.bak", Link("target.dat")}, {"gone.bak", Link("nowhere")}}),
     // Wine shows a link to a file as that file and a link to nothing not at all, and its
     // MoveFile would move the target: the link is not renamed.
     Unchanged({R("l.txt", "l.bak"), E("l.txt")})},
    {"LinkToDirectoryNotFollowed",
     {"-s", "(.*)\\.txt", "\\1.bak"},
     {{"real/f.txt", File("F")}, {"ln", Link("real")}},
     Renames({R("f.txt", "f.bak")},
             {{"real", Dir()}, {"real/f.bak", File("F")}, {"ln", Link("real")}}),
     SameAsPosix()},
    {"LinkLoopsEnd",
     {"-s", "(.*)\\.txt", "\\1.bak"},
     {{"a.txt", File("A")},
      {"sub/b.txt", File("B")},
      {"sub/self", Link(".")},
      {"sub/up", Link("..")},
      {"loop1", Link("loop2")},
      {"loop2", Link("loop1")}},
     Renames({R("a.txt", "a.bak"), R("b.txt", "b.bak")}, {{"a.bak", File("A")},
                                                          {"sub", Dir()},
                                                          {"sub/b.bak", File("B")},
                                                          {"sub/self", Link(".")},
                                                          {"sub/up", Link("..")},
                                                          {"loop1", Link("loop2")},
                                                          {"loop2", Link("loop1")}}),
     SameAsPosix()},
    {"LinkOutOfTheTreeNotFollowed",
     {"-s", "(.*)\\.txt", "\\1.bak"},
     {{"work/in.txt", File("I")}, {"work/out", Link("../outside")}, {"outside/o.txt", File("O")}},
     Renames({R("in.txt", "in.bak")}, {{"work", Dir()},
                                       {"work/in.bak", File("I")},
                                       {"work/out", Link("../outside")},
                                       {"outside", Dir()},
                                       {"outside/o.txt", File("O")}}),
     SameAsPosix(),
     false,
     {},
     "work"},
    // After a failed rename the folder is walked under its old name, never through the link that
    // blocked it.
    {"FailedRenameDescentDoesNotPassLink",
     {"-s", "old", "new"},
     {{"work/old", Dir()}, {"work/new", Link("../outside")}, {"outside/old", File("O")}},
     Unchanged({R("old", "new"), E("old")}),
     SameAsPosix(),
     false,
     {},
     "work"},
};

// Every error line follows the report line of the same entry, and every block holds.
void CheckOrder(const std::vector<std::string>& lines, const std::vector<Block>& blocks) {
    const std::string errorPrefix = E("");
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].compare(0, errorPrefix.size(), errorPrefix) != 0) {
            continue;
        }
        const std::string reportPrefix = R(lines[i].substr(errorPrefix.size()), "");
        EXPECT_TRUE(i > 0 && lines[i - 1].compare(0, reportPrefix.size(), reportPrefix) == 0)
            << "error line " << i << " does not follow its report line:\n"
            << e2e::ListedLines(lines);
    }
    e2e::CheckBlocks(lines, blocks);
}

// Names the scenario in gtest's messages instead of dumping its bytes.
void PrintTo(const Scenario& scenario, std::ostream* stream) {
    *stream << scenario.id;
}

class RenameScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(RenameScenario, OutputStatusAndTree) {
    const Scenario& scenario = GetParam();
    const Platform platform = e2e::TargetPlatform();
    const Expectation* expected = &scenario.posix;
    if (platform == Platform::kWindows) {
        if (scenario.windows.mode == Expectation::kSkip) {
            GTEST_SKIP() << scenario.windows.reason;
        }
        if (scenario.windows.mode == Expectation::kOwn) {
            expected = &scenario.windows;
        }
    }
    e2e::TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(temp.path(), scenario.before, &error)) << error;

    const e2e::RunResult run = e2e::RunProgram(scenario.args, temp.Path(scenario.cwd), 60);
    ASSERT_TRUE(run.started) << e2e::Describe(run);
    EXPECT_FALSE(run.timedOut) << e2e::Describe(run);
    EXPECT_EQ(run.exitStatus, 0) << e2e::Describe(run);
    EXPECT_EQ(run.err, "") << e2e::Describe(run);

    const std::string expectedOut = e2e::Lines(expected->lines);
    if (scenario.ordered) {
        EXPECT_EQ(e2e::Printable(run.out), e2e::Printable(expectedOut));
    } else {
        // The enumeration decides the order: the same bytes as a set of whole lines.
        std::vector<std::string> actualLines = e2e::SplitLines(run.out);
        EXPECT_EQ(e2e::Lines(actualLines), run.out) << "the output does not end in a newline";
        std::vector<std::string> expectedLines = expected->lines;
        std::sort(actualLines.begin(), actualLines.end());
        std::sort(expectedLines.begin(), expectedLines.end());
        EXPECT_EQ(e2e::ListedLines(actualLines), e2e::ListedLines(expectedLines));
        CheckOrder(e2e::SplitLines(run.out), scenario.blocks);
    }

    const Tree& expectedTree = expected->unchanged ? scenario.before : expected->after;
    Tree wanted = expectedTree;
    // BuildTree makes the parents of nested entries; they belong to the tree as folders.
    for (const auto& entry : expectedTree) {
        for (size_t slash = entry.first.find('/'); slash != std::string::npos;
             slash = entry.first.find('/', slash + 1)) {
            wanted.emplace(entry.first.substr(0, slash), Dir());
        }
    }
    const Tree actualTree = e2e::Snapshot(temp.path());
    EXPECT_EQ(e2e::TreeDifferences(wanted, actualTree), "") << "tree after the run:\n"
                                                            << e2e::Describe(actualTree);
}

// The preview of the scenario ("-n" before the expressions) on one copy of the tree, the run on
// another: the run's lines, then the closing line with the run's counts; the preview's copy is
// left exactly as it was. A command line that gets the usage text gets it with "-n" too.
TEST_P(RenameScenario, PreviewWritesTheRunsLines) {
    const Scenario& scenario = GetParam();
    if (e2e::TargetPlatform() == Platform::kWindows &&
        scenario.windows.mode == Expectation::kSkip) {
        GTEST_SKIP() << scenario.windows.reason;
    }
    if (scenario.args.size() < 2) {
        GTEST_SKIP() << "no expressions to preview";
    }
    e2e::TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    std::string error;
    for (const char* copy : {"preview", "run"}) {
        ASSERT_EQ(mkdir(temp.Path(copy).c_str(), 0755), 0);
        ASSERT_TRUE(e2e::BuildTree(temp.Path(copy), scenario.before, &error)) << error;
    }
    const e2e::MetadataTree before = e2e::MetadataSnapshot(temp.Path("preview"));
    const e2e::RunResult preview = e2e::RunProgram(e2e::PreviewArguments(scenario.args),
                                                   temp.Path("preview/" + scenario.cwd), 60);
    const e2e::RunResult run = e2e::RunProgram(scenario.args, temp.Path("run/" + scenario.cwd), 60);
    if (run.out == e2e::Lines(kUsage)) {
        EXPECT_EQ(preview.out, run.out) << e2e::Describe(preview);
    } else {
        EXPECT_TRUE(e2e::PreviewAgrees(preview, run));
    }
    EXPECT_EQ(e2e::MetadataDifferences(before, e2e::MetadataSnapshot(temp.Path("preview"))), "");
}

INSTANTIATE_TEST_SUITE_P(Table, RenameScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.id);
                         });

// Every entry of a large folder renamed to a name that the pattern matches again: each is renamed
// exactly once, however the folder changes while the program walks it; a listing that delivered
// renamed entries anew would rename them over and over. 100,000 entries natively, 1,000 under
// Wine, where each rename is a round trip to its server. One file in a hundred (natively; every
// one under Wine) holds its own name, so that contents are seen to move with their names.
TEST(RenameEveryEntryOnce, HundredThousandEntries) {
    const bool windows = e2e::TargetPlatform() == Platform::kWindows;
    const int kEntries = windows ? 1000 : 100000;
    const int kStride = kEntries / 1000;  // every kStride-th file holds its name
    e2e::TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    Tree before;
    Tree held;  // the files that hold contents, by their new names
    std::set<std::string> expectedNames;
    std::vector<std::string> expectedLines;
    for (int i = 0; i < kEntries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "n%06d", i);
        before[name] = File(i % kStride == 0 ? name : "");
        if (i % kStride == 0) {
            held["n" + std::string(name)] = File(name);
        }
        expectedNames.insert("n" + std::string(name));
        expectedLines.push_back(R(name, "n" + std::string(name)));
    }
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(temp.path(), before, &error)) << error;

    const e2e::RunResult run = e2e::RunProgram({"n(.*)", "nn\\1"}, temp.path(), 120);
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    // Every line a report of a rename that succeeded, each entry once, the output ending in a
    // newline.
    e2e::Output output;
    std::string problem;
    ASSERT_TRUE(e2e::ParseOutput(run.out, &output, &problem)) << problem;
    EXPECT_TRUE(output.notEntered.empty());
    EXPECT_EQ(output.reports.size(), static_cast<size_t>(kEntries));
    std::set<std::string> renamed;
    for (const e2e::Report& report : output.reports) {
        EXPECT_FALSE(report.failed) << report.oldName;
        EXPECT_EQ(report.newName, "n" + report.oldName);
        renamed.insert(report.oldName);
    }
    EXPECT_EQ(renamed.size(), static_cast<size_t>(kEntries)) << "some entry reported twice";
    std::vector<std::string> lines = e2e::SplitLines(run.out);
    EXPECT_EQ(e2e::Lines(lines), run.out);
    std::sort(lines.begin(), lines.end());
    std::sort(expectedLines.begin(), expectedLines.end());
    EXPECT_TRUE(lines == expectedLines) << "the lines differ from one report per entry";

    // The names, and the contents of the files that hold one: reading 100,000 empty files back
    // would double the test's time for nothing.
    const std::vector<std::string> names = e2e::ListingOrder(temp.path());
    EXPECT_TRUE(std::set<std::string>(names.begin(), names.end()) == expectedNames)
        << "the folder holds other names than the renamed ones";
    for (const auto& [name, node] : held) {
        std::ifstream in(temp.Path(name), std::ios::binary);
        const std::string contents((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        EXPECT_TRUE(in.good() || in.eof()) << name << " cannot be read";
        EXPECT_EQ(contents, node.data) << name;
    }
}

}  // namespace
