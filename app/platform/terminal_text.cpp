// terminal_text.cpp -- control bytes shown as '?' on a terminal (terminal_text.h).
// Tests: tests/e2e_output_test.cpp.
#include "platform/terminal_text.h"

namespace {

// The length of the UTF-8 sequence that starts at text (available bytes there), or 0 when none
// starts there: no overlong form, no surrogate, nothing above U+10FFFF.
int32_t Utf8SequenceLength(const unsigned char* text, int64_t available) {
    const unsigned char lead = text[0];
    int32_t length = 0;
    unsigned char low = 0x80;  // the range of the byte after the lead
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : low;
        high = lead == 0xed ? 0x9f : high;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : low;
        high = lead == 0xf4 ? 0x8f : high;
    }
    if (length == 0 || available < length || text[1] < low || text[1] > high) {
        return 0;
    }
    for (int32_t i = 2; i < length; ++i) {
        if (text[i] < 0x80 || text[i] > 0xbf) {
            return 0;
        }
    }
    return length;
}

}  // namespace

int64_t ShownOnTerminal(char* line, int64_t length) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(line);
    int64_t kept = 0;
    for (int64_t i = 0; i < length;) {
        const unsigned char byte = bytes[i];
        const int32_t sequence = byte < 0x80 ? 1 : Utf8SequenceLength(bytes + i, length - i);
        const bool control = byte < 0x20 || byte == 0x7f || (sequence == 0 && byte <= 0x9f) ||
                             (sequence == 2 && byte == 0xc2 && bytes[i + 1] <= 0x9f);
        if (control) {
            bytes[kept++] = '?';
            i += sequence == 0 ? 1 : sequence;
            continue;
        }
        for (int32_t j = 0; j < (sequence == 0 ? 1 : sequence); ++j) {
            bytes[kept++] = bytes[i++];
        }
    }
    return kept;
}
