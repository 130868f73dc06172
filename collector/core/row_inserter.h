// CRowInserter: the prepared INSERT of day rows, reused for every row, whose parameters are
// bound once to arrays of up to maxBatch rows, so one Execute stores a whole batch (where
// the driver takes parameter arrays) and one transaction commits it. One object per
// database connection, used by one thread only (the row writer's, or a benchmark's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collector/core/database.h"
#include "collector/core/record_exchange.h"
#include "collector/core/wire_format.h"

// One row in the database's Unicode form (UTF-8), item1 first.
struct SRowText {
    std::string item[WF_ITEM_COUNT];
};

// The UTF-8 form of the record items: every Windows-1251 byte becomes its letter, and a zero
// byte becomes U+2400 (the visible symbol for it), so no text ends early in the database,
// in the workbook or in a tool that reads either.
void ConvertRowText(const SRecordItems& items, SRowText& row);

class CRowInserter {
public:
    static constexpr uint32_t RI_MAX_BATCH = 1000;

    explicit CRowInserter(uint32_t maxBatch = RI_MAX_BATCH);
    ~CRowInserter();  // Release

    // Prepares "INSERT INTO <tableName> (item1,...,item8) VALUES (?,...,?)" on the open
    // database, binds the arrays and turns autocommit off. tableName must be letters,
    // digits and '_' (it is the day's table name, never record bytes). 1 when ready; 0 with
    // the database's LastError set (or a reason for a bad name) otherwise.
    int Prepare(CDatabase& database, const char* tableName);
    int IsPrepared() const { return statement_.IsPrepared(); }
    // Frees the statement and turns autocommit back on. Must come before the database is
    // closed or reopened.
    void Release();

    // Stores rows[0..count) (count <= MaxBatch) and commits. results[i] is 1 for each row
    // that is committed and 0 for each that is not. When the batch as a whole fails, it is
    // rolled back and each row is tried again in a transaction of its own, so one row that
    // the database rejects fails alone; a failed commit fails the batch without a retry
    // (its rows may or may not be stored, and none is acknowledged). A row with an item
    // longer than a request can give fails alone. Returns the number committed; failure
    // holds the last failure's text. After a failure the statement is released, so the
    // next Prepare runs against the database as it is then.
    uint32_t InsertBatch(const SRowText* const* rows, uint32_t count, int* results,
                         CByteString& failure);

    uint32_t MaxBatch() const { return maxBatch_; }
    // 1 when the driver took parameter arrays at Prepare.
    int UsesParameterArrays() const { return arrays_; }
    // 1 when the last failure said the connection itself was lost.
    int LostConnection() const { return lostConnection_; }

private:
    int Fits(const SRowText& row) const;
    void Fill(uint32_t slot, const SRowText& row);
    int BindSlot(uint32_t slot);  // parameters point at one slot of the arrays
    int BindArrays();             // parameters point at the arrays' starts
    // Executes and commits one slot; on failure notes it and rolls back.
    int RunOne(uint32_t slot, CByteString& failure);
    void NoteFailure(CByteString& failure);

    const uint32_t maxBatch_;
    CDatabase* database_ = nullptr;  // not owned; set while prepared
    CPreparedStatement statement_;
    std::vector<char> buffers_[WF_ITEM_COUNT];     // maxBatch_ * width_[i] bytes each
    std::vector<int64_t> lengths_[WF_ITEM_COUNT];  // maxBatch_ each
    int64_t width_[WF_ITEM_COUNT] = {};
    int arrays_ = 0;
    int boundToArrays_ = 0;
    int lostConnection_ = 0;
};
