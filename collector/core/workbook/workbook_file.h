// CWorkbookFile: a workbook of one sheet, written as its rows come. The package's fixed
// parts go first; then each row goes as XML straight into the compressed sheet entry, so a
// sheet of any length takes the same little memory and no temporary file. Every cell is a
// text cell (inline text, the text number format "@", which the columns carry too, so a
// value typed into the sheet later stays text as well). One thread at a time uses a file.
#pragma once

#include <cstdint>
#include <string>

#include "collector/core/workbook/workbook_zip.h"

// The most rows a sheet holds, its header row included.
constexpr uint64_t WB_MAX_SHEET_ROWS = 1048576;
// The most columns this writer lays out (A to Z).
constexpr uint32_t WB_MAX_COLUMNS = 26;

class CWorkbookFile {
  public:
    CWorkbookFile() = default;
    CWorkbookFile(const CWorkbookFile&) = delete;
    CWorkbookFile& operator=(const CWorkbookFile&) = delete;

    // Starts the workbook in path (an existing file, emptied) with one sheet named sheetName
    // (at most 31 characters, none of []:*?/\) whose columns are widths[0..columns) wide, in
    // characters, with the first row frozen as the header. 1 on success; 0 with Reason.
    int Open(const std::string& path, const char* sheetName, const double* widths,
             uint32_t columns);
    // The same into stream, open for writing and the caller's (see CZipFile::OpenStream).
    int OpenStream(CDiskFile& stream, const char* sheetName, const double* widths,
                   uint32_t columns);
    // Appends the next row: cells[0..count) for columns A onwards, count at most the columns
    // given to Open. Each text must be valid UTF-8 without a zero byte (MakeCellText gives
    // such); its XML form is this writer's business. An empty text leaves its cell empty.
    // 1 on success; 0 with Reason when the sheet is full or the file cannot be written.
    int WriteRow(const std::string* cells, uint32_t count);
    // Ends the sheet and the package and closes the file (not a stream; not forced onto the
    // disk). 1 on success; 0 with Reason.
    int Finish();

    uint64_t Rows() const { return rows_; }
    const std::string& Reason() const { return reason_; }
    // The FE_ code of a failure of the file; FE_GENERIC for any other failure.
    int LastError() const { return zip_.LastError(); }

  private:
    int Fail(const std::string& reason);
    // Open and OpenStream: the zip file opened on path or stream (the other is null), then
    // the package's fixed parts and the sheet's start.
    int Begin(const std::string* path, CDiskFile* stream, const char* sheetName,
              const double* widths, uint32_t columns);
    // Hands the gathered XML to the sheet entry.
    int Drain();

    CZipFile zip_;
    std::string xml_;  // the sheet's XML on its way to the compressor
    uint32_t columns_ = 0;
    uint64_t rows_ = 0;
    int open_ = 0;
    std::string reason_;
};
