// CPageFeed: the page's live state as one JSON text, made on a worker of its own every
// PF_TICK_MS from the page source (facts, terminals) and, when rows came or PF_ROWS_MS
// passed, the day table's last PF_ROWS rows read over a connection of its own. Requests
// only copy the latest text (Snapshot), so no browser ever reaches the collector's locks or
// its database. Start and Stop belong to the owner's thread; Snapshot to any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "collector/core/store/table_reader.h"
#include "collector/web/page_source.h"
#include "foundation/worker_thread.h"

class CPageFeed : public CWorkerThread {
  public:
    static constexpr int PF_TICK_MS = 250;
    // The rows are read again at least this often, so rows that another collector adds
    // to a shared table show too.
    static constexpr int PF_ROWS_MS = 5000;
    static constexpr uint32_t PF_ROWS = 50;
    // The terminals listed; more are counted only.
    static constexpr size_t PF_TERMINALS = 500;

    CPageFeed() = default;
    ~CPageFeed() override;  // Stop

    // source not owned, outlives the feed; dataSource is the collector's data source name;
    // logPrefix begins the feed's log lines. 1 when the worker runs (a first snapshot made).
    int Start(IPageSource& source, const char* dataSource, const char* logPrefix);
    int Stop() override;
    // The latest JSON text; "{}" before the first.
    std::shared_ptr<const std::string> Snapshot();
    // The table of the latest snapshot; empty before the first. Any thread.
    std::string TableName();

    int Step() override;

  private:
    void MakeSnapshot();
    // Reads the last rows of table into rowsJson_ (a JSON array); a failure keeps the
    // earlier rows and is one line, once for the same reason.
    void ReadRows(const std::string& table);

    IPageSource* source_ = nullptr;
    std::string dataSource_;
    std::string logPrefix_;
    CTableReader reader_;  // the worker's
    // The worker's: what the last rows were read for, and the rows as JSON.
    std::string rowsTable_;
    uint64_t rowsCount_ = UINT64_MAX;
    std::time_t rowsLast_ = 0;
    int64_t rowsReadAt_ = 0;  // steady milliseconds
    std::string rowsJson_ = "[]";
    std::string columnsJson_ = "[]";
    std::string rowsFailure_;  // the last reason said; empty while reading works
    std::mutex lock_;
    std::condition_variable wake_;
    int stopping_ = 0;                              // guarded by lock_
    std::shared_ptr<const std::string> snapshot_;  // guarded by lock_
    std::string table_;                             // guarded by lock_
};
