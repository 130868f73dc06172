// collector-service.exe registered with Wine's service manager (`sc create ... --service`):
// started by `sc start`, it serves loopback terminals, and `sc stop` ends it as cleanly as
// Ctrl-C (every answered row in Tarvex_Data/Tarvex_Data.sqlite, read on the host with
// sqlite3), the manager then reading STOPPED with exit code 0; a start on a port that is
// taken ends with the service's own exit code 3. Its lines, start, status, stop and failure,
// are in Tarvex_Data/collector-service.log with their times, and each went to ReportEvent
// under the source Tarvex with its type. The prefix's wineserver is kept alive
// (`wineserver -p`): without it Wine ends the services once no ordinary program runs.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "collector/service/service_log.h"
#include "foundation/log_file.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/requests.h"
#include "wine_program.h"
#include "wine_service.h"

namespace {

constexpr const char* kServiceExe = "collector/collector-service.exe";
// Hang guards only: Wine's first start in a fresh prefix takes several seconds.
constexpr int kStartGuardMs = 90000;
constexpr int kStopGuardMs = 30000;
// The status line comes once a minute (SV_STATUS_SECONDS) when something changed.
constexpr int kStatusGuardMs = 150000;

CWinsockStartup theStartup;

// Wine's ReportEvent is a stub that reports nothing, but with the channel eventlog on it
// traces each string it is given, "<type>:eventlog:ReportEventW L\"<line>\"" (trace for
// information, warn, err). The service manager hands its standard error and WINEDEBUG to
// every service it starts, and the first Wine program of a server starts the manager: this
// file is its standard error.
std::string EventTraceFile() {
    return CWinePrefix::Shared().Scratch() + "/service-manager-trace.txt";
}

// The lines of text, their ends taken off.
std::vector<std::string> LinesIn(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// 1 when the event log's trace has one ReportEventW of type with line as its string.
int EventTraced(const std::string& type, const std::string& line) {
    const std::string wanted = type + ":eventlog:ReportEventW L\"" + line + "\"";
    for (const std::string& traced : LinesIn(ReadFileBytes(EventTraceFile()))) {
        if (traced.find(wanted) != std::string::npos)
            return 1;
    }
    return 0;
}

class ServiceManagerUnderWine : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_WINDOWS_BUILD();
        char begun[LF_TIME_LENGTH + 1];
        CLogFile::FormatTime(std::time(nullptr), begun);
        begun_ = begun;
        ASSERT_EQ(service_.Prepare(), 1) << service_.Failure();
        port_ = FreeLoopbackPort();
        ASSERT_NE(port_, 0);
        WriteSettingsFile(service_.Folder(), "SERVER_PORT=" + std::to_string(port_) + "\r\n");
        CWinePrefix& prefix = CWinePrefix::Shared();
        // Once per test program: a second wineserver -p finds the first and fails, and so
        // does one while the server of the prefix's first boot lingers (its few seconds
        // are waited for with -w).
        static const int persistent =
            prefix.Shell("sh -c 'wineserver -w && wineserver -p'", WP_TOOL_SECONDS);
        ASSERT_EQ(persistent, 0);
        // The server's first program, so that the service manager traces the event log.
        static const int traced =
            prefix.Shell("env WINEDEBUG=-all,+eventlog wine sc query " +
                             std::string(SV_EVENT_SOURCE) + " >>" + EventTraceFile() + " 2>&1",
                         WS_SC_SECONDS);
        (void)traced;  // no such service: only the manager's start counts
        name_ = "Tarvex" + std::to_string(port_);
        std::string output;
        const std::string binPath = WindowsPath(service_.Executable()) + " --service";
        ASSERT_EQ(Sc("create " + name_ + " binPath= " + WineQuoted(binPath), output), 0) << output;
    }
    void TearDown() override {
        if (!name_.empty()) {
            std::string output;
            Sc("stop " + name_, output);
            QueryServiceUntil(name_, kStopGuardMs, [](const SServiceStatus& s) {
                return s.state == WS_STOPPED || s.state == -1;
            });
            Sc("delete " + name_, output);
        }
    }

    std::string DataFile() const { return service_.Folder() + "/Tarvex_Data/Tarvex_Data.sqlite"; }
    std::string ServiceLog() const {
        return service_.Folder() + "/Tarvex_Data/" + std::string(SV_LOG_FILE);
    }
    // Waits up to waitMs for text in the service's log file; 1 when it came.
    int WaitForLogText(const std::string& text, int waitMs) const {
        const auto end = TWineClock::now() + std::chrono::milliseconds(waitMs);
        for (int round = 0; round < 10000 && TWineClock::now() < end; ++round) {
            if (ReadFileBytes(ServiceLog()).find(text) != std::string::npos)
                return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return ReadFileBytes(ServiceLog()).find(text) != std::string::npos ? 1 : 0;
    }
    // Every line of the service's log begins with the local time of a moment of the test
    // (the same form compares in time order); the lines without it.
    std::vector<std::string> ServiceLogLines() const {
        char now[LF_TIME_LENGTH + 1];
        CLogFile::FormatTime(std::time(nullptr), now);
        std::vector<std::string> lines;
        for (const std::string& line : LinesIn(ReadFileBytes(ServiceLog()))) {
            const std::string time = line.substr(0, LF_TIME_LENGTH);
            EXPECT_TRUE(time >= begun_ && time <= now && time[4] == '-' && time[13] == ':')
                << line << "\n(the test ran from " << begun_ << " to " << now << ")";
            lines.push_back(line.size() > LF_TIME_LENGTH ? line.substr(LF_TIME_LENGTH) : "");
        }
        return lines;
    }

    std::string begun_;                  // the local time of SetUp, as the log writes it
    CWineProgram service_{kServiceExe};  // copied and named in binPath; started by sc
    uint16_t port_ = 0;
    std::string name_;
};

TEST_F(ServiceManagerUnderWine, StartedByScItServesAndScStopEndsItCleanlyWithCodeZero) {
    std::string output;
    ASSERT_EQ(Sc("start " + name_, output), 0) << output;
    const SServiceStatus running = QueryServiceUntil(
        name_, kStartGuardMs, [](const SServiceStatus& s) { return s.state != WS_START_PENDING; });
    ASSERT_EQ(running.state, WS_RUNNING) << running.text;
    // RUNNING is reported once the port is listened on.
    ASSERT_EQ(LoopbackAccepts(port_, 5000), 1);

    const std::vector<std::string> lines = {"46012345678907",
                                            "\xd1\xca\xc0\xcd"
                                            "46012345678903",
                                            "AB12\xcf\xd0\xc8\xc2\xc5\xd2"
                                            "000100020003\xdf\xff"
                                            "0004\xb8\xa8z5"};
    constexpr int kClients = 2;
    for (int client = 0; client < kClients; ++client) {
        CTcpChannel channel;
        ASSERT_EQ(
            channel.Connect(port_, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP, 5000),
            1);
        for (const std::string& line : lines)
            EXPECT_EQ(RequestAnswered(channel, line, 10000), 1) << line;
    }
    // The minute's status line reaches the log file while the service runs.
    const std::string rowsToday = std::to_string(lines.size() * kClients) + " rows today";
    EXPECT_EQ(WaitForLogText(rowsToday, kStatusGuardMs), 1) << ReadFileBytes(ServiceLog());

    ASSERT_EQ(Sc("stop " + name_, output), 0) << output;
    const SServiceStatus stopped = QueryServiceUntil(
        name_, kStopGuardMs, [](const SServiceStatus& s) { return s.state == WS_STOPPED; });
    ASSERT_EQ(stopped.state, WS_STOPPED) << "sc stop did not end the service\n" << stopped.text;
    EXPECT_EQ(stopped.win32ExitCode, 0) << stopped.text;
    EXPECT_EQ(stopped.serviceExitCode, 0) << stopped.text;
    EXPECT_EQ(LoopbackAccepts(port_, 500), 0) << "still listening after sc stop";
    const std::string wal = DataFile() + "-wal";
    EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0)
        << "the database was not closed";

    const std::vector<std::string> tables = RunSqlite(
        DataFile(), "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'TAB%'");
    ASSERT_EQ(tables.size(), 1u);
    const std::vector<TRow> rows = ReadRows(DataFile(), tables[0]);
    EXPECT_EQ(rows.size(), lines.size() * kClients);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const TRow& row) { return row[7] == "СКАН46012345678903"; }),
              kClients)
        << "Windows-1251 letters must be stored as the same letters";

    // The start, the status and the stop, in the log file and in the event log.
    const std::string start = "Tarvex collector-service: listening on port " +
                              std::to_string(port_) + "; rows go to " + tables[0];
    const std::string stop =
        "Tarvex collector-service: stopped: listening ended, every connection closed, " +
        std::to_string(rows.size()) + " rows stored in this run, workbook";
    const std::vector<std::string> logged = ServiceLogLines();
    ASSERT_GE(logged.size(), 3u) << ReadFileBytes(ServiceLog());
    EXPECT_EQ(logged.front(), start) << ReadFileBytes(ServiceLog());
    EXPECT_NE(std::find_if(logged.begin(), logged.end(),
                           [&](const std::string& line) {
                               return line.find(rowsToday) != std::string::npos;
                           }),
              logged.end());
    EXPECT_EQ(logged.back().rfind(stop, 0), 0u) << logged.back();
    EXPECT_EQ(EventTraced("trace", start), 1) << ReadFileBytes(EventTraceFile());
    EXPECT_EQ(EventTraced("trace", logged.back()), 1) << ReadFileBytes(EventTraceFile());
}

TEST_F(ServiceManagerUnderWine, AStartOnATakenPortEndsWithTheServicesOwnCodeThree) {
    // Every interface's port held on the host: the service's own listener cannot have it.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 4), 0);

    std::string output;
    Sc("start " + name_, output);  // may already see it stopped, or still pending
    const SServiceStatus ended =
        QueryServiceUntil(name_, kStartGuardMs, [](const SServiceStatus& s) {
            return s.state == WS_STOPPED && s.win32ExitCode != WS_NEVER_STARTED;
        });
    close(holder);
    ASSERT_EQ(ended.state, WS_STOPPED) << ended.text;
    EXPECT_EQ(ended.win32ExitCode, WS_SERVICE_SPECIFIC_ERROR) << ended.text;
    EXPECT_EQ(ended.serviceExitCode, 3) << ended.text;  // SV_EXIT_BAD_PORT

    // The refusal is in the log file, and went to the event log as an error.
    const std::string refused = "Tarvex collector-service: port " + std::to_string(port_) +
                                " cannot be listened on (in use, or not allowed)";
    const std::vector<std::string> logged = ServiceLogLines();
    EXPECT_NE(std::find(logged.begin(), logged.end(), refused), logged.end())
        << ReadFileBytes(ServiceLog());
    EXPECT_EQ(EventTraced("err", refused), 1) << ReadFileBytes(EventTraceFile());
}

}  // namespace
