// app_file_finder_test.cpp -- tests of the POSIX file-system layer: the listing FileFinder
// delivers (app/platform/file_finder_posix.cpp, app/platform/file_finder.cpp), and the rename
// that never replaces (app/platform/folder_posix.cpp).
// Each test works in a fresh temporary folder (tests/support/e2e_harness.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "platform/file_finder.h"
#include "platform/folder.h"
#include "platform/folder_posix.h"
#include "platform/name_rules.h"

namespace {

using e2e::Dir;
using e2e::File;
using e2e::Link;
using e2e::Tree;

// Every entry a finder delivers, with its kind; a name delivered twice makes the count 2.
struct Listing {
    bool opened = false;
    std::map<std::string, bool> isDirectory;  // name -> IsDirectory
    std::map<std::string, int> count;         // name -> times delivered
};

Listing ListAll(const std::string& directory, const char* mask = "*") {
    Listing listing;
    FileFinder finder;
    listing.opened = finder.FindFirst(directory.c_str(), mask);
    if (listing.opened) {
        do {
            listing.isDirectory[finder.Name()] = finder.IsDirectory();
            ++listing.count[finder.Name()];
        } while (finder.FindNext());
    }
    return listing;
}

// RenameEntry between two paths: each split into its folder, opened as the walk opens folders,
// and its last name.
int RenameByPaths(const char* from, const char* to) {
    const std::string fromPath(from);
    const std::string toPath(to);
    const size_t fromSplit = fromPath.rfind('/');
    const size_t toSplit = toPath.rfind('/');
    Folder fromFolder;
    Folder toFolder;
    if (fromFolder.OpenStart(fromPath.substr(0, fromSplit + 1).c_str()) != FolderOpen::kOpened ||
        toFolder.OpenStart(toPath.substr(0, toSplit + 1).c_str()) != FolderOpen::kOpened) {
        return -1;
    }
    return RenameEntry(fromFolder, from + fromSplit + 1, toFolder, to + toSplit + 1, nullptr);
}

class FileFinderTest : public e2e::TempDirTest {
protected:
    void Build(const Tree& tree) {
        std::string error;
        ASSERT_TRUE(e2e::BuildTree(temp.path(), tree, &error)) << error;
    }
};

TEST_F(FileFinderTest, DeliversEveryEntryWithItsKind) {
    Build({{"file", File("F")},
           {"dir", Dir()},
           {".hidden", File("H")},
           {"link-to-dir", Link("dir")},
           {"link-to-file", Link("file")},
           {"dangling", Link("nowhere")},
           {"odd \\ name\n\xe9", File("O")}});
    const Listing listing = ListAll(Path("") + "/");
    ASSERT_TRUE(listing.opened);
    const std::map<std::string, bool> expected = {{".", true},
                                                  {"..", true},
                                                  {"file", false},
                                                  {"dir", true},
                                                  {".hidden", false},
                                                  {"link-to-dir", false},
                                                  {"link-to-file", false},
                                                  {"dangling", false},
                                                  {"odd \\ name\n\xe9", false}};
    EXPECT_EQ(listing.isDirectory, expected);
    for (const auto& [name, times] : listing.count) {
        EXPECT_EQ(times, 1) << e2e::Printable(name);
    }
}

// The walk renames entries while it steps through the listing, and on ext4 or tmpfs a live
// directory stream may then deliver a renamed entry again; the listing read whole may not.
TEST_F(FileFinderTest, EachEntryOnceWhileEntriesAreRenamedAndCreated) {
    Tree tree;
    for (int i = 0; i < 500; ++i) {
        tree["f" + std::to_string(i)] = File();
    }
    Build(tree);
    const std::string directory = Path("") + "/";
    std::map<std::string, int> delivered;
    FileFinder finder;
    ASSERT_TRUE(finder.FindFirst(directory.c_str()));
    int step = 0;
    do {
        const std::string name = finder.Name();
        ++delivered[name];
        if (name != "." && name != "..") {
            ASSERT_EQ(RenameByPaths((directory + name).c_str(), (directory + "zz" + name).c_str()),
                      0);
            e2e::BuildTree(temp.path(), {{"new" + std::to_string(step++), File()}}, nullptr);
        }
    } while (finder.FindNext());
    std::map<std::string, int> expected = {{".", 1}, {"..", 1}};
    for (const auto& entry : tree) {
        expected[entry.first] = 1;
    }
    EXPECT_EQ(delivered, expected);
    EXPECT_FALSE(finder.FindNext());  // the end stays the end
}

TEST_F(FileFinderTest, DirectoryThatCannotBeListed) {
    Build({{"file", File("F")}, {"dir/inner", File("I")}, {"link", Link("dir")}});
    // Missing, not a directory, and a link to a directory: the walk never passes a link.
    for (const std::string& path :
         {Path("missing") + "/", Path("file") + "/", Path("link") + "/"}) {
        FileFinder finder;
        EXPECT_FALSE(finder.FindFirst(path.c_str())) << path;
        EXPECT_FALSE(finder.FindNext()) << path;
        EXPECT_FALSE(finder.Close()) << path;  // nothing was held
    }
    FileFinder finder;
    EXPECT_FALSE(finder.FindFirst(nullptr));
    EXPECT_TRUE(ListAll(Path("dir") + "/").opened);
}

// Contains answers by bytes, the same with the index as by reading the listing, and EntryName
// walks every entry without moving the current one.
TEST_F(FileFinderTest, ContainsAndEntryNamesWithAndWithoutIndex) {
    Tree tree;
    for (int i = 0; i < 300; ++i) {
        tree["n" + std::to_string(i)] = File();
    }
    tree["Mixed.Case"] = File();
    Build(tree);
    Folder folder;
    ASSERT_EQ(folder.OpenStart(temp.path().c_str()), FolderOpen::kOpened);
    FileFinder finder;
    ASSERT_TRUE(finder.FindFirst(folder));
    const std::string current = finder.Name();
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed" : "read");
        if (indexed) {
            ASSERT_TRUE(finder.IndexNames());
        }
        for (const auto& entry : tree) {
            EXPECT_TRUE(finder.Contains(entry.first.c_str())) << entry.first;
        }
        EXPECT_TRUE(finder.Contains("."));
        for (const char* absent : {"mixed.case", "Mixed.Cas", "n300", "n", "", "n1 "}) {
            EXPECT_FALSE(finder.Contains(absent)) << absent;
        }
        std::map<std::string, int> walked;
        int32_t cursor = 0;
        for (const char* name = finder.EntryName(&cursor); name != nullptr;
             name = finder.EntryName(&cursor)) {
            ++walked[name];
        }
        EXPECT_EQ(walked.size(), tree.size() + 2);  // and "." and ".."
        for (const auto& entry : walked) {
            EXPECT_EQ(entry.second, 1) << entry.first;
        }
        EXPECT_EQ(finder.Name(), current);
    }
}

TEST_F(FileFinderTest, MaskAndDirectoryWithoutSeparator) {
    Build({{"sub", Dir()},
           {"subway", File()},
           {"other", File()},
           {".s.txt", File()},
           {"a.txt", File()}});
    // Not corrected: the last name of the path becomes the start of the mask.
    Listing listing = ListAll(Path("sub"));
    ASSERT_TRUE(listing.opened);
    EXPECT_EQ(listing.isDirectory, (std::map<std::string, bool>{{"sub", true}, {"subway", false}}));
    // Other masks match like the shell's, a leading dot included.
    listing = ListAll(Path("") + "/", "*.txt");
    EXPECT_EQ(listing.isDirectory,
              (std::map<std::string, bool>{{".s.txt", false}, {"a.txt", false}}));
    EXPECT_FALSE(ListAll(Path("") + "/", "*.none").opened);  // nothing matches: no listing
    listing = ListAll(Path("") + "/", nullptr);              // no mask means every entry
    EXPECT_EQ(listing.count.size(), 7u);
}

// The rename under test, by name, so that one table serves the primary path and the fallback.
struct RenameFunction {
    const char* name;
    int (*rename)(const char* from, const char* to);
};
const RenameFunction kRenameFunctions[] = {
    {"RenameEntry", RenameByPaths},
    {"RenameWithoutNoReplaceFlag", [](const char* from, const char* to) {
         return RenameWithoutNoReplaceFlag(AT_FDCWD, from, AT_FDCWD, to);
     }}};

TEST_F(FileFinderTest, RenameNeverReplacesAnExistingEntry) {
    struct Case {
        const char* title;
        Tree tree;  // holds "from" and "to"
    };
    const Case cases[] = {
        {"file onto file", {{"from", File("1")}, {"to", File("2")}}},
        {"file onto directory", {{"from", File("1")}, {"to", Dir()}}},
        {"directory onto empty directory", {{"from/x", File("1")}, {"to", Dir()}}},
        {"directory onto file", {{"from", Dir()}, {"to", File("2")}}},
        {"link onto file", {{"from", Link("elsewhere")}, {"to", File("2")}}},
        {"file onto dangling link", {{"from", File("1")}, {"to", Link("nowhere")}}},
        {"file onto its own hard link", {{"from", File("1")}}},
    };
    for (const RenameFunction& function : kRenameFunctions) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(function.name) + ": " + c.title);
            e2e::TempDir folder;
            std::string error;
            ASSERT_TRUE(e2e::BuildTree(folder.path(), c.tree, &error)) << error;
            if (c.tree.count("to") == 0) {
                ASSERT_EQ(link(folder.Path("from").c_str(), folder.Path("to").c_str()), 0);
            }
            const Tree before = e2e::Snapshot(folder.path());
            EXPECT_NE(function.rename(folder.Path("from").c_str(), folder.Path("to").c_str()), 0);
            EXPECT_EQ(e2e::TreeDifferences(before, e2e::Snapshot(folder.path())), "");
        }
    }
}

TEST_F(FileFinderTest, RenameMovesEveryKindOfEntry) {
    for (const RenameFunction& function : kRenameFunctions) {
        SCOPED_TRACE(function.name);
        e2e::TempDir folder;
        std::string error;
        ASSERT_TRUE(e2e::BuildTree(
            folder.path(), {{"file", File("F")}, {"dir/inner", File("I")}, {"link", Link("file")}},
            &error))
            << error;
        for (const char* name : {"file", "dir", "link"}) {
            EXPECT_EQ(function.rename(folder.Path(name).c_str(),
                                      folder.Path(std::string(name) + "2").c_str()),
                      0)
                << name;
        }
        const Tree expected = {{"file2", File("F")},
                               {"dir2", Dir()},
                               {"dir2/inner", File("I")},
                               {"link2", Link("file")}};
        EXPECT_EQ(e2e::TreeDifferences(expected, e2e::Snapshot(folder.path())), "");
    }
    Folder folder;
    ASSERT_EQ(folder.OpenStart(temp.path().c_str()), FolderOpen::kOpened);
    EXPECT_NE(RenameEntry(folder, nullptr, folder, "x", nullptr), 0);
    EXPECT_NE(RenameEntry(folder, "x", folder, nullptr, nullptr), 0);
    EXPECT_NE(RenameEntry(Folder(), "x", folder, "y", nullptr), 0);  // a folder not open
}

TEST(NamesDifferOnlyInCase, ComparesAsciiLettersOnly) {
    struct Case {
        const char* left;
        const char* right;
        bool expected;
    };
    const Case cases[] = {
        {"a.txt", "A.TXT", true}, {"./d/a", "./D/A", true}, {"a.txt", "a.txt", false},
        {"a", "b", false},        {"ab", "AbC", false},     {"abc", "AB", false},
        {"[", "{", false},  // 0x5b and 0x7b differ in the case bit but are no letters
        {"@", "`", false},        {"\xe9", "\xc9", false},  // no locale: é and É are two bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NamesDifferOnlyInCase(c.left, c.right), c.expected)
            << e2e::Printable(c.left) << " / " << e2e::Printable(c.right);
    }
}

// The case-only path is taken when the no-replace rename meets the same inode under a name that
// differs only in case. On a case-sensitive file system that is a hard link, which must survive.
TEST_F(FileFinderTest, CaseOnlyRenameNeverLosesAHardLink) {
    Build({{"a", File("A")}});
    ASSERT_EQ(link(Path("a").c_str(), Path("A").c_str()), 0);
    const Tree before = e2e::Snapshot(temp.path());
    // Both names are listed entries of their own: the new name is taken.
    Folder folder;
    ASSERT_EQ(folder.OpenStart(temp.path().c_str()), FolderOpen::kOpened);
    FileFinder listing;
    ASSERT_TRUE(listing.FindFirst(folder));
    EXPECT_NE(RenameEntry(folder, "a", folder, "A", &listing), 0);
    EXPECT_EQ(e2e::TreeDifferences(before, e2e::Snapshot(temp.path())), "");  // no temporary left

    // The two steps themselves: the entry arrives, nothing is left behind.
    EXPECT_EQ(RenameThroughTemporary(AT_FDCWD, Path("a").c_str(), Path("b").c_str()), 0);
    EXPECT_EQ(
        e2e::TreeDifferences({{"A", File("A")}, {"b", File("A")}}, e2e::Snapshot(temp.path())), "");
    EXPECT_NE(RenameThroughTemporary(AT_FDCWD, Path("b").c_str(), Path("A").c_str()), 0);
    EXPECT_EQ(
        e2e::TreeDifferences({{"A", File("A")}, {"b", File("A")}}, e2e::Snapshot(temp.path())), "");
}

}  // namespace
