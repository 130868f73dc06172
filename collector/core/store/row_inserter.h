// CRowInserter: the prepared INSERTs of day rows, reused for every row: statements that
// take 2 to RI_ROWS_PER_STATEMENT rows at once (drivers that compile a statement at every
// execution then compile once per statement, not once per row; each size is prepared the
// first time a batch needs it) and one that takes a single row, bound once to arrays of
// parameter sets where the driver takes them; one transaction commits a batch. On SQLite
// the statements are written so that its driver compiles each once, at the prepare (a
// plain INSERT it compiles again at every execution).
// One object per database connection, used by one thread only (the writer's, a benchmark's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collector/core/connections/record_exchange.h"
#include "collector/core/store/database.h"
#include "collector/core/store/database_statements.h"
#include "collector/core/store/day_table.h"

// The UTF-8 form of the record items, item1 into the row's first column: every
// Windows-1251 byte becomes its letter, and a zero byte becomes U+2400 (the visible symbol
// for it), so no text ends early in the database, in the workbook or in a tool that reads
// either.
void ConvertRowText(const SRecordItems& items, STableRow& row);

class CRowInserter {
  public:
    static constexpr uint32_t RI_MAX_BATCH = 1000;
    static constexpr uint32_t RI_ROWS_PER_STATEMENT = 100;

    explicit CRowInserter(uint32_t maxBatch = RI_MAX_BATCH);
    ~CRowInserter();  // Release

    // Prepares "INSERT INTO <tableName> (item1,...) VALUES (?,...)" over the items and the
    // optional columns of columns (those the table has), for one row and for a group of
    // rows on the open database, binds them and turns autocommit off. tableName must be
    // letters, digits and '_' (it is the day's table name, never record bytes). 1 when
    // ready (the group statement is optional: without it rows go singly); 0 with the
    // database's LastError set (or a reason for a bad name) otherwise.
    int Prepare(CDatabase& database, const char* tableName, SDayColumns columns = SDayColumns());
    int IsPrepared() const { return single_.IsPrepared(); }
    // Frees the statements and turns autocommit back on. Must come before the database is
    // closed or reopened.
    void Release();

    // Stores rows[0..count) (count <= MaxBatch) and commits. results[i] is 1 for each row
    // that is committed and 0 for each that is not. When the batch as a whole fails, it is
    // rolled back and each row is tried again in a transaction of its own, so one row that
    // the database rejects fails alone (not when the failure was a lock: WasBusy); a failed
    // commit fails the batch without a retry (its rows may or may not be stored, and none is
    // acknowledged). A row with an item longer than a request can give, or holding a zero
    // byte, fails alone. Returns the number committed; failure holds the last failure's text.
    // After a failure the statements are released, so the next Prepare runs against the
    // database as it is then.
    uint32_t InsertBatch(const STableRow* const* rows, uint32_t count, int* results,
                         CByteString& failure);

    uint32_t MaxBatch() const { return maxBatch_; }
    // 1 when the driver took parameter arrays at Prepare; 1 when the group statement is in
    // use.
    int UsesParameterArrays() const { return arrays_; }
    int UsesGroupStatement() const { return groups_[RI_ROWS_PER_STATEMENT].IsPrepared(); }
    // 1 when the last failure said the connection itself was lost.
    int LostConnection() const { return lostConnection_; }
    // 1 when the last batch failed on a lock that another connection held past the wait
    // (CDatabase::LastFailureBusy): its rows were not tried one by one, and the whole batch
    // may be tried again.
    int WasBusy() const { return busy_; }

  private:
    int Fits(const STableRow& row) const;
    void Fill(uint32_t slot, const STableRow& row);
    int BindSingle();  // the single-row statement at slot 0 (arrays from there)
    // The statement for rows rows at once (2..RI_ROWS_PER_STATEMENT), prepared and bound
    // (its row r at slot r) the first time; null when the driver cannot take it.
    CPreparedStatement* Group(uint32_t rows);
    // Executes the rows in the open transaction; 1 when all went in.
    int ExecuteAll(const STableRow* const* rows, const std::vector<uint32_t>& order);
    // Executes and commits one row; on failure notes it and rolls back.
    int RunOne(const STableRow& row, CByteString& failure);
    void NoteFailure(CByteString& failure);

    const uint32_t maxBatch_;
    CDatabase* database_ = nullptr;  // not owned; set while prepared
    std::string insertText_;  // "[WITH ...] INSERT INTO <table> (item1,...) VALUES " while prepared
    std::string oneRow_;             // "(?,...)": one parameter per column, while prepared
    uint32_t columns_ = DT_COLUMN_COUNT;  // the columns each row fills, while prepared
    uint32_t place_[DT_MAX_COLUMN_COUNT] = {};  // their places in DT_COLUMNS, in order
    CPreparedStatement single_;
    CPreparedStatement groups_[RI_ROWS_PER_STATEMENT + 1];  // index: rows per statement
    int groupRefused_[RI_ROWS_PER_STATEMENT + 1] = {};      // 1: that size cannot be prepared
    // RI_ROWS_PER_STATEMENT slots: the rows of one execution.
    // By place in DT_COLUMNS.
    // Each slot holds a text ended by a zero byte (no row text holds one): the SQLite
    // driver copies, at every execution, each text given with its length.
    std::vector<char> buffers_[DT_MAX_COLUMN_COUNT];  // slots * width_[c] bytes each
    // PS_TERMINATED for each slot: the length of every column's texts.
    std::vector<int64_t> terminated_ =
        std::vector<int64_t>(RI_ROWS_PER_STATEMENT, CPreparedStatement::PS_TERMINATED);
    int64_t width_[DT_MAX_COLUMN_COUNT] = {};  // the longest text's bytes, and its end
    int arrays_ = 0;
    int lostConnection_ = 0;
    int busy_ = 0;
};
