// e2e_fault_test.cpp -- rxmove end to end under faults and load: racing threads, permissions,
// size, extreme names and patterns, memcheck runs. (Deep trees are in tests/e2e_walk_test.cpp, a
// folder of 100,000 entries in tests/e2e_rename_test.cpp.) (A reader that leaves early is in
// tests/e2e_output_test.cpp.)
// POSIX only (skipped for the Windows build); uses tests/support/e2e_harness.h.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_harness.h"

namespace {

using e2e::Dir;
using e2e::File;
using e2e::ListingOrder;
using e2e::Node;
using e2e::Printable;
using e2e::RunResult;
using e2e::Tree;

using e2e::Report;

// The report line, without its newline.
const auto R = e2e::ReportLine;

// Splits the program's output into reports (e2e::ParseOutput). Answers false (and says why in
// *problem) when a line is neither a report line nor the error line of the report line just
// before it: none of these runs may fail to enter a folder.
bool ParseReports(const std::string& out, std::vector<Report>* reports, std::string* problem) {
    e2e::Output output;
    if (!e2e::ParseOutput(out, &output, problem)) {
        reports->clear();
        return false;
    }
    *reports = output.reports;
    if (!output.notEntered.empty()) {
        *problem = "a folder not entered: " + Printable(output.notEntered[0]);
        return false;
    }
    return true;
}

// A run that ended by itself with status 0 and wrote nothing on standard error.
::testing::AssertionResult EndedCleanly(const RunResult& result) {
    if (result.started && !result.timedOut && result.signal == 0 && result.exitStatus == 0 &&
        result.err.empty()) {
        return ::testing::AssertionSuccess();
    }
    // The whole account of a run with 100,000 lines would drown the failure; its head is enough.
    std::string account = e2e::Describe(result);
    if (account.size() > 4000) {
        account.resize(4000);
        account += "\n  ...";
    }
    return ::testing::AssertionFailure() << account;
}

// The tree below root equals expected; on a difference, the first few dozen differing entries
// (a broken run here can differ in thousands).
::testing::AssertionResult TreeIs(const Tree& expected, const std::string& root) {
    std::string differences = e2e::TreeDifferences(expected, e2e::Snapshot(root));
    if (differences.empty()) {
        return ::testing::AssertionSuccess();
    }
    size_t cut = 0;
    for (int line = 0; line < 40 && cut != std::string::npos; ++line) {
        cut = differences.find('\n', cut + 1);
    }
    if (cut != std::string::npos) {
        differences.resize(cut + 1);
        differences += "...\n";
    }
    return ::testing::AssertionFailure() << differences;
}

// Makes the file path with contents; false when it exists. The racers make their entries so.
bool WriteFile(const std::string& path, const std::string& contents) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0) {
        return false;
    }
    const bool written =
        write(file, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    return close(file) == 0 && written;
}

bool Exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// The full path of an executable found in PATH, or empty.
std::string FindInPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= folders.size()) {
        size_t end = folders.find(':', begin);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string candidate = folders.substr(begin, end - begin) + "/" + name;
        if (end > begin && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        begin = end + 1;
    }
    return "";
}

std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

double Seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Races the program from a thread of the test: for every odd position i of order (the listing
// order the program will walk), waits until the entry at i - 1 has been renamed away, then
// calls act(i) at once, so that act lands in the short window in which the program reports and
// renames the entry at i. The entries at even positions are never touched, which keeps the
// waiting reliable. Gives up when the program makes no progress for a few seconds.
template <typename Act>
std::thread FollowTheWalk(const std::string& folder, const std::vector<std::string>& order,
                          Act act) {
    return std::thread([folder, order, act]() mutable {
        for (size_t i = 1; i < order.size(); i += 2) {
            const std::string before = folder + "/" + order[i - 1];
            const double deadline = Seconds() + 10;
            while (Exists(before) && Seconds() < deadline) {
                sched_yield();
            }
            if (Exists(before)) {
                return;  // the program is not walking in this order; nothing more to race
            }
            act(i);
        }
    });
}

// The report lines of a run over the entries of order, checked: every entry reported exactly
// once, with the new name that target gives it. Answers old name -> whether the rename was
// reported as failed (empty, with a failure recorded, when the output cannot be read).
template <typename Target>
std::map<std::string, bool> EachReportedOnce(const std::string& out,
                                             const std::vector<std::string>& order, Target target) {
    std::map<std::string, bool> failed;
    std::vector<Report> reports;
    std::string problem;
    if (!ParseReports(out, &reports, &problem)) {
        ADD_FAILURE() << problem;
        return failed;
    }
    for (const Report& report : reports) {
        EXPECT_EQ(report.newName, target(report.oldName));
        EXPECT_TRUE(failed.emplace(report.oldName, report.failed).second)
            << "reported twice: " << report.oldName;
    }
    EXPECT_EQ(failed.size(), order.size());
    return failed;
}

class FaultTest : public e2e::TempDirTest {
protected:
    void SetUp() override {
        if (e2e::TargetPlatform() == e2e::Platform::kWindows) {
            GTEST_SKIP() << "these scenarios rely on POSIX file-system behaviour";
        }
        ASSERT_FALSE(temp.path().empty()) << "no temporary folder";
    }

    // A subfolder of the temporary folder, made on first use.
    std::string Folder(const std::string& name) {
        const std::string path = Path(name);
        mkdir(path.c_str(), 0755);
        return path;
    }
};

// 10,000 names that all map to one: the first rename takes the name, every other one is
// reported, fails, and leaves its file exactly as it was.
TEST_F(FaultTest, ManyFilesOntoOneNameRenameOnceAndLoseNothing) {
    const int kFiles = 10000;
    Tree before;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.txt", i);
        before[name] = File("contents of " + std::string(name) + "\n");
    }
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(temp.path(), before, &error)) << error;

    const RunResult result = e2e::RunProgram({"f[0-9]*\\.txt", "one.txt"}, temp.path());
    ASSERT_TRUE(EndedCleanly(result));
    std::vector<Report> reports;
    std::string problem;
    ASSERT_TRUE(ParseReports(result.out, &reports, &problem)) << problem;

    ASSERT_EQ(reports.size(), static_cast<size_t>(kFiles));
    std::set<std::string> reported;
    std::string winner;
    int failures = 0;
    for (const Report& report : reports) {
        EXPECT_EQ(report.newName, "one.txt");
        EXPECT_TRUE(before.count(report.oldName)) << Printable(report.oldName);
        EXPECT_TRUE(reported.insert(report.oldName).second)
            << "reported twice: " << Printable(report.oldName);
        if (report.failed) {
            ++failures;
        } else {
            winner = report.oldName;
        }
    }
    ASSERT_EQ(failures, kFiles - 1);

    Tree expected = before;
    expected.erase(winner);
    expected["one.txt"] = before[winner];
    EXPECT_TRUE(TreeIs(expected, temp.path()));
}

// A thread creates each target just as the program comes to its entry. Whoever wins, nothing is
// replaced: a target the thread made keeps its contents and its source stays, with an error line.
TEST_F(FaultTest, TargetCreatedDuringTheRunIsNeverReplaced) {
    const int kFiles = 4000;
    Tree before;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "r%04d.txt", i);
        before[name] = File(std::string("original ") + name);
    }
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(temp.path(), before, &error)) << error;
    const std::vector<std::string> order = ListingOrder(temp.path());
    ASSERT_EQ(order.size(), static_cast<size_t>(kFiles));
    auto target = [](const std::string& name) { return name.substr(0, name.size() - 4) + ".bak"; };

    std::vector<char> made(order.size(), 0);  // 1 where the thread created the target first
    const std::string folder = temp.path();
    std::thread racer = FollowTheWalk(folder, order, [&](size_t i) {
        made[i] = WriteFile(folder + "/" + target(order[i]), "made by the racer") ? 1 : 0;
    });
    const RunResult result = e2e::RunProgram({"(.*)\\.txt", "\\1.bak"}, folder);
    racer.join();
    ASSERT_TRUE(EndedCleanly(result));
    // old name -> the rename was reported as failed
    std::map<std::string, bool> failed = EachReportedOnce(result.out, order, target);

    Tree expected;
    int racesWon = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const std::string original = "original " + order[i];
        if (made[i]) {
            ++racesWon;
            expected[order[i]] = File(original);
            expected[target(order[i])] = File("made by the racer");
            EXPECT_TRUE(failed[order[i]]) << "no error line for " << order[i];
        } else {
            expected[target(order[i])] = File(original);
            EXPECT_FALSE(failed[order[i]]) << "error line for " << order[i];
        }
    }
    EXPECT_TRUE(TreeIs(expected, folder));
    RecordProperty("targets_made_first_by_the_racer", racesWon);
}

// An entry that a thread turns from a file into a folder (or back) just as the program comes to
// it: the program does not crash, and each entry is either renamed, kind and all, or reported
// with an error line and left where it is.
TEST_F(FaultTest, EntryChangingKindDuringTheRunIsRenamedOrReported) {
    const int kEntries = 4000;
    Tree before;
    for (int i = 0; i < kEntries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "k%04d.txt", i);
        before[name] = i % 2 == 0 ? File(std::string("file ") + name) : Dir();
    }
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(temp.path(), before, &error)) << error;
    const std::vector<std::string> order = ListingOrder(temp.path());
    ASSERT_EQ(order.size(), static_cast<size_t>(kEntries));
    auto isFolder = [](const std::string& name) { return std::atoi(name.c_str() + 1) % 2 == 1; };
    auto target = [](const std::string& name) { return name.substr(0, name.size() - 4) + ".bak"; };

    std::vector<char> swapped(order.size(), 0);  // 1 where the thread changed the entry's kind
    const std::string folder = temp.path();
    std::thread racer = FollowTheWalk(folder, order, [&](size_t i) {
        const std::string path = folder + "/" + order[i];
        if (isFolder(order[i])) {
            if (rmdir(path.c_str()) == 0) {
                swapped[i] = 1;
                WriteFile(path, "made by the racer");
            }
        } else if (unlink(path.c_str()) == 0) {
            swapped[i] = 1;
            mkdir(path.c_str(), 0755);
        }
    });
    const RunResult result = e2e::RunProgram({"-s", "(.*)\\.txt", "\\1.bak"}, folder);
    racer.join();
    ASSERT_TRUE(EndedCleanly(result));
    // old name -> the rename was reported as failed
    std::map<std::string, bool> failed = EachReportedOnce(result.out, order, target);

    // Where the entry ends up follows from the report; what it is follows from the thread.
    Tree expected;
    int swaps = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const bool folderNow = isFolder(order[i]) != (swapped[i] != 0);
        const Node node = folderNow    ? Dir()
                          : swapped[i] ? File("made by the racer")
                                       : File("file " + order[i]);
        expected[failed[order[i]] ? order[i] : target(order[i])] = node;
        swaps += swapped[i];
    }
    EXPECT_TRUE(TreeIs(expected, folder));
    RecordProperty("entries_whose_kind_changed", swaps);
}

// A thread swaps the folder the program is walking for a symbolic link to a folder outside the
// tree, whose files have the same names: the program must go on renaming in the folder it
// entered, or stop, but never rename through the link.
TEST_F(FaultTest, FolderSwappedForALinkDuringTheWalkIsNotFollowed) {
    const int kFiles = 3000;
    const std::string root = Folder("root");
    const std::string outside = Folder("outside");
    Folder("root/walked");
    Tree untouched;
    Tree walked;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.txt", i);
        walked[name] = File("inside");
        untouched[name] = File("outside");
    }
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(root + "/walked", walked, &error)) << error;
    ASSERT_TRUE(e2e::BuildTree(outside, untouched, &error)) << error;
    const std::vector<std::string> order = ListingOrder(root + "/walked");
    ASSERT_EQ(order.size(), static_cast<size_t>(kFiles));

    std::atomic<bool> swapped{false};
    std::thread racer([&]() {
        const double deadline = Seconds() + 30;
        while (Exists(root + "/walked/" + order[0]) && Seconds() < deadline) {
            sched_yield();
        }
        swapped = rename((root + "/walked").c_str(), (root + "/moved").c_str()) == 0 &&
                  symlink(outside.c_str(), (root + "/walked").c_str()) == 0;
    });
    const RunResult result = e2e::RunProgram({"-s", "(.*)\\.txt", "\\1.bak"}, root);
    racer.join();
    ASSERT_TRUE(swapped) << "the folder was not swapped during the run";
    ASSERT_TRUE(EndedCleanly(result));
    EXPECT_TRUE(TreeIs(untouched, outside)) << "renamed through the link";
    // Inside, every file is still there under its old or its new name.
    int present = 0;
    for (const std::string& name : order) {
        present += Exists(root + "/moved/" + name) ||
                   Exists(root + "/moved/" + name.substr(0, name.size() - 4) + ".bak");
    }
    EXPECT_EQ(present, kFiles);
}

// Folders the program may not write or may not read, with the program run as an unprivileged
// user (root passes every permission check): renames there fail with error lines, a folder it
// cannot list is skipped silently, and nothing else changes.
TEST_F(FaultTest, FoldersWithoutWriteOrReadPermission) {
    std::vector<std::string> asUser;  // the words that run a command as the user "nobody"
    const uid_t nobody = 65534;
    if (geteuid() == 0) {
        const std::string setpriv = FindInPath("setpriv");
        const std::string runuser = FindInPath("runuser");
        if (!setpriv.empty()) {
            asUser = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        } else if (!runuser.empty()) {
            asUser = {runuser, "-u", "nobody", "--"};
        } else {
            GTEST_SKIP() << "tests run as root and neither setpriv nor runuser is installed";
        }
    }
    const std::vector<std::string> program = e2e::ProgramCommand();
    std::vector<std::string> command = asUser;
    command.insert(command.end(), program.begin(), program.end());

    // The user must reach the folder: the temporary folder becomes its own.
    const Tree before = {
        {"top.txt", File("top")},
        {"open/a.txt", File("a")},
        {"locked", e2e::LockedDir(0555)},  // may list and enter, not write
        {"locked/b.txt", File("b")},
        {"locked/c.txt", File("c")},
        {"locked/inner/e.txt", File("e")},
        {"unreadable", e2e::LockedDir(0311)},  // may enter and write, not list
        {"unreadable/d.txt", File("d")},
    };
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(temp.path(), before, &error)) << error;
    if (geteuid() == 0) {
        for (const char* path :
             {"", "top.txt", "open", "open/a.txt", "locked", "locked/b.txt", "locked/c.txt",
              "locked/inner", "locked/inner/e.txt", "unreadable", "unreadable/d.txt"}) {
            ASSERT_EQ(chown(Path(path).c_str(), nobody, nobody), 0) << path;
        }
    }
    ASSERT_EQ(chmod(temp.path().c_str(), 0755), 0);
    std::vector<std::string> probe = asUser;
    for (const std::string word : {"test", "-w", temp.path().c_str()}) {
        probe.push_back(word);
    }
    if (e2e::RunCommand(probe, "/", 60).exitStatus != 0) {
        GTEST_SKIP() << "the unprivileged user cannot reach " << temp.path();
    }

    std::vector<std::string> recursive = command;
    for (const char* word : {"-s", "(.*)\\.txt", "\\1.bak"}) {
        recursive.push_back(word);
    }
    const RunResult result = e2e::RunCommand(recursive, temp.path(), 120);
    ASSERT_TRUE(EndedCleanly(result));
    std::vector<Report> reports;
    std::string problem;
    ASSERT_TRUE(ParseReports(result.out, &reports, &problem)) << problem;
    std::map<std::string, bool> failed;
    for (const Report& report : reports) {
        failed[report.oldName] = report.failed;
    }
    const std::map<std::string, bool> expectedFailed = {
        {"top.txt", false}, {"a.txt", false}, {"b.txt", true}, {"c.txt", true}, {"e.txt", false}};
    EXPECT_EQ(failed, expectedFailed) << result.out;
    EXPECT_EQ(reports.size(), expectedFailed.size()) << result.out;

    const Tree after = {
        {"top.bak", File("top")},    {"open", Dir()},
        {"open/a.bak", File("a")},   {"locked", Dir()},
        {"locked/b.txt", File("b")}, {"locked/c.txt", File("c")},
        {"locked/inner", Dir()},     {"locked/inner/e.bak", File("e")},
        {"unreadable", Dir()},       {"unreadable/d.txt", File("d")},
    };
    EXPECT_TRUE(TreeIs(after, temp.path()));

    // Started inside the folder it cannot list, the program has nothing to do.
    std::vector<std::string> inside = command;
    for (const char* word : {"(.*)\\.txt", "\\1.bak"}) {
        inside.push_back(word);
    }
    const RunResult unreadable = e2e::RunCommand(inside, Path("unreadable"), 120);
    ASSERT_TRUE(EndedCleanly(unreadable));
    EXPECT_EQ(unreadable.out, "");
    EXPECT_TRUE(TreeIs(after, temp.path()));
}

// Names at the system's limit of 255 bytes: renames that stay within it, and one that would go
// past it and fails with an error line, the file untouched.
TEST_F(FaultTest, NamesOfTwoHundredFiftyFiveBytes) {
    const std::string a251(251, 'a');
    struct Case {
        std::string name;     // the only file of the folder
        std::string search;   // search expression
        std::string replace;  // replace expression
        std::string renamed;  // the name it ends with
        bool fails;           // the rename is reported as failed
    };
    const Case cases[] = {
        {a251 + ".txt", "(.*)\\.txt", "\\1.bak", a251 + ".bak", false},
        {std::string(255, 'x'), "x(x*)", "y\\1", "y" + std::string(254, 'x'), false},
        {a251 + "b.tx", "(.*)b\\.tx", "\\1.txt", a251 + ".txt", false},
        {std::string(1, 'q'), "q", std::string(255, 'z'), std::string(255, 'z'), false},
        {a251 + ".txt", "(.*)\\.txt", "\\1.bak2", a251 + ".txt", true},
        {"short", "short", std::string(256, 'z'), "short", true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        const std::string folder = Folder("case" + std::to_string(index++));
        std::string error;
        ASSERT_TRUE(e2e::BuildTree(folder, {{c.name, File("kept")}}, &error)) << error;
        const RunResult result = e2e::RunProgram({c.search, c.replace}, folder);
        ASSERT_TRUE(EndedCleanly(result));
        std::vector<Report> reports;
        std::string problem;
        ASSERT_TRUE(ParseReports(result.out, &reports, &problem)) << problem;
        ASSERT_EQ(reports.size(), 1u) << result.out;
        EXPECT_EQ(reports[0].oldName, c.name);
        EXPECT_EQ(reports[0].failed, c.fails);
        EXPECT_TRUE(TreeIs({{c.renamed, File("kept")}}, folder));
    }
}

// A file for every byte value but '/' and NUL, the byte standing on both sides of a '~': renamed
// to '=' in the middle and back, every name comes back byte for byte. Newlines in names make the
// output impossible to split into lines, so every expected report line is looked for whole.
TEST_F(FaultTest, EveryByteValueSurvivesARenameAndBack) {
    Tree original;
    Tree middle;
    std::vector<std::string> linesThere;  // the report lines of the first run
    std::vector<std::string> linesBack;   // and of the second
    for (int value = 1; value < 256; ++value) {
        if (value == '/') {
            continue;
        }
        const std::string b(1, static_cast<char>(value));
        original[b + "~" + b] = File(std::to_string(value));
        middle[b + "=" + b] = File(std::to_string(value));
        linesThere.push_back(R(b + "~" + b, b + "=" + b) + "\n");
        linesBack.push_back(R(b + "=" + b, b + "~" + b) + "\n");
    }
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(temp.path(), original, &error)) << error;

    struct Step {
        const char* search;
        const char* replace;
        const Tree* after;
        const std::vector<std::string>* lines;  // every report line, in byte value order
    };
    const Step steps[] = {
        {"(.)~(.)", "\\1=\\2", &middle, &linesThere},
        {"(.)=(.)", "\\1~\\2", &original, &linesBack},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.search);
        const RunResult result = e2e::RunProgram({step.search, step.replace}, temp.path());
        ASSERT_TRUE(EndedCleanly(result));
        // The lines come in listing order; each one must be there whole, and nothing else.
        size_t expectedSize = 0;
        for (const std::string& line : *step.lines) {
            expectedSize += line.size();
            EXPECT_NE(result.out.find(line), std::string::npos) << "missing " << Printable(line);
        }
        EXPECT_EQ(result.out.size(), expectedSize) << e2e::Describe(result);
        EXPECT_TRUE(TreeIs(*step.after, temp.path()));
    }
}

// Patterns that take a plain backtracker exponential time, against 255-byte names that hold the
// literal each one needs yet do not match: the run ends (the harness kills it and the test fails
// otherwise), the name stays, and a short name that does match is still renamed.
TEST_F(FaultTest, ExplosivePatternsEnd) {
    struct Case {
        const char* search;    // the pattern
        std::string hostile;   // 255 bytes, the needed literal present, no whole match
        const char* matching;  // a name the pattern matches whole
    };
    const Case cases[] = {
        {"(a+)+b", std::string(253, 'a') + "cb", "aab"},
        {"(a|aa)+b", std::string(253, 'a') + "cb", "aaab"},
        {"(.+)+x", "x" + std::string(254, 'a'), "abx"},
        {"(a|b|ab)*c", Repeat("ab", 126) + "dcc", "abac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        ASSERT_EQ(c.hostile.size(), 255u);
        const std::string folder = Folder("p" + std::to_string(&c - cases));
        std::string error;
        ASSERT_TRUE(e2e::BuildTree(
            folder, {{c.hostile, File("hostile")}, {c.matching, File("matching")}}, &error))
            << error;
        // Generous: a linear matcher needs milliseconds; a plain backtracker would never end.
        const RunResult result = e2e::RunProgram({c.search, "&.ok"}, folder, 60);
        ASSERT_TRUE(EndedCleanly(result));
        EXPECT_EQ(result.out, e2e::Lines({R(c.matching, std::string(c.matching) + ".ok")}));
        const Tree expected = {{c.hostile, File("hostile")},
                               {std::string(c.matching) + ".ok", File("matching")}};
        EXPECT_TRUE(TreeIs(expected, folder));
    }
}

// memcheck over whole runs of the program: renames in a tree with a failed one, a pattern that
// does not compile, and the usage text. Any error or leak fails (valgrind's own exit code).
TEST_F(FaultTest, MemcheckFindsNoErrorOrLeak) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the program of a sanitizer build cannot run under valgrind";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the program of a sanitizer build cannot run under valgrind";
#endif
#endif
    const std::string valgrind = FindInPath("valgrind");
    if (valgrind.empty()) {
        GTEST_SKIP() << "valgrind is not installed";
    }
    const std::vector<std::string> program = e2e::ProgramCommand();
    if (program.size() != 1) {
        GTEST_SKIP() << "RXMOVE_COMMAND is a wrapped command; memcheck runs the native binary";
    }
    struct Case {
        std::vector<std::string> arguments;  // after the program name
        size_t lines;                        // lines of output it writes
    };
    const Case cases[] = {
        {{"-s", "(.*)\\.txt", "\\1.bak"}, 5},  // four renames, one of them failed
        {{"(unclosed", "x"}, 0},               // a pattern that does not compile
        {{"only one"}, 3},                     // the usage text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        e2e::TempDir folder;
        const Tree tree = {{"a.txt", File("a")},
                           {"b.txt", File("b")},
                           {"b.bak", File("in the way")},
                           {"sub/c.txt", File("c")},
                           {"sub/deeper/d.txt", File("d")}};
        std::string error;
        ASSERT_TRUE(e2e::BuildTree(folder.path(), tree, &error)) << error;
        // valgrind's own messages go to a log, so that the program's stderr is checked alone
        // (this valgrind warns about system calls it does not know, such as openat2, and the
        // program then takes its fallback).
        e2e::TempDir logFolder;
        const std::string log = logFolder.Path("memcheck.log");
        std::vector<std::string> command = {valgrind,
                                            "--quiet",
                                            "--log-file=" + log,
                                            "--error-exitcode=99",
                                            "--leak-check=full",
                                            "--errors-for-leak-kinds=definite,indirect,possible",
                                            program[0]};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const RunResult result = e2e::RunCommand(command, folder.path(), 240);
        const std::string report = e2e::Snapshot(logFolder.path())["memcheck.log"].data;
        EXPECT_TRUE(EndedCleanly(result)) << report;
        EXPECT_EQ(e2e::SplitLines(result.out).size(), c.lines) << e2e::Describe(result);
    }
}

}  // namespace
