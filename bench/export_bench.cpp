// A large day read back: tarvex-export of a day of --rows rows (default a million) as a
// workbook and as CSV, from the embedded SQLite store and, when TARVEX_PG_DSN_ATTRS names a
// PostgreSQL server (scripts/pg-server), from PostgreSQL; beside it the database's own tool
// writing the same table as CSV (sqlite3 -csv, psql \copy); and the collector's refresh of
// the day's workbook at that size, with the resident memory before, at the peak during and
// after (twice, to show that the memory comes back). Each export runs as its own process,
// so its time and peak resident memory are its own. Works in a temporary folder with a
// private $ODBCINI. Prints one table; exit 0 when every file holds every row (missed
// targets are reported, not failed), 1 otherwise, 2 for bad arguments.
//   bench_export_bench [--rows N] [--export PATH] [--no-postgres]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collector/core/store/day_store.h"
#include "collector/core/store/day_table.h"
#include "collector/core/workbook/day_workbook.h"
#include "collector/core/workbook/workbook.h"
#include "shell_line.h"

extern char** environ;

namespace {

constexpr int32_t kDay = 20000102;
constexpr double kWorkbookTargetSeconds = 8.0;  // a million rows
constexpr double kMemoryTargetMb = 40.0;
constexpr double kCsvTargetRatio = 2.0;  // against the database's own tool
constexpr int kWriteGuardMs = 30 * 60 * 1000;

struct SRun {
    int ok = 0;
    double seconds = 0;
    double peakMb = 0;
};

// Runs argv as a child with its output to outFile (and its messages to outFile.err); its
// wall time and peak resident memory.
SRun RunChild(const std::vector<std::string>& argv, const std::string& outFile) {
    SRun run;
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const std::string errFile = outFile + ".err";
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        return run;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMb = usage.ru_maxrss / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

long Count(const std::string& command) {
    const std::string line = FirstLine(command);
    return line.empty() ? -1 : std::atol(line.c_str());
}

// The value of key in "Key=Value;..."; "" when absent.
std::string AttributeOf(const std::string& attributes, const std::string& key) {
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

std::string PsqlCommand(const std::string& attributes) {
    return "psql -X -q -A -t -v ON_ERROR_STOP=1 -h " +
           Quoted(AttributeOf(attributes, "Servername")) + " -p " +
           Quoted(AttributeOf(attributes, "Port")) + " -U " +
           Quoted(AttributeOf(attributes, "Username")) + " -d " +
           Quoted(AttributeOf(attributes, "Database"));
}

// VmRSS or VmHWM of this process, in MB.
double StatusMb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
        }
    }
    return 0;
}

// Takes rows and does nothing with them: what reading through the driver costs alone.
class CCountingSink : public ITableRowSink {
  public:
    int OnRow(const STableRow&) override { return 1; }
};

struct SBackEnd {
    const char* name;
    std::string driver;
    std::string attributes;  // empty for SQLite
};

class CBench {
  public:
    CBench(uint64_t rows, std::string exporter, std::string folder)
        : rows_(rows), exporter_(std::move(exporter)), folder_(std::move(folder)) {}

    // Fills the back end's day table and measures it. 1 when every file was whole.
    int Run(const SBackEnd& backEnd) {
        SDayStoreConfig config;
        config.folder = folder_.c_str();
        config.driver = backEnd.driver.c_str();
        config.attributes = backEnd.attributes.c_str();
        config.date = kDay;
        if (!OpenDayStore(config)) {
            std::printf("%s: the day store could not be opened\n", backEnd.name);
            return 0;
        }
        const auto filling = std::chrono::steady_clock::now();
        const int filled = Fill(backEnd);
        std::fprintf(
            stderr, "export_bench: %s filled with %llu rows in %.1f s\n", backEnd.name,
            static_cast<unsigned long long>(rows_),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - filling).count());
        const int good = filled && Measure(backEnd);
        if (!backEnd.attributes.empty()) {
            std::system((PsqlCommand(backEnd.attributes) + " -c 'DROP TABLE IF EXISTS " +
                         theTableName.Text() + "' >/dev/null 2>&1")
                            .c_str());
        }
        CloseDayStore();
        return good;
    }

    void PrintFootnotes() const {
        for (const std::string& line : footnotes_) {
            std::printf("%s\n", line.c_str());
        }
    }

  private:
    // The usual shape of a day's rows: the cut items of a short request, a barcode with its
    // device number, a few letters in every tenth.
    int Fill(const SBackEnd& backEnd) {
        const std::string table = theTableName.Text();
        const std::string n = std::to_string(rows_ - 1);
        if (backEnd.attributes.empty()) {
            const std::string sql =
                "DELETE FROM " + table +
                "; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 "
                "FROM n WHERE i < " +
                n + ") INSERT INTO " + table + " (" + DayColumnList() + ")" +
                " SELECT '00:00','000000','0000','0000','0000','00','0000', '46' || "
                "printf('%011d', i) || (i % 40) || CASE WHEN i % 10 = 0 THEN ' Жук' ELSE '' END "
                "FROM n;";
            return std::system(("sqlite3 " + Quoted(SqliteDatabaseFile(folder_ + "/Tarvex_Data")) +
                                " " + Quoted(sql))
                                   .c_str()) == 0;
        }
        const std::string sql =
            "DELETE FROM " + table + "; INSERT INTO " + table + " (" + DayColumnList() + ")" +
            " SELECT '00:00','000000','0000','0000','0000','00','0000', '46' || "
            "lpad(i::text, 11, '0') || (i % 40) || CASE WHEN i % 10 = 0 THEN ' "
            "Жук' ELSE '' END FROM generate_series(0, " +
            n + ") i;";
        return std::system((PsqlCommand(backEnd.attributes) + " -c " + Quoted(sql)).c_str()) == 0;
    }

    void Row(const SBackEnd& backEnd, const char* form, const SRun& run, const std::string& file,
             const char* rowsOk) {
        std::error_code missing;
        const auto bytes = std::filesystem::file_size(file, missing);
        const std::string fileMb = missing ? "-" : Format(bytes / 1e6);
        std::printf("| %s | %s | %.2f | %.0f | %.1f | %s | %s |\n", backEnd.name, form, run.seconds,
                    run.seconds > 0 ? rows_ / run.seconds : 0.0, run.peakMb, fileMb.c_str(),
                    rowsOk);
    }

    int Measure(const SBackEnd& backEnd) {
        const std::string table = theTableName.Text();
        const std::string day = std::to_string(kDay);
        const std::string book = folder_ + "/day.xlsx";
        const std::string csv = folder_ + "/day.csv";
        const std::string tool = folder_ + "/tool.csv";
        const std::string log = folder_ + "/export.log";

        const SRun workbook = RunChild({exporter_, "--day", day, "--output", book}, log);
        const long sheetRows =
            Count("unzip -p " + Quoted(book) +
                  " xl/worksheets/sheet1.xml | LC_ALL=C tr '<' '\\n' | LC_ALL=C grep -c '^row '");
        const bool fitsSheet = rows_ <= EX_MAX_SHEET_ROWS;
        // A day larger than a sheet must be refused, and quickly: it is not read.
        const bool bookOk =
            fitsSheet ? workbook.ok && sheetRows == static_cast<long>(rows_) + 1 : !workbook.ok;
        Row(backEnd, "workbook", workbook, book,
            fitsSheet ? (bookOk ? "yes" : "NO") : (bookOk ? "refused: larger than a sheet" : "NO"));

        const SRun exported = RunChild({exporter_, "--day", day, "--csv", "--output", csv}, log);
        const bool csvOk =
            exported.ok && Count("wc -l < " + Quoted(csv)) == static_cast<long>(rows_) + 1;
        Row(backEnd, "CSV", exported, csv, csvOk ? "yes" : "NO");

        SRun own;
        const char* ownName = "";
        if (backEnd.attributes.empty()) {
            ownName = "sqlite3 -csv";
            own = RunChild({"sqlite3", "-csv", SqliteDatabaseFile(folder_ + "/Tarvex_Data"),
                            "SELECT * FROM " + table + " ORDER BY rowid"},
                           tool);
        } else {
            ownName = "psql \\copy csv";
            const std::string copy = "\\copy (SELECT " + DayColumnList() + " FROM " + table +
                                     " ORDER BY " + DT_STORED_ORDER + ") TO STDOUT CSV";
            std::vector<std::string> argv = {"psql",
                                             "-X",
                                             "-q",
                                             "-h",
                                             AttributeOf(backEnd.attributes, "Servername"),
                                             "-p",
                                             AttributeOf(backEnd.attributes, "Port"),
                                             "-U",
                                             AttributeOf(backEnd.attributes, "Username"),
                                             "-d",
                                             AttributeOf(backEnd.attributes, "Database"),
                                             "-c",
                                             copy};
            own = RunChild(argv, tool);
        }
        const bool ownOk = own.ok && Count("wc -l < " + Quoted(tool)) == static_cast<long>(rows_);
        Row(backEnd, ownName, own, tool, ownOk ? "yes" : "NO");
        const int readOk = MeasureReading(backEnd);

        const double ratio = own.seconds > 0 ? exported.seconds / own.seconds : 0;
        footnotes_.push_back(
            std::string(backEnd.name) + ": CSV takes " + Format(ratio) + " times " + ownName +
            (ratio <= kCsvTargetRatio ? " (target 2: met)" : " (target 2: MISSED)"));
        if (fitsSheet) {
            footnotes_.push_back(
                std::string(backEnd.name) + ": workbook " + Format(workbook.seconds) + " s" +
                (rows_ < 900000 ? " (the 8 s target is for a million rows)"
                 : workbook.seconds < kWorkbookTargetSeconds ? " (target 8 s: met)"
                                                             : " (target 8 s: MISSED)"));
        }
        const double peak = std::max(workbook.peakMb, exported.peakMb);
        footnotes_.push_back(
            std::string(backEnd.name) + ": tarvex-export peak resident " + Format(peak) + " MB" +
            (peak < kMemoryTargetMb ? " (target 40 MB: met)" : " (target 40 MB: MISSED)"));
        const int refreshed = MeasureRefresh(backEnd);
        return bookOk && csvOk && ownOk && readOk && refreshed;
    }

    // The rows read through the driver on one thread and dropped: the floor under both
    // forms, whose files are made beside the reading. No file, so no peak of its own.
    int MeasureReading(const SBackEnd& backEnd) {
        CTableReader reader;
        CByteString failure;
        CCountingSink sink;
        uint64_t read = 0;
        const auto start = std::chrono::steady_clock::now();
        const int ok = reader.Open(DS_NAME, failure) &&
                       reader.ReadRows(theTableName.Text(), sink, read, failure) && read == rows_;
        SRun run;
        run.ok = ok;
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("| %s | the driver alone (rows read, no file) | %.2f | %.0f | - | - | %s |\n",
                    backEnd.name, run.seconds, rows_ / run.seconds, ok ? "yes" : "NO");
        return ok;
    }

    // The collector's refresh: the day workbook written by its worker, in this process,
    // which holds the day store open as the collector does.
    int MeasureRefresh(const SBackEnd& backEnd) {
        CDayWorkbook workbook;
        CWorkbookWorker worker(workbook);
        const std::string book = folder_ + "/refresh.xlsx";
        workbook.Bind(DS_NAME, theTableName.Text(), book.c_str());
        std::string line = std::string(backEnd.name) + ": the collector's refresh:";
        int good = 1;
        for (int round = 1; round <= 2; ++round) {
            const double before = StatusMb("VmRSS:");
            std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts over from here
            const auto start = std::chrono::steady_clock::now();
            good =
                good && worker.Request(CWorkbookWorker::WW_WRITE) && worker.WaitIdle(kWriteGuardMs);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double peak = StatusMb("VmHWM:");
            const double after = StatusMb("VmRSS:");
            line += " " + std::string(round == 1 ? "" : "again: ") + Format(seconds) + " s, " +
                    Format(before) + " MB before, " + Format(peak) + " MB at the peak, " +
                    Format(after) + " MB after" + (round == 1 ? ";" : "");
            if (round == 1 && rows_ > EX_MAX_SHEET_ROWS && workbook.IsTooLarge()) {
                line += " (more rows than a sheet holds: said once, not read)";
            }
        }
        worker.Stop();
        workbook.Close();
        footnotes_.push_back(line);
        return good;
    }

    static std::string Format(double value) {
        char text[32];
        std::snprintf(text, sizeof text, value < 10 ? "%.2f" : "%.1f", value);
        return text;
    }

    uint64_t rows_;
    std::string exporter_;
    std::string folder_;
    std::vector<std::string> footnotes_;
};

// tarvex-export of the same build: tools/tarvex_export/ beside this program's bench/.
std::string DefaultExporter() {
    std::error_code ignored;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return (self.parent_path().parent_path() / "tools/tarvex_export/tarvex-export").string();
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t rows = 1000000;
    std::string exporter = DefaultExporter();
    int postgres = 1;
    for (int at = 1; at < argc; ++at) {
        const std::string argument = argv[at];
        if (argument == "--rows" && at + 1 < argc) {
            rows = std::strtoull(argv[++at], nullptr, 10);
        } else if (argument == "--export" && at + 1 < argc) {
            exporter = argv[++at];
        } else if (argument == "--no-postgres") {
            postgres = 0;
        } else {
            std::fprintf(stderr, "usage: %s [--rows N] [--export PATH] [--no-postgres]\n", argv[0]);
            return 2;
        }
    }
    if (rows == 0 || access(exporter.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "export_bench: no rows, or no tarvex-export at %s\n",
                     exporter.c_str());
        return 2;
    }
    std::string folder =
        (std::filesystem::temp_directory_path() / "tarvex-export-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        return 1;
    }
    setenv("ODBCINI", (folder + "/odbc.ini").c_str(), 1);

    std::printf("%llu rows of TAB%d, %ld cores, load %s\n\n", static_cast<unsigned long long>(rows),
                kDay, sysconf(_SC_NPROCESSORS_ONLN),
                FirstLine("cut -d' ' -f1-3 /proc/loadavg").c_str());
    std::printf(
        "| back end | form | seconds | rows/s | peak resident MB | file MB | every row |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    CBench bench(rows, exporter, folder);
    int good = bench.Run({"SQLite", "", ""});
    const char* attributes = std::getenv("TARVEX_PG_DSN_ATTRS");
    if (postgres && attributes != nullptr && *attributes != 0) {
        good = bench.Run({"PostgreSQL", "PostgreSQL Unicode", attributes}) && good;
    }
    std::printf("\n");
    bench.PrintFootnotes();
    if (postgres && (attributes == nullptr || *attributes == 0)) {
        std::printf("PostgreSQL: not measured (TARVEX_PG_DSN_ATTRS is not set)\n");
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return good ? 0 : 1;
}
