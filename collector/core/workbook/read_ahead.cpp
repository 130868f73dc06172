#include "collector/core/workbook/read_ahead.h"

CReadAhead::CReadAhead() : batches_(RA_BATCHES) {
    for (SBatch& batch : batches_) {
        batch.rows.resize(RA_BATCH_ROWS);
    }
}

CReadAhead::~CReadAhead() {
    Stop();
}

int CReadAhead::Read(CTableReader& reader, const char* tableName, ITableRowSink& sink,
                     uint64_t& rows, CByteString& failure) {
    rows = 0;
    reader_ = &reader;
    tableName_ = tableName;
    filling_ = -1;
    {
        std::lock_guard<std::mutex> hold(lock_);
        full_.clear();
        free_.clear();
        for (uint32_t b = 0; b < RA_BATCHES; ++b) {
            free_.push_back(b);
        }
        readDone_ = 0;
        readResult_ = 0;
        readFailure_.Clear();
        sinkStopped_ = 0;
    }
    if (!Start()) {
        return reader.ReadRows(tableName, sink, rows, failure);
    }
    int taken = 1;
    // Each round gives the sink one batch; it ends when the worker has read to the end and
    // every batch it filled has been given, or when the sink refuses a row.
    for (;;) {
        uint32_t next = 0;
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [this] { return !full_.empty() || readDone_; });
            if (full_.empty()) {
                break;
            }
            next = full_.front();
            full_.erase(full_.begin());
        }
        SBatch& batch = batches_[next];
        for (uint32_t r = 0; r < batch.count && taken; ++r) {
            taken = sink.OnRow(batch.rows[r]);
            rows += taken ? 1 : 0;
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            free_.push_back(next);
            sinkStopped_ = taken ? 0 : 1;
        }
        changed_.notify_all();
        if (!taken) {
            break;
        }
    }
    Stop();  // the worker ends its reading (at once when the sink stopped) and is joined
    if (!taken) {
        failure = "the rows could not be written";
        return 0;
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (!readResult_) {
        failure = readFailure_;
    }
    return readResult_;
}

STableRow& CReadAhead::Slot(STableRow& own) {
    given_ = nullptr;
    if (filling_ < 0) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return !free_.empty() || sinkStopped_; });
        if (sinkStopped_) {
            return own;
        }
        filling_ = static_cast<int>(free_.back());
        free_.pop_back();
        batches_[filling_].count = 0;
    }
    SBatch& batch = batches_[filling_];
    given_ = &batch.rows[batch.count];
    return batch.rows[batch.count];
}

int CReadAhead::Take(const STableRow& row) {
    if (given_ != &row) {
        // Not in its place: the sink has stopped, or the row came from elsewhere.
        STableRow& slot = Slot(const_cast<STableRow&>(row));
        if (given_ == nullptr) {
            return 0;
        }
        for (uint32_t c = 0; c < DT_MAX_COLUMN_COUNT; ++c) {
            slot.item[c].assign(row.item[c]);  // into the room the slot kept from earlier rows
        }
    }
    given_ = nullptr;
    SBatch& batch = batches_[filling_];
    ++batch.count;
    return batch.count < RA_BATCH_ROWS ? 1 : Hand();
}

int CReadAhead::Hand() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (sinkStopped_) {
            return 0;
        }
        full_.push_back(static_cast<uint32_t>(filling_));
    }
    filling_ = -1;
    changed_.notify_all();
    return 1;
}

int CReadAhead::Step() {
    CFiller filler(*this);
    uint64_t rows = 0;
    CByteString failure;
    int result = reader_->ReadRows(tableName_, filler, rows, failure);
    if (result && filling_ >= 0 && batches_[filling_].count > 0) {
        result = Hand();  // the last batch, partly full
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        readDone_ = 1;
        readResult_ = result;
        readFailure_ = failure;
    }
    changed_.notify_all();
    return 0;  // one reading per Start
}
