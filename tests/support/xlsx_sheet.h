// Test helpers that read a written workbook back as a spreadsheet program would: the zip
// container opened by the unzip tool (on Windows, where Wine starts no Linux tool, by the
// reader below over zlib), the sheet's XML checked (UTF-8, only the control
// characters XML allows) and its cells decoded (entities, shared or inline strings, the
// "_xHHHH_" escapes); and an RFC 4180 reader for CSV files. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"

#ifdef _WIN32
#include <zlib.h>
#endif

struct SSheetCell {
    std::string text;
    bool isText = false;  // a string cell (shared or inline), not a number
};
// Rows from row 1 (the header), each as the cells of columns A to H, or to the last column
// any row fills when that is further (missing: empty text).
using TSheet = std::vector<std::vector<SSheetCell>>;

#ifdef _WIN32
inline uint32_t ZipNumber(const std::string& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    }
    return value;
}

// The member's bytes, found through the central directory (stored or deflated, no zip64);
// "" when the file is no such zip or has no such member.
inline std::string Unzip(const std::string& file, const std::string& member) {
    const std::string zip = ReadFileBytes(file);
    if (zip.size() < 22) {
        return "";
    }
    size_t end = zip.size() - 22;
    for (size_t back = 0; back < 65536 && end > 0 && ZipNumber(zip, end, 4) != 0x06054b50; ++back) {
        --end;
    }
    if (ZipNumber(zip, end, 4) != 0x06054b50) {
        return "";
    }
    size_t at = ZipNumber(zip, end + 16, 4);
    const uint32_t entries = ZipNumber(zip, end + 10, 2);
    for (uint32_t entry = 0; entry < entries && at + 46 <= zip.size(); ++entry) {
        const size_t entryAt = at;
        const uint32_t method = ZipNumber(zip, at + 10, 2);
        const uint32_t packed = ZipNumber(zip, at + 20, 4);
        const uint32_t size = ZipNumber(zip, at + 24, 4);
        const uint32_t nameLength = ZipNumber(zip, at + 28, 2);
        const uint32_t skip = ZipNumber(zip, at + 30, 2) + ZipNumber(zip, at + 32, 2);
        const size_t local = ZipNumber(zip, at + 42, 4);
        const std::string name = zip.substr(at + 46, nameLength);
        at += 46 + nameLength + skip;
        if (name != member || local + 30 > zip.size()) {
            continue;
        }
        const size_t data =
            local + 30 + ZipNumber(zip, local + 26, 2) + ZipNumber(zip, local + 28, 2);
        if (data + packed > zip.size()) {
            return "";
        }
        if (method == 0) {
            return zip.substr(data, packed);
        }
        std::string out(size, '\0');
        z_stream stream{};
        if (method != 8 || inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            return "";
        }
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
        stream.avail_in = packed;
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = size;
        const int inflated = inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        const uint32_t sum = crc32(0, reinterpret_cast<const Bytef*>(out.data()), size);
        EXPECT_EQ(sum, ZipNumber(zip, entryAt + 16, 4)) << member << " check sum";
        return inflated == Z_STREAM_END && stream.total_out == size ? out : std::string();
    }
    return "";
}
#else
inline std::string Unzip(const std::string& file, const std::string& member) {
    std::string out;
    FILE* pipe = popen(("unzip -p '" + file + "' '" + member + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "unzip could not be started";
        return out;
    }
    char buffer[65536];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, got);
    }
    pclose(pipe);
    return out;
}
#endif

inline void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The reason an XML document is not one (bad UTF-8, a forbidden character), or "".
inline std::string XmlTextProblem(const std::string& xml) {
    for (size_t i = 0; i < xml.size();) {
        const unsigned char c = static_cast<unsigned char>(xml[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > xml.size()) {
            return "bad UTF-8 at byte " + std::to_string(i);
        }
        unsigned code = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const unsigned char next = static_cast<unsigned char>(xml[i + k]);
            if ((next & 0xC0) != 0x80) {
                return "bad UTF-8 at byte " + std::to_string(i);
            }
            code = (code << 6) | (next & 0x3F);
        }
        const bool allowed = code == 0x9 || code == 0xA || code == 0xD ||
                             (code >= 0x20 && code <= 0xD7FF) ||
                             (code >= 0xE000 && code <= 0xFFFD) || code >= 0x10000;
        if (!allowed) {
            return "character " + std::to_string(code) + " at byte " + std::to_string(i);
        }
        i += n;
    }
    return "";
}

// The text of an XML text node: entities and the spreadsheet's "_xHHHH_" escapes decoded.
inline std::string DecodeCellXml(const std::string& raw) {
    std::string entities;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            entities += raw[i];
            continue;
        }
        const size_t end = raw.find(';', i);
        const std::string name = raw.substr(i + 1, end - i - 1);
        static const std::map<std::string, char> kNamed = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        if (!name.empty() && name[0] == '#') {
            AppendUtf8(entities, name.size() > 1 && name[1] == 'x'
                                     ? std::stoul(name.substr(2), nullptr, 16)
                                     : std::stoul(name.substr(1)));
        } else {
            entities += kNamed.at(name);
        }
        i = end;
    }
    std::string text;
    for (size_t i = 0; i < entities.size(); ++i) {
        if (entities.compare(i, 2, "_x") == 0 && i + 7 <= entities.size() &&
            entities[i + 6] == '_' &&
            entities.substr(i + 2, 4).find_first_not_of("0123456789abcdefABCDEF") ==
                std::string::npos) {
            AppendUtf8(text, std::stoul(entities.substr(i + 2, 4), nullptr, 16));
            i += 6;
        } else {
            text += entities[i];
        }
    }
    return text;
}

// Every <t>...</t> text inside element (a shared string or an inline string) joined.
inline std::string JoinTexts(const std::string& element) {
    std::string text;
    for (size_t at = element.find("<t"); at != std::string::npos; at = element.find("<t", at)) {
        const size_t open = element.find('>', at);
        if (element[at + 2] != '>' && element[at + 2] != ' ') {
            at = open;
            continue;
        }
        const size_t close = element.find("</t>", open);
        text += DecodeCellXml(element.substr(open + 1, close - open - 1));
        at = close;
    }
    return text;
}

inline std::string Attribute(const std::string& tag, const std::string& name) {
    const size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + name.size() + 3;
    return tag.substr(start, tag.find('"', start) - start);
}

// Reads the first sheet of file; adds a failure when the archive does not test whole (its
// check sums and sizes, with the unzip tool) or the sheet's XML is not well formed.
inline TSheet ReadSheet(const std::string& file) {
    TSheet sheet;
    size_t width = 8;  // columns A to H at least
#ifndef _WIN32
    EXPECT_EQ(std::system(("unzip -tqq '" + file + "' >/dev/null 2>&1").c_str()), 0)
        << file << " is not a whole zip archive";
#endif  // on Windows the reader checks each member's check sum and size itself
    const std::string xml = Unzip(file, "xl/worksheets/sheet1.xml");
    const std::string shared = Unzip(file, "xl/sharedStrings.xml");
    EXPECT_FALSE(xml.empty()) << file << " holds no sheet";
    EXPECT_EQ(XmlTextProblem(xml), "") << "sheet XML";
    EXPECT_EQ(XmlTextProblem(shared), "") << "shared strings XML";
    std::vector<std::string> strings;
    for (size_t at = shared.find("<si>"); at != std::string::npos; at = shared.find("<si>", at)) {
        const size_t end = shared.find("</si>", at);
        strings.push_back(JoinTexts(shared.substr(at, end - at)));
        at = end;
    }
    for (size_t at = xml.find("<c r=\""); at != std::string::npos; at = xml.find("<c r=\"", at)) {
        const size_t tagEnd = xml.find('>', at);
        const std::string tag = xml.substr(at, tagEnd - at);
        const bool empty = xml[tagEnd - 1] == '/';
        const size_t end = empty ? tagEnd : xml.find("</c>", tagEnd);
        const std::string body = empty ? "" : xml.substr(tagEnd + 1, end - tagEnd - 1);
        const std::string ref = Attribute(tag + " ", "r");
        const size_t column = static_cast<size_t>(ref[0] - 'A');
        const size_t row = std::stoul(ref.substr(1));
        if (sheet.size() < row) {
            sheet.resize(row, std::vector<SSheetCell>(width));
        }
        if (column >= width) {
            width = column + 1;
            for (std::vector<SSheetCell>& cells : sheet) {
                cells.resize(width);
            }
        }
        SSheetCell& cell = sheet[row - 1][column];
        const std::string type = Attribute(tag, "t");
        cell.isText = type == "inlineStr" || type == "s" || type == "str";
        if (type == "s") {
            const size_t v = body.find("<v>");
            cell.text = strings.at(std::stoul(body.substr(v + 3)));
        } else if (type == "inlineStr") {
            cell.text = JoinTexts(body);
        } else {
            const size_t v = body.find("<v>");
            cell.text = v == std::string::npos ? "" : body.substr(v + 3, body.find("</v>") - v - 3);
        }
        at = end;
    }
    return sheet;
}

// The sheet's names: the name attribute of each <sheet> in xl/workbook.xml.
inline std::vector<std::string> SheetNames(const std::string& file) {
    std::vector<std::string> names;
    const std::string xml = Unzip(file, "xl/workbook.xml");
    for (size_t at = xml.find("<sheet "); at != std::string::npos;
         at = xml.find("<sheet ", at + 1)) {
        names.push_back(Attribute(xml.substr(at, xml.find('>', at) - at), "name"));
    }
    return names;
}

// An RFC 4180 reader: records of fields, quoted fields with doubled quotes, CR LF ends.
// Adds a failure for a quote in an unquoted field or a record that does not end in CR LF.
inline std::vector<std::vector<std::string>> ParseCsv(const std::string& bytes) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] == '"') {
            for (++i; i < bytes.size(); ++i) {
                if (bytes[i] == '"') {
                    if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
                        field += '"';
                        ++i;
                    } else {
                        ++i;
                        break;
                    }
                } else {
                    field += bytes[i];
                }
            }
        }
        while (i < bytes.size() && bytes[i] != ',' && bytes[i] != '\r') {
            EXPECT_NE(bytes[i], '"') << "quote inside an unquoted field at byte " << i;
            EXPECT_NE(bytes[i], '\n') << "bare LF at byte " << i;
            field += bytes[i++];
        }
        record.push_back(field);
        field.clear();
        if (i < bytes.size() && bytes[i] == ',') {
            ++i;
            continue;
        }
        EXPECT_EQ(bytes.compare(i, 2, "\r\n"), 0) << "record not ended by CR LF at byte " << i;
        i += 2;
        records.push_back(record);
        record.clear();
    }
    return records;
}
