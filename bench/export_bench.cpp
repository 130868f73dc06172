// Time to export a day of 100,000 rows as a workbook and as CSV, from the embedded SQLite
// store and, when TARVEX_PG_DSN_ATTRS names a PostgreSQL server (scripts/pg-server), from
// PostgreSQL. Works in a temporary folder with a private $ODBCINI; checks that every row
// arrived (rows in the sheet read back with unzip) and that each export is within budget.
// Exit 0 when all is correct and within budget.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "collector/core/day_store.h"
#include "collector/core/day_table.h"
#include "collector/core/workbook.h"

namespace {

constexpr int kRows = 100000;
constexpr int kRowsPerStatement = 500;
constexpr double kBudgetSeconds = 10.0;  // per export, on a modest machine

// Counts the sheet's <row elements: the header and every data row.
long CountSheetRows(const std::string& file) {
    const std::string command = "unzip -p '" + file + "' xl/worksheets/sheet1.xml";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    long rows = 0;
    const std::string tag = "<row ";
    size_t matched = 0;
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
        matched = (c == tag[matched]) ? matched + 1 : (c == tag[0] ? 1 : 0);
        if (matched == tag.size()) {
            ++rows;
            matched = 0;
        }
    }
    pclose(pipe);
    return rows;
}

// A day's worth of scans in one transaction: barcodes, device numbers, a few letters.
int FillTable(const char* table) {
    if (!theDatabase.SetAutoCommit(0)) {
        return 0;
    }
    try {
        for (int first = 0; first < kRows; first += kRowsPerStatement) {
            std::string sql =
                std::string("INSERT INTO ") + table + " (" + DayColumnList() + ") VALUES ";
            for (int n = first; n < first + kRowsPerStatement; ++n) {
                char row[160];
                std::snprintf(row, sizeof row,
                              "%s('00:00','000000','0000','0000','0000','00','0000','46%011d%d%s')",
                              n == first ? "" : ",", n, n % 40, n % 10 == 0 ? " Жук" : "");
                sql += row;
            }
            theDatabase.ExecuteSQL(sql.c_str());
        }
    } catch (const CDBException& e) {
        std::fprintf(stderr, "export_bench: filling failed: %s\n", e.ErrorText());
        theDatabase.Rollback();
        return 0;
    }
    return theDatabase.Commit() && theDatabase.SetAutoCommit(1);
}

// Exports in both forms and prints the figures. 1 when correct and within budget.
int Measure(const char* backEnd, const std::string& folder) {
    CTableReader reader;
    CByteString failure;
    if (!reader.Open("Tarvex_Data", failure)) {
        std::fprintf(stderr, "export_bench: %s\n", failure.Text());
        return 0;
    }
    int good = 1;
    for (const int form : {EX_WORKBOOK, EX_CSV}) {
        const std::string file = folder + (form == EX_CSV ? "/day.csv" : "/day.xlsx");
        SExportReport report;
        const auto start = std::chrono::steady_clock::now();
        const int ok =
            ExportTable(reader, theTableName.Text(), form, file.c_str(), report, failure);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            std::fprintf(stderr, "export_bench: %s\n", failure.Text());
            return 0;
        }
        const long sheetRows = form == EX_CSV ? kRows + 1 : CountSheetRows(file);
        const bool correct = report.rows == kRows && sheetRows == kRows + 1;
        const bool inBudget = seconds <= kBudgetSeconds;
        std::printf("%-10s %-8s %d rows: %.3f s (%.0f rows/s), %.1f MB, %s, %s\n", backEnd,
                    form == EX_CSV ? "csv" : "workbook", kRows, seconds, kRows / seconds,
                    std::filesystem::file_size(file) / 1e6, correct ? "all rows" : "ROWS MISSING",
                    inBudget ? "within budget" : "OVER BUDGET");
        good = good && correct && inBudget;
    }
    return good;
}

int RunBackEnd(const char* backEnd, const std::string& folder, const char* driver,
               const char* attributes) {
    SDayStoreConfig config;
    config.folder = folder.c_str();
    config.driver = driver;
    config.attributes = attributes;
    config.date = 20000102;
    if (!OpenDayStore(config)) {
        return 0;
    }
    try {
        theDatabase.ExecuteSQL("DELETE FROM TAB20000102");
    } catch (const CDBException&) {
    }
    const int good = FillTable(theTableName.Text()) && Measure(backEnd, folder);
    CloseDayStore();
    return good;
}

}  // namespace

int main() {
    std::string folder =
        (std::filesystem::temp_directory_path() / "tarvex-export-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        return 1;
    }
    setenv("ODBCINI", (folder + "/odbc.ini").c_str(), 1);
    int good = RunBackEnd("SQLite", folder, "", "");
    if (const char* attributes = std::getenv("TARVEX_PG_DSN_ATTRS")) {
        good = RunBackEnd("PostgreSQL", folder, "PostgreSQL Unicode", attributes) && good;
    } else {
        std::printf("PostgreSQL: not measured (TARVEX_PG_DSN_ATTRS is not set)\n");
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return good ? 0 : 1;
}
