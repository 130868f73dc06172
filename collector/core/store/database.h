// CDatabase, CDBException, CPreparedStatement and CReadStatement: our own thin layer over
// the ODBC C API, and the only code that calls it. A CDatabase owns one environment and one
// connection; each statement object owns one statement on a CDatabase. None of them locks:
// each object is used by one thread at a time (the collector opens and closes on its
// start-up thread, inserts on its writer thread, and reads on a reader's own connection).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/byte_string.h"

// The one exception of the system's own code, thrown by CDatabase::ExecuteSQL only.
class CDBException {
  public:
    CDBException(int returnCode, const CByteString& state, const CByteString& errorText);
    int ReturnCode() const { return returnCode_; }
    // The first diagnostic's five-character SQLSTATE ("42S01", "HY000", ...), or "".
    const char* State() const { return state_.Text(); }
    // Every diagnostic of the failed call, "STATE: message" joined by "; ".
    const char* ErrorText() const { return errorText_.Text(); }

  private:
    int returnCode_;
    CByteString state_;
    CByteString errorText_;
};

class CDatabase {
  public:
    CDatabase();
    ~CDatabase();  // Close
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    // Connects to the data source dataSourceName with autocommit on and the driver's
    // defaults, closing any earlier connection first. 1 when open; 0 when not (LastError
    // tells why). The name is kept for Reopen.
    int Open(const char* dataSourceName);
    // The same for a connection that only reads: the driver hands rows over as it fetches
    // them (fetchRows at a time where it takes a count), so a large result never sits in
    // memory whole. See ComposeConnectionText.
    int OpenForReading(const char* dataSourceName, uint32_t fetchRows);
    // Closes and connects again to the data source of the last Open or OpenForReading, in
    // the same way: how a lost connection is mended. 1 when open again, 0 otherwise (or
    // when never opened).
    int Reopen();
    int IsOpen() const { return connection_ != nullptr ? 1 : 0; }
    // Runs one statement. Throws CDBException with the driver's diagnostics when it fails
    // or the database is not open.
    void ExecuteSQL(const char* statement);
    // Transactions. With autocommit off every statement joins the open transaction until
    // Commit or Rollback. 1 on success; 0 on failure or when not open (LastError tells).
    int SetAutoCommit(int on);
    // 1 while autocommit is on (as a connection opens), as the last SetAutoCommit left it.
    int AutoCommit() const { return autoCommit_; }
    int Commit();
    int Rollback();
    // Disconnects and frees the handles; statements made on it must be released first.
    // Safe when not open.
    void Close();

    // The text and SQLSTATE of the last failure of this object or of a statement on it.
    const CByteString& LastError() const { return lastError_; }
    const CByteString& LastState() const { return lastState_; }
    // The driver's own code of the last failure's first diagnostic (SQLite's result code
    // with the SQLite3 driver); 0 when it gave none.
    int LastNativeError() const { return lastNative_; }
    // 1 when LastState says the connection itself has failed: SQLSTATE class 08, or the
    // server ending the session (57P01 shut down, 57P02 crashed, 57P03 not yet accepting).
    int LastFailureLostConnection() const;
    // The same rule for a SQLSTATE at the start of text (a failure as LastError gives it).
    static int IsConnectionState(const char* text);
    // 1 when the last failure was a lock that another connection held past the wait (the
    // statement may succeed once it is let go): SQLite's "database is locked", a statement
    // time-out, PostgreSQL's lock_not_available.
    int LastFailureBusy() const;
    // 1 when the driver says the connection is gone (SQL_ATTR_CONNECTION_DEAD) or it is
    // not open; 0 when it is alive or the driver cannot tell.
    int ConnectionDead();
    // The data source of the last Open or OpenForReading (empty before), so another
    // connection can be opened to the same database.
    const CByteString& DataSourceName() const { return dataSourceName_; }
    // The database product's name as the driver gives it ("SQLite", "PostgreSQL", ...);
    // empty when not open or the driver does not tell.
    std::string DbmsName();

    // For CPreparedStatement: the connection handle (null when not open) and the place
    // where statement failures are recorded.
    void* ConnectionHandle() const { return connection_; }
    void RecordFailure(int handleType, void* handle, const char* what);
    // Adds text to the last failure's (a reason the driver did not give).
    void AppendFailureText(const char* text);

  private:
    int Connect(const char* dataSourceName, uint32_t readerFetchRows);

    void* environment_ = nullptr;  // SQLHENV, owned
    void* connection_ = nullptr;   // SQLHDBC, owned; null when not open
    CByteString dataSourceName_;
    uint32_t readerFetchRows_ = 0;  // 0: the writer's connection
    int autoCommit_ = 1;
    CByteString lastError_;
    CByteString lastState_;
    int lastNative_ = 0;
};

// One prepared statement whose parameters are texts bound from caller-owned buffers,
// column by column, so that one Execute can take an array of parameter sets.
class CPreparedStatement {
  public:
    CPreparedStatement() = default;
    ~CPreparedStatement();  // Release
    CPreparedStatement(const CPreparedStatement&) = delete;
    CPreparedStatement& operator=(const CPreparedStatement&) = delete;

    // Prepares statement on the open database (released first when prepared). 1 on
    // success; 0 on failure, recorded in the database's LastError. The database must stay
    // open until Release.
    int Prepare(CDatabase& database, const char* statement);
    int IsPrepared() const { return statement_ != nullptr ? 1 : 0; }
    // Binds parameter number (from 1) to texts of at most width bytes each, set n of the
    // array at buffer + n * width with its byte count in lengths[n]. columnSize is the
    // declared size of the text in characters. 1 on success, 0 on failure.
    int BindText(uint16_t number, char* buffer, int64_t width, int64_t* lengths,
                 uint32_t columnSize);
    // How many parameter sets the next Execute takes from the bound arrays (1 at first).
    // 0 when the driver refuses arrays, or will not report each set's outcome; the
    // statement then takes one set per Execute.
    int SetParameterSets(uint32_t count);
    // Executes with the bound parameters. 1 when every parameter set was taken; 0 on
    // failure (recorded), also when the call as a whole succeeded but the driver reports a
    // set that failed or was not processed (a driver may say "success with info" then).
    int Execute();
    // Frees the statement; safe when not prepared.
    void Release();

  private:
    CDatabase* database_ = nullptr;  // not owned
    void* statement_ = nullptr;      // SQLHSTMT, owned
    // The outcome of each parameter set of the last Execute, written by the driver.
    std::vector<uint16_t> setStatus_;  // SQLUSMALLINT each; sets_ entries
    uint64_t setsProcessed_ = 0;       // SQLULEN
    uint32_t sets_ = 1;
};

// One statement that reads: a query, or the catalog's list of tables of one name, whose rows
// are fetched one at a time and whose columns are read as text. A failure is recorded in the
// database's LastError.
class CReadStatement {
  public:
    CReadStatement() = default;
    ~CReadStatement();  // Release
    CReadStatement(const CReadStatement&) = delete;
    CReadStatement& operator=(const CReadStatement&) = delete;

    // Runs query on the open database (releasing an earlier statement first). 1 when its
    // rows can be fetched; 0 on failure. The database must stay open until Release.
    int Execute(CDatabase& database, const char* query);
    // The catalog's tables (type TABLE) named exactly tableName, as rows. 1 or 0 as Execute.
    int ListTables(CDatabase& database, const char* tableName);
    // Has each Fetch put columns 1 to columns of the row into buffers of the statement's
    // own, in the one call, so a short text costs no call of its own. 1 when bound; 0 when
    // the driver cannot read a bound column again in full (then nothing is bound, and
    // GetText asks the driver for every text). REQUIRES: after Execute, before Fetch.
    int BindTexts(uint16_t columns);
    // Moves to the next row. 1 when there is one; 0 after the last row, or on failure
    // (Failed tells which).
    int Fetch();
    int Failed() const { return failed_; }
    // Column number (from 1) of the current row, whole, as the driver's bytes; a NULL is
    // empty. 1 on success; 0 on failure. Each column once per row, in increasing order. A
    // bound text that fit its buffer comes from there; a longer one from the driver.
    int GetText(uint16_t column, std::string& text);
    // Frees the statement; safe when not executed.
    void Release();

  private:
    // Allocates the statement on database. 1 on success.
    int Begin(CDatabase& database);
    int Fail(const char* what);

    // Asks the driver for the column's text, piece by piece.
    int ReadText(uint16_t column, std::string& text);

    CDatabase* database_ = nullptr;  // not owned
    void* statement_ = nullptr;      // SQLHSTMT, owned
    int failed_ = 0;
    uint16_t boundColumns_ = 0;
    std::vector<char> bound_;          // boundColumns_ buffers, one after the other
    std::vector<int64_t> indicators_;  // SQLLEN each: the length the driver gave, or NULL
};
