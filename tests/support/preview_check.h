// preview_check.h -- checks shared by the preview tests: a preview (-n) compared with the real run
// of the same command line on an identical copy, and a snapshot of a tree's metadata that shows
// any change. Used by tests/e2e_preview_test.cpp and tests/e2e_rename_test.cpp; POSIX-only.
#ifndef RXMOVE_TESTS_SUPPORT_PREVIEW_CHECK_H
#define RXMOVE_TESTS_SUPPORT_PREVIEW_CHECK_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace e2e {

// The arguments of the preview of a command line: "-n" put in front of the two expressions, so
// {"-s", "a", "b"} becomes {"-s", "-n", "a", "b"}. Answers args unchanged when it holds fewer
// than two words (no expressions to preview).
std::vector<std::string> PreviewArguments(const std::vector<std::string>& args);

// What a run's output counts: renames reported without an error line after them, and error lines
// of renames. Example: "a   -->   b\nc   -->   d\n*** Error renaming c\n" counts 1 and 1.
struct RenameCounts {
    int64_t renamed = 0;
    int64_t failed = 0;
};
// Counts the report and error lines of out; answers false, saying why in *problem, when there are
// more error lines than report lines.
bool CountRenames(const std::string& out, RenameCounts* counts, std::string* problem);

// The preview's closing line, without its '\n'; and the one it writes instead for a search
// expression that does not compile.
std::string ClosingLine(const RenameCounts& counts);
extern const char kNotCompilingLine[];

// out less its last line where that says that no journal would be kept (a run as another user,
// whose state folder the tests do not make).
std::string WithoutNoJournalLine(const std::string& out);

// preview is the run of the preview's command line, run that of the same command line without
// "-n" on an identical copy of the tree. Succeeds when both ended by themselves with status 0 and
// nothing on standard error, and the preview wrote exactly the run's bytes followed by one
// closing line whose counts are the run's (or, where the run reported no rename, the line of a
// search expression that does not compile), and at most the line that says no journal would be
// kept. The failure message shows both outputs and the first
// line where they part.
//
// allOrNothing: both command lines hold -a. The preview then closes with one line more, whether
// the run goes ahead ("(with -a the run would go ahead)", or "(with -a nothing would be changed:
// M of N renames would fail)"); and a run that did not go ahead ended with status 1 after the
// same lines and "(nothing was changed: M of N renames would fail)", where a preview has its two
// closing lines.
::testing::AssertionResult PreviewAgrees(const RunResult& preview, const RunResult& run,
                                         bool allOrNothing = false);

// The closing line of an -a run that did not go ahead, and the -a preview's verdict lines.
std::string RefusedLine(const RenameCounts& counts);
std::string VerdictLine(const RenameCounts& counts);

// Every entry below root and root itself (as ""), never following a link, described by kind,
// mode, owner, inode, link count, size, modification and change time in nanoseconds, and a file's
// contents or a link's target. Any rename, link, unlink, write, change of mode or time in the
// tree changes at least one description (a rename changes the folder's times and the entry's
// change time), so two equal snapshots mean that nothing was written in between.
using MetadataTree = std::map<std::string, std::string>;
MetadataTree MetadataSnapshot(const std::string& root);

// The entries whose descriptions differ, one line each; empty when the snapshots are equal.
std::string MetadataDifferences(const MetadataTree& before, const MetadataTree& after);

}  // namespace e2e

#endif  // RXMOVE_TESTS_SUPPORT_PREVIEW_CHECK_H
