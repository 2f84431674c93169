// e2e_property_test.cpp -- a seeded property test of the walk and its undo: random trees of
// files, folders, symbolic links (to inside and to outside) and hard links, renamed with random
// expressions whose replacements build separators, "..", "." and empty names, beside an outside
// sibling; also on a case-insensitive folder, with replacements that change letter case. One case
// in four has folders that may not be written or listed (run by the user nobody), one in four
// runs under a descriptor limit from 6 to 40. Each case is previewed (-n) on an identical copy
// against the run, then run on a second copy too, whose undo is previewed (-un) against the
// undo (-u) of the first: every name is back on its own inode. The seed is printed on failure;
// RXMOVE_TEST_SEED=N RXMOVE_PROPERTY_CASES=1 replays one case.
// POSIX only; uses tests/support/e2e_sandbox.h and preview_check.h.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "e2e_sandbox.h"
#include "preview_check.h"

namespace {

using e2e::Dir;
using e2e::File;
using e2e::Link;
using e2e::Node;
using e2e::Printable;
using e2e::Tree;

class Generator {
public:
    // capitals: replacements that hold capital letters too, for a case-insensitive folder, where
    // the names they build are often other spellings of the entry itself or of its neighbours.
    Generator(unsigned seed, const std::string& root, bool capitals = false)
        : random(seed), root(root), capitals(capitals) {}

    // One random tree below start: files, folders, links and hard links to its files.
    e2e::Tree Tree() {
        e2e::Tree tree;
        std::vector<std::string> files;
        Fill("", 0, &tree, &files);
        return tree;
    }

    // A search expression and a replace expression.
    std::pair<std::string, std::string> Expressions() {
        static const char* const kSearch[] = {
            "(.*)",  "(.*)_(.*)", "(.*)\\.(.*)", "([a-z]*)(.*)", "(_?)(.*)",       "(.*)b",
            "a(.*)", "(.)(.*)",   "(sub)",       "(.*)(1)",      "(.*)\\.\\.(.*)", "(d)|(.*)_",
        };
        static const char* const kPieces[] = {"\\1", "\\2", "/", "..", ".", "sub", "&", "_", "x"};
        static const char* const kCapitals[] = {"A", "B", "D", "SUB", "Sub", "\\1", "\\2", "&"};
        static const char* const kWhole[] = {"", ".", "..", "/", "../\\1", "\\1/\\2", "sub/&"};
        // With capitals, half the cases take a pair that renames entries into other letters of
        // their own names, or of a neighbour's.
        static const char* const kInOtherLetters[][2] = {
            {"a(.*)", "A\\1"},      {"(.*)b", "\\1B"},        {"(sub)", "SUB"},
            {"(.)(.*)", "A\\2"},    {"(.*)\\.(.*)", "\\1.D"}, {"(.*)", "SUB"},
            {"(d)|(.*)_", "D\\2_"}, {"(.*)(1)", "A\\2"},      {"a(.*)", "../A\\1"},
        };
        if (capitals && Below(2) == 0) {
            const auto& pair =
                kInOtherLetters[Below(sizeof kInOtherLetters / sizeof *kInOtherLetters)];
            return {pair[0], pair[1]};
        }
        const std::string search = kSearch[Below(sizeof kSearch / sizeof *kSearch)];
        if (Below(5) == 0) {
            return {search, kWhole[Below(sizeof kWhole / sizeof *kWhole)]};
        }
        std::string replace;
        for (unsigned n = 1 + Below(4); n > 0; --n) {
            replace += capitals && Below(2) == 0
                           ? kCapitals[Below(sizeof kCapitals / sizeof *kCapitals)]
                           : kPieces[Below(sizeof kPieces / sizeof *kPieces)];
        }
        return {search, replace};
    }

    unsigned Below(unsigned bound) { return static_cast<unsigned>(random() % bound); }

private:
    // Names never start with x, so that the x-prefix run meets no collision of its own making.
    std::string Name() {
        static const char* const kPieces[] = {"a", "b", "_", ".", "..", "sub", "1", "d"};
        for (;;) {
            std::string name;
            for (unsigned n = 1 + Below(3); n > 0; --n) {
                name += kPieces[Below(sizeof kPieces / sizeof *kPieces)];
            }
            if (name != "." && name != "..") {
                return name;
            }
        }
    }

    void Fill(const std::string& folder, int depth, e2e::Tree* tree,
              std::vector<std::string>* files) {
        const unsigned count = depth == 0 ? 2 + Below(4) : Below(4);
        for (unsigned i = 0; i < count; ++i) {
            const std::string path = (folder.empty() ? "" : folder + "/") + Name();
            if (tree->count(path) != 0) {
                continue;
            }
            const unsigned kind = Below(10);
            if (kind < 4) {
                (*tree)[path] = File("file " + std::to_string(++made));
                files->push_back(path);
            } else if (kind < 7 && depth < 3) {
                (*tree)[path] = Dir();
                Fill(path, depth + 1, tree, files);
            } else if (kind < 9) {
                static const char* const kInside[] = {"sub", ".", "..", "a", "sub/a"};
                const std::string target = Below(2) == 0 ? root + "/outside"
                                           : Below(2) == 0
                                               ? "../outside"
                                               : kInside[Below(sizeof kInside / sizeof *kInside)];
                (*tree)[path] = Link(target);
            } else if (!files->empty()) {
                (*tree)[path] = e2e::HardLink((*files)[Below(files->size())]);
            }
        }
    }

    std::mt19937 random;
    std::string root;
    bool capitals;
    int made = 0;  // files made so far, for their distinct contents
};

// What renames cannot change: how many names each file's contents have, the targets of the
// links, the number of folders.
std::map<std::string, int> Inventory(const Tree& tree) {
    std::map<std::string, int> counts;
    for (const auto& [path, node] : tree) {
        switch (node.kind) {
            case Node::kFile:
                ++counts["file " + Printable(node.data)];
                break;
            case Node::kSymlink:
                ++counts["link to " + Printable(node.data)];
                break;
            case Node::kDirectory:
                ++counts["folder"];
                break;
            default:
                ++counts["other"];
                break;
        }
    }
    return counts;
}

std::string InventoryDifferences(const std::map<std::string, int>& before,
                                 const std::map<std::string, int>& after) {
    std::string text;
    std::map<std::string, int> all = before;
    all.insert(after.begin(), after.end());
    for (const auto& entry : all) {
        const int was = before.count(entry.first) ? before.at(entry.first) : 0;
        const int is = after.count(entry.first) ? after.at(entry.first) : 0;
        if (was != is) {
            text += entry.first + ": " + std::to_string(was) + " names before, " +
                    std::to_string(is) + " after\n";
        }
    }
    return text;
}

// tree with an x put in front of every name on every path.
Tree WithX(const Tree& tree) {
    Tree renamed;
    for (const auto& [path, node] : tree) {
        std::string changed;
        size_t begin = 0;
        for (;;) {
            const size_t slash = path.find('/', begin);
            changed += "x" + path.substr(begin, slash - begin);
            if (slash == std::string::npos) {
                break;
            }
            changed += "/";
            begin = slash + 1;
        }
        renamed[changed] = node;
    }
    return renamed;
}

unsigned BaseSeed() {
    const char* value = std::getenv("RXMOVE_TEST_SEED");
    return value != nullptr && value[0] != '\0'
               ? static_cast<unsigned>(std::strtoul(value, nullptr, 10))
               : std::random_device()();
}

// A finished run: ended by itself, status 0, nothing on stderr, output made of report and error
// lines.
::testing::AssertionResult Sound(const e2e::RunResult& run) {
    e2e::Output output;
    std::string problem;
    if (!run.started || run.timedOut || run.signal != 0 || run.exitStatus != 0 ||
        !run.err.empty() || !e2e::ParseOutput(run.out, &output, &problem)) {
        return ::testing::AssertionFailure() << problem << "\n"
                                             << e2e::Describe(run).substr(0, 2000);
    }
    return ::testing::AssertionSuccess();
}

// The device and inode of every entry below a folder (nftw keeps no state of its own for us).
std::set<std::pair<dev_t, ino_t>>* collected = nullptr;
int Collect(const char*, const struct stat* status, int, struct FTW*) {
    collected->insert({status->st_dev, status->st_ino});
    return 0;
}
std::set<std::pair<dev_t, ino_t>> Inodes(const std::string& root) {
    std::set<std::pair<dev_t, ino_t>> inodes;
    collected = &inodes;
    nftw(root.c_str(), Collect, 16, FTW_PHYS);
    collected = nullptr;
    return inodes;
}

// Every path below a folder with the device and inode it names.
std::map<std::string, std::pair<dev_t, ino_t>>* named = nullptr;
size_t namedRoot = 0;  // bytes of the folder's own path
int CollectNamed(const char* path, const struct stat* status, int, struct FTW*) {
    (*named)[std::string(path).substr(namedRoot)] = {status->st_dev, status->st_ino};
    return 0;
}
std::map<std::string, std::pair<dev_t, ino_t>> NamedInodes(const std::string& root) {
    std::map<std::string, std::pair<dev_t, ino_t>> inodes;
    named = &inodes;
    namedRoot = root.size();
    nftw(root.c_str(), CollectNamed, 16, FTW_PHYS);
    named = nullptr;
    return inodes;
}

std::string NamedInodeDifferences(const std::map<std::string, std::pair<dev_t, ino_t>>& before,
                                  const std::map<std::string, std::pair<dev_t, ino_t>>& after) {
    std::string text;
    for (const auto& [path, inode] : before) {
        const auto now = after.find(path);
        if (now == after.end()) {
            text += "missing: " + Printable(path) + "\n";
        } else if (now->second != inode) {
            text += "another inode: " + Printable(path) + "\n";
        }
    }
    for (const auto& entry : after) {
        text +=
            before.count(entry.first) == 0 ? "unexpected: " + Printable(entry.first) + "\n" : "";
    }
    return text;
}

// A run that gets out of start may move entries anywhere up to the machine's root (an absolute
// new name lands there). The names of folder that were not there before and are entries the
// sandbox made (same device and inode) are moved back into into, so that nothing stays behind;
// answers them. Only entries proven to be the sandbox's are touched.
std::vector<std::string> TakeBack(const std::string& folder, const std::set<std::string>& before,
                                  const std::set<std::pair<dev_t, ino_t>>& ours,
                                  const std::string& into) {
    std::vector<std::string> escaped;
    for (const std::string& name : e2e::ListingOrder(folder)) {
        const std::string path = (folder == "/" ? "" : folder) + "/" + name;
        struct stat status;
        if (before.count(name) == 0 && lstat(path.c_str(), &status) == 0 &&
            ours.count({status.st_dev, status.st_ino}) != 0) {
            escaped.push_back(path);
            rename(path.c_str(), (into + "/escaped-" + std::to_string(escaped.size())).c_str());
        }
    }
    return escaped;
}

bool Build(const e2e::Sandbox& box, const Tree& tree) {
    std::string error;
    if (!e2e::BuildTree(box.start(), tree, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    return true;
}

std::string Folded(std::string text) {
    for (char& byte : text) {
        byte = (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
    }
    return text;
}

// The names below root that hold the program's temporary name, .rxmove-PID-N.
std::string TemporaryNames(const Tree& tree) {
    std::string found;
    for (const auto& entry : tree) {
        if (entry.first.find(".rxmove-") != std::string::npos) {
            found += Printable(entry.first) + "\n";
        }
    }
    return found;
}

int CaseCount(int fallback) {
    const char* value = std::getenv("RXMOVE_PROPERTY_CASES");
    return value != nullptr && value[0] != '\0' ? std::atoi(value) : fallback;
}

// One copy of a case's tree: a sandbox below a guard folder of its own, so that an entry that got
// out shows in the guard, and a state folder for its journals.
struct Copy {
    explicit Copy(const std::string& base) : guard(base), box(guard.path()) {}
    bool Made(const Tree& tree, bool forNobody) {
        if (guard.path().empty() || !box.ok() || state.path().empty() || !Build(box, tree)) {
            return false;
        }
        if (forNobody) {
            // Nobody reaches the sandbox and owns it, and its journals' folder; the locks are set
            // again, as the change of owner may have opened them.
            std::string error;
            chmod(guard.path().c_str(), 0755);
            e2e::GiveToNobody(box.root());
            e2e::GiveToNobody(state.path());
            EXPECT_TRUE(e2e::LockTree(box.start(), tree, &error)) << error;
        }
        return true;
    }
    e2e::RunResult Run(const std::vector<std::string>& program,
                       const std::vector<std::string>& args, e2e::RunOptions options) const {
        options.environment.push_back("XDG_STATE_HOME=" + state.path());
        return e2e::RunProgramWith(program, args, box.start(), 10, options);
    }
    e2e::TempDir guard;
    e2e::Sandbox box;
    e2e::TempDir state;
};

// The cases of the seeds from RXMOVE_TEST_SEED (else a random one) on, each in fresh folders of
// base (empty: the temporary folder), with capitals in the replacements when asked.
void CheckRandomCases(const std::string& base, int cases, bool capitals) {
    const bool shim = e2e::ShimUnavailable(e2e::ShimPath()).empty();
    std::vector<std::string> nobody;
    const bool locksPossible = e2e::UnprivilegedPrefix(&nobody);
    const bool limitsPossible = access("/usr/bin/prlimit", X_OK) == 0;
    const unsigned first = BaseSeed();
    int caseOnly = 0;  // cases with a rename in other letters alone, so that a generator that
                       // stopped producing them shows
    int locked = 0;    // cases with locked folders, and under a descriptor limit
    int limited = 0;
    int withoutJournal = 0;  // cases under a limit whose run had no descriptor for a journal
    for (int i = 0; i < cases && !::testing::Test::HasFailure(); ++i) {
        const unsigned seed = first + static_cast<unsigned>(i);
        // start is two levels below guard: the climbs that the expressions can build land in
        // folders of the test's own, and any entry found there besides the sandboxes got out.
        // The link targets that name a sandbox's root name this one's.
        e2e::TempDir guard(base);
        ASSERT_FALSE(guard.path().empty());
        e2e::Sandbox box(guard.path());
        ASSERT_TRUE(box.ok());
        Generator generator(seed, box.root(), capitals);
        const Tree plain = generator.Tree();
        const auto [search, replace] = generator.Expressions();
        const bool recursive = generator.Below(5) != 0;
        // Every other case without openat2 and RENAME_NOREPLACE, where the shim can be preloaded.
        const bool fallback = shim && generator.Below(2) == 0;
        // Folders that may not be written (0555), listed (0311, 0111) or entered (0000), which
        // only a user other than root meets.
        Tree tree = plain;
        if (locksPossible && generator.Below(4) == 0) {
            static const int kModes[] = {0555, 0555, 0555, 0311, 0111, 0000};
            for (auto& [path, node] : tree) {
                if (node.kind == Node::kDirectory && generator.Below(3) == 0) {
                    node = e2e::LockedDir(kModes[generator.Below(6)]);
                }
            }
        }
        const bool forNobody = e2e::HasLocks(tree) && !nobody.empty();
        const int limit = limitsPossible && generator.Below(4) == 0
                              ? 6 + static_cast<int>(generator.Below(35))
                              : 0;
        locked += e2e::HasLocks(tree) ? 1 : 0;
        limited += limit != 0 ? 1 : 0;
        std::vector<std::string> args;
        if (recursive) {
            args.push_back("-s");
        }
        args.push_back(search);
        args.push_back(replace);
        SCOPED_TRACE("RXMOVE_TEST_SEED=" + std::to_string(seed) +
                     " RXMOVE_PROPERTY_CASES=1 replays this case: rxmove " +
                     (recursive ? "-s " : "") + "'" + Printable(search) + "' '" +
                     Printable(replace) + "'" + (fallback ? " without openat2" : "") +
                     (limit != 0 ? ", " + std::to_string(limit) + " descriptors" : "") +
                     (forNobody ? ", as nobody" : ""));
        ASSERT_TRUE(Build(box, tree));
        const Tree before = e2e::Snapshot(box.start());
        SCOPED_TRACE("the tree below start:\n" + e2e::Describe(before));

        // The program as the case runs it: as nobody, under the descriptor limit.
        std::vector<std::string> program = forNobody ? nobody : std::vector<std::string>();
        if (limit != 0) {
            const std::string nofile = std::to_string(limit) + ":" + std::to_string(limit);
            program.insert(program.end(), {"/usr/bin/prlimit", "--nofile=" + nofile, "--"});
        }
        const std::vector<std::string> rxmove = e2e::ProgramCommand();
        program.insert(program.end(), rxmove.begin(), rxmove.end());
        // The same user without the limit: what the journal tells once the case is over.
        std::vector<std::string> unlimited = forNobody ? nobody : std::vector<std::string>();
        unlimited.insert(unlimited.end(), rxmove.begin(), rxmove.end());
        e2e::RunOptions options;
        if (fallback) {
            options.environment = e2e::ShimEnvironment(e2e::ShimPath(), e2e::ShimSettings());
        }
        e2e::TempDir state;  // the runs' journals
        ASSERT_FALSE(state.path().empty());
        if (forNobody) {
            chmod(guard.path().c_str(), 0755);
            e2e::GiveToNobody(box.root());
            e2e::GiveToNobody(state.path());
            std::string error;
            ASSERT_TRUE(e2e::LockTree(box.start(), tree, &error)) << error;
        }
        e2e::RunOptions boxOptions = options;
        boxOptions.environment.push_back("XDG_STATE_HOME=" + state.path());
        // Two more copies: one previewed (-n), one run too and then its undo previewed (-un).
        Copy foreseen(base);
        Copy twin(base);
        ASSERT_TRUE(foreseen.Made(tree, forNobody) && twin.Made(tree, forNobody));

        const e2e::MetadataTree unchanged = e2e::MetadataSnapshot(foreseen.box.start());
        const e2e::RunResult preview = foreseen.Run(program, e2e::PreviewArguments(args), options);
        EXPECT_EQ(e2e::MetadataDifferences(unchanged, e2e::MetadataSnapshot(foreseen.box.start())),
                  "")
            << "changed by -n";

        const std::map<std::string, std::pair<dev_t, ino_t>> inodesBefore =
            NamedInodes(box.start());
        const std::vector<std::string> topNames = e2e::ListingOrder("/");
        const std::set<std::string> atTheTop(topNames.begin(), topNames.end());
        const std::set<std::pair<dev_t, ino_t>> ours = Inodes(box.root());
        const e2e::RunResult run = e2e::RunProgramWith(program, args, box.start(), 10, boxOptions);
        const std::vector<std::string> escaped = TakeBack("/", atTheTop, ours, box.root());
        EXPECT_TRUE(escaped.empty()) << "moved to the machine's root: " << escaped.front();
        EXPECT_EQ(e2e::ListingOrder(guard.path()).size(), 1u)
            << "an entry got out into the folder above";
        EXPECT_TRUE(Sound(run));
        EXPECT_TRUE(e2e::PreviewAgrees(preview, run)) << "rxmove -n beside the run";
        e2e::Output output;
        std::string unused;
        if (e2e::ParseOutput(run.out, &output, &unused)) {
            caseOnly += std::any_of(output.reports.begin(), output.reports.end(),
                                    [](const e2e::Report& report) {
                                        return !report.failed && report.oldName != report.newName &&
                                               Folded(report.oldName) == Folded(report.newName);
                                    })
                            ? 1
                            : 0;
        }
        EXPECT_EQ(box.OutsideChanges(), "") << "outside start";
        const Tree after = e2e::Snapshot(box.start());
        EXPECT_EQ(InventoryDifferences(Inventory(before), Inventory(after)), "")
            << "start after the run:\n"
            << e2e::Describe(after) << "output:\n"
            << Printable(run.out.substr(0, 2000));
        EXPECT_EQ(TemporaryNames(after), "") << "output:\n" << Printable(run.out.substr(0, 2000));

        // The undo: on the second copy, run alike, its preview writes the undo's lines and
        // changes nothing; the undo puts every name back on its inode, as deep as the run went.
        const e2e::RunResult twinRun = twin.Run(program, args, options);
        EXPECT_EQ(twinRun.out, run.out) << "the same run on the second copy";
        const e2e::MetadataTree renamed = e2e::MetadataSnapshot(twin.box.start());
        const e2e::RunResult undoPreview = twin.Run(program, {"-un"}, options);
        EXPECT_EQ(e2e::MetadataDifferences(renamed, e2e::MetadataSnapshot(twin.box.start())), "")
            << "changed by -un";
        const e2e::RunResult undo =
            e2e::RunProgramWith(program, {"-u"}, box.start(), 10, boxOptions);
        EXPECT_TRUE(e2e::PreviewAgrees(undoPreview, undo)) << "rxmove -un beside rxmove -u; run:\n"
                                                           << Printable(run.out.substr(0, 2000));
        // Where the limit left the run no descriptor for its journal, the run kept none, and
        // nothing can be put back; -un and -u still agree that there is nothing to undo.
        const bool withJournal = limit == 0 || run.out.find("   -->   ") == std::string::npos ||
                                 !e2e::ListingOrder(state.Path("rxmove")).empty();
        withoutJournal += withJournal ? 0 : 1;
        if (withJournal) {
            EXPECT_EQ(undo.out.find("*** Error"), std::string::npos) << Printable(undo.out);
            EXPECT_EQ(NamedInodeDifferences(inodesBefore, NamedInodes(box.start())), "")
                << "after rxmove -u; run:\n"
                << Printable(run.out.substr(0, 2000)) << "undo:\n"
                << Printable(undo.out.substr(0, 2000));
            EXPECT_EQ(e2e::TreeDifferences(before, e2e::Snapshot(box.start())), "");
            EXPECT_EQ(box.OutsideChanges(), "") << "outside start, after rxmove -u";
            EXPECT_EQ(e2e::RunProgramWith(unlimited, {"-u"}, box.start(), 10, boxOptions).out,
                      "(nothing to undo in this folder)\n")
                << "the undone run is still pending";
        }

        // The same tree afresh, without locks, every entry given an x in front: exactly one x
        // each.
        e2e::Sandbox again(guard.path());
        ASSERT_TRUE(again.ok());
        ASSERT_TRUE(Build(again, plain));
        const Tree plainBefore = e2e::Snapshot(again.start());
        e2e::RunOptions xOptions = options;
        xOptions.environment.push_back("XDG_STATE_HOME=" + state.path());
        const e2e::RunResult xRun =
            e2e::RunProgram({"-s", "(.*)", "x\\1"}, again.start(), 10, xOptions);
        EXPECT_TRUE(Sound(xRun));
        EXPECT_EQ(again.OutsideChanges(), "");
        EXPECT_EQ(e2e::Abbreviated(
                      e2e::TreeDifferences(WithX(plainBefore), e2e::Snapshot(again.start()))),
                  "")
            << "with -s '(.*)' 'x\\1'; output:\n"
            << Printable(xRun.out.substr(0, 2000));
    }
    std::printf(
        "%d cases from seed %u: %d with a rename in other letters alone, %d with locked "
        "folders, %d under a descriptor limit (%d of them left without a journal)\n",
        cases, first, caseOnly, locked, limited, withoutJournal);
}

// The names of every entry below root, hard links each on its own: (folder's inode, name) of each
// entry's inode, kept by whether the entry is a folder and whether it is hidden (its name or a
// folder's above it begins with '.').
struct Names {
    std::set<std::pair<ino_t, std::string>> folders, others, hidden;
};
Names* names = nullptr;
std::map<std::string, ino_t>* folderInodes = nullptr;
size_t namesRoot = 0;
int CollectName(const char* path, const struct stat* status, int, struct FTW* walk) {
    const std::string relative = std::string(path).substr(namesRoot);
    if (S_ISDIR(status->st_mode)) {
        (*folderInodes)[relative] = status->st_ino;
    }
    if (relative.empty()) {
        return 0;
    }
    const std::string parent = relative.substr(0, relative.rfind('/'));
    const std::pair<ino_t, std::string> name = {(*folderInodes)[parent], path + walk->base};
    (S_ISDIR(status->st_mode) ? names->folders : names->others).insert(name);
    if (relative.find("/.") != std::string::npos) {
        names->hidden.insert(name);
    }
    return 0;
}
Names NamesBelow(const std::string& root) {
    Names found;
    std::map<std::string, ino_t> inodes;
    names = &found;
    folderInodes = &inodes;
    namesRoot = root.size();
    nftw(root.c_str(), CollectName, 16, FTW_PHYS);  // a folder before what it holds
    names = nullptr;
    folderInodes = nullptr;
    return found;
}
// The names of before missing in after, one line each.
std::string Missing(const std::set<std::pair<ino_t, std::string>>& before, const Names& after) {
    std::string text;
    for (const auto& name : before) {
        if (after.folders.count(name) == 0 && after.others.count(name) == 0) {
            text += "renamed: " + Printable(name.second) + "\n";
        }
    }
    return text;
}

// Random trees and expressions with random sets of the option letters (s, e, f or d, p, a, in
// one word or several): the preview's lines are the run's, -e renames and enters no hidden entry
// (every name of a hidden entry, or of one inside a hidden folder, is still there), -f renames no
// folder and -d nothing else, and an -a run that does not go ahead leaves the tree as it was; one
// that goes ahead is made again with a racer that takes the new name of a random k-th rename
// (tests/support/syscall_shim.c), and every name is put back.
TEST(WalkProperty, RandomOptionSets) {
    if (e2e::TargetPlatform() == e2e::Platform::kWindows) {
        GTEST_SKIP() << "the trees hold symbolic and hard links, which Wine shows as files";
    }
    const unsigned first = BaseSeed();
    const int cases = CaseCount(200);
    int refused = 0;   // -a runs that did not go ahead, so that a generator without them shows
    int excluded = 0;  // -e runs on a tree with a hidden entry
    int raceRuns = 0;  // -a runs made again with a racer
    const bool shim = e2e::ShimUnavailable(e2e::ShimPath()).empty();
    for (int i = 0; i < cases && !::testing::Test::HasFailure(); ++i) {
        const unsigned seed = first + static_cast<unsigned>(i);
        e2e::TempDir guard;
        ASSERT_FALSE(guard.path().empty());
        e2e::Sandbox box(guard.path());
        e2e::Sandbox previewBox(guard.path());
        ASSERT_TRUE(box.ok() && previewBox.ok());
        Generator generator(seed, box.root());
        const Tree tree = generator.Tree();
        const auto [search, replace] = generator.Expressions();
        std::string letters;
        letters += generator.Below(5) != 0 ? "s" : "";
        letters += generator.Below(2) == 0 ? "e" : "";
        const unsigned kind = generator.Below(4);
        letters += kind == 0 ? "f" : kind == 1 ? "d" : "";
        letters += generator.Below(2) == 0 ? "p" : "";
        letters += generator.Below(3) == 0 ? "a" : "";
        for (size_t at = letters.size(); at > 1; --at) {
            std::swap(letters[at - 1], letters[generator.Below(static_cast<unsigned>(at))]);
        }
        std::vector<std::string> args;
        for (size_t at = 0; at < letters.size();) {
            const size_t length = 1 + generator.Below(static_cast<unsigned>(letters.size() - at));
            args.push_back("-" + letters.substr(at, length));
            at += length;
        }
        std::string words;
        for (const std::string& word : args) {
            words += word + " ";
        }
        args.push_back(search);
        args.push_back(replace);
        SCOPED_TRACE("RXMOVE_TEST_SEED=" + std::to_string(seed) +
                     " RXMOVE_PROPERTY_CASES=1 replays this case: rxmove " + words + "'" +
                     Printable(search) + "' '" + Printable(replace) + "'");
        ASSERT_TRUE(Build(box, tree) && Build(previewBox, tree));
        const Tree before = e2e::Snapshot(box.start());
        SCOPED_TRACE("the tree below start:\n" + e2e::Describe(before));
        const Names namesBefore = NamesBelow(box.start());
        excluded += letters.find('e') != std::string::npos && !namesBefore.hidden.empty() ? 1 : 0;

        e2e::TempDir state;
        ASSERT_FALSE(state.path().empty());
        e2e::RunOptions options;
        options.environment.push_back("XDG_STATE_HOME=" + state.path());
        const std::vector<std::string> topNames = e2e::ListingOrder("/");
        const std::set<std::string> atTheTop(topNames.begin(), topNames.end());
        const std::set<std::pair<dev_t, ino_t>> ours = Inodes(guard.path());
        const e2e::RunResult preview =
            e2e::RunProgram(e2e::PreviewArguments(args), previewBox.start(), 10, options);
        const e2e::RunResult run = e2e::RunProgram(args, box.start(), 10, options);
        const std::vector<std::string> escaped = TakeBack("/", atTheTop, ours, box.root());
        EXPECT_TRUE(escaped.empty()) << "moved to the machine's root: " << escaped.front();
        EXPECT_EQ(e2e::ListingOrder(guard.path()).size(), 2u)
            << "an entry got out into the folder above";
        EXPECT_EQ(box.OutsideChanges(), "") << "outside start";
        EXPECT_TRUE(e2e::PreviewAgrees(preview, run, letters.find('a') != std::string::npos));

        const Names namesAfter = NamesBelow(box.start());
        if (letters.find('e') != std::string::npos) {
            EXPECT_EQ(Missing(namesBefore.hidden, namesAfter), "") << Printable(run.out);
        }
        if (letters.find('f') != std::string::npos) {
            EXPECT_EQ(Missing(namesBefore.folders, namesAfter), "") << Printable(run.out);
        }
        if (letters.find('d') != std::string::npos) {
            EXPECT_EQ(Missing(namesBefore.others, namesAfter), "") << Printable(run.out);
        }
        if (run.exitStatus == 1) {
            ++refused;
            EXPECT_EQ(e2e::TreeDifferences(before, e2e::Snapshot(box.start())), "")
                << Printable(run.out);
        }

        // An -a run that went ahead, made again with a racer that takes the new name of its k-th
        // rename: it stops there and puts every rename before back. Once the racer's file is
        // gone (and rxmove -u has put back what could not go back at once, its old name having
        // been the racer's), every name is on its own inode again.
        e2e::RenameCounts counts;
        std::string unused;
        if (!shim || letters.find('a') == std::string::npos || run.exitStatus != 0 ||
            !e2e::CountRenames(run.out, &counts, &unused) || counts.renamed == 0) {
            continue;
        }
        e2e::Sandbox raced(guard.path());
        ASSERT_TRUE(raced.ok() && Build(raced, tree));
        const auto inodesBefore = NamedInodes(raced.start());
        std::set<std::pair<dev_t, ino_t>> inodeSet;
        for (const auto& entry : inodesBefore) {
            inodeSet.insert(entry.second);
        }
        e2e::ShimSettings settings;
        settings.noOpenat2 = false;
        settings.noNoReplace = false;
        settings.takeAt =
            1 + static_cast<long>(generator.Below(static_cast<unsigned>(counts.renamed)));
        e2e::RunOptions racer = options;
        const std::vector<std::string> shimEnvironment =
            e2e::ShimEnvironment(e2e::ShimPath(), settings);
        racer.environment.insert(racer.environment.end(), shimEnvironment.begin(),
                                 shimEnvironment.end());
        const e2e::RunResult raceRun = e2e::RunProgram(args, raced.start(), 10, racer);
        SCOPED_TRACE("raced at rename " + std::to_string(settings.takeAt) + ":\n" +
                     Printable(raceRun.out.substr(0, 3000)));
        ++raceRuns;
        EXPECT_EQ(raceRun.exitStatus, 1);
        const bool allBack =
            raceRun.out.find("\n(nothing was changed: a rename failed") != std::string::npos;
        EXPECT_TRUE(allBack || raceRun.out.find("\n(a rename failed: ") != std::string::npos);
        auto inodesAfter = NamedInodes(raced.start());
        std::vector<std::string> racers;
        for (const auto& entry : inodesAfter) {
            if (inodeSet.count(entry.second) == 0) {
                racers.push_back(entry.first);
            }
        }
        ASSERT_EQ(racers.size(), 1u) << "the racer's file, and nothing else, is new";
        ASSERT_EQ(unlink((raced.start() + racers[0]).c_str()), 0);
        inodesAfter.erase(racers[0]);
        if (allBack) {
            EXPECT_EQ(NamedInodeDifferences(inodesBefore, inodesAfter), "");
        }
        const e2e::RunResult undo = e2e::RunProgram({"-u"}, raced.start(), 10, options);
        EXPECT_EQ(undo.out.find("*** Error"), std::string::npos) << Printable(undo.out);
        EXPECT_EQ(NamedInodeDifferences(inodesBefore, NamedInodes(raced.start())), "")
            << "after rxmove -u:\n"
            << Printable(undo.out);
        EXPECT_EQ(raced.OutsideChanges(), "");
    }
    std::printf(
        "%d cases from seed %u: %d -a runs refused, %d -e runs with hidden entries, %d -a "
        "runs raced\n",
        cases, first, refused, excluded, raceRuns);
}

TEST(WalkProperty, RandomTreesAndExpressions) {
    if (e2e::TargetPlatform() == e2e::Platform::kWindows) {
        GTEST_SKIP() << "the trees hold symbolic and hard links, which Wine shows as files";
    }
    CheckRandomCases("", CaseCount(300), false);
}

// The same on a case-insensitive folder, where new names in other letters of the entry itself
// are renamed in two steps through a temporary name, and those of other entries are taken. A
// FUSE round trip is slow: fewer cases.
TEST(WalkProperty, RandomTreesOnCaseInsensitiveFolder) {
    if (e2e::TargetPlatform() == e2e::Platform::kWindows) {
        GTEST_SKIP() << "the case-insensitive mount is made for the native build";
    }
    e2e::CaseInsensitiveFolder mount;
    if (mount.path().empty()) {
        GTEST_SKIP() << "no case-insensitive file system here: " << mount.why();
    }
    CheckRandomCases(mount.path(), CaseCount(100), true);
}

}  // namespace
