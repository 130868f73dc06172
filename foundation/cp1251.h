// Conversion between Windows-1251, the single-byte text of operator screens and of the
// records that terminals send, and UTF-8, the Unicode form the database, the workbook and
// the display take. Every byte maps to a character (0x98, unassigned in Windows-1251,
// maps to U+0098), so a record is never rejected. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The Unicode code point of one Windows-1251 byte.
char32_t Cp1251ToUnicode(uint8_t byte);

// Appends the UTF-8 form of the Windows-1251 bytes to out.
void AppendCp1251AsUtf8(std::string& out, const char* bytes, size_t count);
std::string Cp1251ToUtf8(std::string_view bytes);

// The Windows-1251 form of UTF-8 text: characters without a Windows-1251 byte, and
// malformed UTF-8, become '?'. Cp1251ToUtf8 followed by this gives the bytes back.
std::string Utf8ToCp1251(std::string_view utf8);
