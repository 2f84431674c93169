// app_journal_test.cpp -- the journal of a run (app/undo/journal.h): places built from new names,
// the records read back as written and only whole ones, and the number of journals kept.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "undo/journal.h"
#include "undo/journal_reader.h"

namespace {

// Takes the length from the text rather than stopping at the first NUL, since a place holds one
// NUL after each of its names.
std::string Place(const TextString& text) {
    return std::string(text.data, static_cast<size_t>(text.length));
}

// Each ".." in the appended name drops the last name gathered so far, while "." and empty steps
// add nothing: "a\0" with "../b" loses a and gains b, giving "b\0". A ".." with no name left to
// drop refuses the whole name, as the second one in "../../x" does after "a\0".
TEST(JournalPlace, NewNamesResolvedToPlainNames) {
    using namespace std::string_literals;
    struct Case {
        std::string folder;  // the place before, names each followed by a NUL
        std::string name;    // what is appended
        bool resolved;
        std::string place;  // the place after
    } const cases[] = {
        {""s, "a", true, "a\0"s},
        {"a\0"s, "../b", true, "b\0"s},
        {"a\0b\0"s, "./c//d", true, "a\0b\0c\0d\0"s},
        {"a\0b\0"s, "../../c", true, "c\0"s},
        {"a\0"s, "..", true, ""s},
        {"a\0"s, "x/", true, "a\0x\0"s},
        {""s, "../x", false, ""s},
        {"a\0"s, "../../x", false, ""s},
        {"\xff\x01\0"s, "\x80\\", true, "\xff\x01\0\x80\\\0"s},  // any byte but '/' is a name's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Printable(c.folder) + " + " + e2e::Printable(c.name));
        // The length is passed because the folder has NULs inside it; AppendPlace then changes
        // this text in place.
        TextString path(c.folder.data(), static_cast<int32_t>(c.folder.size()));
        ASSERT_EQ(AppendPlace(&path, c.name.data(), static_cast<int32_t>(c.name.size())),
                  c.resolved);
        // After a refusal only the answer is checked, not what path then holds.
        if (c.resolved) {
            EXPECT_EQ(e2e::Printable(Place(path)), e2e::Printable(c.place));
        }
    }
}

// A state folder of a temporary folder's own, for the journals these tests write; the folder the
// test runs in stands for their start folder.
class JournalTest : public e2e::TempDirTest {
protected:
    void SetUp() override {
        setenv("XDG_STATE_HOME", temp.path().c_str(), 1);
        ASSERT_EQ(startFolder.OpenStart("./"), FolderOpen::kOpened);
    }
    void TearDown() override { unsetenv("XDG_STATE_HOME"); }
    // The id of the folder the test runs in, which the journals' header names with its path.
    FolderId StartId() {
        FolderId id{0, 0};
        EXPECT_TRUE(startFolder.Identify(&id));
        return id;
    }
    static uint32_t Get32(const std::string& contents, int64_t at) {
        uint32_t value;
        std::memcpy(&value, contents.data() + at, sizeof value);
        return value;
    }
    static void Put32(std::string* contents, int64_t at, uint32_t value) {
        std::memcpy(&(*contents)[at], &value, sizeof value);
    }

    Folder startFolder;

    // The contents of the only journal of start.
    std::string OnlyJournal(const FolderId& start) {
        Folder state;
        uint32_t* sequences = nullptr;
        // EXPECT and not ASSERT, as a function that returns a value can't use ASSERT. The code
        // therefore runs on after a failure, which is why sequences is checked for null below.
        EXPECT_TRUE(state.OpenStateFolder(false));
        EXPECT_EQ(FindJournals(state, start, &sequences), 1);
        char name[48];
        JournalName(start, sequences == nullptr ? 0 : sequences[0], name);
        // FindJournals hands the array over to its caller, who releases it with free.
        std::free(sequences);
        std::ifstream file(temp.Path(std::string("rxmove/") + name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
};

TEST_F(JournalTest, RecordsReadBackAsWrittenAndOnlyWholeOnes) {
    using namespace std::string_literals;
    const FolderId start = StartId();
    struct Written {
        FolderId entry;
        std::string from, to;
        bool failed;
    } const written[] = {
        {{7, 100}, "a\0"s, "b\0"s, false},
        {{7, 101}, "sub\0c\0"s, "c.up\0"s, true},
        {{8, 102}, "d\0e\0f\0"s, "d\0\xff\n\0"s, false},
    };
    {
        Journal journal;
        ASSERT_TRUE(journal.Open(start, 0));
        for (const Written& w : written) {
            ASSERT_TRUE(journal.Record(w.entry, 5, w.from.data(),
                                       static_cast<int32_t>(w.from.size()), w.to.data(),
                                       static_cast<int32_t>(w.to.size())));
            if (w.failed) {
                journal.Failed();
            }
        }
    }
    struct stat status;
    ASSERT_EQ(stat(temp.Path("rxmove").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    {
        JournalReader reader;
        ASSERT_EQ(reader.OpenNewest(startFolder, start, false), JournalStatus::kOpen);
        ASSERT_EQ(reader.RecordCount(), 3);
        for (int32_t i = 0; i < 3; ++i) {
            const Written& w = written[i];
            JournalRecord record;
            ASSERT_TRUE(reader.Record(i, &record));
            EXPECT_TRUE(record.entry == w.entry);
            EXPECT_EQ(record.born, 5u);
            EXPECT_EQ(record.failed, w.failed);
            EXPECT_EQ(e2e::Printable(std::string(record.from, record.fromLength)),
                      e2e::Printable(w.from));
            EXPECT_EQ(e2e::Printable(std::string(record.to, record.toLength)),
                      e2e::Printable(w.to));
        }
    }
    // Cut anywhere, the journal reads as the entries that are whole before the cut.
    const std::string contents = OnlyJournal(start);
    JournalHeader header;
    ASSERT_TRUE(ReadJournalHeader(contents.data(), static_cast<int64_t>(contents.size()), &header));
    EXPECT_TRUE(header.start == start);
    EXPECT_EQ(header.state, kJournalToUndo);
    EXPECT_TRUE(header.closed);
    std::vector<int64_t> ends;
    JournalEntry entry;
    for (int64_t offset = header.entries;
         ReadJournalEntry(contents.data(), static_cast<int64_t>(contents.size()), &offset,
                          static_cast<int32_t>(ends.size()), &entry);) {
        ends.push_back(offset);
    }
    ASSERT_GE(ends.size(), 3u);
    EXPECT_EQ(static_cast<size_t>(ends.back()), contents.size()) << "the zero tail was cut off";
    for (int64_t cut = header.entries; cut <= ends.back(); ++cut) {
        size_t whole = 0;
        for (int64_t at = header.entries; ReadJournalEntry(
                 contents.data(), cut, &at, static_cast<int32_t>(ends.size()), &entry);) {
            ++whole;
        }
        size_t expected = 0;
        while (expected < ends.size() && ends[expected] <= cut) {
            ++expected;
        }
        EXPECT_EQ(whole, expected) << "cut at " << cut;
    }
}

TEST_F(JournalTest, PlacesThatAreNotPlainNamesAreRefused) {
    using namespace std::string_literals;
    const FolderId start = StartId();
    const std::string bad[] = {"..\0"s, "a\0.\0"s, "\0"s, "a/b\0"s, "a"s, "a\0\0"s};
    for (const std::string& place : bad) {
        SCOPED_TRACE(e2e::Printable(place));
        e2e::RemoveTree(temp.Path("rxmove"));
        Journal journal;
        ASSERT_TRUE(journal.Open(start, 0));
        EXPECT_FALSE(journal.Record(FolderId{1, 2}, 0, place.data(),
                                    static_cast<int32_t>(place.size()), "b\0", 2));
        EXPECT_EQ(journal.Lost(), 1);
    }
}

// The journal holds each folder once and names it by number: a 300-level chain of 100 renames
// per level takes the renames' names twice over and a fixed size per rename and per folder,
// however deep, where a place in full per rename would take the depth's names each time.
TEST_F(JournalTest, SizeGrowsWithTheNamesNotTheDepth) {
    const FolderId start = StartId();
    const int32_t kLevels = 300;
    const int32_t kFiles = 100;
    int64_t names = 0;
    {
        Journal journal;
        ASSERT_TRUE(journal.Open(start, 0));
        int32_t folder = 0;
        for (int32_t level = 0; level < kLevels; ++level) {
            const std::string step = "level" + std::to_string(level);
            folder = journal.FolderAt(folder, step.data(), static_cast<int32_t>(step.size()));
            ASSERT_GT(folder, 0);
            for (int32_t file = 0; file < kFiles; ++file) {
                const std::string from = "file" + std::to_string(file) + ".txt";
                const std::string to = "file" + std::to_string(file) + ".bak";
                const EntryIdentity who = {
                    FolderId{1, static_cast<uint64_t>(level * kFiles + file)}, 0, 0, false};
                ASSERT_TRUE(journal.Record(who, folder, from.data(),
                                           static_cast<int32_t>(from.size()), folder, to.data(),
                                           static_cast<int32_t>(to.size())));
                names += static_cast<int64_t>(from.size() + to.size());
            }
        }
    }
    const std::string contents = OnlyJournal(start);
    const int64_t kPerRecord = 64;
    const int64_t kPerFolder = 32;
    EXPECT_LE(static_cast<int64_t>(contents.size()),
              2 * names + kPerRecord * kLevels * kFiles + kPerFolder * kLevels + 4096);
    JournalReader reader;
    ASSERT_EQ(reader.OpenNewest(startFolder, start, false), JournalStatus::kOpen);
    ASSERT_EQ(reader.RecordCount(), kLevels * kFiles);
    JournalRecord record;
    ASSERT_TRUE(reader.Record(kLevels * kFiles - 1, &record));
    std::string expected;
    for (int32_t level = 0; level < kLevels; ++level) {
        expected += "level" + std::to_string(level) + '\0';
    }
    EXPECT_EQ(std::string(record.from, record.fromLength), expected + "file99.txt" + '\0');
    EXPECT_EQ(std::string(record.to, record.toLength), expected + "file99.bak" + '\0');
}

// A journal read back refuses what no run writes: a torn entry before others or in a journal
// the run closed, a header whose path runs past the file, a file of two hard links. The entry a
// killed run was writing when it died (no seal, zero bytes behind it) is its end.
TEST_F(JournalTest, JournalsThatAreNotWholeAreRefused) {
    const FolderId start = StartId();
    const auto write = [&](int32_t records) {
        e2e::RemoveTree(temp.Path("rxmove"));
        Journal journal;
        ASSERT_TRUE(journal.Open(start, 0));
        for (int32_t i = 0; i < records; ++i) {
            const std::string from = "a" + std::to_string(i);
            const std::string to = "b" + std::to_string(i);
            const EntryIdentity who = {FolderId{1, static_cast<uint64_t>(i + 10)}, 0, 0, false};
            ASSERT_TRUE(journal.Record(who, 0, from.data(), static_cast<int32_t>(from.size()), 0,
                                       to.data(), static_cast<int32_t>(to.size())));
        }
    };
    const auto path = [&]() {
        return temp.Path("rxmove/" + e2e::ListingOrder(temp.Path("rxmove")).at(0));
    };
    const auto change = [&](const std::function<void(std::string*)>& how) {
        std::string contents = OnlyJournal(start);
        how(&contents);
        std::ofstream(path(), std::ios::binary | std::ios::trunc) << contents;
    };
    const auto status = [&]() {
        JournalReader reader;
        return reader.OpenNewest(startFolder, start, false);
    };
    const int64_t kHeader = 60;
    const int64_t kSeal = 4;
    struct Case {
        const char* what;
        int32_t records;
        std::function<void(std::string*)> change;
        JournalStatus status;
        int32_t whole;  // kOpen: the renames read
    } const cases[] = {
        {"as written", 3, [](std::string*) {}, JournalStatus::kOpen, 3},
        {"the first seal zeroed", 3,
         [&](std::string* c) {
             const int64_t first = kHeader + static_cast<int64_t>(Get32(*c, 56));
             std::memset(&(*c)[first + Get32(*c, first) - kSeal], 0, kSeal);
         },
         JournalStatus::kNotWhole, 0},
        {"the last seal zeroed in a closed journal", 3,
         [&](std::string* c) { std::memset(&(*c)[c->size() - kSeal], 0, kSeal); },
         JournalStatus::kNotWhole, 0},
        {"killed while writing the last: no seal, zeros behind", 3,
         [&](std::string* c) {
             (*c)[9] = 0;  // never closed
             std::memset(&(*c)[c->size() - kSeal], 0, kSeal);
             c->append(4096, '\0');
         },
         JournalStatus::kOpen, 2},
        {"the path's length past the file", 1,
         [&](std::string* c) { Put32(c, 56, static_cast<uint32_t>(c->size())); },
         JournalStatus::kUnreadable, 0},
        {"empty", 1, [](std::string* c) { c->clear(); }, JournalStatus::kUnreadable, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.records);
        change(c.change);
        JournalReader reader;
        ASSERT_EQ(reader.OpenNewest(startFolder, start, false), c.status);
        if (c.status == JournalStatus::kOpen) {
            EXPECT_EQ(reader.RecordCount(), c.whole);
        }
    }
    write(1);
    const std::string second = temp.Path("second");
    ASSERT_EQ(link(path().c_str(), second.c_str()), 0);
    EXPECT_EQ(status(), JournalStatus::kUnreadable) << "a journal of two hard links";
    unlink(second.c_str());
    EXPECT_EQ(status(), JournalStatus::kOpen);
}

// Renames the journal cannot record count as lost, in the header, from the first of them on.
TEST_F(JournalTest, RenamesNotRecordedCountAsLost) {
    const FolderId start = StartId();
    {
        Journal journal;
        ASSERT_TRUE(journal.Open(start, 0));
        const EntryIdentity who = {FolderId{1, 2}, 0, 0, false};
        ASSERT_TRUE(journal.Record(who, 0, "a", 1, 0, "b", 1));
        EXPECT_EQ(journal.FolderAt(0, "..", 2), -1);  // above the start: the place is unknown
        EXPECT_FALSE(journal.Record(who, -1, "c", 1, -1, "d", 1));
        EXPECT_FALSE(journal.Record(who, 0, "e", 1, 0, "f", 1)) << "recorded after a loss";
    }
    {
        JournalReader reader;
        ASSERT_EQ(reader.OpenNewest(startFolder, start, false), JournalStatus::kOpen);
        EXPECT_EQ(reader.RecordCount(), 1);
        EXPECT_EQ(reader.Lost(), 2);
    }
    // A run whose very first rename is lost leaves a journal that says so, so that the undo
    // does not take the run before for it.
    {
        Journal journal;
        ASSERT_TRUE(journal.Open(start, 0));
        journal.Lose();
    }
    JournalReader reader;
    ASSERT_EQ(reader.OpenNewest(startFolder, start, false), JournalStatus::kOpen);
    EXPECT_EQ(reader.RecordCount(), 0);
    EXPECT_EQ(reader.Lost(), 1);
}

TEST_F(JournalTest, NewestJournalsOfAFolderKeptOthersLeftAlone) {
    const FolderId start{7, 13};
    const FolderId other{7, 14};
    // Three runs more than are kept, so the three oldest journals have to go.
    const int32_t runs = kJournalsKept + 3;
    for (int32_t run = 0; run < runs; ++run) {
        Journal journal;
        ASSERT_TRUE(journal.Open(start, 0));
        ASSERT_TRUE(journal.Record(FolderId{1, 2}, 0, "a\0", 2, "b\0", 2));
        // The same object is opened again for the other folder, so the journal of start is
        // finished first.
        journal.Close();
        // One run only in the other folder: its journal is not one of start's.
        ASSERT_TRUE(journal.Open(other, 0));
        // Only run 0 records here; for later runs the condition is already true and Record isn't
        // called.
        ASSERT_TRUE(run > 0 || journal.Record(FolderId{1, 2}, 0, "a\0", 2, "b\0", 2));
    }
    {
        Journal journal;  // a run that records nothing leaves no journal
        ASSERT_TRUE(journal.Open(start, 0));
    }
    Folder state;
    ASSERT_TRUE(state.OpenStateFolder(false));
    uint32_t* sequences = nullptr;
    ASSERT_EQ(FindJournals(state, start, &sequences), kJournalsKept);
    // Sequences come newest first and count from 1, so the newest equals the number of runs.
    EXPECT_EQ(sequences[0], static_cast<uint32_t>(runs));
    // The oldest one left is number 4, whatever kJournalsKept is: runs - kJournalsKept is 3, plus
    // 1.
    EXPECT_EQ(sequences[kJournalsKept - 1], static_cast<uint32_t>(runs - kJournalsKept + 1));
    // Released before the next call stores another array in the same pointer.
    std::free(sequences);
    ASSERT_EQ(FindJournals(state, other, &sequences), 1);
    std::free(sequences);
}

}  // namespace
