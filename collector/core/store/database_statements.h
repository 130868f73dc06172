// CPreparedStatement and CReadStatement: the statements of the database layer, each owning
// one ODBC statement on a CDatabase that must stay open while it lives. Neither locks: each
// is used by one thread at a time, the thread that uses its database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collector/core/store/database.h"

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
    // array at buffer + n * width with its byte count in lengths[n], or PS_TERMINATED there
    // for a text that a zero byte ends. columnSize is the declared size of the text in
    // characters. 1 on success, 0 on failure.
    static constexpr int64_t PS_TERMINATED = -3;  // SQL_NTS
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
