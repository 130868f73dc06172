// Test helpers over the real ODBC drivers: a private $ODBCINI for the whole test program
// (set before the first ODBC call), a temporary executable folder per test, the day store
// opened over it (the SQLite3 default, or the PostgreSQL server that TARVEX_PG_DSN_ATTRS
// names), and the stored rows read back byte for byte with the database's own tool (sqlite3,
// psql). Used on the test's main thread. On Windows (the tests run under Wine) the SQLite
// file is read through the host's SQLite3 driver instead, since Wine starts no Linux tool,
// and the PostgreSQL tests skip.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>  // before the ODBC installer's header

#include <odbcinst.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "collector/core/store/data_source.h"
#include "collector/core/store/database_statements.h"
#include "collector/core/store/day_store.h"
#include "foundation/message_report.h"
#include "tests/support/temp_folder.h"

inline int TestProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return getpid();
#endif
}

// Sets the environment variable name for this process and the programs it starts.
inline void SetTestEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}
inline void ClearTestEnvironment(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");  // an empty value removes it
#else
    unsetenv(name);
#endif
}

// Sets $ODBCINI to a file in a folder of its own, once per process; returns its path.
inline const std::string& TestOdbcIni() {
    static const std::string path = [] {
        const std::string folder = MakeTempFolder("tarvex-odbcini");
        if (folder.empty()) {
            return std::string();
        }
        std::string file = folder + "/odbc.ini";
        // Windows keeps the data sources in the registry (under Wine, the test prefix's).
        SetTestEnvironment("ODBCINI", file.c_str());
        return file;
    }();
    return path;
}

// Records the message boxes that code below the dialogs asks for, answering OK.
class CRecordingReporter : public IMessageReporter {
  public:
    int ShowMessage(const char* text, const char* caption, int buttons) override {
        shown.push_back(std::string(text) + "|" + caption + "|" + std::to_string(buttons));
        return MR_OK;
    }
    std::vector<std::string> shown;
};

using TRow = std::array<std::string, 8>;

// text as one word for the shell, whatever it holds.
inline std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Runs command in the shell and gives its output lines (standard error included).
inline std::vector<std::string> RunCommand(const std::string& command) {
    std::vector<std::string> lines;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "could not be started: " << command;
        return lines;
    }
    std::string line;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line.push_back(buffer[i]);
            }
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    pclose(pipe);
    return lines;
}

#ifdef _WIN32
// Runs sql on the SQLite file through the SQLite3 driver, as a data source of the test's
// own; each statement of it (separated by "; ") in turn. Gives the rows' lines, columns
// separated by '|', and a failure as the driver's message.
inline std::vector<std::string> RunSqlite(const std::string& file, const std::string& sql) {
    const char* kSource = "Tarvex_Test_Sqlite";
    SQLSetConfigMode(ODBC_USER_DSN);
    SQLRemoveDSNFromIni(kSource);
    SQLWritePrivateProfileString("ODBC Data Sources", kSource, DS_DEFAULT_DRIVER, "odbc.ini");
    SQLWritePrivateProfileString(kSource, "Driver", DS_DEFAULT_DRIVER, "odbc.ini");
    SQLWritePrivateProfileString(kSource, "Database", file.c_str(), "odbc.ini");
    SQLWritePrivateProfileString(kSource, "Timeout", "10000", "odbc.ini");
    SQLSetConfigMode(ODBC_BOTH_DSN);
    std::vector<std::string> lines;
    CDatabase database;
    if (!database.Open(kSource)) {
        lines.push_back(std::string("Error: ") + database.LastError().Text());
        return lines;
    }
    size_t start = 0;
    while (start < sql.size()) {
        size_t end = sql.find("; ", start);
        end = end == std::string::npos ? sql.size() : end;
        const std::string statement = sql.substr(start, end - start);
        start = end + 2;
        CReadStatement read;
        if (!read.Execute(database, statement.c_str())) {
            lines.push_back(std::string("Error: ") + database.LastError().Text());
            continue;
        }
        for (int row = 0; row < 1000000 && read.Fetch(); ++row) {
            std::string line;
            std::string text;
            for (uint16_t column = 1; column <= 64 && read.GetText(column, text); ++column) {
                line += (column > 1 ? "|" : "") + text;
            }
            lines.push_back(line);
        }
    }
    return lines;
}
#else
// Runs sql on the SQLite file with the sqlite3 tool and gives its output lines.
inline std::vector<std::string> RunSqlite(const std::string& file, const std::string& sql) {
    return RunCommand("sqlite3 -batch -noheader -separator '|' " + ShellQuoted(file) + " " +
                      ShellQuoted(sql));
}
#endif

// The two back ends the collector runs on.
enum ETestBackEnd { TB_SQLITE = 0, TB_POSTGRESQL = 1 };

inline std::string BackEndName(const ::testing::TestParamInfo<ETestBackEnd>& info) {
    return info.param == TB_POSTGRESQL ? "PostgreSQL" : "SQLite";
}

// The server of TARVEX_PG_DSN_ATTRS ("Servername=...;Port=...;Database=...;Username=..."),
// which scripts/test starts; "" when none is named.
inline std::string PgTestAttributes() {
#ifdef _WIN32
    return "";  // psql, which reads the rows back, cannot be started under Wine
#endif
    const char* attributes = std::getenv("TARVEX_PG_DSN_ATTRS");
    return attributes != nullptr ? attributes : "";
}
// The driver the PostgreSQL tests use: TARVEX_PG_DRIVER, by default the Unicode one.
inline std::string PgTestDriver() {
    const char* driver = std::getenv("TARVEX_PG_DRIVER");
    return driver != nullptr && *driver != 0 ? driver : "PostgreSQL Unicode";
}
#ifdef _WIN32
constexpr const char* kNoPgServer =
    "the PostgreSQL tests run on Linux only: under Wine no Linux tool (psql, the server's "
    "script) can be started to set up or read back the server";
#else
constexpr const char* kNoPgServer =
    "no PostgreSQL server: TARVEX_PG_DSN_ATTRS is not set (scripts/test starts one; by hand: "
    "eval \"$(scripts/pg-server start DIR)\")";
#endif

// The value of key in a "Key=Value;..." list; "" when absent.
inline std::string AttributeOf(const std::string& attributes, const std::string& key) {
    size_t start = 0;
    while (start < attributes.size()) {
        size_t end = attributes.find(';', start);
        end = end == std::string::npos ? attributes.size() : end;
        const std::string pair = attributes.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (equals != std::string::npos && pair.substr(0, equals) == key) {
            return pair.substr(equals + 1);
        }
        start = end + 1;
    }
    return "";
}

// Runs sql with psql on the server of attributes; gives the output lines, fields split by
// '|'. A failure shows in the lines (psql's message) and in the exit.
inline std::vector<std::string> RunPsql(const std::string& attributes, const std::string& sql) {
    return RunCommand("PGCONNECT_TIMEOUT=10 psql -X -q -A -t -F '|' -v ON_ERROR_STOP=1 -h " +
                      ShellQuoted(AttributeOf(attributes, "Servername")) + " -p " +
                      ShellQuoted(AttributeOf(attributes, "Port")) + " -U " +
                      ShellQuoted(AttributeOf(attributes, "Username")) + " -d " +
                      ShellQuoted(AttributeOf(attributes, "Database")) + " -c " + ShellQuoted(sql));
}

// A day number of this test's own, so tests in parallel programs never share a table on
// the one server: eight digits from the process and a counter.
inline int32_t UniqueTestDay() {
    static std::atomic<int32_t> counter{0};
    return 10000000 + static_cast<int32_t>(TestProcessId() % 89999) * 1000 + counter++ % 1000;
}

inline std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Rows from lines of eight hex fields separated by '|'.
inline std::vector<TRow> RowsFromHexLines(const std::vector<std::string>& lines) {
    std::vector<TRow> rows;
    for (const std::string& line : lines) {
        TRow row;
        size_t start = 0;
        for (size_t i = 0; i < 8; ++i) {
            const size_t end = line.find('|', start);
            row[i] = FromHex(line.substr(start, end == std::string::npos ? end : end - start));
            start = end == std::string::npos ? line.size() : end + 1;
        }
        rows.push_back(row);
    }
    return rows;
}

// Every row of table in insertion order, each item as its stored bytes (UTF-8).
inline std::vector<TRow> ReadRows(const std::string& file, const std::string& table) {
    std::string sql = "SELECT ";
    for (int i = 1; i <= 8; ++i) {
        sql += "hex(item" + std::to_string(i) + ")" + (i < 8 ? "||'|'||" : "");
    }
    sql += " FROM " + table + " ORDER BY rowid";
    return RowsFromHexLines(RunSqlite(file, sql));
}

// The same on PostgreSQL, read without the table's key (which a table made by a test's
// own definition lacks): rows are only inserted, so the order of the inserting
// transactions and within one the place on disk give the stored order.
inline std::vector<TRow> ReadPgRows(const std::string& attributes, const std::string& table) {
    std::string sql = "SELECT ";
    for (int i = 1; i <= 8; ++i) {
        sql += "coalesce(encode(convert_to(item" + std::to_string(i) + ",'UTF8'),'hex'),'')" +
               (i < 8 ? "||'|'||" : "");
    }
    sql += " FROM " + table + " ORDER BY age(xmin) DESC, ctid";
    const std::vector<std::string> lines = RunPsql(attributes, sql);
    for (const std::string& line : lines) {
        if (line.find_first_not_of("0123456789abcdef|") != std::string::npos) {
            ADD_FAILURE() << "psql: " << line;
            return {};
        }
    }
    return RowsFromHexLines(lines);
}

// "item8|<column>" for every row of table in stored order, a NULL shown as NULL; the
// statement reads the SQLite file or the PostgreSQL server of attributes.
inline std::string ColumnTextsSql(const std::string& table, ETestBackEnd backEnd,
                                  const std::string& column) {
    return "SELECT item8 || '|' || coalesce(" + column + ", 'NULL') FROM " + table +
           (backEnd == TB_POSTGRESQL ? " ORDER BY age(xmin) DESC, ctid" : " ORDER BY rowid");
}
// "item8|received_at" for every row, as ColumnTextsSql.
inline std::string ReceiveTimesSql(const std::string& table, ETestBackEnd backEnd) {
    return ColumnTextsSql(table, backEnd, "received_at");
}
inline std::vector<std::string> ReadReceiveTimes(const std::string& file,
                                                 const std::string& table) {
    return RunSqlite(file, ReceiveTimesSql(table, TB_SQLITE));
}
inline std::vector<std::string> ReadColumnTexts(const std::string& file, const std::string& table,
                                                const std::string& column) {
    return RunSqlite(file, ColumnTextsSql(table, TB_SQLITE, column));
}

// The time a received_at text names: "yyyy-mm-dd hh:mm:ss.mmm" exactly, read in the local
// time zone (utc 0) or as UTC. 1 with time set; 0 when the text has another form.
inline int ParseReceivedAt(const std::string& text, int utc,
                           std::chrono::system_clock::time_point& time) {
    static const char kForm[] = "dddd-dd-dd dd:dd:dd.ddd";
    if (text.size() != sizeof kForm - 1) {
        return 0;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) {
            return 0;
        }
    }
    auto number = [&](size_t at, size_t digits) { return std::stoi(text.substr(at, digits)); };
    std::tm parts{};
    parts.tm_year = number(0, 4) - 1900;
    parts.tm_mon = number(5, 2) - 1;
    parts.tm_mday = number(8, 2);
    parts.tm_hour = number(11, 2);
    parts.tm_min = number(14, 2);
    parts.tm_sec = number(17, 2);
    parts.tm_isdst = -1;
#ifdef _WIN32
    const std::time_t seconds = utc ? _mkgmtime(&parts) : mktime(&parts);
#else
    const std::time_t seconds = utc ? timegm(&parts) : mktime(&parts);
#endif
    time =
        std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(number(20, 3));
    return 1;
}

// The day's table definition for table with a rule that rejects the item8 text rejected;
// with the optional columns of columns.
inline std::string DayTableRejecting(const std::string& table, const std::string& rejected,
                                     SDayColumns columns = SDayColumns()) {
    CByteString definition;
    MakeTableDefinition(CByteString(table.c_str()), definition, columns);
    std::string text = definition.Text();
    text.insert(text.size() - 1, ",CHECK (item8 <> '" + rejected + "')");
    return text;
}

// A temporary executable folder and the day store opened over it; closed and removed at
// the end of the test. The message reporter records instead of showing. SQLite3 unless
// the test calls UsePostgreSql before opening the day store.
class CDayStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(TestOdbcIni().empty());
        folder_ = MakeTempFolder("tarvex-store");
        ASSERT_FALSE(folder_.empty());
        config_.folder = CByteString(folder_.c_str());
        previousReporter_ = SetMessageReporter(&reporter_);
    }
    void TearDown() override {
        CloseDayStore();
        if (backEnd_ == TB_POSTGRESQL && theTableName.Length() > 0) {
            RunPsql(pgAttributes_, std::string("DROP TABLE IF EXISTS ") + theTableName.Text());
        }
        SetMessageReporter(previousReporter_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The day store goes to the PostgreSQL server of attributes, into a table of this
    // test's own (dropped at the end). false when no server is named: the caller skips.
    bool UsePostgreSql(const std::string& attributes = PgTestAttributes()) {
        if (attributes.empty()) {
            return false;
        }
        backEnd_ = TB_POSTGRESQL;
        pgAttributes_ = attributes;
        config_.driver = CByteString(PgTestDriver().c_str());
        config_.attributes = CByteString(attributes.c_str());
        config_.date = UniqueTestDay();
        return true;
    }

    std::string DataFile() const { return folder_ + "/Tarvex_Data/Tarvex_Data.sqlite"; }
    std::vector<TRow> Rows() const { return Rows(theTableName.Text()); }
    std::vector<TRow> Rows(const std::string& table) const {
        return backEnd_ == TB_POSTGRESQL ? ReadPgRows(pgAttributes_, table)
                                         : ReadRows(DataFile(), table);
    }
    // Runs sql with the back end's own tool, beside the collector's connection.
    std::vector<std::string> RunSql(const std::string& sql) const {
        return backEnd_ == TB_POSTGRESQL ? RunPsql(pgAttributes_, sql) : RunSqlite(DataFile(), sql);
    }
    // "name|TYPE" for each column of table, in table order, from the back end's catalog:
    // the columns rows are stored in (the key DT_STORED_ORDER of a PostgreSQL table, which
    // holds no row's data, left out).
    std::vector<std::string> Columns(const std::string& table) const {
        if (backEnd_ == TB_POSTGRESQL) {
            return RunSql(
                "SELECT column_name || '|' || upper(data_type) FROM information_schema.columns "
                "WHERE table_name IN ('" +
                table + "', lower('" + table + "')) AND column_name <> '" + DT_STORED_ORDER +
                "' ORDER BY ordinal_position");
        }
        return RunSql("SELECT name || '|' || type FROM pragma_table_info('" + table + "')");
    }
    // "item8|received_at" for each row of table in stored order (NULL shown as NULL).
    std::vector<std::string> ReceiveTimes(const std::string& table) const {
        return RunSql(ReceiveTimesSql(table, backEnd_));
    }
    // "item8|<column>" for each row of table in stored order (NULL shown as NULL).
    std::vector<std::string> ColumnTexts(const std::string& table,
                                         const std::string& column) const {
        return RunSql(ColumnTextsSql(table, backEnd_, column));
    }

    std::string folder_;
    SDayStoreConfig config_;
    CRecordingReporter reporter_;
    IMessageReporter* previousReporter_ = nullptr;
    ETestBackEnd backEnd_ = TB_SQLITE;
    std::string pgAttributes_;
};
