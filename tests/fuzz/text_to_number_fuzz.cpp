// Fuzzes TextToInt and TextToDouble with any bytes (zero-terminated in a block of exactly
// the text's size, so a read past the end is caught), and checks the integer conversions
// against each other: text written by IntToText and FormatText "%d" reads back unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/format.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Optional sign and decimal digits, modulo 2^32: the documented reading, worked in 64 bits.
int ReferenceInt(const char* text) {
    uint64_t value = 0;
    uint64_t sign = 1;
    if (*text == '+' || *text == '-') {
        sign = *text == '-' ? 0xFFFFFFFFu : 1u;
        ++text;
    }
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = (value * 10 + static_cast<uint64_t>(*text - '0')) & 0xFFFFFFFFu;
    }
    return static_cast<int>(static_cast<uint32_t>(value * sign));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back(0);
    text.shrink_to_fit();

    Check(TextToInt(text.data()) == ReferenceInt(text.data()));
    const double real = TextToDouble(text.data());
    Check(!std::isnan(real) && real >= 0.0);  // signs are skipped: never negative

    if (size >= 4) {
        int32_t value;
        std::memcpy(&value, data, sizeof value);
        char digits[FMT_INT_TEXT_SIZE];
        Check(IntToText(digits, value, true, 10) == digits);
        Check(TextToInt(digits) == value);
        CByteString formatted;
        FormatText(formatted, "%d", value);
        Check(TextToInt(formatted.Text()) == value);
        const int base = 2 + data[0] % 9;
        Check(IntToText(digits, value, (data[1] & 1) != 0, base) == digits);
        Check(std::strlen(digits) < sizeof digits);
    }
    return 0;
}
