/*
 * Exports one day's table to an .xlsx workbook, either directly or on a worker thread. Binding
 * fixes the source, table and path; Write then opens the reader, exports, closes it and keeps the
 * exported row count, which HasNewRows later compares with a fresh count. The worker holds at most
 * one request: Request sets pending_, and Step turns that into writing_ and runs the workbook
 * outside the lock. These flags are shared under requestLock_, and changed_ wakes both the worker
 * and callers of WaitIdle.
 */
#include <chrono>
#include <cstdio>

#include "collector/core/data_source.h"
#include "collector/core/day_store.h"
#include "collector/core/workbook.h"

namespace {

void ReportLine(const CByteString& text) {
    std::fprintf(stderr, "Tarvex workbook: %s\n", text.Text());
}

}  // namespace

int CDayWorkbook::Bind(const char* dataSourceName, const char* tableName,
                       const char* workbookPath) {
    // The earlier binding is dropped before the check, so a refused Bind leaves no table and
    // EnsureOpen then fails instead of exporting the old one. Zeroing written_ makes the next
    // WriteIfChanged write.
    reader_.Close();
    written_ = 0;
    writtenRows_ = 0;
    dataSource_.Clear();
    table_.Clear();
    path_.Clear();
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
    path.AppendText("/");
    path.AppendString(tableName);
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
    return reader_.Open(dataSource_.Text(), failure_);
}

int CDayWorkbook::Write() {
    failure_.Clear();
    if (!EnsureOpen() ||
        !ExportTable(reader_, table_.Text(), EX_WORKBOOK, path_.Text(), report_, failure_)) {
        // Reconnect next time: the failure may have been the connection's.
        reader_.Close();
        CByteString line(path_);
        line.AppendText(" not written: ");
        line.AppendString(failure_);
        ReportLine(line);
        return 0;
    }
    // No connection stays open between writes: one held on would go on reading a database
    // file that was deleted or replaced meanwhile, when the day store has made it anew.
    reader_.Close();
    written_ = 1;
    writtenRows_ = report_.rows;
    CByteString changes;
    DescribeChanges(table_.Text(), report_, changes);
    if (changes.Length() > 0) {
        ReportLine(changes);
    }
    return 1;
}

int CDayWorkbook::HasNewRows() {
    if (!written_) {
        return 1;
    }
    uint64_t count = 0;
    CByteString failure;
    // A count that fails also gives 1, so Write runs, meets the trouble itself and reports it; the
    // reason found here stays local.
    if (!EnsureOpen() || !reader_.CountRows(table_.Text(), count, failure)) {
        reader_.Close();
        return 1;
    }
    // Any difference counts, fewer rows included: 120 written and 118 found gives 1. Rows changed
    // in place with the same total go unnoticed.
    return count != writtenRows_ ? 1 : 0;
}

int CDayWorkbook::WriteIfChanged() {
    if (HasNewRows()) {
        return Write();
    }
    reader_.Close();  // as after a write
    return 1;
}

CWorkbookWorker::CWorkbookWorker(CDayWorkbook& workbook) : workbook_(workbook) {}

CWorkbookWorker::~CWorkbookWorker() {
    Stop();
}

int CWorkbookWorker::Request(EWrite kind) {
    {
        std::lock_guard<std::mutex> hold(requestLock_);
        // One request at a time: a second is refused, not queued, even while the first is still
        // being written.
        if (pending_ || writing_) {
            return 0;
        }
        pending_ = 1;
        kind_ = kind;
        stopping_ = 0;
    }
    // pending_ is already set when the thread starts, so an early Step finds the request. A failed
    // start takes it back, or IsBusy would stay 1.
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
        // Stopping outranks a pending request, which Stop clears itself afterwards.
        if (stopping_) {
            return 0;
        }
        if (!pending_) {
            return 1;
        }
        // Both flags change under one hold of the lock, so IsBusy and WaitIdle see no idle gap
        // between waiting and writing.
        pending_ = 0;
        writing_ = 1;
        kind = kind_;
    }
    // The lock is not held while writing, so the owner can ask IsBusy meanwhile.
    if (kind == WW_WRITE_IF_CHANGED) {
        workbook_.WriteIfChanged();
    } else {
        workbook_.Write();
    }
    {
        std::lock_guard<std::mutex> hold(requestLock_);
        writing_ = 0;
        // Failed writes and unchanged tables are counted too.
        ++writesEnded_;
    }
    changed_.notify_all();
    return 1;
}
