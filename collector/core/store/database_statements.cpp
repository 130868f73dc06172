#include "collector/core/store/database_statements.h"

#include <algorithm>
#include <type_traits>

#include "collector/core/store/database_odbc.h"

static_assert(std::is_same_v<SQLLEN, int64_t> || sizeof(SQLLEN) == sizeof(int64_t),
              "length indicators are bound as 64-bit counts");

namespace {

// The first piece of a column is read into a buffer this size. Drivers may fill the whole
// buffer they are given (the SQLite3 driver pads it with zero bytes), so a large one costs
// on every cell; a longer text is taken in one more call once the driver has told its
// length.
constexpr SQLLEN kFirstPiece = 128;
// A bound column's buffer: room for the items a terminal sends (a barcode and its device
// number), small for the same reason as the first piece.
constexpr SQLLEN kBoundWidth = 64;
// A driver that cannot tell the length gives the rest in pieces of this size.
constexpr SQLLEN kUnknownPiece = 4096;
// Bounded: no text is longer than a gigabyte.
constexpr int kMaxPieces = 1 << 18;

}  // namespace

CPreparedStatement::~CPreparedStatement() {
    Release();
}

int CPreparedStatement::Prepare(CDatabase& database, const char* statement) {
    Release();
    if (!database.IsOpen()) {
        return 0;
    }
    SQLHSTMT handle = nullptr;
    if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_STMT, database.ConnectionHandle(), &handle))) {
        database.RecordFailure(SQL_HANDLE_DBC, database.ConnectionHandle(), "SQLAllocHandle");
        return 0;
    }
    if (!OdbcSucceeded(SQLPrepare(handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement)),
                                  SQL_NTS))) {
        database.RecordFailure(SQL_HANDLE_STMT, handle, "SQLPrepare");
        SQLFreeHandle(SQL_HANDLE_STMT, handle);
        return 0;
    }
    database_ = &database;
    statement_ = handle;
    return 1;
}

static_assert(CPreparedStatement::PS_TERMINATED == SQL_NTS);

int CPreparedStatement::BindText(uint16_t number, char* buffer, int64_t width, int64_t* lengths,
                                 uint32_t columnSize) {
    if (statement_ == nullptr) {
        return 0;
    }
    const SQLRETURN rc =
        SQLBindParameter(statement_, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, columnSize,
                         0, buffer, static_cast<SQLLEN>(width), reinterpret_cast<SQLLEN*>(lengths));
    if (!OdbcSucceeded(rc)) {
        database_->RecordFailure(SQL_HANDLE_STMT, statement_, "SQLBindParameter");
        return 0;
    }
    return 1;
}

int CPreparedStatement::SetParameterSets(uint32_t count) {
    if (statement_ == nullptr || count == 0) {
        return 0;
    }
    if (!OdbcSucceeded(SQLSetStmtAttr(statement_, SQL_ATTR_PARAM_BIND_TYPE,
                                      reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0))) {
        return 0;
    }
    // The status array must stay valid until the next Execute: sized before it is set.
    setStatus_.assign(count, SQL_PARAM_UNUSED);
    setsProcessed_ = 0;
    if (!OdbcSucceeded(
            SQLSetStmtAttr(statement_, SQL_ATTR_PARAM_STATUS_PTR, setStatus_.data(), 0)) ||
        !OdbcSucceeded(
            SQLSetStmtAttr(statement_, SQL_ATTR_PARAMS_PROCESSED_PTR, &setsProcessed_, 0))) {
        SetParameterSets(1);
        return 0;
    }
    const SQLULEN sets = count;
    if (!OdbcSucceeded(SQLSetStmtAttr(statement_, SQL_ATTR_PARAMSET_SIZE,
                                      reinterpret_cast<SQLPOINTER>(sets), 0))) {
        return 0;
    }
    // A driver may take the attribute and quietly keep another value.
    SQLULEN taken = 0;
    if (!OdbcSucceeded(SQLGetStmtAttr(statement_, SQL_ATTR_PARAMSET_SIZE, &taken, 0, nullptr)) ||
        taken != sets) {
        return 0;
    }
    sets_ = count;
    return 1;
}

int CPreparedStatement::Execute() {
    if (statement_ == nullptr) {
        return 0;
    }
    static_assert(sizeof(SQLULEN) == sizeof(uint64_t) && sizeof(SQLUSMALLINT) == sizeof(uint16_t),
                  "the set outcomes are kept in the driver's own widths");
    std::fill(setStatus_.begin(), setStatus_.end(), static_cast<uint16_t>(SQL_PARAM_UNUSED));
    setsProcessed_ = 0;
    const SQLRETURN rc = SQLExecute(statement_);
    if (!OdbcSucceeded(rc) && rc != SQL_NO_DATA) {
        database_->RecordFailure(SQL_HANDLE_STMT, statement_, "SQLExecute");
        SQLFreeStmt(statement_, SQL_CLOSE);
        return 0;
    }
    // A whole-call success may still hide a set that failed: every set must say success.
    if (sets_ > 1) {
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
    sets_ = 1;
}

CReadStatement::~CReadStatement() {
    Release();
}

int CReadStatement::Begin(CDatabase& database) {
    Release();
    if (!database.IsOpen()) {
        database.AppendFailureText("the database is not open");
        return 0;
    }
    SQLHSTMT handle = nullptr;
    if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_STMT, database.ConnectionHandle(), &handle))) {
        database.RecordFailure(SQL_HANDLE_DBC, database.ConnectionHandle(), "SQLAllocHandle");
        return 0;
    }
    database_ = &database;
    statement_ = handle;
    return 1;
}

int CReadStatement::Fail(const char* what) {
    failed_ = 1;
    if (database_ != nullptr) {
        database_->RecordFailure(SQL_HANDLE_STMT, statement_, what);
    }
    return 0;
}

int CReadStatement::Execute(CDatabase& database, const char* query) {
    if (!Begin(database)) {
        return 0;
    }
    const SQLRETURN rc =
        SQLExecDirect(statement_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query)), SQL_NTS);
    return OdbcSucceeded(rc) ? 1 : Fail("SQLExecDirect");
}

int CReadStatement::ListTables(CDatabase& database, const char* tableName) {
    if (!Begin(database)) {
        return 0;
    }
    SQLCHAR type[] = "TABLE";
    const SQLRETURN rc =
        SQLTables(statement_, nullptr, 0, nullptr, 0,
                  reinterpret_cast<SQLCHAR*>(const_cast<char*>(tableName)), SQL_NTS, type, SQL_NTS);
    return OdbcSucceeded(rc) ? 1 : Fail("SQLTables");
}

int CReadStatement::Fetch() {
    if (statement_ == nullptr) {
        failed_ = 1;
        return 0;
    }
    const SQLRETURN rc = SQLFetch(statement_);
    if (rc == SQL_NO_DATA) {
        return 0;
    }
    return OdbcSucceeded(rc) ? 1 : Fail("SQLFetch");
}

int CReadStatement::BindTexts(uint16_t columns) {
    if (statement_ == nullptr || columns == 0) {
        return 0;
    }
    SQLUSMALLINT extensions = 0;
    if (!OdbcSucceeded(SQLGetInfo(database_->ConnectionHandle(), SQL_GETDATA_EXTENSIONS,
                                  &extensions, sizeof extensions, nullptr)) ||
        (extensions & SQL_GD_BOUND) == 0) {
        return 0;  // a text longer than its buffer could not be read again in full
    }
    bound_.assign(static_cast<size_t>(columns) * kBoundWidth, 0);
    indicators_.assign(columns, 0);
    for (uint16_t c = 0; c < columns; ++c) {
        if (!OdbcSucceeded(SQLBindCol(statement_, c + 1, SQL_C_CHAR,
                                      bound_.data() + c * kBoundWidth, kBoundWidth,
                                      reinterpret_cast<SQLLEN*>(&indicators_[c])))) {
            SQLFreeStmt(statement_, SQL_UNBIND);
            boundColumns_ = 0;
            return 0;
        }
    }
    boundColumns_ = columns;
    return 1;
}

int CReadStatement::GetText(uint16_t column, std::string& text) {
    if (column >= 1 && column <= boundColumns_) {
        const SQLLEN length = static_cast<SQLLEN>(indicators_[column - 1]);
        if (length == SQL_NULL_DATA) {
            text.clear();
            return 1;
        }
        if (length >= 0 && length < kBoundWidth) {
            text.assign(bound_.data() + (column - 1) * kBoundWidth, static_cast<size_t>(length));
            return 1;
        }
    }
    return ReadText(column, text);  // longer than its buffer, or not bound
}

int CReadStatement::ReadText(uint16_t column, std::string& text) {
    text.clear();
    if (statement_ == nullptr) {
        return 0;
    }
    char first[kFirstPiece];
    char* piece = first;  // where the next piece goes
    SQLLEN room = kFirstPiece;
    size_t at = 0;  // the piece's place in text
    // Each round takes one piece. A piece that did not fit ends with the driver's zero byte,
    // and the indicator tells how many bytes were left before the call (when it knows).
    for (int round = 0; round < kMaxPieces; ++round) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(statement_, column, SQL_C_CHAR, piece, room, &indicator);
        if (rc == SQL_NO_DATA) {
            text.resize(at);  // every piece taken
            return 1;
        }
        if (!OdbcSucceeded(rc)) {
            return Fail("SQLGetData");
        }
        if (indicator == SQL_NULL_DATA) {
            text.clear();
            return 1;
        }
        const bool cut =
            rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator >= room);
        const size_t taken = cut ? static_cast<size_t>(room - 1) : static_cast<size_t>(indicator);
        if (piece == first) {
            text.assign(first, taken);
        } else {
            text.resize(at + taken);
        }
        if (!cut) {
            return 1;
        }
        at = text.size();
        room =
            indicator == SQL_NO_TOTAL ? kUnknownPiece : indicator - static_cast<SQLLEN>(taken) + 1;
        text.resize(at + static_cast<size_t>(room));
        piece = text.data() + at;
    }
    text.clear();
    return Fail("SQLGetData of a text longer than a gigabyte");
}

void CReadStatement::Release() {
    if (statement_ != nullptr) {
        SQLFreeHandle(SQL_HANDLE_STMT, statement_);
        statement_ = nullptr;
    }
    database_ = nullptr;
    failed_ = 0;
    boundColumns_ = 0;
}
