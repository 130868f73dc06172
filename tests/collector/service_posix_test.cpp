// Linux only: collector-service as a child process, POSIX signals, users (fork, kill, pwd.h).
// The headless collector: the real collector-service program in a folder of its own, with
// terminals on 127.0.0.1, stopped by signals, and its clock moved past midnight through
// the offset file; and, in-process, the row store that changes tables under load.
// Every wait is bounded; the program is killed when a guard runs out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "collector/service/collector_service.h"
#include "collector/service/day_row_store.h"
#include "collector/service/service_clock.h"
#include "foundation/settings_file.h"
#include "tests/support/child_process.h"
#include "tests/support/collector_fixture.h"
#include "tests/support/files.h"
#include "tests/support/held_file.h"
#include "tests/support/pg_server.h"
#include "tests/support/programs.h"
#include "tests/support/test_port.h"
#include "tests/support/wait.h"
#include "tests/support/xlsx_sheet.h"

extern char** environ;

namespace {

// Generous guards: only a fault waits this long (sanitizer builds start slowly).
constexpr auto kStartGuard = std::chrono::seconds(30);
constexpr auto kStopGuard = std::chrono::seconds(20);
constexpr auto kLineGuard = std::chrono::seconds(20);

// Seconds since the epoch of a UTC calendar time.
std::time_t Utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

// Every text in the workbook's parts (they are compressed), as the unzip tool gives them.
std::string WorkbookText(const std::string& path) {
    return Unzip(path, "*");
}

// One run of the real program in a temporary folder: a copy of the executable (its
// settings and data go beside it), a private odbc.ini, the time zone UTC, and the clock
// offset file.
class CServiceProcess {
  public:
    CServiceProcess() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarvex-service-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            folder_ = pattern;
        }
    }
    ~CServiceProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    const std::string& Folder() const { return folder_; }
    std::string DataFile() const { return folder_ + "/Tarvex_Data/Tarvex_Data.sqlite"; }
    std::string Workbook(const char* table) const {
        return folder_ + "/Tarvex_Data/" + table + ".xlsx";
    }
    std::string Errors() const { return ReadFileBytes(folder_ + "/stderr.log"); }

    // Moves the service's clock so that it reads the given UTC time now (written to a
    // temporary file and renamed, so the service never reads half a number).
    void SetClock(std::time_t wanted) {
        const std::string file = folder_ + "/clock";
        offset_ = std::chrono::seconds(wanted - std::time(nullptr));
        {
            std::ofstream out(file + ".tmp", std::ios::binary | std::ios::trunc);
            out << static_cast<long long>(offset_.count()) << "\n";
        }
        std::filesystem::rename(file + ".tmp", file);
    }
    // The test's clock moved as the service's is now: what the service reads at that moment.
    std::chrono::system_clock::time_point ServiceNow() const {
        return std::chrono::system_clock::now() + offset_;
    }

    std::string SettingsFile() const { return folder_ + "/settings/Tarvex_Data.$$$"; }
    // Where the program's odbc.ini and home go (the folder itself unless Launch says).
    std::string HomeFolder() const { return home_.empty() ? folder_ : home_; }

    void WriteSettings(const std::string& settings) {
        std::filesystem::create_directories(folder_ + "/settings");
        std::ofstream out(SettingsFile(), std::ios::binary);
        out << settings;
    }
    // Writes the settings file, then starts the program. 1 when it runs.
    int Start(const std::string& settings) {
        WriteSettings(settings);
        return Launch();
    }
    // Starts the program as it is laid out now, through runAs (a command that runs
    // another as a different user, with its home in home) when given. 1 when it runs.
    int Launch(const std::vector<std::string>& runAs = {}, const std::string& home = "") {
        home_ = home;
        // Copied once: a later start runs the same program, whose file the kernel may
        // still hold busy for a moment after the run before ended.
        const std::string program = folder_ + "/collector-service";
        std::error_code copied;
        if (!std::filesystem::exists(program, copied)) {
            std::filesystem::copy_file(kService, program, copied);
        }
        if (copied) {
            return 0;
        }
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            if (entry.rfind("ODBCINI=", 0) != 0 && entry.rfind("TZ=", 0) != 0 &&
                entry.rfind("HOME=", 0) != 0 && entry.rfind(SC_OFFSET_VARIABLE, 0) != 0) {
                env.push_back(entry);
            }
        }
        env.push_back("ODBCINI=" + HomeFolder() + "/odbc.ini");
        env.push_back("HOME=" + HomeFolder());
        env.push_back("TZ=UTC");
        env.push_back(std::string(SC_OFFSET_VARIABLE) + "=" + folder_ + "/clock");
        std::vector<char*> envp;
        for (std::string& entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = folder_ + "/stderr.log";
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::vector<std::string> words = runAs;
        words.push_back(program);
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            pid_ = -1;
            return 0;
        }
        return 1;
    }

    // 1 when standard error holds text within the guard (0 also when the program ended).
    int WaitForLine(const std::string& text, std::chrono::seconds guard = kLineGuard) {
        const auto end = std::chrono::steady_clock::now() + guard;
        while (std::chrono::steady_clock::now() < end) {
            if (Errors().find(text) != std::string::npos) {
                return 1;
            }
            if (HasEnded()) {
                return Errors().find(text) != std::string::npos ? 1 : 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }

    // Sends signal and waits for the end. 1 with the exit code and the time it took.
    int StopWith(int signal, int& exitCode, std::chrono::milliseconds& took) {
        const auto start = std::chrono::steady_clock::now();
        if (pid_ <= 0 || kill(pid_, signal) != 0) {
            return 0;
        }
        if (!WaitForEnd(kStopGuard)) {
            return 0;
        }
        took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        exitCode = exitCode_;
        return 1;
    }

    // Waits for an end the program comes to by itself. 1 with the exit code.
    int WaitForExit(int& exitCode) {
        if (!WaitForEnd(kStartGuard)) {
            return 0;
        }
        exitCode = exitCode_;
        return 1;
    }

  private:
    int HasEnded() {
        if (pid_ <= 0) {
            return 1;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) {
            return 0;
        }
        pid_ = -1;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return 1;
    }
    int WaitForEnd(std::chrono::seconds guard) {
        const auto end = std::chrono::steady_clock::now() + guard;
        while (std::chrono::steady_clock::now() < end) {
            if (HasEnded()) {
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    std::string folder_;
    std::string home_;
    std::chrono::seconds offset_{0};  // the offset written last
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

std::string PortSettings(uint16_t port) {
    return "SERVER_PORT=" + std::to_string(port) + "\r\n";
}

// One request and its answer, as a terminal sends them: barcode, device, CR LF.
std::string Ask(CTestTerminal& terminal, const std::string& barcode) {
    if (!terminal.Send(barcode + "7\r\n")) {
        return "(not sent)";
    }
    return terminal.Read(2);
}

// Runs sql on the SQLite file beside a running collector, waiting for its locks.
std::vector<std::string> RunSqliteWaiting(const std::string& file, const std::string& sql) {
    return RunCommand("sqlite3 -batch -cmd '.timeout 10000' " + ShellQuoted(file) + " " +
                      ShellQuoted(sql));
}

// "yyyy-mm-dd" of a day table's name TAB<yyyymmdd>, as received_at begins on that day.
std::string DayOfTable(const std::string& table) {
    return table.substr(3, 4) + "-" + table.substr(7, 2) + "-" + table.substr(9, 2);
}

std::vector<std::string> Item8(const std::vector<TRow>& rows) {
    std::vector<std::string> items;
    for (const TRow& row : rows) {
        items.push_back(row[7]);
    }
    return items;
}

class CollectorServiceRun : public ::testing::Test {
  protected:
    void SetUp() override {
        if (*kService == '\0') {
            GTEST_SKIP() << "collector-service is not part of this build";
        }
        ASSERT_FALSE(service_.Folder().empty());
        port_ = TestListenPort();
        ASSERT_NE(port_, 0);
    }

    // Starts the service at noon of 3 March 2024 with settings (the port's alone when
    // empty) and waits until it listens.
    void StartAtNoon(const std::string& settings = "") {
        service_.SetClock(Utc(2024, 3, 3, 12, 0, 0));
        ASSERT_EQ(service_.Start(settings.empty() ? PortSettings(port_) : settings), 1);
        ASSERT_EQ(service_.WaitForLine("listening on port", kStartGuard), 1) << service_.Errors();
        EXPECT_NE(service_.Errors().find("rows go to TAB20240303"), std::string::npos);
    }

    static CWinsockStartup startup_;
    CServiceProcess service_;
    uint16_t port_ = 0;
};

CWinsockStartup CollectorServiceRun::startup_;

class CollectorServiceStop : public CollectorServiceRun,
                             public ::testing::WithParamInterface<int> {};

// With ROW_TIME off (0) or on (1).
class CollectorServiceMidnight : public CollectorServiceRun,
                                 public ::testing::WithParamInterface<int> {};

}  // namespace

TEST_P(CollectorServiceStop, StoresEveryLineAndEndsCleanlyWithTheWorkbookWritten) {
    StartAtNoon();
    CTestTerminal terminal(port_);
    ASSERT_EQ(terminal.IsConnected(), 1);
    EXPECT_EQ(Ask(terminal, "4601234567890"), "OK");
    EXPECT_EQ(Ask(terminal, "4601234567891"), "OK");
    CTestTerminal second(port_);
    ASSERT_EQ(second.IsConnected(), 1);
    EXPECT_EQ(Ask(second, "4601234567892"), "OK");

    // Both terminals are still connected when the signal comes.
    int exitCode = -1;
    std::chrono::milliseconds took{0};
    ASSERT_EQ(service_.StopWith(GetParam(), exitCode, took), 1) << service_.Errors();
    RecordProperty("stop_ms", static_cast<int>(took.count()));
    EXPECT_EQ(exitCode, 0) << service_.Errors();
    EXPECT_EQ(terminal.ClosedByCollector(), 1);
    EXPECT_EQ(second.ClosedByCollector(), 1);

    const std::string errors = service_.Errors();
    EXPECT_NE(errors.find("3 rows stored"), std::string::npos) << errors;
    EXPECT_NE(errors.find("workbook written, database closed"), std::string::npos) << errors;
    EXPECT_EQ(Item8(ReadRows(service_.DataFile(), "TAB20240303")),
              (std::vector<std::string>{"46012345678907", "46012345678917", "46012345678927"}));
    const std::string workbook = WorkbookText(service_.Workbook("TAB20240303"));
    for (const char* item : {"46012345678907", "46012345678917", "46012345678927"}) {
        EXPECT_NE(workbook.find(item), std::string::npos) << item;
    }
    // The settings file is kept as the window keeps it.
    EXPECT_EQ(ReadFileBytes(service_.Folder() + "/settings/Tarvex_Data.$$$"), PortSettings(port_));
}

INSTANTIATE_TEST_SUITE_P(BySignal, CollectorServiceStop, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

// The midnight's settings: ROW_TIME (bit 1) and COLLECTOR_NAME (bit 2).
constexpr int kMidnightRowTime = 1;
constexpr int kMidnightName = 2;

TEST_P(CollectorServiceMidnight, RowsAfterLocalMidnightGoToTheNextDaysTable) {
    const int rowTime = (GetParam() & kMidnightRowTime) != 0 ? 1 : 0;
    const int named = (GetParam() & kMidnightName) != 0 ? 1 : 0;
    const std::string settings = PortSettings(port_) + (rowTime ? "ROW_TIME=1\r\n" : "") +
                                 (named ? "COLLECTOR_NAME=north-1\r\n" : "");
    StartAtNoon(settings);
    CTestTerminal terminal(port_);
    ASSERT_EQ(terminal.IsConnected(), 1);
    // The service's clock around each request, as the test moves it; the row's time lies
    // between.
    std::vector<std::chrono::system_clock::time_point> around;
    around.push_back(service_.ServiceNow());
    EXPECT_EQ(Ask(terminal, "1000000000001"), "OK");
    around.push_back(service_.ServiceNow());

    service_.SetClock(Utc(2024, 3, 3, 23, 59, 58));
    ASSERT_EQ(service_.WaitForLine("rows now go to TAB20240304"), 1) << service_.Errors();

    // The connection made before midnight goes on; a new one too.
    around.push_back(service_.ServiceNow());
    EXPECT_EQ(Ask(terminal, "1000000000002"), "OK");
    around.push_back(service_.ServiceNow());
    CTestTerminal later(port_);
    ASSERT_EQ(later.IsConnected(), 1);
    around.push_back(service_.ServiceNow());
    EXPECT_EQ(Ask(later, "1000000000003"), "OK");
    around.push_back(service_.ServiceNow());

    int exitCode = -1;
    std::chrono::milliseconds took{0};
    ASSERT_EQ(service_.StopWith(SIGTERM, exitCode, took), 1) << service_.Errors();
    EXPECT_EQ(exitCode, 0) << service_.Errors();

    EXPECT_EQ(Item8(ReadRows(service_.DataFile(), "TAB20240303")),
              (std::vector<std::string>{"10000000000017"}));
    EXPECT_EQ(Item8(ReadRows(service_.DataFile(), "TAB20240304")),
              (std::vector<std::string>{"10000000000027", "10000000000037"}));
    // Both days' tables have received_at and collector with their settings, neither
    // without them, and every row the collector's name.
    std::vector<std::string> times;
    for (const char* table : {"TAB20240303", "TAB20240304"}) {
        const std::vector<std::string> columns =
            RunSqlite(service_.DataFile(),
                      std::string("SELECT name FROM pragma_table_info('") + table + "')");
        EXPECT_EQ(columns.size(), static_cast<size_t>(8 + rowTime + named)) << table;
        EXPECT_EQ(std::count(columns.begin(), columns.end(), "received_at"), rowTime) << table;
        EXPECT_EQ(std::count(columns.begin(), columns.end(), "collector"), named) << table;
        if (named) {
            for (const std::string& line :
                 ReadColumnTexts(service_.DataFile(), table, "collector")) {
                EXPECT_EQ(line.substr(line.find('|') + 1), "north-1") << table;
            }
        }
        if (rowTime) {
            for (const std::string& line : ReadReceiveTimes(service_.DataFile(), table)) {
                times.push_back(line.substr(line.find('|') + 1));
            }
        }
    }
    if (rowTime) {
        // The service runs in UTC; its clock offset moves the day and the times alike.
        ASSERT_EQ(times.size(), 3u);
        for (size_t i = 0; i < times.size(); ++i) {
            std::chrono::system_clock::time_point time;
            ASSERT_EQ(ParseReceivedAt(times[i], 1, time), 1) << times[i];
            EXPECT_GE(time, std::chrono::floor<std::chrono::milliseconds>(around[2 * i]))
                << times[i];
            EXPECT_LE(time, around[2 * i + 1]) << times[i];
        }
    }
    // The finished day's workbook was written at the change, the new day's at the end.
    const std::string first = WorkbookText(service_.Workbook("TAB20240303"));
    EXPECT_NE(first.find("10000000000017"), std::string::npos);
    EXPECT_EQ(first.find("10000000000027"), std::string::npos);
    const std::string second = WorkbookText(service_.Workbook("TAB20240304"));
    EXPECT_NE(second.find("10000000000027"), std::string::npos);
    EXPECT_NE(second.find("10000000000037"), std::string::npos);
    // The setting is read, never written.
    EXPECT_EQ(ReadFileBytes(service_.Folder() + "/settings/Tarvex_Data.$$$"), settings);
}

INSTANTIATE_TEST_SUITE_P(ByRowTime, CollectorServiceMidnight,
                         ::testing::Values(0, kMidnightRowTime, kMidnightRowTime | kMidnightName),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string((info.param & kMidnightRowTime) ? "WithRowTime"
                                                                                : "WithoutRowTime") +
                                    ((info.param & kMidnightName) ? "AndName" : "");
                         });

TEST_F(CollectorServiceRun, ANextDaysTableThatCannotBeMadeIsReportedAndTriedAgain) {
    StartAtNoon();
    // Something that is no day table holds the next day's name until it is dropped.
    ASSERT_EQ(RunSqliteWaiting(service_.DataFile(), "CREATE VIEW TAB20240304 AS SELECT 1 AS x"),
              std::vector<std::string>{});
    CTestTerminal terminal(port_);
    ASSERT_EQ(terminal.IsConnected(), 1);
    service_.SetClock(Utc(2024, 3, 3, 23, 59, 58));
    ASSERT_EQ(service_.WaitForLine("rows stay in the previous table"), 1) << service_.Errors();
    EXPECT_EQ(Ask(terminal, "2000000000001"), "OK");
    // A few more tries, once a second, fail the same way.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    ASSERT_EQ(RunSqliteWaiting(service_.DataFile(), "DROP VIEW TAB20240304"),
              std::vector<std::string>{});
    ASSERT_EQ(service_.WaitForLine("rows now go to TAB20240304"), 1) << service_.Errors();
    EXPECT_EQ(Ask(terminal, "2000000000002"), "OK");

    int exitCode = -1;
    std::chrono::milliseconds took{0};
    ASSERT_EQ(service_.StopWith(SIGTERM, exitCode, took), 1) << service_.Errors();
    EXPECT_EQ(exitCode, 0) << service_.Errors();
    EXPECT_EQ(Item8(ReadRows(service_.DataFile(), "TAB20240303")),
              (std::vector<std::string>{"20000000000017"}));
    EXPECT_EQ(Item8(ReadRows(service_.DataFile(), "TAB20240304")),
              (std::vector<std::string>{"20000000000027"}));
    // The failure is said once, with its table and its reason, however often it was tried.
    std::istringstream lines(service_.Errors());
    std::string line;
    int stayed = 0;
    for (int n = 0; n < 10000 && std::getline(lines, line); ++n) {
        if (line.find("rows stay in the previous table") != std::string::npos) {
            ++stayed;
            EXPECT_NE(line.find("TAB20240304 could not be started ("), std::string::npos) << line;
            EXPECT_EQ(line.find("started ()"), std::string::npos) << "no reason: " << line;
        }
    }
    EXPECT_EQ(stayed, 1) << service_.Errors();
}

// The service over a PostgreSQL server of the test's own, through a day as a site lives
// it: the day's table made before (by an earlier version, without the key and without
// the optional columns) and the settings ROW_TIME and COLLECTOR_NAME on, a start, rows,
// the day page read, a stop (the workbook written), a second start on the same day,
// midnight (the finished day's workbook written, the next day's table made), rows, the
// page read again and a stop. The server's log then holds no ERROR: what an administrator
// finds there is a real fault.
TEST_F(CollectorServiceRun, OverPostgreSqlTheServersLogHoldsNoErrorThroughADay) {
    if (PgTestAttributes().empty()) {
        GTEST_SKIP() << kNoPgServer;
    }
    CPrivatePgServer server;
    ASSERT_TRUE(server.Start());
    CByteString earlier;
    MakeTableDefinition(CByteString("TAB20240303"), earlier);
    ASSERT_EQ(RunPsql(server.Attributes(), earlier.Text()), std::vector<std::string>{});
    std::string settings = PortSettings(port_) +
                           "ROW_TIME=1\r\nCOLLECTOR_NAME=north\r\nDB_DRIVER=" + PgTestDriver() +
                           "\r\nDB_ATTRIBUTES=" + server.Attributes() + "\r\n";
    uint16_t pagePort = 0;
#ifdef TARVEX_HAS_DAY_PAGE
    pagePort = TestListenPort();
    ASSERT_NE(pagePort, 0);
    ASSERT_NE(pagePort, port_);
    settings += "PAGE_PORT=" + std::to_string(pagePort) + "\r\n";
#endif
    // Waits until the day page's rows hold text (no page in this build: at once).
    const auto pageShows = [pagePort](const std::string& text) {
        return pagePort == 0 ||
               WaitUntil(
                   [&] {
                       CTestTerminal browser(pagePort);
                       return browser.Send(
                                  "GET /live.json HTTP/1.0\r\nConnection: close\r\n\r\n") &&
                              browser.Read(1 << 20).find(text) != std::string::npos;
                   },
                   30 * 1000, 100);
    };
    const auto stop = [this] {
        int exitCode = -1;
        std::chrono::milliseconds took{0};
        ASSERT_EQ(service_.StopWith(SIGTERM, exitCode, took), 1) << service_.Errors();
        EXPECT_EQ(exitCode, 0) << service_.Errors();
    };

    StartAtNoon(settings);
    {
        CTestTerminal terminal(port_);
        EXPECT_EQ(Ask(terminal, "3000000000001"), "OK");
        EXPECT_TRUE(pageShows("30000000000017"));
    }
    stop();
    StartAtNoon(settings);
    {
        CTestTerminal terminal(port_);
        EXPECT_EQ(Ask(terminal, "3000000000002"), "OK");
        service_.SetClock(Utc(2024, 3, 3, 23, 59, 58));
        ASSERT_EQ(service_.WaitForLine("rows now go to TAB20240304"), 1) << service_.Errors();
        EXPECT_EQ(Ask(terminal, "3000000000003"), "OK");
        EXPECT_TRUE(pageShows("30000000000037"));
    }
    stop();

    EXPECT_EQ(Item8(ReadPgRows(server.Attributes(), "TAB20240303")),
              (std::vector<std::string>{"30000000000017", "30000000000027"}));
    EXPECT_EQ(Item8(ReadPgRows(server.Attributes(), "TAB20240304")),
              (std::vector<std::string>{"30000000000037"}));
    EXPECT_NE(WorkbookText(service_.Workbook("TAB20240303")).find("30000000000027"),
              std::string::npos);
    EXPECT_NE(WorkbookText(service_.Workbook("TAB20240304")).find("30000000000037"),
              std::string::npos);
    // Each ERROR with the lines after it (the failed statement's text).
    const std::string log = ReadFileBytes(server.LogFile());
    EXPECT_NE(log.find("ready to accept connections"), std::string::npos) << server.LogFile();
    std::istringstream lines(log);
    std::string line;
    std::string errors;
    int after = 0;
    for (int n = 0; n < 100000 && std::getline(lines, line); ++n) {
        after = line.find("ERROR:") != std::string::npos ? 2 : after - 1;
        if (after > 0) {
            errors += line + "\n";
        }
    }
    EXPECT_EQ(errors, "");
}

TEST_F(CollectorServiceRun, WritesTheStatusLineOnceAMinuteWhenItChanged) {
    StartAtNoon();
    // The status lines written so far, without the program's prefix.
    auto statusLines = [&] {
        std::vector<std::string> lines;
        std::istringstream all(service_.Errors());
        std::string line;
        while (std::getline(all, line)) {
            if (line.find("rows today") != std::string::npos) {
                lines.push_back(line.substr(line.find(": ") + 2));
            }
        }
        return lines;
    };
    const std::string dot = " \u00B7 ";
    // The clock is moved a minute on at each step; the line must come within the guard.
    auto nextLine = [&](std::time_t at, size_t count) {
        service_.SetClock(at);
        const auto end = std::chrono::steady_clock::now() + kLineGuard;
        while (statusLines().size() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::vector<std::string> lines = statusLines();
        return lines.size() >= count ? lines[count - 1] : std::string("(none)");
    };
    {
        CTestTerminal terminal(port_);
        ASSERT_EQ(terminal.IsConnected(), 1);
        EXPECT_EQ(Ask(terminal, "4601234567890"), "OK");
        EXPECT_EQ(Ask(terminal, "4601234567891"), "OK");
        const std::string first = nextLine(Utc(2024, 3, 3, 12, 1, 5), 1);
        // The rows were stored at the service's noon (its clock), a moment after start.
        EXPECT_EQ(first.rfind("1 terminal" + dot + "2 rows today" + dot + "last 12:00:0", 0), 0u)
            << first;
        // A minute without change adds no line.
        service_.SetClock(Utc(2024, 3, 3, 12, 2, 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * CCollectorService::SV_TICK_MS));
        EXPECT_EQ(statusLines().size(), 1u) << service_.Errors();
    }
    const std::string left = nextLine(Utc(2024, 3, 3, 12, 3, 15), 2);
    EXPECT_EQ(left.rfind("0 terminals" + dot + "2 rows today" + dot + "last 12:00:0", 0), 0u)
        << left;
    // A new day's table: the rows of today start again.
    service_.SetClock(Utc(2024, 3, 3, 23, 59, 58));
    ASSERT_EQ(service_.WaitForLine("rows now go to TAB20240304"), 1) << service_.Errors();
    const std::string nextDay = nextLine(Utc(2024, 3, 4, 0, 1, 5), 3);
    EXPECT_EQ(nextDay.rfind("0 terminals" + dot + "0 rows today" + dot + "last 12:00:0", 0), 0u)
        << nextDay;
    int exitCode = -1;
    std::chrono::milliseconds took{0};
    ASSERT_EQ(service_.StopWith(SIGTERM, exitCode, took), 1) << service_.Errors();
    EXPECT_EQ(exitCode, 0);
}

TEST_F(CollectorServiceRun, RefusesToStartWithoutAUsablePortOrReadableSettings) {
    // Another program holds the port: the service says so and ends, for systemd to retry.
    CTcpSocket holder(1);
    ASSERT_EQ(holder.Open(port_, nullptr, TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP), 1);
    struct Case {
        std::string settings;  // "": a folder stands where the file should be
        int exitCode;
        const char* line;
    } cases[] = {
        {PortSettings(port_), 3, "cannot be listened on"},
        {"SERVER_PORT=0\r\n", 3, "SERVER_PORT \"0\" is not a port (1 to 65535)"},
        {"SERVER_PORT=70000\r\n", 3, "SERVER_PORT \"70000\" is not a port"},
        // A number that does not fit is not what is left of it (6105, 1215752191).
        {"SERVER_PORT=4294973401\r\n", 3, "SERVER_PORT \"4294973401\" is not a port"},
        {"SERVER_PORT=99999999999\r\n", 3, "SERVER_PORT \"99999999999\" is not a port"},
        // Quoted as written, not as the number they read as.
        {"SERVER_PORT= 6105\r\n", 3, "SERVER_PORT \" 6105\" is not a port"},
        {"SERVER_PORT=0x17d9\r\n", 3, "SERVER_PORT \"0x17d9\" is not a port"},
        {"SERVER_PORT=\r\n", 3, "SERVER_PORT \"\" is not a port"},
        {"", 5, "cannot be read; not starting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        CServiceProcess run;
        if (c.settings.empty()) {
            std::filesystem::create_directories(run.SettingsFile());
            ASSERT_EQ(run.Launch(), 1);
        } else {
            ASSERT_EQ(run.Start(c.settings), 1);
        }
        int exitCode = -1;
        ASSERT_EQ(run.WaitForExit(exitCode), 1);
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_NE(run.Errors().find(c.line), std::string::npos) << run.Errors();
        if (!c.settings.empty()) {
            EXPECT_EQ(ReadFileBytes(run.SettingsFile()), c.settings) << "kept as written";
        }
    }
}

// A reader that holds the settings file under an exclusive lock as the service starts: the
// service says once that it waits; let go about a second later, it starts and serves; held
// past the wait, it says the file is held by another program, naming it, and ends with 5.
TEST_F(CollectorServiceRun, ASettingsFileHeldByAnotherProgramIsWaitedForThenRefused) {
    const struct {
        const char* what;
        int letGo;  // about a second after the waiting line; else held until the end
    } cases[] = {
        {"let go a second into the wait", 1},
        {"held past the wait", 0},
    };
    const std::string waiting = "is held by another program; waiting up to " +
                                std::to_string(SF_HELD_WAIT_MS / 1000) + " seconds for it";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CServiceProcess run;
        run.SetClock(Utc(2024, 3, 3, 12, 0, 0));
        run.WriteSettings(PortSettings(port_));
        CHeldFile holder(run.SettingsFile(),
                         std::chrono::duration_cast<std::chrono::milliseconds>(kStartGuard));
        ASSERT_EQ(holder.IsHeld(), 1);
        ASSERT_EQ(run.Launch(), 1);
        ASSERT_EQ(run.WaitForLine(waiting, kStartGuard), 1) << run.Errors();
        EXPECT_NE(run.Errors().find(run.SettingsFile() + " " + waiting), std::string::npos)
            << run.Errors();
        int exitCode = -1;
        if (c.letGo) {
            holder.ReleaseIn(std::chrono::milliseconds(1000));
            ASSERT_EQ(run.WaitForLine("listening on port", kStartGuard), 1) << run.Errors();
            CTestTerminal terminal(port_);
            ASSERT_EQ(terminal.IsConnected(), 1);
            EXPECT_EQ(Ask(terminal, "4601234567890"), "OK");
            std::chrono::milliseconds took{0};
            ASSERT_EQ(run.StopWith(SIGTERM, exitCode, took), 1) << run.Errors();
            EXPECT_EQ(exitCode, 0) << run.Errors();
        } else {
            ASSERT_EQ(run.WaitForExit(exitCode), 1);
            EXPECT_EQ(exitCode, 5);
            EXPECT_NE(run.Errors().find("the settings file " + run.SettingsFile() +
                                        " is held by another program; not starting"),
                      std::string::npos)
                << run.Errors();
            EXPECT_EQ(run.Errors().find("cannot be read"), std::string::npos) << run.Errors();
        }
        const std::string errors = run.Errors();
        EXPECT_EQ(errors.find(waiting), errors.rfind(waiting)) << "said once\n" << errors;
        holder.Release();
        EXPECT_EQ(ReadFileBytes(run.SettingsFile()), PortSettings(port_)) << "kept as written";
    }
}

// The installation's settings file belongs to root and may only be read by the service's
// user: the service reads it, says that the defaults are not saved, and serves. Run as
// the unprivileged user nobody when the test runs as root (root may write any file).
TEST_F(CollectorServiceRun, ReadsASettingsFileItMayNotWriteAndServes) {
    std::vector<std::string> runAs;
    std::string home;
    const std::string settings = "; installed\r\n" + PortSettings(port_);
    service_.WriteSettings(settings);
    if (geteuid() == 0) {
        const char* setpriv = "/usr/bin/setpriv";
        const passwd* nobody = getpwnam("nobody");
        if (access(setpriv, X_OK) != 0 || nobody == nullptr) {
            GTEST_SKIP() << "running as root without setpriv or the user nobody: no user here "
                            "is refused the write";
        }
        // The program and its settings stay root's; nobody may read them, and write only
        // the data folder and a home of its own.
        home = service_.Folder() + "/home";
        const std::string data = service_.Folder() + "/Tarvex_Data";
        for (const std::string& owned : {home, data}) {
            std::filesystem::create_directories(owned);
            ASSERT_EQ(chown(owned.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        std::filesystem::permissions(service_.Folder(), std::filesystem::perms(0755));
        std::filesystem::permissions(service_.Folder() + "/settings", std::filesystem::perms(0755));
        runAs = {setpriv, "--reuid=" + std::to_string(nobody->pw_uid),
                 "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"};
    }
    std::filesystem::permissions(service_.SettingsFile(), std::filesystem::perms(0444));
    service_.SetClock(Utc(2024, 3, 3, 12, 0, 0));
    ASSERT_EQ(service_.Launch(runAs, home), 1);
    ASSERT_EQ(service_.WaitForLine("listening on port", kStartGuard), 1) << service_.Errors();
    EXPECT_NE(service_.Errors().find("can be read but not written; going on without saving its "
                                     "defaults"),
              std::string::npos)
        << service_.Errors();

    CTestTerminal terminal(port_);
    ASSERT_EQ(terminal.IsConnected(), 1);
    EXPECT_EQ(Ask(terminal, "4601234567890"), "OK");
    int exitCode = -1;
    std::chrono::milliseconds took{0};
    ASSERT_EQ(service_.StopWith(SIGTERM, exitCode, took), 1) << service_.Errors();
    EXPECT_EQ(exitCode, 0) << service_.Errors();
    EXPECT_EQ(Item8(ReadRows(service_.DataFile(), "TAB20240303")),
              std::vector<std::string>{"46012345678907"});
    EXPECT_EQ(ReadFileBytes(service_.SettingsFile()), settings);
}

// Terminals of the load generator keep sending while the service's clock passes
// midnight: every row is in the table of the day its own received_at names, and every
// "OK" has exactly one row.
TEST_F(CollectorServiceRun, RowsSentAcrossMidnightUnderLoadAreInTheirOwnDaysTable) {
    if (*kLoadgen == '\0') {
        GTEST_SKIP() << "loadgen is not part of this build";
    }
    StartAtNoon(PortSettings(port_) + "ROW_TIME=1\r\n");
    const std::string ackLog = service_.Folder() + "/acked.txt";
    CChildProcess load;
    ASSERT_EQ(load.Start({kLoadgen, "--connections", "40", "--seconds", "6", "--port",
                          std::to_string(port_), "--unique", "--ack-log", ackLog, "--reply-timeout",
                          "3000", "--quiet"},
                         service_.Folder(), service_.Folder() + "/loadgen.log"),
              1);
    // Under load, a few seconds before midnight: the service's ticks then see the new
    // offset before the day changes, so midnight falls between two of them.
    const std::vector<std::string> underLoad{"1"};
    for (int round = 0;
         round < 400 && RunSqliteWaiting(service_.DataFile(),
                                         "SELECT count(*) > 1000 FROM TAB20240303") != underLoad;
         ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    service_.SetClock(Utc(2024, 3, 3, 23, 59, 57));
    int status = -1;
    ASSERT_EQ(load.WaitEnded(30000, status), 1);
    EXPECT_EQ(status, 0) << ReadFileBytes(service_.Folder() + "/loadgen.log");
    ASSERT_EQ(service_.WaitForLine("rows now go to TAB20240304"), 1) << service_.Errors();
    int exitCode = -1;
    std::chrono::milliseconds took{0};
    ASSERT_EQ(service_.StopWith(SIGTERM, exitCode, took), 1) << service_.Errors();
    EXPECT_EQ(exitCode, 0) << service_.Errors();

    std::multiset<std::string> stored;
    size_t rowsBefore = 0;
    size_t rowsAfter = 0;
    for (const char* table : {"TAB20240303", "TAB20240304"}) {
        const std::string day = DayOfTable(table);
        size_t wrong = 0;
        for (const std::string& line : ReadReceiveTimes(service_.DataFile(), table)) {
            const size_t bar = line.rfind('|');
            stored.insert(line.substr(0, bar));
            if (line.compare(bar + 1, day.size(), day) != 0 && wrong++ < 5) {
                ADD_FAILURE() << table << " holds a row of another day: " << line;
            }
            (day == "2024-03-03" ? rowsBefore : rowsAfter) += 1;
        }
        EXPECT_EQ(wrong, 0u) << table;
    }
    EXPECT_GT(rowsBefore, 0u);
    EXPECT_GT(rowsAfter, 0u);
    const std::vector<std::string> acked = ReadLines(ackLog);
    const std::multiset<std::string> ackedSet(acked.begin(), acked.end());
    EXPECT_EQ(stored.size(), acked.size()) << ReadFileBytes(service_.Folder() + "/loadgen.log");
    EXPECT_TRUE(stored == ackedSet) << "every row once, and a row for every OK";
}

// Another program holds the database's write lock while the service starts with ROW_TIME
// on a day's table without received_at: the service says so at once, waits a bounded time,
// listens without the column, and adds it once the lock is gone.
TEST_F(CollectorServiceRun, ATableHeldByAnotherProgramGetsItsColumnOnceTheDatabaseIsFree) {
    // A day's table made without the column, by a start without the setting.
    StartAtNoon();
    {
        CTestTerminal terminal(port_);
        ASSERT_EQ(terminal.IsConnected(), 1);
        EXPECT_EQ(Ask(terminal, "3000000000001"), "OK");
    }
    int exitCode = -1;
    std::chrono::milliseconds took{0};
    ASSERT_EQ(service_.StopWith(SIGTERM, exitCode, took), 1) << service_.Errors();

    // sqlite3 holds BEGIN IMMEDIATE until the flag file goes (at most a minute).
    const std::string flag = service_.Folder() + "/hold";
    const std::string held = service_.Folder() + "/held";
    std::ofstream(flag) << "1";
    CChildProcess holder;
    ASSERT_EQ(
        holder.Start(
            {"/usr/bin/sqlite3", "-cmd", ".timeout 5000", service_.DataFile(), "BEGIN IMMEDIATE;",
             ".shell touch " + ShellQuoted(held) + "; i=0; while [ -e " + ShellQuoted(flag) +
                 " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done",
             "COMMIT;"},
            service_.Folder(), service_.Folder() + "/sqlite3.log"),
        1);
    for (int round = 0; round < 400 && !std::filesystem::exists(held); ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(std::filesystem::exists(held)) << ReadFileBytes(service_.Folder() + "/sqlite3.log");

    service_.WriteSettings(PortSettings(port_) + "ROW_TIME=1\r\n");
    const auto launched = std::chrono::steady_clock::now();
    ASSERT_EQ(service_.Launch(), 1);
    ASSERT_EQ(service_.WaitForLine("another program holds the database; waiting up to 10 s"), 1)
        << service_.Errors();
    // Said at once, well before the wait's bound, and before listening.
    EXPECT_LT(std::chrono::steady_clock::now() - launched,
              std::chrono::seconds(CCollectorService::SV_COLUMN_WAIT_SECONDS / 2))
        << service_.Errors();
    EXPECT_EQ(service_.Errors().find("listening on port"), std::string::npos);
    ASSERT_EQ(service_.WaitForLine("listening on port", kStartGuard), 1) << service_.Errors();
    EXPECT_NE(service_.Errors().find("listening without the received_at column of TAB20240303"),
              std::string::npos)
        << service_.Errors();

    // While the lock lasts a row cannot be stored, so it gets no "OK"; the tries of the
    // next seconds to add the column fail the same way, quietly.
    {
        CTestTerminal refused(port_);
        ASSERT_EQ(refused.IsConnected(), 1);
        EXPECT_NE(Ask(refused, "3000000000009"), "OK");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * CCollectorService::SV_TICK_MS));

    // The lock ends: rows are stored, the column comes, later rows have their time.
    std::filesystem::remove(flag);
    int status = -1;
    ASSERT_EQ(holder.WaitEnded(10000, status), 1);
    CTestTerminal terminal(port_);
    ASSERT_EQ(terminal.IsConnected(), 1);
    EXPECT_EQ(Ask(terminal, "3000000000002"), "OK");
    ASSERT_EQ(service_.WaitForLine("the received_at column was added to TAB20240303"), 1)
        << service_.Errors();
    EXPECT_EQ(Ask(terminal, "3000000000003"), "OK");
    ASSERT_EQ(service_.StopWith(SIGTERM, exitCode, took), 1) << service_.Errors();
    EXPECT_EQ(exitCode, 0) << service_.Errors();

    const std::vector<std::string> times = ReadReceiveTimes(service_.DataFile(), "TAB20240303");
    ASSERT_EQ(times.size(), 3u) << service_.Errors();
    EXPECT_EQ(times[0], "30000000000017|NULL");
    EXPECT_EQ(times[1].rfind("30000000000027|", 0), 0u) << times[1];
    EXPECT_EQ(times[2].rfind("30000000000037|2024-03-03 12:", 0), 0u) << times[2];
    // One line for the wait, one for listening without the column, one for the column.
    const std::string errors = service_.Errors();
    for (const char* once : {"waiting up to 10 s", "listening without the received_at",
                             "the received_at column was added"}) {
        size_t count = 0;
        for (size_t at = errors.find(once); at != std::string::npos;
             at = errors.find(once, at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, 1u) << once << "\n" << errors;
    }
    EXPECT_EQ(errors.find("could not be added"), std::string::npos) << errors;
}

TEST(ServiceClock, OffsetTextIsASignedNumberOfSecondsOnOneLine) {
    struct Case {
        const char* text;
        int ok;
        int64_t seconds;
    } cases[] = {
        {"0", 1, 0},      {"42\n", 1, 42}, {"-86400\r\n", 1, -86400},
        {" +7 \n", 1, 7}, {"", 0, 0},      {"12x", 0, 0},
        {"1\n2", 0, 0},   {"-", 0, 0},     {"9999999999999", 0, 0},
    };
    for (const Case& c : cases) {
        int64_t seconds = -1;
        EXPECT_EQ(CServiceClock::ParseOffset(c.text, seconds), c.ok) << c.text;
        EXPECT_EQ(seconds, c.ok ? c.seconds : -1) << c.text;
    }
}

TEST(ServiceClock, MissingOrBadOffsetFileLeavesTheLastGoodOffset) {
    const std::string file =
        (std::filesystem::temp_directory_path() / ("tarvex-clock-" + std::to_string(getpid())))
            .string();
    CServiceClock clock(file.c_str());
    EXPECT_NEAR(static_cast<double>(clock.Now()), static_cast<double>(std::time(nullptr)), 2);
    std::ofstream(file) << "3600\n";
    EXPECT_NEAR(static_cast<double>(clock.Now()), static_cast<double>(std::time(nullptr) + 3600),
                2);
    std::ofstream(file) << "soon\n";
    EXPECT_EQ(clock.Offset(), 3600);
    clock.Now();
    EXPECT_EQ(clock.Offset(), 3600);
    std::filesystem::remove(file);
}

// Terminals keep storing while the table changes: every row is committed, each into
// exactly one of the two tables, none refused.
class DayRowStoreSwitch : public CDayStoreTest {
  protected:
    // The store over the day store's connection, writing TAB20240303 first, with the
    // optional columns config_ asks for, as the service starts it.
    int StartStore(CDayRowStore& store) {
        SDayRowStoreConfig config;
        config.database = &theDatabase;
        config.date = 20240303;
        config.columns = theTableColumns;
        config.wanted = config_.Wanted();
        config.collector = theCollectorName;
        config.file = DayStoreFile();
        return store.Start(config);
    }
};

// Local midnight at the start of 4 March 2024, in the test's own time zone (the store
// takes each row's date in it too).
std::chrono::system_clock::time_point MidnightOfTheFourth() {
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

TEST_F(DayRowStoreSwitch, RowsStoredDuringTheChangeOfTableAreNeitherLostNorRefused) {
    config_.date = 20240303;
    ASSERT_EQ(OpenDayStore(config_), 1);
    CDayRowStore store;
    ASSERT_EQ(StartStore(store), 1);

    constexpr int kThreads = 8;
    constexpr int kRowsAfter = 20;   // each terminal's rows once the change is done
    constexpr int kMostRows = 5000;  // bound of each terminal's loop
    std::atomic<int> refused{0};
    std::atomic<int> stored{0};
    std::atomic<bool> switched{false};
    std::vector<std::thread> terminals;
    for (int t = 0; t < kThreads; ++t) {
        terminals.emplace_back([&, t] {
            int after = 0;
            for (int i = 0; i < kMostRows && after < kRowsAfter; ++i) {
                after += switched.load() ? 1 : 0;
                SRecordItems items;  // without a time: into the newest table
                items.item[7].AppendText(std::to_string(t * 10000 + i).c_str());
                CByteString failure;
                (store.StoreRow(items, failure) ? stored : refused).fetch_add(1);
            }
        });
    }
    // Change while the terminals are busy, as the service's tick does on a day without
    // rows of its own yet.
    for (int i = 0; i < 2000 && stored.load() < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    CByteString failure;
    EXPECT_EQ(store.OpenDay(20240304, failure), 1) << failure.Text();
    switched = true;
    EXPECT_STREQ(store.TableName().Text(), "TAB20240304");
    EXPECT_EQ(store.Date(), 20240304);
    for (std::thread& t : terminals) {
        t.join();
    }
    store.Stop();

    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(store.RowsStored(), static_cast<uint64_t>(stored.load()));
    std::vector<std::string> all = Item8(Rows("TAB20240303"));
    const std::vector<std::string> next = Item8(Rows("TAB20240304"));
    EXPECT_GE(next.size(), static_cast<size_t>(kThreads * kRowsAfter));
    all.insert(all.end(), next.begin(), next.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());  // no row twice
    EXPECT_EQ(all.size(), static_cast<size_t>(stored.load()));

    // After Stop nothing is taken any more.
    SRecordItems late;
    EXPECT_EQ(store.StoreRow(late, failure), 0);
}

// Terminals whose requests straddle midnight, stored at once: each row goes into the table
// of its own time's day, and the first row of the new day made that table.
TEST_F(DayRowStoreSwitch, EachRowGoesIntoTheTableOfTheDayItsRequestArrived) {
    config_.date = 20240303;
    config_.rowTime = 1;
    ASSERT_EQ(OpenDayStore(config_), 1);
    CDayRowStore store;
    ASSERT_EQ(StartStore(store), 1);

    constexpr int kThreads = 12;
    constexpr int kRowsEach = 40;
    const auto midnight = MidnightOfTheFourth();
    std::atomic<int> ready{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> terminals;
    for (int t = 0; t < kThreads; ++t) {
        terminals.emplace_back([&, t] {
            ready.fetch_add(1);
            // All at once, so rows of both days meet in the writers' batches.
            for (int spin = 0; spin < 1000000 && ready.load() < kThreads; ++spin) {
                std::this_thread::yield();
            }
            for (int i = 0; i < kRowsEach; ++i) {
                // From 240 ms before midnight to 240 ms after, the days interleaved.
                const int offset = i * kThreads + t - kThreads * kRowsEach / 2;
                SRecordItems items;
                items.item[7].AppendText(std::to_string(offset).c_str());
                items.receivedAt = midnight + std::chrono::milliseconds(offset);
                CByteString failure;
                if (!store.StoreRow(items, failure)) {
                    refused.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& t : terminals) {
        t.join();
    }
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(store.Date(), 20240304);
    EXPECT_EQ(store.KeepsDay(20240303), 1);  // for rows of that day still on their way
    constexpr int kHalf = kThreads * kRowsEach / 2;
    EXPECT_EQ(store.RowsOfDay(20240303), static_cast<uint64_t>(kHalf));
    EXPECT_EQ(store.RowsOfDay(20240304), static_cast<uint64_t>(kHalf));

    // The previous day's writer ends once no row of its day came for a while.
    int32_t ended = 0;
    uint64_t endedRows = 0;
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(CDayRowStore::DR_LINGER_MS) + kLineGuard;
    while (!store.RetireIdle(ended, endedRows) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(ended, 20240303);
    EXPECT_EQ(endedRows, static_cast<uint64_t>(kHalf));
    EXPECT_EQ(store.KeepsDay(20240303), 0);
    // A row of a day no longer kept goes to the oldest table kept.
    SRecordItems late;
    late.item[7].AppendText("late");
    late.receivedAt = midnight - std::chrono::seconds(1);
    CByteString failure;
    EXPECT_EQ(store.StoreRow(late, failure), 1) << failure.Text();
    store.Stop();

    // Every row once, in the table of its own time's date.
    for (const char* table : {"TAB20240303", "TAB20240304"}) {
        const std::string day = DayOfTable(table);
        std::vector<int> offsets;
        for (const std::string& line : ReceiveTimes(table)) {
            const std::string item8 = line.substr(0, line.find('|'));
            const std::string time = line.substr(line.find('|') + 1);
            if (item8 == "late") {
                EXPECT_STREQ(table, "TAB20240304");
                continue;
            }
            EXPECT_EQ(time.substr(0, 10), day) << table << ": " << line;
            offsets.push_back(std::stoi(item8));
        }
        std::sort(offsets.begin(), offsets.end());
        ASSERT_EQ(offsets.size(), static_cast<size_t>(kHalf)) << table;
        const int first = day == "2024-03-03" ? -kHalf : 0;
        for (int i = 0; i < kHalf; ++i) {
            EXPECT_EQ(offsets[i], first + i) << table;
        }
    }
}

// The next day's table is there without received_at and collector, and another program
// holds the database when that day's first row comes: the row store writes the day
// without the columns and adds them once the lock is gone.
TEST_F(DayRowStoreSwitch, ANewDaysColumnHeldUpByAnotherProgramIsAddedOnceItIsFree) {
    config_.date = 20240303;
    config_.rowTime = 1;
    config_.collectorName = CByteString("north-1");
    ASSERT_EQ(OpenDayStore(config_), 1);
    CByteString definition;
    MakeTableDefinition(CByteString("TAB20240304"), definition);
    RunSql(definition.Text());
    CDayRowStore store;
    ASSERT_EQ(StartStore(store), 1);

    const std::string flag = folder_ + "/hold";
    const std::string held = folder_ + "/held";
    std::ofstream(flag) << "1";
    CChildProcess holder;
    ASSERT_EQ(holder.Start(
                  {"/usr/bin/sqlite3", "-cmd", ".timeout 5000", DataFile(), "BEGIN IMMEDIATE;",
                   ".shell touch " + ShellQuoted(held) + "; i=0; while [ -e " + ShellQuoted(flag) +
                       " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done",
                   "COMMIT;"},
                  folder_, folder_ + "/sqlite3.log"),
              1);
    for (int round = 0; round < 400 && !std::filesystem::exists(held); ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(std::filesystem::exists(held));

    // The day's first row makes its writer; the row itself cannot go in while the lock
    // lasts, and is refused rather than answered.
    SRecordItems first;
    first.item[7].AppendText("during");
    first.receivedAt = MidnightOfTheFourth() + std::chrono::hours(1);
    CByteString failure;
    EXPECT_EQ(store.StoreRow(first, failure), 0);
    EXPECT_EQ(store.Date(), 20240304);
    EXPECT_EQ(store.AwaitsColumn(), 1);
    EXPECT_EQ(store.AwaitedColumns(), config_.Wanted());
    EXPECT_EQ(store.AddAwaitedColumn(failure), 0);
    EXPECT_EQ(failure.Length(), 0u) << failure.Text();  // still held: tried again later
    EXPECT_EQ(store.AwaitsColumn(), 1);

    std::filesystem::remove(flag);
    int status = -1;
    ASSERT_EQ(holder.WaitEnded(10000, status), 1);
    SRecordItems without = first;
    without.item[7] = CByteString("without");
    EXPECT_EQ(store.StoreRow(without, failure), 1) << failure.Text();
    EXPECT_EQ(store.AddAwaitedColumn(failure), 1) << failure.Text();
    EXPECT_EQ(store.AwaitsColumn(), 0);
    SRecordItems with = first;
    with.item[7] = CByteString("with");
    EXPECT_EQ(store.StoreRow(with, failure), 1) << failure.Text();
    store.Stop();

    EXPECT_EQ(ReceiveTimes("TAB20240304"),
              (std::vector<std::string>{"without|NULL", "with|2024-03-04 01:00:00.000"}));
    EXPECT_EQ(ColumnTexts("TAB20240304", "collector"),
              (std::vector<std::string>{"without|NULL", "with|north-1"}));
}

TEST_F(DayRowStoreSwitch, ANewTableThatCannotBeMadeFailsAsAtStartAndRowsStayPut) {
    config_.date = 20240303;
    ASSERT_EQ(OpenDayStore(config_), 1);
    // Something that is no day table holds the next day's name.
    RunSql("CREATE VIEW TAB20240304 AS SELECT 1 AS x");
    CDayRowStore store;
    ASSERT_EQ(StartStore(store), 1);

    testing::internal::CaptureStderr();
    CByteString failure;
    EXPECT_EQ(store.OpenDay(20240304, failure), 0);
    const std::string switchFailure = failure.Text();
    EXPECT_FALSE(switchFailure.empty());
    EXPECT_STREQ(store.TableName().Text(), "TAB20240303");
    // A row of that day stays in the previous table rather than being refused.
    SRecordItems items;
    items.item[7].AppendText("kept");
    items.receivedAt = MidnightOfTheFourth() + std::chrono::hours(1);
    EXPECT_EQ(store.StoreRow(items, failure), 1) << failure.Text();
    const std::string atSwitch = testing::internal::GetCapturedStderr();
    store.Stop();
    CloseDayStore();

    // The switch leaves the report to its caller, who may try again; a start on that day
    // meets the same table and reports the same failure in its one line.
    EXPECT_EQ(atSwitch, "");
    config_.date = 20240304;
    testing::internal::CaptureStderr();
    EXPECT_EQ(OpenDayStore(config_), 1);
    const std::string atStart = testing::internal::GetCapturedStderr();
    EXPECT_EQ(atStart,
              "Tarvex collector: the day's table could not be made: " + switchFailure + "\n");
    EXPECT_EQ(Item8(Rows("TAB20240303")), std::vector<std::string>{"kept"});
}
