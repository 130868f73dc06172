#include "collector/core/database.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <type_traits>

static_assert(std::is_same_v<SQLLEN, int64_t> || sizeof(SQLLEN) == sizeof(int64_t),
              "length indicators are bound as 64-bit counts");

namespace {

int Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Every diagnostic record of handle as "STATE: message; ...", and the first SQLSTATE.
void CollectDiagnostics(SQLSMALLINT type, SQLHANDLE handle, CByteString& text,
                        CByteString& state) {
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
        if (!Succeeded(SQLGetDiagRec(type, handle, record, sqlState, &native, message,
                                     sizeof message, &length))) {
            break;
        }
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

}  // namespace

CDBException::CDBException(int returnCode, const CByteString& state,
                           const CByteString& errorText)
    : returnCode_(returnCode), state_(state), errorText_(errorText) {}

CDatabase::CDatabase() = default;

CDatabase::~CDatabase() { Close(); }

void CDatabase::RecordFailure(int handleType, void* handle, const char* what) {
    CollectDiagnostics(static_cast<SQLSMALLINT>(handleType), handle, lastError_, lastState_);
    if (lastError_.Length() == 0) {
        lastError_.AppendText(what);
        lastError_.AppendText(" failed without a diagnostic");
    }
}

int CDatabase::Open(const char* dataSourceName) {
    Close();
    lastError_.Clear();
    lastState_.Clear();
    if (dataSourceName == nullptr || *dataSourceName == 0) {
        lastError_.AppendText("no data source name");
        return 0;
    }
    dataSourceName_.Clear();
    dataSourceName_.AppendText(dataSourceName);
    SQLHENV environment = nullptr;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) {
        lastError_.AppendText("the ODBC environment could not be made");
        return 0;
    }
    environment_ = environment;
    SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                  0);
    SQLHDBC connection = nullptr;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection))) {
        RecordFailure(SQL_HANDLE_ENV, environment, "SQLAllocHandle");
        Close();
        return 0;
    }
    const SQLRETURN rc =
        SQLConnect(connection, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dataSourceName)),
                   SQL_NTS, nullptr, 0, nullptr, 0);
    if (!Succeeded(rc)) {
        RecordFailure(SQL_HANDLE_DBC, connection, "SQLConnect");
        SQLFreeHandle(SQL_HANDLE_DBC, connection);
        Close();
        return 0;
    }
    connection_ = connection;
    return 1;
}

int CDatabase::Reopen() {
    if (dataSourceName_.Length() == 0) {
        return 0;
    }
    const CByteString name(dataSourceName_);
    return Open(name.Text());
}

void CDatabase::ExecuteSQL(const char* statement) {
    if (connection_ == nullptr) {
        throw CDBException(SQL_ERROR, CByteString("08003"), CByteString("database not open"));
    }
    SQLHSTMT handle = nullptr;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection_, &handle))) {
        RecordFailure(SQL_HANDLE_DBC, connection_, "SQLAllocHandle");
        throw CDBException(SQL_ERROR, lastState_, lastError_);
    }
    const SQLRETURN rc =
        SQLExecDirect(handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement)), SQL_NTS);
    if (!Succeeded(rc) && rc != SQL_NO_DATA) {
        RecordFailure(SQL_HANDLE_STMT, handle, "SQLExecDirect");
        SQLFreeHandle(SQL_HANDLE_STMT, handle);
        throw CDBException(rc, lastState_, lastError_);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, handle);
}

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

int CDatabase::LastFailureLostConnection() const {
    return lastState_.Length() >= 2 && lastState_.Text()[0] == '0' && lastState_.Text()[1] == '8'
               ? 1
               : 0;
}

CPreparedStatement::~CPreparedStatement() { Release(); }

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
    if (!Succeeded(
            SQLPrepare(handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement)), SQL_NTS))) {
        database.RecordFailure(SQL_HANDLE_STMT, handle, "SQLPrepare");
        SQLFreeHandle(SQL_HANDLE_STMT, handle);
        return 0;
    }
    database_ = &database;
    statement_ = handle;
    return 1;
}

int CPreparedStatement::BindText(uint16_t number, char* buffer, int64_t width, int64_t* lengths,
                                 uint32_t columnSize) {
    if (statement_ == nullptr) {
        return 0;
    }
    const SQLRETURN rc = SQLBindParameter(statement_, number, SQL_PARAM_INPUT, SQL_C_CHAR,
                                          SQL_VARCHAR, columnSize, 0, buffer,
                                          static_cast<SQLLEN>(width),
                                          reinterpret_cast<SQLLEN*>(lengths));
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
    return 1;
}

int CPreparedStatement::Execute() {
    if (statement_ == nullptr) {
        return 0;
    }
    const SQLRETURN rc = SQLExecute(statement_);
    if (!Succeeded(rc) && rc != SQL_NO_DATA) {
        database_->RecordFailure(SQL_HANDLE_STMT, statement_, "SQLExecute");
        SQLFreeStmt(statement_, SQL_CLOSE);
        return 0;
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
}
