/*
 * Turns stored bytes, times and request paths into text fit for a page or a log line.
 * AppendJsonString walks its input once, escapes what JSON or a page would misread and asks
 * CharacterLength about the rest, so a malformed byte costs one replacement and never ends the
 * walk. The functions keep no state between calls.
 */
#include "collector/web/page_text.h"

#include <cstdint>
#include <cstdio>

#include "foundation/process.h"

namespace {

constexpr size_t kLoggedPathBytes = 80;
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the UTF-8 character at text[i], or 0 when the bytes there are none (an
// overlong form, a surrogate, above U+10FFFF, a cut sequence).
size_t CharacterLength(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    uint32_t value = 0;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // Tested before the loop reads on: C3 as the last byte asks for two bytes and has one, so it
    // counts as no character.
    if (i + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        // Each following byte adds six bits: E2 82 AC starts at 0x02, becomes 0x82 and ends as
        // 0x20AC.
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // Two-byte overlong forms are gone already, since leads C0 and C1 were refused above. E0 80 AF
    // gives 0x2F, below 0x800, and is refused here.
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    return overlong || surrogate || value > 0x10FFFF ? 0 : length;
}

}  // namespace

void AppendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
        } else if (c == '<' && i + 1 < text.size() && text[i + 1] == '/') {
            out += "<\\/";
            i += 2;
        } else {
            const size_t length = CharacterLength(text, i);
            if (length == 0) {
                out += kReplacement;
                // Skips one byte only, so a good character after a stray one survives: C3 41 gives
                // U+FFFD and then A.
                ++i;
            } else {
                out.append(text, i, length);
                i += length;
            }
        }
    }
    out += '"';
}

std::string ClockText(std::time_t when) {
    std::tm local{};
    char text[16];
    if (when == 0 || !LocalTimeOf(when, local) ||
        std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0) {
        return "";
    }
    return text;
}

std::string LoggablePath(const std::string& path) {
    std::string safe;
    for (size_t i = 0; i < path.size() && i < kLoggedPathBytes; ++i) {
        const char c = path[i];
        safe += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    if (path.size() > kLoggedPathBytes) {
        safe += "...";
    }
    return safe;
}
