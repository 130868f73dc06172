// CDatabase and CDBException: our own thin layer over the ODBC C API, with its statements
// (database_statements.h) the only code that calls it. A CDatabase owns one environment and
// one connection. It does not lock: it is used by one thread at a time (the collector opens
// and closes on its start-up thread, inserts on its writer thread, and reads on a reader's
// own connection).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/byte_string.h"

// The one exception of the system's own code, thrown by CDatabase::ExecuteSQL only.
class CDBException {
  public:
    CDBException(const CByteString& state, const CByteString& errorText);
    // The first diagnostic's five-character SQLSTATE ("42S01", "HY000", ...), or "".
    const char* State() const { return state_.Text(); }
    // Every diagnostic of the failed call, "STATE: message" joined by "; ".
    const char* ErrorText() const { return errorText_.Text(); }

  private:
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
