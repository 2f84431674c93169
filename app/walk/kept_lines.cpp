// kept_lines.cpp -- a preview's output, kept and written in blocks.
// Tests: tests/e2e_preview_test.cpp, tests/e2e_undo_test.cpp.
#include "walk/kept_lines.h"

#include <cstdio>

#include "platform/process.h"

namespace {

// Gathers a preview's lines in pending and hands them to WriteOutput in blocks. Add flushes once
// pending reaches 64 KiB, unless held; Close appends the closing text and flushes what is left. A
// failure in Add stays in failed, so later Adds and Close refuse at once.
const int32_t kBlock = 64 * 1024;

}  // namespace

bool KeptLines::Add(const char* line, int32_t length) {
    failed =
        failed || !pending.Append(line, length) || (!held && pending.length >= kBlock && !Flush());
    return !failed;
}

bool KeptLines::Flush() {
    const bool written = pending.data != nullptr && WriteOutput(pending.data, pending.length);
    // Emptied even after a failed write, so no block is sent twice.
    pending.Assign("", 0);
    return written;
}

bool KeptLines::Close(int64_t renamed, int64_t failedRenames, const char* closing,
                      const char* after) {
    char counts[128];
    if (closing == nullptr) {
        std::snprintf(counts, sizeof counts,
                      "(preview: %lld renames, %lld would fail; nothing was changed)\n",
                      static_cast<long long>(renamed), static_cast<long long>(failedRenames));
        closing = counts;
    }
    return !failed && pending.Append(closing) && (after == nullptr || pending.Append(after)) &&
           Flush();
}
