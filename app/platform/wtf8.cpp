// wtf8.cpp -- conversion between UTF-16 and WTF-8 (used by the Windows file-system layer).
// Tests: tests/app_wtf8_test.cpp.
#include "platform/wtf8.h"

// Converts names between WTF-8 bytes and UTF-16 units in both directions. Wtf8ToUtf16 takes one
// code point at a time from DecodeWtf8, which checks the bytes and moves the position, and hands
// it to EncodeUtf16. AppendWtf8 goes the other way, joining surrogate pairs before it picks a byte
// length. Lone surrogates pass through both ways, while a pair spelled as two three-byte sequences
// is refused by Wtf8ToUtf16 alone, since DecodeWtf8 sees one character at a time.
int32_t DecodeWtf8(const char* bytes, int32_t length, int32_t* at) {
    const unsigned char lead = static_cast<unsigned char>(bytes[*at]);
    if (lead < 0x80) {
        ++*at;
        return lead;
    }
    int32_t count;   // continuation bytes
    int32_t value;   // bits gathered so far
    int32_t lowest;  // the smallest value of this length: anything below is overlong
    if (lead >= 0xc2 && lead <= 0xdf) {
        count = 1, value = lead & 0x1f, lowest = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        count = 2, value = lead & 0x0f, lowest = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        count = 3, value = lead & 0x07, lowest = 0x10000;
    } else {
        return -1;
    }
    // The last continuation byte is at *at + count, so it must lie below length: a three-byte lead
    // at 4 needs a length of at least 7.
    if (*at + count >= length) {
        return -1;
    }
    for (int32_t i = 1; i <= count; ++i) {
        const unsigned char next = static_cast<unsigned char>(bytes[*at + i]);
        if ((next & 0xc0) != 0x80) {
            return -1;
        }
        value = (value << 6) | (next & 0x3f);
    }
    // E0 80 80 gathers 0, below 0x800, and F4 90 80 80 gathers 0x110000; both are refused.
    // Surrogates are let through: ED A0 80 gives 0xD800.
    if (value < lowest || value > 0x10ffff) {
        return -1;
    }
    *at += count + 1;
    return value;
}

int32_t EncodeUtf16(int32_t value, char16_t* out) {
    if (value < 0x10000) {
        out[0] = static_cast<char16_t>(value);
        return 1;
    }
    // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00.
    out[0] = static_cast<char16_t>(0xd800 + ((value - 0x10000) >> 10));
    out[1] = static_cast<char16_t>(0xdc00 + ((value - 0x10000) & 0x3ff));
    return 2;
}

bool Wtf8ToUtf16(const char* bytes, int32_t length, char16_t* out, int32_t* outLength) {
    int32_t count = 0;
    bool afterLead = false;  // the last character was a lone lead surrogate
    for (int32_t at = 0; at < length;) {
        const int32_t value = DecodeWtf8(bytes, length, &at);
        if (value < 0 || (afterLead && value >= 0xdc00 && value <= 0xdfff)) {
            *outLength = count;
            return false;
        }
        // A four-byte character leaves this false, so a lone trail surrogate may follow it.
        afterLead = value >= 0xd800 && value <= 0xdbff;
        count += EncodeUtf16(value, out + count);
    }
    out[count] = u'\0';
    *outLength = count;
    return true;
}

bool AppendWtf8(const char16_t* units, int32_t length, TextString* out) {
    char bytes[4];
    for (int32_t i = 0; i < length; ++i) {
        uint32_t value = units[i];
        // The bound is tested before the next unit is read, so a lead surrogate at the end stays
        // alone.
        if (value >= 0xd800 && value <= 0xdbff && i + 1 < length && units[i + 1] >= 0xdc00 &&
            units[i + 1] <= 0xdfff) {
            value = 0x10000 + ((value - 0xd800) << 10) + (units[++i] - 0xdc00u);
        }
        int32_t count;
        if (value < 0x80) {
            bytes[0] = static_cast<char>(value);
            count = 1;
        } else if (value < 0x800) {
            bytes[0] = static_cast<char>(0xc0 | (value >> 6));
            bytes[1] = static_cast<char>(0x80 | (value & 0x3f));
            count = 2;
        } else if (value < 0x10000) {
            bytes[0] = static_cast<char>(0xe0 | (value >> 12));
            bytes[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3f));
            bytes[2] = static_cast<char>(0x80 | (value & 0x3f));
            count = 3;
        } else {
            bytes[0] = static_cast<char>(0xf0 | (value >> 18));
            bytes[1] = static_cast<char>(0x80 | ((value >> 12) & 0x3f));
            bytes[2] = static_cast<char>(0x80 | ((value >> 6) & 0x3f));
            bytes[3] = static_cast<char>(0x80 | (value & 0x3f));
            count = 4;
        }
        // On failure, characters appended earlier stay in out.
        if (!out->Append(bytes, count)) {
            return false;
        }
    }
    return true;
}
