// collector-service.exe registered with Wine's service manager (`sc create ... --service`):
// started by `sc start`, it serves loopback terminals, and `sc stop` ends it as cleanly as
// Ctrl-C (every answered row in Tarvex_Data/Tarvex_Data.sqlite, read on the host with
// sqlite3), the manager then reading STOPPED with exit code 0; a start on a port that is
// taken ends with the service's own exit code 3. The prefix's wineserver is kept alive
// (`wineserver -p`): without it Wine ends the services once no ordinary program runs.
#include <gtest/gtest.h>

#include "../collector/odbc_fixture.h"
#include "../faults/fault_helpers.h"
#include "wine_program.h"
#include "wine_service.h"

namespace {

constexpr const char* kServiceExe = "collector/collector-service.exe";
// Hang guards only: Wine's first start in a fresh prefix takes several seconds.
constexpr int kStartGuardMs = 90000;
constexpr int kStopGuardMs = 30000;

CWinsockStartup theStartup;

class ServiceManagerUnderWine : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_WINDOWS_BUILD();
        ASSERT_EQ(service_.Prepare(), 1) << service_.Failure();
        port_ = FreeLoopbackPort();
        ASSERT_NE(port_, 0);
        WriteSettingsFile(service_.Folder(), "SERVER_PORT=" + std::to_string(port_) + "\r\n");
        CWinePrefix& prefix = CWinePrefix::Shared();
        // Once per test program: a second wineserver -p finds the first and fails.
        static const int persistent = prefix.Shell("wineserver -p", WP_TOOL_SECONDS);
        ASSERT_EQ(persistent, 0);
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
}

}  // namespace
