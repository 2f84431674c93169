// e2e_preview_test.cpp -- the preview (-n) beside the real run on random trees, former failures,
// limits and mounts; its forms; no writing call; a read-only tree. Uses e2e_harness.h and
// preview_check.h (tests/support); RXMOVE_PLATFORM=windows keeps the cases that Wine can hold.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_harness.h"
#include "e2e_sandbox.h"
#include "pattern_generator.h"
#include "preview_check.h"

namespace {

using e2e::Platform;
using e2e::Printable;
using e2e::RunResult;

using e2e::Dir;
using e2e::File;
using e2e::HardLink;
using e2e::Link;
using e2e::LockedDir;
using e2e::Node;

// The report line and the error line, without their newline.
const auto R = e2e::ReportLine;
const auto E = e2e::ErrorLine;

// A case: its tree below the case's root, where start/ is the folder rxmove runs in and outside/
// its sibling (both made in any case); a locked folder's mode is set once the tree is made, and
// then the runs are made by an unprivileged user, since root passes every permission check.
struct Case {
    e2e::Tree tree;
    std::vector<std::string> args;         // the real run's: [-s] search replace
    std::vector<std::string> previewArgs;  // the preview's: the same with "-n" in some form
};

std::string DescribeCase(const Case& c) {
    std::string text = "  tree (start/ is where rxmove runs, outside/ its sibling):\n";
    text += e2e::Describe(c.tree);
    text += "  run:    ";
    for (const std::string& word : c.args) {
        text += " '" + Printable(word) + "'";
    }
    text += "\n  preview:";
    for (const std::string& word : c.previewArgs) {
        text += " '" + Printable(word) + "'";
    }
    return text + "\n";
}

using e2e::GiveToNobody;
using e2e::UnprivilegedPrefix;

// Makes the case's tree below root (root, start/ and outside/ too); for nobody, opens root up,
// gives the tree to the user nobody and sets the locked folders' modes again. Answers false,
// saying which entry failed in *error.
bool BuildCase(const std::string& root, const Case& c, bool forNobody, std::string* error) {
    e2e::Tree tree = c.tree;
    for (const char* folder : {"", "start", "outside"}) {
        tree.emplace(folder, Dir());
    }
    if (!e2e::BuildTree(root, tree, error)) {
        return false;
    }
    if (forNobody) {
        chmod(root.c_str(), 0755);
        GiveToNobody(root);
        return e2e::LockTree(root, tree, error);
    }
    return true;
}

// Runs the case: the preview in a/start, the real run in b/start, a and b made alike below a
// fresh folder of base. Answers what went wrong, empty when the preview wrote the run's lines and
// its closing line with the run's counts, and a was left exactly as it was. *counts, when given,
// gets the run's counts.
std::string RunCase(const Case& c, const std::string& base, e2e::RenameCounts* counts = nullptr) {
    std::vector<std::string> program = e2e::ProgramCommand();
    bool forNobody = false;
    if (e2e::HasLocks(c.tree)) {
        std::vector<std::string> prefix;
        if (!UnprivilegedPrefix(&prefix)) {
            return "";  // root cannot drop its privileges here: no permission can be tested
        }
        forNobody = !prefix.empty();
        program.insert(program.begin(), prefix.begin(), prefix.end());
    }
    e2e::TempDir temp(base);
    if (temp.path().empty()) {
        return "no temporary folder";
    }
    std::string error;
    if (!BuildCase(temp.Path("a"), c, forNobody, &error) ||
        !BuildCase(temp.Path("b"), c, forNobody, &error)) {
        return error;
    }
    if (forNobody) {
        chmod(temp.path().c_str(), 0755);
    }
    const e2e::MetadataTree before = e2e::MetadataSnapshot(temp.Path("a"));
    const RunResult preview = e2e::RunProgramWith(program, c.previewArgs, temp.Path("a/start"), 60);
    const RunResult run = e2e::RunProgramWith(program, c.args, temp.Path("b/start"), 60);
    std::string problems;
    std::string unused;
    if (counts != nullptr) {
        e2e::CountRenames(run.out, counts, &unused);
    }
    const ::testing::AssertionResult agrees = e2e::PreviewAgrees(preview, run);
    if (!agrees) {
        problems += agrees.message();
    }
    const std::string changed =
        e2e::MetadataDifferences(before, e2e::MetadataSnapshot(temp.Path("a")));
    if (!changed.empty()) {
        problems += "the preview changed its tree:\n" + changed;
    }
    return problems;
}

// A folder the whole test's cases are made in, reachable by the user nobody.
class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp.path().empty()) << "no temporary folder";
        ASSERT_EQ(chmod(temp.path().c_str(), 0711), 0);
    }
    e2e::TempDir temp;
};

// ---------------------------------------------------------------------------------------------
// Random cases.

const char* const kSearches[] = {
    "(.*)",       "(.*)\\.txt",  "(.)(.*)", "(a|b)(.*)",   ".",
    "..",         "(.*)x",       "x(.*)",   "()(.*)",      "(x?)(.*)",
    "(.*)_(.*)",  "[a-c]",       "(.)",     "(.*)(.)",     "a|b|c",
    "(d|e|sub)",  "(.*)\\.(.*)", "(a)",     "(.*)a(.*)",   "sub",
    "([a-z]*)",   "(.*)\\.x",    "(.+)",    "([^.]*)(.*)", "(.*)\\.\\.(.*)",
    "\\.\\.(.*)", "(a|A)",       "(..)",
};
const char* const kReplacements[] = {
    "\\1",    "x\\1",    "\\1/x",    "../\\1",     "sub/&",   "&.bak",   "\\2\\1",   "",
    ".",      "..",      "\\1/",     "/\\1",       "d/\\1",   "A",       "a",        "b",
    "c",      "\\1\\1",  "\\2",      "sub/sub/&",  "../../&", "./&",     "d/../\\1", "x/\\1",
    "&/&",    "\\1.txt", "\\1.x",    "sub/\\1",    "e/&",     "\\2/\\1", "..\\1",    "\\1/..",
    "\\1/.",  "x",       "\\1x",     "&_",         "_\\1",    "B",       "\\1/\\2",  "\\1/../\\2",
    "sub2/&", "..x",     "&&&&&&&&", "&&&&&&&&/x",
};
// Names that often match the searches above and often collide after a replacement.
const char* const kPosixNames[] = {
    "a",
    "b",
    "c",
    "d",
    "e",
    "x",
    "A",
    "B",
    "ab",
    "ba",
    "xa",
    "ax",
    "a.txt",
    "b.txt",
    "c.txt",
    "A.TXT",
    "a.bak",
    "a.x",
    "sub",
    "sub2",
    "_",
    "a_b",
    "b_a",
    "x_y",
    "_x",
    "x_",
    "..x",
    "..a",
    ".a",
    ".txt",
    "-n",
    "a b",
    "aa",
    "xx",
    "\xe9",
    "a..b",
    "xsub",
    "xd",
    // 40 bytes: eight of them make a name longer than the 255 bytes a file system takes.
    "abcdefghijabcdefghijabcdefghijabcdefghij",
};
// For Wine: the names above without capitals or bytes above 0x7F, which Wine's UTF-8 would
// garble, and these letters beyond ASCII in both cases, which a folder holds in one spelling only
// (WindowsFolded); and device names.
const char* const kWindowsLetters[] = {
    "\xc3\xa9",
    "\xc3\x89",  // e with acute, small and capital
    "\xcf\x89",
    "\xce\xa9",  // omega, small and capital
    "x\xc3\xa9",
    "X\xc3\x89",
    "\xe6\x97\xa5.txt",
    // Names Windows keeps for devices: listed ones are renamed, new ones refused.
    "nul",
    "aux.h",
    "com1.txt",
    "con .x",
};
const char* const kLinkTargets[] = {
    "a", "sub", "../outside", "../../outside", "../outside/o", "nowhere",
    ".", "..",  "sub/a",      "../start",      "x/../..",
};
const char* const kFolderPrefixes[] = {"sub/", "../", "d/", "./", "x/", "sub/../"};

bool UsableName(const std::string& name, Platform platform) {
    if (name.empty() || name.size() > 255 || name == "." || name == ".." ||
        name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
        return false;
    }
    if (platform == Platform::kPosix) {
        return true;
    }
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '-')) {
            return false;
        }
    }
    return name.back() != '.';
}

// path as Windows compares it, for the letters of kWindowsNames: two paths that fold alike are
// one entry there.
std::string WindowsFolded(std::string path) {
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] >= 'A' && path[i] <= 'Z') {
            path[i] = static_cast<char>(path[i] - 'A' + 'a');
        } else if (path.compare(i, 2, "\xc3\x89") == 0) {
            path[i + 1] = '\xa9';
        } else if (path.compare(i, 2, "\xce\xa9") == 0) {
            path.replace(i, 2, "\xcf\x89");
        }
    }
    return path;
}

template <typename T, size_t N>
const T& Pick(PatternGenerator& gen, const T (&items)[N]) {
    return items[gen.Below(static_cast<uint32_t>(N))];
}

// The case of one seed: a tree of 3 to 16 entries in folders up to four levels deep below start,
// with files, folders, links to inside and outside, and hard links (also to outside files);
// expressions from the templates above or from the pattern generator; one case in four with
// folders that cannot be written or listed; recursion in one case of two, the preview's option
// in one of its forms. *drawn, when given, gets the paths of the tree in the order they were
// drawn (a file always before the hard links to it).
Case RandomCase(uint32_t seed, Platform platform, bool locksPossible,
                std::vector<std::string>* drawn = nullptr) {
    PatternGenerator gen(seed);
    Case c;
    const bool recursive = gen.Below(2) == 0;
    std::string search;
    const uint32_t searchKind = gen.Below(20);
    if (searchKind < 14) {
        search = Pick(gen, kSearches);
    } else if (searchKind < 19) {
        search = gen.Pattern();
    } else {
        search = gen.AnyPattern();
    }
    std::string replace;
    const uint32_t replaceKind = gen.Below(20);
    if (replaceKind < 12) {
        replace = Pick(gen, kReplacements);
    } else if (replaceKind < 17) {
        replace = gen.Replacement();
    } else {
        replace = std::string(Pick(gen, kFolderPrefixes)) + gen.Replacement();
    }
    if (platform == Platform::kWindows) {
        // Wine hands the program its arguments through UTF-8, where a lone byte above 0x7F is no
        // character and arrives garbled (and differently from run to run): the Windows cases
        // keep their expressions ASCII.
        for (std::string* text : {&search, &replace}) {
            for (char& byte : *text) {
                byte = static_cast<unsigned char>(byte) >= 0x80 ? 'e' : byte;
            }
        }
    }

    // Names: the fixed ones and subjects of the search's alphabet, which it matches often.
    std::vector<std::string> names;
    if (platform == Platform::kPosix) {
        names.assign(std::begin(kPosixNames), std::end(kPosixNames));
    } else {
        names.assign(std::begin(kWindowsLetters), std::end(kWindowsLetters));
        for (const char* name : kPosixNames) {
            const std::string text = name;
            if (std::none_of(text.begin(), text.end(), [](char c) {
                    return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
                })) {
                names.push_back(text);
            }
        }
    }
    for (int i = 0; i < 8; ++i) {
        const std::string subject = gen.Subject();
        if (UsableName(subject, platform)) {
            names.push_back(subject);
            names.push_back(subject);  // twice the weight of a fixed name
        }
    }
    std::vector<std::string> folders = {"start"};
    std::vector<std::string> files = {"outside/o", "outside/p"};
    std::set<std::string> used = {"outside/o", "outside/p", "outside/sub"};
    c.tree = {
        {"outside/o", File("outside/o")}, {"outside/p", File("outside/p")}, {"outside/sub", Dir()}};
    std::vector<std::string> order = {"outside/o", "outside/p", "outside/sub"};
    const uint32_t count = 3 + gen.Below(14);
    for (uint32_t i = 0; i < count; ++i) {
        const std::string& parent = folders[gen.Below(static_cast<uint32_t>(folders.size()))];
        const std::string path =
            parent + "/" + names[gen.Below(static_cast<uint32_t>(names.size()))];
        if (!used.insert(platform == Platform::kWindows ? WindowsFolded(path) : path).second) {
            continue;
        }
        order.push_back(path);
        const uint32_t kind = gen.Below(100);
        const bool deepEnough = std::count(path.begin(), path.end(), '/') >= 5;
        if (kind < 45 || (kind < 70 && deepEnough)) {
            c.tree[path] = File("#" + std::to_string(i));
            files.push_back(path);
        } else if (kind < 70) {
            c.tree[path] = Dir();
            folders.push_back(path);
        } else if (kind < 85 && platform == Platform::kPosix) {
            c.tree[path] = Link(Pick(gen, kLinkTargets));
        } else {
            c.tree[path] = HardLink(files[gen.Below(static_cast<uint32_t>(files.size()))]);
        }
    }
    if (locksPossible && gen.Below(4) == 0) {
        static const mode_t kModes[] = {0555, 0555, 0555, 0311, 0111, 0000};
        for (const std::string& folder : folders) {
            if (gen.Below(3) == 0) {
                if (c.tree.count(folder) == 0) {
                    order.push_back(folder);  // start itself
                }
                c.tree[folder] = LockedDir(Pick(gen, kModes));
            }
        }
    }
    if (drawn != nullptr) {
        *drawn = order;
    }

    static const char* const kRecursive[] = {"-s", "-S"};
    static const std::vector<std::vector<std::string>> kRecursivePreview = {
        {"-s", "-n"}, {"-n", "-s"}, {"-sn"}, {"-ns"}, {"-S", "-N"}, {"-Sn"}, {"-nS"}, {"-sN"}};
    if (recursive) {
        c.args = {Pick(gen, kRecursive), search, replace};
        c.previewArgs =
            kRecursivePreview[gen.Below(static_cast<uint32_t>(kRecursivePreview.size()))];
    } else {
        c.args = {search, replace};
        c.previewArgs = {gen.Below(2) == 0 ? "-n" : "-N"};
    }
    c.previewArgs.push_back(search);
    c.previewArgs.push_back(replace);
    return c;
}

uint32_t EnvironmentNumber(const char* name, uint32_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0'
               ? static_cast<uint32_t>(std::strtoul(value, nullptr, 0))
               : fallback;
}

// Runs the cases that make builds from the seeds base, base + 1, ... (RXMOVE_PREVIEW_BASE, and
// RXMOVE_PREVIEW_CASES, else cases of them) in fresh folders of folder; RXMOVE_PREVIEW_SEED
// replays the one case of that seed and prints it. The cases run in a few threads.
void RunRandomCases(const std::function<Case(uint32_t)>& make, uint32_t cases,
                    const std::string& folder) {
    std::vector<uint32_t> seeds;
    if (std::getenv("RXMOVE_PREVIEW_SEED") != nullptr) {
        seeds.push_back(EnvironmentNumber("RXMOVE_PREVIEW_SEED", 0));
        std::printf("seed %u:\n%s", seeds[0], DescribeCase(make(seeds[0])).c_str());
    } else {
        cases = EnvironmentNumber("RXMOVE_PREVIEW_CASES", cases);
        const uint32_t base = EnvironmentNumber("RXMOVE_PREVIEW_BASE", 1);
        for (uint32_t i = 0; i < cases; ++i) {
            seeds.push_back(base + i);
        }
    }

    std::atomic<size_t> next{0};
    std::mutex lock;
    std::vector<std::string> failures;
    size_t failed = 0;
    // What the cases held, so that a generator that stopped producing renames shows.
    size_t withRenames = 0;
    size_t withFailures = 0;
    size_t withLocks = 0;
    auto work = [&]() {
        for (size_t i = next++; i < seeds.size(); i = next++) {
            const Case c = make(seeds[i]);
            e2e::RenameCounts counts;
            const std::string problem = RunCase(c, folder, &counts);
            std::lock_guard<std::mutex> guard(lock);
            withRenames += counts.renamed > 0 ? 1 : 0;
            withFailures += counts.failed > 0 ? 1 : 0;
            withLocks += e2e::HasLocks(c.tree) ? 1 : 0;
            if (!problem.empty()) {
                ++failed;
                if (failures.size() < 5) {
                    failures.push_back(
                        "seed " + std::to_string(seeds[i]) + " (replay with RXMOVE_PREVIEW_SEED=" +
                        std::to_string(seeds[i]) + "):\n" + DescribeCase(c) + problem);
                }
            }
        }
    };
    const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back(work);
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    std::printf("%zu cases: %zu with renames, %zu with failed renames, %zu with locked folders\n",
                seeds.size(), withRenames, withFailures, withLocks);
    for (const std::string& failure : failures) {
        ADD_FAILURE() << failure;
    }
    EXPECT_EQ(failed, 0u) << "of " << seeds.size() << " cases";
}

TEST_F(PreviewTest, RandomTreesPreviewedAsTheyAreRenamed) {
    const Platform platform = e2e::TargetPlatform();
    std::vector<std::string> prefix;
    const bool locksPossible = platform == Platform::kPosix && UnprivilegedPrefix(&prefix);
    // Wine starts slowly, and so does a sanitizer build (the program under test is built as
    // this binary is): fewer cases there.
#ifdef __SANITIZE_ADDRESS__
    const uint32_t posixCases = 600;
#else
    const uint32_t posixCases = 3000;
#endif
    RunRandomCases([&](uint32_t seed) { return RandomCase(seed, platform, locksPossible); },
                   platform == Platform::kPosix ? posixCases : 300, temp.path());
}

// ---------------------------------------------------------------------------------------------
// Named cases: the random cases that once failed, and situations that random trees meet rarely.

struct Named {
    const char* id;
    e2e::Tree tree;
    std::vector<std::string> args;  // the real run's; the preview puts "-n" before the expressions
};

e2e::Tree ManyFiles(int count) {
    e2e::Tree tree;
    for (int i = 0; i < count; ++i) {
        const std::string path =
            "start/file-" + std::to_string(i) + "-with-a-name-of-some-length.txt";
        tree[path] = File(path);
    }
    return tree;
}

const Named kNamed[] = {
    // Former failures. Seed 201141 (mode 0111) and 204722 (0555, moved up with '../\1'): the
    // preview foresaw these moves of a folder that cannot be written to succeed, but a folder
    // moved into another folder gets a new "..", which needs write permission on the folder.
    {"FolderWithoutWritePermissionMovedIntoSibling",
     {{"start/d", LockedDir(0555)}, {"start/d/f", File("start/d/f")}, {"start/sub", Dir()}},
     {"-s", "(d)", "sub/\\1"}},
    {"FolderWithoutWritePermissionMovedUp",
     {{"start/sub/d", LockedDir(0555)}, {"start/sub/d/f", File("start/sub/d/f")}},
     {"-s", "(d)", "../\\1"}},
    {"FolderWithoutAnyPermissionMovedIntoSibling",
     {{"start/d", LockedDir(0111)}, {"start/sub", Dir()}},
     {"(d)", "sub/\\1"}},
    // Renamed in its own folder, a folder keeps its "..": no write permission on it is needed.
    {"FolderWithoutWritePermissionRenamedInPlace",
     {{"start/d", LockedDir(0555)}, {"start/d/f", File("start/d/f")}},
     {"-s", "(d)", "e"}},
    {"UnlistableFolderMovedIntoSibling",
     {{"start/d", LockedDir(0311)}, {"start/d/f", File("start/d/f")}, {"start/sub", Dir()}},
     {"-s", "(d)", "sub/\\1"}},

    // Seed 184: a start folder that the process cannot search cannot be opened; the run writes
    // nothing, and the preview wrote nothing either, not even its closing line.
    {"StartFolderThatCannotBeSearched",
     {{"start", LockedDir(0000)}, {"start/a", File("start/a")}},
     {"(a)", "b"}},

    // Situations built by hand.
    {"ChainOfNamesEachFreedOrTaken",
     {{"start/a", File("start/a")},
      {"start/xa", File("start/xa")},
      {"start/xxa", File("start/xxa")},
      {"start/b", File("start/b")},
      {"start/xb", File("start/xb")}},
     {"(.*)", "x\\1"}},
    {"SeveralNamesOntoOneFirstWins",
     {{"start/a", File("start/a")},
      {"start/b", File("start/b")},
      {"start/c", File("start/c")},
      {"start/d", Dir()}},
     {"(.)", "x"}},
    {"CaseOnlyRenameOntoAHardLinkOfItself",
     {{"start/a", File("start/a")}, {"start/A", HardLink("start/a")}},
     {"a", "A"}},
    {"HardLinksBothRenamed",
     {{"outside/o", File("outside/o")},
      {"start/a", File("start/a")},
      {"start/b", HardLink("start/a")},
      {"start/c", HardLink("outside/o")}},
     {"(.)", "x\\1"}},
    {"FolderMovedIntoItself", {{"start/d", Dir()}, {"start/d/e", Dir()}}, {"(d)", "\\1/e/x"}},
    {"FolderMovedIntoItselfThroughDotDot", {{"start/d", Dir()}}, {"(d)", "d/../d/\\1"}},
    {"NewNameTooLong",
     {{"start/abcdefghijabcdefghijabcdefghijabcdefghij",
       File("start/abcdefghijabcdefghijabcdefghijabcdefghij")}},
     {"(.*)", "&&&&&&&&"}},
    {"FolderPartTooLong",
     {{"start/abcdefghijabcdefghijabcdefghijabcdefghij",
       File("start/abcdefghijabcdefghijabcdefghijabcdefghij")}},
     {"(.*)", "&&&&&&&&/x"}},
    {"TargetThroughALink",
     {{"start/a", File("start/a")},
      {"start/out", Link("../outside")},
      {"start/in", Link("sub")},
      {"start/sub", Dir()}},
     {"(a)", "out/\\1"}},
    {"RenamedFolderWalkedAndItsEntriesMovedUp",
     {{"start/d", Dir()},
      {"start/d/f", File("start/d/f")},
      {"start/d/g", Dir()},
      {"start/d/g/h", File("start/d/g/h")}},
     {"-s", "(d|f|g|h)", "../x\\1"}},
    // A folder moved up into start, then a new name from inside it that passes through it by
    // its new name: the preview opens it where the run has put it, as a folder.
    {"NewNameThroughAFolderMovedIn",
     {{"start/d/..-.-b", Dir()}, {"start/d/..-.-b/..-b-k", File("start/d/..-.-b/..-b-k")}},
     {"-s", "(.*)-(.*)-(.*)", "\\1/\\2/\\3"}},
    // The same from a folder whose names hold no letter: its listing cannot tell whether the
    // file system folds letter case, so the preview keeps the folder's new name by name alone.
    {"NewNameThroughAFolderMovedInFromAFolderOfNamesWithoutLetters",
     {{"start/d/..-.-1", Dir()}, {"start/d/..-.-1/..-1-2", File("start/d/..-.-1/..-1-2")}},
     {"-s", "(.*)-(.*)-(.*)", "\\1/\\2/\\3"}},
    // Two folders each holding x, whose x takes the name x_ in one of them: in its own folder a
    // rename in place, which the preview keeps in that folder's account while the walk lists it
    // and must carry into its records when the walk leaves the folder, for the other x, which
    // then fails. Each target once, so that whichever folder the listing shows first, one case
    // walks the target folder first.
    {"InPlaceRenamesOfALeftFolderCarriedIntoB",
     {{"start/b/x", File("start/b/x")}, {"start/a/x", File("start/a/x")}},
     {"-s", "x", "../b/x_"}},
    {"InPlaceRenamesOfALeftFolderCarriedIntoA",
     {{"start/b/x", File("start/b/x")}, {"start/a/x", File("start/a/x")}},
     {"-s", "x", "../a/x_"}},
    // A folder renamed in its own folder's listing, then a new name from inside it that climbs:
    // the run follows the steps that took it there, whose first name it has freed, and fails;
    // the preview once found the real folder under that name and foresaw a success.
    {"NewNameThroughANameTheRunHasFreed",
     {{"start/c", Dir()}, {"start/c/bb", Dir()}},
     {"-s", "(.*)", "\\1/../x\\1"}},
    // More than the preview's output block (64 KiB) of lines.
    {"OutputOfManyBlocks", ManyFiles(2000), {"(.*)\\.txt", "\\1.bak"}},
};

void PrintTo(const Named& named, std::ostream* stream) {
    *stream << named.id;
}

class NamedPreview : public ::testing::TestWithParam<Named> {};

TEST_P(NamedPreview, PreviewedAsRenamed) {
    const Named& named = GetParam();
    const Platform platform = e2e::TargetPlatform();
    const bool hasLinks = std::any_of(named.tree.begin(), named.tree.end(), [](const auto& entry) {
        return entry.second.kind == Node::kSymlink;
    });
    if (platform == Platform::kWindows && (hasLinks || e2e::HasLocks(named.tree))) {
        GTEST_SKIP() << "Wine shows links as what they point to and keeps no POSIX modes";
    }
    std::vector<std::string> prefix;
    if (e2e::HasLocks(named.tree) && !UnprivilegedPrefix(&prefix)) {
        GTEST_SKIP() << "tests run as root and neither setpriv nor runuser is installed";
    }
    e2e::TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    ASSERT_EQ(chmod(temp.path().c_str(), 0711), 0);
    Case c;
    c.tree = named.tree;
    c.args = named.args;
    c.previewArgs = e2e::PreviewArguments(named.args);
    const std::string problem = RunCase(c, temp.path());
    EXPECT_EQ(problem, "") << DescribeCase(c);
}

INSTANTIATE_TEST_SUITE_P(Table, NamedPreview, ::testing::ValuesIn(kNamed),
                         [](const ::testing::TestParamInfo<Named>& info) {
                             return std::string(info.param.id);
                         });

// On a file system that ignores letter case the walk cannot trust its listing to say which names
// are taken, so the preview looks each new name up: a case-only change of an entry is the entry
// itself, renamed in two steps, while a new name that another entry, or an earlier rename of the
// run, holds in other letters is taken.
struct CaseFolded {
    const char* id;
    e2e::Tree tree;
    std::vector<std::string> args;
    int64_t failed;  // the run's failed renames, -1 where they depend on the listing order
};

const CaseFolded kCaseFolded[] = {
    {"CaseOnlyRenamesOfFilesAndAFolder",
     {{"start/a.txt", File("start/a.txt")},
      {"start/ab", File("start/ab")},
      {"start/ad", Dir()},
      {"start/ad/a1", File("start/ad/a1")}},
     {"-s", "a(.*)", "A\\1"},
     0},
    {"NewNameOfAnotherEntryInOtherLetters",
     {{"start/a1", File("start/a1")}, {"start/B1", File("start/B1")}},
     {"a(.)", "b\\1"},
     1},
    // a -> Xa is taken by xa, xa -> Xxa by XXA, unless their renames came first.
    {"ChainThroughOtherLetters",
     {{"start/a", File("start/a")},
      {"start/xa", File("start/xa")},
      {"start/XXA", File("start/XXA")}},
     {"(.*)", "X\\1"},
     -1},
    // Names that earlier renames of the run take or free in other letters: B -> Bx takes bx, so
    // ab -> bx fails; B -> BB frees b (when B comes first in the listing), so ab -> b succeeds.
    // An account that matched names byte for byte would foresee both the other way.
    {"NewNameOfAnEarlierRenameInOtherLetters",
     {{"start/B", File("start/B")}, {"start/ab", File("start/ab")}},
     {"a?(.)", "\\1x"},
     1},
    {"NameFreedInOtherLetters",
     {{"start/B", File("start/B")}, {"start/ab", File("start/ab")}},
     {"a(.)|(B)", "\\1\\2\\2"},
     -1},
    // A folder that renames target before the walk enters it, or that it never enters, and an
    // empty folder, whose listing cannot tell: its names are kept as those of the folder that
    // the rename, or the walk, comes from. Once ax -> sub/a was foreseen to succeed after
    // Ay -> sub/A, and (a random case on this folder) a name that an earlier rename put into
    // sub was missed once the walk had entered sub, whenever one file of the start folder is
    // listed before sub and another after it.
    {"NewNamesInOtherLettersInAFolderNotWalked",
     {{"start/ax", File("start/ax")},
      {"start/Ay", File("start/Ay")},
      {"start/sub", Dir()},
      {"start/sub/q", File("start/sub/q")}},
     {"(.).", "sub/\\1"},
     1},
    {"NewNamesInOtherLettersInAnEmptyFolder",
     {{"start/ax", File("start/ax")}, {"start/Ay", File("start/Ay")}, {"start/sub", Dir()}},
     {"-s", "(.).", "sub/\\1"},
     1},
    // Folders whose names hold no letter: their listings cannot prove that names are compared
    // byte for byte, so the preview does not trust them and keeps the in-place rename 1 -> X1
    // in its records in the folded form of the folder it came from; the other 1 then meets X1.
    // Each target once, so that one case walks the target folder first.
    {"UnprovenListingNotTrustedIntoSub",
     {{"start/sub/1", File("start/sub/1")}, {"start/u/1", File("start/u/1")}},
     {"-s", "1", "../sub/X1"},
     1},
    {"UnprovenListingNotTrustedIntoU",
     {{"start/sub/1", File("start/sub/1")}, {"start/u/1", File("start/u/1")}},
     {"-s", "1", "../u/X1"},
     1},
    {"NameTakenBeforeTheWalkEntersTheFolder",
     {{"start/_", File("start/_")},
      {"start/a", File("start/a")},
      {"start/c", File("start/c")},
      {"start/e", File("start/e")},
      {"start/sub", Dir()},
      {"start/sub/q", File("start/sub/q")}},
     {"-s", "(.)(.*)", "sub/A\\2"},
     5},
};

// A case-insensitive folder for each test, which is skipped where none can be mounted.
class PreviewCaseInsensitive : public ::testing::Test {
protected:
    void SetUp() override {
        if (e2e::TargetPlatform() == Platform::kWindows) {
            GTEST_SKIP() << "the case-insensitive mount is made for the native build";
        }
        folder = std::make_unique<e2e::CaseInsensitiveFolder>();
        if (folder->path().empty()) {
            GTEST_SKIP() << "no case-insensitive file system here: " << folder->why();
        }
    }
    std::unique_ptr<e2e::CaseInsensitiveFolder> folder;  // mounted for the native build only
};

TEST_F(PreviewCaseInsensitive, CaseOnlyAndTakenNames) {
    for (const CaseFolded& named : kCaseFolded) {
        Case c;
        c.tree = named.tree;
        c.args = named.args;
        c.previewArgs = e2e::PreviewArguments(named.args);
        SCOPED_TRACE(std::string(named.id) + " on " + folder->kind() + "\n" + DescribeCase(c));
        e2e::RenameCounts counts;
        EXPECT_EQ(RunCase(c, folder->path(), &counts), "");
        if (named.failed >= 0) {
            EXPECT_EQ(counts.failed, named.failed);
        }
    }
}

// Expressions for the case-insensitive folder whose new names are often other spellings of the
// entry itself, of a neighbour, or of a name an earlier rename took or freed.
const char* const kFoldingSearches[] = {
    "(.)(.*)", "(.*)", "(a|b)(.*)", "([a-z])(.*)", "(.*)(.)", "(.*)\\.txt", "(.*)a(.*)", "(a|A)",
};
const char* const kFoldingReplacements[] = {
    "A",        "B",     "AB",      "X",       "X\\1",    "\\1X",    "A\\1",
    "\\1A",     "A\\2",  "\\2A",    "B\\2",    "\\1B\\2", "\\2\\1",  "A.TXT",
    "\\1.TXT",  "SUB/&", "Sub/\\1", "D/\\1",   "../A\\1", "X\\1/..", "sub/A\\2",
    "\\1/../B", "a",     "b",       "sub/\\1", "d/\\1",   "../\\1",
};

std::string Folded(std::string text) {
    for (char& byte : text) {
        byte = (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
    }
    return text;
}

// The case of one seed for a case-insensitive folder: the tree of RandomCase with some names in
// capitals, without the entries that such a folder cannot hold beside the others (a name in other
// letters than one made before, an entry in a folder so dropped, a hard link to a file so dropped,
// the lock of a folder so dropped with it), taken in the order RandomCase drew them, and in three
// cases of four the expressions above instead of its own.
Case CaseFoldedCase(uint32_t seed, bool locksPossible) {
    std::vector<std::string> drawn;
    Case c = RandomCase(seed, Platform::kPosix, locksPossible, &drawn);
    PatternGenerator gen(seed ^ 0x5eedf01du);
    if (gen.Below(4) != 0) {
        const std::string search =
            gen.Below(2) == 0 ? Pick(gen, kFoldingSearches) : c.args[c.args.size() - 2];
        const std::string replace = Pick(gen, kFoldingReplacements);
        for (std::vector<std::string>* args : {&c.args, &c.previewArgs}) {
            (*args)[args->size() - 2] = search;
            args->back() = replace;
        }
    }
    std::set<std::string> folders = {"start", "outside"};
    std::set<std::string> files;
    std::set<std::string> names;
    e2e::Tree kept;
    for (const std::string& original : drawn) {
        const Node& node = c.tree.at(original);
        // One name in four in capitals, so that names in other letters of each other are common.
        std::string spelled = original;
        if (spelled.compare(0, 6, "start/") == 0 && gen.Below(4) == 0) {
            for (size_t i = spelled.rfind('/'); i < spelled.size(); ++i) {
                spelled[i] =
                    static_cast<char>(std::toupper(static_cast<unsigned char>(spelled[i])));
            }
        }
        const std::string path = Folded(spelled);
        if (folders.count(path.substr(0, path.rfind('/'))) == 0 || names.count(path) != 0 ||
            (node.kind == Node::kHardLink && files.count(Folded(node.data)) == 0)) {
            continue;
        }
        names.insert(path);
        (node.kind == Node::kDirectory ? folders : files).insert(path);
        kept[spelled] = node;
    }
    c.tree = kept;
    return c;
}

// Random trees on the case-insensitive folder, previewed and renamed there. A FUSE round trip is
// slow: a few hundred cases.
TEST_F(PreviewCaseInsensitive, RandomTreesPreviewedAsTheyAreRenamed) {
    std::printf("on %s\n", folder->kind().c_str());
#ifdef __SANITIZE_ADDRESS__
    const uint32_t cases = 100;
#else
    const uint32_t cases = 250;
#endif
    std::vector<std::string> prefix;
    const bool locksPossible = UnprivilegedPrefix(&prefix);
    RunRandomCases([&](uint32_t seed) { return CaseFoldedCase(seed, locksPossible); }, cases,
                   folder->path());
}

// Unmounts its folder when it goes, so that a failing test leaves no mount behind.
class Mount {
public:
    explicit Mount(const std::string& folder, unsigned long flags = 0)
        : folder(folder), mounted(mount("none", folder.c_str(), "tmpfs", flags, nullptr) == 0) {}
    ~Mount() {
        if (mounted) {
            umount2(folder.c_str(), MNT_DETACH);
        }
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool Mounted() const { return mounted; }
    bool MakeReadOnly() {
        return mount("none", folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string folder;
    bool mounted;
};

// A folder of the tree that holds another file system, one that cannot be written: renames
// into it and out of it cross file systems and fail, renames in it fail, and the preview
// foresees each. A rename of the mount point itself fails too (EBUSY), which the preview tells
// by the mount id, not the device: a btrfs subvolume has a device of its own as well, and can be
// renamed. The other mount-point cases are in tests/e2e_limits_test.cpp.
TEST_F(PreviewTest, FolderOfAnotherFileSystem) {
    if (e2e::TargetPlatform() == Platform::kWindows) {
        GTEST_SKIP() << "mounts are made by the Linux test";
    }
    const std::vector<std::vector<std::string>> runs = {{"(a)", "mnt/\\1"},
                                                        {"(mnt)", "\\1.x"},
                                                        {"-s", "(f)", "../\\1"},
                                                        {"-s", "(f|g)", "x\\1"},
                                                        {"-s", "(g)", "../&"}};
    Case c;
    c.tree = {{"start/a", File("start/a")},
              {"start/mnt", Dir()},
              {"start/sub", Dir()},
              {"start/sub/ro", Dir()}};
    std::string error;
    for (const char* copy : {"preview", "run"}) {
        ASSERT_TRUE(BuildCase(temp.Path(copy), c, false, &error)) << error;
    }
    Mount previewMount(temp.Path("preview/start/mnt"));
    Mount runMount(temp.Path("run/start/mnt"));
    Mount previewReadOnly(temp.Path("preview/start/sub/ro"));
    Mount runReadOnly(temp.Path("run/start/sub/ro"));
    if (!previewMount.Mounted() || !runMount.Mounted() || !previewReadOnly.Mounted() ||
        !runReadOnly.Mounted()) {
        GTEST_SKIP() << "the tests cannot mount a tmpfs here";
    }
    for (const char* copy : {"preview", "run"}) {
        ASSERT_TRUE(BuildCase(temp.Path(copy),
                              {{{"start/mnt/f", File("start/mnt/f")},
                                {"start/sub/ro/g", File("start/sub/ro/g")},
                                {"start/sub/ro/h", Dir()}},
                               {},
                               {}},
                              false, &error))
            << error;
    }
    ASSERT_TRUE(previewReadOnly.MakeReadOnly());
    ASSERT_TRUE(runReadOnly.MakeReadOnly());
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args[args.size() - 2] + " " + args.back());
        const e2e::MetadataTree before = e2e::MetadataSnapshot(temp.Path("preview"));
        const RunResult preview =
            e2e::RunProgram(e2e::PreviewArguments(args), temp.Path("preview/start"), 60);
        const RunResult run = e2e::RunProgram(args, temp.Path("run/start"), 60);
        EXPECT_TRUE(e2e::PreviewAgrees(preview, run));
        EXPECT_NE(run.out.find(E("")), std::string::npos) << run.out;
        EXPECT_EQ(e2e::MetadataDifferences(before, e2e::MetadataSnapshot(temp.Path("preview"))),
                  "");
    }
}

// Trees of moved folders under hard descriptor limits from 6 to 40, where the walk runs out of
// descriptors somewhere: the preview runs out at the same place as the run. A chain 30 folders
// deep whose folders move up, ten folders that move into a sibling, and a folder moved up that
// files follow. The preview once took a
// descriptor more to foresee a folder's move, or to reach a folder it had moved, and foresaw a
// failure there.
TEST_F(PreviewTest, DescriptorLimitMetWhereTheRunMeetsIt) {
    if (e2e::TargetPlatform() == Platform::kWindows) {
        GTEST_SKIP() << "descriptor limits are POSIX";
    }
    if (access("/usr/bin/prlimit", X_OK) != 0) {
        GTEST_SKIP() << "prlimit is not installed";
    }
    Case chain;
    std::string path = "start";
    for (int level = 0; level < 30; ++level) {
        path += "/d";
        chain.tree[path] = Dir();
        chain.tree[path + "/f"] = File(path + "/f");
    }
    Case siblings;
    siblings.tree = {{"start/a", Dir()}};
    for (char k = 'b'; k <= 'k'; ++k) {
        const std::string folder = std::string("start/") + k + "d";
        const std::string file = folder + "/" + k + "e/" + k + "fd";
        siblings.tree[folder] = Dir();
        siblings.tree[folder + "/" + k + "e"] = Dir();
        siblings.tree[file] = File(file);
    }
    // x/.y moves to a/y, and the files of x after it follow it there: the preview reaches the
    // folder it moved through its real place, x/.y, the run through a/y.
    Case movedUp;
    movedUp.tree = {{"start/a", Dir()}};
    for (int k = 10; k < 100; ++k) {
        const std::string file = "start/x/y" + std::to_string(k);
        movedUp.tree[file] = File(file);
    }
    const e2e::Tree movedUpLast = {{"start/x/.y", Dir()}};  // tmpfs lists the newest entry first
    struct Tree {
        const char* what;
        Case c;
        e2e::Tree last;  // made after the case's tree
        std::vector<std::vector<std::string>> runs;
    };
    const Tree trees[] = {
        {"chain",
         chain,
         {},
         {{"-s", "(d)", "../x\\1"}, {"-s", "(d)", "../../x\\1"}, {"-s", "(f)", "../\\1"}}},
        {"siblings", siblings, {}, {{"-s", "(.*)d", "a/\\1d"}, {"-s", "(.)(d|fd)", "../a/\\1\\2"}}},
        {"moved up", movedUp, movedUpLast, {{"-s", "(\\.|y)(.*)", "../a/\\1/\\2"}}},
    };
    for (const Tree& tree : trees) {
        std::string error;
        const std::string preview = temp.Path(std::string("preview-") + tree.what);
        ASSERT_TRUE(BuildCase(preview, tree.c, false, &error) &&
                    e2e::BuildTree(preview, tree.last, &error))
            << error;
        for (const std::vector<std::string>& args : tree.runs) {
            for (int limit = 6; limit <= 40; ++limit) {
                SCOPED_TRACE(std::string(tree.what) + ", " + args.back() + ", limit " +
                             std::to_string(limit));
                const std::string run = temp.Path("run" + std::to_string(limit));
                ASSERT_TRUE(BuildCase(run, tree.c, false, &error) &&
                            e2e::BuildTree(run, tree.last, &error))
                    << error;
                std::vector<std::string> program = {
                    "/usr/bin/prlimit",
                    "--nofile=" + std::to_string(limit) + ":" + std::to_string(limit), "--"};
                const std::vector<std::string> rxmove = e2e::ProgramCommand();
                program.insert(program.end(), rxmove.begin(), rxmove.end());
                EXPECT_TRUE(
                    e2e::PreviewAgrees(e2e::RunProgramWith(program, e2e::PreviewArguments(args),
                                                           preview + "/start", 60),
                                       e2e::RunProgramWith(program, args, run + "/start", 60)));
                ASSERT_TRUE(e2e::RemoveTree(run));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The command-line forms of the preview.

const char kUsageText[] =
    "Renames files matching the search regexp with the replace regexp.\n"
    "\n"
    "rxmove [-s] \"searchexpression\" \"replaceexpression\"\n";

// The output of a preview that walked sub and foresaw its one rename.
const std::string kYFromX =
    e2e::Lines({R("x", "y"), "(preview: 1 renames, 0 would fail; nothing was changed)"});

struct Form {
    std::vector<std::string> args;
    std::string out;     // everything the program writes
    bool renamesMinusN;  // the file -n is renamed to a (otherwise nothing changes)
};

// In a folder that holds the file "-n" and the folder sub with the file x: "x" "y" renames only
// in sub, so the lines show whether the walk recursed.
const Form kForms[] = {
    {{"-n", "x", "y"}, "(preview: 0 renames, 0 would fail; nothing was changed)\n", false},
    {{"-N", "x", "y"}, "(preview: 0 renames, 0 would fail; nothing was changed)\n", false},
    {{"-s", "-n", "x", "y"}, kYFromX, false},
    {{"-n", "-s", "x", "y"}, kYFromX, false},
    {{"-sn", "x", "y"}, kYFromX, false},
    {{"-ns", "x", "y"}, kYFromX, false},
    {{"-Sn", "x", "y"}, kYFromX, false},
    {{"-nS", "x", "y"}, kYFromX, false},
    {{"-S", "-N", "x", "y"}, kYFromX, false},
    // Three words are the two expressions, whatever the first one holds.
    {{"-n", "a"}, e2e::Lines({R("-n", "a")}), true},
    {{"-s", "-n"}, "", false},
    // A letter given twice, an unknown letter, a word too many, an option that is no option.
    {{"-n", "-n", "a", "b"}, kUsageText, false},
    {{"-s", "-s", "a", "b"}, kUsageText, false},
    {{"-nn", "a", "b"}, kUsageText, false},
    {{"-sns", "a", "b"}, kUsageText, false},
    {{"-snx", "a", "b"}, kUsageText, false},
    {{"-n", "a", "b", "c"}, kUsageText, false},
    {{"-n", "-s", "-n", "a", "b"}, kUsageText, false},
    {{"--n", "a", "b"}, kUsageText, false},
    {{"-", "a", "b"}, kUsageText, false},
    {{"n", "a", "b"}, kUsageText, false},
    {{"/n", "a", "b"}, kUsageText, false},
};

TEST(PreviewForms, CommandLines) {
    for (const Form& form : kForms) {
        std::string words;
        for (const std::string& word : form.args) {
            words += " '" + word + "'";
        }
        SCOPED_TRACE("rxmove" + words);
        e2e::TempDir temp;
        ASSERT_FALSE(temp.path().empty());
        Case c;
        c.tree = {{"start/-n", File("N")}, {"start/sub", Dir()}, {"start/sub/x", File("X")}};
        std::string error;
        ASSERT_TRUE(BuildCase(temp.path(), c, false, &error)) << error;
        const e2e::MetadataTree before = e2e::MetadataSnapshot(temp.path());
        const RunResult result = e2e::RunProgram(form.args, temp.Path("start"), 60);
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.exitStatus, 0) << e2e::Describe(result);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(Printable(result.out), Printable(form.out));
        if (form.renamesMinusN) {
            const e2e::Tree expected = {{"start", e2e::Dir()},
                                        {"start/a", e2e::File("N")},
                                        {"start/sub", e2e::Dir()},
                                        {"start/sub/x", e2e::File("X")},
                                        {"outside", e2e::Dir()}};
            EXPECT_EQ(e2e::TreeDifferences(expected, e2e::Snapshot(temp.path())), "");
        } else {
            EXPECT_EQ(e2e::MetadataDifferences(before, e2e::MetadataSnapshot(temp.path())), "");
        }
    }
}

// Output that cannot be written ends the preview with status 1, as it ends a run, and the tree
// is left as it was.
TEST(PreviewForms, OutputThatCannotBeWritten) {
    if (e2e::TargetPlatform() == Platform::kWindows) {
        GTEST_SKIP() << "/dev/full and a closed descriptor are POSIX";
    }
    for (const char* redirection : {">/dev/full", ">&-"}) {
        SCOPED_TRACE(redirection);
        e2e::TempDir temp;
        ASSERT_FALSE(temp.path().empty());
        Case c;
        c.tree = {{"start/a", File("start/a")}, {"start/b", File("start/b")}};
        std::string error;
        ASSERT_TRUE(BuildCase(temp.path(), c, false, &error)) << error;
        const e2e::MetadataTree before = e2e::MetadataSnapshot(temp.path());
        std::vector<std::string> command = {"sh", "-c",
                                            std::string("exec \"$0\" \"$@\" ") + redirection};
        const std::vector<std::string> program = e2e::ProgramCommand();
        command.insert(command.end(), program.begin(), program.end());
        for (const char* word : {"-n", "(.)", "x\\1"}) {
            command.push_back(word);
        }
        const RunResult result = e2e::RunCommand(command, temp.Path("start"), 60);
        EXPECT_EQ(result.exitStatus, 1) << e2e::Describe(result);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(e2e::MetadataDifferences(before, e2e::MetadataSnapshot(temp.path())), "");
    }
}

// ---------------------------------------------------------------------------------------------
// Nothing written.

// The system calls in an strace log that change the file system: every call of the writing kind,
// an open for writing, creating or truncating, and a write to anything but standard output.
// Answers the offending lines.
std::vector<std::string> WritingCalls(const std::string& trace) {
    static const std::set<std::string> kWriting = {
        "rename",          "renameat",  "renameat2",   "link",         "linkat",       "symlink",
        "symlinkat",       "unlink",    "unlinkat",    "mkdir",        "mkdirat",      "rmdir",
        "mknod",           "mknodat",   "chmod",       "fchmod",       "fchmodat",     "fchmodat2",
        "chown",           "fchown",    "lchown",      "fchownat",     "utime",        "utimes",
        "utimensat",       "futimesat", "truncate",    "ftruncate",    "fallocate",    "setxattr",
        "lsetxattr",       "fsetxattr", "removexattr", "lremovexattr", "fremovexattr", "creat",
        "copy_file_range", "sendfile",  "splice",      "mount",        "umount2",
    };
    static const std::set<std::string> kOpen = {"open", "openat", "openat2"};
    static const std::set<std::string> kWrite = {"write", "writev", "pwrite64", "pwritev",
                                                 "pwritev2"};
    std::vector<std::string> offending;
    for (const std::string& line : e2e::SplitLines(trace)) {
        size_t at = 0;
        while (at < line.size() &&
               (std::isdigit(static_cast<unsigned char>(line[at])) != 0 || line[at] == ' ')) {
            ++at;
        }
        const size_t paren = line.find('(', at);
        if (paren == std::string::npos) {
            continue;  // "+++ exited", "--- SIGCHLD", "<... resumed>" and the like
        }
        const std::string name = line.substr(at, paren - at);
        const std::string arguments = line.substr(paren + 1);
        bool writes = kWriting.count(name) != 0;
        if (kOpen.count(name) != 0) {
            for (const char* flag :
                 {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND", "O_TMPFILE"}) {
                writes = writes || arguments.find(flag) != std::string::npos;
            }
        }
        if (kWrite.count(name) != 0) {
            writes = arguments.compare(0, 2, "1,") != 0;
        }
        if (writes) {
            offending.push_back(line);
        }
    }
    return offending;
}

const e2e::Tree kBusyTree = {
    {"start/a.txt", File("start/a.txt")},
    {"start/b.txt", File("start/b.txt")},
    {"start/B.TXT", File("start/B.TXT")},
    {"start/A.txt", HardLink("start/a.txt")},
    {"start/sub", Dir()},
    {"start/sub/c.txt", File("start/sub/c.txt")},
    {"start/sub/d.txt", Dir()},
    {"start/sub/d.txt/e.txt", File("start/sub/d.txt/e.txt")},
    {"start/f", Dir()},
    {"start/f/g.txt", File("start/f/g.txt")},
    {"start/out", Link("../outside")},
    {"start/x.bak", File("start/x.bak")},
    {"start/x.txt", File("start/x.txt")},
    {"start/box", Dir()},
    {"start/box/h.txt", File("start/box/h.txt")},
};
// Command lines that take every path of the preview: renames in place and into other folders,
// folders renamed and walked, names taken and freed, case-only renames, targets through a link,
// out of the tree and into the folder itself.
const std::vector<std::vector<std::string>> kBusyRuns = {
    {"-s", "(.*)\\.txt", "\\1.bak"},
    {"-s", "(.*)", "x\\1"},
    {"-s", "(.*)\\.txt", "../\\1.txt"},
    {"(.*)\\.txt", "sub/\\1.txt"},
    {"-s", "(sub|f)", "\\1/x"},
    {"(.*)\\.txt", "out/\\1"},
    {"-s", "a\\.txt", "A.TXT"},
    {"-s", "(.)(.*)", "\\2/\\1"},
    {"-s", "(.*)", "box/&"},
};

TEST_F(PreviewTest, TracedPreviewMakesNoWritingCall) {
    if (e2e::TargetPlatform() == Platform::kWindows) {
        GTEST_SKIP() << "under Wine the file system is reached by the Wine server, not traced";
    }
    if (access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "strace is not installed";
    }
    const std::vector<std::string> program = e2e::ProgramCommand();
    size_t runWritingCalls = 0;  // of the real runs, traced to show that such calls are seen
    for (const std::vector<std::string>& args : kBusyRuns) {
        std::string words;
        for (const std::string& word : args) {
            words += " '" + word + "'";
        }
        SCOPED_TRACE("rxmove" + words);
        // The preview and, as the proof that such calls are seen, the run itself.
        for (const bool preview : {true, false}) {
            const std::string root = temp.Path(preview ? "preview" : "run");
            Case c;
            c.tree = kBusyTree;
            std::string error;
            ASSERT_TRUE(BuildCase(root, c, false, &error)) << error;
            const std::string log = root + ".trace";
            // A sanitizer build's leak check would trace the process itself, which strace holds.
            std::vector<std::string> command = {
                "env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-f", "-qq", "-o", log,
                "--"};
            command.insert(command.end(), program.begin(), program.end());
            const std::vector<std::string> words = preview ? e2e::PreviewArguments(args) : args;
            command.insert(command.end(), words.begin(), words.end());
            const RunResult result = e2e::RunCommand(command, root + "/start", 120);
            ASSERT_EQ(result.exitStatus, 0) << e2e::Describe(result);
            std::string trace;
            FILE* file = std::fopen(log.c_str(), "r");
            ASSERT_NE(file, nullptr) << log;
            char buffer[65536];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
                trace.append(buffer, got);
            }
            std::fclose(file);
            const std::vector<std::string> offending = WritingCalls(trace);
            if (preview) {
                std::string lines;
                for (const std::string& line : offending) {
                    lines += "  " + line + "\n";
                }
                EXPECT_TRUE(offending.empty()) << "writing calls of the preview:\n" << lines;
                EXPECT_NE(trace.find("getdents"), std::string::npos) << "no listing traced";
            } else {
                runWritingCalls += offending.size();
            }
            ASSERT_TRUE(e2e::RemoveTree(root));
        }
    }
    EXPECT_GT(runWritingCalls, 10u) << "the runs' renames were not seen in their traces";
}

// A tree whose folders cannot be written is previewed with the lines of a writable copy, each
// report line followed by its error line, and the preview and the run of it agree.
TEST_F(PreviewTest, ReadOnlyTreePreviewedAsWritableOneWithEveryRenameFailing) {
    if (e2e::TargetPlatform() == Platform::kWindows) {
        GTEST_SKIP() << "POSIX modes";
    }
    std::vector<std::string> prefix;
    if (!UnprivilegedPrefix(&prefix)) {
        GTEST_SKIP() << "tests run as root and neither setpriv nor runuser is installed";
    }
    std::vector<std::string> program = e2e::ProgramCommand();
    program.insert(program.begin(), prefix.begin(), prefix.end());
    const bool forNobody = !prefix.empty();
    Case writable;
    writable.tree = kBusyTree;
    Case readOnly = writable;
    for (auto& [path, node] : readOnly.tree) {
        if (node.kind == Node::kDirectory) {
            node = LockedDir(0555);
        }
    }
    for (const char* folder : {"start", "outside", ""}) {
        readOnly.tree[folder] = LockedDir(0555);
    }
    std::string error;
    ASSERT_TRUE(BuildCase(temp.Path("w"), writable, forNobody, &error)) << error;
    ASSERT_TRUE(BuildCase(temp.Path("r"), readOnly, forNobody, &error)) << error;
    const e2e::MetadataTree before = e2e::MetadataSnapshot(temp.Path("r"));
    int64_t renamedInWritable = 0;
    for (const std::vector<std::string>& args : kBusyRuns) {
        std::string words;
        for (const std::string& word : args) {
            words += " '" + word + "'";
        }
        SCOPED_TRACE("rxmove" + words);
        const std::vector<std::string> previewArgs = e2e::PreviewArguments(args);
        RunResult ofWritable = e2e::RunProgramWith(program, previewArgs, temp.Path("w/start"), 60);
        RunResult ofReadOnly = e2e::RunProgramWith(program, previewArgs, temp.Path("r/start"), 60);
        ofWritable.out = e2e::WithoutNoJournalLine(ofWritable.out);
        const RunResult run = e2e::RunProgramWith(program, args, temp.Path("r/start"), 60);
        EXPECT_TRUE(e2e::PreviewAgrees(ofReadOnly, run));

        std::vector<std::string> lines = e2e::SplitLines(ofWritable.out);
        ASSERT_FALSE(lines.empty()) << e2e::Describe(ofWritable);
        lines.pop_back();  // the closing line
        std::string expected;
        e2e::RenameCounts counts;
        for (size_t i = 0; i < lines.size(); ++i) {
            expected += lines[i] + "\n";
            const bool report = lines[i].rfind("*** Error ", 0) != 0;
            const bool failed = i + 1 < lines.size() && lines[i + 1].rfind(E(""), 0) == 0;
            if (report) {
                ++counts.failed;
                renamedInWritable += failed ? 0 : 1;
                if (!failed) {
                    expected += E(lines[i].substr(0, lines[i].find(R("", "")))) + "\n";
                }
            }
        }
        expected += e2e::ClosingLine(counts) + "\n";
        EXPECT_EQ(Printable(e2e::WithoutNoJournalLine(ofReadOnly.out)), Printable(expected));
    }
    EXPECT_GT(renamedInWritable, 0) << "no rename of the writable tree to compare with";
    EXPECT_EQ(e2e::MetadataDifferences(before, e2e::MetadataSnapshot(temp.Path("r"))), "");
}

}  // namespace
