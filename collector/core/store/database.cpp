/*
 * Opens one ODBC connection, runs plain statements and transactions on it, and turns the driver's
 * diagnostics into text and a SQLSTATE. Open, OpenForReading and Reopen all go through Connect,
 * which drops the earlier connection before it makes a new one. Failed ODBC calls are recorded
 * through RecordFailure in one shared last failure, and the functions that classify a failure read
 * it from there. ExecuteSQL throws that failure, while the other calls report it by their return
 * value.
 */
#include "collector/core/store/database.h"

#include <cstring>
#include <string>

#include "collector/core/store/data_source.h"
#include "collector/core/store/database_odbc.h"

namespace {

// Every diagnostic record of handle as "STATE: message; ...", and the first SQLSTATE.
void CollectDiagnostics(SQLSMALLINT type, SQLHANDLE handle, CByteString& text, CByteString& state,
                        int& firstNative) {
    // Outputs are emptied first, so a null handle or a call without records leaves no trace of an
    // earlier failure.
    text.Clear();
    state.Clear();
    firstNative = 0;
    if (handle == nullptr) {
        return;
    }
    // Bounded: a driver reports a handful of records per call.
    for (SQLSMALLINT record = 1; record <= 16; ++record) {
        SQLCHAR sqlState[6] = {};
        SQLCHAR message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        // Records count from 1, and the first number without a record ends the loop. Two records
        // give "08S01: a; HY000: b" in text, but state holds only "08S01".
        if (!OdbcSucceeded(SQLGetDiagRec(type, handle, record, sqlState, &native, message,
                                         sizeof message, &length))) {
            break;
        }
        if (record == 1) {
            state.AppendText(reinterpret_cast<const char*>(sqlState));
            firstNative = static_cast<int>(native);
        } else {
            text.AppendText("; ");
        }
        text.AppendText(reinterpret_cast<const char*>(sqlState));
        text.AppendText(": ");
        text.AppendText(reinterpret_cast<const char*>(message));
    }
}

}  // namespace

CDBException::CDBException(const CByteString& state, const CByteString& errorText)
    : state_(state), errorText_(errorText) {}

CDatabase::CDatabase() = default;

CDatabase::~CDatabase() {
    Close();
}

// Replaces the earlier failure. Diagnostics live on the handle, so this must run before the handle
// is freed or used for another call. When the driver gives no record, the text is made from what,
// the state stays empty and the native code 0.
void CDatabase::RecordFailure(int handleType, void* handle, const char* what) {
    CollectDiagnostics(static_cast<SQLSMALLINT>(handleType), handle, lastError_, lastState_,
                       lastNative_);
    if (lastError_.Length() == 0) {
        lastError_.AppendText(what);
        lastError_.AppendText(" failed without a diagnostic");
    }
}

void CDatabase::AppendFailureText(const char* text) {
    if (lastError_.Length() > 0) {
        lastError_.AppendText("; ");
    }
    lastError_.AppendText(text);
}

int CDatabase::Open(const char* dataSourceName) {
    return Connect(dataSourceName, 0);
}

int CDatabase::OpenForReading(const char* dataSourceName, uint32_t fetchRows) {
    // Zero would select the writer's connection text, so a reader that gives no count gets
    // DS_READER_FETCH_ROWS instead.
    return Connect(dataSourceName, fetchRows > 0 ? fetchRows : DS_READER_FETCH_ROWS);
}

int CDatabase::Connect(const char* dataSourceName, uint32_t readerFetchRows) {
    Close();
    lastError_.Clear();
    lastState_.Clear();
    lastNative_ = 0;
    if (dataSourceName == nullptr || *dataSourceName == 0) {
        lastError_.AppendText("no data source name");
        return 0;
    }
    // Kept before the connection is tried, so Reopen can try again after a failed attempt. An
    // empty name was refused above and leaves the earlier one in place.
    dataSourceName_.Clear();
    dataSourceName_.AppendText(dataSourceName);
    readerFetchRows_ = readerFetchRows;
    SQLHENV environment = nullptr;
    if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) {
        // No handle exists yet to read a diagnostic from, hence the fixed text.
        lastError_.AppendText("the ODBC environment could not be made");
        return 0;
    }
    environment_ = environment;
    // Must come before a connection is allocated. It also selects the ODBC 3 SQLSTATEs, such as
    // HYT00, that LastFailureBusy compares with.
    SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                  0);
    // Held in a local until connected, so Close never disconnects a handle that was not connected.
    // Each failure path below therefore frees it itself, before Close frees the environment it
    // belongs to.
    SQLHDBC connection = nullptr;
    if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection))) {
        RecordFailure(SQL_HANDLE_ENV, environment, "SQLAllocHandle");
        Close();
        return 0;
    }
    std::string text;
    SQLRETURN rc = SQL_ERROR;
    const int composed = ComposeConnectionText(dataSourceName, readerFetchRows, text);
    if (composed < 0) {
        lastError_.Clear();
        AppendFailureText("the database file cannot be named to the host's driver");
        SQLFreeHandle(SQL_HANDLE_DBC, connection);
        Close();
        return 0;
    }
    // With no text composed, the connection is made by the data source's name alone. Neither way
    // can open a dialog.
    if (composed > 0) {
        SQLSMALLINT length = 0;
        rc = SQLDriverConnect(connection, nullptr,
                              reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
                              nullptr, 0, &length, SQL_DRIVER_NOPROMPT);
    } else {
        rc = SQLConnect(connection, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dataSourceName)),
                        SQL_NTS, nullptr, 0, nullptr, 0);
    }
    if (!OdbcSucceeded(rc)) {
        RecordFailure(SQL_HANDLE_DBC, connection, "SQLConnect");
        SQLFreeHandle(SQL_HANDLE_DBC, connection);
        Close();
        return 0;
    }
    connection_ = connection;
    // A new ODBC connection starts with autocommit on, so a caller that had switched it off must
    // do so again after Reopen.
    autoCommit_ = 1;
    return 1;
}

int CDatabase::Reopen() {
    if (dataSourceName_.Length() == 0) {
        return 0;
    }
    // Connect clears dataSourceName_ before it fills it from its argument, so it must be given a
    // copy and not the member's own text.
    const CByteString name(dataSourceName_);
    return Connect(name.Text(), readerFetchRows_);
}

void CDatabase::ExecuteSQL(const char* statement) {
    if (connection_ == nullptr) {
        // 08003 lies in class 08, so IsConnectionState counts this as a lost connection. The
        // recorded last failure is not changed.
        throw CDBException(CByteString("08003"), CByteString("database not open"));
    }
    SQLHSTMT handle = nullptr;
    if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_STMT, connection_, &handle))) {
        RecordFailure(SQL_HANDLE_DBC, connection_, "SQLAllocHandle");
        throw CDBException(lastState_, lastError_);
    }
    const SQLRETURN rc =
        SQLExecDirect(handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement)), SQL_NTS);
    // An update or delete that matches no row returns SQL_NO_DATA in ODBC 3, which is no failure.
    if (!OdbcSucceeded(rc) && rc != SQL_NO_DATA) {
        RecordFailure(SQL_HANDLE_STMT, handle, "SQLExecDirect");
        SQLFreeHandle(SQL_HANDLE_STMT, handle);
        throw CDBException(lastState_, lastError_);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, handle);
}

int CDatabase::SetAutoCommit(int on) {
    if (connection_ == nullptr) {
        return 0;
    }
    // The attribute's value itself travels in the pointer argument. Switching autocommit on
    // commits a transaction that is still open.
    const SQLULEN value = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    if (!OdbcSucceeded(SQLSetConnectAttr(connection_, SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(value), 0))) {
        RecordFailure(SQL_HANDLE_DBC, connection_, "SQLSetConnectAttr");
        return 0;
    }
    // Changed only after the driver agreed, so AutoCommit keeps telling the mode in force.
    autoCommit_ = on ? 1 : 0;
    return 1;
}

int CDatabase::Commit() {
    if (connection_ == nullptr) {
        return 0;
    }
    if (!OdbcSucceeded(SQLEndTran(SQL_HANDLE_DBC, connection_, SQL_COMMIT))) {
        RecordFailure(SQL_HANDLE_DBC, connection_, "commit");
        return 0;
    }
    return 1;
}

int CDatabase::Rollback() {
    if (connection_ == nullptr) {
        return 0;
    }
    if (!OdbcSucceeded(SQLEndTran(SQL_HANDLE_DBC, connection_, SQL_ROLLBACK))) {
        RecordFailure(SQL_HANDLE_DBC, connection_, "rollback");
        return 0;
    }
    return 1;
}

void CDatabase::Close() {
    // ODBC requires this order: disconnect, free the connection, then free the environment. The
    // last failure and the data source's name stay, for the caller and for Reopen.
    if (connection_ != nullptr) {
        SQLDisconnect(connection_);
        SQLFreeHandle(SQL_HANDLE_DBC, connection_);
        connection_ = nullptr;
    }
    if (environment_ != nullptr) {
        SQLFreeHandle(SQL_HANDLE_ENV, environment_);
        environment_ = nullptr;
    }
}

int CDatabase::LastFailureBusy() const {
    // SQLite's "database is locked" (another connection holds the write lock past the busy
    // wait) and "database table is locked"; a driver's time-out of the statement.
    return std::strstr(lastError_.Text(), "is locked") != nullptr ||
                   std::strncmp(lastState_.Text(), "HYT00", 5) == 0 ||
                   std::strncmp(lastState_.Text(), "55P03", 5) == 0
               ? 1
               : 0;
}

int CDatabase::LastFailureLostConnection() const {
    return IsConnectionState(lastState_.Text());
}

// Only the first five characters count, so both a bare state and "08S01: message" work. "57P01" to
// "57P03" give 1, "57P04" gives 0, and a text shorter than five characters gives 0.
int CDatabase::IsConnectionState(const char* text) {
    if (text == nullptr || std::strlen(text) < 5) {
        return 0;
    }
    if (text[0] == '0' && text[1] == '8') {
        return 1;
    }
    return std::strncmp(text, "57P0", 4) == 0 && text[4] >= '1' && text[4] <= '3' ? 1 : 0;
}

int CDatabase::ConnectionDead() {
    if (connection_ == nullptr) {
        return 1;
    }
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (!OdbcSucceeded(
            SQLGetConnectAttr(connection_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) {
        return 0;
    }
    return dead == SQL_CD_TRUE ? 1 : 0;
}

std::string CDatabase::DbmsName() {
    if (connection_ == nullptr) {
        return "";
    }
    SQLCHAR name[128] = {};
    SQLSMALLINT length = 0;
    if (!OdbcSucceeded(SQLGetInfo(connection_, SQL_DBMS_NAME, name, sizeof name, &length))) {
        return "";
    }
    // Ends the text even if a driver filled the whole buffer.
    name[sizeof name - 1] = 0;
    return reinterpret_cast<const char*>(name);
}
