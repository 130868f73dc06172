// CReadAhead: reads a day's table on a worker of its own a few batches of rows ahead of the
// sink, so the driver's work (the larger part of an export) and the sink's (making the
// file) run side by side. Batches are reused, so the memory stays a few hundred rows'
// worth. Read belongs to one thread, which the sink runs on; the reader is the worker's
// while Read runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "collector/core/store/table_reader.h"
#include "foundation/worker_thread.h"

class CReadAhead : public CWorkerThread {
  public:
    // Rows per batch, and batches in turn between the worker and the sink.
    static constexpr uint32_t RA_BATCH_ROWS = 256;
    static constexpr uint32_t RA_BATCHES = 4;

    CReadAhead();
    ~CReadAhead() override;  // Stop

    // As reader.ReadRows: every row of tableName to sink in stored order, rows counting
    // those sink took; 1 on success, 0 with the reason in failure. When no worker can be
    // made it reads on the calling thread instead.
    int Read(CTableReader& reader, const char* tableName, ITableRowSink& sink, uint64_t& rows,
             CByteString& failure);

    int Step() override;  // the worker's reading; not for callers

  private:
    struct SBatch {
        std::vector<STableRow> rows;
        uint32_t count = 0;
    };
    // The worker's sink: fills batches and hands them over.
    class CFiller : public ITableRowSink {
      public:
        explicit CFiller(CReadAhead& owner) : owner_(owner) {}
        int OnRow(const STableRow& row) override { return owner_.Take(row); }
        STableRow& NextRow(STableRow& own) override { return owner_.Slot(own); }

      private:
        CReadAhead& owner_;
    };
    // On the worker: the next row's place in the batch being filled (waiting for a free
    // batch), or own when the sink has stopped.
    STableRow& Slot(STableRow& own);
    // On the worker: adds row to the batch being filled, where Slot put it (or copied
    // there). 0 when the sink has stopped.
    int Take(const STableRow& row);
    // On the worker: hands the batch being filled to the sink and waits for a free one.
    int Hand();

    CTableReader* reader_ = nullptr;  // the worker's while Read runs
    const char* tableName_ = nullptr;
    std::vector<SBatch> batches_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<uint32_t> full_;        // guarded by lock_: batches for the sink, oldest first
    std::vector<uint32_t> free_;        // guarded by lock_: batches for the worker
    int filling_ = -1;                  // the worker's: the batch being filled, or -1
    const STableRow* given_ = nullptr;  // the worker's: the place Slot gave last
    int readDone_ = 0;                  // guarded by lock_: the worker has read to the end
    int readResult_ = 0;                // guarded by lock_: ReadRows' result
    CByteString readFailure_;           // guarded by lock_
    int sinkStopped_ = 0;               // guarded by lock_: the sink refused a row
};
