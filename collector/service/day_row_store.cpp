#include "collector/service/day_row_store.h"

#include "collector/core/day_table.h"

CDayRowStore::~CDayRowStore() {
    Stop();
}

int CDayRowStore::Start(CDatabase* database, const char* tableName, int receivedAt,
                        IStoreFile* file) {
    if (database == nullptr || tableName == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (writer_) {
        return 0;
    }
    auto writer = std::make_unique<CRowWriter>();
    if (!writer->StartWriting(database, tableName, receivedAt, file)) {
        return 0;
    }
    database_ = database;
    file_ = file;
    writer_ = std::move(writer);
    tableName_.Clear();
    tableName_.AppendText(tableName);
    receivedAt_ = receivedAt ? 1 : 0;
    rowsStored_.store(0);
    return 1;
}

void CDayRowStore::Drain(std::unique_lock<std::mutex>& hold) {
    ++holding_;
    // Each row in progress is released by its writer within one batch, so this ends.
    changed_.wait(hold, [this] { return inProgress_ == 0; });
}

int CDayRowStore::SwitchTable(const char* tableName, int rowTime, CByteString& failure) {
    failure.Clear();
    if (tableName == nullptr) {
        failure.AppendText("no table name");
        return 0;
    }
    std::unique_lock<std::mutex> hold(lock_);
    if (!writer_) {
        failure.AppendText("the row store is not started");
        return 0;
    }
    Drain(hold);
    // No row is inside the writer and none can enter: the database is free to use here.
    writer_->Stop();
    // The table is made as at start, with the same check.
    const CByteString name(tableName);
    int switched = 0;
    int receivedAt = 0;
    if (CreateDayTable(*database_, name, rowTime, receivedAt, failure)) {
        auto writer = std::make_unique<CRowWriter>();
        if (writer->StartWriting(database_, tableName, receivedAt, file_)) {
            writer_ = std::move(writer);
            tableName_ = name;
            receivedAt_ = receivedAt;
            switched = 1;
        } else {
            failure.AppendText("no writer could be started for the new table");
        }
    }
    if (!switched) {
        // The previous table takes the rows rather than refusing them.
        auto writer = std::make_unique<CRowWriter>();
        if (writer->StartWriting(database_, tableName_.Text(), receivedAt_, file_)) {
            writer_ = std::move(writer);
        } else {
            failure.AppendText(", nor for the previous one: rows are refused");
        }
    }
    --holding_;
    hold.unlock();
    changed_.notify_all();
    return switched;
}

void CDayRowStore::Stop() {
    std::unique_ptr<CRowWriter> writer;
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (!writer_) {
            return;
        }
        Drain(hold);
        writer = std::move(writer_);
        tableName_.Clear();
        receivedAt_ = 0;
        --holding_;
    }
    changed_.notify_all();
    writer->Stop();
}

int CDayRowStore::StoreRow(const SRecordItems& items, CByteString& failure) {
    CRowWriter* writer = nullptr;
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return holding_ == 0; });
        if (!writer_) {
            failure.Clear();
            failure.AppendText("the collector is stopping");
            return 0;
        }
        writer = writer_.get();
        ++inProgress_;
    }
    const int stored = writer->StoreRow(items, failure);
    if (stored) {
        rowsStored_.fetch_add(1);
    }
    int wakeDrain = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        wakeDrain = --inProgress_ == 0 && holding_ > 0;
    }
    if (wakeDrain) {
        changed_.notify_all();
    }
    return stored;
}

CByteString CDayRowStore::TableName() const {
    std::lock_guard<std::mutex> hold(lock_);
    return tableName_;
}
