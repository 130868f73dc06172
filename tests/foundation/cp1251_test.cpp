#include "foundation/cp1251.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace {

// The system's iconv knows Windows-1251 except 0x98, which it rejects; we map that byte to
// U+0098 so that no record is ever refused.
std::string IconvToUtf8(char byte) {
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
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) {
        return {};
    }
    return std::string(out, sizeof out - outLeft);
}

TEST(Cp1251, EveryByteAgreesWithTheSystemConverter) {
    if (IconvToUtf8('A').empty()) {
        GTEST_SKIP() << "no CP1251 converter on this system";
    }
    for (int b = 1; b < 256; ++b) {
        if (b == 0x98) {
            continue;
        }
        const char byte = static_cast<char>(b);
        EXPECT_EQ(Cp1251ToUtf8(std::string_view(&byte, 1)), IconvToUtf8(byte)) << std::hex << b;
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
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
}

TEST(Cp1251, LettersConvertBothWays) {
    EXPECT_EQ(Cp1251ToUtf8("\xC7\xC0\xCF\xD0\xCE\xD1 \xCE\xC1\xD0\xC0\xC1\xCE\xD2\xC0\xCD"),
              "ЗАПРОС ОБРАБОТАН");
    EXPECT_EQ(Utf8ToCp1251("ВВОД ёЁ№"), "\xC2\xC2\xCE\xC4 \xB8\xA8\xB9");
}

TEST(Cp1251, UnmappableAndMalformedUtf8BecomeQuestionMarks) {
    EXPECT_EQ(Utf8ToCp1251("a\xE4\xB8\xAD"
                           "b"),
              "a?b");                        // a CJK letter
    EXPECT_EQ(Utf8ToCp1251("a\xC3"), "a?");  // cut sequence
    EXPECT_EQ(Utf8ToCp1251("\xFF"), "?");
}

}  // namespace
