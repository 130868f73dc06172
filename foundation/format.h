// Text formatting and number conversion: the library's two formatters (FormatText with
// printf-like directives, FormatTyped with typed directives) writing into a CByteString, and
// the integer, hexadecimal and real-number conversions beside them. Single-byte text, no
// locale. No shared state: every operation is reentrant and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/byte_string.h"

// One formatter argument: a 32-bit slot, or a text pointer of one of three widths.
// Directives that expect a number read the slot; a text argument reads as the slot 0.
// Directives that expect a text ("s", "S") read the pointer; a number argument reads as a
// null pointer (so it gives nothing). A text of the other width is converted: a wide text
// for a narrow directive is narrowed as by CByteString::AppendWide, a narrow text for "S"
// is taken byte for byte. Wider integers keep their low 32 bits, as a 32-bit slot would.
// CByteString is deliberately not an argument: pass its Text().
class CFormatArg {
  public:
    enum Kind : uint8_t { FA_NUMBER, FA_TEXT, FA_WIDE, FA_WIDE16 };

    CFormatArg() = default;                                                   // the zero slot
    CFormatArg(int value) : slot_(static_cast<uint32_t>(value)) {}            // NOLINT: implicit
    CFormatArg(unsigned value) : slot_(value) {}                              // NOLINT
    CFormatArg(long value) : slot_(static_cast<uint32_t>(value)) {}           // NOLINT
    CFormatArg(unsigned long value) : slot_(static_cast<uint32_t>(value)) {}  // NOLINT
    CFormatArg(long long value) : slot_(static_cast<uint32_t>(value)) {}      // NOLINT
    CFormatArg(unsigned long long value) : slot_(static_cast<uint32_t>(value)) {}  // NOLINT
    // Sign-extended, as a char passed through C varargs would be.
    CFormatArg(char value) : slot_(static_cast<uint32_t>(static_cast<int>(value))) {}  // NOLINT
    CFormatArg(bool value) : slot_(value ? 1u : 0u) {}                                 // NOLINT
    CFormatArg(const char* text) : kind_(FA_TEXT), text_(text) {}                      // NOLINT
    CFormatArg(const wchar_t* text) : kind_(FA_WIDE), wide_(text) {}                   // NOLINT
    CFormatArg(const char16_t* text) : kind_(FA_WIDE16), wide16_(text) {}              // NOLINT
    CFormatArg(std::nullptr_t) : kind_(FA_TEXT) {}  // NOLINT: null text
    CFormatArg(double) = delete;                    // no directive takes a real number
    CFormatArg(const CByteString&) = delete;        // pass .Text()

    Kind GetKind() const { return kind_; }
    // The 32-bit slot: the number, or 0 for a text argument.
    uint32_t Slot() const { return kind_ == FA_NUMBER ? slot_ : 0; }
    // The narrow text, or null when the argument is not a narrow text.
    const char* NarrowText() const { return kind_ == FA_TEXT ? text_ : nullptr; }
    // Appends the argument's text (narrowed when wide) to out; a number appends nothing.
    // Returns 0 when the argument is a number or a null pointer, 1 otherwise.
    int AppendTextTo(CByteString& out) const;

  private:
    Kind kind_ = FA_NUMBER;
    uint32_t slot_ = 0;
    const char* text_ = nullptr;
    const wchar_t* wide_ = nullptr;
    const char16_t* wide16_ = nullptr;
};

// The non-template formatters. args == nullptr is the null argument list: the result is
// empty (0, out cleared) whatever the count. Otherwise a directive that reads past the
// count reads the zero slot (0, or a null text), so no format can read beyond the
// arguments given. The whole result is built before out is touched, so an argument may
// point into out's own text. format must be null or zero-terminated.
//
// FormatText: 1 when the result (up to its first zero byte) is non-empty, else 0. Never fails.
int FormatTextArgs(CByteString& out, const char* format, const CFormatArg* args, size_t count);
// FormatTyped: the number of bytes produced (zero bytes included); 0 when the result is
// empty or the format holds an invalid directive (then out is left empty).
int FormatTypedArgs(CByteString& out, const char* format, const CFormatArg* args, size_t count);

// With no arguments the list is present but empty (not the null list), so
// FormatText(out, "plain") gives "plain".
template <typename... A>
int FormatText(CByteString& out, const char* format, const A&... args) {
    const CFormatArg list[sizeof...(A) + 1] = {CFormatArg(args)..., CFormatArg()};
    return FormatTextArgs(out, format, list, sizeof...(A));
}

template <typename... A>
int FormatTyped(CByteString& out, const char* format, const A&... args) {
    const CFormatArg list[sizeof...(A) + 1] = {CFormatArg(args)..., CFormatArg()};
    return FormatTypedArgs(out, format, list, sizeof...(A));
}

// Room IntToText needs: 32 binary digits, a sign and the terminator.
constexpr int FMT_INT_TEXT_SIZE = 34;
// Room HexText needs: 8 digits and the terminator.
constexpr int FMT_HEX_TEXT_SIZE = 9;

// Digits of value in base 2..10, most significant first, no leading zeros ("0" for 0).
// withSign: a negative value gets "-" and its magnitude; without it a negative value is
// written as the unsigned 32-bit number of the same bits. out needs FMT_INT_TEXT_SIZE bytes.
// Returns out, or null (nothing written) when out is null or base is outside 2..10.
char* IntToText(char* out, int value, bool withSign, int base);

// The low bytes of value in hexadecimal, two digits per byte, most significant first.
// size is the byte count 1..4 (other values are taken as the nearest of them); allBytes
// writes all size bytes, otherwise the fewest that hold the value (at least 1).
// out needs FMT_HEX_TEXT_SIZE bytes. Returns out, or null when out is null.
char* HexText(char* out, unsigned value, int size, bool allBytes, bool upperCase);

// Two hexadecimal digits for each of the first count bytes of data, no separators,
// terminated. count -1 means up to data's terminating zero; any other negative count
// writes nothing. out needs 2 * count + 1 bytes. Returns out, or null when out or data is null.
char* HexDump(char* out, const char* data, bool upperCase, int count);

// Optional "+"/"-" then decimal digits up to the first other character; no blanks skipped.
// Wraps modulo 2^32 on overflow (well defined). Null or empty text gives 0.
int TextToInt(const char* text);

// The last "." or "," is the decimal separator, earlier ones are dropped; every character
// that is not a digit is skipped, so the result is never negative. Null text gives 0.0.
// Reading stops after index 10,000. Very long digit runs may give infinity.
double TextToDouble(const char* text);

// Bytes before the terminating zero; 0 for null.
uint32_t TextLength(const char* text);

// The first c in text, or null when text is null or holds no c (c == 0 gives null).
const char* FindChar(const char* text, char c);

// A TCP port as a settings file holds it (SERVER_PORT of either program): the number is read
// as every integer setting is (an optional sign and the digits up to the first other
// character; no digits give 0), and is a port from FM_PORT_MIN to FM_PORT_MAX. port is set
// to the number, or 0 when the text lies outside 32 bits (4294973401 is no port 6105). 1 for
// a port; 0 for anything else.
constexpr int32_t FM_PORT_MIN = 1;
constexpr int32_t FM_PORT_MAX = 65535;
int ReadPortText(const CByteString& written, int32_t& port);
