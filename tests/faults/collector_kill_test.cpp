// The real collector-service under a hundred terminals (the load generator), killed with
// SIGKILL in the middle of the load, started again on the same folder while the load goes
// on, and finally ended with SIGTERM while the load still runs. Every line that the load
// generator saw answered "OK" must be in the day's table; SIGTERM must end the program
// cleanly: exit code 0, listening stopped, the workbook written, the database closed.
// Then SIGTERM and SIGINT under load without a kill: the rows stored are exactly the lines
// answered "OK".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/fault_helpers.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/programs.h"
#include "tests/support/wait.h"

namespace {

// Hang guards only: a sanitizer build starts and stops slowly.
constexpr int kStartGuardMs = 30000;
constexpr int kStopGuardMs = 20000;

CWinsockStartup theStartup;

struct SServiceHome {
    std::string folder;
    uint16_t port = 0;
    std::string DataFile() const { return folder + "/Tarvex_Data/Tarvex_Data.sqlite"; }
};

int StartService(CChildProcess& service, const SServiceHome& home) {
    const std::string program = home.folder + "/collector-service";
    if (!service.Start({program}, home.folder, home.folder + "/service.log"))
        return 0;
    return WaitUntil([&] { return PortAccepts(home.port) == 1; }, kStartGuardMs, 10) ? 1 : 0;
}

std::vector<std::string> DayTables(const std::string& file) {
    return RunSqlite(file,
                     "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE "
                     "'TAB%' ORDER BY name");
}

// Every item8 of every day table: the loadgen lines are short, so each is item8 whole.
std::multiset<std::string> StoredLines(const std::string& file) {
    std::multiset<std::string> lines;
    for (const std::string& table : DayTables(file)) {
        for (const TRow& row : ReadRows(file, table))
            lines.insert(row[7]);
    }
    return lines;
}

size_t CountRows(const std::string& file) {
    size_t rows = 0;
    for (const std::string& table : DayTables(file)) {
        const std::vector<std::string> out = RunSqlite(file, "SELECT count(*) FROM " + table);
        if (!out.empty())
            rows += std::stoul(out[0]);
    }
    return rows;
}

// A collector-service of its own in scratch/collector, listening on a reserved port, with
// its data source in scratch/odbc.ini. 1 when the folder and settings are laid out.
int MakeServiceHome(const std::string& scratch, SServiceHome& home) {
    home.folder = scratch + "/collector";
    home.port = TestListenPort();
    if (home.port == 0)
        return 0;
    std::filesystem::create_directories(home.folder + "/settings");
    std::filesystem::copy_file(kService, home.folder + "/collector-service");
    {
        std::ofstream settings(home.folder + "/settings/Tarvex_Data.$$$", std::ios::binary);
        settings << "SERVER_PORT=" << home.port << "\r\n";
    }
    setenv("ODBCINI", (scratch + "/odbc.ini").c_str(), 1);
    return 1;
}

// A collector-service started in a scratch folder of its own (MakeServiceHome).
struct SRunningService {
    explicit SRunningService(const char* scratchName) : scratch(scratchName) {}
    // 1 when laid out and listening; the service's log otherwise in why.
    int Start(std::string& why) {
        if (scratch.Path().empty() || !MakeServiceHome(scratch.Path(), home)) {
            why = "no scratch folder";
            return 0;
        }
        if (!StartService(service, home)) {
            why = ReadFileBytes(home.folder + "/service.log");
            return 0;
        }
        return 1;
    }
    CTempFolder scratch;
    SServiceHome home;
    CChildProcess service;
};

// 100 loadgen terminals for the given seconds, every acknowledged line in ackLog.
int StartLoad(CChildProcess& load, const std::string& scratch, const SServiceHome& home,
              const char* seconds, const char* connectTimeoutMs, const std::string& ackLog) {
    return load.Start({kLoadgen, "--connections", "100", "--seconds", seconds, "--port",
                       std::to_string(home.port), "--unique", "--ack-log", ackLog,
                       "--reply-timeout", "2000", "--connect-timeout", connectTimeoutMs, "--quiet"},
                      scratch, scratch + "/loadgen.log");
}

// Waits (at most 10 s) until the service has stored more than `after` rows under load, at
// least 2000 of them; how many it saw.
size_t WaitForRows(const SServiceHome& home, size_t after = 0) {
    size_t rows = 0;
    WaitUntil(
        [&] {
            rows = CountRows(home.DataFile());
            return rows >= after + 2000;
        },
        10000, 50);
    return rows;
}

}  // namespace

TEST(CollectorKilled, EveryAcknowledgedLineSurvivesSigkillAndSigtermEndsCleanly) {
    if (*kService == 0 || *kLoadgen == 0 || !std::filesystem::exists(kService) ||
        !std::filesystem::exists(kLoadgen)) {
        GTEST_SKIP() << "collector-service or loadgen is not built";
    }
    CTempFolder scratch("tarvex-kill");
    ASSERT_FALSE(scratch.Path().empty());
    SServiceHome home;
    ASSERT_EQ(MakeServiceHome(scratch.Path(), home), 1);

    CChildProcess service;
    ASSERT_EQ(StartService(service, home), 1) << ReadFileBytes(home.folder + "/service.log");

    const std::string ackLog = scratch.Path() + "/acked.txt";
    CChildProcess load;
    ASSERT_EQ(StartLoad(load, scratch.Path(), home, "6", "2000", ackLog), 1);

    // Mid-load: wait until rows are being stored, then kill.
    const size_t rowsAtKill = WaitForRows(home);
    ASSERT_GT(rowsAtKill, 0u) << "no rows stored before the kill";
    ASSERT_EQ(service.Signal(SIGKILL), 1);
    int status = 0;
    ASSERT_EQ(service.WaitEnded(kStopGuardMs, status), 1);
    EXPECT_TRUE(WIFSIGNALED(status));
    const bool walAfterKill = std::filesystem::exists(home.DataFile() + "-wal");

    // The terminals keep reconnecting to a port that refuses them; the service comes back
    // on the same folder and port, and stores their rows again.
    EXPECT_EQ(PortAccepts(home.port), 0) << "still listening after SIGKILL";
    const size_t rowsAtRestart = CountRows(home.DataFile());
    const auto restart = TFaultClock::now();
    ASSERT_EQ(StartService(service, home), 1) << ReadFileBytes(home.folder + "/service.log");
    const double restartMs = MillisecondsSince(restart);
    ASSERT_GT(WaitForRows(home, rowsAtRestart), rowsAtRestart) << "no rows after the restart";

    // SIGTERM while the load still runs.
    const size_t rowsBeforeTerm = CountRows(home.DataFile());
    const auto term = TFaultClock::now();
    const auto termWall = std::filesystem::file_time_type::clock::now();
    ASSERT_EQ(service.Signal(SIGTERM), 1);
    ASSERT_EQ(service.WaitEnded(kStopGuardMs, status), 1) << "SIGTERM did not end the service";
    const double termMs = MillisecondsSince(term);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFileBytes(home.folder + "/service.log");
    EXPECT_EQ(PortAccepts(home.port), 0) << "still listening after SIGTERM";
    // A cleanly closed SQLite database has folded its write-ahead journal back in.
    const std::string wal = home.DataFile() + "-wal";
    EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0)
        << "the database was not closed";
    const std::vector<std::string> tables = DayTables(home.DataFile());
    ASSERT_FALSE(tables.empty());
    const std::string workbook = home.folder + "/Tarvex_Data/" + tables.back() + ".xlsx";
    ASSERT_TRUE(std::filesystem::exists(workbook)) << "no workbook " << workbook;
    EXPECT_GE(std::filesystem::last_write_time(workbook), termWall - std::chrono::seconds(1))
        << "the workbook was not written at the end";

    ASSERT_EQ(load.WaitEnded(60000, status), 1) << "the load generator did not end";
    const std::vector<std::string> acked = ReadLines(ackLog);
    const std::multiset<std::string> stored = StoredLines(home.DataFile());
    size_t lost = 0;
    std::string firstLost;
    for (const std::string& line : acked) {
        if (stored.count(line) == 0) {
            if (lost == 0)
                firstLost = line;
            ++lost;
        }
    }
    const std::set<std::string> ackedSet(acked.begin(), acked.end());
    size_t unacked = 0;
    for (const std::string& line : stored)
        unacked += ackedSet.count(line) == 0 ? 1 : 0;
    std::printf(
        "[ figures ] 100 terminals: %zu lines acknowledged, %zu rows stored (%zu stored "
        "but never acknowledged: in flight at the kill or the stop), lines lost %zu; "
        "rows at kill %zu, before SIGTERM %zu; journal left by the kill: %s; restart "
        "%.0f ms; SIGTERM to exit %.0f ms\n",
        acked.size(), stored.size(), unacked, lost, rowsAtKill, rowsBeforeTerm,
        walAfterKill ? "yes" : "no", restartMs, termMs);
    std::printf("[ loadgen ] %s", ReadFileBytes(scratch.Path() + "/loadgen.log").c_str());
    EXPECT_GT(acked.size(), rowsAtKill / 2) << "the load generator logged too little";
    EXPECT_EQ(lost, 0u) << "first lost line: " << firstLost;
    EXPECT_EQ(stored.size(), std::set<std::string>(stored.begin(), stored.end()).size())
        << "a line was stored twice";
}

TEST(CollectorStopped, EveryRowStoredUnderLoadWasAnsweredAtEachStopSignal) {
    if (*kService == 0 || *kLoadgen == 0 || !std::filesystem::exists(kService) ||
        !std::filesystem::exists(kLoadgen)) {
        GTEST_SKIP() << "collector-service or loadgen is not built";
    }
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"SIGTERM (systemctl stop)", SIGTERM}, {"SIGINT (Ctrl-C)", SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SRunningService running("tarvex-stop");
        std::string why;
        ASSERT_EQ(running.Start(why), 1) << why;
        CTempFolder& scratch = running.scratch;
        SServiceHome& home = running.home;
        CChildProcess& service = running.service;

        const std::string ackLog = scratch.Path() + "/acked.txt";
        CChildProcess load;
        ASSERT_EQ(StartLoad(load, scratch.Path(), home, "4", "1000", ackLog), 1);
        const size_t rowsAtSignal = WaitForRows(home);
        ASSERT_GT(rowsAtSignal, 0u) << "no rows stored before the signal";
        const auto signalled = TFaultClock::now();
        ASSERT_EQ(service.Signal(c.signal), 1);
        int status = 0;
        ASSERT_EQ(service.WaitEnded(kStopGuardMs, status), 1) << "the signal did not end it";
        const double stopMs = MillisecondsSince(signalled);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFileBytes(home.folder + "/service.log");
        ASSERT_EQ(load.WaitEnded(60000, status), 1) << "the load generator did not end";

        const std::vector<std::string> acked = ReadLines(ackLog);
        const std::multiset<std::string> ackedSet(acked.begin(), acked.end());
        const std::multiset<std::string> stored = StoredLines(home.DataFile());
        const size_t lost = CountNotStored(acked, stored);
        size_t unanswered = 0;
        for (const std::string& line : stored)
            unanswered += ackedSet.count(line) == 0 ? 1 : 0;
        std::printf(
            "[ figures ] %s under 100 terminals: signal to exit %.0f ms; %zu rows stored, "
            "%zu \"OK\"s received, %zu stored without their \"OK\", %zu answered and lost\n",
            c.name, stopMs, stored.size(), acked.size(), unanswered, lost);
        EXPECT_EQ(unanswered, 0u) << "rows stored whose \"OK\" never reached the terminal";
        EXPECT_EQ(lost, 0u);
        EXPECT_EQ(stored.size(), acked.size());
    }
}

TEST(CollectorKilled, EveryAcknowledgedLineSurvivesItsLogDeletedThenSigkill) {
    if (*kService == 0 || *kLoadgen == 0 || !std::filesystem::exists(kService) ||
        !std::filesystem::exists(kLoadgen)) {
        GTEST_SKIP() << "collector-service or loadgen is not built";
    }
    const struct {
        const char* name;
        std::vector<const char*> suffixes;
    } cases[] = {{"the log alone", {"-wal"}}, {"the log and its index", {"-wal", "-shm"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SRunningService running("tarvex-wal");
        std::string why;
        ASSERT_EQ(running.Start(why), 1) << why;
        CTempFolder& scratch = running.scratch;
        SServiceHome& home = running.home;
        CChildProcess& service = running.service;
        const std::string ackLog = scratch.Path() + "/acked.txt";
        CChildProcess load;
        ASSERT_EQ(StartLoad(load, scratch.Path(), home, "3", "1000", ackLog), 1);
        ASSERT_GT(WaitForRows(home), 0u) << "no rows stored before the deletion";
        for (const char* suffix : c.suffixes)
            std::filesystem::remove(home.DataFile() + suffix);
        // Rows go on being acknowledged after it (a terminal of the test's own sees them:
        // the load generator writes its log in large pieces); then the collector dies
        // without a word.
        {
            CLatencyProbe after(home.port, "after-deletion");
            EXPECT_TRUE(WaitUntil([&] { return after.Figures().answered >= 20; }))
                << "no line acknowledged after the deletion";
        }
        ASSERT_EQ(service.Signal(SIGKILL), 1);
        int status = 0;
        ASSERT_EQ(service.WaitEnded(kStopGuardMs, status), 1);
        ASSERT_EQ(load.WaitEnded(60000, status), 1) << "the load generator did not end";

        const std::vector<std::string> acked = ReadLines(ackLog);
        const std::multiset<std::string> stored = StoredLines(home.DataFile());
        const size_t lost = CountNotStored(acked, stored);
        const std::string log = ReadFileBytes(home.folder + "/service.log");
        std::printf(
            "[ figures ] %s deleted under 100 terminals, then SIGKILL: %zu lines "
            "acknowledged, %zu rows stored, %zu lost\n",
            c.name, acked.size(), stored.size(), lost);
        EXPECT_GT(acked.size(), 0u);
        EXPECT_EQ(lost, 0u) << log;
        EXPECT_NE(log.find("the write-ahead log was deleted"), std::string::npos) << log;
        EXPECT_EQ(RunSqlite(home.DataFile(), "PRAGMA integrity_check"),
                  std::vector<std::string>{"ok"});
    }
}

TEST(CollectorStarted, ADatabaseFileThatIsNotSoundIsNotServed) {
    if (*kService == 0 || !std::filesystem::exists(kService)) {
        GTEST_SKIP() << "collector-service is not built";
    }
    const struct {
        const char* name;
        long offset;  // where 16 KB of other bytes are written over the file
    } cases[] = {{"its header overwritten", 0}, {"a page of the day's table overwritten", 8192}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SRunningService running("tarvex-damaged");
        std::string why;
        ASSERT_EQ(running.Start(why), 1) << why;
        CTempFolder& scratch = running.scratch;
        SServiceHome& home = running.home;
        CChildProcess& service = running.service;
        // A day of a few thousand rows, so the table spans many pages.
        const std::string ackLog = scratch.Path() + "/acked.txt";
        CChildProcess load;
        ASSERT_EQ(StartLoad(load, scratch.Path(), home, "1", "1000", ackLog), 1);
        int status = 0;
        ASSERT_EQ(load.WaitEnded(60000, status), 1);
        ASSERT_EQ(service.Signal(SIGTERM), 1);
        ASSERT_EQ(service.WaitEnded(kStopGuardMs, status), 1);
        ASSERT_GT(std::filesystem::file_size(home.DataFile()), 8192u + 16384u);
        {
            std::fstream file(home.DataFile(), std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(c.offset);
            const std::string other(16384, '\x5a');
            file.write(other.data(), static_cast<std::streamsize>(other.size()));
        }
        const auto before = std::filesystem::last_write_time(home.DataFile());

        ASSERT_EQ(service.Start({home.folder + "/collector-service"}, home.folder,
                                home.folder + "/service.log"),
                  1);
        ASSERT_EQ(service.WaitEnded(kStartGuardMs, status), 1) << "a damaged file was served";
        const std::string log = ReadFileBytes(home.folder + "/service.log");
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 7) << log;
        EXPECT_NE(log.find(home.DataFile() + " is damaged"), std::string::npos) << log;
        EXPECT_NE(log.find("Move it aside"), std::string::npos) << log;
        EXPECT_EQ(std::filesystem::last_write_time(home.DataFile()), before)
            << "the damaged file was written";
    }
}
