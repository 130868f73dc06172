/*
 * Builds the package of a one-sheet workbook as a stream of zip entries. Begin checks the sheet,
 * writes the five small fixed parts whole, then opens the sheet's entry and leaves it open, with
 * the sheet's head waiting in xml_. WriteRow adds rows to xml_, and Drain passes that text to the
 * compressor whenever a piece has gathered. Finish adds the tail, drains the rest, and closes the
 * entry and the archive. open_ is set only between a successful Begin and Finish or a failed
 * write, and the first reason for a failure is the one kept.
 */
#include "collector/core/workbook/workbook_file.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Goes in front of each part, the sheet included; XML allows nothing before the declaration.
constexpr const char kXmlDeclaration[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char kMainNamespace[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char kRelationshipNamespace[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The part names here must match the entry names Begin passes to zip_, with a leading slash added;
// a reader finds the type of a part by that name.
constexpr const char kContentTypes[] =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "<Override PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
    "</Types>";
constexpr const char kPackageRelationships[] =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>";
// rId1 is the id that the sheet element written in Begin refers to, so the two must change
// together. The targets are relative to the xl folder.
constexpr const char kWorkbookRelationships[] =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/></Relationships>";
// Style 0 is the default; style 1, the cells' and the columns', has the text format "@"
// (the built-in number format 49).
constexpr const char kStyles[] =
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
    "</fonts><fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "</cellStyleXfs><cellXfs count=\"2\">"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"49\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";
// An index into the cellXfs list of kStyles, counted from 0. A style put in front of the text
// style there would shift it.
constexpr const char kTextStyle[] = "1";
// Closes the sheetData and worksheet elements that Begin opens. The format fixes the order of a
// sheet's elements, so the margins can only come after the rows.
constexpr const char kSheetTail[] =
    "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
    "header=\"0.3\" footer=\"0.3\"/></worksheet>";
// The sheet's XML is handed to the compressor in pieces of about this size.
constexpr size_t kXmlPiece = 1 << 16;

// A column width as the file stores it: the characters of the widest digit (7 pixels in
// the default font) plus the cell's padding (5 pixels), in 1/256 of a character.
double StoredWidth(double characters) {
    // For 10 characters: 70 pixels and 5 of padding make 75; 75 / 7 * 256 is 2742.86, cut to 2742,
    // and divided by 256 gives 10.7109375.
    const double pixels = std::floor(characters * 7 + 0.5) + 5;
    return std::floor(pixels / 7 * 256) / 256;
}

// The largest 64-bit value has 20 digits, so to_chars cannot run out of room. It writes no zero
// byte, which is why the end pointer bounds the append.
void AppendNumber(std::string& out, uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Appends text as XML character data: the markup characters as entities, and the control
// characters XML cannot carry (all below U+0020 but tab and line feed) as the sheet's own
// "_xHHHH_" escapes, which spreadsheet programs read back as the character.
void AppendXmlText(std::string& out, const std::string& text) {
    // run marks the first byte not yet copied, so plain stretches are appended in one go. For
    // "a<b" the loop copies "a", appends the entity and moves run to "b", which the append after
    // the loop takes. Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole.
    const char* run = text.data();
    const char* end = run + text.size();
    for (const char* c = run; c != end; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        const char* entity = nullptr;
        char escape[8];
        if (byte == '&') {
            entity = "&amp;";
        } else if (byte == '<') {
            entity = "&lt;";
        } else if (byte == '>') {
            entity = "&gt;";
        } else if (byte < 0x20 && byte != '\t' && byte != '\n') {
            // Byte 1 becomes "_x0001_": seven characters and the zero byte fill escape exactly.
            // Carriage return is escaped as well, since an XML parser would otherwise turn it into
            // a line feed.
            std::snprintf(escape, sizeof escape, "_x%04X_", byte);
            entity = escape;
        } else {
            continue;
        }
        out.append(run, c);
        out.append(entity);
        run = c + 1;
    }
    out.append(run, end);
}

// Decides only whether a cell asks for its outer spaces to be kept, so a character too many in
// this list costs one needless attribute and leaves the text the same.
int IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

int CWorkbookFile::Fail(const std::string& reason) {
    // A failure often passes through here twice, as when Drain fails inside Finish. Only the first
    // call sets the reason, with the zip file's own reason after a colon, so the cause nearest the
    // fault survives. The result 0 lets callers return the call itself.
    if (reason_.empty()) {
        reason_ = reason;
        if (!zip_.Reason().empty()) {
            reason_ += ": " + zip_.Reason();
        }
    }
    return 0;
}

int CWorkbookFile::Open(const std::string& path, const char* sheetName, const double* widths,
                        uint32_t columns) {
    return Begin(&path, nullptr, sheetName, widths, columns);
}

int CWorkbookFile::OpenStream(CDiskFile& stream, const char* sheetName, const double* widths,
                              uint32_t columns) {
    return Begin(nullptr, &stream, sheetName, widths, columns);
}

int CWorkbookFile::Begin(const std::string* path, CDiskFile* stream, const char* sheetName,
                         const double* widths, uint32_t columns) {
    // Checked before the zip file is opened, because opening empties an existing file: a bad sheet
    // leaves the file at path untouched. The name's length is counted in bytes, so a name with
    // multi-byte characters reaches the limit sooner.
    if (open_ || columns == 0 || columns > WB_MAX_COLUMNS || sheetName == nullptr ||
        *sheetName == 0 || std::strlen(sheetName) > 31 ||
        std::strpbrk(sheetName, "[]:*?/\\") != nullptr) {
        return Fail("the workbook was opened with a bad sheet");
    }
    columns_ = columns;
    std::string name;
    AppendXmlText(name, sheetName);
    const std::string workbook = std::string(kXmlDeclaration) + "<workbook xmlns=\"" +
                                 kMainNamespace + "\" xmlns:r=\"" + kRelationshipNamespace +
                                 "\"><bookViews><workbookView/></bookViews><sheets><sheet name=\"" +
                                 name + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    const std::string styles = std::string(kXmlDeclaration) + "<styleSheet xmlns=\"" +
                               kMainNamespace + "\">" + kStyles + "</styleSheet>";
    // The chain stops at the first call that fails. Its last call leaves the sheet's entry open,
    // and since the archive takes one entry at a time, all the other parts have to be written
    // before it.
    if (!(stream != nullptr ? zip_.OpenStream(*stream) : zip_.Open(*path)) ||
        !zip_.AddEntry("[Content_Types].xml", std::string(kXmlDeclaration) + kContentTypes) ||
        !zip_.AddEntry("_rels/.rels", std::string(kXmlDeclaration) + kPackageRelationships) ||
        !zip_.AddEntry("xl/workbook.xml", workbook) ||
        !zip_.AddEntry("xl/_rels/workbook.xml.rels",
                       std::string(kXmlDeclaration) + kWorkbookRelationships) ||
        !zip_.AddEntry("xl/styles.xml", styles) || !zip_.BeginEntry("xl/worksheets/sheet1.xml")) {
        return Fail("the workbook could not be started");
    }
    xml_.reserve(kXmlPiece * 2);
    xml_ = std::string(kXmlDeclaration) + "<worksheet xmlns=\"" + kMainNamespace + "\" xmlns:r=\"" +
           kRelationshipNamespace +
           "\"><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">"
           "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
           "<selection pane=\"bottomLeft\"/></sheetView></sheetViews>"
           "<sheetFormatPr defaultRowHeight=\"15\"/><cols>";
    // Columns count from 1 in the file and from 0 in widths, which must hold at least columns
    // values.
    for (uint32_t c = 0; c < columns; ++c) {
        char column[160];
        std::snprintf(column, sizeof column,
                      "<col min=\"%u\" max=\"%u\" width=\"%.10g\" style=\"%s\" customWidth=\"1\"/>",
                      c + 1, c + 1, StoredWidth(widths[c]), kTextStyle);
        xml_ += column;
    }
    xml_ += "</cols><sheetData>";
    // Set only once all the parts are out, so after a failed start WriteRow and Finish refuse to
    // run.
    open_ = 1;
    return 1;
}

int CWorkbookFile::Drain() {
    if (!zip_.Write(xml_.data(), xml_.size())) {
        // Part of the piece may already be in the archive, so the sheet cannot be continued;
        // closing it makes later calls fail at their first check.
        open_ = 0;
        return Fail("the workbook could not be written");
    }
    xml_.clear();
    return 1;
}

int CWorkbookFile::WriteRow(const std::string* cells, uint32_t count) {
    if (!open_) {
        return Fail("the workbook is not open");
    }
    // rows_ counts the rows already taken, header included: at 1,048,575 one more still fits, and
    // the next call is refused.
    if (rows_ >= WB_MAX_SHEET_ROWS) {
        return Fail("the sheet is full");
    }
    if (count > columns_) {
        return Fail("a row has more cells than the sheet has columns");
    }
    // Raised before use because sheet rows count from 1. The first call therefore writes row 1,
    // the one Begin froze as the header.
    ++rows_;
    xml_ += "<row r=\"";
    AppendNumber(xml_, rows_);
    xml_ += "\">";
    for (uint32_t c = 0; c < count; ++c) {
        const std::string& text = cells[c];
        if (text.empty()) {
            // No element is written, yet later cells keep their place because each carries its own
            // reference: "x", "", "y" in row 7 become A7 and C7.
            continue;
        }
        xml_ += "<c r=\"";
        // One letter is enough because count is at most columns_, which Begin holds to 26: c = 25
        // gives Z.
        xml_ += static_cast<char>('A' + c);
        AppendNumber(xml_, rows_);
        xml_ += "\" s=\"";
        xml_ += kTextStyle;
        xml_ += "\" t=\"inlineStr\"><is><t";
        // front and back need a text that is not empty, which the skip above ensures.
        if (IsXmlSpace(text.front()) || IsXmlSpace(text.back())) {
            xml_ += " xml:space=\"preserve\"";  // kept as typed, not trimmed by the reader
        }
        xml_ += '>';
        AppendXmlText(xml_, text);
        xml_ += "</t></is></c>";
    }
    xml_ += "</row>";
    // Draining happens only after a whole row, so a piece can exceed kXmlPiece by up to one row. A
    // result of 1 may mean only that the row was gathered; a full disk can show up at a later row
    // or in Finish.
    return xml_.size() < kXmlPiece ? 1 : Drain();
}

int CWorkbookFile::Finish() {
    if (!open_) {
        return Fail("the workbook is not open");
    }
    xml_ += kSheetTail;
    // The order matters: the tail must reach the compressor before the entry ends, and the entry
    // must end before the archive's directory can list its sizes.
    if (!Drain() || !zip_.EndEntry() || !zip_.Finish()) {
        open_ = 0;
        return Fail("the workbook could not be written");
    }
    open_ = 0;
    return 1;
}
