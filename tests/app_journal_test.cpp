// app_journal_test.cpp -- the journal of a run (app/journal.h): places built from new names, the
// records read back as written and only whole ones, and the number of journals kept.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "journal.h"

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

// A state folder of a temporary folder's own, for the journals these tests write.
class JournalTest : public e2e::TempDirTest {
protected:
    // Must be set before a journal or state folder is opened, so that the rxmove folder lands
    // inside the temporary one.
    void SetUp() override { setenv("XDG_STATE_HOME", temp.path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_STATE_HOME"); }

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
    const FolderId start{7, 11};
    struct Written {
        FolderId entry;
        std::string from, to;
        // Only the middle record is marked failed, so a mark that spread to a neighbour would
        // show.
        bool failed;
    } const written[] = {
        {{7, 100}, "a\0"s, "b\0"s, false},
        {{7, 101}, "sub\0c\0"s, "c.up\0"s, true},
        {{8, 102}, "d\0e\0f\0"s, "d\0\xff\n\0"s, false},
    };
    {
        // The inner scope ends the journal's life before the file is read back.
        Journal journal;
        ASSERT_TRUE(journal.Open(start, 0));
        for (const Written& w : written) {
            ASSERT_TRUE(journal.Record(w.entry, 5, w.from.data(),
                                       static_cast<int32_t>(w.from.size()), w.to.data(),
                                       static_cast<int32_t>(w.to.size())));
            // Failed names no record: it applies to the one recorded last, so it has to come
            // before the next Record.
            if (w.failed) {
                journal.Failed();
            }
        }
    }
    struct stat status;
    ASSERT_EQ(stat(temp.Path("rxmove").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    const std::string contents = OnlyJournal(start);
    JournalHeader header;
    ASSERT_TRUE(ReadJournalHeader(contents.data(), static_cast<int32_t>(contents.size()), &header));
    EXPECT_TRUE(header.start == start);
    EXPECT_FALSE(header.undone);
    // Cut anywhere, the journal reads as the records that are whole before the cut.
    std::vector<int32_t> ends;
    // Reading starts where the header says the records begin, and each successful read moves
    // offset to the end of that record.
    int32_t offset = header.records;
    JournalRecord record;
    while (ReadJournalRecord(contents.data(), static_cast<int32_t>(contents.size()), &offset,
                             &record)) {
        const Written& w = written[ends.size()];
        EXPECT_TRUE(record.entry == w.entry);
        EXPECT_EQ(record.born, 5u);
        EXPECT_EQ(record.failed, w.failed);
        EXPECT_EQ(std::string(record.from, static_cast<size_t>(record.fromLength)), w.from);
        EXPECT_EQ(std::string(record.to, static_cast<size_t>(record.toLength)), w.to);
        ends.push_back(offset);
    }
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(static_cast<size_t>(ends.back()), contents.size()) << "the zero tail was cut off";
    // Runs from no record bytes at all to the full journal, both included.
    for (int32_t cut = header.records; cut <= ends.back(); ++cut) {
        size_t whole = 0;
        for (int32_t at = header.records; ReadJournalRecord(contents.data(), cut, &at, &record);) {
            ++whole;
        }
        // A record counts once its last byte is before the cut: with ends at 60 and 120, a cut at
        // 119 leaves one record and a cut at 120 leaves two.
        size_t expected = 0;
        while (expected < ends.size() && ends[expected] <= cut) {
            ++expected;
        }
        EXPECT_EQ(whole, expected) << "cut at " << cut;
    }
}

// Record accepts such places as they are; the refusal comes when the journal is read. The cases
// are "..", "." after a good name, an empty name alone or after another, a '/' inside a name, and
// a missing final NUL.
TEST_F(JournalTest, PlacesThatAreNotPlainNamesAreRefused) {
    using namespace std::string_literals;
    const FolderId start{7, 12};
    const std::string bad[] = {"..\0"s, "a\0.\0"s, "\0"s, "a/b\0"s, "a"s, "a\0\0"s};
    for (const std::string& place : bad) {
        SCOPED_TRACE(e2e::Printable(place));
        // Every round uses the same start, and OnlyJournal expects exactly one journal for it.
        e2e::RemoveTree(temp.Path("rxmove"));
        {
            Journal journal;
            ASSERT_TRUE(journal.Open(start, 0));
            // The second place is valid, so a refusal can only be due to the first.
            ASSERT_TRUE(journal.Record(FolderId{1, 2}, 0, place.data(),
                                       static_cast<int32_t>(place.size()), "b\0", 2));
        }
        const std::string contents = OnlyJournal(start);
        JournalHeader header;
        ASSERT_TRUE(
            ReadJournalHeader(contents.data(), static_cast<int32_t>(contents.size()), &header));
        JournalRecord record;
        int32_t offset = header.records;
        EXPECT_FALSE(ReadJournalRecord(contents.data(), static_cast<int32_t>(contents.size()),
                                       &offset, &record));
    }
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
