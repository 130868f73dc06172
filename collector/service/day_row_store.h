// CDayRowStore: the service's row store, whose day's table can change while terminals
// keep sending. It owns one CRowWriter at a time over the store's database; SwitchTable
// holds back new rows, lets every row already handed to the writer finish, and puts a
// writer for the new table in its place, so no row is refused for the change.
// Start, SwitchTable and Stop belong to the owner's thread; StoreRow to any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "collector/core/database.h"
#include "collector/core/record_exchange.h"
#include "collector/core/row_writer.h"
#include "foundation/byte_string.h"

class CDayRowStore : public IRowStore {
  public:
    CDayRowStore() = default;
    ~CDayRowStore() override;  // Stop

    // Starts writing into tableName over database (open; the store's until Stop), filling
    // received_at when receivedAt is 1 (the table has it), each writer guarding file when
    // given (CRowWriter::StartWriting). 1 when the writer runs; 0 when it already runs or
    // no writer could be started.
    int Start(CDatabase* database, const char* tableName, int receivedAt = 0,
              IStoreFile* file = nullptr);
    // Creates tableName as the start does (CreateDayTable, with received_at when rowTime
    // is 1: an existing table is taken in stride; a table that cannot be written is the
    // caller's to report) and moves the writing there, filling received_at where the
    // new table has it. Rows that arrive meanwhile wait and then go to the new table. 1
    // when the new table's writer runs; 0 when the table cannot be written or its writer
    // not started: writing then goes on into the previous table, so nothing is refused
    // (reason in failure).
    int SwitchTable(const char* tableName, int rowTime, CByteString& failure);
    // Refuses new rows, waits for the rows in progress, stops the writer. Afterwards the
    // database is the owner's again. Safe when not started.
    void Stop();

    // Blocks until the row is committed (1) or refused (0, reason in failure); refused
    // also while the store is not started.
    int StoreRow(const SRecordItems& items, CByteString& failure) override;

    // The table written now (a copy); empty when not started. Any thread.
    CByteString TableName() const;
    // Rows committed since Start, over every table. Any thread.
    uint64_t RowsStored() const { return rowsStored_.load(); }

  private:
    // Holds back new rows and waits until none is in progress; the lock is held on return.
    void Drain(std::unique_lock<std::mutex>& hold);

    CDatabase* database_ = nullptr;  // not owned; owner's thread only
    IStoreFile* file_ = nullptr;     // not owned, may be null; owner's thread only
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::unique_ptr<CRowWriter> writer_;  // guarded by lock_ (replaced only while drained)
    CByteString tableName_;               // guarded by lock_
    int receivedAt_ = 0;                  // guarded by lock_: tableName_ has received_at
    int holding_ = 0;                     // guarded by lock_: new rows wait while set
    int inProgress_ = 0;                  // guarded by lock_: rows inside the writer
    std::atomic<uint64_t> rowsStored_{0};
};
