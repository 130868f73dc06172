#include "collector/core/row_writer.h"

#include <chrono>
#include <vector>

namespace {
// The writer wakes at least this often, so Stop never waits on an idle wait.
constexpr auto kIdleWait = std::chrono::milliseconds(200);
}  // namespace

CRowWriter::CRowWriter(uint32_t maxBatch) : inserter_(maxBatch) {}

CRowWriter::~CRowWriter() {
    Stop();
}

int CRowWriter::StartWriting(CDatabase* database, const char* tableName, int receivedAt) {
    if (IsRunning() || database == nullptr || tableName == nullptr) {
        return 0;
    }
    database_ = database;
    tableName_.Clear();
    tableName_.AppendText(tableName);
    receivedAt_ = receivedAt ? 1 : 0;
    rowsCommitted_.store(0);
    batches_.store(0);
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        accepting_ = true;
    }
    if (!Start()) {
        std::lock_guard<std::mutex> hold(queueLock_);
        accepting_ = false;
        return 0;
    }
    return 1;
}

int CRowWriter::Stop() {
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        accepting_ = false;
    }
    queueReady_.notify_all();
    CWorkerThread::Stop();
    // The writer has ended: what is still queued will never be written.
    std::deque<SPendingRow*> left;
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        left.swap(queue_);
    }
    const CByteString failure("the collector is stopping");
    for (SPendingRow* row : left) {
        const int result = 0;
        Finish(&row, &result, 1, failure);
    }
    inserter_.Release();
    return 1;
}

int CRowWriter::StoreRow(const SRecordItems& items, CByteString& failure) {
    SPendingRow row;
    ConvertRowText(items, row.text);
    if (receivedAt_ && items.receivedAt != std::chrono::system_clock::time_point()) {
        FormatReceivedAt(items.receivedAt, row.text.item[DT_RECEIVED_AT]);
    }
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        if (!accepting_) {
            failure.Clear();
            failure.AppendText("the row writer is not running");
            return 0;
        }
        queue_.push_back(&row);
    }
    queueReady_.notify_one();
    // Every queued row is released, by the writer or by Stop, so this wait ends.
    row.done.acquire();
    for (SPendingRow* next : row.wake) {
        if (next != nullptr) {
            next->done.release();
        }
    }
    failure = row.failure;
    return row.result;
}

void CRowWriter::Finish(SPendingRow* const* rows, const int* results, uint32_t count,
                        const CByteString& failure) {
    if (count == 0) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        rows[i]->result = results[i];
        if (!results[i]) {
            rows[i]->failure = failure;
        }
        for (uint32_t k = 0; k < 2; ++k) {
            const uint32_t child = 2 * i + 1 + k;
            rows[i]->wake[k] = child < count ? rows[child] : nullptr;
        }
    }
    // Nothing of the batch is touched after this: the rows belong to their workers again.
    rows[0]->done.release();
}

int CRowWriter::EnsurePrepared(CByteString& failure) {
    if (inserter_.IsPrepared() && !reopenNext_) {
        return 1;
    }
    // A connection that failed is made anew here, on a later request: the rows of the
    // batch that met the failure have been refused already. After any failed batch the
    // connection is made anew too: SQLite may have ended the transaction that the driver
    // still believes open (a full disk), and a connection opened while the file could not
    // be written stays read-only after it can be again.
    if (reopenNext_ || inserter_.LostConnection() || database_->ConnectionDead()) {
        inserter_.Release();
        database_->Reopen();
        reopenNext_ = 0;
    }
    if (inserter_.Prepare(*database_, tableName_.Text(), receivedAt_)) {
        return 1;
    }
    failure = database_->LastError();
    if (failure.Length() == 0) {
        failure.AppendText("the insert statement could not be prepared");
    }
    return 0;
}

int CRowWriter::Step() {
    std::vector<SPendingRow*> batch;
    {
        std::unique_lock<std::mutex> hold(queueLock_);
        queueReady_.wait_for(hold, kIdleWait, [this] { return !queue_.empty() || !accepting_; });
        const size_t take =
            queue_.size() < inserter_.MaxBatch() ? queue_.size() : inserter_.MaxBatch();
        batch.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
    }
    if (batch.empty()) {
        return 1;
    }
    const uint32_t count = static_cast<uint32_t>(batch.size());
    std::vector<int> results(count, 0);
    CByteString failure;
    if (EnsurePrepared(failure)) {
        std::vector<const STableRow*> rows(count);
        for (uint32_t i = 0; i < count; ++i) {
            rows[i] = &batch[i]->text;
        }
        const uint32_t stored = inserter_.InsertBatch(rows.data(), count, results.data(), failure);
        rowsCommitted_.fetch_add(stored);
        batches_.fetch_add(1);
        if (stored < count) {
            reopenNext_ = 1;
        }
    } else {
        reopenNext_ = 1;
    }
    Finish(batch.data(), results.data(), count, failure);
    return 1;
}
