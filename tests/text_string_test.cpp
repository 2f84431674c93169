// text_string_test.cpp -- TextString storage: sizes after construction, the growth rule,
// assignment, appending, range replacement and concatenation, as tables of observed fields.
// Concatenation is tests/support/text_string_concat.cpp. The failure paths (allocations that
// fail) are in text_alloc_failure_test.cpp.
#include "text_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text_string_concat.h"

namespace {

// The observable state of a string: what users read directly.
std::string TextOf(const TextString& s) {
    return s.data == nullptr ? std::string() : std::string(s.data, s.length);
}

// Invariants every string keeps: a set buffer holds a NUL behind the text, the length fits the
// capacity, and a string without a buffer has length and capacity 0.
void ExpectInvariants(const TextString& s) {
    if (s.data == nullptr) {
        EXPECT_EQ(s.length, 0);
        EXPECT_EQ(s.capacity, 0);
        return;
    }
    EXPECT_GE(s.length, 0);
    EXPECT_LE(s.length, s.capacity);
    EXPECT_EQ(s.data[s.length], '\0');
}

// A string without a buffer, as a failed construction leaves it.
void MakeBufferless(TextString& s) {
    free(s.data);
    s.data = nullptr;
    s.length = 0;
    s.capacity = 0;
}

enum Start {
    kDefault,     // default construction
    kFromText,    // construction from the initial text
    kAssigned,    // default construction, then Assign of the initial text
    kBufferless,  // a string whose construction failed
};

struct StorageCase {
    const char* name;
    Start start;
    const char* initial;
    bool (*operation)(TextString&);  // null: only the construction is checked
    bool answer;
    std::string text;
    int32_t capacity;
    bool inPlace;  // the buffer must not move
};

const std::string k1000(1000, 'x');
const std::string k1001(1001, 'y');
const std::string k1200(1200, 'z');

const StorageCase kStorageCases[] = {
    {"default construction", kDefault, nullptr, nullptr, true, "", 1000, false},
    {"construction from text is exact", kFromText, "abc", nullptr, true, "abc", 3, false},
    {"construction from an empty text", kFromText, "", nullptr, true, "", 0, false},
    {"Append grows to twice the needed length", kFromText, "abc",
     [](TextString& s) { return s.Append("de"); }, true, "abcde", 10, false},
    {"Append of an empty text changes nothing", kFromText, "abc",
     [](TextString& s) { return s.Append(""); }, true, "abc", 3, true},
    {"Append takes exactly textLength bytes", kFromText, "abc",
     [](TextString& s) { return s.Append("defgh", 2); }, true, "abcde", 10, false},
    {"Append filling the capacity exactly does not grow", kAssigned, "abc",
     [](TextString& s) { return s.Append(k1000.data(), 997); }, true, "abc" + std::string(997, 'x'),
     1000, true},
    {"Append one past the capacity grows", kAssigned, "abc",
     [](TextString& s) { return s.Append(k1000.data(), 998); }, true, "abc" + std::string(998, 'x'),
     2002, false},
    {"Append to an empty string acts as Assign", kDefault, nullptr,
     [](TextString& s) { return s.Append("ab"); }, true, "ab", 1000, true},
    {"Assign of 1200 bytes to a default string", kDefault, nullptr,
     [](TextString& s) { return s.Assign(k1200.c_str()); }, true, k1200, 2400, false},
    {"Assign of exactly 1000 bytes keeps the capacity", kDefault, nullptr,
     [](TextString& s) { return s.Assign(k1000.c_str()); }, true, k1000, 1000, true},
    {"Assign of 1001 bytes grows", kDefault, nullptr,
     [](TextString& s) { return s.Assign(k1001.c_str()); }, true, k1001, 2002, false},
    {"Assign of a longer text grows", kFromText, "abc",
     [](TextString& s) { return s.Assign("abcd"); }, true, "abcd", 8, false},
    {"Assign of a shorter text never shrinks", kFromText, "hello",
     [](TextString& s) { return s.Assign("hi"); }, true, "hi", 5, true},
    {"Assign of the own data truncates in place", kFromText, "hello",
     [](TextString& s) { return s.Assign(s.data, 2); }, true, "he", 5, true},
    {"Assign of the own data, measured, keeps the text", kFromText, "hello",
     [](TextString& s) { return s.Assign(s.data); }, true, "hello", 5, true},
    {"Assign of the own data past the length is refused", kAssigned, "hello",
     [](TextString& s) { return s.Assign(s.data, 7); }, false, "hello", 1000, true},
    {"Assign is binary-safe", kFromText, "abc",
     [](TextString& s) { return s.Assign("a\0\xe9", 3); }, true, std::string("a\0\xe9", 3), 3,
     true},
    {"Assign of a string to itself", kFromText, "abc", [](TextString& s) { return s.Assign(s); },
     true, "abc", 3, true},
    {"Assign of a longer string grows", kFromText, "abc",
     [](TextString& s) { return s.Assign(TextString("abcdef")); }, true, "abcdef", 12, false},
    {"ReplaceRange in place", kFromText, "hello",
     [](TextString& s) { return s.ReplaceRange(1, 3, "EY"); }, true, "hEYo", 5, true},
    {"ReplaceRange into a fresh buffer", kFromText, "abc",
     [](TextString& s) { return s.ReplaceRange(1, 1, "XYZ"); }, true, "aXYZc", 10, false},
    {"ReplaceRange at the end appends", kFromText, "hello",
     [](TextString& s) { return s.ReplaceRange(5, 0, "!"); }, true, "hello!", 12, false},
    {"ReplaceRange past the end is refused", kFromText, "hello",
     [](TextString& s) { return s.ReplaceRange(4, 2, "x"); }, false, "hello", 5, true},
    {"ReplaceRange deleting a range", kFromText, "hello",
     [](TextString& s) { return s.ReplaceRange(1, 3, ""); }, true, "ho", 5, true},
    {"ReplaceRange moving the tail right in place", kAssigned, "abcdef",
     [](TextString& s) { return s.ReplaceRange(1, 1, "XYZ"); }, true, "aXYZcdef", 1000, true},
    {"ReplaceRange moving the tail left in place", kAssigned, "abcdef",
     [](TextString& s) { return s.ReplaceRange(1, 3, "Z"); }, true, "aZef", 1000, true},
    {"ReplaceRange at the start", kFromText, "abc",
     [](TextString& s) { return s.ReplaceRange(0, 0, "<"); }, true, "<abc", 8, false},
    {"ReplaceRange takes exactly textLength bytes", kFromText, "hello",
     [](TextString& s) { return s.ReplaceRange(0, 5, "a\0b", 3); }, true, std::string("a\0b", 3), 5,
     true},
    // Former bug: a text inside the string's own buffer was read after the tail had moved over
    // it ("eeello" here). Growing, shrinking and straddling the range's end, in place and not.
    {"ReplaceRange with its own text after the range", kAssigned, "hello",
     [](TextString& s) { return s.ReplaceRange(0, 1, s.data + 1, 2); }, true, "elello", 1000, true},
    {"ReplaceRange with its own text across the range's end", kAssigned, "hello",
     [](TextString& s) { return s.ReplaceRange(1, 1, s.data, 5); }, true, "hhellollo", 1000, true},
    {"ReplaceRange with its own text, shrinking", kAssigned, "hello",
     [](TextString& s) { return s.ReplaceRange(0, 2, s.data + 3, 2); }, true, "lollo", 1000, true},
    {"ReplaceRange with its own text into a fresh buffer", kFromText, "hello",
     [](TextString& s) { return s.ReplaceRange(0, 1, s.data + 1, 2); }, true, "elello", 12, false},
    // A string whose construction failed gets a buffer from the first Assign or Append, even of
    // an empty text (one byte, so the NUL has a place), and refuses ReplaceRange.
    {"Append to a string without a buffer", kBufferless, nullptr,
     [](TextString& s) { return s.Append("ab"); }, true, "ab", 4, false},
    {"Assign to a string without a buffer", kBufferless, nullptr,
     [](TextString& s) { return s.Assign("abc"); }, true, "abc", 6, false},
    {"Assign of an empty text to a string without a buffer", kBufferless, nullptr,
     [](TextString& s) { return s.Assign(""); }, true, "", 0, false},
    {"Append of an empty text to a string without a buffer", kBufferless, nullptr,
     [](TextString& s) { return s.Append(""); }, true, "", 0, false},
    {"Assign of an empty string to a string without a buffer", kBufferless, nullptr,
     [](TextString& s) { return s.Assign(TextString("")); }, true, "", 0, false},
};

TEST(TextStringTest, StorageTable) {
    for (const StorageCase& c : kStorageCases) {
        SCOPED_TRACE(c.name);
        TextString s = c.start == kFromText ? TextString(c.initial) : TextString();
        if (c.start == kAssigned) {
            ASSERT_TRUE(s.Assign(c.initial));
        } else if (c.start == kBufferless) {
            MakeBufferless(s);
        }
        const char* before = s.data;
        if (c.operation != nullptr) {
            EXPECT_EQ(c.operation(s), c.answer);
        }
        ASSERT_NE(s.data, nullptr);
        EXPECT_EQ(TextOf(s), c.text);
        EXPECT_EQ(s.length, static_cast<int32_t>(c.text.size()));
        EXPECT_EQ(s.capacity, c.capacity);
        if (c.inPlace) {
            EXPECT_EQ(s.data, before);
        }
        ExpectInvariants(s);
    }
}

// A string without a buffer that stays so: the case table above requires a buffer afterwards.
// Every range of a short text replaced by every piece of that same text, in place: the answer
// is what the same edit of a separate copy gives.
TEST(TextStringTest, ReplaceRangeWithItsOwnTextEverywhere) {
    const std::string text = "abcdefgh";
    const int32_t n = static_cast<int32_t>(text.size());
    for (int32_t position = 0; position <= n; ++position) {
        for (int32_t count = 0; position + count <= n; ++count) {
            for (int32_t from = 0; from <= n; ++from) {
                for (int32_t length = 0; from + length <= n; ++length) {
                    TextString s;
                    ASSERT_TRUE(s.Assign(text.c_str()));
                    const char* before = s.data;
                    ASSERT_TRUE(s.ReplaceRange(position, count, s.data + from, length));
                    const std::string expected = text.substr(0, position) +
                                                 text.substr(from, length) +
                                                 text.substr(position + count);
                    ASSERT_EQ(TextOf(s), expected)
                        << position << " " << count << " " << from << " " << length;
                    ASSERT_EQ(s.data, before);
                }
            }
        }
    }
}

TEST(TextStringTest, RefusedReplaceRangeLeavesNoBuffer) {
    TextString s;
    MakeBufferless(s);
    EXPECT_FALSE(s.ReplaceRange(0, 0, "x"));
    EXPECT_EQ(s.data, nullptr);
    ExpectInvariants(s);
}

TEST(TextStringTest, CopyIsExactAndOwnsItsBuffer) {
    TextString original;
    ASSERT_TRUE(original.Assign("name.txt"));
    TextString copy(original);
    EXPECT_EQ(TextOf(copy), "name.txt");
    EXPECT_EQ(copy.capacity, 8);
    EXPECT_NE(copy.data, original.data);
    copy.data[0] = 'N';
    EXPECT_EQ(TextOf(original), "name.txt");

    TextString binary("a\0b", 3);
    TextString binaryCopy(binary);
    EXPECT_EQ(TextOf(binaryCopy), std::string("a\0b", 3));  // the length is not measured

    TextString bufferless;
    MakeBufferless(bufferless);
    TextString bufferlessCopy(bufferless);
    EXPECT_EQ(bufferlessCopy.data, nullptr);  // a failed string stays a failed string
    ExpectInvariants(bufferlessCopy);
}

TEST(TextStringTest, ConcatenationIsExactAndLeavesOperandsAlone) {
    struct Case {
        const char* left;
        const char* right;
        const char* joined;
    };
    const Case cases[] = {
        {"dir\\", "name", "dir\\name"}, {"", "name", "name"}, {"dir\\", "", "dir\\"}, {"", "", ""},
        {".\\sub", "\\", ".\\sub\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " + " + c.right);
        TextString left(c.left);
        TextString right(c.right);
        // A roomy left operand: the result is still of exact size.
        TextString roomyLeft;
        ASSERT_TRUE(roomyLeft.Assign(c.left));
        for (int form = 0; form < 2; ++form) {
            TextString joined = form == 0 ? roomyLeft + right : roomyLeft + c.right;
            ASSERT_NE(joined.data, nullptr);
            EXPECT_EQ(TextOf(joined), c.joined);
            EXPECT_EQ(joined.capacity, joined.length);
            ExpectInvariants(joined);
        }
        TextString joined = left + right;
        EXPECT_EQ(TextOf(joined), c.joined);
        EXPECT_EQ(TextOf(left), c.left);
        EXPECT_EQ(left.capacity, static_cast<int32_t>(strlen(c.left)));
        EXPECT_EQ(TextOf(right), c.right);
        EXPECT_NE(joined.data, left.data);
    }
}

// An operand that has no buffer is a failed string; joining it must not yield a path made of the
// other piece alone (a rename in the wrong directory).
TEST(TextStringTest, ConcatenationWithFailedOperandFails) {
    TextString failed;
    MakeBufferless(failed);
    TextString name("name");
    TextString a = failed + name;
    TextString b = failed + "name";
    TextString c = name + failed;
    for (const TextString* s : {&a, &b, &c}) {
        EXPECT_EQ(s->data, nullptr);
        ExpectInvariants(*s);
    }
}

// Growth reserves 2 x needed; a needed length whose double does not fit 32 bits must be refused
// before anything is allocated or read (the lengths below are far longer than the text given,
// so a missing guard reads past it or writes behind a wrapped capacity).
TEST(TextStringTest, GrowthBeyondThe32BitRangeIsRefused) {
    const int32_t tooLong = INT32_MAX / 2 + 1;
    const char text[] = "abcdef";
    TextString s("abc");
    EXPECT_FALSE(s.Assign(text, tooLong));
    EXPECT_FALSE(s.Append(text, tooLong));
    EXPECT_FALSE(s.Append(text, INT32_MAX - 1));  // length + textLength wraps round
    EXPECT_FALSE(s.ReplaceRange(0, 0, text, tooLong));
    EXPECT_FALSE(s.ReplaceRange(1, INT32_MAX, text));  // position + count wraps round
    EXPECT_EQ(TextOf(s), "abc");
    EXPECT_EQ(s.capacity, 3);
    ExpectInvariants(s);
}

// Many appends stay correct across several growths (each growth copies the text once).
TEST(TextStringTest, RepeatedAppendKeepsEveryByte) {
    TextString s("");
    std::string model;
    for (int i = 0; i < 3000; ++i) {
        char byte = static_cast<char>(0x20 + i % 0xe0);
        ASSERT_TRUE(s.Append(&byte, 1));
        model.push_back(byte);
        ASSERT_GE(s.capacity, s.length);
    }
    EXPECT_EQ(TextOf(s), model);
    ExpectInvariants(s);
}

}  // namespace
