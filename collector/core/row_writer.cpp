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

int CRowWriter::StartWriting(CDatabase* database, const char* tableName, int receivedAt,
                             IStoreFile* file) {
    if (IsRunning() || database == nullptr || tableName == nullptr) {
        return 0;
    }
    database_ = database;
    file_ = file;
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
    if (file_ != nullptr && !file_->IsCurrent()) {
        // Rows committed now would go with the file that is gone: it is made anew first.
        inserter_.Release();
        reopenNext_ = 0;
        if (!file_->MakeAnew(*database_, tableName_.Text(), receivedAt_, failure)) {
            return 0;  // tried again before the next batch
        }
    }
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

uint32_t CRowWriter::WriteBatch(SPendingRow* const* rows, uint32_t count, int* results,
                                CByteString& failure) {
    for (uint32_t i = 0; i < count; ++i) {
        results[i] = 0;
    }
    if (!EnsurePrepared(failure)) {
        reopenNext_ = 1;
        return 0;
    }
    std::vector<const STableRow*> texts(count);
    for (uint32_t i = 0; i < count; ++i) {
        texts[i] = &rows[i]->text;
    }
    const uint32_t stored = inserter_.InsertBatch(texts.data(), count, results, failure);
    batches_.fetch_add(1);
    if (stored < count) {
        reopenNext_ = 1;
    }
    return stored;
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
    uint32_t stored = WriteBatch(batch.data(), count, results.data(), failure);
    // A file deleted or replaced while the batch was written took the batch with it: the
    // batch goes once more into the file that is there now, and counts only when that one
    // is still in place afterwards.
    if (file_ != nullptr && stored > 0 && !file_->IsCurrent()) {
        stored = WriteBatch(batch.data(), count, results.data(), failure);
        if (stored > 0 && !file_->IsCurrent()) {
            for (uint32_t i = 0; i < count; ++i) {
                results[i] = 0;
            }
            stored = 0;
            failure.Clear();
            failure.AppendText(
                "the database file was deleted or replaced while the rows were "
                "being stored");
        }
    }
    rowsCommitted_.fetch_add(stored);
    Finish(batch.data(), results.data(), count, failure);
    return 1;
}
