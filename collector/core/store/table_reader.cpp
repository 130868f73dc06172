#include "collector/core/store/table_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "collector/core/store/data_source.h"
#include "collector/core/store/database_statements.h"

void CTableReader::Fail(CByteString& failure, const char* what) {
    failure.Clear();
    failure.AppendText(what);
    if (database_.LastError().Length() > 0) {
        failure.AppendText(": ");
        failure.AppendString(database_.LastError());
    }
}

int CTableReader::Open(const char* dataSourceName, CByteString& failure, uint32_t fetchRows) {
    backEnd_ = TR_UNKNOWN;
    if (!database_.OpenForReading(dataSourceName, fetchRows)) {
        Fail(failure, "the data source could not be opened");
        return 0;
    }
    const std::string name = database_.DbmsName();
    if (name.compare(0, 6, "SQLite") == 0) {
        backEnd_ = TR_SQLITE;
    } else if (name.compare(0, 10, "PostgreSQL") == 0) {
        backEnd_ = TR_POSTGRESQL;
    }
    return 1;
}

int CTableReader::TableExists(const char* tableName, int& exists, CByteString& failure) {
    exists = 0;
    if (!IsDayTableName(tableName)) {
        failure = "not a day table name";
        return 0;
    }
    // PostgreSQL folds the unquoted name of CREATE TABLE to lower case.
    std::string names[2] = {tableName, tableName};
    for (char& c : names[1]) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    for (const std::string& name : names) {
        CReadStatement statement;
        if (!statement.ListTables(database_, name.c_str())) {
            Fail(failure, "the list of tables could not be read");
            return 0;
        }
        if (statement.Fetch()) {
            exists = 1;
            return 1;
        }
        if (statement.Failed()) {
            Fail(failure, "the list of tables could not be read");
            return 0;
        }
    }
    return 1;
}

int CTableReader::ListDayTables(std::vector<std::string>& names, CByteString& failure) {
    names.clear();
    CReadStatement statement;
    if (!statement.ListTables(database_, "%")) {
        Fail(failure, "the list of tables could not be read");
        return 0;
    }
    std::string name;
    while (statement.Fetch()) {
        if (!statement.GetText(3, name)) {  // TABLE_NAME
            Fail(failure, "the list of tables could not be read");
            return 0;
        }
        for (char& c : name) {
            c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
        if (IsDayTableName(name.c_str())) {
            names.push_back(name);
        }
    }
    if (statement.Failed()) {
        Fail(failure, "the list of tables could not be read");
        return 0;
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return 1;
}

int CTableReader::QueryOneValue(const std::string& sql, std::string& value, CByteString& failure) {
    CReadStatement statement;
    if (!statement.Execute(database_, sql.c_str()) || !statement.Fetch() ||
        !statement.GetText(1, value)) {
        Fail(failure, "the table could not be read");
        return 0;
    }
    return 1;
}

int CTableReader::CountRows(const char* tableName, uint64_t& count, CByteString& failure) {
    if (!IsDayTableName(tableName)) {
        failure = "not a day table name";
        return 0;
    }
    std::string value;
    if (!QueryOneValue(std::string("SELECT COUNT(*) FROM ") + tableName, value, failure)) {
        return 0;
    }
    count = std::strtoull(value.c_str(), nullptr, 10);
    return 1;
}

int CTableReader::TableColumns(const char* tableName, SDayColumns& columns,
                               CByteString& failure) {
    if (!IsDayTableName(tableName)) {
        failure = "not a day table name";
        return 0;
    }
    columns = DayTableColumns(database_, CByteString(tableName));
    return 1;
}

namespace {

// The stored order: the keys that give it, selected under names of their own (places), the
// order by them forwards and backwards (for the last rows), and the forward order by the
// places' names. For PostgreSQL, a table with the key DT_STORED_ORDER is read along its
// index. A table made without it has no rowid either: rows are only ever inserted, so the
// inserting transaction (age() is safe across transaction-number wrap-around) and then
// the place on disk give the stored order, at the price of a sort of the whole table per
// read. ctid alone is not enough: after a vacuum a later insert may fill the room of a
// rolled-back one. Any other database has no order: every text is empty.
struct SStoredOrder {
    std::string places;
    std::string forwards;
    std::string backwards;
    std::string placesForwards;
};

SStoredOrder StoredOrder(CTableReader::EBackEnd backEnd, int keyed) {
    if (backEnd == CTableReader::TR_SQLITE || (backEnd == CTableReader::TR_POSTGRESQL && keyed)) {
        const std::string key = backEnd == CTableReader::TR_SQLITE ? "rowid" : DT_STORED_ORDER;
        return {key + " AS tv_place", key, key + " DESC", "tv_place"};
    }
    if (backEnd == CTableReader::TR_POSTGRESQL) {
        return {"age(xmin) AS tv_age,ctid AS tv_place", "age(xmin) DESC, ctid",
                "age(xmin), ctid DESC", "tv_age DESC, tv_place"};
    }
    return {};
}

}  // namespace

int CTableReader::ReadStatement(const char* tableName, int last, uint32_t count, std::string& sql,
                                SDayColumns& columns, CByteString& failure) {
    sql.clear();
    if (!TableColumns(tableName, columns, failure)) {
        return 0;
    }
    const SStoredOrder order =
        StoredOrder(backEnd_, DayTableHasStoredOrder(database_, CByteString(tableName)));
    const std::string list = DayColumnList(columns);
    const std::string from = std::string(" FROM ") + tableName;
    if (!last) {
        sql = "SELECT " + list + from;
        if (!order.forwards.empty()) {
            sql += " ORDER BY " + order.forwards;
        }
        return 1;
    }
    const std::string limit = " LIMIT " + std::to_string(count);
    if (order.forwards.empty()) {
        sql = "SELECT " + list + from + limit;
        return 1;
    }
    sql = "SELECT " + list + " FROM (SELECT " + order.places + "," + list + from + " ORDER BY " +
          order.backwards + limit + ") AS tv_last ORDER BY " + order.placesForwards;
    return 1;
}

int CTableReader::ReadRows(const char* tableName, ITableRowSink& sink, uint64_t& rows,
                           CByteString& failure) {
    rows = 0;
    SDayColumns columns;
    std::string sql;
    return ReadStatement(tableName, 0, 0, sql, columns, failure) &&
           HandRows(sql, columns, sink, rows, failure);
}

int CTableReader::ReadLastRows(const char* tableName, uint32_t count, ITableRowSink& sink,
                               uint64_t& rows, CByteString& failure) {
    rows = 0;
    SDayColumns columns;
    std::string sql;
    return ReadStatement(tableName, 1, count, sql, columns, failure) &&
           HandRows(sql, columns, sink, rows, failure);
}

int CTableReader::HandRows(const std::string& sql, SDayColumns columns, ITableRowSink& sink,
                           uint64_t& rows, CByteString& failure) {
    uint32_t place[DT_MAX_COLUMN_COUNT];
    const uint32_t count = DayColumnPlaces(columns, place);
    CReadStatement statement;
    if (!statement.Execute(database_, sql.c_str())) {
        Fail(failure, "the table could not be read");
        return 0;
    }
    statement.BindTexts(static_cast<uint16_t>(count));  // otherwise each text is asked for
    STableRow own;                                      // its texts keep their room from row to row
    while (statement.Fetch()) {  // ends after the last row; each round takes one
        STableRow& row = sink.NextRow(own);
        for (uint16_t c = 0; c < count; ++c) {
            if (!statement.GetText(c + 1, row.item[place[c]])) {
                Fail(failure, "a row could not be read");
                return 0;
            }
        }
        if (!sink.OnRow(row)) {
            failure = "the rows could not be written";
            return 0;
        }
        ++rows;
    }
    if (statement.Failed()) {
        Fail(failure, "the table could not be read to the end");
        return 0;
    }
    return 1;
}
