// The day's table as a file: ExportTable writes a workbook (one sheet named like the
// table, a header row item1..item8, every row as text cells in stored order) or a CSV
// file, into a temporary file in the target's folder renamed over the target, so a reader
// never sees half a file. CDayWorkbook keeps the collector's Tarvex_Data/TAB<day>.xlsx
// current. Both read over a connection of their own; one thread at a time uses each.
#pragma once

#include <cstdint>

#include "collector/core/table_reader.h"
#include "foundation/byte_string.h"

enum {
    EX_WORKBOOK = 0,
    EX_CSV = 1,
};

// The most data rows one sheet takes (a sheet holds 1,048,576 rows, the header included).
constexpr uint64_t EX_MAX_SHEET_ROWS = 1048575;

// What one export wrote. A workbook cell whose text had to change to fit the format
// (see MakeCellText) is counted; the database keeps the item whole, and CSV never changes
// a byte.
struct SExportReport {
    uint64_t rows = 0;
    uint64_t cellsRepaired = 0;
    uint64_t cellsCut = 0;
    uint64_t firstChangedRow = 0;     // data row, from 1; 0 when nothing changed
    uint32_t firstChangedColumn = 0;  // 1 to 8
};

// Writes every row of tableName, read through reader (open), to outputPath in form
// (EX_WORKBOOK or EX_CSV). 1 when the file is in place with report filled. 0 with one
// line of reason in failure when the name is not a day table name, the table is missing
// ("no table ..."), it cannot be read, it has more rows than a sheet takes, or the file
// cannot be written (missing or read-only folder, disk full): an earlier file at
// outputPath is then left as it was and no temporary file is left behind.
int ExportTable(CTableReader& reader, const char* tableName, int form, const char* outputPath,
                SExportReport& report, CByteString& failure);

// One line telling which cells changed on the way into the workbook; empty when none did.
void DescribeChanges(const char* tableName, const SExportReport& report, CByteString& line);

class CDayWorkbook {
public:
    CDayWorkbook() = default;
    CDayWorkbook(const CDayWorkbook&) = delete;
    CDayWorkbook& operator=(const CDayWorkbook&) = delete;

    // Sets what is written where; nothing is opened yet. 1 when tableName is a day table
    // name; 0 otherwise (the workbook then stays unbound and every write fails).
    int Bind(const char* dataSourceName, const char* tableName, const char* workbookPath);
    // The running collector's workbook: data source "Tarvex_Data", theTableName, and
    // <executableFolder>/Tarvex_Data/<theTableName>.xlsx. REQUIRES: OpenDayStore gave 1.
    int BindToDayStore(const CByteString& executableFolder);

    // Writes the workbook from the whole table. 1 when written (a line on standard error
    // when cells had to change); 0 with one line on standard error and the reason in
    // LastFailure. A failure changes nothing for the collector: rows go on being stored
    // and the next write starts afresh.
    int Write();
    // 1 when the table holds rows that the last successful Write did not (or nothing was
    // written yet, or the table cannot be counted, so that the write tells why); 0 when
    // the workbook is current.
    int HasNewRows();
    // Write when HasNewRows, for the 60-second timer: 1 when current or written, 0 when a
    // needed write failed.
    int WriteIfChanged();

    const CByteString& WorkbookPath() const { return path_; }
    const SExportReport& LastReport() const { return report_; }
    const CByteString& LastFailure() const { return failure_; }

private:
    int EnsureOpen();

    CTableReader reader_;  // its own connection, reopened after a failure
    CByteString dataSource_;
    CByteString table_;
    CByteString path_;
    int written_ = 0;           // a Write has succeeded
    uint64_t writtenRows_ = 0;  // rows in the last written workbook
    SExportReport report_;
    CByteString failure_;
};
