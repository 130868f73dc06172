// CTableReader: reads a day's table back in the order its rows were stored, over a
// connection of its own (never the row writer's), so reading takes no lock the inserts
// need. It owns its CDatabase. One thread at a time uses a reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collector/core/store/data_source.h"
#include "collector/core/store/database.h"
#include "collector/core/store/day_table.h"
#include "foundation/byte_string.h"

// Receives the rows of ReadRows one by one, first stored first.
class ITableRowSink {
  public:
    virtual ~ITableRowSink() = default;
    // 1 to go on; 0 stops the reading (ReadRows then fails with the sink's reason).
    virtual int OnRow(const STableRow& row) = 0;
    // Where the reader puts the next row before it hands it to OnRow: the sink's own
    // place (so a sink that keeps rows need not copy them), or by default own, the
    // reader's. The place must stay the sink's until that OnRow.
    virtual STableRow& NextRow(STableRow& own) { return own; }
};

class CTableReader {
  public:
    // How the stored order is read back; see ReadRows.
    enum EBackEnd { TR_UNKNOWN = 0, TR_SQLITE = 1, TR_POSTGRESQL = 2 };

    CTableReader() = default;
    CTableReader(const CTableReader&) = delete;
    CTableReader& operator=(const CTableReader&) = delete;

    // Connects to dataSourceName (closing any earlier connection) as a reader: rows are
    // fetched as they are read, fetchRows at a time where the driver takes a count, so a
    // table of any size is read in little memory. 1 when open; 0 with the driver's reason
    // in failure.
    int Open(const char* dataSourceName, CByteString& failure,
             uint32_t fetchRows = DS_READER_FETCH_ROWS);
    int IsOpen() const { return database_.IsOpen(); }
    void Close() { database_.Close(); }

    // 1 with exists set to 1 or 0; 0 when the catalog cannot be asked (reason in failure)
    // or tableName is not a day table name.
    int TableExists(const char* tableName, int& exists, CByteString& failure);
    // The names of the day tables the catalog lists, as TAB<yyyymmdd> (whatever case the
    // database keeps them in), oldest day first, into names. 1 on success; 0 when the
    // catalog cannot be asked (reason in failure).
    int ListDayTables(std::vector<std::string>& names, CByteString& failure);
    // The table's row count into count. Rows are never updated or deleted, so a count
    // that differs from an earlier one means rows were added. 1 on success, 0 on failure.
    int CountRows(const char* tableName, uint64_t& count, CByteString& failure);
    // The optional columns tableName has into columns (none for no table). 1 on success;
    // 0 when tableName is not a day table name.
    int TableColumns(const char* tableName, SDayColumns& columns, CByteString& failure);
    // Hands every row of tableName, its columns (TableColumns) each at its place in
    // DT_COLUMNS, to sink in stored order: rowid order for SQLite; for PostgreSQL the
    // order of the key DT_STORED_ORDER (read along its index, no sort), or for a table made
    // without it the order of the inserting transactions (age of xmin, oldest first) and
    // within one transaction the physical order (ctid), which the server sorts the whole
    // table for. Any other database gives its own order. rows is the number handed over.
    // 1 on success; 0 when the name is not a day table name, the table cannot be read, or
    // the sink stopped (reason in failure; rows already handed over stay counted).
    int ReadRows(const char* tableName, ITableRowSink& sink, uint64_t& rows, CByteString& failure);
    // As ReadRows, but only the last count rows stored (all of them when fewer), still
    // first stored first; the database picks them by the same order, so a large day costs
    // no more than a small one. A database of unknown order gives its first count rows.
    int ReadLastRows(const char* tableName, uint32_t count, ITableRowSink& sink, uint64_t& rows,
                     CByteString& failure);

    // The statement ReadRows (last 0) or ReadLastRows (last 1, of count rows) runs for
    // tableName: it selects the table's columns (into columns) in stored order, the
    // order's keys asked of the catalogue now. 1 with sql set; 0 when tableName is not a
    // day table name.
    int ReadStatement(const char* tableName, int last, uint32_t count, std::string& sql,
                      SDayColumns& columns, CByteString& failure);

  private:
    // Runs a one-value query; 1 with the value's text in value.
    int QueryOneValue(const std::string& sql, std::string& value, CByteString& failure);
    void Fail(CByteString& failure, const char* what);
    // Runs sql, which selects the texts of columns a row in table order, and hands each
    // row to sink.
    int HandRows(const std::string& sql, SDayColumns columns, ITableRowSink& sink,
                 uint64_t& rows, CByteString& failure);

    CDatabase database_;
    EBackEnd backEnd_ = TR_UNKNOWN;
};
