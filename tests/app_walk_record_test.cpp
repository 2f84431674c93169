// app_walk_record_test.cpp -- tests of WalkRecord, the set of folders walked and entries moved
// in one run (app/walk/walk_record.cpp): keys told apart by folder and by name, values, growth.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "walk/walk_record.h"

namespace {

bool Has(const WalkRecord& record, const FolderId& folder, const std::string& name) {
    return record.Contains(folder, name.data(), static_cast<int32_t>(name.size()));
}

bool Put(WalkRecord& record, const FolderId& folder, const std::string& name) {
    return record.Add(folder, name.data(), static_cast<int32_t>(name.size()));
}

TEST(WalkRecord, KeysDifferByFolderAndByName) {
    WalkRecord record;
    EXPECT_TRUE(record.IsEmpty());
    const FolderId a{1, 2};
    const FolderId sameIndexOtherVolume{2, 2};
    const FolderId sameVolumeOtherIndex{1, 3};
    EXPECT_FALSE(Has(record, a, ""));
    EXPECT_TRUE(Put(record, a, ""));   // a folder itself: the empty name
    EXPECT_FALSE(Put(record, a, ""));  // already there
    EXPECT_TRUE(Put(record, a, "x.jpg"));
    EXPECT_FALSE(record.IsEmpty());
    EXPECT_TRUE(Has(record, a, ""));
    EXPECT_TRUE(Has(record, a, "x.jpg"));
    // A name is a byte string: a prefix, another case or an embedded NUL is another name.
    for (const std::string& other : {std::string("x.jp"), std::string("X.jpg"),
                                     std::string("x.jpg\0", 6), std::string("x.jpgx")}) {
        EXPECT_FALSE(Has(record, a, other)) << other;
    }
    EXPECT_FALSE(Has(record, sameIndexOtherVolume, "x.jpg"));
    EXPECT_FALSE(Has(record, sameVolumeOtherIndex, ""));
}

// Many keys force the table and the name store to grow several times; every key must survive
// the moves, and no key that was never added may appear.
TEST(WalkRecord, EveryKeySurvivesGrowth) {
    WalkRecord record;
    std::set<std::pair<uint64_t, std::string>> added;
    for (uint64_t i = 0; i < 20000; ++i) {
        const FolderId folder{i % 7, i % 13};
        const std::string name = i % 5 == 0 ? "" : "n" + std::to_string(i);
        ASSERT_TRUE(record.Reserve(static_cast<int32_t>(name.size())));
        const bool fresh = added.insert({(i % 7) * 100 + i % 13, name}).second;
        EXPECT_EQ(Put(record, folder, name), fresh) << i;
    }
    for (uint64_t i = 0; i < 20000; ++i) {
        const FolderId folder{i % 7, i % 13};
        const std::string name = i % 5 == 0 ? "" : "n" + std::to_string(i);
        EXPECT_TRUE(Has(record, folder, name)) << i;
        EXPECT_FALSE(Has(record, FolderId{i % 7, 13 + i}, name)) << i;
        EXPECT_FALSE(Has(record, folder, "m" + std::to_string(i))) << i;
    }
}

TEST(WalkRecord, ValuesAreSetAndReplaced) {
    WalkRecord record;
    const FolderId folder{5, 6};
    uint32_t value = 99;
    EXPECT_FALSE(record.Get(folder, "a", 1, &value));
    EXPECT_EQ(value, 99u);
    ASSERT_TRUE(record.Set(folder, "a", 1, 7));
    ASSERT_TRUE(record.Set(folder, "b", 1, 0));
    EXPECT_TRUE(record.Get(folder, "a", 1, &value));
    EXPECT_EQ(value, 7u);
    ASSERT_TRUE(record.Set(folder, "a", 1, 3));  // replaced, not added twice
    EXPECT_TRUE(record.Get(folder, "a", 1, &value));
    EXPECT_EQ(value, 3u);
    EXPECT_TRUE(record.Get(folder, "b", 1, &value));
    EXPECT_EQ(value, 0u);
    EXPECT_FALSE(record.Add(folder, "a", 1));
    // A key added without a value reads 0.
    ASSERT_TRUE(record.Add(folder, "c", 1));
    EXPECT_TRUE(record.Get(folder, "c", 1, &value));
    EXPECT_EQ(value, 0u);
}

}  // namespace
