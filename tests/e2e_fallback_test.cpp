// e2e_fallback_test.cpp -- the walk without openat2 and RENAME_NOREPLACE, and its two-step
// renames under signals: the preloaded shim (tests/support/syscall_shim.c) takes the features
// away and widens the windows between steps; a case-insensitive file system gives the two-step
// case change where the machine can mount one. POSIX only; uses tests/support/e2e_sandbox.h.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e_harness.h"
#include "e2e_sandbox.h"
#include "e2e_table.h"

namespace {

using e2e::File;
using e2e::ListingOrder;
using e2e::Printable;
using e2e::Tree;

double Seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Each file of original (name -> contents) is in folder under exactly one of its two names,
// its old one or the one newName gives it, with its contents, and nothing else is there: no
// file under both names, none lost, no temporary name left.
template <typename NewName>
::testing::AssertionResult EachFileUnderOneName(const std::string& folder, const Tree& original,
                                                NewName newName) {
    const Tree now = e2e::Snapshot(folder);
    std::string problems;
    size_t accounted = 0;
    for (const auto& [name, node] : original) {
        const bool old = now.count(name) != 0;
        const bool renamed = now.count(newName(name)) != 0;
        if (old && renamed) {
            problems += "under both names: " + Printable(name) + "\n";
        } else if (!old && !renamed) {
            problems += "lost: " + Printable(name) + "\n";
        } else if (now.at(old ? name : newName(name)) != node) {
            problems += "changed: " + Printable(name) + "\n";
        }
        accounted += (old ? 1 : 0) + (renamed ? 1 : 0);
    }
    for (const auto& [name, node] : now) {
        if (original.count(name) == 0 && name.find(".rxmove-") != std::string::npos) {
            problems += "temporary name left: " + Printable(name) + "\n";
        }
    }
    if (accounted != now.size()) {
        problems += "entries besides the files' two names: " + std::to_string(now.size()) +
                    " entries for " + std::to_string(accounted) + " names\n";
    }
    if (problems.empty()) {
        return ::testing::AssertionSuccess();
    }
    if (problems.size() > 3000) {
        problems.resize(3000);
    }
    return ::testing::AssertionFailure() << problems;
}

std::string Bak(const std::string& name) {
    return name.substr(0, name.size() - 4) + ".bak";
}

class WalkFallback : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = e2e::ShimUnavailable(e2e::ShimPath());
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(box.ok());
    }
    e2e::Sandbox box;
};

// The shim takes effect: with it no openat2 reaches the kernel and renames go by link and
// unlink; without it the same run calls openat2, so the check below could see one.
TEST_F(WalkFallback, ShimTakesOpenat2AndNoReplaceAway) {
    const std::string strace = "strace";
    if (e2e::RunCommand({strace, "-o", "/dev/null", "true"}, "/", 60).exitStatus != 0) {
        GTEST_SKIP() << "strace cannot trace here";
    }
    const std::string program = e2e::ProgramCommand()[0];
    e2e::TempDir logs;
    struct Run {
        const char* what;
        bool shim;
    };
    for (const Run& r : {Run{"with the shim", true}, Run{"without the shim", false}}) {
        SCOPED_TRACE(r.what);
        e2e::Sandbox sandbox;
        ASSERT_TRUE(sandbox.ok());
        std::string error;
        ASSERT_TRUE(e2e::BuildTree(sandbox.start(),
                                   {{"a.txt", File("A")}, {"sub/b.txt", File("B")}}, &error))
            << error;
        const std::string traced = logs.Path(std::string(r.shim ? "with" : "without") + ".trace");
        e2e::ShimSettings settings;
        settings.log = logs.Path("shim.log");
        e2e::RunOptions options;
        if (r.shim) {
            options.environment = e2e::ShimEnvironment(e2e::ShimPath(), settings);
        }
        // A sanitizer build's leak check cannot run under ptrace.
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::string asanOptions = "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";
        if (asan != nullptr && asan[0] != '\0') {
            asanOptions += std::string(":") + asan;
        }
        for (std::string& entry : options.environment) {
            if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
                entry = asanOptions;
            }
        }
        if (!r.shim) {
            options.environment.push_back(asanOptions);
        }
        const e2e::RunResult run =
            e2e::RunCommand({strace, "-f", "-qq", "-e", "trace=openat2,renameat2,linkat", "-o",
                             traced, program, "-s", "(.*)\\.txt", "\\1.bak"},
                            sandbox.start(), 60, options);
        ASSERT_EQ(run.exitStatus, 0) << e2e::Describe(run);
        EXPECT_EQ(
            e2e::TreeDifferences(e2e::WithParents({{"a.bak", File("A")}, {"sub/b.bak", File("B")}}),
                                 e2e::Snapshot(sandbox.start())),
            "");
        const std::string trace =
            e2e::Snapshot(logs.path())[traced.substr(traced.rfind('/') + 1)].data;
        const bool openat2 = trace.find("openat2(") != std::string::npos;
        const bool linked = trace.find("linkat(") != std::string::npos;
        if (r.shim) {
            EXPECT_FALSE(openat2) << "openat2 reached the kernel:\n" << trace;
            EXPECT_TRUE(linked) << "no rename went by link and unlink:\n" << trace;
            const std::string shimLog = e2e::Snapshot(logs.path())["shim.log"].data;
            EXPECT_NE(shimLog.find("openat2 ENOSYS"), std::string::npos) << shimLog;
            EXPECT_NE(shimLog.find("renameat2 EINVAL"), std::string::npos) << shimLog;
        } else {
            EXPECT_TRUE(openat2) << "the program does not call openat2:\n" << trace;
        }
    }
}

// A thread swaps folders for links to outside folders that hold the same folders and files,
// back and forth for the whole run: now top, above the folders being walked, now one of the
// folders the walk is about to enter. Nothing outside is renamed, and inside every file is still
// there under its old or its new name.
class WalkLinkSwapRace : public WalkFallback, public ::testing::WithParamInterface<bool> {};

TEST_P(WalkLinkSwapRace, FolderSwappedForALinkIsNeverFollowed) {
    const bool withoutOpenat2 = GetParam();
    const int kFolders = 60;
    const int kFiles = 50;
    Tree inside;
    Tree decoy;
    for (int folder = 0; folder < kFolders; ++folder) {
        for (int file = 0; file < kFiles; ++file) {
            char name[32];
            std::snprintf(name, sizeof name, "d%02d/f%02d.txt", folder, file);
            inside[std::string("top/") + name] = File(std::string("inside ") + name);
            decoy[std::string("outside/decoy/") + name] = File(std::string("outside ") + name);
        }
    }
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(box.start(), inside, &error)) << error;
    ASSERT_TRUE(box.AddOutside(decoy));
    const std::string top = box.Start("top");
    // The order the walk takes the folders and, in each, its files.
    const std::vector<std::string> folders = ListingOrder(top);
    ASSERT_EQ(folders.size(), static_cast<size_t>(kFolders));
    std::map<std::string, std::vector<std::string>> filesOf;
    for (const std::string& folder : folders) {
        filesOf[folder] = ListingOrder(top + "/" + folder);
    }
    // The real top, whatever stands under its name meanwhile.
    const int topFolder = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(topFolder, 0);
    auto gone = [&](const std::string& folder, const std::string& file) {
        struct stat status;
        return fstatat(topFolder, (folder + "/" + file).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0;
    };
    auto waitFor = [&](auto condition, double seconds) {
        const double deadline = Seconds() + seconds;
        while (!condition() && Seconds() < deadline) {
            sched_yield();
        }
    };

    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    // One thread swaps top itself, back and forth, from the first rename on: the walk must not
    // reach any folder below it through the link.
    std::thread aboveTheWalk([&]() {
        waitFor([&] { return done || gone(folders[0], filesOf[folders[0]][0]); }, 30);
        const std::string aside = top + ".real";
        while (!done) {
            if (rename(top.c_str(), aside.c_str()) != 0) {
                break;
            }
            const bool linked = symlink("../outside/decoy", top.c_str()) == 0;
            ++swaps;
            usleep(300);
            if (linked) {
                unlink(top.c_str());
            }
            rename(aside.c_str(), top.c_str());
            usleep(300);
        }
    });
    // The other swaps the folder the walk comes to next, while it renames in the one before, so
    // that the walk meets a link where it listed a folder. It works inside the real top, so the
    // other thread's swaps do not lead it outside.
    std::thread aheadOfTheWalk([&]() {
        for (size_t k = 0; k + 1 < folders.size() && !done; k += 2) {
            const std::vector<std::string>& files = filesOf[folders[k]];
            waitFor([&] { return done || gone(folders[k], files.front()); }, 10);
            const std::string next = folders[k + 1];
            const std::string aside = next + ".real";
            if (renameat(topFolder, next.c_str(), topFolder, aside.c_str()) != 0) {
                continue;
            }
            const bool linked =
                symlinkat(("../../outside/decoy/" + next).c_str(), topFolder, next.c_str()) == 0;
            ++swaps;
            waitFor([&] { return done || gone(folders[k], files.back()); }, 1);
            usleep(2000);
            if (linked) {
                unlinkat(topFolder, next.c_str(), 0);
            }
            renameat(topFolder, aside.c_str(), topFolder, next.c_str());
        }
    });
    e2e::RunOptions options;
    if (withoutOpenat2) {
        options.environment = e2e::ShimEnvironment(e2e::ShimPath(), e2e::ShimSettings());
    }
    const e2e::RunResult run =
        e2e::RunProgram({"-s", "(.*)\\.txt", "\\1.bak"}, box.start(), 120, options);
    done = true;
    aboveTheWalk.join();
    aheadOfTheWalk.join();
    close(topFolder);
    ASSERT_GT(swaps, 0) << "no folder was swapped during the run";
    EXPECT_TRUE(run.started && !run.timedOut && run.signal == 0 && run.exitStatus == 0 &&
                run.err.empty())
        << e2e::Describe(run).substr(0, 3000);
    EXPECT_EQ(box.OutsideChanges(), "") << "renamed through the link";
    Tree original;
    for (const auto& [path, node] : inside) {
        original[path.substr(4)] = node;  // below top
    }
    Tree files;
    for (const auto& [path, node] : e2e::Snapshot(top)) {
        if (node.kind == e2e::Node::kFile) {
            files[path] = node;
        }
    }
    size_t present = 0;
    for (const auto& [path, node] : original) {
        present += (files.count(path) + files.count(Bak(path)) == 1) ? 1 : 0;
    }
    EXPECT_EQ(present, original.size()) << "files inside not under exactly one of their names";
    RecordProperty("swaps", swaps.load());
}

INSTANTIATE_TEST_SUITE_P(Walk, WalkLinkSwapRace, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithoutOpenat2" : "WithOpenat2";
                         });

// The seed of a seeded test: RXMOVE_TEST_SEED when set (to replay a failure), else fresh.
unsigned SeedFromEnvironment() {
    const char* value = std::getenv("RXMOVE_TEST_SEED");
    if (value != nullptr && value[0] != '\0') {
        return static_cast<unsigned>(std::strtoul(value, nullptr, 10));
    }
    return std::random_device()();
}

// Runs of rename in folder, each cut short by SIGINT or SIGTERM at a random moment while the
// shim sleeps between the steps of every rename; after each, every file is under exactly one
// name and no temporary name is left. Answers how many runs the signal ended.
template <typename Prepare, typename NewName>
int InterruptedRuns(const std::string& folder, unsigned seed, int runs, int files,
                    const std::vector<std::string>& arguments, const e2e::ShimSettings& settings,
                    Prepare prepare, NewName newName) {
    std::mt19937 random(seed);
    int ended = 0;
    for (int i = 0; i < runs; ++i) {
        const Tree original = prepare(i);
        e2e::RunOptions options;
        options.environment = e2e::ShimEnvironment(e2e::ShimPath(), settings);
        options.signal = random() % 2 == 0 ? SIGINT : SIGTERM;
        options.signalAfterLines = random() % static_cast<unsigned>(files * 2 / 3);
        options.signalDelaySeconds = static_cast<double>(settings.stepDelayMicros) * 1e-6 *
                                     static_cast<double>(random() % 1000) / 500.0;
        SCOPED_TRACE("RXMOVE_TEST_SEED=" + std::to_string(seed) + ", run " + std::to_string(i) +
                     ": signal " + std::to_string(options.signal) + " after " +
                     std::to_string(options.signalAfterLines) + " lines and " +
                     std::to_string(options.signalDelaySeconds) + " s");
        const e2e::RunResult run = e2e::RunProgram(arguments, folder, 60, options);
        EXPECT_TRUE(run.started && !run.timedOut) << e2e::Describe(run).substr(0, 2000);
        EXPECT_TRUE(run.signal == 0 || run.signal == options.signal) << e2e::Describe(run);
        ended += run.signal == options.signal ? 1 : 0;
        EXPECT_TRUE(EachFileUnderOneName(folder, original, newName));
        if (::testing::Test::HasFailure()) {
            break;  // one seed and run to replay is enough
        }
    }
    return ended;
}

// Files made afresh in folder: name i -> contents, all old names.
Tree FreshFiles(const std::string& folder, int files, const char* format) {
    e2e::RemoveTree(folder);
    mkdir(folder.c_str(), 0755);
    Tree tree;
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, format, i);
        tree[name] = File("contents of " + std::string(name));
    }
    std::string error;
    EXPECT_TRUE(e2e::BuildTree(folder, tree, &error)) << error;
    return tree;
}

// Without RENAME_NOREPLACE every file is renamed by link and then unlink; a signal between
// the two would leave it under both names.
TEST_F(WalkFallback, SignalsBetweenLinkAndUnlinkLeaveEachFileUnderOneName) {
    const unsigned seed = SeedFromEnvironment();
    const int kFiles = 60;
    const int kRuns = 30;
    e2e::ShimSettings settings;
    settings.stepDelayMicros = 3000;
    const std::string folder = box.Start("files");
    const int ended = InterruptedRuns(
        folder, seed, kRuns, kFiles, {"(.*)\\.txt", "\\1.bak"}, settings,
        [&](int) { return FreshFiles(folder, kFiles, "f%02d.txt"); }, Bak);
    if (!HasFailure()) {
        EXPECT_GE(ended, kRuns / 2) << "the signal came after most runs had ended: it tested "
                                       "nothing (RXMOVE_TEST_SEED="
                                    << seed << ")";
    }
    RecordProperty("runs_ended_by_the_signal", ended);
}

// Without RENAME_NOREPLACE a file is renamed by link, then unlink of its old name; when that
// unlink fails the new link goes again, so the file is left under its old name alone.
TEST_F(WalkFallback, NewLinkRemovedWhenTheOldNameCannotBeUnlinked) {
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(box.start(), {{"a.txt", File("A")}, {"b.txt", File("B")}}, &error))
        << error;
    e2e::TempDir logs;
    e2e::ShimSettings settings;
    settings.failUnlink = "a.txt";
    settings.log = logs.Path("shim.log");
    e2e::RunOptions options;
    options.environment = e2e::ShimEnvironment(e2e::ShimPath(), settings);
    const e2e::RunResult run = e2e::RunProgram({"(.*)\\.txt", "\\1.bak"}, box.start(), 60, options);
    ASSERT_TRUE(run.started && !run.timedOut && run.exitStatus == 0 && run.err.empty())
        << e2e::Describe(run);
    std::vector<std::string> lines = e2e::SplitLines(run.out);
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = {e2e::ReportLine("a.txt", "a.bak"), e2e::ErrorLine("a.txt"),
                                         e2e::ReportLine("b.txt", "b.bak")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(e2e::ListedLines(lines), e2e::ListedLines(expected));
    EXPECT_EQ(e2e::TreeDifferences({{"a.txt", File("A")}, {"b.bak", File("B")}},
                                   e2e::Snapshot(box.start())),
              "");
    const std::string shimLog = e2e::Snapshot(logs.path())["shim.log"].data;
    EXPECT_NE(shimLog.find("unlinkat EPERM"), std::string::npos) << shimLog;
}

std::string UpperFirst(const std::string& name) {
    return "F" + name.substr(1);
}

// A case-only change on a case-insensitive file system works, as two steps through a temporary
// name, and leaves no temporary name behind.
TEST_F(WalkFallback, CaseOnlyChangeOnACaseInsensitiveFileSystem) {
    e2e::CaseInsensitiveFolder mount;
    if (mount.path().empty()) {
        GTEST_SKIP() << "no case-insensitive file system here: " << mount.why();
    }
    const std::string folder = mount.path() + "/case";
    const Tree original = FreshFiles(folder, 20, "f%02d");
    mkdir((folder + "/fsub").c_str(), 0755);
    for (bool shim : {false, true}) {
        SCOPED_TRACE(std::string(mount.kind()) + (shim ? ", shim" : ""));
        e2e::RunOptions options;
        if (shim) {
            options.environment = e2e::ShimEnvironment(e2e::ShimPath(), e2e::ShimSettings());
        }
        const std::vector<std::string> arguments = shim ? std::vector<std::string>{"F(.*)", "f\\1"}
                                                        : std::vector<std::string>{"f(.*)", "F\\1"};
        const e2e::RunResult run = e2e::RunProgram(arguments, folder, 60, options);
        ASSERT_TRUE(run.started && !run.timedOut && run.exitStatus == 0 && run.err.empty())
            << e2e::Describe(run);
        e2e::Output output;
        std::string problem;
        ASSERT_TRUE(e2e::ParseOutput(run.out, &output, &problem)) << problem;
        EXPECT_EQ(output.reports.size(), original.size() + 1);
        for (const e2e::Report& report : output.reports) {
            EXPECT_FALSE(report.failed) << Printable(report.oldName);
        }
        Tree expected;
        for (const auto& [name, node] : original) {
            expected[shim ? name : UpperFirst(name)] = node;
        }
        expected[shim ? "fsub" : "Fsub"] = e2e::Dir();
        EXPECT_EQ(e2e::TreeDifferences(expected, e2e::Snapshot(folder)), "");
    }
}

// A temporary name that an earlier run left (a machine that died between the two steps) is
// another entry: the case-only change takes the next number and leaves the leftover as it is.
// The shim gives the run a known process id, and so known temporary names.
TEST_F(WalkFallback, CaseOnlyChangePassesOverATemporaryNameLeftBefore) {
    e2e::CaseInsensitiveFolder mount;
    if (mount.path().empty()) {
        GTEST_SKIP() << "no case-insensitive file system here: " << mount.why();
    }
    const std::string folder = mount.path() + "/case";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::string error;
    ASSERT_TRUE(
        e2e::BuildTree(folder, {{"f1", File("F1")}, {".rxmove-4242-0", File("left")}}, &error))
        << error;
    e2e::ShimSettings settings;
    settings.noOpenat2 = false;
    settings.noNoReplace = false;
    settings.pid = 4242;
    e2e::RunOptions options;
    options.environment = e2e::ShimEnvironment(e2e::ShimPath(), settings);
    const e2e::RunResult run = e2e::RunProgram({"f(.*)", "F\\1"}, folder, 60, options);
    ASSERT_TRUE(run.started && !run.timedOut && run.exitStatus == 0 && run.err.empty())
        << e2e::Describe(run);
    EXPECT_EQ(e2e::ListedLines(e2e::SplitLines(run.out)),
              e2e::ListedLines({e2e::ReportLine("f1", "F1")}));
    EXPECT_EQ(e2e::TreeDifferences({{"F1", File("F1")}, {".rxmove-4242-0", File("left")}},
                                   e2e::Snapshot(folder)),
              "");
}

// Signals into the two steps of case-only changes: each file ends under its old or its new
// letters, never under the temporary name.
TEST_F(WalkFallback, SignalsBetweenTheStepsOfACaseChangeLeaveNoTemporaryName) {
    e2e::CaseInsensitiveFolder mount;
    if (mount.path().empty()) {
        GTEST_SKIP() << "no case-insensitive file system here: " << mount.why();
    }
    const unsigned seed = SeedFromEnvironment();
    const int kFiles = 40;
    const int kRuns = 24;
    e2e::ShimSettings settings;
    settings.noOpenat2 = false;
    settings.noNoReplace = false;
    settings.stepDelayMicros = 3000;
    const std::string folder = mount.path() + "/case";
    const int ended = InterruptedRuns(
        folder, seed, kRuns, kFiles, {"f(.*)", "F\\1"}, settings,
        [&](int) { return FreshFiles(folder, kFiles, "f%02d"); }, UpperFirst);
    if (!HasFailure()) {
        EXPECT_GE(ended, kRuns / 2) << "the signal came after most runs had ended: it tested "
                                       "nothing (RXMOVE_TEST_SEED="
                                    << seed << ")";
    }
    RecordProperty("runs_ended_by_the_signal", ended);
}

}  // namespace
