#include "foundation/format.h"

namespace {

// Hands out the arguments in order; past the end it hands out the zero slot, so a format
// with more directives than arguments reads zeros instead of memory it was not given.
class CArgReader {
  public:
    CArgReader(const CFormatArg* args, size_t count) : args_(args), count_(count) {}

    const CFormatArg& Next() {
        static const CFormatArg kZero;
        if (index_ < count_) {
            return args_[index_++];
        }
        return kZero;
    }
    void Skip() { Next(); }

  private:
    const CFormatArg* args_;
    size_t count_;
    size_t index_ = 0;
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

void AppendDigits(CByteString& out, int value, bool withSign, int base) {
    char buffer[FMT_INT_TEXT_SIZE];
    out.AppendText(IntToText(buffer, value, withSign, base));
}

void AppendHex(CByteString& out, unsigned value, int size, bool allBytes, bool upperCase) {
    char buffer[FMT_HEX_TEXT_SIZE];
    out.AppendText(HexText(buffer, value, size, allBytes, upperCase));
}

void AppendByte(CByteString& out, uint32_t slot) {
    const char byte = static_cast<char>(slot & 0xFF);
    out.Append(&byte, 1);
}

// Hands the finished result to out: cleared first, then the first n bytes of result.
void HandOver(CByteString& out, const CByteString& result, uint32_t n) {
    out.Clear();
    if (n > 0) {
        out.Append(result.Text(), n);
    }
}

// "%s"/"%S" with a hexadecimal radix: the text's bytes (narrowed when wide), the first
// width of them when width > 0 with bytes past the text's end read as zero.
void AppendTextDump(CByteString& out, const CFormatArg& arg, uint32_t width, bool upperCase) {
    CByteString text;
    if (arg.AppendTextTo(text) == 0) {
        return;
    }
    const uint32_t n = width > 0 ? width : text.Length();
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t byte = i < text.Length() ? static_cast<uint8_t>(text.Text()[i]) : 0;
        AppendHex(out, byte, 1, true, upperCase);
    }
}

// What a directive language allows between the "%" and its conversion character.
struct SDirectiveSyntax {
    const char* flags;   // the flag characters
    bool flagsInOrder;   // each flag at most once, in the order of flags; else any run
    bool widthArgument;  // "*" in place of the width: the width is an argument
    bool precision;      // "." and digits
    const char* sizes;   // the one letter that may stand before the conversion
};

// %[flags][width][.precision][size]conversion: FormatText's flags are any run of
// "+ -0", its width may be "*", it has no precision, and its sizes are "l", "L" and "h";
// FormatTyped's flags are "+" then "?", and its one letter is a radix.
constexpr SDirectiveSyntax kTextSyntax = {"+ -0", false, true, false, "lLh"};
constexpr SDirectiveSyntax kTypedSyntax = {"+?", true, false, true, "BOXx"};

// One directive as read, up to its conversion character.
struct SDirective {
    char sign = 0;               // "+" or " " ("+" wins); 0 when neither was given
    bool allDigits = false;      // "?"
    bool widthArgument = false;  // "*"
    uint32_t width = 0;          // saturates near 1000, so a long run cannot overflow
    uint32_t precision = 0;      // the same
    char size = 0;               // the size or radix letter; 0 when none
};

// Reads a run of digits as a decimal number that saturates rather than overflows.
const char* ReadNumber(const char* p, uint32_t& value) {
    value = 0;
    while (IsDigit(*p)) {
        value = value > 1000 ? value : value * 10 + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    return p;
}

void NoteFlag(char flag, SDirective& directive) {
    if (flag == '+') {
        directive.sign = '+';
    } else if (flag == ' ' && directive.sign != '+') {
        directive.sign = ' ';
    } else if (flag == '?') {
        directive.allDigits = true;
    }  // "-" and "0" are read and have no effect
}

// Reads one directive of syntax, p just past the "%". Returns where the conversion
// character stands (the end of the format when there is none); the formatter decides
// what it means and whether it is consumed.
const char* ReadDirective(const char* p, const SDirectiveSyntax& syntax, SDirective& directive) {
    directive = SDirective{};
    if (syntax.flagsInOrder) {
        for (const char* flag = syntax.flags; *flag != 0; ++flag) {
            if (*p == *flag) {
                NoteFlag(*p++, directive);
            }
        }
    } else {
        while (FindChar(syntax.flags, *p) != nullptr) {
            NoteFlag(*p++, directive);
        }
    }
    if (syntax.widthArgument && *p == '*') {
        directive.widthArgument = true;
        ++p;
    } else {
        p = ReadNumber(p, directive.width);
    }
    if (syntax.precision && *p == '.') {
        p = ReadNumber(p + 1, directive.precision);
    }
    if (FindChar(syntax.sizes, *p) != nullptr) {
        directive.size = *p++;
    }
    return p;
}

// Writes one FormatText directive, p at its conversion character; returns where the
// format goes on.
const char* WriteTextDirective(const char* p, const SDirective& d, CArgReader& reader,
                               CByteString& result) {
    if (d.widthArgument) {
        reader.Skip();  // the width has no effect, but its argument is still used up
    }
    const bool half = d.size == 'h';
    const char sign = d.sign;
    // A number directive's argument: with "h" the low 16 bits, taken as unsigned.
    auto number = [&] {
        const uint32_t v = reader.Next().Slot();
        return half ? v & 0xFFFF : v;
    };
    switch (*p) {
        case 'd':
        case 'i': {
            const int value = static_cast<int>(number());
            if (value >= 0 && sign != 0) {
                result.Append(&sign, 1);
            }
            AppendDigits(result, value, true, 10);
            ++p;
            break;
        }
        case 'u': {
            const uint32_t value = number();
            if (sign != 0) {
                result.Append(&sign, 1);
            }
            AppendDigits(result, static_cast<int>(value), false, 10);
            ++p;
            break;
        }
        case 'x':
        case 'X':
            AppendHex(result, number(), half ? 2 : 4, false, true);
            ++p;
            break;
        case 's':
            reader.Next().AppendTextTo(result);
            ++p;
            break;
        case 'c':
            if (half) {
                AppendByte(result, reader.Next().Slot());
            } else {
                result.Append("%", 1);  // as "%%": no argument used
            }
            ++p;
            break;
        case '%':
            result.Append("%", 1);
            ++p;
            break;
        default:
            // Unknown (or the end of the format): the directive so far is dropped and the
            // character stays in the format as ordinary text.
            break;
    }
    return p;
}

// Reads and writes one "%" directive of FormatText, p just past the "%"; returns where
// the format goes on.
const char* ReadTextDirective(const char* p, CArgReader& reader, CByteString& result) {
    SDirective directive;
    p = ReadDirective(p, kTextSyntax, directive);
    return WriteTextDirective(p, directive, reader, result);
}

// Writes one FormatTyped directive, p at its type letter; returns where the format goes
// on, or null when the type letter fails the whole call.
const char* WriteTypedDirective(const char* p, const SDirective& d, CArgReader& reader,
                                CByteString& result) {
    // The precision has no effect on any output; a width above 64 counts as none.
    const uint32_t width = d.width > 64 ? 0 : d.width;
    const bool withSign = d.sign == '+';
    const int base = d.size == 'B' ? 2 : d.size == 'O' ? 8 : d.size != 0 ? 16 : 10;
    const bool upperCase = d.size != 'x';
    switch (*p) {
        case 'L':
        case 'I':
        case 'C': {
            const char type = *p;
            const uint32_t v = reader.Next().Slot();
            if (base == 16) {
                AppendHex(result, v, 4, d.allDigits, upperCase);  // always the 4-byte value
            } else if (type == 'C' && base == 10) {
                AppendByte(result, v);
            } else {
                const uint32_t low = type == 'L' ? v : type == 'I' ? (v & 0xFFFF) : (v & 0xFF);
                AppendDigits(result, static_cast<int>(low), withSign, base);
            }
            break;
        }
        case 'F':
        case 'f':
            break;  // reals are not formatted here; no argument is used
        case 's':
        case 'S': {
            const CFormatArg& arg = reader.Next();
            if (base == 16) {
                AppendTextDump(result, arg, width, upperCase);
            } else {
                arg.AppendTextTo(result);
            }
            break;
        }
        default:
            return nullptr;  // a missing or unknown type fails the whole call
    }
    return p + 1;
}

// Reads and writes one "%" directive of FormatTyped, p just past the "%"; returns where
// the format goes on, or null when the directive fails the whole call.
const char* ReadTypedDirective(const char* p, CArgReader& reader, CByteString& result) {
    if (*p == '%') {
        result.Append("%", 1);  // "%%" is one "%", before any flag
        return p + 1;
    }
    SDirective directive;
    p = ReadDirective(p, kTypedSyntax, directive);
    return WriteTypedDirective(p, directive, reader, result);
}

// Copies format into result, the text between directives as it stands and each directive
// through readDirective. 0 when a directive failed the whole call.
template <typename ReadDirective>
int ScanFormat(const char* format, CArgReader& reader, CByteString& result,
               ReadDirective readDirective) {
    const char* p = format;
    while (*p != 0) {
        const char* percent = FindChar(p, '%');
        if (percent == nullptr) {
            result.AppendText(p);
            break;
        }
        result.Append(p, static_cast<uint32_t>(percent - p));
        p = readDirective(percent + 1, reader, result);
        if (p == nullptr) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

int CFormatArg::AppendTextTo(CByteString& out) const {
    switch (kind_) {
        case FA_TEXT:
            if (text_ == nullptr) {
                return 0;
            }
            out.AppendText(text_);
            return 1;
        case FA_WIDE:
            if (wide_ == nullptr) {
                return 0;
            }
            out.AppendWide(wide_);
            return 1;
        case FA_WIDE16:
            if (wide16_ == nullptr) {
                return 0;
            }
            out.AppendWide(wide16_);
            return 1;
        case FA_NUMBER:
            break;
    }
    return 0;
}

int FormatTextArgs(CByteString& out, const char* format, const CFormatArg* args, size_t count) {
    if (format == nullptr || args == nullptr) {
        out.Clear();
        return 0;
    }
    CByteString result(0, CByteString::kDefaultGrowStep);
    CArgReader reader(args, count);
    ScanFormat(format, reader, result, ReadTextDirective);  // FormatText never fails
    const uint32_t n = TextLength(result.Text());
    HandOver(out, result, n);
    return n > 0 ? 1 : 0;
}

int FormatTypedArgs(CByteString& out, const char* format, const CFormatArg* args, size_t count) {
    if (format == nullptr || args == nullptr) {
        out.Clear();
        return 0;
    }
    CByteString result(0, CByteString::kDefaultGrowStep);
    CArgReader reader(args, count);
    if (!ScanFormat(format, reader, result, ReadTypedDirective)) {
        out.Clear();
        return 0;
    }
    HandOver(out, result, result.Length());
    return static_cast<int>(result.Length());
}

char* IntToText(char* out, int value, bool withSign, int base) {
    if (out == nullptr || base < 2 || base > 10) {
        return nullptr;
    }
    char* p = out;
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0 && withSign) {
        *p++ = '-';
        magnitude = 0u - magnitude;
    }
    char digits[32];
    int n = 0;
    const uint32_t b = static_cast<uint32_t>(base);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % b);
        magnitude /= b;
    } while (magnitude != 0);
    while (n > 0) {
        *p++ = digits[--n];
    }
    *p = 0;
    return out;
}

char* HexText(char* out, unsigned value, int size, bool allBytes, bool upperCase) {
    if (out == nullptr) {
        return nullptr;
    }
    size = size < 1 ? 1 : size > 4 ? 4 : size;
    int n = size;
    if (!allBytes) {
        while (n > 1 && ((value >> (8 * (n - 1))) & 0xFF) == 0) {
            --n;
        }
    }
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    char* p = out;
    for (int i = n - 1; i >= 0; --i) {
        const unsigned byte = (value >> (8 * i)) & 0xFF;
        *p++ = digits[byte >> 4];
        *p++ = digits[byte & 0xF];
    }
    *p = 0;
    return out;
}

char* HexDump(char* out, const char* data, bool upperCase, int count) {
    if (out == nullptr || data == nullptr) {
        return nullptr;
    }
    const uint32_t n = count == -1 ? TextLength(data)
                       : count < 0 ? 0
                                   : static_cast<uint32_t>(count);
    char* p = out;
    for (uint32_t i = 0; i < n; ++i) {
        HexText(p, static_cast<uint8_t>(data[i]), 1, true, upperCase);
        p += 2;
    }
    *p = 0;
    return out;
}

int TextToInt(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    const char* p = text;
    uint32_t sign = 1;
    if (*p == '+') {
        ++p;
    } else if (*p == '-') {
        sign = 0xFFFFFFFFu;
        ++p;
    }
    // Unsigned arithmetic wraps by definition; the final conversion is modular (C++20).
    uint32_t value = 0;
    while (IsDigit(*p)) {
        value = value * 10u + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    return static_cast<int>(value * sign);
}

double TextToDouble(const char* text) {
    if (text == nullptr) {
        return 0.0;
    }
    const char* separator = nullptr;
    for (const char* p = text; *p != 0; ++p) {
        if (*p == '.' || *p == ',') {
            separator = p;
        }
    }
    double value = 0.0;
    double divisor = 1.0;
    bool fraction = false;
    for (uint32_t i = 0; text[i] != 0; ++i) {
        const char c = text[i];
        if (c == '.' || c == ',') {
            fraction = fraction || text + i == separator;
            continue;  // earlier separators are thousands separators: dropped
        }
        if (IsDigit(c)) {
            const int digit = c - '0';
            if (!fraction) {
                value = value * 10.0 + digit;
            } else {
                divisor *= 10.0;
                value += digit / divisor;
            }
        }
        if (i > 10000) {
            break;
        }
    }
    return value;
}

uint32_t TextLength(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    uint32_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

const char* FindChar(const char* text, char c) {
    if (text == nullptr || c == 0) {
        return nullptr;
    }
    for (const char* p = text; *p != 0; ++p) {
        if (*p == c) {
            return p;
        }
    }
    return nullptr;
}

namespace {

// The number that an integer setting's text gives (sign, then digits up to the first other
// character), or 0 with fits 0 when it lies outside 32 bits.
int32_t NumberOf(const CByteString& text, int& fits) {
    const char* c = text.Text();
    const char* end = c + text.Length();
    int negative = 0;
    if (c < end && (*c == '+' || *c == '-')) {
        negative = *c == '-';
        ++c;
    }
    // Bounded by the text; the magnitude stops growing once it is past any 32-bit value.
    constexpr uint64_t kBeyond = uint64_t{1} << 32;
    uint64_t magnitude = 0;
    for (; c < end && *c >= '0' && *c <= '9'; ++c) {
        if (magnitude < kBeyond) {
            magnitude = magnitude * 10 + static_cast<uint64_t>(*c - '0');
        }
    }
    const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    fits = magnitude <= limit ? 1 : 0;
    if (!fits) {
        return 0;
    }
    const int64_t value =
        negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return static_cast<int32_t>(value);
}

}  // namespace

int ReadPortText(const CByteString& written, int32_t& port) {
    int fits = 0;
    const int32_t number = NumberOf(written, fits);
    port = number;
    return fits && number >= FM_PORT_MIN && number <= FM_PORT_MAX ? 1 : 0;
}
