// The day's table as a file: ExportTable writes a workbook (one sheet named like the
// table, a header row of the names of the columns the table has, every row as text cells in
// stored order) or a CSV file, into a temporary file in the target's folder renamed over the
// target, so a reader never sees half a file. CDayWorkbook keeps the collector's
// Tarvex_Data/TAB<day>.xlsx current; CWorkbookWorker runs its writes off the window's thread. Both
// read over a connection of their own; one thread at a time uses each (see CWorkbookWorker).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "collector/core/table_reader.h"
#include "foundation/byte_string.h"
#include "foundation/worker_thread.h"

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
    uint32_t firstChangedColumn = 0;  // from 1, in table order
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
    // A day's workbook of the running collector: data source "Tarvex_Data", tableName,
    // and <executableFolder>/Tarvex_Data/<tableName>.xlsx. 1 as Bind.
    int BindToDay(const CByteString& executableFolder, const CByteString& tableName);
    // The same for theTableName. REQUIRES: OpenDayStore gave 1.
    int BindToDayStore(const CByteString& executableFolder);
    // Ends the workbook's own database connection, so the day store can be closed; the
    // next write opens it again.
    void Close() { reader_.Close(); }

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

    CTableReader reader_;  // its own connection, open only while a write or a count runs
    CByteString dataSource_;
    CByteString table_;
    CByteString path_;
    int written_ = 0;           // a Write has succeeded
    uint64_t writtenRows_ = 0;  // rows in the last written workbook
    SExportReport report_;
    CByteString failure_;
};

// Runs the writes of one CDayWorkbook on a worker of its own, so the window's thread never
// waits for one (100,000 rows take about a second and a half). One write at a time: a
// request while one is pending or running is refused, and the caller skips that turn.
// Request, WaitIdle and Stop belong to the owner's thread. The workbook is the worker's
// from a Request until the write has ended (IsBusy 0, WaitIdle or Stop returned); the
// owner leaves it alone meanwhile.
class CWorkbookWorker : public CWorkerThread {
  public:
    enum EWrite { WW_WRITE = 0, WW_WRITE_IF_CHANGED = 1 };
    // How long the worker waits for a request before it looks at its state again.
    static constexpr int WW_IDLE_POLL_MS = 250;

    explicit CWorkbookWorker(CDayWorkbook& workbook);  // not owned; outlives the worker
    ~CWorkbookWorker() override;                       // Stop

    // Hands the worker one write (Write, or WriteIfChanged), starting the worker when it
    // does not run. 1 when handed over; 0 when a write is still pending or running, or no
    // thread could be made (nothing changes then). A failed write is one line on standard
    // error from the workbook and changes nothing else.
    int Request(EWrite kind);
    // 1 while a write is pending or running. Any thread.
    int IsBusy();
    // Waits up to timeoutMs for the write in progress. 1 when none is left; 0 after the
    // time-out.
    int WaitIdle(int timeoutMs);
    // Lets a running write finish, drops one not yet begun, and ends the worker; a later
    // Request starts it again. Always 1.
    int Stop() override;
    // Writes ended since construction (either kind, either result). Any thread.
    uint64_t WritesEnded();

    int Step() override;  // the worker's loop; not for callers

  private:
    CDayWorkbook& workbook_;
    std::mutex requestLock_;
    std::condition_variable changed_;
    int pending_ = 0;           // guarded by requestLock_: a write waits for the worker
    EWrite kind_ = WW_WRITE;    // guarded by requestLock_: the kind of that write
    int writing_ = 0;           // guarded by requestLock_: a write runs now
    int stopping_ = 0;          // guarded by requestLock_
    uint64_t writesEnded_ = 0;  // guarded by requestLock_
};
