// regex_compile_test.cpp -- the program primitives and the compiler: exact program bytes and hints,
// set operands, refused patterns, and Compile on arbitrary byte strings.
// Code under test: regex/compiler.cpp, regex/compiler_facts.cpp, regex/program.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "compiler.h"
#include "pattern_generator.h"
#include "regex.h"

namespace {

std::vector<unsigned char> Hex(const char* text) {
    std::vector<unsigned char> bytes;
    unsigned value = 0;
    int consumed = 0;
    while (std::sscanf(text, " %2x%n", &value, &consumed) == 1) {
        bytes.push_back(static_cast<unsigned char>(value));
        text += consumed;
    }
    return bytes;
}

std::string HexOf(const unsigned char* bytes, int size) {
    std::string text;
    char cell[4];
    for (int i = 0; i < size; ++i) {
        std::snprintf(cell, sizeof cell, i ? " %02x" : "%02x", bytes[i]);
        text += cell;
    }
    return text;
}

// The byte offset of mustContain in the program, -1 when it is null.
int MustContainOffset(const Regex& regex) {
    if (regex.CompiledProgram().MustContain() == nullptr) {
        return -1;
    }
    return static_cast<int>(
        reinterpret_cast<const unsigned char*>(regex.CompiledProgram().MustContain()) -
        regex.CompiledProgram().Bytes());
}

// Whether a compile of pattern, by a compiler of its own with the given one-pass limit, wrote
// exactly the bytes of its program: the write cursor stops at the program's end.
bool EmitsExactly(const char* pattern, size_t onePassLimit) {
    Compiler compiler;
    Program program;
    return compiler.Compile(pattern, onePassLimit, &program) &&
           compiler.emitPos == program.Bytes() + program.Size();
}

// Programs worked out by hand from the layout: node by node, with every next link.
struct ProgramCase {
    const char* pattern;
    const char* bytes;        // the whole program, hexadecimal
    unsigned char firstChar;  // expected hints
    unsigned char anchored;
    const char* mustContain;  // null for none
};

const ProgramCase kPrograms[] = {
    // The worked examples.
    {"^ab*c", "06 18 00 01 03 00 08 05 00 61 00 0a 08 00 08 00 00 62 00 08 05 00 63 00 00 00 00", 0,
     1, nullptr},
    {"(ab)*c",
     "06 23 00 06 15 00 15 03 00 06 09 00 08 06 00 61 62 00 1f 03 00 07 12 00 06 03 00 09 03 00"
     " 08 05 00 63 00 00 00 00",
     0, 0, "c"},
    {"a|bc", "06 08 00 08 0e 00 61 00 06 09 00 08 06 00 62 63 00 00 00 00", 0, 0, nullptr},
    {"", "06 06 00 09 03 00 00 00 00", 0, 0, nullptr},
    // A literal run gives its last byte to a repeat; an escape ends a run without taking a byte.
    {"abc*", "06 11 00 08 06 00 61 62 00 0a 08 00 08 00 00 63 00 00 00 00", 'a', 0, nullptr},
    {"ab\\*", "06 0e 00 08 06 00 61 62 00 08 05 00 2a 00 00 00 00", 'a', 0, nullptr},
    {"\\.", "06 08 00 08 05 00 2e 00 00 00 00", '.', 0, nullptr},
    // Braces, and "]" and "-" outside a set, are ordinary bytes.
    {"a{2}", "06 0b 00 08 08 00 61 7b 32 7d 00 00 00 00", 'a', 0, nullptr},
    {"a]-", "06 0a 00 08 07 00 61 5d 2d 00 00 00 00", 'a', 0, nullptr},
    // Empty alternatives.
    {"a|", "06 08 00 08 0b 00 61 00 06 06 00 09 03 00 00 00 00", 0, 0, nullptr},
    {"|a", "06 06 00 09 0b 00 06 08 00 08 05 00 61 00 00 00 00", 0, 0, nullptr},
    // Groups: an empty one, an optional one, nested ones numbered by their "(".
    {"()", "06 0f 00 15 03 00 06 06 00 09 03 00 1f 03 00 00 00 00", 0, 0, nullptr},
    {"()?", "06 18 00 06 0f 00 15 03 00 06 06 00 09 03 00 1f 06 00 06 03 00 09 03 00 00 00 00", 0,
     0, nullptr},
    {"((a)b)",
     "06 1f 00 15 03 00 06 16 00 16 03 00 06 08 00 08 05 00 61 00 20 03 00 08 05 00 62 00 1f 03 00"
     " 00 00 00",
     0, 0, nullptr},
    // '+' of a group: the group once, then a choice between looping back and going on.
    {"(ab)+",
     "06 1e 00 15 03 00 06 09 00 08 06 00 61 62 00 1f 03 00 06 06 00 07 12 00 06 03 00 09 03 00"
     " 00 00 00",
     0, 0, nullptr},
    // '?' of a simple node and of an anchor; an anchor anywhere in the pattern.
    {"a?", "06 11 00 06 08 00 08 08 00 61 00 06 03 00 09 03 00 00 00 00", 0, 0, nullptr},
    {"^?", "06 0f 00 06 06 00 01 06 00 06 03 00 09 03 00 00 00 00", 0, 0, nullptr},
    {"a^b", "06 10 00 08 05 00 61 00 01 03 00 08 05 00 62 00 00 00 00", 'a', 0, nullptr},
    {"$", "06 06 00 02 03 00 00 00 00", 0, 0, nullptr},
    {".+", "06 09 00 0b 06 00 03 00 00 00 00 00", 0, 0, nullptr},
    // A set is followed by a literal: '[\]]' holds only the backslash.
    {"[\\]]", "06 0d 00 04 05 00 5c 00 08 05 00 5d 00 00 00 00", 0, 0, nullptr},
    // mustContain: the longest literal on the top-level chain, the later one among equals.
    {"x*ab.cd",
     "06 1a 00 0a 08 00 08 00 00 78 00 08 06 00 61 62 00 03 03 00 08 06 00 63 64 00 00 00 00", 0, 0,
     "cd"},
    {"a*bcd", "06 12 00 0a 08 00 08 00 00 61 00 08 07 00 62 63 64 00 00 00 00", 0, 0, "bcd"},
    // "?" does not count as a first repeat, and the first node is a choice: no hint.
    {"x?ab", "06 17 00 06 08 00 08 08 00 78 00 06 03 00 09 03 00 08 06 00 61 62 00 00 00 00", 0, 0,
     nullptr},
    {"ab+c", "06 15 00 08 05 00 61 00 0b 08 00 08 00 00 62 00 08 05 00 63 00 00 00 00", 'a', 0,
     nullptr},
    // High bytes are ordinary literal bytes, also as firstChar.
    {"\xe9", "06 08 00 08 05 00 e9 00 00 00 00", 0xe9, 0, nullptr},
};

TEST(RegexCompile, ProgramsAndHints) {
    for (const ProgramCase& c : kPrograms) {
        SCOPED_TRACE(std::string("pattern '") + c.pattern + "'");
        Regex regex;
        ASSERT_EQ(regex.Compile(c.pattern), &regex);
        SCOPED_TRACE("program:\n" + regex.CompiledProgram().Dump());
        const std::vector<unsigned char> expected = Hex(c.bytes);
        EXPECT_EQ(HexOf(regex.CompiledProgram().Bytes(), regex.CompiledProgram().Size()),
                  HexOf(expected.data(), static_cast<int>(expected.size())));
        EXPECT_TRUE(EmitsExactly(c.pattern, Compiler::kOnePassProgram));
        EXPECT_TRUE(EmitsExactly(c.pattern, 0));
        EXPECT_EQ(regex.CompiledProgram().FirstChar(), c.firstChar);
        EXPECT_EQ(regex.CompiledProgram().Anchored(), c.anchored);
        if (c.mustContain == nullptr) {
            EXPECT_EQ(regex.CompiledProgram().MustContain(), nullptr);
            EXPECT_EQ(regex.CompiledProgram().MustContainLength(), 0);
        } else {
            ASSERT_NE(regex.CompiledProgram().MustContain(), nullptr);
            EXPECT_STREQ(regex.CompiledProgram().MustContain(), c.mustContain);
            EXPECT_EQ(regex.CompiledProgram().MustContainLength(),
                      static_cast<int32_t>(std::strlen(c.mustContain)));
            // It points at the operand of the last literal node of the program before OP_END.
            const int offset = MustContainOffset(regex);
            EXPECT_EQ(offset, regex.CompiledProgram().Size() - 3 -
                                  regex.CompiledProgram().MustContainLength() - 1);
        }
    }
}

// The same programs read in opcode names, node by node with the offset of each next node: the
// worked examples and one of each operand.
TEST(RegexCompile, DumpNamesEveryNode) {
    struct Case {
        const char* pattern;
        const char* dump;
    } const kCases[] = {
        {"^ab*c",
         "0 ALTERNATIVE -> 24\n3 AT_START -> 6\n6 LITERAL \"a\" -> 11\n11 STAR -> 19\n"
         "14 LITERAL \"b\"\n19 LITERAL \"c\" -> 24\n24 END\n"},
        {"(ab)*c",
         "0 ALTERNATIVE -> 35\n3 ALTERNATIVE -> 24\n6 GROUP_OPEN 1 -> 9\n9 ALTERNATIVE -> 18\n"
         "12 LITERAL \"ab\" -> 18\n18 GROUP_CLOSE 1 -> 21\n21 LOOP_BACK -> 3\n"
         "24 ALTERNATIVE -> 27\n27 EMPTY -> 30\n30 LITERAL \"c\" -> 35\n35 END\n"},
        {"a|bc",
         "0 ALTERNATIVE -> 8\n3 LITERAL \"a\" -> 17\n8 ALTERNATIVE -> 17\n"
         "11 LITERAL \"bc\" -> 17\n17 END\n"},
        {"", "0 ALTERNATIVE -> 6\n3 EMPTY -> 6\n6 END\n"},
        {"[^\\\"]$.+",
         "0 ALTERNATIVE -> 18\n3 NOT_IN_SET \"\\x5c\\x22\" -> 9\n9 AT_END -> 12\n12 PLUS -> 18\n"
         "15 ANY_CHAR\n18 END\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("pattern '") + c.pattern + "'");
        Regex regex;
        ASSERT_NE(regex.Compile(c.pattern), nullptr);
        EXPECT_EQ(regex.CompiledProgram().Dump(), c.dump);
    }
}

// What every match must have, beside the program: the minimum and maximum length, the longest
// literal outside every choice of several alternatives, the literal every match that consumes a
// byte ends with, and (only without a required literal) bytes that every alternative holds.
// Each is something no match can lack, worked out by hand.
TEST(RegexCompile, RequiredFacts) {
    const int32_t kNone = Program::kUnboundedLength;
    struct Case {
        const char* pattern;
        int32_t minLength;
        int32_t maxLength;          // kNone: unbounded
        const char* requiredText;   // null for none
        const char* endText;        // null for none
        const char* requiredBytes;  // in increasing order
    } const kCases[] = {
        {"", 0, 0, nullptr, nullptr, ""},
        {"^$", 0, 0, nullptr, nullptr, ""},
        {"(.*)\\.txt", 4, kNone, "txt", "txt", ""},   // an escape is a literal of its own
        {"a|bc", 1, 2, nullptr, nullptr, ""},         // nothing in common
        {"ab|cb", 2, 2, nullptr, "b", "b"},           // "b" in both alternatives, and at the end
        {"ab|cab", 2, 3, nullptr, "ab", "ab"},        // the longest end they share
        {"b+", 1, kNone, nullptr, "b", "b"},          // one pass of the repeat at least
        {"b*", 0, kNone, nullptr, "b", ""},           // perhaps none; a consumed byte is a "b"
        {"[ab]+c?", 1, kNone, nullptr, nullptr, ""},  // a set names no one byte
        {"(abc|abd)x", 4, 4, "x", "x", ""},           // with a literal, no bytes are listed
        {"x*ab.cd", 5, kNone, "cd", "cd", ""},        // of equal lengths the later
        {"(ab)+c", 3, kNone, "ab", "c", ""},          // the first pass of a "+" group is made
        {"(ab)+", 2, kNone, "ab", "ab", ""},          // the last pass ends every match
        {"(ab)*c", 1, kNone, "c", "c", ""},           // a "*" group's pass may be left out
        {"x(ab)*", 1, kNone, "x", nullptr, ""},       // ends with the "x" or with a pass
        {"x(ab)?", 1, 3, "x", nullptr, ""},           //
        {"ab?", 1, 2, "a", nullptr, ""},              // the "b" may be left out
        {"aaa(b|c)?", 3, 4, "aaa", nullptr, ""},      //
        {"a$", 1, 1, "a", "a", ""},                   // anchors have no width
        {"((a)|ab)(c|dc)", 2, 4, nullptr, "c", "ac"},
        {"(a|b(c|d))e|fe", 2, 3, nullptr, "e", "e"},
        {".?.?.?x", 1, 4, "x", "x", ""},
        {"[^.]*\\.(jpe?g|png)", 4, kNone, ".", "g", ""},
        {"IMG_([0-9]+)_([0-9]+)\\.jpg", 11, kNone, "IMG_", "jpg", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("pattern '") + c.pattern + "'");
        Regex regex;
        ASSERT_NE(regex.Compile(c.pattern), nullptr);
        EXPECT_EQ(regex.CompiledProgram().MinLength(), c.minLength);
        EXPECT_EQ(regex.CompiledProgram().MaxLength(), c.maxLength);
        if (c.requiredText == nullptr) {
            EXPECT_EQ(regex.CompiledProgram().RequiredText(), nullptr);
        } else {
            ASSERT_NE(regex.CompiledProgram().RequiredText(), nullptr);
            EXPECT_STREQ(regex.CompiledProgram().RequiredText(), c.requiredText);
            EXPECT_EQ(regex.CompiledProgram().RequiredLength(),
                      static_cast<int32_t>(std::strlen(c.requiredText)));
        }
        // endText is the tail of a literal operand inside the program.
        if (c.endText == nullptr) {
            EXPECT_EQ(regex.CompiledProgram().EndText(), nullptr);
            EXPECT_EQ(regex.CompiledProgram().EndLength(), 0);
        } else {
            ASSERT_NE(regex.CompiledProgram().EndText(), nullptr);
            EXPECT_EQ(std::string(regex.CompiledProgram().EndText(),
                                  static_cast<size_t>(regex.CompiledProgram().EndLength())),
                      c.endText);
            EXPECT_GE(reinterpret_cast<const unsigned char*>(regex.CompiledProgram().EndText()),
                      regex.CompiledProgram().Bytes());
            EXPECT_EQ(regex.CompiledProgram().EndText()[regex.CompiledProgram().EndLength()], '\0');
        }
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>(regex.CompiledProgram().RequiredBytes()),
                        static_cast<size_t>(regex.CompiledProgram().RequiredByteCount())),
            c.requiredBytes);
    }
}

TEST(RegexCompile, MustContainPointsIntoProgram) {
    // '(ab)*c': the literal 'c' at offset 30 has its operand at 33; the 'ab' in the group is
    // not on the top-level chain.
    Regex regex;
    ASSERT_NE(regex.Compile("(ab)*c"), nullptr);
    EXPECT_EQ(MustContainOffset(regex), 33);
    // '(ab)+' has a first repeat but no literal on its top-level chain.
    ASSERT_NE(regex.Compile("(ab)+"), nullptr);
    EXPECT_EQ(regex.CompiledProgram().MustContain(), nullptr);
    // A group one of whose alternatives begins with a repeat counts as a first repeat.
    ASSERT_NE(regex.Compile("(x|a+)yz"), nullptr);
    EXPECT_STREQ(regex.CompiledProgram().MustContain(), "yz");
}

// The operand of a one-set pattern: the opcode and the member bytes in their stored order.
struct SetCase {
    const char* pattern;
    unsigned char opcode;
    std::string members;
};

std::string Range(int from, int to) {
    std::string bytes;
    for (int b = from; b <= to; ++b) {
        bytes += static_cast<char>(b);
    }
    return bytes;
}

TEST(RegexCompile, SetOperands) {
    const SetCase cases[] = {
        {"[]a]", OP_IN_SET, "]a"},
        {"[]]", OP_IN_SET, "]"},
        {"[-]", OP_IN_SET, "-"},
        {"[a-]", OP_IN_SET, "a-"},
        {"[^-a]", OP_NOT_IN_SET, "-a"},
        {"[^]a]", OP_NOT_IN_SET, "]a"},
        {"[--/]", OP_IN_SET, "-./"},
        {"[a-a]", OP_IN_SET, "a"},
        {"[]-a]", OP_IN_SET, "]^_`a"},
        {"[a-c-e]", OP_IN_SET, "abcde"},
        {"[aa]", OP_IN_SET, "aa"},                  // duplicates stay
        {"[.*+?(|\\^$]", OP_IN_SET, ".*+?(|\\^$"},  // metacharacters are members inside a set
        {"[\xe0-\xfc]", OP_IN_SET, Range(0xe0, 0xfc)},
        // Ends compare as unsigned bytes, so a range may cross 0x80 upwards.
        {"[\x20-\xff]", OP_IN_SET, Range(0x20, 0xff)},
        {"[\x7f-\x80]", OP_IN_SET, Range(0x7f, 0x80)},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(std::string("pattern '") + c.pattern + "'");
        Regex regex;
        ASSERT_NE(regex.Compile(c.pattern), nullptr);
        const unsigned char* set = regex.CompiledProgram().Bytes() + 3;
        EXPECT_EQ(set[0], c.opcode);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(set + 3)), c.members);
        // ALT, the set with its members and the NUL, END.
        EXPECT_EQ(regex.CompiledProgram().Size(),
                  3 + 3 + static_cast<int>(c.members.size()) + 1 + 3);
    }
}

// Patterns of one kind, separated by spaces (no pattern here holds one).
struct PatternGroup {
    const char* kind;
    const char* patterns;
};

std::vector<std::string> Split(const char* patterns) {
    std::vector<std::string> list;
    std::string current;
    for (const char* p = patterns;; ++p) {
        if (*p == ' ' || *p == '\0') {
            list.push_back(current);
            current.clear();
            if (*p == '\0') {
                return list;
            }
        } else {
            current += *p;
        }
    }
}

TEST(RegexCompile, RefusedPatterns) {
    const PatternGroup refused[] = {
        {"a repeat operator where an atom must begin", "*a (+a) ? a|*b (a|?)"},
        {"a repeat operator right after another", "a** a+? (a)*+ a?*"},
        {"'*' or '+' of something that can match the empty string",
         "^* $+ ()* (a*)+ (a|)* (a?)* (^)+ (|a)+"},
        {"a group that is not closed", "(a a( ((a)"},
        {"a ')' without a '('", "a) ) (a))"},
        {"a set that is not closed", "[abc [] [^] [a- [a-\\"},
        {"a range whose end is below its start, also across 0x80",
         "[z-a] [b-a] [\xff-\x01] [\x80-\x7f]"},
        {"a backslash as the last byte", "a\\ \\"},
        {"a tenth group",
         "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j) ((((((((((a)))))))))) (a)(b)(c)(d)(e)(f)(g)(h)(i)()"},
    };
    for (const PatternGroup& group : refused) {
        for (const std::string& pattern : Split(group.patterns)) {
            SCOPED_TRACE(std::string(group.kind) + ": '" + pattern + "'");
            Regex regex;
            EXPECT_EQ(regex.Compile(pattern.c_str()), nullptr);
            EXPECT_EQ(regex.compiled, 1);
        }
    }
}

TEST(RegexCompile, AcceptedEdgePatterns) {
    const PatternGroup accepted[] = {
        {"nine groups", "(a)(b)(c)(d)(e)(f)(g)(h)(i) (((((((((a)))))))))"},
        {"empty alternatives and groups", "a| | || () ()? (a|)?"},
        {"anchors anywhere, '?' of an anchor", "^? $? a^b ^$"},
        {"repeats of what has width", "x* (a*)? (a+)+ (a|b)* \xff+"},
        {"ordinary bytes", "[^^] \\\\ a{2} a]-"},
    };
    for (const PatternGroup& group : accepted) {
        for (const std::string& pattern : Split(group.patterns)) {
            SCOPED_TRACE(std::string(group.kind) + ": '" + pattern + "'");
            Regex regex;
            EXPECT_EQ(regex.Compile(pattern.c_str()), &regex);
        }
    }
}

TEST(RegexCompile, NullPatternChangesNothing) {
    Regex regex;
    EXPECT_EQ(regex.Compile(nullptr), nullptr);
    EXPECT_EQ(regex.compiled, 0);
    EXPECT_EQ(regex.CompiledProgram().Bytes(), nullptr);
    EXPECT_EQ(regex.Execute("a"), -1);
}

TEST(RegexCompile, ProgramSizeLimit) {
    // A literal of n bytes makes a program of 3 + (3 + n + 1) + 3 bytes.
    const std::string fits(Program::kMaxSize - 10, 'a');
    Regex regex;
    ASSERT_NE(regex.Compile(fits.c_str()), nullptr);
    EXPECT_EQ(regex.CompiledProgram().Size(), Program::kMaxSize);
    EXPECT_EQ(regex.Execute(fits.c_str()), 0);

    const std::string over = fits + "a";
    EXPECT_EQ(regex.Compile(over.c_str()), nullptr);
    // The refusal comes before the allocation, so the earlier program is still there.
    EXPECT_NE(regex.CompiledProgram().Bytes(), nullptr);

    // Many short nodes, and one enormous set, pass the limit too.
    std::string alternatives;
    for (int i = 0; i < 6000; ++i) {
        alternatives += "a|";
    }
    EXPECT_EQ(regex.Compile(alternatives.c_str()), nullptr);
    std::string sets;
    for (int i = 0; i < 200; ++i) {
        sets += "[\x01-\xff]";
    }
    EXPECT_EQ(regex.Compile(sets.c_str()), nullptr);
    const std::string bigSet = "[" + std::string(40000, 'x') + "]";
    EXPECT_EQ(regex.Compile(bigSet.c_str()), nullptr);
}

// Former bug: empty branches never reached the size check, which ran per piece, so a pattern
// of 715,827,882 bars counted 6 bytes per bar round past INT32_MAX to a program of 5 bytes, and
// the emitting pass wrote the whole pattern's nodes into it. The count now stops as soon as it
// passes the limit: parsePos shows where, long before the end of the pattern.
TEST(RegexCompile, EmptyBranchesStopTheCountAtTheLimit) {
    const std::string bars(100000, '|');
    Regex regex;
    EXPECT_EQ(regex.Compile(bars.c_str()), nullptr);
    Compiler compiler;
    Program program;
    EXPECT_FALSE(compiler.Compile(bars.c_str(), Compiler::kOnePassProgram, &program));
    EXPECT_LT(compiler.parsePos - bars.c_str(), Program::kMaxSize / 6 + 2);

    std::string wrapping;
    try {
        wrapping.assign(715827882, '|');
    } catch (const std::bad_alloc&) {
        GTEST_SKIP() << "no room for the 715 MB pattern";
    }
    EXPECT_EQ(regex.Compile(wrapping.c_str()), nullptr);
    EXPECT_EQ(regex.CompiledProgram().Bytes(),
              nullptr);  // never compiled successfully: nothing was allocated
}

// Former bug: a sizing pass that failed left programSize at its partial count while the earlier,
// smaller program stayed, and the visited memo's node table, which walks the program by
// programSize, read past its end. The object stays sound: size and program belong together, and
// a search still answers for the earlier pattern.
TEST(RegexCompile, FailedRecompileKeepsTheProgramItsSize) {
    Regex regex;
    ASSERT_NE(regex.Compile("a"), nullptr);
    const int32_t size = regex.CompiledProgram().Size();
    const std::string longer = std::string(200, 'b') + "(";  // fails at its very end
    EXPECT_EQ(regex.Compile(longer.c_str()), nullptr);
    EXPECT_EQ(regex.CompiledProgram().Size(), size);
    const std::string tooLarge(Program::kMaxSize, 'c');  // sized, then refused
    EXPECT_EQ(regex.Compile(tooLarge.c_str()), nullptr);
    EXPECT_EQ(regex.CompiledProgram().Size(), size);
    regex.SetMemoThreshold(0);  // the memo, and its node table, from the first step
    EXPECT_EQ(regex.Execute("xxa"), 2);
    EXPECT_GT(regex.VisitedBits(), 0u);
}

TEST(RegexCompile, RecompileReplacesProgramAndHints) {
    Regex regex;
    ASSERT_NE(regex.Compile("^abc"), nullptr);
    EXPECT_EQ(regex.CompiledProgram().Anchored(), 1);
    ASSERT_NE(regex.Compile("x*yz"), nullptr);
    EXPECT_EQ(regex.CompiledProgram().Anchored(), 0);
    EXPECT_STREQ(regex.CompiledProgram().MustContain(), "yz");
    EXPECT_EQ(regex.Execute("aaxyz"), 2);
    // A failed sizing pass keeps the earlier program and hints.
    EXPECT_EQ(regex.Compile("(x"), nullptr);
    EXPECT_STREQ(regex.CompiledProgram().MustContain(), "yz");
}

// What is wrong with the shape of a compiled program, or "" when nothing is: nodes follow one
// another through the buffer, every link lands on a node, every opcode is one the compiler
// writes, repeat operands are simple nodes with link 0, and the program ends with its one OP_END.
std::string ShapeFault(const Regex& regex) {
    const unsigned char* program = regex.CompiledProgram().Bytes();
    const int size = regex.CompiledProgram().Size();
    std::vector<bool> isNode(size, false);
    int ends = 0;
    for (int at = 0; at < size;) {
        if (at + 3 > size)
            return "a node head passes the end";
        isNode[at] = true;
        const unsigned char op = program[at];
        const bool group = IsGroupOpen(op) || IsGroupClose(op);
        if (op > OP_PLUS && !group)
            return "opcode " + std::to_string(op) + " at " + std::to_string(at);
        ends += op == OP_END;
        at += 3;
        if (op == OP_LITERAL || op == OP_IN_SET || op == OP_NOT_IN_SET) {
            const void* zero = std::memchr(program + at, 0, static_cast<size_t>(size - at));
            if (zero == nullptr)
                return "an operand without its zero byte";
            if (op == OP_LITERAL && zero == program + at)
                return "an empty literal";
            at = static_cast<int>(static_cast<const unsigned char*>(zero) - program) + 1;
        }
    }
    if (program[0] != OP_ALTERNATIVE)
        return "the first node is no alternative";
    if (ends != 1 || program[size - 3] != OP_END)
        return "OP_END is not the one last node";
    for (int at = 0; at < size; ++at) {
        if (!isNode[at])
            continue;
        const unsigned char* next = NextNode(program + at);
        if (next != nullptr &&
            (next < program || next >= program + size || !isNode[next - program])) {
            return "the link of the node at " + std::to_string(at) + " misses every node";
        }
        if (program[at] == OP_STAR || program[at] == OP_PLUS) {
            const unsigned char* operand = program + at + 3;
            const bool simple = operand[0] == OP_ANY_CHAR || operand[0] == OP_IN_SET ||
                                operand[0] == OP_NOT_IN_SET ||
                                (operand[0] == OP_LITERAL && operand[4] == 0);
            if (!simple || NextNode(operand) != nullptr) {
                return "the repeat at " + std::to_string(at) + " has no simple operand";
            }
        }
    }
    return "";
}

// Arbitrary byte strings: every one compiles or is refused, without reading past the pattern's
// NUL (each pattern lies in a heap block of its exact size, which the sanitizer build watches)
// or writing past the program. What compiles has the shape the matcher relies on.
TEST(RegexCompile, ArbitraryBytes) {
    std::mt19937 random(20240611);
    const char alphabet[] = "^$.[]()|?+*\\-ab";
    int compiledCount = 0;
    for (int round = 0; round < 20000; ++round) {
        const int length = static_cast<int>(random() % 24);
        char* pattern = new char[length + 1];
        for (int i = 0; i < length; ++i) {
            const unsigned pick = random() % 4;
            pattern[i] = pick == 0 ? static_cast<char>(1 + random() % 255)
                                   : alphabet[random() % (sizeof alphabet - 1)];
        }
        pattern[length] = '\0';
        Regex regex;
        if (regex.Compile(pattern) != nullptr) {
            ++compiledCount;
            EXPECT_TRUE(EmitsExactly(pattern, Compiler::kOnePassProgram)) << pattern;
            EXPECT_EQ(ShapeFault(regex), "") << pattern;
            char subject[16];
            for (int i = 0; i < 15; ++i) {
                subject[i] = "ab-.]^x"[random() % 7];
            }
            subject[random() % 16] = '\0';
            subject[15] = '\0';
            const int found = regex.Execute(subject);
            EXPECT_GE(found, -1);
            EXPECT_LE(found, static_cast<int>(std::strlen(subject)));
        }
        delete[] pattern;
    }
    // The generator must exercise both outcomes to mean anything.
    EXPECT_GT(compiledCount, 1000);
    EXPECT_LT(compiledCount, 19000);
}

// Everything Compile leaves, as text, with pointers into the program as offsets.
std::string Compiled(const Regex& regex) {
    auto at = [&regex](const char* p) {
        return p == nullptr ? std::string("-")
                            : std::to_string(reinterpret_cast<const unsigned char*>(p) -
                                             regex.CompiledProgram().Bytes());
    };
    return HexOf(regex.CompiledProgram().Bytes(), regex.CompiledProgram().Size()) + " | first " +
           std::to_string(regex.CompiledProgram().FirstChar()) + " anchored " +
           std::to_string(regex.CompiledProgram().Anchored()) + " must " +
           at(regex.CompiledProgram().MustContain()) + "/" +
           std::to_string(regex.CompiledProgram().MustContainLength()) + " min " +
           std::to_string(regex.CompiledProgram().MinLength()) + " max " +
           std::to_string(regex.CompiledProgram().MaxLength()) + " required " +
           at(regex.CompiledProgram().RequiredText()) + "/" +
           std::to_string(regex.CompiledProgram().RequiredLength()) + " end " +
           at(regex.CompiledProgram().EndText()) + "/" +
           std::to_string(regex.CompiledProgram().EndLength()) + " bytes " +
           std::string(reinterpret_cast<const char*>(regex.CompiledProgram().RequiredBytes()),
                       static_cast<size_t>(regex.CompiledProgram().RequiredByteCount()));
}

// A pattern whose program surely fits the compiler's stack buffer is written in one pass, the
// others are sized first; either way the program, its hints and its facts are the same. Random
// patterns, valid and broken, and literals on both sides of the bound.
TEST(RegexCompile, OnePassWritesWhatTwoPassesWrite) {
    PatternGenerator generator(20261301);
    std::vector<std::string> patterns;
    for (int i = 0; i < 6000; ++i) {
        patterns.push_back(i % 3 == 2 ? generator.AnyPattern() : generator.Pattern());
    }
    for (size_t length = 160; length <= 175; ++length) {
        patterns.push_back("(" + std::string(length - 2, 'a') + ")");
        patterns.push_back(std::string(length - 6, 'b') + "[a-z]");
    }
    int onePass = 0;
    for (const std::string& pattern : patterns) {
        SCOPED_TRACE(pattern);
        Regex sized;
        sized.SetOnePassLimit(0);
        Regex direct;
        const bool compiled = sized.Compile(pattern.c_str()) != nullptr;
        ASSERT_EQ(direct.Compile(pattern.c_str()) != nullptr, compiled);
        if (compiled) {
            EXPECT_EQ(Compiled(direct), Compiled(sized));
            EXPECT_TRUE(EmitsExactly(pattern.c_str(), Compiler::kOnePassProgram));
            onePass += Compiler::ProgramBound(pattern.c_str(), pattern.size()) <=
                       Compiler::kOnePassProgram;
        }
    }
    EXPECT_GT(onePass, 3000);
}

// The bound holds: no program needs more than it, for any valid pattern.
TEST(RegexCompile, ProgramBoundHoldsForEveryPattern) {
    PatternGenerator generator(20261302);
    for (int i = 0; i < 6000; ++i) {
        const std::string pattern = generator.Pattern();
        Regex regex;
        regex.SetOnePassLimit(0);
        ASSERT_NE(regex.Compile(pattern.c_str()), nullptr) << pattern;
        EXPECT_LE(static_cast<size_t>(regex.CompiledProgram().Size()),
                  Compiler::ProgramBound(pattern.c_str(), pattern.size()))
            << pattern;
    }
    // The constructs that need the most per byte: groups, repeats of groups, ranges.
    for (const char* pattern :
         {"", "()", "(a)*", "((a))+", "(|)?", "(|a)?", "a|", "|", "[\x01-\xff]", "[!-~][!-~]",
          "\\a*", "(a)(b)(c)(d)(e)(f)(g)(h)(i)"}) {
        Regex regex;
        ASSERT_NE(regex.Compile(pattern), nullptr) << pattern;
        EXPECT_LE(static_cast<size_t>(regex.CompiledProgram().Size()),
                  Compiler::ProgramBound(pattern, std::strlen(pattern)))
            << pattern;
    }
}

// A compile in one pass makes no sizing pass: sizingNode, which the sizing pass sets before it
// starts, keeps what the test put there. Sized first, it is overwritten.
TEST(RegexCompile, OnePassMakesNoSizingPass) {
    Compiler compiler;
    Program program;
    std::memset(compiler.sizingNode, 0xaa, sizeof compiler.sizingNode);
    ASSERT_TRUE(compiler.Compile("(.*)\\.txt", Compiler::kOnePassProgram, &program));
    EXPECT_EQ(HexOf(compiler.sizingNode, 3), "aa aa aa");
    ASSERT_TRUE(compiler.Compile("(.*)\\.txt", 0, &program));
    EXPECT_EQ(HexOf(compiler.sizingNode, 3), "09 00 00");
}

// The facts of a program read by walking it, written without the compiler's rules: every path
// from the start to OP_END is a sequence of nodes, and a loop adds passes. The walk keeps, per
// stretch, the least and the most bytes, the literal all consuming paths end with, and the
// longest literal met outside every choice of several alternatives.
struct WalkFacts {
    int64_t min = 0;
    int64_t max = 0;  // -1: unbounded
    std::string end;
    bool consumes = false;
    bool loops = false;
    const char* required = nullptr;
    int32_t requiredLength = 0;
};

std::string SharedEnd(const std::string& a, const std::string& b) {
    size_t k = 0;
    while (k < a.size() && k < b.size() && a[a.size() - 1 - k] == b[b.size() - 1 - k]) {
        ++k;
    }
    return a.substr(a.size() - k);
}

void Append(WalkFacts* to, const WalkFacts& after) {
    to->min += after.min;
    to->max = to->max < 0 || after.max < 0 ? -1 : to->max + after.max;
    if (after.consumes) {
        to->end = after.min > 0 || !to->consumes ? after.end : SharedEnd(to->end, after.end);
        to->consumes = true;
    }
    if (after.requiredLength > 0 && after.requiredLength >= to->requiredLength) {
        to->required = after.required;
        to->requiredLength = after.requiredLength;
    }
}

WalkFacts WalkStretch(const unsigned char* node, const unsigned char* stop, bool outside) {
    WalkFacts facts;
    for (; node != nullptr && node != stop && node[0] != OP_END;) {
        const unsigned char* next = NextNode(node);
        WalkFacts step;
        const unsigned char op = node[0];
        if (op == OP_LOOP_BACK) {
            facts.loops = true;
            return facts;
        }
        if (op == OP_LITERAL) {
            const char* text = reinterpret_cast<const char*>(node + 3);
            step.min = step.max = static_cast<int64_t>(std::strlen(text));
            step.end = text;
            step.consumes = true;
            if (outside) {
                step.required = text;
                step.requiredLength = static_cast<int32_t>(step.min);
            }
        } else if (op == OP_ANY_CHAR || op == OP_IN_SET || op == OP_NOT_IN_SET) {
            step.min = step.max = 1;
            step.consumes = true;
        } else if (op == OP_STAR || op == OP_PLUS) {
            step.min = op == OP_PLUS ? 1 : 0;
            step.max = -1;
            step.consumes = true;
            if (node[3] == OP_LITERAL) {
                step.end = std::string(1, static_cast<char>(node[6]));
            }
        } else if (op == OP_ALTERNATIVE) {
            const unsigned char* join = next;
            while (join != nullptr && join[0] == OP_ALTERNATIVE) {
                join = NextNode(join);
            }
            const bool several = next != join;
            bool first = true;
            bool ends = false;
            for (const unsigned char* a = node; a != join; a = NextNode(a)) {
                const WalkFacts branch = WalkStretch(a + 3, join, outside && !several);
                if (branch.consumes) {
                    step.end = ends ? SharedEnd(step.end, branch.end) : branch.end;
                    ends = true;
                }
                if (branch.loops) {
                    step.max = -1;  // passes without bound; the way out is another branch
                    continue;
                }
                if (first) {
                    step.min = branch.min;
                    step.max = step.max < 0 ? -1 : branch.max;
                    step.required = branch.required;
                    step.requiredLength = branch.requiredLength;
                    first = false;
                } else {
                    step.min = std::min(step.min, branch.min);
                    step.max = step.max < 0 || branch.max < 0 ? -1 : std::max(step.max, branch.max);
                }
            }
            step.consumes = ends;
            next = join;
        }
        Append(&facts, step);
        node = next;
    }
    return facts;
}

TEST(RegexCompile, FactsAgreeWithAWalkOfTheProgram) {
    PatternGenerator generator(20261303);
    int ends = 0;
    int bounded = 0;
    for (int i = 0; i < 8000; ++i) {
        const std::string pattern = generator.Pattern();
        SCOPED_TRACE(pattern);
        Regex regex;
        ASSERT_NE(regex.Compile(pattern.c_str()), nullptr);
        const WalkFacts walked = WalkStretch(regex.CompiledProgram().Bytes(), nullptr, true);
        EXPECT_EQ(regex.CompiledProgram().MinLength(), walked.min);
        EXPECT_EQ(regex.CompiledProgram().MaxLength(),
                  walked.max < 0 ? Program::kUnboundedLength : walked.max);
        EXPECT_EQ(std::string(regex.CompiledProgram().EndText() == nullptr
                                  ? ""
                                  : regex.CompiledProgram().EndText(),
                              static_cast<size_t>(regex.CompiledProgram().EndLength())),
                  walked.end);
        EXPECT_EQ(regex.CompiledProgram().RequiredText(), walked.required);
        EXPECT_EQ(regex.CompiledProgram().RequiredLength(), walked.requiredLength);
        ends += regex.CompiledProgram().EndLength() > 0;
        bounded += regex.CompiledProgram().MaxLength() != Program::kUnboundedLength;
    }
    EXPECT_GT(ends, 1000);
    EXPECT_GT(bounded, 1000);
}

// The primitives, used directly on a small buffer.
class RegexPrimitives : public ::testing::Test {
protected:
    void StartEmitting() {
        std::memset(buffer, 0, sizeof buffer);
        compiler.emitting = 1;
        compiler.emitPos = buffer;
    }
    int Offset(const unsigned char* node) const { return static_cast<int>(node - buffer); }

    Compiler compiler;
    unsigned char buffer[64];
};

TEST_F(RegexPrimitives, SizingPassOnlyCounts) {
    compiler.emitting = 0;
    compiler.programSize = 0;
    compiler.emitPos = compiler.sizingNode;
    compiler.sizingNode[0] = OP_EMPTY;
    compiler.sizingNode[1] = 0;
    compiler.sizingNode[2] = 0;
    unsigned char* node = compiler.EmitNode(OP_LITERAL);
    EXPECT_EQ(node, compiler.sizingNode);
    compiler.EmitByte('a');
    compiler.EmitByte(0);
    compiler.InsertNode(OP_STAR, node);
    compiler.LinkTail(node, node);
    compiler.LinkOperandTail(node, node);
    EXPECT_EQ(compiler.programSize, 3 + 1 + 1 + 3);
    EXPECT_EQ(NextNode(node), nullptr);
    EXPECT_EQ(compiler.emitPos, compiler.sizingNode);
    EXPECT_EQ(HexOf(compiler.sizingNode, 3), "09 00 00");
}

TEST_F(RegexPrimitives, LinkTailAndNextNode) {
    StartEmitting();
    unsigned char* a = compiler.EmitNode(OP_EMPTY);
    EXPECT_EQ(NextNode(a), nullptr);
    unsigned char* b = compiler.EmitNode(OP_EMPTY);
    compiler.LinkTail(a, b);  // a chain of one: a's own link
    EXPECT_EQ(NextNode(a), b);
    unsigned char* loop = compiler.EmitNode(OP_LOOP_BACK);
    EXPECT_EQ(NextNode(loop), nullptr);  // link 0 is "none" for OP_LOOP_BACK too
    compiler.LinkTail(a, loop);          // walks a -> b and sets b
    EXPECT_EQ(NextNode(b), loop);
    compiler.LinkTail(a, a);  // ends at the loop-back: a positive distance, counted backwards
    EXPECT_EQ(HexOf(loop, 3), "07 06 00");
    EXPECT_EQ(NextNode(loop), a);
}

TEST_F(RegexPrimitives, LinkOperandTailOnlyForAlternatives) {
    StartEmitting();
    unsigned char* alternative = compiler.EmitNode(OP_ALTERNATIVE);
    unsigned char* body = compiler.EmitNode(OP_EMPTY);
    unsigned char* group = compiler.EmitNode(OP_GROUP_OPEN + 1);
    unsigned char* target = compiler.EmitNode(OP_END);
    compiler.LinkOperandTail(group, target);
    EXPECT_EQ(HexOf(group, 3), "15 00 00");
    compiler.LinkOperandTail(alternative, target);
    EXPECT_EQ(NextNode(body), target);
    EXPECT_EQ(NextNode(alternative), nullptr);
}

TEST_F(RegexPrimitives, InsertNodeBeforeGroupKeepsLinks) {
    // A group 'ab' as the compiler leaves it, then a node inserted in front of the whole group.
    StartEmitting();
    unsigned char* open = compiler.EmitNode(OP_GROUP_OPEN + 1);
    unsigned char* alternative = compiler.EmitNode(OP_ALTERNATIVE);
    unsigned char* literal = compiler.EmitNode(OP_LITERAL);
    compiler.EmitByte('a');
    compiler.EmitByte('b');
    compiler.EmitByte(0);
    unsigned char* close = compiler.EmitNode(OP_GROUP_CLOSE + 1);
    compiler.LinkTail(open, alternative);
    compiler.LinkTail(open, close);
    compiler.LinkOperandTail(alternative, close);
    const std::string group = HexOf(open, Offset(compiler.emitPos));

    compiler.InsertNode(OP_ALTERNATIVE, open);
    EXPECT_EQ(Offset(compiler.emitPos), 3 + 15);
    EXPECT_EQ(HexOf(open, 3), "06 00 00");
    EXPECT_EQ(HexOf(open + 3, 15), group);  // moved as a block, links unchanged
    const unsigned char* movedOpen = open + 3;
    EXPECT_EQ(NextNode(movedOpen), alternative + 3);
    EXPECT_EQ(NextNode(alternative + 3), close + 3);
    EXPECT_EQ(NextNode(literal + 3), close + 3);
    EXPECT_EQ(NextNode(close + 3), nullptr);
}

}  // namespace
