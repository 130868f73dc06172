/*
 * Reads day tables over ODBC and hands their rows as text, one at a time, to a sink. Open comes
 * first: it connects and notes which database answers, which later decides how ReadRows asks for
 * the stored order. Each query gets its own statement handle on the shared connection, and values
 * pass through GetText, whatever their column type. The methods return 1 or 0, and a 0 comes with
 * a sentence in failure, often followed by the driver's own text.
 */
#include "collector/core/table_reader.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

namespace {

// SQL_NO_DATA is not a success here, so a caller for whom the end of the rows is normal tests for
// it first.
int Succeeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// A statement handle freed on every way out.
class CStatementHandle {
  public:
    // A constructor has no return code: a null Get() tells the caller that there is no connection
    // or that the allocation failed.
    explicit CStatementHandle(void* connection) {
        if (connection == nullptr ||
            !Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle_))) {
            handle_ = nullptr;
        }
    }
    ~CStatementHandle() {
        if (handle_ != nullptr) {
            SQLFreeHandle(SQL_HANDLE_STMT, handle_);
        }
    }
    // A copy would free the same handle twice.
    CStatementHandle(const CStatementHandle&) = delete;
    CStatementHandle& operator=(const CStatementHandle&) = delete;
    SQLHSTMT Get() const { return handle_; }

  private:
    SQLHSTMT handle_ = nullptr;
};

// One column of the current row as text, in pieces when it is longer than the buffer.
// 1 with out set (empty for NULL); 0 on a driver failure.
int GetText(SQLHSTMT statement, SQLUSMALLINT column, std::string& out) {
    out.clear();
    char buffer[4096];
    // Bounded: each round takes a full buffer, and no text is longer than a gigabyte.
    for (int round = 0; round < (1 << 18); ++round) {
        SQLLEN indicator = 0;
        const SQLRETURN rc =
            SQLGetData(statement, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        // Reached when an earlier piece already took the last of the text.
        if (rc == SQL_NO_DATA) {
            return 1;  // every piece taken
        }
        if (!Succeeded(rc)) {
            return 0;
        }
        // Tested before the indicator serves as a length: SQL_NULL_DATA is negative and would
        // become a huge size_t in append.
        if (indicator == SQL_NULL_DATA) {
            return 1;
        }
        // The indicator counts the bytes still left before this call. With 5000 bytes, the first
        // round sees 5000, keeps 4095 and goes on; the second sees 905, keeps them and ends. A
        // text of exactly 4096 bytes also takes two rounds, as the zero byte needs a place.
        const bool truncated =
            rc == SQL_SUCCESS_WITH_INFO &&
            (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer));
        // A piece that did not fit ends with the driver's terminating zero byte.
        out.append(buffer, truncated ? sizeof buffer - 1 : static_cast<size_t>(indicator));
        if (!truncated) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

// Appends the error that database_ holds at this moment, so RecordFailure has to run before it,
// while the statement handle still exists.
void CTableReader::Fail(CByteString& failure, const char* what) {
    failure.Clear();
    failure.AppendText(what);
    if (database_.LastError().Length() > 0) {
        failure.AppendText(": ");
        failure.AppendString(database_.LastError());
    }
}

int CTableReader::Open(const char* dataSourceName, CByteString& failure) {
    // Reset first, so a failed or repeated Open does not keep the previous back end.
    backEnd_ = TR_UNKNOWN;
    if (!database_.Open(dataSourceName)) {
        Fail(failure, "the data source could not be opened");
        return 0;
    }
    SQLCHAR name[64] = {};
    SQLSMALLINT length = 0;
    // A driver that does not give its name is no failure: the back end stays TR_UNKNOWN and
    // ReadRows then asks for no order.
    if (Succeeded(
            SQLGetInfo(database_.ConnectionHandle(), SQL_DBMS_NAME, name, sizeof name, &length))) {
        const char* text = reinterpret_cast<const char*>(name);
        if (std::strncmp(text, "SQLite", 6) == 0) {
            backEnd_ = TR_SQLITE;
        } else if (std::strncmp(text, "PostgreSQL", 10) == 0) {
            backEnd_ = TR_POSTGRESQL;
        }
    }
    return 1;
}

// The return value tells whether the question could be answered, exists what the answer is: a
// missing table gives 1 with exists 0.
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
        // A fresh statement for each spelling, since the previous one still has its result set
        // open.
        CStatementHandle statement(database_.ConnectionHandle());
        if (statement.Get() == nullptr) {
            Fail(failure, "the database is not open");
            return 0;
        }
        SQLCHAR type[] = "TABLE";
        const SQLRETURN rc = SQLTables(statement.Get(), nullptr, 0, nullptr, 0,
                                       reinterpret_cast<SQLCHAR*>(const_cast<char*>(name.c_str())),
                                       SQL_NTS, type, SQL_NTS);
        if (!Succeeded(rc)) {
            database_.RecordFailure(SQL_HANDLE_STMT, statement.Get(), "SQLTables");
            Fail(failure, "the list of tables could not be read");
            return 0;
        }
        if (Succeeded(SQLFetch(statement.Get()))) {
            exists = 1;
            return 1;
        }
    }
    return 1;
}

// Takes the first column of the first row. A query without rows counts as a failure, because
// SQL_NO_DATA is not a success.
int CTableReader::QueryOneValue(const std::string& sql, std::string& value, CByteString& failure) {
    CStatementHandle statement(database_.ConnectionHandle());
    if (statement.Get() == nullptr) {
        Fail(failure, "the database is not open");
        return 0;
    }
    SQLCHAR* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str()));
    if (!Succeeded(SQLExecDirect(statement.Get(), text, SQL_NTS)) ||
        !Succeeded(SQLFetch(statement.Get())) || !GetText(statement.Get(), 1, value)) {
        database_.RecordFailure(SQL_HANDLE_STMT, statement.Get(), "query");
        Fail(failure, "the table could not be read");
        return 0;
    }
    return 1;
}

int CTableReader::CountRows(const char* tableName, uint64_t& count, CByteString& failure) {
    // The name becomes part of the SQL text, where a parameter cannot stand for a table, so it is
    // checked before it is joined on.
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

int CTableReader::CountColumns(const char* tableName, uint32_t& columns, CByteString& failure) {
    if (!IsDayTableName(tableName)) {
        failure = "not a day table name";
        return 0;
    }
    columns = DayColumnCount(DayTableHasReceivedAt(database_, CByteString(tableName)));
    return 1;
}

int CTableReader::ReadRows(const char* tableName, ITableRowSink& sink, uint64_t& rows,
                           CByteString& failure) {
    // Counts the rows the sink has accepted, also when the read fails later: if the third row is
    // refused, rows is 2.
    rows = 0;
    uint32_t columns = 0;
    if (!CountColumns(tableName, columns, failure)) {
        return 0;
    }
    // The select list and the loop over the columns both follow from this one count, so they have
    // to change together.
    std::string sql = "SELECT " + DayColumnList(columns == DT_MAX_COLUMN_COUNT) + " FROM ";
    sql += tableName;
    if (backEnd_ == TR_SQLITE) {
        sql += " ORDER BY rowid";
    } else if (backEnd_ == TR_POSTGRESQL) {
        // No key and no rowid: rows are only ever inserted, so the inserting transaction
        // (age() is safe across transaction-number wrap-around) and then the place on
        // disk give the stored order. ctid alone is not enough: after a vacuum a later
        // insert may fill the room of a rolled-back one.
        sql += " ORDER BY age(xmin) DESC, ctid";
    }
    CStatementHandle statement(database_.ConnectionHandle());
    if (statement.Get() == nullptr) {
        Fail(failure, "the database is not open");
        return 0;
    }
    if (!Succeeded(SQLExecDirect(statement.Get(),
                                 reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                 SQL_NTS))) {
        database_.RecordFailure(SQL_HANDLE_STMT, statement.Get(), "SQLExecDirect");
        Fail(failure, "the table could not be read");
        return 0;
    }
    // One row object serves the whole read and is overwritten by the next fetch, so a sink that
    // needs a row later has to copy it.
    STableRow row;
    for (;;) {  // ends at the last row; each round takes one
        const SQLRETURN rc = SQLFetch(statement.Get());
        // An empty table ends here in the first round, with rows 0 and a return of 1.
        if (rc == SQL_NO_DATA) {
            return 1;
        }
        if (!Succeeded(rc)) {
            database_.RecordFailure(SQL_HANDLE_STMT, statement.Get(), "SQLFetch");
            Fail(failure, "the table could not be read to the end");
            return 0;
        }
        // ODBC numbers columns from 1, the items start at 0. Ascending order matters, as many
        // drivers let SQLGetData move only forward within a row.
        for (SQLUSMALLINT c = 0; c < columns; ++c) {
            if (!GetText(statement.Get(), c + 1, row.item[c])) {
                database_.RecordFailure(SQL_HANDLE_STMT, statement.Get(), "SQLGetData");
                Fail(failure, "a row could not be read");
                return 0;
            }
        }
        if (!sink.OnRow(row)) {
            // Set directly, without Fail: the sink refused the row, so a database error would
            // mislead.
            failure = "the rows could not be written";
            return 0;
        }
        ++rows;
    }
}
