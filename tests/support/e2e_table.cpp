// e2e_table.cpp -- the expectations and order checks of the end-to-end tables.
// Used by tests/e2e_rename_test.cpp and tests/e2e_walk_test.cpp.
#include "e2e_table.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace e2e {

// The braces fill Expectation by position, so reordering its fields means changing all four of
// these builders.
Expectation Renames(std::vector<std::string> lines, Tree after) {
    return {Expectation::kOwn, std::move(lines), false, std::move(after), ""};
}
// The empty tree here is only a filler: unchanged is true, so after does not describe the result.
Expectation Unchanged(std::vector<std::string> lines) {
    return {Expectation::kOwn, std::move(lines), true, {}, ""};
}
Expectation SameAsPosix() {
    return {Expectation::kSameAsPosix, {}, false, {}, ""};
}
// Only the pointer is kept, so reason must outlive the Expectation, as a string literal does.
Expectation Skip(const char* reason) {
    return {Expectation::kSkip, {}, false, {}, reason};
}

std::string ListedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "  " + Printable(line) + "\n";
    }
    return text;
}

void CheckBlocks(const std::vector<std::string>& lines, const std::vector<Block>& blocks) {
    for (const Block& block : blocks) {
        // Takes the first line equal to head; a later duplicate is not looked at.
        const auto head = std::find(lines.begin(), lines.end(), block.head);
        // A failed ASSERT returns from this function, leaving later blocks unchecked, but the
        // caller runs on.
        ASSERT_NE(head, lines.end()) << Printable(block.head);
        const size_t start = static_cast<size_t>(head - lines.begin()) + 1;
        // Keeps the range below inside lines: with 4 lines, head at index 1 gives start 2, so at
        // most 2 may follow.
        ASSERT_LE(start + block.following.size(), lines.size()) << Printable(block.head);
        std::vector<std::string> actual(
            lines.begin() + static_cast<long>(start),
            lines.begin() + static_cast<long>(start + block.following.size()));
        std::vector<std::string> expected = block.following;
        // Sorting both copies ignores order but still counts duplicates.
        std::sort(actual.begin(), actual.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(actual, expected) << "the lines right after " << Printable(block.head) << ":\n"
                                    << ListedLines(lines);
    }
}

}  // namespace e2e
