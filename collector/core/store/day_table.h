// The day's table: its name TAB<yyyymmdd>, its columns, the row that fills them and its
// definition. Every statement text, row and header that names the columns is built from
// DT_COLUMNS, so the columns are written down here only. Constants and pure functions for
// any thread; CreateDayTable and DayTableHasReceivedAt use the caller's database on the
// caller's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "collector/core/connections/wire_format.h"
#include "collector/core/store/database.h"
#include "foundation/byte_string.h"

// One column of the day's table. Every column is TEXT.
struct SDayColumn {
    const char* name;        // in the statements and as the workbook's header cell
    uint32_t maxCharacters;  // the longest text a row can give it
    double sheetWidth;       // the workbook's column width, in characters
};

// The text of received_at: the collector's local time, "yyyy-mm-dd hh:mm:ss.mmm".
constexpr uint32_t DT_RECEIVED_AT_LENGTH = 23;

// The columns in table order. The first WF_ITEM_COUNT take the record's items, item1 first;
// every day table has them. The last, received_at, is optional: a table has it when it was
// made, or later extended, while the collector's ROW_TIME setting was on (whether a table
// has it is asked of the database, never taken from the setting). The widths fit the cut
// items, then a barcode in item8, then the time.
constexpr SDayColumn DT_COLUMNS[] = {
    {"item1", WF_MAX_ITEM_BYTES[0], 7},         {"item2", WF_MAX_ITEM_BYTES[1], 8},
    {"item3", WF_MAX_ITEM_BYTES[2], 6},         {"item4", WF_MAX_ITEM_BYTES[3], 6},
    {"item5", WF_MAX_ITEM_BYTES[4], 6},         {"item6", WF_MAX_ITEM_BYTES[5], 4},
    {"item7", WF_MAX_ITEM_BYTES[6], 6},         {"item8", WF_MAX_ITEM_BYTES[7], 18},
    {"received_at", DT_RECEIVED_AT_LENGTH, 23},
};
// Every column a day table can have; those every day table has (the items); the place of
// the optional received_at among them.
constexpr uint32_t DT_MAX_COLUMN_COUNT = sizeof DT_COLUMNS / sizeof DT_COLUMNS[0];
constexpr uint32_t DT_COLUMN_COUNT = WF_ITEM_COUNT;
constexpr uint32_t DT_RECEIVED_AT = DT_COLUMN_COUNT;
static_assert(DT_MAX_COLUMN_COUNT == DT_COLUMN_COUNT + 1, "the items, then received_at");
constexpr const char* DT_COLUMN_TYPE = "TEXT";

// The number of columns of a day table with (receivedAt 1) or without received_at.
constexpr uint32_t DayColumnCount(int receivedAt) {
    return receivedAt ? DT_MAX_COLUMN_COUNT : DT_COLUMN_COUNT;
}

// One row of the day's table in the database's Unicode form (UTF-8): one text per column,
// in table order; a NULL read back is empty. item[DT_RECEIVED_AT] counts only where the
// table has that column.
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

// The column names in table order, separated by commas: "item1,item2,...,item8", then
// ",received_at" when receivedAt is 1.
std::string DayColumnList(int receivedAt = 0);
// "CREATE TABLE <name> (item1 TEXT,...)": the items, and received_at when receivedAt is 1;
// without a semicolon.
void MakeTableDefinition(const CByteString& tableName, CByteString& statement, int receivedAt = 0);
// "ALTER TABLE <name> ADD COLUMN received_at TEXT", without a semicolon; with ifMissing 1
// "ADD COLUMN IF NOT EXISTS" (PostgreSQL's form, which the embedded database lacks).
void MakeReceivedAtAddition(const CByteString& tableName, CByteString& statement,
                            int ifMissing = 0);

// time in the local time zone as received_at holds it, "yyyy-mm-dd hh:mm:ss.mmm" (the
// milliseconds cut, not rounded). 1 with text set; 0 with text empty when the time has no
// local date of four-digit year.
int FormatReceivedAt(std::chrono::system_clock::time_point time, std::string& text);

// 1 when tableName is a plain name whose table has the received_at column (a statement
// that names it runs); 0 when it has not, or there is no such table.
int DayTableHasReceivedAt(CDatabase& database, const CByteString& tableName);

// The role that each day table made from now on is given to (ALTER TABLE ... OWNER TO, in
// the transaction that makes it, so no other collector sees it before), on PostgreSQL; the
// embedded database has no roles and ignores it. Empty: none. 1 when set; 0 with the
// reason in failure when role is not letters, digits and '_' (nothing changes then).
// Before any table is made (OpenDayStore calls it); read on any thread afterwards.
int SetDayTableOwner(const CByteString& role, CByteString& failure);

// Makes tableName's table ready for rows: runs its definition (with received_at when
// receivedAt is 1) and, for a table that was there already without received_at while
// receivedAt is 1, adds that column. A failure of either statement is taken in stride when
// the table is there afterwards with what was asked: it already existed, or another
// collector made or extended it at the same moment (PostgreSQL may then report a unique
// violation in its catalog rather than "already exists"). Neither statement waits longer
// than DS_LOCK_WAIT_MS for a lock another connection holds (the embedded database's data
// source says so; on PostgreSQL a lock_timeout is set for them and reset afterwards).
// tableHasReceivedAt tells whether the table has received_at now (asked of the database):
// a table that has it keeps it whatever receivedAt says. 1 when the table can be written;
// a column that could not be added is then one line in the log ("the received_at
// column could not be added: ...") and rows go in without it, except when columnHeld is
// given and the reason was another connection holding the database: *columnHeld is then
// 1, nothing is written, and the caller tries again later (AddReceivedAt). 0 when the
// table cannot be written, or tableName is not letters, digits and '_', with the reason in
// failure: the caller reports it, so that one that tries again can say it once.
int CreateDayTable(CDatabase& database, const CByteString& tableName, int receivedAt,
                   int& tableHasReceivedAt, CByteString& failure, int* columnHeld = nullptr);
// Adds received_at to tableName's table when it lacks it, waiting for another connection's
// lock no longer than CreateDayTable does; writes nothing. 1 when the table has the column
// afterwards; 0 with the reason in failure, and heldByAnother 1 when the reason was
// another connection holding the database (a later try may succeed).
int AddReceivedAt(CDatabase& database, const CByteString& tableName, int& heldByAnother,
                  CByteString& failure);
