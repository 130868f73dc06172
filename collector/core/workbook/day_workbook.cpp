/*
 * Keeps one day table's workbook file in step with the database. A bound CDayWorkbook compares the
 * table's row count with the count it last wrote, exports the table through ExportTable when they
 * differ, and spaces refreshes by how long the last write took. CWorkbookWorker runs those calls
 * on its own thread, taking one request at a time from a single waiting slot guarded by
 * requestLock_. Binding has to come before any write, since an unbound workbook has no table to
 * open.
 */
#include "collector/core/workbook/day_workbook.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "collector/core/store/data_source.h"
#include "collector/core/store/day_store.h"
#include "foundation/log_line.h"
#include "foundation/module_path.h"

namespace {

void ReportLine(const CByteString& text) {
    WriteLogFormat("Tarvex workbook: %s\n", text.Text());
}

}  // namespace

// The old names are cleared before the new ones are checked, so a refused bind leaves table_ empty
// and EnsureOpen then fails instead of writing the previous day's file.
int CDayWorkbook::Bind(const char* dataSourceName, const char* tableName, const char* workbookPath,
                       uint32_t fetchRows) {
    reader_.Close();
    written_ = 0;
    writtenRows_ = 0;
    tooLarge_ = 0;
    dataSource_.Clear();
    table_.Clear();
    path_.Clear();
    fetchRows_ = fetchRows;
    // A duration of zero leaves just the minimum wait, so the first refresh after a bind is not
    // due at once.
    Pace(std::chrono::steady_clock::duration::zero());
    if (!IsDayTableName(tableName) || dataSourceName == nullptr || workbookPath == nullptr) {
        return 0;
    }
    dataSource_.AppendText(dataSourceName);
    table_.AppendText(tableName);
    path_.AppendText(workbookPath);
    return 1;
}

int CDayWorkbook::BindToDay(const CByteString& executableFolder, const CByteString& tableName) {
    CByteString path;
    MakeDataFolder(executableFolder, path);
    CModulePath::AppendName(path, tableName.Text());
    path.AppendText(".xlsx");
    return Bind(DS_NAME, tableName.Text(), path.Text());
}

int CDayWorkbook::BindToDayStore(const CByteString& executableFolder) {
    return BindToDay(executableFolder, theTableName);
}

int CDayWorkbook::EnsureOpen() {
    if (reader_.IsOpen()) {
        return 1;
    }
    if (table_.Length() == 0) {
        failure_ = "the workbook is not bound to a table";
        return 0;
    }
    return reader_.Open(dataSource_.Text(), failure_, fetchRows_);
}

// With factor 10 and minimum 5000 ms, a write of 2000 ms gives a wait of 20000 ms, while one of
// 100 ms gives 1000 ms and is raised to 5000 ms.
std::chrono::milliseconds RefreshWait(std::chrono::milliseconds lastWrite, int factor,
                                      std::chrono::milliseconds minimum) {
    return std::max(minimum, lastWrite * factor);
}

int64_t CDayWorkbook::NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CDayWorkbook::SetPace(int factor, std::chrono::milliseconds minimum) {
    paceFactor_ = factor;
    paceMinimum_ = minimum;
    Pace(std::chrono::steady_clock::duration::zero());
}

// Rounds up to whole milliseconds, so a write of 1.2 ms counts as 2. The wait runs from this call
// on the steady clock, which changes to the system time do not move.
void CDayWorkbook::Pace(std::chrono::steady_clock::duration duration) {
    const auto wait = RefreshWait(std::chrono::ceil<std::chrono::milliseconds>(duration),
                                  paceFactor_, paceMinimum_);
    nextRefreshNs_ = NowNs() + std::chrono::nanoseconds(wait).count();
}

int CDayWorkbook::RefreshDue() const {
    return NowNs() >= nextRefreshNs_.load() ? 1 : 0;
}

int CDayWorkbook::Write(std::chrono::steady_clock::time_point deadline) {
    failure_.Clear();
    report_ = SExportReport();
    if (tooLarge_) {
        failure_ = "the table has more rows than a sheet holds";
        return 0;  // said once already
    }
    SExportBounds bounds;
    bounds.abandons = &abandons_;
    // The export compares the counter with this starting value at each row, so a change made after
    // this point stops it.
    bounds.abandonsAtStart = abandons_.load();
    bounds.deadline = deadline;
    const auto start = std::chrono::steady_clock::now();
    const int written = EnsureOpen() && ExportTable(reader_, table_.Text(), EX_WORKBOOK,
                                                    path_.Text(), report_, failure_, bounds);
    const auto took = std::chrono::steady_clock::now() - start;
    lastWriteDuration_ = std::chrono::duration_cast<std::chrono::milliseconds>(took);
    // Failed writes set the pace too, so a slow failure is not retried sooner than a slow success.
    Pace(took);
    if (!written) {
        // Reconnect next time: the failure may have been the connection's.
        reader_.Close();
        if (report_.tableRows > EX_MAX_SHEET_ROWS) {
            tooLarge_ = 1;
            CByteString line(table_);
            line.AppendText(" has more rows than a sheet holds; the workbook ");
            line.AppendString(path_);
            line.AppendText(
                " stays as it was last written and is not read again for this day "
                "(tarvex-export --csv --day ");
            // Skips the first three characters of the table name, leaving the part that the --day
            // option is given.
            line.AppendText(table_.Text() + 3);
            line.AppendText(" writes the whole day)");
            ReportLine(line);
            SetTrouble(failure_);
            return 0;
        }
        // Neither reports nor touches the trouble text, so an earlier trouble stays visible.
        if (bounds.abandons->load() != bounds.abandonsAtStart) {
            return 0;  // called off by the owner, who knows why
        }
        CByteString line(path_);
        line.AppendText(" not written: ");
        line.AppendString(failure_);
        if (std::chrono::steady_clock::now() >= deadline) {
            line.AppendText("; the last complete workbook stays");
        }
        ReportLine(line);
        SetTrouble(failure_);
        return 0;
    }
    // No connection stays open between writes: one held on would go on reading a database
    // file that was deleted or replaced meanwhile, when the day store has made it anew.
    reader_.Close();
    written_ = 1;
    // Takes the rows that reached the file, not the count made before reading, so rows added
    // between the two are not taken for new ones next time.
    writtenRows_ = report_.rows;
    SetTrouble(CByteString());
    CByteString changes;
    DescribeChanges(table_.Text(), report_, changes);
    if (changes.Length() > 0) {
        ReportLine(changes);
    }
    return 1;
}

int CDayWorkbook::Trouble(CByteString& text) const {
    std::lock_guard<std::mutex> hold(troubleLock_);
    text = trouble_;
    return trouble_.Length() > 0 ? 1 : 0;
}

// An empty failure clears the trouble. The text is built before locking, so a caller of Trouble
// waits just for the assignment.
void CDayWorkbook::SetTrouble(const CByteString& failure) {
    CByteString text;
    if (failure.Length() > 0) {
        text.AppendText(WB_NOT_WRITTEN);
        text.AppendString(failure);
    }
    std::lock_guard<std::mutex> hold(troubleLock_);
    trouble_ = text;
}

// With 500 rows written, a count of 512 gives 1 and a count of 500 gives 0. A failed open or count
// also gives 1, so that Write runs and reports the reason itself.
int CDayWorkbook::HasNewRows() {
    if (tooLarge_) {
        return 0;  // never read for the workbook again
    }
    if (!written_) {
        return 1;
    }
    uint64_t count = 0;
    CByteString failure;
    if (!EnsureOpen() || !reader_.CountRows(table_.Text(), count, failure)) {
        reader_.Close();
        return 1;
    }
    return count != writtenRows_ ? 1 : 0;
}

// Returns 1 when there was nothing to write, so success does not mean that a file was made.
int CDayWorkbook::WriteIfChanged(std::chrono::steady_clock::time_point deadline) {
    if (HasNewRows()) {
        return Write(deadline);
    }
    reader_.Close();  // as after a write
    return 1;
}

int CDayWorkbook::Refresh() {
    if (!RefreshDue()) {
        return 1;
    }
    // A write that follows sets the pace again from its own duration.
    Pace(std::chrono::steady_clock::duration::zero());  // looked: not again within the minimum
    return WriteIfChanged();
}

CWorkbookWorker::CWorkbookWorker(CDayWorkbook& workbook) : workbook_(workbook) {}

CWorkbookWorker::~CWorkbookWorker() {
    // Has to happen here, while the members and the Step override that the thread uses still
    // exist.
    Stop();
}

int CWorkbookWorker::Request(EWrite kind) {
    {
        std::lock_guard<std::mutex> hold(requestLock_);
        if (pending_) {
            // A waiting write refuses any new request, and a waiting refresh refuses another
            // refresh. During a write the slot is already empty, so one more request can queue
            // behind it.
            if (kind_ != WW_REFRESH || kind == WW_REFRESH) {
                return 0;
            }
            kind_ = kind;  // a waiting refresh gives way to a write that was asked for
            return 1;
        }
        pending_ = 1;
        kind_ = kind;
        stopping_ = 0;
    }
    // Called without the lock, which Step takes itself. If no thread starts, the slot is emptied
    // again, or IsBusy would stay 1.
    if (!IsRunning() && !Start()) {
        std::lock_guard<std::mutex> hold(requestLock_);
        pending_ = 0;
        return 0;
    }
    changed_.notify_all();
    return 1;
}

int CWorkbookWorker::IsBusy() {
    std::lock_guard<std::mutex> hold(requestLock_);
    return pending_ || writing_ ? 1 : 0;
}

int CWorkbookWorker::WaitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> hold(requestLock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                             [this] { return !pending_ && !writing_; })
               ? 1
               : 0;
}

// stopping_ is set under the lock before the wake-up, so a waiting Step cannot miss it.
int CWorkbookWorker::Stop() {
    {
        std::lock_guard<std::mutex> hold(requestLock_);
        stopping_ = 1;
    }
    changed_.notify_all();
    CWorkerThread::Stop();  // a write in progress ends first
    {
        std::lock_guard<std::mutex> hold(requestLock_);
        pending_ = 0;  // a write that never began is dropped
    }
    changed_.notify_all();
    return 1;
}

// Counts finished requests, including refreshes that found nothing to write.
uint64_t CWorkbookWorker::WritesEnded() {
    std::lock_guard<std::mutex> hold(requestLock_);
    return writesEnded_;
}

int CWorkbookWorker::Step() {
    EWrite kind = WW_WRITE;
    {
        std::unique_lock<std::mutex> hold(requestLock_);
        changed_.wait_for(hold, std::chrono::milliseconds(WW_IDLE_POLL_MS),
                          [this] { return pending_ || stopping_; });
        // Checked before pending_, so stopping wins over a waiting request.
        if (stopping_) {
            return 0;
        }
        if (!pending_) {
            return 1;
        }
        // Both flags change under one lock, so IsBusy and WaitIdle never see an idle moment
        // between taking a request and writing.
        pending_ = 0;
        writing_ = 1;
        kind = kind_;
    }
    // The lock is not held while writing, so the owner can ask IsBusy meanwhile.
    if (kind == WW_REFRESH) {
        workbook_.Refresh();
    } else if (kind == WW_WRITE_IF_CHANGED) {
        workbook_.WriteIfChanged();
    } else {
        workbook_.Write();
    }
    {
        std::lock_guard<std::mutex> hold(requestLock_);
        writing_ = 0;
        ++writesEnded_;
    }
    changed_.notify_all();
    return 1;
}
