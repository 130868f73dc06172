// Reading a day's table back over the real drivers: the connection text each kind of data
// source gets (a reader's streams), and tables larger than the driver's fetch size read in
// full and in stored order by the workbook and by the CSV export, on SQLite and (when the
// test command started a server) PostgreSQL.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>  // before the ODBC installer's header
#endif
#include <odbcinst.h>

#include <string>
#include <vector>

#include "collector/core/store/data_source.h"
#include "collector/core/workbook/day_workbook.h"
#include "collector/core/workbook/workbook.h"
#include "tests/support/collector_fixture.h"
#include "tests/support/xlsx_sheet.h"

namespace {

// Writes a user data source of the test's own odbc.ini with the installer, as the
// collector's registration does.
void WriteDataSource(const char* name, const char* driver) {
    ASSERT_FALSE(TestOdbcIni().empty());
    SQLSetConfigMode(ODBC_USER_DSN);
    SQLWriteDSNToIni(name, driver);
    SQLWritePrivateProfileString(name, "Description", "test", "odbc.ini");
    SQLSetConfigMode(ODBC_BOTH_DSN);
}

TEST(ConnectionText, NamesTheDriverAndAddsTheReadersStreamingForKnownDrivers) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux's connection texts; on Windows the text is DSN=, and under Wine the "
                    "data source's whole section as DRIVER= (every SQLite test here connects so)";
#endif
    WriteDataSource("Text_Sqlite", "SQLite3");
    WriteDataSource("Text_Postgres", "PostgreSQL Unicode");
    WriteDataSource("Text_ByPath", "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so");
    WriteDataSource("Text_Other", "Some Other Driver");
    WriteDataSource("Text_Braced", "Bad}Driver");
    const struct {
        const char* name;
        const char* source;
        uint32_t readerFetchRows;
        int result;
        std::string text;
    } cases[] = {
        {"the SQLite writer waits for another's write lock only briefly", "Text_Sqlite", 0, 1,
         "DRIVER={SQLite3};DSN=Text_Sqlite;Timeout=50;"},
        {"a SQLite reader steps through the result", "Text_Sqlite", 500, 1,
         "DRIVER={SQLite3};DSN=Text_Sqlite;StepAPI=1;"},
        {"a PostgreSQL reader reads through a cursor", "Text_Postgres", 500, 1,
         "DRIVER={PostgreSQL Unicode};DSN=Text_Postgres;UseDeclareFetch=1;Fetch=500;"},
        {"the PostgreSQL writer", "Text_Postgres", 0, 1,
         "DRIVER={PostgreSQL Unicode};DSN=Text_Postgres;"},
        {"a driver named by its library", "Text_ByPath", 7, 1,
         "DRIVER={/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so};DSN=Text_ByPath;StepAPI=1;"},
        {"an unknown driver gets nothing of ours", "Text_Other", 500, 1,
         "DRIVER={Some Other Driver};DSN=Text_Other;"},
        {"a driver that cannot go into the text", "Text_Braced", 500, 0, ""},
        {"a source without an entry", "No_Such_Source", 500, 0, ""},
        {"a name that cannot go into the text", "a;b", 500, 0, ""},
        {"no name", "", 500, 0, ""},
    };
    for (const auto& c : cases) {
        std::string text = "left over";
        EXPECT_EQ(ComposeConnectionText(c.source, c.readerFetchRows, text), c.result) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

// A day table on either back end, with more rows than the reader fetches at a time.
class CLargerThanAFetch : public CCollectorCoreOnBackEnd {
  protected:
    static constexpr uint32_t kFetchRows = 7;
    static constexpr int kRows = 60;  // several fetches, and a last one only partly full

    // Stores kRows numbered scans over two terminals taking turns, so on PostgreSQL the
    // rows come from many transactions; gives item8 of each in the order stored.
    std::vector<std::string> StoreNumberedRows() {
        CTestTerminal first(port_);
        CTestTerminal second(port_);
        EXPECT_EQ(first.IsConnected() && second.IsConnected(), 1);
        std::vector<std::string> items;
        for (int n = 0; n < kRows; ++n) {
            CTestTerminal& terminal = n % 2 == 0 ? first : second;
            const std::string barcode = "46000000" + std::to_string(10000 + n);
            EXPECT_EQ(terminal.Send(barcode + "\r\n"), 1);
            EXPECT_EQ(terminal.Read(2), "OK") << barcode;
            items.push_back(barcode);
        }
        return items;
    }

    std::string Folder() const { return folder_; }
};

TEST_P(CLargerThanAFetch, TheWorkbookAndTheCsvHoldEveryRowInStoredOrder) {
    const std::vector<std::string> stored = StoreNumberedRows();
    ASSERT_EQ(Rows().size(), stored.size());

    CDayWorkbook workbook;
    const std::string book = Folder() + "/day.xlsx";
    ASSERT_EQ(workbook.Bind(DS_NAME, theTableName.Text(), book.c_str(), kFetchRows), 1);
    ASSERT_EQ(workbook.Write(), 1) << workbook.LastFailure().Text();
    workbook.Close();
    const TSheet sheet = ReadSheet(book);
    ASSERT_EQ(sheet.size(), 1 + stored.size());
    for (size_t r = 0; r < stored.size(); ++r) {
        EXPECT_EQ(sheet[r + 1][7].text, stored[r]) << "sheet row " << r + 2;
    }

    CTableReader reader;
    CByteString failure;
    ASSERT_EQ(reader.Open(DS_NAME, failure, kFetchRows), 1) << failure.Text();
    const std::string csv = Folder() + "/day.csv";
    SExportReport report;
    ASSERT_EQ(ExportTable(reader, theTableName.Text(), EX_CSV, csv.c_str(), report, failure), 1)
        << failure.Text();
    EXPECT_EQ(report.rows, stored.size());
    const auto records = ParseCsv(ReadFileBytes(csv));
    ASSERT_EQ(records.size(), 1 + stored.size());
    for (size_t r = 0; r < stored.size(); ++r) {
        EXPECT_EQ(records[r + 1].at(7), stored[r]) << "CSV record " << r + 2;
    }
}

// The PostgreSQL reader really reads through a cursor, a fetch at a time: while the rows
// are being handed over, the server shows a session whose last statement fetched that many.
class CFetchWatcher : public ITableRowSink {
  public:
    CFetchWatcher(const std::string& attributes, uint32_t fetchRows, uint64_t atRow)
        : attributes_(attributes), fetchRows_(fetchRows), atRow_(atRow) {}
    int OnRow(const STableRow&) override {
        if (++rows_ == atRow_) {
            seen_ = RunPsql(attributes_,
                            "SELECT count(*) FROM pg_stat_activity WHERE query ILIKE "
                            "'fetch " +
                                std::to_string(fetchRows_) + " in %'");
        }
        return 1;
    }
    std::vector<std::string> seen_;

  private:
    std::string attributes_;
    uint32_t fetchRows_;
    uint64_t atRow_;
    uint64_t rows_ = 0;
};

TEST_P(CLargerThanAFetch, APostgreSqlReaderFetchesAFewRowsAtATime) {
    if (GetParam() != TB_POSTGRESQL) {
        GTEST_SKIP() << "the SQLite driver steps row by row; it has no fetch to watch";
    }
    StoreNumberedRows();
    CTableReader reader;
    CByteString failure;
    ASSERT_EQ(reader.Open(DS_NAME, failure, kFetchRows), 1) << failure.Text();
    CFetchWatcher watcher(pgAttributes_, kFetchRows, kFetchRows * 3 + 2);
    uint64_t rows = 0;
    ASSERT_EQ(reader.ReadRows(theTableName.Text(), watcher, rows, failure), 1) << failure.Text();
    EXPECT_EQ(rows, static_cast<uint64_t>(kRows));
    EXPECT_EQ(watcher.seen_, std::vector<std::string>{"1"}) << "sessions fetching that many";
}

// Keeps item8 of each row handed over.
class CLastItems : public ITableRowSink {
  public:
    int OnRow(const STableRow& row) override {
        items_.push_back(row.item[7]);
        return 1;
    }
    std::vector<std::string> items_;
};

// "r<first>" to "r<last>", counting up or down.
std::vector<std::string> Numbered(int first, int last) {
    std::vector<std::string> items;
    for (int n = first; first <= last ? n <= last : n >= last; n += first <= last ? 1 : -1) {
        items.push_back("r" + std::to_string(n));
    }
    return items;
}

// On PostgreSQL the day table the collector makes is read in the order of its key, along
// the key's index (the plan of the reader's own statement, run as the driver runs it, as a
// cursor, holds no sort), also where that order is not the order of the inserting
// transactions. A table made without the key (an earlier day's) is read in the order of
// its transactions, which the server sorts the day for.
TEST_P(CLargerThanAFetch, APostgreSqlDayIsReadInTheOrderOfItsKeyWithoutASortOfTheDay) {
    if (GetParam() != TB_POSTGRESQL) {
        GTEST_SKIP() << "the embedded database reads by rowid";
    }
    constexpr int kDayRows = 5000;  // enough that the planner weighs a sort against the index
    constexpr uint32_t kLast = 5;
    CByteString older;
    ASSERT_EQ(MakeDayTableName(UniqueTestDay(), older), 1);
    CByteString definition;
    MakeTableDefinition(older, definition);
    RunSql(definition.Text());
    // One statement, one transaction: the rows' places on disk follow r0, r1, ...; in the
    // collector's table the keys count down.
    const std::string rows =
        "SELECT 'r' || n FROM generate_series(0, " + std::to_string(kDayRows - 1) + ") AS n";
    RunSql(std::string("INSERT INTO ") + theTableName.Text() +
           " (item8, stored_order) OVERRIDING SYSTEM VALUE SELECT 'r' || n, " +
           std::to_string(kDayRows) + " - n FROM generate_series(0, " +
           std::to_string(kDayRows - 1) + ") AS n");
    RunSql(std::string("INSERT INTO ") + older.Text() + " (item8) " + rows);
    const struct {
        const char* name;
        std::string table;
        std::vector<std::string> order;
        int sorted;  // whether reading every row sorts the table
        const char* lastScan;
    } cases[] = {
        {"the collector's table", theTableName.Text(), Numbered(kDayRows - 1, 0), 0,
         "Index Scan Backward using"},
        {"a table made without the key", older.Text(), Numbered(0, kDayRows - 1), 1, "Sort"},
    };
    CTableReader reader;
    CByteString failure;
    ASSERT_EQ(reader.Open(DS_NAME, failure), 1) << failure.Text();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLastItems all;
        uint64_t read = 0;
        ASSERT_EQ(reader.ReadRows(c.table.c_str(), all, read, failure), 1) << failure.Text();
        EXPECT_EQ(all.items_, c.order);
        CLastItems last;
        ASSERT_EQ(reader.ReadLastRows(c.table.c_str(), kLast, last, read, failure), 1)
            << failure.Text();
        EXPECT_EQ(last.items_, std::vector<std::string>(c.order.end() - kLast, c.order.end()));

        for (const int lastRows : {0, 1}) {
            std::string sql;
            SDayColumns columns;
            ASSERT_EQ(reader.ReadStatement(c.table.c_str(), lastRows, kLast, sql, columns, failure),
                      1);
            std::string plan;
            for (const std::string& line :
                 RunSql("EXPLAIN DECLARE tv_plan CURSOR WITH HOLD FOR " + sql)) {
                plan += line + "\n";
            }
            if (lastRows) {
                EXPECT_NE(plan.find(c.lastScan), std::string::npos) << plan;
            } else {
                EXPECT_EQ(plan.find("Sort") != std::string::npos, c.sorted != 0) << plan;
            }
        }
    }
    RunSql(std::string("DROP TABLE ") + older.Text());
}

INSTANTIATE_TEST_SUITE_P(BackEnds, CLargerThanAFetch, ::testing::Values(TB_SQLITE, TB_POSTGRESQL),
                         BackEndName);

}  // namespace
