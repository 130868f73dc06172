// What a workbook refresh costs the central PostgreSQL server: --readers collectors (20 by
// default) each reading a day of --rows rows (a million) in stored order at the same moment,
// --reads times, over connections of their own as the collectors' readers do. The same
// day twice: in a table made without the stored-order key (read in the order of its
// inserting transactions, which the server sorts for) and in one the collector makes now
// (read along the key's index). Per read: the wall time, the server's CPU time (the
// readers' server processes, from /proc: the server must run on this machine) and the
// bytes it wrote to temporary files (pg_stat_database); and the plan of the reader's
// statement. Needs a server of its own (bench/central --refresh starts one) named by
// TARVEX_PG_DSN_ATTRS, driver TARVEX_PG_DRIVER (default "PostgreSQL Unicode"). Linux only.
//   bench_refresh_bench [--rows N] [--readers R] [--reads K]
// Exit 0 when every read handed over every row, 1 otherwise, 2 for bad arguments.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collector/core/store/database_sql.h"
#include "collector/core/store/day_store.h"
#include "collector/core/store/day_table.h"
#include "collector/core/store/table_reader.h"
#include "shell_line.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr int32_t kDay = 20000105;       // the table the collector makes, with the key
constexpr int32_t kOlderDay = 20000104;  // the same rows in a table made without it
constexpr uint64_t kRowsPerFill = 1000;  // a batch of the row writer, one transaction
constexpr int kGoneWaitMs = 10000;       // for the readers' server processes to end

// Counts the rows handed over; keeps none.
class CCountingSink : public ITableRowSink {
  public:
    int OnRow(const STableRow&) override {
        ++rows_;
        return 1;
    }
    uint64_t rows_ = 0;
};

std::string Query(const std::string& sql) {
    std::vector<std::string> row;
    CByteString failure;
    if (!QueryRow(theDatabase, sql, 1, row, failure)) {
        std::fprintf(stderr, "refresh_bench: %s: %s\n", sql.c_str(), failure.Text());
        return "";
    }
    return row[0];
}

int Run(const std::string& sql) {
    CByteString failure;
    if (!RunSql(theDatabase, sql, failure)) {
        std::fprintf(stderr, "refresh_bench: %s: %s\n", sql.c_str(), failure.Text());
        return 0;
    }
    return 1;
}

// CPU seconds (user and system) of process pid so far; 0 when it is gone.
double ProcessCpuSeconds(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {  // field 3 is the state
        if (n == 14) {
            utime = std::strtoull(field.c_str(), nullptr, 10);
        } else if (n == 15) {
            stime = std::strtoull(field.c_str(), nullptr, 10);
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> parts;
    std::istringstream in(list);
    std::string part;
    while (std::getline(in, part, ',')) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

// The day's rows in the usual shape (the cut items of a short request, a barcode with its
// device number, a few letters in every tenth), kRowsPerFill to a transaction.
int Fill(const std::string& table, uint64_t rows) {
    for (uint64_t first = 0; first < rows; first += kRowsPerFill) {
        const uint64_t last = std::min(rows, first + kRowsPerFill) - 1;
        if (!Run("INSERT INTO " + table + " (" + DayColumnList() +
                 ") SELECT '00:00','000000','0000','0000','0000','00','0000', '46' || "
                 "lpad(i::text, 11, '0') || (i % 40) || CASE WHEN i % 10 = 0 THEN ' Жук' "
                 "ELSE '' END FROM generate_series(" +
                 std::to_string(first) + ", " + std::to_string(last) + ") i")) {
            return 0;
        }
    }
    return 1;
}

struct SFigures {
    double meanSeconds = 0;
    double maxSeconds = 0;
    double roundSeconds = 0;
    double serverCpuSeconds = 0;  // per read
    double tempMb = 0;            // per read
    std::string plan;
    int whole = 1;
};

// readers readers, each reading table reads times, all starting together.
SFigures Measure(const std::string& table, uint64_t rows, int readers, int reads) {
    SFigures figures;
    std::vector<std::unique_ptr<CTableReader>> all;
    for (int r = 0; r < readers; ++r) {
        all.push_back(std::make_unique<CTableReader>());
        CByteString failure;
        if (!all.back()->Open(DS_NAME, failure)) {
            std::fprintf(stderr, "refresh_bench: a reader could not connect: %s\n", failure.Text());
            figures.whole = 0;
            return figures;
        }
    }
    {
        std::string sql;
        SDayColumns columns;
        CByteString failure;
        all[0]->ReadStatement(table.c_str(), 0, 0, sql, columns, failure);
        CReadStatement explain;
        if (explain.Execute(theDatabase,
                            ("EXPLAIN DECLARE tv_plan CURSOR WITH HOLD FOR " + sql).c_str())) {
            std::string line;
            // The plan's nodes, up to the notes on compiling it.
            while (explain.Fetch() && explain.GetText(1, line) && line.rfind("JIT:", 0) != 0) {
                const size_t start = line.find_first_not_of(" ->");
                const size_t cost = line.find("  (cost=");
                figures.plan += (figures.plan.empty() ? "" : " < ") +
                                line.substr(start, cost == std::string::npos ? cost : cost - start);
            }
        }
    }
    const std::vector<std::string> pids = Split(Query(
        "SELECT string_agg(pid::text, ',') FROM pg_catalog.pg_stat_activity WHERE datname = "
        "current_database() AND backend_type = 'client backend' AND pid <> pg_backend_pid()"));
    double cpuBefore = 0;
    for (const std::string& pid : pids) {
        cpuBefore += ProcessCpuSeconds(pid);
    }
    const double tempBefore = std::atof(Query("SELECT temp_bytes FROM pg_stat_database WHERE "
                                              "datname = current_database()")
                                            .c_str());

    std::mutex lock;
    std::condition_variable go;
    int ready = 0;  // guarded by lock
    std::vector<double> seconds(static_cast<size_t>(readers * reads), 0);
    std::atomic<int> whole{1};
    std::vector<std::thread> threads;
    const auto start = TClock::now();
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
            {
                std::unique_lock<std::mutex> hold(lock);
                ++ready;
                go.notify_all();
                go.wait_for(hold, std::chrono::seconds(30), [&] { return ready == readers; });
            }
            for (int k = 0; k < reads; ++k) {
                CCountingSink sink;
                uint64_t handed = 0;
                CByteString failure;
                const auto began = TClock::now();
                if (!all[static_cast<size_t>(r)]->ReadRows(table.c_str(), sink, handed, failure) ||
                    handed != rows) {
                    std::fprintf(stderr, "refresh_bench: a read of %s ended at %llu rows: %s\n",
                                 table.c_str(), static_cast<unsigned long long>(handed),
                                 failure.Text());
                    whole = 0;
                }
                seconds[static_cast<size_t>(r * reads + k)] =
                    std::chrono::duration<double>(TClock::now() - began).count();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    figures.roundSeconds = std::chrono::duration<double>(TClock::now() - start).count();
    double cpu = 0;
    for (const std::string& pid : pids) {
        cpu += ProcessCpuSeconds(pid);
    }
    // The readers' server processes report their temporary files when they end.
    all.clear();
    std::string inList = "0";
    for (const std::string& pid : pids) {
        inList += "," + pid;
    }
    const auto end = TClock::now() + std::chrono::milliseconds(kGoneWaitMs);
    while (TClock::now() < end &&
           Query("SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE pid IN (" + inList +
                 ")") != "0") {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Query("SELECT pg_stat_clear_snapshot()::text");
    const double tempAfter = std::atof(Query("SELECT temp_bytes FROM pg_stat_database WHERE "
                                             "datname = current_database()")
                                           .c_str());
    const double readsDone = static_cast<double>(readers * reads);
    for (const double s : seconds) {
        figures.meanSeconds += s / readsDone;
        figures.maxSeconds = std::max(figures.maxSeconds, s);
    }
    figures.serverCpuSeconds = (cpu - cpuBefore) / readsDone;
    figures.tempMb = (tempAfter - tempBefore) / 1e6 / readsDone;
    figures.whole = whole.load();
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t rows = 1000000;
    int readers = 20;
    int reads = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 < argc && arg == "--rows") {
            rows = std::strtoull(argv[++i], nullptr, 10);
        } else if (i + 1 < argc && arg == "--readers") {
            readers = std::atoi(argv[++i]);
        } else if (i + 1 < argc && arg == "--reads") {
            reads = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: bench_refresh_bench [--rows N] [--readers R] [--reads K]\n");
            return 2;
        }
    }
    const char* attributes = std::getenv("TARVEX_PG_DSN_ATTRS");
    if (attributes == nullptr || *attributes == 0 || rows == 0 || readers < 1 || reads < 1) {
        std::fprintf(stderr,
                     "refresh_bench: TARVEX_PG_DSN_ATTRS names no server (bench/central "
                     "--refresh starts one), or a count is not positive\n");
        return 2;
    }
    const char* driver = std::getenv("TARVEX_PG_DRIVER");
    std::string folder =
        (std::filesystem::temp_directory_path() / "tarvex-refresh-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        return 1;
    }
    setenv("ODBCINI", (folder + "/odbc.ini").c_str(), 1);
    SDayStoreConfig config;
    config.folder = folder.c_str();
    config.driver = driver != nullptr && *driver != 0 ? driver : "PostgreSQL Unicode";
    config.attributes = attributes;
    config.date = kDay;
    int good = 0;
    if (OpenDayStore(config)) {
        const std::string keyed = theTableName.Text();
        CByteString olderName;
        MakeDayTableName(kOlderDay, olderName);
        const std::string older = olderName.Text();
        CByteString definition;
        MakeTableDefinition(olderName, definition);
        const auto filling = TClock::now();
        good = Run("DROP TABLE IF EXISTS " + older) && Run(definition.Text()) &&
               Run("TRUNCATE " + keyed) && Fill(older, rows) && Fill(keyed, rows) &&
               Run("VACUUM ANALYZE " + older) && Run("VACUUM ANALYZE " + keyed);
        std::fprintf(stderr, "refresh_bench: two tables of %llu rows filled in %.1f s\n",
                     static_cast<unsigned long long>(rows),
                     std::chrono::duration<double>(TClock::now() - filling).count());
        if (good) {
            std::printf(
                "%d readers at once, %d reads each, %llu rows a day; %ld cores, load %s\n\n",
                readers, reads, static_cast<unsigned long long>(rows),
                sysconf(_SC_NPROCESSORS_ONLN), FirstLine("cut -d' ' -f1-3 /proc/loadavg").c_str());
            std::printf(
                "| day table | wall s per read (mean / max) | all readers s | server CPU "
                "s per read | temporary MB per read | plan | every row |\n");
            std::printf("|---|---|---|---|---|---|---|\n");
            const struct {
                const char* name;
                std::string table;
            } cases[] = {{"made without the key", older}, {"with the key", keyed}};
            for (const auto& c : cases) {
                const SFigures f = Measure(c.table, rows, readers, reads);
                std::printf("| %s | %.2f / %.2f | %.2f | %.2f | %.1f | %s | %s |\n", c.name,
                            f.meanSeconds, f.maxSeconds, f.roundSeconds, f.serverCpuSeconds,
                            f.tempMb, f.plan.c_str(), f.whole ? "yes" : "NO");
                good = good && f.whole;
            }
        }
        Run("DROP TABLE IF EXISTS " + older);
        Run("DROP TABLE IF EXISTS " + keyed);
        CloseDayStore();
    } else {
        std::fprintf(stderr, "refresh_bench: the day store could not be opened\n");
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return good ? 0 : 1;
}
