// wtf8.h -- conversion between UTF-16 and WTF-8: UTF-8 that also carries lone surrogates, as the
// three bytes of their value, so that every sequence of 16-bit units (a Windows name, valid
// UTF-16 or not) has one spelling in bytes and converts back to the same units.
// Tests: tests/app_wtf8_test.cpp.
#ifndef RXMOVE_APP_WTF8_H
#define RXMOVE_APP_WTF8_H

#include <cstdint>

#include "text_string.h"

// Decodes one character of WTF-8 from bytes[*at] on (*at < length), moving *at behind it.
// Answers the code point, or -1, with *at unmoved, for bytes that are no character: a stray
// continuation byte, an overlong or cut sequence, a value past U+10FFFF.
int32_t DecodeWtf8(const char* bytes, int32_t length, int32_t* at);

// Writes the UTF-16 units of a code point (at most U+10FFFF) to out: one, or two for a value past
// U+FFFF. Answers how many.
int32_t EncodeUtf16(int32_t value, char16_t* out);

// Converts length bytes of WTF-8 into out, which has room for length + 1 units (never more units
// than bytes), NUL-terminated, with the count of units, NUL not counted, in *outLength. A
// surrogate pair written as two three-byte sequences is refused like any other invalid text: no
// listed name is ever spelled so, and taking it would give an entry other bytes than those
// reported. Answers false for invalid text (out then holds a part of it).
bool Wtf8ToUtf16(const char* bytes, int32_t length, char16_t* out, int32_t* outLength);

// Appends length units of UTF-16 to out as WTF-8: a pair as one four-byte character, a lone
// surrogate as the three bytes of its value. Answers false when memory runs out.
bool AppendWtf8(const char16_t* units, int32_t length, TextString* out);

#endif  // RXMOVE_APP_WTF8_H
