// The day's table: its name TAB<yyyymmdd>, its columns, the row that fills them and its
// definition. Every statement text, row and header that names the columns is built from
// DT_COLUMNS, so the columns are written down here only. Constants and pure functions for
// any thread; CreateDayTable, AddDayColumns and DayTableColumns use the caller's database
// on the caller's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "collector/core/connections/wire_format.h"
#include "collector/core/store/database.h"
#include "foundation/byte_string.h"

// One column of the day's table. Every column is TEXT.
struct SDayColumn {
    const char* name;        // in the statements and as the header cell of the workbook,
                             // the export and the day page
    uint32_t maxCharacters;  // the longest text a row can give it
    double sheetWidth;       // the workbook's column width, in characters
};

// The text of received_at: the collector's local time, "yyyy-mm-dd hh:mm:ss.mmm".
constexpr uint32_t DT_RECEIVED_AT_LENGTH = 23;
// The longest collector's name (COLLECTOR_NAME), in characters.
constexpr uint32_t DT_COLLECTOR_LENGTH = 64;

// The columns in table order. The first WF_ITEM_COUNT take the record's items, item1 first;
// every day table has them. The rest are optional (SDayColumns), each asked for by a
// setting of the collector: a table has one when it was made, or later extended, while
// that setting was on (whether a table has it is asked of the database, never taken from
// the setting). received_at (ROW_TIME) holds the time the collector received the row;
// collector (COLLECTOR_NAME) the name of the collector that stored it. The widths fit the
// cut items, then a barcode in item8, then the time and a short name.
constexpr SDayColumn DT_COLUMNS[] = {
    {"item1", WF_MAX_ITEM_BYTES[0], 7},         {"item2", WF_MAX_ITEM_BYTES[1], 8},
    {"item3", WF_MAX_ITEM_BYTES[2], 6},         {"item4", WF_MAX_ITEM_BYTES[3], 6},
    {"item5", WF_MAX_ITEM_BYTES[4], 6},         {"item6", WF_MAX_ITEM_BYTES[5], 4},
    {"item7", WF_MAX_ITEM_BYTES[6], 6},         {"item8", WF_MAX_ITEM_BYTES[7], 18},
    {"received_at", DT_RECEIVED_AT_LENGTH, 23}, {"collector", DT_COLLECTOR_LENGTH, 14},
};
// Every column a day table can have; those every day table has (the items); the places of
// the optional columns among them.
constexpr uint32_t DT_MAX_COLUMN_COUNT = sizeof DT_COLUMNS / sizeof DT_COLUMNS[0];
constexpr uint32_t DT_COLUMN_COUNT = WF_ITEM_COUNT;
constexpr uint32_t DT_RECEIVED_AT = DT_COLUMN_COUNT;
constexpr uint32_t DT_COLLECTOR = DT_COLUMN_COUNT + 1;
static_assert(DT_MAX_COLUMN_COUNT <= DT_COLUMN_COUNT + 32, "one bit of SDayColumns each");
constexpr const char* DT_COLUMN_TYPE = "TEXT";

// A set of the optional columns: those a table has, or those a collector asks each day's
// table for. The items are in every set. A value type for any thread.
struct SDayColumns {
    uint32_t optional = 0;  // bit k: DT_COLUMNS[DT_COLUMN_COUNT + k]

    // 1 when column (a place in DT_COLUMNS) is in the set; every item is.
    constexpr int Has(uint32_t column) const {
        return column < DT_COLUMN_COUNT ||
                       (column < DT_MAX_COLUMN_COUNT &&
                        ((optional >> (column - DT_COLUMN_COUNT)) & 1u) != 0)
                   ? 1
                   : 0;
    }
    // The set with column (an optional one), or with it when on is 1 and without it when 0.
    constexpr SDayColumns With(uint32_t column, int on = 1) const {
        const uint32_t bit = 1u << (column - DT_COLUMN_COUNT);
        return SDayColumns{on ? optional | bit : optional & ~bit};
    }
    // The optional columns of this set that other lacks.
    constexpr SDayColumns Beyond(SDayColumns other) const {
        return SDayColumns{optional & ~other.optional};
    }
    constexpr SDayColumns Union(SDayColumns other) const {
        return SDayColumns{optional | other.optional};
    }
    constexpr int HasOptional() const { return optional != 0 ? 1 : 0; }
    // The number of columns, the items included.
    constexpr uint32_t Count() const {
        uint32_t count = 0;
        for (uint32_t c = 0; c < DT_MAX_COLUMN_COUNT; ++c) {
            count += static_cast<uint32_t>(Has(c));
        }
        return count;
    }
    constexpr bool operator==(const SDayColumns& other) const = default;
};

// The places in DT_COLUMNS of the set's columns in table order into place[0..count), and
// their count.
uint32_t DayColumnPlaces(SDayColumns columns, uint32_t (&place)[DT_MAX_COLUMN_COUNT]);
// The names of the set's optional columns for a line of the log: "received_at",
// "received_at and collector", ...; empty for none.
std::string DayColumnNames(SDayColumns columns);

// One row of the day's table in the database's Unicode form (UTF-8): one text per column,
// at its place in DT_COLUMNS; a NULL read back is empty. An optional column's text counts
// only where the table has that column.
struct STableRow {
    std::string item[DT_MAX_COLUMN_COUNT];
};

// "TAB" followed by the date's decimal digits ("TAB%d"). 1 on success.
int MakeDayTableName(int32_t date, CByteString& name);
// 1 with name = "TAB" + day when day is eight digits forming a calendar date (yyyymmdd);
// 0 otherwise, name untouched.
int MakeTableNameForDay(const char* day, CByteString& name);
// 1 when name is exactly "TAB" followed by eight digits: the only table names a reader
// puts into statement text (a table name cannot be a statement parameter).
int IsDayTableName(const char* name);

// The names of the set's columns in table order, separated by commas:
// "item1,item2,...,item8", then ",received_at" and so on for each optional column in it.
std::string DayColumnList(SDayColumns columns = SDayColumns());
// "CREATE TABLE <name> (item1 TEXT,...)": the set's columns; without a semicolon.
void MakeTableDefinition(const CByteString& tableName, CByteString& statement,
                         SDayColumns columns = SDayColumns());
// "ALTER TABLE <name> ADD COLUMN <column> TEXT" for the optional column (a place in
// DT_COLUMNS), without a semicolon; with ifMissing 1 "ADD COLUMN IF NOT EXISTS"
// (PostgreSQL's form, which the embedded database lacks).
void MakeColumnAddition(const CByteString& tableName, uint32_t column, CByteString& statement,
                        int ifMissing = 0);

// time in the local time zone as received_at holds it, "yyyy-mm-dd hh:mm:ss.mmm" (the
// milliseconds cut, not rounded). 1 with text set; 0 with text empty when the time has no
// local date of four-digit year.
int FormatReceivedAt(std::chrono::system_clock::time_point time, std::string& text);

// The optional columns tableName's table has (every statement that names them runs): on
// PostgreSQL one question to its catalogue. None when tableName is not a plain name or
// there is no such table.
SDayColumns DayTableColumns(CDatabase& database, const CByteString& tableName);

// 1 when name may be the collector's name (COLLECTOR_NAME): 1 to DT_COLLECTOR_LENGTH
// printable ASCII characters (space to '~'), neither beginning nor ending with a space.
// 0 with the reason in failure ("longer than 64 characters", ...; the caller names the key).
int CheckCollectorName(const CByteString& name, CByteString& failure);

// The key a day table made on PostgreSQL has besides its columns: a number the server gives
// each row as it is inserted (an identity column, which an INSERT privilege covers), so
// reading in stored order is a walk along its index, no sort. It is never named by an
// insert and never read as data. The embedded database's rowid serves instead; a table
// made without the key is read in the order of its inserting transactions.
constexpr const char* DT_STORED_ORDER = "stored_order";
constexpr const char* DT_STORED_ORDER_DEFINITION =
    "bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
// Adds the key DT_STORED_ORDER to definition, a MakeTableDefinition text.
void AddStoredOrderKey(CByteString& definition);
// 1 when the database is PostgreSQL and tableName, a plain name, names a table with the
// key DT_STORED_ORDER (asked of the catalogue, which logs no error for a table without
// it); 0 otherwise.
int DayTableHasStoredOrder(CDatabase& database, const CByteString& tableName);

// The role that each day table made from now on is given to (ALTER TABLE ... OWNER TO, in
// the transaction that makes it, so no other collector sees it before), on PostgreSQL; the
// embedded database has no roles and ignores it. Empty: none. 1 when set; 0 with the
// reason in failure when role is not letters, digits and '_' (nothing changes then).
// Before any table is made (OpenDayStore calls it); read on any thread afterwards.
int SetDayTableOwner(const CByteString& role, CByteString& failure);

// Makes tableName's table ready for rows: runs its definition (with the optional columns
// of wanted, and on PostgreSQL the key DT_STORED_ORDER) and, for a table that was there
// already without some of them, adds those. A failure of either statement is taken in
// stride when the table is there afterwards with what was asked: it already existed, or
// another collector made or extended it at the same moment (PostgreSQL may then report a
// unique violation in its catalog rather than "already exists"). No statement waits
// longer than DS_LOCK_WAIT_MS for a lock another connection holds (the embedded database's data source says so; on PostgreSQL a
// lock_timeout is set for them and reset afterwards). has tells which optional columns the
// table has now (asked of the database): a table keeps what it has whatever wanted says.
// 1 when the table can be written; a column that could not be added is then one line in
// the log ("the collector column could not be added: ...") and rows go in without it,
// except when held is given and the reason was another connection holding the database:
// *held then holds those columns, nothing is written, and the caller tries again later
// (AddDayColumns). 0 when the table cannot be written, or tableName is not letters, digits
// and '_', with the reason in failure: the caller reports it, so that one that tries again
// can say it once.
int CreateDayTable(CDatabase& database, const CByteString& tableName, SDayColumns wanted,
                   SDayColumns& has, CByteString& failure, SDayColumns* held = nullptr);
// Adds the optional columns of wanted that tableName's table lacks, waiting for another
// connection's lock no longer than CreateDayTable does; writes nothing. 1 when the table
// has them all afterwards; 0 with the reason in failure, and heldByAnother 1 when the
// reason was another connection holding the database (a later try may succeed).
int AddDayColumns(CDatabase& database, const CByteString& tableName, SDayColumns wanted,
                  int& heldByAnother, CByteString& failure);
