/*
 * Checks the Windows-1251 conversions against the converter of the system the test runs on, and
 * against fixed strings. SystemToUtf8 has one form per platform, and both return an empty string
 * on failure, which the comparison uses to detect a missing converter. The round trip covers the
 * bytes that comparison leaves out, 0 and 0x98.
 */
#include "foundation/cp1251.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <string>

namespace {

#ifdef _WIN32
// The system's own code page 1251 (0x98, unassigned there, is left out of the comparison).
std::string SystemToUtf8(char byte) {
    wchar_t wide[4] = {};
    const int units = MultiByteToWideChar(1251, MB_ERR_INVALID_CHARS, &byte, 1, wide, 4);
    if (units <= 0) {
        return {};
    }
    char out[8] = {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, units, out, sizeof out, nullptr, nullptr);
    return n > 0 ? std::string(out, n) : std::string();
}
#else
// The system's iconv knows Windows-1251 except 0x98, which it rejects; we map that byte to
// U+0098 so that no record is ever refused.
std::string SystemToUtf8(char byte) {
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return {};
    }
    char in[1] = {byte};
    char out[8] = {};
    char* inp = in;
    char* outp = out;
    size_t inLeft = 1, outLeft = sizeof out;
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    // Closed before the result is examined, so the failure path releases the descriptor too.
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) {
        return {};
    }
    // iconv counts outLeft down as it writes: a two-byte character leaves 6 of 8, giving length 2.
    return std::string(out, sizeof out - outLeft);
}
#endif

TEST(Cp1251, EveryByteAgreesWithTheSystemConverter) {
    if (SystemToUtf8('A').empty()) {
        GTEST_SKIP() << "no CP1251 converter on this system";
    }
    for (int b = 1; b < 256; ++b) {
        if (b == 0x98) {
            continue;
        }
        const char byte = static_cast<char>(b);
        EXPECT_EQ(Cp1251ToUtf8(std::string_view(&byte, 1)), SystemToUtf8(byte)) << std::hex << b;
    }
}

TEST(Cp1251, UnassignedByteStillMapsToACharacter) {
    EXPECT_EQ(Cp1251ToUnicode(0x98), U'\u0098');
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xC2\x98");
}

TEST(Cp1251, RoundTripGivesEveryByteBack) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    // This holds only if no two bytes share a character.
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
}

TEST(Cp1251, LettersConvertBothWays) {
    EXPECT_EQ(Cp1251ToUtf8("\xC7\xC0\xCF\xD0\xCE\xD1 \xCE\xC1\xD0\xC0\xC1\xCE\xD2\xC0\xCD"),
              "ЗАПРОС ОБРАБОТАН");
    EXPECT_EQ(Utf8ToCp1251("ВВОД ёЁ№"), "\xC2\xC2\xCE\xC4 \xB8\xA8\xB9");
}

TEST(Cp1251, UnmappableAndMalformedUtf8BecomeQuestionMarks) {
    // The literal is split because the 'b' would otherwise be read as another hex digit of \xAD.
    // The three bytes of one character give a single question mark.
    EXPECT_EQ(Utf8ToCp1251("a\xE4\xB8\xAD"
                           "b"),
              "a?b");                        // a CJK letter
    EXPECT_EQ(Utf8ToCp1251("a\xC3"), "a?");  // cut sequence
    EXPECT_EQ(Utf8ToCp1251("\xFF"), "?");
}

}  // namespace
