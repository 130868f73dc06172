// The day's table: its name TAB<yyyymmdd>, its columns, the row that fills them and its
// definition. Every statement text, row and header that names the columns is built from
// DT_COLUMNS, so the columns are written down here only. Constants and pure functions for
// any thread; CreateDayTable uses the caller's database on the caller's thread.
#pragma once

#include <cstdint>
#include <string>

#include "collector/core/database.h"
#include "collector/core/wire_format.h"
#include "foundation/byte_string.h"

// One column of the day's table. Every column is TEXT.
struct SDayColumn {
    const char* name;        // in the statements and as the workbook's header cell
    uint32_t maxCharacters;  // the longest text a row can give it
    double sheetWidth;       // the workbook's column width, in characters
};

// The columns in table order. The first WF_ITEM_COUNT take the record's items, item1 first;
// the widths fit the cut items, then a barcode in item8.
constexpr SDayColumn DT_COLUMNS[] = {
    {"item1", WF_MAX_ITEM_BYTES[0], 7}, {"item2", WF_MAX_ITEM_BYTES[1], 8},
    {"item3", WF_MAX_ITEM_BYTES[2], 6}, {"item4", WF_MAX_ITEM_BYTES[3], 6},
    {"item5", WF_MAX_ITEM_BYTES[4], 6}, {"item6", WF_MAX_ITEM_BYTES[5], 4},
    {"item7", WF_MAX_ITEM_BYTES[6], 6}, {"item8", WF_MAX_ITEM_BYTES[7], 18},
};
constexpr uint32_t DT_COLUMN_COUNT = sizeof DT_COLUMNS / sizeof DT_COLUMNS[0];
static_assert(DT_COLUMN_COUNT >= WF_ITEM_COUNT, "every record item has its column");
constexpr const char* DT_COLUMN_TYPE = "TEXT";

// One row of the day's table in the database's Unicode form (UTF-8): one text per column,
// in table order; a NULL read back is empty.
struct STableRow {
    std::string item[DT_COLUMN_COUNT];
};

// "TAB" followed by the date's decimal digits ("TAB%d"). 1 on success.
int MakeDayTableName(int32_t date, CByteString& name);
// 1 with name = "TAB" + day when day is eight digits forming a calendar date (yyyymmdd);
// 0 otherwise, name untouched.
int MakeTableNameForDay(const char* day, CByteString& name);
// 1 when name is exactly "TAB" followed by eight digits: the only table names a reader
// puts into statement text (a table name cannot be a statement parameter).
int IsDayTableName(const char* name);

// The column names in table order, separated by commas: "item1,item2,...".
std::string DayColumnList();
// "CREATE TABLE <name> (item1 TEXT,...)", every column of DT_COLUMNS, without a semicolon.
void MakeTableDefinition(const CByteString& tableName, CByteString& statement);

// Runs the table definition for tableName on database. A failure is taken in stride when
// the table is there afterwards with every column: it already existed, or another
// collector made it at the same moment (PostgreSQL may then report a unique violation in
// its catalog rather than "already exists"). 1 when the table can be written. 0 when it
// cannot, or tableName is not letters, digits and '_': the reason in failure and one line
// on standard error ("the day's table could not be made: ...").
int CreateDayTable(CDatabase& database, const CByteString& tableName, CByteString& failure);
