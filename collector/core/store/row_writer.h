// CRowWriter: performs every insertion into the day's table, one round at a time. Connection
// workers hand it rows through StoreRow and wait; a round takes whatever has queued up (at
// most one batch), stores it in one transaction and then releases each waiting worker with
// its row's result, so a row is answered only after its transaction committed (group
// commit). A round runs on the writer's own thread, or on the caller's when no round is in
// progress and the connection is sound (then a lone row costs no hand-over to another
// thread); rows that queue during a round go to the writer's thread. Where the worker's
// socket allows (StoreRowAnswering), the "OK" goes out from the round's side right after the
// commit: from the round's thread for a few rows, from its CAnswerCrew for more.
// StartWriting and Stop belong to the owner's thread; StoreRow may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "collector/core/connections/record_exchange.h"
#include "collector/core/store/answer_crew.h"
#include "collector/core/store/database.h"
#include "collector/core/store/row_inserter.h"
#include "foundation/worker_thread.h"

// The file the writer's rows go into, where the connection holds it open (the embedded
// database): deleted, replaced or rewritten under the connection, it would take the rows
// with it or hide them from every reader. Called by the thread of the writer's round in
// progress only (one at a time, each round after the last).
class IStoreFile {
  public:
    virtual ~IStoreFile() = default;
    // Sets up the connection just opened over the file and notes the file as it is. 1 when
    // the file is there.
    virtual int Opened(CDatabase& database) = 0;
    // 1 when the data source's path still names the files the connection writes, as it left
    // them. Cheap (a look at each path): asked before each batch and after its commit,
    // before its rows are answered.
    virtual int IsCurrent() = 0;
    // Puts every committed row the connection holds where a reader at the path finds it,
    // and opens database there with the table tableName (with the optional columns of
    // columns) ready. 1 when rows may go there, with rowsCarried 1 when every row committed before is
    // at the path now (0: what was done to the file took them, and the line says so); 0
    // with the reason in failure.
    virtual int Mend(CDatabase& database, const char* tableName, SDayColumns columns,
                     int& rowsCarried, CByteString& failure) = 0;
    // After rowsCommitted rows were committed and answered: upkeep such as bringing the
    // write-ahead log into the file.
    virtual void Tend(CDatabase& database, uint32_t rowsCommitted) = 0;
    // The writer has ended (called by its Stop): upkeep of its own ends too.
    virtual void Stopped() {}
};

class CRowWriter : public CWorkerThread, public IRowStore {
  public:
    explicit CRowWriter(uint32_t maxBatch = CRowInserter::RI_MAX_BATCH);
    ~CRowWriter() override;  // Stop

    // Starts the writer over database (open; used only by the writer from now until Stop)
    // and tableName (copied); each row also fills the optional columns of columns (those
    // the table has): received_at with its receive time, collector with collector (copied;
    // empty when the collector has no name). A statement that cannot be prepared now is prepared again
    // before each later batch, and a lost connection is reopened then. With file (not
    // owned; the writer's until Stop), a batch goes only into the file at the data source's
    // path: when that is no longer the file the connection writes, the file is made anew
    // first, and a batch that went into a file that vanished meanwhile is written again.
    // 1 when the writer runs; 0 when it already runs or no thread could be made.
    int StartWriting(CDatabase* database, const char* tableName,
                     SDayColumns columns = SDayColumns(), IStoreFile* file = nullptr,
                     const CByteString& collector = CByteString());
    // Refuses new rows, lets the batch in progress finish, fails every row still queued,
    // and waits for the writer. Afterwards the database is the owner's again. Always 1.
    int Stop() override;

    // Blocks until the row is committed (1) or refused (0, with the reason in failure):
    // refused when the database rejects it, when no statement can be prepared, when the
    // store's file is gone and cannot be made anew, or when the writer is not running; and
    // withdrawn (never committed later) when it cannot be committed by items.answerBy: a
    // lock that another program holds is waited for only so long, and a row still queued
    // then is taken out of the queue by its own caller.
    // Converts the items to UTF-8, and formats their receive time where the table takes
    // it, on the calling thread.
    int StoreRow(const SRecordItems& items, CByteString& failure) override;
    // StoreRow, and where peer can send without waiting (CanSendNow), the writer sends the
    // committed row's "OK" itself right after the commit, and the caller meanwhile waits in
    // peer.WaitAnswered: the terminal's next request then tells it that the row is done, so
    // the caller's thread sleeps once per row (in its socket wait) instead of twice. A row
    // that was not answered so (refused, or its socket full) is seen within
    // RW_ANSWER_WAIT_MS, or as StoreRow sees it.
    int StoreRowAnswering(const SRecordItems& items, IExchangePeer& peer, uint32_t& answered,
                          CByteString& failure) override;
    static constexpr int RW_ANSWER_WAIT_MS = 50;

    // Counts since StartWriting, for tests and benchmarks. Any thread.
    uint64_t RowsCommitted() const { return rowsCommitted_.load(); }
    uint64_t BatchesWritten() const { return batches_.load(); }

    int Step() override;  // the writer's loop; not for callers

  private:
    // One round: takes a batch from the queue, stores and answers it. REQUIRES: the caller
    // set writing_ (the round is its alone). EndRound clears it and hands rows that came
    // meanwhile to the writer's thread.
    void WriteRound();
    void EndRound();
    // Queues row (0 with failure when the writer does not take rows) and waits until it is
    // released or withdrawn; the row's result.
    int Await(const SRecordItems& items, SPendingRow& row, CByteString& failure);

    void Finish(SPendingRow* const* rows, const int* results, uint32_t count,
                const CByteString& failure);
    int EnsurePrepared(CByteString& failure);  // the round's
    // Stores the batch once: results[i] 1 for each row committed. The number committed.
    uint32_t WriteBatch(SPendingRow* const* rows, uint32_t count, int* results,
                        CByteString& failure);
    // Releases, as refused, the rows of batch whose answerBy is before limit, and keeps the
    // rest in batch.
    void WithdrawLate(std::vector<SPendingRow*>& batch,
                      std::chrono::steady_clock::time_point limit);
    // After the batch's commit, before its rows are answered: when the store's file is no
    // longer what the connection wrote, the committed rows are carried to the path (Mend).
    // When that fails, the committed rows are taken out again, so none is stored unanswered.
    // The rows still to be answered as stored.
    uint32_t CheckAfterCommit(uint32_t stored, int* results, uint32_t count, CByteString& failure);

    // The round's (the thread that set writing_) from here to file_; each round sees what
    // the last one left, as writing_ changes under queueLock_.
    CRowInserter inserter_;
    CAnswerCrew crew_;    // handed rows by the round; stopped by Stop
    int reopenNext_ = 0;  // make the connection anew before the next batch
    CDatabase* database_ = nullptr;  // not owned; the rounds' while running
    IStoreFile* file_ = nullptr;     // not owned, may be null; the rounds' while running
    CByteString tableName_;          // set before the writer starts, read-only while it runs
    SDayColumns columns_;            // set before the writer starts, read-only while it runs
    std::string collector_;          // set before the writer starts, read-only while it runs

    std::mutex queueLock_;
    std::condition_variable queueReady_;
    std::deque<SPendingRow*> queue_;  // guarded by queueLock_
    bool accepting_ = false;          // guarded by queueLock_
    bool writing_ = false;            // guarded by queueLock_: a round is in progress
    // guarded by queueLock_: the last round left the connection sound, so a caller that
    // finds no round in progress writes its row itself.
    bool canLead_ = false;

    // Set while the writer's last try met a lock that another program holds, so rows that
    // run out of time in the queue say so too.
    std::atomic<bool> meetingLock_{false};
    std::atomic<uint64_t> rowsCommitted_{0};
    std::atomic<uint64_t> batches_{0};
};
