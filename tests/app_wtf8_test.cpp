// app_wtf8_test.cpp -- tests of the UTF-16 <-> WTF-8 conversion of the Windows layer
// (app/platform/wtf8.cpp), run natively: every 16-bit unit alone and pairs and lone surrogates
// mixed come back unit for unit, known spellings, and the byte sequences that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wtf8.h"
#include "text_string.h"

namespace {

// The WTF-8 of units; fails the test when the append fails.
std::string ToWtf8(const std::u16string& units) {
    TextString text("", 0);
    EXPECT_TRUE(text.data != nullptr &&
                AppendWtf8(units.data(), static_cast<int32_t>(units.size()), &text));
    return std::string(text.data, static_cast<size_t>(text.length));
}

// The units of bytes, or false when they are refused.
bool ToUtf16(const std::string& bytes, std::u16string* units) {
    std::vector<char16_t> buffer(bytes.size() + 1, u'?');
    int32_t length = -1;
    const bool valid =
        Wtf8ToUtf16(bytes.data(), static_cast<int32_t>(bytes.size()), buffer.data(), &length);
    if (valid) {
        EXPECT_EQ(buffer[static_cast<size_t>(length)], u'\0');
    }
    units->assign(buffer.data(), static_cast<size_t>(length));
    return valid;
}

std::string Hex(const std::string& bytes) {
    std::string hex;
    for (unsigned char byte : bytes) {
        static const char kDigits[] = "0123456789ABCDEF";
        hex += hex.empty() ? "" : " ";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

std::string HexUnits(const std::u16string& units) {
    std::string hex;
    for (char16_t unit : units) {
        hex += (hex.empty() ? "" : " ") + std::to_string(static_cast<int>(unit));
    }
    return hex;
}

// Units -> WTF-8 -> units gives the same units; answers the WTF-8.
std::string ExpectRoundTrip(const std::u16string& units) {
    const std::string bytes = ToWtf8(units);
    std::u16string back;
    EXPECT_TRUE(ToUtf16(bytes, &back)) << "units " << HexUnits(units) << " -> " << Hex(bytes);
    EXPECT_EQ(back, units) << "units " << HexUnits(units) << " -> " << Hex(bytes);
    return bytes;
}

bool IsLead(char16_t unit) {
    return unit >= 0xd800 && unit <= 0xdbff;
}

bool IsTrail(char16_t unit) {
    return unit >= 0xdc00 && unit <= 0xdfff;
}

TEST(Wtf8, EveryUnitAloneRoundTrips) {
    for (int32_t value = 0; value <= 0xffff; ++value) {
        const std::string bytes = ExpectRoundTrip(std::u16string(1, static_cast<char16_t>(value)));
        // One character, of the length its value takes, lone surrogates too.
        const size_t expected = value < 0x80 ? 1 : value < 0x800 ? 2 : 3;
        ASSERT_EQ(bytes.size(), expected) << "unit " << value;
        int32_t at = 0;
        ASSERT_EQ(DecodeWtf8(bytes.data(), static_cast<int32_t>(bytes.size()), &at), value);
        ASSERT_EQ(at, static_cast<int32_t>(bytes.size()));
    }
}

TEST(Wtf8, PairsJoinIntoOneCharacterAndRoundTrip) {
    // Every lead with a spread of trails, both ends included, and every trail with a few leads.
    std::vector<std::u16string> pairs;
    for (char16_t lead = 0xd800; lead <= 0xdbff; ++lead) {
        for (int32_t trail = 0xdc00; trail <= 0xdfff; trail += 31) {
            pairs.push_back({lead, static_cast<char16_t>(trail)});
        }
        pairs.push_back({lead, u'\xdfff'});
    }
    for (char16_t trail = 0xdc00; trail <= 0xdfff; ++trail) {
        for (char16_t lead : {u'\xd800', u'\xd83d', u'\xdbff'}) {
            pairs.push_back({lead, trail});
        }
    }
    for (const std::u16string& pair : pairs) {
        const std::string bytes = ExpectRoundTrip(pair);
        ASSERT_EQ(bytes.size(), 4u) << HexUnits(pair);
        int32_t at = 0;
        const int32_t expected = 0x10000 + ((pair[0] - 0xd800) << 10) + (pair[1] - 0xdc00);
        ASSERT_EQ(DecodeWtf8(bytes.data(), 4, &at), expected);
    }
}

TEST(Wtf8, LoneSurrogatesMixedWithPairsRoundTrip) {
    const char16_t lead = 0xd83d, lead2 = 0xdbff, trail = 0xde00, trail2 = 0xdc00;
    const std::vector<std::u16string> cases = {
        {lead, lead, trail},           // a lone lead, then a pair
        {trail, lead},                 // two lone surrogates in the wrong order
        {lead, trail, trail2},         // a pair, then a lone trail
        {trail, lead, trail},          // a lone trail, then a pair
        {lead, lead2},                 // two lone leads
        {trail, trail2},               // two lone trails
        {lead, u'a', trail},           // parted by a character
        {u'x', lead},                  // a lead at the end
        {trail, u'x'},                 // a trail at the start
        {lead, trail, lead2, trail2},  // two pairs
        {lead, lead, trail, trail, u'\xe9', lead2},
    };
    for (const std::u16string& units : cases) {
        const std::string bytes = ExpectRoundTrip(units);
        // Each pair takes 4 bytes and each lone surrogate 3.
        size_t expected = 0;
        for (size_t i = 0; i < units.size(); ++i) {
            if (IsLead(units[i]) && i + 1 < units.size() && IsTrail(units[i + 1])) {
                expected += 4, ++i;
            } else {
                expected += IsLead(units[i]) || IsTrail(units[i]) ? 3 : units[i] < 0x80 ? 1 : 2;
            }
        }
        EXPECT_EQ(bytes.size(), expected) << HexUnits(units);
    }
}

TEST(Wtf8, KnownSpellings) {
    struct Case {
        std::u16string units;
        std::string bytes;
    };
    const Case cases[] = {
        {u"", ""},
        {u"abc.TXT", "abc.TXT"},
        {u"\x7f", "\x7f"},
        {u"\u00e9", "\xc3\xa9"},  // é
        {u"\u07ff", "\xdf\xbf"},
        {u"\u0800", "\xe0\xa0\x80"},
        {u"\u65e5", "\xe6\x97\xa5"},  // 日
        {u"\uffff", "\xef\xbf\xbf"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},  // an emoji, one four-byte character
        {u"\U00010000", "\xf0\x90\x80\x80"},
        {u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
        {std::u16string(1, 0xd800), "\xed\xa0\x80"},  // lone surrogates: the bytes of their value
        {std::u16string(1, 0xdbff), "\xed\xaf\xbf"},
        {std::u16string(1, 0xdc00), "\xed\xb0\x80"},
        {std::u16string(1, 0xdfff), "\xed\xbf\xbf"},
        {u"a\u00e9\u65e5\U0001F600", "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(ToWtf8(c.units)), Hex(c.bytes)) << HexUnits(c.units);
        std::u16string units;
        EXPECT_TRUE(ToUtf16(c.bytes, &units)) << Hex(c.bytes);
        EXPECT_EQ(units, c.units) << Hex(c.bytes);
    }
}

TEST(Wtf8, InvalidBytesAreRefused) {
    const char* const cases[] = {
        "\x80",  // stray continuation bytes
        "a\xbf",
        "\xc3\xa9\xa9",
        "\xc0\x80",  // overlong
        "\xc1\xbf",
        "\xe0\x80\x80",
        "\xe0\x9f\xbf",
        "\xf0\x80\x80\x80",
        "\xf0\x8f\xbf\xbf",
        "\xc3",  // cut
        "\xe6\x97",
        "\xf0\x9f\x98",
        "a\xe6",
        "\xc3\x61",  // a continuation that is none ("a")
        "\xe6\x97\x61",
        "\xf0\x9f\x61\x80",
        "\xf4\x90\x80\x80",  // past U+10FFFF
        "\xf5\x80\x80\x80",
        "\xf7\xbf\xbf\xbf",
        "\xf8\x88\x80\x80\x80",
        "\xfe",
        "\xff",
        "\xed\xa0\xbd\xed\xb8\x80",  // a pair spelled as two three-byte characters
        "a\xed\xa0\x80\xed\xb0\x80\x62",
        "\xed\xaf\xbf\xed\xbf\xbf",
    };
    for (const char* bytes : cases) {
        std::u16string units;
        EXPECT_FALSE(ToUtf16(bytes, &units)) << Hex(bytes);
    }
    // A bad character refused by itself leaves the position where it starts.
    int32_t at = 1;
    EXPECT_EQ(DecodeWtf8("a\xe6\x97", 3, &at), -1);
    EXPECT_EQ(at, 1);
}

}  // namespace
