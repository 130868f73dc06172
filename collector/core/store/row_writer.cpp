#include "collector/core/store/row_writer.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "collector/core/connections/wire_format.h"
#include "foundation/deadline.h"

namespace {
// The writer wakes at least this often, so Stop never waits on an idle wait.
constexpr auto kIdleWait = std::chrono::milliseconds(200);
// A batch is tried (again) only while each of its rows has at least this long left before
// its answer is due: a commit takes well under it, even at a thousand terminals.
constexpr auto kCommitTime = std::chrono::milliseconds(20);
// A round that meets a lock takes about the store's busy wait (DS_SQLITE_BUSY_WAIT_MS);
// a retry is made only for rows that have this long left, besides the commit itself.
constexpr auto kLockRoundTime = std::chrono::milliseconds(60);
// A batch without deadlines meets a lock held elsewhere at most this many times in a row.
constexpr int kMostBusyRounds = 100;
constexpr const char* kWithdrawn =
    "withdrawn before its terminal's wait ran out: the database did not take it in time";
constexpr const char* kWithdrawnLocked =
    "withdrawn before its terminal's wait ran out: another program holds the database's "
    "write lock";
}  // namespace

CRowWriter::CRowWriter(uint32_t maxBatch) : inserter_(maxBatch) {}

CRowWriter::~CRowWriter() {
    Stop();
}

int CRowWriter::StartWriting(CDatabase* database, const char* tableName, SDayColumns columns,
                             IStoreFile* file, const CByteString& collector) {
    if (IsRunning() || database == nullptr || tableName == nullptr) {
        return 0;
    }
    database_ = database;
    file_ = file;
    if (file_ != nullptr) {
        // The connection may be new to the file (another day's, say): set up as the file
        // needs, so its own checkpoints do not write the file behind the watch's back.
        file_->Opened(*database_);
    }
    tableName_.Clear();
    tableName_.AppendText(tableName);
    columns_ = columns;
    collector_.assign(collector.Text(), collector.Length());
    rowsCommitted_.store(0);
    batches_.store(0);
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        accepting_ = true;
        canLead_ = false;  // the writer's first round makes the connection ready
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
    // The writer has ended, and once a round that a caller leads has ended too, what is
    // still queued will never be written.
    std::deque<SPendingRow*> left;
    {
        std::unique_lock<std::mutex> hold(queueLock_);
        queueReady_.wait(hold, [this] { return !writing_; });
        left.swap(queue_);
        canLead_ = false;
    }
    const CByteString failure("the collector is stopping");
    for (SPendingRow* row : left) {
        const int result = 0;
        Finish(&row, &result, 1, failure);
    }
    crew_.Stop();
    inserter_.Release();
    if (file_ != nullptr) {
        file_->Stopped();
    }
    return 1;
}

int CRowWriter::StoreRow(const SRecordItems& items, CByteString& failure) {
    SPendingRow row;
    return Await(items, row, failure);
}

int CRowWriter::StoreRowAnswering(const SRecordItems& items, IExchangePeer& peer,
                                  uint32_t& answered, CByteString& failure) {
    SPendingRow row;
    if (peer.CanSendNow()) {
        row.peer = &peer;
    }
    const int result = Await(items, row, failure);
    answered = result ? row.answered : 0;
    return result;
}

int CRowWriter::Await(const SRecordItems& items, SPendingRow& row, CByteString& failure) {
    // Each worker thread has one row at a time on its way: its texts are filled in place.
    thread_local STableRow text;
    row.answerBy = items.answerBy;
    ConvertRowText(items, text);
    for (uint32_t i = WF_ITEM_COUNT; i < DT_MAX_COLUMN_COUNT; ++i) {
        text.item[i].clear();  // the optional columns: empty unless filled below
    }
    if (columns_.Has(DT_RECEIVED_AT) &&
        items.receivedAt != std::chrono::system_clock::time_point()) {
        FormatReceivedAt(items.receivedAt, text.item[DT_RECEIVED_AT]);
    }
    if (columns_.Has(DT_COLLECTOR)) {
        text.item[DT_COLLECTOR].assign(collector_);
    }
    row.text = &text;
    int leading = 0;
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        if (!accepting_) {
            failure.Clear();
            failure.AppendText("the row writer is not running");
            return 0;
        }
        queue_.push_back(&row);
        // A round in progress takes this row with its next batch or hands it on when it
        // ends; otherwise this caller writes it at once where the connection is sound, and
        // wakes the writer where it is not.
        if (!writing_ && canLead_) {
            writing_ = true;
            leading = 1;
        }
    }
    if (leading) {
        WriteRound();
        EndRound();
    } else {
        queueReady_.notify_one();
    }
    const int limited = row.answerBy != std::chrono::steady_clock::time_point();
    int released = 0;
    if (row.peer != nullptr) {
        // The writer sends the "OK" before it releases the row, so what the terminal sends
        // next finds the row released, bar the moment in between (then the wait below).
        int waitMs = RW_ANSWER_WAIT_MS;
        if (limited) {
            const int left = MillisecondsUntil(row.answerBy);
            waitMs = left < waitMs ? left : waitMs;
        }
        if (waitMs > 0) {
            row.peer->WaitAnswered(waitMs);
        }
        released = row.done.tryAcquire();
    }
    // Every queued row is released, by the writer or by Stop, so this wait ends. A row
    // still queued when its answer is due is taken out here; one that the writer has taken
    // is released with its batch, which withdraws it when it is late.
    if (!released && (!limited || !row.done.acquireUntil(row.answerBy))) {
        if (limited) {
            std::lock_guard<std::mutex> hold(queueLock_);
            for (auto at = queue_.begin(); at != queue_.end(); ++at) {
                if (*at == &row) {
                    queue_.erase(at);
                    failure.Clear();
                    failure.AppendText(meetingLock_.load() ? kWithdrawnLocked : kWithdrawn);
                    return 0;
                }
            }
        }
        row.done.acquire();
    }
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
    std::vector<SPendingRow*> tree;
    std::vector<SPendingRow*> answering;
    for (uint32_t i = 0; i < count; ++i) {
        SPendingRow* row = rows[i];
        row->result = results[i];
        if (!results[i]) {
            row->failure = failure;
        }
        (row->peer == nullptr ? tree : answering).push_back(row);
    }
    // A few answers go out from here at once; more are the crew's, so the next batch need
    // not wait for them.
    if (answering.size() > CAnswerCrew::AC_ROWS_PER_TAKE) {
        crew_.Answer(answering.data(), static_cast<uint32_t>(answering.size()));
    } else {
        for (SPendingRow* row : answering) {
            AnswerAndRelease(*row);
        }
    }
    if (tree.empty()) {
        return;
    }
    const size_t waking = tree.size();
    for (size_t i = 0; i < waking; ++i) {
        for (size_t k = 0; k < 2; ++k) {
            const size_t child = 2 * i + 1 + k;
            tree[i]->wake[k] = child < waking ? tree[child] : nullptr;
        }
    }
    // Nothing of these rows is touched after this: they belong to their workers again.
    tree[0]->done.release();
}

int CRowWriter::EnsurePrepared(CByteString& failure) {
    if (file_ != nullptr && !file_->IsCurrent()) {
        // Rows committed now would go where no reader finds them: the file is mended first.
        inserter_.Release();
        reopenNext_ = 0;
        int carried = 0;
        if (!file_->Mend(*database_, tableName_.Text(), columns_, carried, failure)) {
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
        if (database_->Reopen() && file_ != nullptr) {
            file_->Opened(*database_);
        }
        reopenNext_ = 0;
    }
    if (inserter_.Prepare(*database_, tableName_.Text(), columns_)) {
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
        texts[i] = rows[i]->text;
    }
    const uint32_t stored = inserter_.InsertBatch(texts.data(), count, results, failure);
    batches_.fetch_add(1);
    // A lock held elsewhere leaves the connection as sound as it was.
    if (stored < count && !inserter_.WasBusy()) {
        reopenNext_ = 1;
    }
    return stored;
}

void CRowWriter::WithdrawLate(std::vector<SPendingRow*>& batch,
                              std::chrono::steady_clock::time_point limit) {
    std::vector<SPendingRow*> late;
    size_t kept = 0;
    for (SPendingRow* row : batch) {
        const bool isLate =
            row->answerBy != std::chrono::steady_clock::time_point() && row->answerBy < limit;
        if (isLate) {
            late.push_back(row);
        } else {
            batch[kept++] = row;
        }
    }
    batch.resize(kept);
    if (!late.empty()) {
        const std::vector<int> refused(late.size(), 0);
        Finish(late.data(), refused.data(), static_cast<uint32_t>(late.size()),
               CByteString(inserter_.WasBusy() ? kWithdrawnLocked : kWithdrawn));
    }
}

uint32_t CRowWriter::CheckAfterCommit(uint32_t stored, int* results, uint32_t count,
                                      CByteString& failure) {
    if (file_ == nullptr || stored == 0 || file_->IsCurrent()) {
        return stored;
    }
    inserter_.Release();
    CByteString why;
    int carried = 0;
    if (file_->Mend(*database_, tableName_.Text(), columns_, carried, why)) {
        if (carried) {
            return stored;  // the rows went along to the file at the path
        }
        // The file that took the rows before took these too: they are not answered.
        for (uint32_t i = 0; i < count; ++i) {
            results[i] = 0;
        }
        failure.Clear();
        failure.AppendText(
            "the database file was rewritten while the rows were stored; they were not kept");
        return 0;
    }
    // They are in the file the connection holds, which no reader finds now and which a later
    // mend would bring back: taken out again, so the rows stay unanswered and unstored.
    if (database_->IsOpen()) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%u", stored);
        const std::string table = tableName_.Text();
        try {
            database_->ExecuteSQL(("DELETE FROM " + table + " WHERE rowid IN (SELECT rowid FROM " +
                                   table + " ORDER BY rowid DESC LIMIT " + limit + ")")
                                      .c_str());
        } catch (const CDBException&) {
            // Nothing more can be done for them here; the line below says they were refused.
        }
    }
    reopenNext_ = 1;
    for (uint32_t i = 0; i < count; ++i) {
        results[i] = 0;
    }
    failure = why;
    return 0;
}

int CRowWriter::Step() {
    {
        std::unique_lock<std::mutex> hold(queueLock_);
        queueReady_.wait_for(hold, kIdleWait,
                             [this] { return (!queue_.empty() && !writing_) || !accepting_; });
        if (queue_.empty() || writing_) {
            return 1;
        }
        writing_ = true;
    }
    WriteRound();
    EndRound();
    return 1;
}

void CRowWriter::EndRound() {
    // Whether the next caller may write its row itself: the connection is made and sound.
    const bool sound = inserter_.IsPrepared() && !reopenNext_ && !inserter_.LostConnection();
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        writing_ = false;
        canLead_ = sound && accepting_;
        // Rows that came during the round are the writer's now, and Stop may be waiting for
        // the round to end; with neither, nobody is woken.
        wake = !queue_.empty() || !accepting_;
    }
    if (wake) {
        queueReady_.notify_all();
    }
}

void CRowWriter::WriteRound() {
    std::vector<SPendingRow*> batch;
    // A connection that must be made anew is made before any row is taken: a connect may
    // wait for the server's time-out (a silent network), and a row still queued meanwhile is
    // withdrawn by its own caller when its terminal's wait runs out, where one taken into a
    // batch would wait for the connect. When it cannot be made, the rows taken next are
    // refused at once, and the next batch tries again.
    std::vector<int> results;
    CByteString failure;
    // Only when a connection is to be made: a prepared one is asked nothing here (a call to
    // the driver per batch), since a failed batch says when it was lost.
    const int connected = reopenNext_ || !inserter_.IsPrepared() || inserter_.LostConnection()
                              ? EnsurePrepared(failure)
                              : 1;
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        const size_t take =
            queue_.size() < inserter_.MaxBatch() ? queue_.size() : inserter_.MaxBatch();
        batch.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
    }
    if (!connected) {
        reopenNext_ = 1;
        WithdrawLate(batch, std::chrono::steady_clock::now() + kCommitTime);
        results.assign(batch.size(), 0);
        if (!batch.empty()) {
            Finish(batch.data(), results.data(), static_cast<uint32_t>(batch.size()), failure);
        }
        return;
    }
    failure.Clear();
    uint32_t stored = 0;
    // Tried again while a lock held elsewhere is the only obstacle and each row still has
    // time; bounded by the rows' deadlines (each round waits at least the busy wait), and by
    // the count for rows without one.
    for (int round = 0;; ++round) {
        WithdrawLate(batch, std::chrono::steady_clock::now() + kCommitTime +
                                (round > 0 ? kLockRoundTime : std::chrono::milliseconds(0)));
        if (batch.empty()) {
            return;
        }
        results.assign(batch.size(), 0);
        stored =
            WriteBatch(batch.data(), static_cast<uint32_t>(batch.size()), results.data(), failure);
        meetingLock_.store(stored == 0 && inserter_.WasBusy());
        if (stored > 0 || !inserter_.WasBusy() || round >= kMostBusyRounds) {
            break;
        }
    }
    const uint32_t count = static_cast<uint32_t>(batch.size());
    stored = CheckAfterCommit(stored, results.data(), count, failure);
    rowsCommitted_.fetch_add(stored);
    Finish(batch.data(), results.data(), count, failure);
    if (file_ != nullptr) {
        // After a failed batch too: a log that filled the disk gives its room back.
        file_->Tend(*database_, stored);
    }
}
