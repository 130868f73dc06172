#include "collector/core/workbook/cell_text.h"

#include <cstring>

namespace {

constexpr const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr const char kZeroSymbol[] = "\xE2\x90\x80";   // U+2400, as the rows store a zero
constexpr const char kUnderscoreEscape[] = "_x005F_";

int IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80 ? 1 : 0;
}

// The byte count of the valid UTF-8 character at text[at], or 0 when there is none
// (bad lead byte, bad or missing continuation, over-long form, surrogate, beyond
// U+10FFFF, or U+FFFE/U+FFFF, which XML does not allow).
size_t ValidCharacterLength(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) -> unsigned char {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return IsContinuation(byte(1)) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char second = byte(1);
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        if (second < low || second > high || !IsContinuation(byte(2))) {
            return 0;
        }
        if (lead == 0xEF && second == 0xBF && (byte(2) == 0xBE || byte(2) == 0xBF)) {
            return 0;
        }
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char second = byte(1);
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        if (second < low || second > high || !IsContinuation(byte(2)) || !IsContinuation(byte(3))) {
            return 0;
        }
        return 4;
    }
    return 0;
}

int IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 1 when text holds "_xHHHH_" at at: a spreadsheet program would read it as one character.
int StartsEscape(const std::string& text, size_t at) {
    if (at + 7 > text.size() || text[at] != '_' || (text[at + 1] != 'x' && text[at + 1] != 'X') ||
        text[at + 6] != '_') {
        return 0;
    }
    for (size_t i = 2; i < 6; ++i) {
        if (!IsHexDigit(text[at + i])) {
            return 0;
        }
    }
    return 1;
}

// 1 when text holds only ASCII characters other than the zero byte and '_'.
int IsPlainText(const std::string& text) {
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == 0 || byte >= 0x80 || byte == '_') {
            return 0;
        }
    }
    return 1;
}

}  // namespace

int MakeCellText(const std::string& item, std::string& cell) {
    // Most items are short ASCII without an underscore: nothing to look at character by
    // character, and nothing to change.
    if (item.size() <= CT_MAX_CELL_CHARACTERS && IsPlainText(item)) {
        cell.assign(item);
        return CT_UNCHANGED;
    }
    cell.clear();
    cell.reserve(item.size());
    int flags = CT_UNCHANGED;
    uint32_t characters = 0;
    size_t at = 0;
    while (at < item.size()) {
        const char* piece = item.data() + at;
        size_t pieceLength = ValidCharacterLength(item, at);
        size_t advance = pieceLength;
        uint32_t counts = 1;  // characters that the workbook writer counts for the piece
        if (pieceLength == 0) {
            piece = kReplacement;
            pieceLength = sizeof kReplacement - 1;
            advance = 1;
            flags |= CT_REPAIRED;
        } else if (item[at] == 0) {
            piece = kZeroSymbol;
            pieceLength = sizeof kZeroSymbol - 1;
            flags |= CT_REPAIRED;
        } else if (StartsEscape(item, at)) {
            piece = kUnderscoreEscape;
            pieceLength = sizeof kUnderscoreEscape - 1;
            counts = static_cast<uint32_t>(pieceLength);
        }
        if (characters + counts > CT_MAX_CELL_CHARACTERS) {
            return flags | CT_CUT;
        }
        cell.append(piece, pieceLength);
        characters += counts;
        at += advance;
    }
    return flags;
}

void AppendCsvField(std::string& line, const std::string& field, int guard) {
    const bool guarded = guard == CT_CSV_GUARD_FORMULAS && !field.empty() && field.front() != 0 &&
                         std::strchr(CT_FORMULA_LEADS, field.front()) != nullptr;
    // A guarded field starts with its "'", so only its end can be a blank.
    bool quote = !field.empty() && ((!guarded && field.front() == ' ') || field.back() == ' ');
    for (const char c : field) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        line += guarded ? "'" : "";
        line += field;
        return;
    }
    line += guarded ? "\"'" : "\"";
    for (const char c : field) {
        if (c == '"') {
            line += '"';
        }
        line += c;
    }
    line += '"';
}
