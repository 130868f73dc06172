// Rows per second into the day's table through the ODBC drivers, over the same day store
// and prepared inserts the collector uses: first one transaction per batch of 1, 100 and
// 1000 rows from one thread, then the row writer fed by many concurrent submitters (group
// commit; 100 submitters are 100 terminals), and for the embedded database the cost of
// watching its file. The SQLite3 default always; PostgreSQL as well
// when TARVEX_PG_DSN_ATTRS names a server (scripts/pg-server start DIR prints it), with the
// driver TARVEX_PG_DRIVER (default "PostgreSQL Unicode"). Runs in a temporary folder with
// its own $ODBCINI; on PostgreSQL it writes a table of its own, TAB1<7 digits>, which is
// never a day's name, and drops it at the end.
// Usage: bench_insert_bench [rows per figure, default 100000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "collector/core/store/database_sql.h"
#include "collector/core/store/day_store.h"
#include "collector/core/store/row_inserter.h"
#include "collector/core/store/row_writer.h"

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point since) {
    return std::chrono::duration<double>(TClock::now() - since).count();
}

SRecordItems SampleItems(uint32_t n) {
    SRecordItems items;
    const std::string record = "46012345678907" + std::to_string(n) + "\r\n";
    CutRecord(record.data(), static_cast<uint32_t>(record.size()), items);
    return items;
}

double InsertInBatches(uint32_t batch, uint32_t total) {
    CRowInserter inserter(batch);
    if (!inserter.Prepare(theDatabase, theTableName.Text())) {
        std::fprintf(stderr, "prepare failed: %s\n", theDatabase.LastError().Text());
        return 0;
    }
    std::vector<STableRow> texts(batch);
    std::vector<const STableRow*> rows(batch);
    std::vector<int> results(batch);
    for (uint32_t i = 0; i < batch; ++i) {
        ConvertRowText(SampleItems(i), texts[i]);
        rows[i] = &texts[i];
    }
    CByteString failure;
    uint64_t stored = 0;
    const auto start = TClock::now();
    for (uint32_t done = 0; done < total; done += batch) {
        stored += inserter.InsertBatch(rows.data(), batch, results.data(), failure);
    }
    const double seconds = Seconds(start);
    if (stored != (total + batch - 1) / batch * batch) {
        std::fprintf(stderr, "only %llu rows stored: %s\n", static_cast<unsigned long long>(stored),
                     failure.Text());
    }
    return static_cast<double>(stored) / seconds;
}

double InsertThroughWriter(uint32_t submitters, uint32_t total, double* rowsPerBatch,
                           IStoreFile* file = nullptr) {
    CRowWriter writer;
    if (!writer.StartWriting(&theDatabase, theTableName.Text(), theTableColumns, file)) {
        return 0;
    }
    const uint32_t each = total / submitters;
    std::vector<std::thread> threads;
    const auto start = TClock::now();
    for (uint32_t t = 0; t < submitters; ++t) {
        threads.emplace_back([&writer, each, t] {
            const SRecordItems items = SampleItems(t);
            CByteString failure;
            for (uint32_t r = 0; r < each; ++r) {
                writer.StoreRow(items, failure);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double seconds = Seconds(start);
    const uint64_t committed = writer.RowsCommitted();
    *rowsPerBatch =
        writer.BatchesWritten() > 0 ? static_cast<double>(committed) / writer.BatchesWritten() : 0;
    writer.Stop();
    return static_cast<double>(committed) / seconds;
}

void RunFigures(const SDayStoreConfig& config, const char* title, uint32_t total) {
    if (!OpenDayStore(config)) {
        std::fprintf(stderr, "%s: the day store could not be opened\n", title);
        return;
    }
    std::printf("%s, %u rows per figure\n", title, total);
    std::printf("%-34s %12s\n", "insert", "rows/s");
    for (const uint32_t batch : {1u, 100u, 1000u}) {
        const uint32_t rows = batch == 1 ? total / 10 : total;  // one commit per row is slow
        std::printf("transactions of %-18u %12.0f\n", batch, InsertInBatches(batch, rows));
    }
    for (const uint32_t submitters : {1u, 10u, 100u, 1000u}) {
        double perBatch = 0;
        const double rate = InsertThroughWriter(submitters, total, &perBatch);
        std::printf("writer, %4u submitters %10s %12.0f  (%.1f rows per commit)\n", submitters, "",
                    rate, perBatch);
    }
    // The embedded database's file is looked at before and after each batch, to notice a
    // file deleted, replaced or rewritten under the connection, and its log is brought in by
    // the writer: the cost per look, and the writer with and without the watch.
    if (IStoreFile* file = DayStoreFile()) {
        file->Opened(theDatabase);  // as a writer over the file sets it up, so the looks find it
        constexpr int kLooks = 200000;
        const auto start = TClock::now();
        int current = 0;
        for (int i = 0; i < kLooks; ++i) {
            current += file->IsCurrent();
        }
        std::printf("one look at the database file %12s %9.2f us (%s)\n", "",
                    Seconds(start) * 1e6 / kLooks, current == kLooks ? "current" : "NOT current");
        for (const uint32_t submitters : {1u, 100u}) {
            for (IStoreFile* guard : {static_cast<IStoreFile*>(nullptr), file}) {
                if (guard == nullptr) {
                    // Unwatched, the driver brings the log in itself, as SQLite does by default
                    // (the watch turns that off on the connection and does it in Tend).
                    CByteString ignored;
                    RunSql(theDatabase, "PRAGMA wal_autocheckpoint=1000", ignored);
                }
                double perBatch = 0;
                const double rate = InsertThroughWriter(submitters, total, &perBatch, guard);
                std::printf("writer, %4u submitters, file %-8s %12.0f  (%.1f rows per commit)\n",
                            submitters, guard != nullptr ? "watched" : "not", rate, perBatch);
            }
        }
    }
    std::fflush(stdout);
}

void DropTable() {
    try {
        theDatabase.ExecuteSQL(("DROP TABLE " + std::string(theTableName.Text())).c_str());
    } catch (const CDBException& e) {
        std::fprintf(stderr, "the table %s could not be dropped: %s\n", theTableName.Text(),
                     e.ErrorText());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t total = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 100000;
    if (total == 0) {
        std::fprintf(stderr, "usage: %s [rows per figure]\n", argv[0]);
        return 2;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "tarvex-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("ODBCINI", (folder + "/odbc.ini").c_str(), 1);
    SDayStoreConfig config;
    config.folder = CByteString(folder.c_str());
    int status = 0;
    RunFigures(config, "SQLite3 ODBC driver, WAL, synchronous=NORMAL", total);
    status |= theDatabase.IsOpen() ? 0 : 1;
    CloseDayStore();

    const char* pgAttributes = std::getenv("TARVEX_PG_DSN_ATTRS");
    if (pgAttributes != nullptr && *pgAttributes != 0) {
        const char* driver = std::getenv("TARVEX_PG_DRIVER");
        config.driver =
            CByteString(driver != nullptr && *driver != 0 ? driver : "PostgreSQL Unicode");
        config.attributes = CByteString(pgAttributes);
        config.date = 10000000 + static_cast<int32_t>(getpid() % 10000000);
        const std::string title = std::string(config.driver.Text()) + " (" + pgAttributes + ")";
        RunFigures(config, title.c_str(), total);
        status |= theDatabase.IsOpen() ? 0 : 1;
        if (theDatabase.IsOpen()) {
            DropTable();
        }
        CloseDayStore();
    } else {
        std::printf("PostgreSQL: TARVEX_PG_DSN_ATTRS is not set, no figures\n");
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
