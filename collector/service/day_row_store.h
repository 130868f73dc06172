// CDayRowStore: the service's row store, which puts each row into the table of the day its
// request arrived: the local date of SRecordItems::receivedAt (the service's clock, offset
// included), taken as CServiceClock::LocalDateOf takes it. It keeps one CRowWriter per day
// (the newest and the day before), each over a database connection of its own: the first
// over the database it is started with, later days' over connections it opens to the same
// data source. The first row of a newer day makes that day's table and writer while the
// other rows of that day wait for it and rows of earlier days go on into theirs; the
// previous day's writer stays for rows of that day still on their way until RetireIdle
// ends it. StoreRow and the queries run on any thread; Start, OpenDay, RetireIdle,
// AddAwaitedColumn and Stop belong to the owner's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "collector/core/connections/record_exchange.h"
#include "collector/core/store/database.h"
#include "collector/core/store/row_writer.h"
#include "collector/service/store_file_share.h"
#include "foundation/byte_string.h"

// What the store starts with: the day written first and its table as the day store made it.
struct SDayRowStoreConfig {
    CDatabase* database = nullptr;  // open; the store's until Stop (not owned)
    int32_t date = 0;               // yyyymmdd of the first table, TAB<date>
    SDayColumns columns;            // the optional columns that table has
    SDayColumns awaits;             // those it is to get (AddAwaitedColumn)
    SDayColumns wanted;             // those each new day's table gets (ROW_TIME, COLLECTOR_NAME)
    CByteString collector;          // COLLECTOR_NAME: the collector column of every row
    IStoreFile* file = nullptr;     // guarded by every writer, when given (not owned)
};

class CDayRowStore : public IRowStore {
  public:
    // The days whose writers are kept at once: the newest and the one before it.
    static constexpr size_t DR_MAX_DAYS = 2;
    // A previous day's writer is ended once no row of its day came for this long, and at
    // least this long after the next day began: a request is timed when its first bytes
    // come and stored within its terminal's wait (one second) or never, so no row of
    // that day can still be on its way by then.
    static constexpr int DR_LINGER_MS = 2000;
    // A row of a new day whose table could not be made tries again no sooner than this
    // after the last try (the owner's OpenDay tries whenever it is called).
    static constexpr int DR_RETRY_MS = 1000;
    // The same while the database could not be reached for it: the rows of that day are
    // refused meanwhile, so the first row after the database is back makes the table.
    static constexpr int DR_UNREACHABLE_RETRY_MS = 100;

    CDayRowStore();
    ~CDayRowStore() override;  // Stop

    // Starts writing config.date's table. 1 when its writer runs; 0 when the store runs
    // already, config has no database or date, or no writer could be started.
    int Start(const SDayRowStoreConfig& config);
    // Makes date's table (CreateDayTable, with the wanted columns; a column that another
    // program keeps from being added now is left to AddAwaitedColumn) and its writer
    // when date is newer than the newest day kept, as a row of that day would; waits for a
    // row that is making it already. 1 when the newest day is date or later afterwards; 0
    // when the table cannot be written or its writer not started (reason in failure): rows
    // of that day then go on into the newest table, so nothing is refused; except when the
    // database could not be reached, when they are refused until their table is made (a
    // row goes into the table of its day or nowhere, as the rows of the day before are
    // refused then too).
    int OpenDay(int32_t date, CByteString& failure);
    // Ends each earlier day's writer that DR_LINGER_MS passed without a row for. 1 when one
    // ended, with its day and the rows stored into it in this run; 0 when none did.
    int RetireIdle(int32_t& date, uint64_t& rows);
    // When the newest table awaits optional columns: adds them over a connection of its
    // own, and once they are there lets the rows in progress finish and starts that day's
    // writer anew, filling them. 1 when they were added; 0 when none are awaited or another program still holds the database (tried again at the next
    // call), and 0 with the reason in failure when they cannot be added at all (then they
    // are no longer awaited).
    int AddAwaitedColumn(CByteString& failure);
    // Refuses new rows, waits for the rows in progress and the table being made, stops
    // every writer and closes the connections opened here. Afterwards the database given
    // to Start is the owner's again. Safe when not started.
    void Stop();

    // Stores the row into its day's table (the local date of items.receivedAt; a row
    // without a time goes to the newest day), making a newer day's table first. A row older
    // than the oldest day kept goes into the oldest kept table: its own was finished. Blocks
    // until the row is committed (1) or refused (0, reason in failure); refused also while
    // the store is not started.
    int StoreRow(const SRecordItems& items, CByteString& failure) override;
    // The same, with the day's writer answering the row on peer (CRowWriter's).
    int StoreRowAnswering(const SRecordItems& items, IExchangePeer& peer, uint32_t& answered,
                          CByteString& failure) override;

    // The newest day (yyyymmdd) and its table (a copy); 0 and empty when not started.
    int32_t Date() const;
    CByteString TableName() const;
    // 1 when date's writer is kept.
    int KeepsDay(int32_t date) const;
    // Rows committed into date's table in this run while its writer is kept; 0 otherwise.
    uint64_t RowsOfDay(int32_t date) const;
    // 1 when the newest table is to get optional columns it does not have yet; which.
    int AwaitsColumn() const;
    SDayColumns AwaitedColumns() const;
    // Rows committed since Start, over every table. Any thread.
    uint64_t RowsStored() const { return rowsStored_.load(); }

  private:
    // StoreRow, or StoreRowAnswering when peer is given.
    int Store(const SRecordItems& items, IExchangePeer* peer, uint32_t& answered,
              CByteString& failure);
    struct SDayWriter;
    struct SConnection {
        CDatabase* database = nullptr;
        std::unique_ptr<CDatabase> owned;  // null for the database given to Start
    };

    using TSteady = std::chrono::steady_clock;

    // REQUIRES: lock_ held through hold, as for every helper below.
    // Waits until no other thread changes the writers, then claims that for this one.
    void BeginChange(std::unique_lock<std::mutex>& hold);
    void EndChange(std::unique_lock<std::mutex>& hold);
    // Makes date's table and writer; the caller has begun a change. Unlocks meanwhile.
    int MakeDay(int32_t date, std::unique_lock<std::mutex>& hold, CByteString& failure);
    // Ends writers_[index]: no new row goes to it, the rows in it finish, its connection
    // goes back to idle_. The caller has begun a change. Unlocks meanwhile.
    void Retire(size_t index, std::unique_lock<std::mutex>& hold);
    // The writer a row of date goes to; never null while started.
    SDayWriter* Route(int32_t date) const;
    int32_t NewestDate() const;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<SDayWriter>> writers_;  // guarded by lock_; oldest day first
    std::vector<SConnection> idle_;  // guarded by lock_: connections no writer uses now
    int started_ = 0;                // guarded by lock_
    int stopping_ = 0;               // guarded by lock_: new rows are refused
    int changing_ = 0;               // guarded by lock_: one thread changes the writers
    TSteady::time_point nextTry_{};  // guarded by lock_: a row may make a new day from then
    int unreachable_ = 0;            // guarded by lock_: the last try could not reach it
    // Set by Start before any row, read-only until Stop.
    SDayColumns wanted_;
    CByteString collector_;
    CByteString dataSource_;
    std::unique_ptr<CStoreFileShare> file_;
    std::atomic<uint64_t> rowsStored_{0};
};
