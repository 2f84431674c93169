// e2e_harness_test.cpp -- the end-to-end tests' tree builder itself (tests/support/e2e_harness.h):
// the entries that a snapshot cannot tell apart from others, hard links and locked folders, are
// what the cases that use them need, or those cases prove nothing.
#include "e2e_harness.h"

#include <sys/stat.h>

#include <string>

namespace {

TEST(TreeBuilder, MakesHardLinksAndLockedFolders) {
    e2e::TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    // The hard link comes before its file in path order, and the locked folders hold entries,
    // made before the locks.
    const e2e::Tree tree = {{"", e2e::LockedDir(0755)},         {"A", e2e::HardLink("sub/a")},
                            {"sub", e2e::LockedDir(0555)},      {"sub/a", e2e::File("shared")},
                            {"sub/deep", e2e::LockedDir(0311)}, {"sub/deep/f", e2e::File("f")}};
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(temp.path(), tree, &error)) << error;
    EXPECT_TRUE(e2e::HasLocks(tree));
    EXPECT_FALSE(e2e::HasLocks({{"sub", e2e::Dir()}}));

    struct stat link;
    struct stat file;
    ASSERT_EQ(lstat(temp.Path("A").c_str(), &link), 0);
    ASSERT_EQ(lstat(temp.Path("sub/a").c_str(), &file), 0);
    EXPECT_EQ(link.st_ino, file.st_ino);
    EXPECT_EQ(file.st_nlink, 2u);
    for (const auto& [path, mode] :
         {std::pair<std::string, int>{"", 0755}, {"sub", 0555}, {"sub/deep", 0311}}) {
        struct stat folder;
        ASSERT_EQ(stat(temp.Path(path).c_str(), &folder), 0) << path;
        EXPECT_EQ(static_cast<int>(folder.st_mode & 07777), mode) << path;
    }
    // A snapshot reads the second name as the file it is, and knows no modes.
    const e2e::Tree snapshot = e2e::Snapshot(temp.path());
    EXPECT_EQ(snapshot.at("A"), e2e::File("shared"));
    EXPECT_EQ(snapshot.at("sub"), e2e::Dir());
}

}  // namespace
