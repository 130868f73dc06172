// The day's table as a file: ExportTable writes a workbook (one sheet named like the
// table, a header row of the names of the columns the table has, every row as text cells in
// stored order) or a CSV file, into a temporary file in the target's folder renamed over the
// target, so a reader never sees half a file; ExportTableToStream writes either form into a
// stream (standard output). The table is read through the caller's reader, streaming, so
// memory does not grow with the day. The day's own workbook, kept current, is
// day_workbook.h's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "collector/core/store/table_reader.h"
#include "collector/core/workbook/workbook_file.h"
#include "foundation/byte_string.h"
#include "foundation/disk_file.h"
#include "foundation/worker_thread.h"

// The forms of ExportTable. The CSV form keeps a spreadsheet program from taking a cell for
// a formula: a cell that starts with '=', '+', '-', '@', TAB or CR gets a leading "'"
// (AppendCsvField); EX_CSV_RAW writes every cell as stored.
enum {
    EX_WORKBOOK = 0,
    EX_CSV = 1,
    EX_CSV_RAW = 2,
};

// The most data rows one sheet takes (a sheet holds 1,048,576 rows, the header included).
constexpr uint64_t EX_MAX_SHEET_ROWS = WB_MAX_SHEET_ROWS - 1;

// How an export may be cut short: by another thread counting *abandons up (it then differs
// from abandonsAtStart), or by the clock passing deadline. Looked at before every row; an
// export cut short fails with a reason that begins "abandoned" and leaves no file behind.
struct SExportBounds {
    const std::atomic<int>* abandons = nullptr;  // not owned; null: no one abandons it
    int abandonsAtStart = 0;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// What one export wrote. A workbook cell whose text had to change to fit the format
// (see MakeCellText) is counted; the database keeps the item whole, and CSV never changes
// a byte.
struct SExportReport {
    uint64_t rows = 0;
    // The workbook form counts the table's rows before reading it, and reads nothing when
    // they are more than a sheet holds; 0 when not counted.
    uint64_t tableRows = 0;
    uint64_t cellsRepaired = 0;
    uint64_t cellsCut = 0;
    uint64_t firstChangedRow = 0;     // data row, from 1; 0 when nothing changed
    uint32_t firstChangedColumn = 0;  // from 1: its place in DT_COLUMNS, plus 1
};

// Writes every row of tableName, read through reader (open), to outputPath in form
// (EX_WORKBOOK, EX_CSV or EX_CSV_RAW). 1 when the file is in place with report filled. 0
// with one line of reason in failure when the name is not a day table name, the table is
// missing ("no table ..."), it cannot be read, it has more rows than a sheet takes (the
// workbook form; report.tableRows tells), the bounds cut it short, or the file cannot be
// written (missing or read-only folder, disk full): an earlier file at outputPath is then
// left as it was and no temporary file is left behind. An outputPath that names anything
// but a regular file (a folder, a device, a FIFO, a socket, a symbolic link) is refused
// before the table is read, and left as it is.
int ExportTable(CTableReader& reader, const char* tableName, int form, const char* outputPath,
                SExportReport& report, CByteString& failure,
                const SExportBounds& bounds = SExportBounds());
// The same into stream, open for writing (standard output, a pipe), front to back: no
// temporary file, nothing forced onto the disk, and the stream left open. A failure after
// the first bytes leaves them written: the result 0 tells the reader the rest is missing.
int ExportTableToStream(CTableReader& reader, const char* tableName, int form, CDiskFile& stream,
                        SExportReport& report, CByteString& failure,
                        const SExportBounds& bounds = SExportBounds());

// Where ExportCsvToOutput writes: the bytes in order, as they come.
class IExportOutput {
  public:
    virtual ~IExportOutput() = default;
    // 1 when all length bytes were taken; 0 ends the export as a failed write.
    virtual int WriteBytes(const char* data, size_t length) = 0;
};
// A CSV form (EX_CSV or EX_CSV_RAW) into output, exactly the bytes ExportTableToStream
// writes. 1 or 0 as ExportTableToStream; the workbook form is refused.
int ExportCsvToOutput(CTableReader& reader, const char* tableName, int form,
                      IExportOutput& output, SExportReport& report, CByteString& failure,
                      const SExportBounds& bounds = SExportBounds());

// One line telling which cells changed on the way into the workbook; empty when none did.
void DescribeChanges(const char* tableName, const SExportReport& report, CByteString& line);
