/*
 * Checks two printf-like formatters and the number, hex and text helpers beside them, mostly
 * through tables of input and exact output. The formatters differ in their contract: FormatText
 * skips over directives it does not know, ends its result at the first zero byte and returns 1 or
 * 0, while FormatTyped rejects the whole call for one invalid type and returns the number of
 * bytes. Table rows reach them through RunText and RunTyped, which fill the output with old text
 * first. The helpers write into buffers supplied by the caller, who must provide the documented
 * room.
 */
#include "foundation/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Built from pointer and length, so results with zero bytes inside are compared in full.
std::string Bytes(const CByteString& s) {
    return std::string(s.Text(), s.Length());
}

// The argument list may be shorter than the directives need; such rows check what is read past its
// end.
struct FormatCase {
    const char* format;
    std::vector<CFormatArg> args;
    std::string expected;  // may hold zero bytes
};

// An empty table row is an empty argument list, not the null one (which data() of an
// empty vector would give).
const CFormatArg* ArgsOf(const std::vector<CFormatArg>& args) {
    // Only the address matters: the count passed beside it is 0, so this element merely makes the
    // pointer non-null.
    static const CFormatArg kNone;
    return args.empty() ? &kNone : args.data();
}

// Each case runs into a string that already holds text, so a result that forgets to clear
// out first shows up.
CByteString RunText(const FormatCase& c, int* result) {
    CByteString out("stale");
    *result = FormatTextArgs(out, c.format, ArgsOf(c.args), c.args.size());
    return out;
}

CByteString RunTyped(const FormatCase& c, int* result) {
    CByteString out("stale");
    *result = FormatTypedArgs(out, c.format, ArgsOf(c.args), c.args.size());
    return out;
}

// Width and the flags "-" and "0" are accepted but have no effect, and the size "h" keeps the low
// 16 bits without a sign, so -1 gives 65535.
TEST(FormatText, DirectivesProduceTheirDocumentedText) {
    // Hexadecimal is written in whole bytes: 256 gives 0100. A character that cannot continue a
    // directive is written itself and the scan goes on after it, using no argument: "%.2d%d" with
    // 7 writes ".2d" and then 7. In "%*5d" the star is followed by a digit, so "5d" stays as text.
    const std::vector<FormatCase> cases = {
        {"WSAStartup failed. Error: %d", {42}, "WSAStartup failed. Error: 42"},
        {"%d", {0}, "0"},
        {"%i", {-3}, "-3"},
        {"%d", {INT_MIN}, "-2147483648"},
        {"%+d", {5}, "+5"},
        {"% d", {5}, " 5"},
        {"% d", {-5}, "-5"},
        {"%+ d", {5}, "+5"},  // a blank never replaces "+"
        {"% +d", {5}, "+5"},
        {"%-05d", {5}, "5"},  // "-" and "0" are flags without effect
        {"%5d", {7}, "7"},
        {"%*d", {3, 7}, "7"},  // "*" uses up an argument
        {"%hd", {-1}, "65535"},
        {"%hd %d", {-1, -1}, "65535 -1"},  // the size does not carry over
        {"%ld%Ld", {1, 2}, "12"},
        {"%u", {-1}, "4294967295"},  // above 2^31 it is still an unsigned number
        {"%u", {3000000000u}, "3000000000"},
        {"%+u", {5}, "+5"},
        {"% u", {-1}, " 4294967295"},
        {"%hu", {-1}, "65535"},
        {"%x", {31}, "1F"},
        {"%X", {0}, "00"},
        {"%x", {256}, "0100"},
        {"%x", {-1}, "FFFFFFFF"},
        {"%+x", {1}, "01"},  // the sign character is not used
        {"%hx", {65535}, "FFFF"},
        {"%hx", {0x12345}, "2345"},
        {"%s", {"abc"}, "abc"},
        {"<%s>", {nullptr}, "<>"},
        {"%s", {L"wide"}, "wide"},
        {"%s", {u"\u0410\u044F"}, "\xC0\xFF"},
        {"%hc", {65}, "A"},
        {"%c%d", {65}, "%65"},  // without "h" it is "%", and the argument waits
        {"100%% done", {}, "100% done"},
        {"%q", {}, "q"},
        {"%.2d", {7}, ".2d"},
        {"%.2d%d", {7}, ".2d7"},
        {"%lld", {5}, "ld"},
        {"%*5d", {1, 2}, "5d"},
        {"abc%", {}, "abc"},
        {"abc%+ 07l", {}, "abc"},
        {"no directives", {}, "no directives"},
        {"a%hcb", {0}, "a"},          // the result ends at its first zero byte
        {"%d %d %s|", {1}, "1 0 |"},  // past the arguments: zero slots
        {"%d", {"text"}, "0"},        // a text where a number is expected reads as 0
        {"%s|", {12}, "|"},           // a number where a text is expected reads as null
    };
    for (const auto& c : cases) {
        int result = -1;
        const CByteString out = RunText(c, &result);
        EXPECT_EQ(Bytes(out), c.expected) << "format \"" << c.format << "\"";
        // The return value is a flag for a non-empty result and not a length.
        EXPECT_EQ(result, c.expected.empty() ? 0 : 1) << "format \"" << c.format << "\"";
    }
}

// Very different inputs end up empty: no format, a null text, a zero character that ends the
// result at once, and a directive cut off by the end of the format.
TEST(FormatText, EmptyResultsLeaveOutEmptyAndReturnZero) {
    const std::vector<FormatCase> cases = {
        {"", {}, ""}, {"%s", {nullptr}, ""}, {"%hc", {0}, ""}, {"%", {}, ""}, {"%+5h", {}, ""},
    };
    for (const auto& c : cases) {
        int result = -1;
        const CByteString out = RunText(c, &result);
        EXPECT_EQ(result, 0) << c.format;
        EXPECT_EQ(out.Length(), 0u) << c.format;
    }
}

TEST(FormatText, NullFormatOrNullArgumentListClearsOut) {
    CByteString out("stale");
    const CFormatArg arg(1);
    EXPECT_EQ(FormatTextArgs(out, nullptr, &arg, 1), 0);
    EXPECT_EQ(out.Length(), 0u);
    // The call before has emptied the string, so it is filled again to show that the next call
    // clears it too.
    out = CByteString("stale");
    EXPECT_EQ(FormatTextArgs(out, "abc", nullptr, 0), 0);
    EXPECT_EQ(out.Length(), 0u);
    out = CByteString("stale");
    EXPECT_EQ(FormatTypedArgs(out, "abc", nullptr, 0), 0);
    EXPECT_EQ(out.Length(), 0u);
}

TEST(FormatText, VariadicFormTakesEveryArgumentKind) {
    CByteString out;
    // A typed null pointer goes in as a null text, which prints as nothing after the bar.
    const char16_t* none = nullptr;
    // Ten directives meet nine arguments, because "%c" writes "%" without using one. 'y' therefore
    // goes to "%hc", true prints as 1, and the null pointer is left for the last "%s".
    EXPECT_EQ(FormatText(out, "%d %u %d %c%hc %d %s %s %s|%s", -1, 7u, 5L, 'y', true, "n", L"w",
                         u"u", none),
              1);
    EXPECT_EQ(Bytes(out), "-1 7 5 %y 1 n w u|");
    EXPECT_EQ(FormatText(out, "plain"), 1);  // no arguments is not the null list
    EXPECT_EQ(Bytes(out), "plain");
}

// The arguments point into the string being written, so the result has to be complete before the
// old buffer is changed or released.
TEST(FormatText, ArgumentMayBeOutsOwnText) {
    CByteString out("abc");
    EXPECT_EQ(FormatText(out, "%s-%s", out.Text(), out.Text()), 1);
    EXPECT_EQ(Bytes(out), "abc-abc");
    CByteString typed("xy");
    // Twice "xy" plus its hex dump 7879 gives 2 + 2 + 4 = 8 bytes.
    EXPECT_EQ(FormatTyped(typed, "%s%s%Xs", typed.Text(), typed.Text(), typed.Text()), 8);
    EXPECT_EQ(Bytes(typed), "xyxy7879");
}

TEST(FormatTyped, DirectivesProduceTheirDocumentedBytes) {
    // "+" asks for a signed reading, but not for the 2-byte I, where -1 stays 65535. "?" keeps
    // leading zero bytes, so 31 becomes 0000001f. Width matters only for hex dumps of text, as a
    // byte count: "%4Xs" with "AB" gives 41420000, and a width of 65 counts as 0, which means the
    // whole text.
    const std::vector<FormatCase> cases = {
        {"%L", {5050}, "5050"},
        {"COM%L", {3}, "COM3"},
        {":%L", {5050}, ":5050"},
        {"%+L", {-12}, "-12"},
        {"%+L", {5}, "5"},  // a value of 0 or more never has a sign
        {"%+L", {INT_MIN}, "-2147483648"},
        {"%L", {-1}, "4294967295"},  // no signed flag: the unsigned 32-bit number
        {"%XL", {31}, "1F"},
        {"%xL", {0xABCDE}, "0abcde"},
        {"%XL", {0}, "00"},
        {"%?xL", {31}, "0000001f"},
        {"%?XL", {0}, "00000000"},
        {"%+?XL", {1}, "00000001"},
        {"%BC", {'A'}, "1000001"},
        {"%BC", {0x141}, "1000001"},  // the low 8 bits
        {"%OL", {8}, "10"},
        {"%BL", {-1}, std::string(32, '1')},
        {"%+BL", {INT_MIN}, "-1" + std::string(31, '0')},
        {"%+OL", {-8}, "-10"},
        {"%I", {65537}, "1"},
        {"%+I", {-1}, "65535"},
        {"%BI", {65540}, "100"},
        {"%XI", {65537}, "010001"},  // hexadecimal reads the whole 4-byte value
        {"%XC", {0x141}, "0141"},
        {"%C", {'A'}, "A"},
        {"%C", {0}, std::string(1, '\0')},
        {"%C%C", {'a', 0}, std::string("a\0", 2)},
        {"%100L", {5}, "5"},
        {"%5.3L", {7}, "7"},
        {"%.L", {7}, "7"},
        {"%3.99L", {7}, "7"},
        {"%99999999999999999999L", {7}, "7"},  // an endless width cannot overflow
        {"%%L", {}, "%L"},
        {"x%Ly", {1}, "x1y"},
        {"%L%L", {1}, "10"},         // past the arguments: zero slots
        {"a%Fb%fc%L", {7}, "abc7"},  // reals use no argument
        {"%s", {"abc"}, "abc"},
        {"[%s]", {nullptr}, "[]"},
        {"%Bs%Os", {"a", "b"}, "ab"},
        {"%4Xs", {"AB"}, "41420000"},  // bytes past the text read as zero
        {"%Xs", {"AB"}, "4142"},
        {"%xs", {"\xff"}, "ff"},
        {"%1Xs", {"AB"}, "41"},
        {"%65Xs", {"A"}, "41"},  // a width above 64 counts as 0
        {"%64Xs", {"A"}, "41" + std::string(126, '0')},
        {"[%Xs]", {nullptr}, "[]"},
        {"%S", {u"AB"}, "AB"},
        {"%S", {L"ab"}, "ab"},
        {"%S", {"narrow"}, "narrow"},
        {"%XS", {u"\u0410z"}, "C07A"},
        {"%L", {"text"}, "0"},
        {"", {}, ""},
        {"plain", {}, "plain"},
    };
    for (const auto& c : cases) {
        int result = -1;
        const CByteString out = RunTyped(c, &result);
        EXPECT_EQ(Bytes(out), c.expected) << "format \"" << c.format << "\"";
        // The result counts bytes, zeros included, so "%C" with 0 returns 1.
        EXPECT_EQ(result, static_cast<int>(c.expected.size())) << "format \"" << c.format << "\"";
    }
}

// Output already produced is discarded as well: "text %L then %Q" leaves nothing of its valid
// start.
TEST(FormatTyped, InvalidTypeFailsTheWholeCallAndLeavesOutEmpty) {
    // Order and case matter: "+" must come before "?", only one base letter is taken, and "l" is
    // not "L". A format that ends before its type letter is invalid too.
    const char* formats[] = {"%d",   "abc%", "abc%+", "text %L then %Q", "%?+L", "%XXL",
                             "%4.2", "%B",   "%l",    "100% done"};
    for (const char* format : formats) {
        CByteString out("stale");
        const CFormatArg args[] = {1, 2};
        EXPECT_EQ(FormatTypedArgs(out, format, args, 2), 0) << format;
        EXPECT_EQ(out.Length(), 0u) << format;
    }
}

// withSign decides whether the value is read as signed; without it -1 is the largest unsigned
// 32-bit number.
struct IntCase {
    int value;
    bool withSign;
    int base;
    const char* expected;
};

TEST(IntToText, WritesDigitsMostSignificantFirst) {
    // The magnitude of INT_MIN is 2^31, a one and 31 zeros in binary, and does not fit a positive
    // int. Negating the value as an int would overflow.
    const std::string minBinary = "-1" + std::string(31, '0');
    const std::string allOnes(32, '1');
    // Any base from 2 to 10 works, not only the usual ones: 80 in base 9 is 8 * 9 + 8, written 88.
    const IntCase cases[] = {
        {0, false, 2, "0"},
        {0, true, 10, "0"},
        {-7, true, 10, "-7"},
        {255, false, 2, "11111111"},
        {8, false, 8, "10"},
        {123, true, 10, "123"},
        {INT_MAX, false, 10, "2147483647"},
        {INT_MIN, true, 10, "-2147483648"},
        {-1, false, 10, "4294967295"},
        {-1, false, 2, allOnes.c_str()},
        {INT_MIN, true, 2, minBinary.c_str()},  // the longest text: 33 bytes and a zero
        {80, false, 9, "88"},
    };
    for (const auto& c : cases) {
        // Exactly the documented room, on the heap, so a write past it is caught.
        auto out = std::make_unique<char[]>(FMT_INT_TEXT_SIZE);
        // Success returns the caller's own buffer, so the call can be used directly as a text.
        EXPECT_EQ(IntToText(out.get(), c.value, c.withSign, c.base), out.get());
        EXPECT_STREQ(out.get(), c.expected) << c.value << " base " << c.base;
    }
}

TEST(IntToText, RefusesNullBufferAndBasesOutsideTwoToTen) {
    char out[FMT_INT_TEXT_SIZE] = "untouched";
    for (int base : {11, 16, 1, 0, -2}) {
        EXPECT_EQ(IntToText(out, 5, false, base), nullptr) << base;
    }
    // The base is checked before anything is written, so a refused call leaves the buffer as it
    // was.
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(IntToText(nullptr, 5, false, 10), nullptr);
}

// size says how many low bytes of the value are used, and allBytes whether leading zero bytes are
// written.
struct HexCase {
    unsigned value;
    int size;
    bool allBytes;
    bool upperCase;
    const char* expected;
};

TEST(HexText, WritesTwoDigitsPerByte) {
    // Without allBytes only leading zero bytes are dropped: 65536 gives 010000 and 0x12003456
    // keeps its inner 00. Zero still gives one byte, 00. Bytes above size are cut off, so 0x12345
    // with size 2 gives 2345.
    const HexCase cases[] = {
        {0, 4, false, true, "00"},
        {0x12003456, 4, false, true, "12003456"},
        {65536, 4, false, true, "010000"},
        {0xAB, 1, false, true, "AB"},
        {0xAB, 4, true, false, "000000ab"},
        {0x12345, 2, false, true, "2345"},
        {0, 2, true, true, "0000"},
        {0x123456, 3, false, false, "123456"},
        {0x1FF, 0, false, true, "FF"},             // sizes below 1 count as 1
        {0xDEADBEEF, 9, false, true, "DEADBEEF"},  // and above 4 as 4
    };
    for (const auto& c : cases) {
        auto out = std::make_unique<char[]>(FMT_HEX_TEXT_SIZE);
        EXPECT_EQ(HexText(out.get(), c.value, c.size, c.allBytes, c.upperCase), out.get());
        EXPECT_STREQ(out.get(), c.expected) << std::hex << c.value << " size " << c.size;
    }
    EXPECT_EQ(HexText(nullptr, 1, 4, false, true), nullptr);
}

TEST(HexDump, WritesEachByteWithoutSeparators) {
    char out[16] = "untouched";
    // A count of -1 means the text up to its zero byte; other counts below 1 give an empty result,
    // as the later calls show.
    EXPECT_EQ(HexDump(out, "AB", true, -1), out);
    EXPECT_STREQ(out, "4142");
    EXPECT_STREQ(HexDump(out, "\x01\xff", false, 2), "01ff");
    EXPECT_STREQ(HexDump(out, "a\0b", true, 3), "610062");  // a count passes zero bytes
    EXPECT_STREQ(HexDump(out, "AB", true, 0), "");
    EXPECT_STREQ(HexDump(out, "AB", true, -2), "");
    // Null on either side is refused with a null result, unlike a count of 0, which is valid and
    // returns an empty text.
    EXPECT_EQ(HexDump(nullptr, "AB", true, -1), nullptr);
    EXPECT_EQ(HexDump(out, nullptr, true, -1), nullptr);
}

// Reading stops at the first character that is not a digit, and leading blanks are not skipped, so
// " 12" gives 0. At most one sign is accepted.
TEST(TextToInt, ReadsOptionalSignAndLeadingDigits) {
    // Large values wrap and are not clamped: 99999999999 minus 23 * 2^32 leaves 1215752191, and
    // 2147483648 becomes INT_MIN. A result of 0 may therefore mean zero, no number or a wrapped
    // value.
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"12abc", 12},
        {" 12", 0},
        {"-", 0},
        {"+-5", 0},
        {"+7", 7},
        {"-12", -12},
        {"007", 7},
        {"5050", 5050},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MIN},
        {"-2147483648", INT_MIN},
        {"4294967296", 0},
        {"4294967297", 1},
        {"99999999999", 1215752191},  // wraps modulo 2^32
        {"--1", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextToInt(c.text), c.expected) << (c.text ? c.text : "(null)");
    }
}

// The point and the comma are equal, and the last of them is the decimal one, so "1.2.3" reads as
// 12.3 and a lone comma in "1,5" gives 1.5. The minus sign is skipped like any other character,
// which makes "-2.5" positive.
TEST(TextToDouble, LastSeparatorIsDecimalAndOtherCharactersAreSkipped) {
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {nullptr, 0.0},        {"", 0.0},       {"2.5", 2.5},     {"3.", 3.0},
        {".5", 0.5},           {"abc", 0.0},    {"12", 12.0},     {"1,234.56", 1234.56},
        {"1.234,56", 1234.56}, {"1,5", 1.5},    {"-2.5", 2.5},    {"1 000", 1000.0},
        {"1.2.3", 12.3},       {"+0,25", 0.25}, {"0.125", 0.125}, {"1x2.3y4", 12.34},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(TextToDouble(c.text), c.expected) << (c.text ? c.text : "(null)");
    }
}

TEST(TextToDouble, StopsAfterTheFirstCharacterPastIndexTenThousand) {
    // Index 10,001 is the last one read.
    EXPECT_DOUBLE_EQ(TextToDouble((std::string(10001, '0') + "57").c_str()), 5.0);
    // One more zero takes index 10,001, and the 5 behind it is never reached.
    EXPECT_DOUBLE_EQ(TextToDouble((std::string(10002, '0') + "5").c_str()), 0.0);
    // Separators are not counted as the stopping character.
    EXPECT_DOUBLE_EQ(TextToDouble((std::string(10001, '0') + ".57").c_str()), 0.5);
    // The index limit does not keep the value finite: 5000 nines are far above the largest double,
    // about 1.8e308, and give infinity.
    EXPECT_TRUE(std::isinf(TextToDouble(std::string(5000, '9').c_str())));
}

// Null counts as an empty text, and anything after the first zero byte is ignored.
TEST(TextLength, CountsBytesBeforeTheZero) {
    EXPECT_EQ(TextLength(nullptr), 0u);
    EXPECT_EQ(TextLength(""), 0u);
    EXPECT_EQ(TextLength("abc"), 3u);
    EXPECT_EQ(TextLength("ab\0cd"), 2u);
}

TEST(FindChar, FindsTheFirstOccurrenceOnly) {
    const char* text = "a%b%c";
    EXPECT_EQ(FindChar(text, '%'), text + 1);
    EXPECT_EQ(FindChar(text, 'c'), text + 4);
    EXPECT_EQ(FindChar(text, 'z'), nullptr);
    // The ending zero is not part of the search, unlike with strchr, which would return a pointer
    // to it.
    EXPECT_EQ(FindChar(text, '\0'), nullptr);
    EXPECT_EQ(FindChar(nullptr, 'a'), nullptr);
    EXPECT_EQ(FindChar("", 'a'), nullptr);
}

}  // namespace
