// output_line.h -- one line of the program's output, put together from its parts: the report
// line, the error line, and the undo's. Used by the walk and the undo.
// Tests: tests/e2e_output_test.cpp and the end-to-end tests that read the lines.
#ifndef RXMOVE_APP_OUTPUT_LINE_H
#define RXMOVE_APP_OUTPUT_LINE_H

#include <cstdint>

// The texts of the report line ("old   -->   new") and of the error line after a failed rename.
inline constexpr char kArrow[] = "   -->   ";
inline constexpr char kRenameError[] = "*** Error renaming ";

// The line of up to three parts and its newline, in one buffer kept for the next line and
// filled by plain copies: this runs once per renamed entry. On a terminal (terminal true) the
// control bytes of the parts are shown as '?': a name may hold escape sequences, which would
// drive the terminal, as with ls; the program's own texts hold none. Not copied.
class OutputLine {
public:
    explicit OutputLine(bool terminal) : terminal(terminal) {}
    ~OutputLine();
    OutputLine(const OutputLine&) = delete;
    OutputLine& operator=(const OutputLine&) = delete;

    // Makes the line first + second + third + newline. False when memory runs out.
    bool Compose(const char* first, int32_t firstLength, const char* second, int32_t secondLength,
                 const char* third, int32_t thirdLength);
    // The line Compose made last, newline included.
    const char* Data() const { return line; }
    int32_t Length() const { return length; }

private:
    const bool terminal;
    char* line = nullptr;  // C heap
    int32_t length = 0;    // bytes of the line
    int32_t capacity = 0;  // bytes allocated for line
};

#endif  // RXMOVE_APP_OUTPUT_LINE_H
