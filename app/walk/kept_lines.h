// kept_lines.h -- a preview's output: its lines kept and written in blocks, then the closing
// line with its counts. Used by the walk's preview (PreviewEffects) and the undo's.
// Tests: tests/e2e_preview_test.cpp, tests/e2e_undo_test.cpp.
#ifndef RXMOVE_APP_KEPT_LINES_H
#define RXMOVE_APP_KEPT_LINES_H

#include <cstdint>

#include "text_string.h"

// Lines written in blocks of about 64 KiB: a preview makes no rename that must wait for its
// line. Held, they are all kept until Close, and written only then (the foresight of rxmove -a,
// whose lines are written only when a rename would fail). Not copied.
class KeptLines {
public:
    explicit KeptLines(bool held = false) : held(held) {}
    KeptLines(const KeptLines&) = delete;
    KeptLines& operator=(const KeptLines&) = delete;

    // Keeps one whole line (with its newline), writing the block when it is full. False once
    // the output failed.
    bool Add(const char* line, int32_t length);
    // Writes closing, by default "(preview: N renames, M would fail; nothing was changed)" with
    // renamed and failed, and then after (a whole line) when given, behind every line still
    // kept. False when the output failed.
    bool Close(int64_t renamed, int64_t failedRenames, const char* closing = nullptr,
               const char* after = nullptr);

private:
    // The kept lines written out; false when that failed.
    bool Flush();

    TextString pending;   // lines not yet written
    const bool held;      // kept until Close, however many
    bool failed = false;  // a block could not be written, or memory ran out
};

#endif  // RXMOVE_APP_KEPT_LINES_H
