// terminal_text.h -- what a line of output becomes on a terminal: the control bytes a name may
// hold shown as '?'. Used by the walk and the undo. Tests: tests/e2e_walk_test.cpp
// (WalkTest.ControlBytesInNamesReachATerminalAsQuestionMarks) and tests/e2e_limits_test.cpp.
#ifndef RXMOVE_APP_TERMINAL_TEXT_H
#define RXMOVE_APP_TERMINAL_TEXT_H

#include <cstdint>

// Rewrites the first length bytes of line for a terminal, in place, and answers their new length:
// C0 controls and DEL, the C1 controls in UTF-8 (U+0080 to U+009F) and the bytes 0x80 to 0x9F
// that belong to no UTF-8 sequence (the 8-bit forms of the C1 controls, CSI 0x9B among them) each
// become one '?'. Every other byte stays, valid UTF-8 or not.
int64_t ShownOnTerminal(char* line, int64_t length);

#endif  // RXMOVE_APP_TERMINAL_TEXT_H
