// The day's table as a file: ExportTable writes a workbook (one sheet named like the
// table, a header row of the names of the columns the table has, every row as text cells in
// stored order) or a CSV file, into a temporary file in the target's folder renamed over the
// target, so a reader never sees half a file; ExportTableToStream writes either form into a
// stream (standard output). CDayWorkbook keeps the collector's Tarvex_Data/TAB<day>.xlsx
// current at a pace that keeps its cost bounded; CWorkbookWorker runs its writes off the
// owner's thread. Both read over a connection of their own, streaming, so memory does not
// grow with the day; one thread at a time uses each (see CWorkbookWorker), except where a
// member says "any thread".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "collector/core/table_reader.h"
#include "collector/core/workbook_file.h"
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

// The pace of the day workbook's background refreshes: the next one comes no sooner than
// WB_REFRESH_FACTOR times the last write's duration after that write ended, and never
// sooner than WB_REFRESH_MIN_SECONDS (the timer's minute), so writing takes at most about a
// tenth of a core whatever the day's size.
constexpr int WB_REFRESH_FACTOR = 10;
constexpr int WB_REFRESH_MIN_SECONDS = 60;
// The most a program's last write of the workbook may take before it is abandoned (the last
// complete workbook stays): well inside the 30 seconds systemd gives the service to stop
// (TimeoutStopSec), with room for the stop before it and the closing after it.
constexpr int WB_FINAL_WRITE_SECONDS = 20;
// What the window's status line says while the day's workbook cannot be written, before
// the reason.
constexpr const char* WB_NOT_WRITTEN = "workbook not written: ";

// How long after a write that took lastWrite the next background refresh waits: factor
// times lastWrite, and never less than minimum.
std::chrono::milliseconds RefreshWait(
    std::chrono::milliseconds lastWrite, int factor = WB_REFRESH_FACTOR,
    std::chrono::milliseconds minimum = std::chrono::seconds(WB_REFRESH_MIN_SECONDS));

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

class CDayWorkbook {
  public:
    CDayWorkbook() = default;
    CDayWorkbook(const CDayWorkbook&) = delete;
    CDayWorkbook& operator=(const CDayWorkbook&) = delete;

    // Sets what is written where; nothing is opened yet. The reader fetches fetchRows rows
    // at a time where the driver takes a count. The pace starts afresh: the first refresh
    // is due a minute from now. 1 when tableName is a day table name; 0 otherwise (the
    // workbook then stays unbound and every write fails).
    int Bind(const char* dataSourceName, const char* tableName, const char* workbookPath,
             uint32_t fetchRows = DS_READER_FETCH_ROWS);
    // A day's workbook of the running collector: data source "Tarvex_Data", tableName,
    // and <executableFolder>/Tarvex_Data/<tableName>.xlsx. 1 as Bind.
    int BindToDay(const CByteString& executableFolder, const CByteString& tableName);
    // The same for theTableName. REQUIRES: OpenDayStore gave 1.
    int BindToDayStore(const CByteString& executableFolder);
    // Ends the workbook's own database connection, so the day store can be closed; the
    // next write opens it again.
    void Close() { reader_.Close(); }

    // Writes the workbook from the whole table, giving up at deadline. 1 when written (a
    // line in the log when cells had to change); 0 with the reason in LastFailure
    // and one line in the log, except for a write that Abandon ended (no line). A
    // table with more rows than a sheet holds is said once, in one line that names the CSV
    // export, and is never read for the workbook again (until the next Bind): later writes
    // give 0 at once, quietly. A failure changes nothing for the collector: rows go on
    // being stored and the next write starts afresh.
    int Write(std::chrono::steady_clock::time_point deadline =
                  std::chrono::steady_clock::time_point::max());
    // 1 when the table holds rows that the last successful Write did not (or nothing was
    // written yet, or the table cannot be counted, so that the write tells why); 0 when
    // the workbook is current, or the table is too large for a sheet.
    int HasNewRows();
    // Write when HasNewRows: 1 when current or written, 0 when a needed write failed.
    int WriteIfChanged(std::chrono::steady_clock::time_point deadline =
                           std::chrono::steady_clock::time_point::max());
    // The background refresh: when the pace allows (RefreshDue), WriteIfChanged, and the
    // next refresh is due no sooner than the pace's minimum from now even when nothing was
    // written; otherwise nothing. 1 or 0 as WriteIfChanged.
    int Refresh();
    // 1 when the pace allows the next background refresh now: RefreshWait after the last
    // write ended (after Bind, the minimum). Any thread.
    int RefreshDue() const;
    // The pace's factor and minimum (WB_REFRESH_FACTOR and WB_REFRESH_MIN_SECONDS unless
    // set; tests shorten them). Takes effect from the next write. REQUIRES: no write runs.
    void SetPace(int factor, std::chrono::milliseconds minimum);
    // Ends the write in progress at its next row, as a failure without a line; writes
    // begun later are not affected. Any thread.
    void Abandon() { abandons_.fetch_add(1); }
    // 1 once the table was found too large for a sheet. Any thread.
    int IsTooLarge() const { return tooLarge_.load(); }

    const CByteString& WorkbookPath() const { return path_; }
    const SExportReport& LastReport() const { return report_; }
    const CByteString& LastFailure() const { return failure_; }
    // 1 with text set to "workbook not written: <reason>" while the last write that ended
    // failed (one that Abandon ended does not count); 0 once a write has succeeded, or
    // before any failed. Any thread.
    int Trouble(CByteString& text) const;
    // How long the last write took, whatever its result; 0 before the first.
    std::chrono::milliseconds LastWriteDuration() const { return lastWriteDuration_; }

  private:
    int EnsureOpen();
    // What Trouble tells: failure's reason, or nothing when failure is empty.
    void SetTrouble(const CByteString& failure);
    // Sets when the next refresh is due after a write that took duration and ended now.
    void Pace(std::chrono::steady_clock::duration duration);
    static int64_t NowNs();

    CTableReader reader_;  // its own connection, open only while a write or a count runs
    CByteString dataSource_;
    CByteString table_;
    CByteString path_;
    uint32_t fetchRows_ = DS_READER_FETCH_ROWS;
    int written_ = 0;           // a Write has succeeded
    uint64_t writtenRows_ = 0;  // rows in the last written workbook
    SExportReport report_;
    CByteString failure_;
    mutable std::mutex troubleLock_;
    CByteString trouble_;  // guarded by troubleLock_
    std::chrono::milliseconds lastWriteDuration_{0};
    int paceFactor_ = WB_REFRESH_FACTOR;
    std::chrono::milliseconds paceMinimum_{std::chrono::seconds(WB_REFRESH_MIN_SECONDS)};
    std::atomic<int64_t> nextRefreshNs_{0};  // steady clock, when the next refresh is due
    std::atomic<int> tooLarge_{0};
    std::atomic<int> abandons_{0};  // Abandon calls; a write ends when the count moves
};

// Runs the writes of one CDayWorkbook on a worker of its own, so the owner's thread never
// waits for one (a million rows take a few seconds). One write at a time, and at most one
// waiting: a request while one is waiting is refused (the caller skips that turn), except
// that a waiting refresh gives way to a write; one while a write runs waits for it. Request,
// WaitIdle and Stop belong to the owner's thread. The workbook is the worker's from a Request until
// the write has ended (IsBusy 0, WaitIdle or Stop returned); meanwhile the owner calls only its
// "any thread" members.
class CWorkbookWorker : public CWorkerThread {
  public:
    // Write, WriteIfChanged, or Refresh (which also waits for the pace).
    enum EWrite { WW_WRITE = 0, WW_WRITE_IF_CHANGED = 1, WW_REFRESH = 2 };
    // How long the worker waits for a request before it looks at its state again.
    static constexpr int WW_IDLE_POLL_MS = 250;

    explicit CWorkbookWorker(CDayWorkbook& workbook);  // not owned; outlives the worker
    ~CWorkbookWorker() override;                       // Stop

    // Hands the worker one write of kind, starting the worker when it does not run; it
    // begins when the write in progress (if any) has ended. 1 when handed over (or when it
    // took the place of a waiting WW_REFRESH); 0 when a write is waiting already, or no
    // thread could be made (nothing changes then). A failed write is one line on standard
    // error from the workbook and changes nothing else.
    int Request(EWrite kind);
    // 1 while a write is pending or running. Any thread.
    int IsBusy();
    // Waits up to timeoutMs for the write in progress. 1 when none is left; 0 after the
    // time-out.
    int WaitIdle(int timeoutMs);
    // Lets a running write finish (the owner may Abandon it first), drops one not yet
    // begun, and ends the worker; a later Request starts it again. Always 1.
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
