/*
 * Wraps ODBC connections and prepared statements so that callers see 1 or 0, with the failure's
 * text and SQLSTATE kept in the CDatabase. Open builds the environment and then the connection,
 * and Close takes them down in the reverse order. ExecuteSQL runs one statement and throws on
 * failure, while a CPreparedStatement goes through Prepare, SetParameterSets, BindText and Execute
 * on the same connection. A prepared statement writes its driver errors into the database it was
 * prepared on, so that database must outlive it. Failure text is read from the ODBC handle, so it
 * is collected before that handle is freed or used again.
 */
#include "collector/core/database.h"

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

// BindText hands the caller's int64_t array to the driver as SQLLEN. With a narrower SQLLEN the
// driver would step through the lengths at the wrong stride.
static_assert(std::is_same_v<SQLLEN, int64_t> || sizeof(SQLLEN) == sizeof(int64_t),
              "length indicators are bound as 64-bit counts");

namespace {

// SQL_NO_DATA is not success here; the callers that accept it test for it themselves.
int Succeeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Every diagnostic record of handle as "STATE: message; ...", and the first SQLSTATE.
void CollectDiagnostics(SQLSMALLINT type, SQLHANDLE handle, CByteString& text, CByteString& state) {
    // Cleared before the null check, so a null handle leaves both empty and RecordFailure falls
    // back to its own wording.
    text.Clear();
    state.Clear();
    if (handle == nullptr) {
        return;
    }
    // Bounded: a driver reports a handful of records per call.
    for (SQLSMALLINT record = 1; record <= 16; ++record) {
        SQLCHAR sqlState[6] = {};
        SQLCHAR message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        // Ends at the first record that is not there. A message longer than the buffer comes back
        // cut, with SQL_SUCCESS_WITH_INFO, and is still taken.
        if (!Succeeded(SQLGetDiagRec(type, handle, record, sqlState, &native, message,
                                     sizeof message, &length))) {
            break;
        }
        // Two records 08001 and HY000 give the state "08001" and the text "08001: first; HY000:
        // second".
        if (record == 1) {
            state.AppendText(reinterpret_cast<const char*>(sqlState));
        } else {
            text.AppendText("; ");
        }
        text.AppendText(reinterpret_cast<const char*>(sqlState));
        text.AppendText(": ");
        text.AppendText(reinterpret_cast<const char*>(message));
    }
}

// The Driver entry of the data source as the installer reads odbc.ini now; "" when there is
// none or it cannot go into a connection string.
std::string DriverOfDataSource(const char* dataSourceName) {
    char driver[1024] = {};
    // Lets the lookup see both user and system data sources.
    SQLSetConfigMode(ODBC_BOTH_DSN);
    SQLGetPrivateProfileString(dataSourceName, "Driver", "", driver, sizeof driver, "odbc.ini");
    driver[sizeof driver - 1] = 0;
    for (const char* c = driver; *c != 0; ++c) {
        // These characters would end or break the DRIVER={...} part that Open composes; with ""
        // returned, Open connects by name alone.
        if (*c == '{' || *c == '}' || *c == ';' || static_cast<unsigned char>(*c) < 0x20) {
            return "";
        }
    }
    return driver;
}

}  // namespace

CDBException::CDBException(int returnCode, const CByteString& state, const CByteString& errorText)
    : returnCode_(returnCode), state_(state), errorText_(errorText) {}

CDatabase::CDatabase() = default;

CDatabase::~CDatabase() {
    Close();
}

// Replaces the earlier text and state. REQUIRES: called straight after the failed call, since the
// next ODBC call on the handle discards its diagnostics.
void CDatabase::RecordFailure(int handleType, void* handle, const char* what) {
    CollectDiagnostics(static_cast<SQLSMALLINT>(handleType), handle, lastError_, lastState_);
    if (lastError_.Length() == 0) {
        lastError_.AppendText(what);
        lastError_.AppendText(" failed without a diagnostic");
    }
}

// Adds to the text that RecordFailure left and keeps its SQLSTATE.
void CDatabase::AppendFailureText(const char* text) {
    if (lastError_.Length() > 0) {
        lastError_.AppendText("; ");
    }
    lastError_.AppendText(text);
}

int CDatabase::Open(const char* dataSourceName) {
    // An earlier connection is gone from here on, even when this open fails.
    Close();
    lastError_.Clear();
    lastState_.Clear();
    if (dataSourceName == nullptr || *dataSourceName == 0) {
        lastError_.AppendText("no data source name");
        return 0;
    }
    // Kept before connecting, so that Reopen can try again after a failed open. The argument must
    // not point into dataSourceName_ itself, which is cleared first.
    dataSourceName_.Clear();
    dataSourceName_.AppendText(dataSourceName);
    SQLHENV environment = nullptr;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) {
        // There is no handle yet to read a diagnostic from, hence the fixed text.
        lastError_.AppendText("the ODBC environment could not be made");
        return 0;
    }
    // Stored at once so that Close frees it on the failure paths below.
    environment_ = environment;
    // The version must be declared before a connection handle is allocated, or the driver manager
    // refuses the allocation.
    SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                  0);
    SQLHDBC connection = nullptr;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection))) {
        RecordFailure(SQL_HANDLE_ENV, environment, "SQLAllocHandle");
        Close();
        return 0;
    }
    // The driver manager keeps the data sources as it first read them in this process, so
    // one that was registered again with another driver would still load the old one (with
    // the new attributes). Naming the driver as odbc.ini holds it now avoids that; the
    // driver still reads the data source's attributes itself.
    const std::string driver = DriverOfDataSource(dataSourceName);
    SQLRETURN rc = SQL_ERROR;
    // A name holding one of these characters would be cut apart in a connection string; SQLConnect
    // takes it as an argument of its own. Otherwise driver "D" and source "S" give
    // "DRIVER={D};DSN=S;".
    if (!driver.empty() && std::strpbrk(dataSourceName, "{};") == nullptr) {
        const std::string text = "DRIVER={" + driver + "};DSN=" + dataSourceName + ";";
        SQLSMALLINT length = 0;
        rc = SQLDriverConnect(connection, nullptr,
                              reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
                              nullptr, 0, &length, SQL_DRIVER_NOPROMPT);
    } else {
        rc = SQLConnect(connection, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dataSourceName)),
                        SQL_NTS, nullptr, 0, nullptr, 0);
    }
    if (!Succeeded(rc)) {
        RecordFailure(SQL_HANDLE_DBC, connection, "SQLConnect");
        // Freed here because connection_ is still null, so Close would free only the environment.
        SQLFreeHandle(SQL_HANDLE_DBC, connection);
        Close();
        return 0;
    }
    // Set only once connected: a non-null connection_ means a live handle that Close must
    // disconnect.
    connection_ = connection;
    return 1;
}

int CDatabase::Reopen() {
    if (dataSourceName_.Length() == 0) {
        return 0;
    }
    // A copy, because Open clears dataSourceName_ before it appends the name it was given.
    const CByteString name(dataSourceName_);
    return Open(name.Text());
}

void CDatabase::ExecuteSQL(const char* statement) {
    if (connection_ == nullptr) {
        // The state travels in the exception only; lastState_ and lastError_ keep what they held.
        throw CDBException(SQL_ERROR, CByteString("08003"), CByteString("database not open"));
    }
    SQLHSTMT handle = nullptr;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection_, &handle))) {
        RecordFailure(SQL_HANDLE_DBC, connection_, "SQLAllocHandle");
        throw CDBException(SQL_ERROR, lastState_, lastError_);
    }
    const SQLRETURN rc =
        SQLExecDirect(handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement)), SQL_NTS);
    // SQL_NO_DATA is an update or delete that touched no row, which is not a failure.
    if (!Succeeded(rc) && rc != SQL_NO_DATA) {
        RecordFailure(SQL_HANDLE_STMT, handle, "SQLExecDirect");
        SQLFreeHandle(SQL_HANDLE_STMT, handle);
        throw CDBException(rc, lastState_, lastError_);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, handle);
}

// While off, statements on this connection, prepared ones included, stay pending until Commit or
// Rollback.
int CDatabase::SetAutoCommit(int on) {
    if (connection_ == nullptr) {
        return 0;
    }
    const SQLULEN value = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    if (!Succeeded(SQLSetConnectAttr(connection_, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(value), 0))) {
        RecordFailure(SQL_HANDLE_DBC, connection_, "SQLSetConnectAttr");
        return 0;
    }
    return 1;
}

int CDatabase::Commit() {
    if (connection_ == nullptr) {
        return 0;
    }
    if (!Succeeded(SQLEndTran(SQL_HANDLE_DBC, connection_, SQL_COMMIT))) {
        RecordFailure(SQL_HANDLE_DBC, connection_, "commit");
        return 0;
    }
    return 1;
}

int CDatabase::Rollback() {
    if (connection_ == nullptr) {
        return 0;
    }
    if (!Succeeded(SQLEndTran(SQL_HANDLE_DBC, connection_, SQL_ROLLBACK))) {
        RecordFailure(SQL_HANDLE_DBC, connection_, "rollback");
        return 0;
    }
    return 1;
}

// The connection goes first, as an environment cannot be freed while it has one. May be called
// repeatedly: the handles are nulled.
void CDatabase::Close() {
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

// Judges the last recorded failure by its SQLSTATE: class 08, or PostgreSQL's 57P01 to 57P03
// (server shutting down, crashed or not yet accepting). "08S01" and "57P01" give 1, "57P04" and
// "40001" give 0. Ask right after the failure, as a later successful Commit or Execute does not
// clear the state.
int CDatabase::LastFailureLostConnection() const {
    const char* state = lastState_.Text();
    if (lastState_.Length() < 5) {
        return 0;
    }
    if (state[0] == '0' && state[1] == '8') {
        return 1;
    }
    return std::strncmp(state, "57P0", 4) == 0 && state[4] >= '1' && state[4] <= '3' ? 1 : 0;
}

int CDatabase::ConnectionDead() {
    if (connection_ == nullptr) {
        return 1;
    }
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (!Succeeded(SQLGetConnectAttr(connection_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) {
        // A driver that cannot answer counts as alive; only a missing connection or a plain yes
        // counts as dead.
        return 0;
    }
    return dead == SQL_CD_TRUE ? 1 : 0;
}

CPreparedStatement::~CPreparedStatement() {
    Release();
}

// Keeps a pointer to database for later error reports. REQUIRES: released before the database
// closes, since disconnecting frees the connection's statements.
int CPreparedStatement::Prepare(CDatabase& database, const char* statement) {
    Release();
    if (!database.IsOpen()) {
        return 0;
    }
    SQLHSTMT handle = nullptr;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, database.ConnectionHandle(), &handle))) {
        database.RecordFailure(SQL_HANDLE_DBC, database.ConnectionHandle(), "SQLAllocHandle");
        return 0;
    }
    if (!Succeeded(SQLPrepare(handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement)),
                              SQL_NTS))) {
        database.RecordFailure(SQL_HANDLE_STMT, handle, "SQLPrepare");
        SQLFreeHandle(SQL_HANDLE_STMT, handle);
        return 0;
    }
    database_ = &database;
    statement_ = handle;
    return 1;
}

// Binds by address: the driver reads buffer and lengths at Execute, so both must stay in place
// until then. Parameter numbers start at 1. Set i has its text at buffer + i * width and its
// length at lengths[i]; with width 5 the third set starts at byte 10.
int CPreparedStatement::BindText(uint16_t number, char* buffer, int64_t width, int64_t* lengths,
                                 uint32_t columnSize) {
    if (statement_ == nullptr) {
        return 0;
    }
    const SQLRETURN rc =
        SQLBindParameter(statement_, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, columnSize,
                         0, buffer, static_cast<SQLLEN>(width), reinterpret_cast<SQLLEN*>(lengths));
    if (!Succeeded(rc)) {
        database_->RecordFailure(SQL_HANDLE_STMT, statement_, "SQLBindParameter");
        return 0;
    }
    return 1;
}

int CPreparedStatement::SetParameterSets(uint32_t count) {
    if (statement_ == nullptr || count == 0) {
        return 0;
    }
    if (!Succeeded(SQLSetStmtAttr(statement_, SQL_ATTR_PARAM_BIND_TYPE,
                                  reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0))) {
        return 0;
    }
    // The status array must stay valid until the next Execute: sized before it is set.
    setStatus_.assign(count, SQL_PARAM_UNUSED);
    setsProcessed_ = 0;
    if (!Succeeded(SQLSetStmtAttr(statement_, SQL_ATTR_PARAM_STATUS_PTR, setStatus_.data(), 0)) ||
        !Succeeded(SQLSetStmtAttr(statement_, SQL_ATTR_PARAMS_PROCESSED_PTR, &setsProcessed_, 0))) {
        SetParameterSets(1);
        return 0;
    }
    const SQLULEN sets = count;
    if (!Succeeded(SQLSetStmtAttr(statement_, SQL_ATTR_PARAMSET_SIZE,
                                  reinterpret_cast<SQLPOINTER>(sets), 0))) {
        return 0;
    }
    // A driver may take the attribute and quietly keep another value.
    SQLULEN taken = 0;
    if (!Succeeded(SQLGetStmtAttr(statement_, SQL_ATTR_PARAMSET_SIZE, &taken, 0, nullptr)) ||
        taken != sets) {
        return 0;
    }
    // Recorded only after the driver confirmed the size, because Execute checks its outcome
    // against this count.
    sets_ = count;
    return 1;
}

int CPreparedStatement::Execute() {
    if (statement_ == nullptr) {
        return 0;
    }
    static_assert(sizeof(SQLULEN) == sizeof(uint64_t) && sizeof(SQLUSMALLINT) == sizeof(uint16_t),
                  "the set outcomes are kept in the driver's own widths");
    // Reset on each run, so a set the driver never reached reads as unused and fails the check
    // below, not as the previous run's success.
    std::fill(setStatus_.begin(), setStatus_.end(), static_cast<uint16_t>(SQL_PARAM_UNUSED));
    setsProcessed_ = 0;
    const SQLRETURN rc = SQLExecute(statement_);
    if (!Succeeded(rc) && rc != SQL_NO_DATA) {
        database_->RecordFailure(SQL_HANDLE_STMT, statement_, "SQLExecute");
        // After RecordFailure, since this call would discard the diagnostics.
        SQLFreeStmt(statement_, SQL_CLOSE);
        return 0;
    }
    // A whole-call success may still hide a set that failed: every set must say success.
    if (sets_ > 1) {
        // Of three sets with one in error, the count may be 3 but one status is not success, so
        // the result is 0. Rows already stored are not undone here; with auto-commit off the
        // caller can roll them back.
        int all = setsProcessed_ == sets_ && setStatus_.size() == sets_ ? 1 : 0;
        for (const uint16_t status : setStatus_) {
            all = all && (status == SQL_PARAM_SUCCESS || status == SQL_PARAM_SUCCESS_WITH_INFO);
        }
        if (!all) {
            database_->RecordFailure(SQL_HANDLE_STMT, statement_, "SQLExecute of an array");
            database_->AppendFailureText("not every row of the parameter array was stored");
            return 0;
        }
    }
    // No cursor to close: an insert makes no result set, and closing one that is not
    // there makes some drivers compile the statement again on the next Execute.
    return 1;
}

void CPreparedStatement::Release() {
    if (statement_ != nullptr) {
        SQLFreeHandle(SQL_HANDLE_STMT, statement_);
        statement_ = nullptr;
    }
    database_ = nullptr;
    // A new handle starts with one parameter set, so the count goes back with it.
    sets_ = 1;
}
