// e2e_table.h -- the pieces of the end-to-end tables: what each platform's build is expected to
// do in a case, the blocks of lines whose order a case pins, and their check.
// Used by tests/e2e_rename_test.cpp and tests/e2e_walk_test.cpp.
#ifndef RXMOVE_TESTS_SUPPORT_E2E_TABLE_H
#define RXMOVE_TESTS_SUPPORT_E2E_TABLE_H

#include <string>
#include <vector>

#include "e2e_harness.h"

namespace e2e {

// What one platform's build is expected to do in a case.
struct Expectation {
    enum Mode { kOwn, kSameAsPosix, kSkip };
    Mode mode;
    std::vector<std::string> lines;  // the output lines, without their '\n'
    bool unchanged;                  // the tree is left as it was built
    Tree after;                      // otherwise: the whole tree after the run
    const char* reason;              // kSkip: why the case cannot exist there
};
Expectation Renames(std::vector<std::string> lines, Tree after);
Expectation Unchanged(std::vector<std::string> lines = {});
Expectation SameAsPosix();
Expectation Skip(const char* reason);

// Lines that must come right after head, in any order among themselves: a directory's own report
// line and the report lines of its contents (pre-order, depth first).
struct Block {
    std::string head;
    std::vector<std::string> following;
};

// The lines one a line, indented and escaped, for failure messages.
std::string ListedLines(const std::vector<std::string>& lines);

// Checks that every block's lines come right after its head (gtest failures otherwise).
void CheckBlocks(const std::vector<std::string>& lines, const std::vector<Block>& blocks);

}  // namespace e2e

#endif  // RXMOVE_TESTS_SUPPORT_E2E_TABLE_H
