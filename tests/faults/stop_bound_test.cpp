// The real collector-service stopped with SIGTERM while its database does not answer: another
// program holds the embedded database's write lock (sqlite3 inside BEGIN IMMEDIATE), or the
// data folder's file system is frozen (fsfreeze), and a terminal's row waits for it. The stop
// is bounded all the same: within WD_STOP_SECONDS (and a margin) the service writes its one
// line naming what did not end and ends with WD_EXIT_STOP_TIMED_OUT, and every row answered
// "OK" before is in the day's table afterwards. The frozen case gets a small ext4 file system
// loop-mounted in a private mount namespace that the program makes before any thread exists
// (needs root and fsfreeze; skipped with a message otherwise); it is thawed before the case
// ends, and by a guard process should this program end first.
#include "collector/core/stop_watchdog.h"
#include "tests/support/fault_helpers.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/programs.h"

namespace {

// Hang guards only: a sanitizer build starts slowly.
constexpr int kStartGuardMs = 30000;
// What the stop may take beyond its bound: the watchdog's wake-up and the process's end.
constexpr int kBoundMarginMs = 10000;
constexpr int kStopBoundMs = WD_STOP_SECONDS * 1000;
// A terminal gives up on an answer after a second; a row that waits for the database gets none.
constexpr int kWaitingRowMs = 1000;
constexpr int kRowsBefore = 20;
constexpr int kImageMegabytes = 16;
// The line the watchdog writes when the rows in progress held the stop.
constexpr const char* kTimedOutLine = "the stop did not end within";
constexpr const char* kRowsInProgress = "the database did not answer the rows in progress";

bool theNamespaceReady = false;
std::string theNamespaceProblem;

CWinsockStartup theStartup;

int Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

class CStopBoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (*kService == 0 || !std::filesystem::exists(kService)) {
            GTEST_SKIP() << "collector-service is not built";
        }
        ASSERT_FALSE(scratch_.Path().empty());
        folder_ = scratch_.Path() + "/collector";
        dataFolder_ = folder_ + "/Tarvex_Data";
        log_ = folder_ + "/service.log";
        port_ = TestListenPort();
        ASSERT_NE(port_, 0);
        std::filesystem::create_directories(folder_ + "/settings");
        std::filesystem::create_directories(dataFolder_);
        std::filesystem::copy_file(kService, folder_ + "/collector-service");
        std::ofstream(folder_ + "/settings/Tarvex_Data.$$$", std::ios::binary)
            << "SERVER_PORT=" << port_ << "\r\n";
        setenv("ODBCINI", (scratch_.Path() + "/odbc.ini").c_str(), 1);
    }
    void TearDown() override {
        Thaw();
        if (guardInput_ >= 0) {
            close(guardInput_);  // the guard thaws once more, then ends
            int status = 0;
            thawGuard_.WaitEnded(10000, status);
        }
        if (lockInput_ >= 0) {
            close(lockInput_);  // sqlite3 ends at the end of its input
            int status = 0;
            lockHolder_.WaitEnded(10000, status);
        }
        if (mounted_) {
            // The service must be gone before its folder can be unmounted.
            int status = 0;
            service_.Signal(SIGKILL);
            service_.WaitEnded(10000, status);
            Shell("umount " + ShellQuoted(dataFolder_));
        }
    }

    std::string DataFile() const { return dataFolder_ + "/Tarvex_Data.sqlite"; }
    std::string Log() const { return ReadFileBytes(log_); }

    // The data folder on a file system of its own (skips the case when none can be made).
    void MountDataFolder() {
        if (!theNamespaceReady) {
            GTEST_SKIP() << "no private mount namespace: " << theNamespaceProblem;
        }
        if (Shell("command -v fsfreeze") != 0) {
            GTEST_SKIP() << "fsfreeze (util-linux) is not installed";
        }
        const std::string image = scratch_.Path() + "/data.img";
        if (Shell("truncate -s " + std::to_string(kImageMegabytes) + "M " + ShellQuoted(image) +
                  " && mkfs.ext4 -q " + ShellQuoted(image)) != 0 ||
            Shell("mount -o loop " + ShellQuoted(image) + " " + ShellQuoted(dataFolder_)) != 0) {
            GTEST_SKIP() << "no loop-mounted file system could be made";
        }
        mounted_ = true;
    }

    // Starts the service and waits until it takes connections; 1 when it does.
    int StartService() {
        if (!service_.Start({folder_ + "/collector-service"}, folder_, log_))
            return 0;
        const auto start = TFaultClock::now();
        for (int round = 0; round < 3000 && MillisecondsSince(start) < kStartGuardMs; ++round) {
            if (PortAccepts(port_))
                return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    // kRowsBefore rows over one terminal; the lines answered "OK".
    std::vector<std::string> SendRows() {
        std::vector<std::string> answered;
        CTcpChannel terminal;
        if (!terminal.Connect(port_, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP, 2000))
            return answered;
        for (int i = 0; i < kRowsBefore; ++i) {
            const std::string line = "before-" + std::to_string(i);
            if (RequestAnswered(terminal, line, 5000))
                answered.push_back(line);
        }
        return answered;
    }

    // Another program takes the database's write lock and keeps it until its input ends.
    // 1 once a second writer is refused.
    int HoldWriteLock() {
        if (!lockHolder_.Start({"/usr/bin/sqlite3", DataFile()}, scratch_.Path(),
                               scratch_.Path() + "/sqlite3.log", &lockInput_))
            return 0;
        // A commit of the collector's own at that moment is waited for.
        const std::string begin = ".timeout 5000\nBEGIN IMMEDIATE;\n";
        if (write(lockInput_, begin.data(), begin.size()) != static_cast<ssize_t>(begin.size()))
            return 0;
        for (int round = 0; round < 200; ++round) {
            for (const std::string& line : RunCommand("sqlite3 -batch " + ShellQuoted(DataFile()) +
                                                      " 'BEGIN IMMEDIATE; ROLLBACK;'")) {
                if (line.find("locked") != std::string::npos)
                    return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return 0;
    }

    // Freezes the data folder's file system, a guard process standing by to thaw it should
    // this program end before it has thawed it itself. 1 when frozen.
    int Freeze() {
        if (!thawGuard_.Start({"/usr/bin/setsid", "/bin/sh", "-c",
                               "read ignored; fsfreeze -u " + ShellQuoted(dataFolder_)},
                              "/", scratch_.Path() + "/thaw-guard.log", &guardInput_))
            return 0;
        frozen_ = Shell("timeout 20 fsfreeze -f " + ShellQuoted(dataFolder_)) == 0;
        return frozen_ ? 1 : 0;
    }
    void Thaw() {
        if (frozen_) {
            Shell("timeout 20 fsfreeze -u " + ShellQuoted(dataFolder_));
            frozen_ = false;
        }
    }

    // A row that reaches the service while the database does not answer: 1 when it got no
    // "OK" within a terminal's wait. The connection stays open.
    int SendWaitingRow() {
        if (!waiting_.Connect(port_, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP, 2000))
            return 0;
        return RequestAnswered(waiting_, "waiting", kWaitingRowMs) ? 0 : 1;
    }

    // Waits up to waitMs for the service's end; 1 with its exit code (-1 when ended by a signal).
    int WaitForEnd(int waitMs, int& exitCode) {
        int status = 0;
        if (!service_.WaitEnded(waitMs, status))
            return 0;
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return 1;
    }
    // Waits up to waitMs for text in the service's log; 1 when it came.
    int WaitForLine(const char* text, int waitMs) {
        const auto start = TFaultClock::now();
        for (int round = 0; round < 100000 && MillisecondsSince(start) < waitMs; ++round) {
            if (Log().find(text) != std::string::npos)
                return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Log().find(text) != std::string::npos ? 1 : 0;
    }

    // Every line in answered is in the day's table; how many are missing. The day's table
    // is the only one.
    size_t Missing(const std::vector<std::string>& answered, std::multiset<std::string>& stored) {
        const std::vector<std::string> tables = RunSqlite(
            DataFile(), "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'TAB%'");
        for (const std::string& table : tables) {
            for (const TRow& row : ReadRows(DataFile(), table))
                stored.insert(row[7]);
        }
        size_t missing = 0;
        for (const std::string& line : answered)
            missing += stored.count(line) == 0 ? 1 : 0;
        return missing;
    }

    CTempFolder scratch_{"tarvex-stop-bound"};
    std::string folder_;
    std::string dataFolder_;
    std::string log_;
    uint16_t port_ = 0;
    CChildProcess service_;
    CChildProcess lockHolder_;
    int lockInput_ = -1;
    CChildProcess thawGuard_;
    int guardInput_ = -1;
    bool mounted_ = false;
    bool frozen_ = false;
    CTcpChannel waiting_;
};

}  // namespace

TEST_F(CStopBoundTest, AWriteLockHeldByAnotherProgramDoesNotHoldTheStop) {
    ASSERT_EQ(StartService(), 1) << Log();
    const std::vector<std::string> answered = SendRows();
    ASSERT_EQ(answered.size(), static_cast<size_t>(kRowsBefore)) << Log();
    ASSERT_EQ(HoldWriteLock(), 1) << "sqlite3 did not take the write lock";
    EXPECT_EQ(SendWaitingRow(), 1) << "a row was answered \"OK\" under another's write lock";

    const auto signalled = TFaultClock::now();
    ASSERT_EQ(service_.Signal(SIGTERM), 1);
    int exitCode = -2;
    ASSERT_EQ(WaitForEnd(kStopBoundMs + kBoundMarginMs, exitCode), 1)
        << "SIGTERM did not end the service within its bound\n"
        << Log();
    const double stopMs = MillisecondsSince(signalled);
    std::printf("[ figures ] write lock held: SIGTERM to exit %.0f ms, exit code %d\n", stopMs,
                exitCode);
    const std::string log = Log();
    // The row writer may give up the waiting rows by itself (its wait for a lock is bounded
    // per batch); the stop then finishes as usual. Otherwise the bound cuts it short.
    if (exitCode == WD_EXIT_STOP_TIMED_OUT) {
        EXPECT_NE(log.find(kTimedOutLine), std::string::npos) << log;
        EXPECT_NE(log.find(kRowsInProgress), std::string::npos) << log;
    } else {
        EXPECT_EQ(exitCode, 0) << log;
        EXPECT_NE(log.find("stopped: listening ended"), std::string::npos) << log;
    }

    close(lockInput_);  // the lock goes with sqlite3
    lockInput_ = -1;
    int status = 0;
    ASSERT_EQ(lockHolder_.WaitEnded(10000, status), 1) << "sqlite3 did not end";
    std::multiset<std::string> stored;
    EXPECT_EQ(Missing(answered, stored), 0u) << "rows answered \"OK\" are not in the table";
    EXPECT_EQ(stored.count("waiting"), 0u) << "the row that waited was committed after all";
    EXPECT_EQ(RunSqlite(DataFile(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(CStopBoundTest, AFrozenDataFileSystemDoesNotHoldTheStop) {
    MountDataFolder();
    if (IsSkipped())
        return;
    ASSERT_EQ(StartService(), 1) << Log();
    const std::vector<std::string> answered = SendRows();
    ASSERT_EQ(answered.size(), static_cast<size_t>(kRowsBefore)) << Log();
    ASSERT_EQ(Freeze(), 1) << "the data folder's file system could not be frozen";
    EXPECT_EQ(SendWaitingRow(), 1) << "a row was answered \"OK\" on a frozen file system";

    const auto signalled = TFaultClock::now();
    ASSERT_EQ(service_.Signal(SIGTERM), 1);
    const int lineCame = WaitForLine(kTimedOutLine, kStopBoundMs + kBoundMarginMs);
    const double lineMs = MillisecondsSince(signalled);
    // A thread held in the frozen file system's write is let go by the kernel only at the
    // thaw; the process ends with it.
    Thaw();
    int exitCode = -2;
    ASSERT_EQ(WaitForEnd(kBoundMarginMs, exitCode), 1) << "the service did not end\n" << Log();
    std::printf("[ figures ] frozen file system: SIGTERM to the watchdog's line %.0f ms\n", lineMs);
    const std::string log = Log();
    EXPECT_EQ(lineCame, 1) << "no line within the stop's bound\n" << log;
    EXPECT_NE(log.find(kRowsInProgress), std::string::npos) << log;
    EXPECT_EQ(exitCode, WD_EXIT_STOP_TIMED_OUT) << log;

    // The row that waited may have reached the file at the thaw; it was never answered.
    std::multiset<std::string> stored;
    EXPECT_EQ(Missing(answered, stored), 0u) << "rows answered \"OK\" are not in the table";
    EXPECT_EQ(RunSqlite(DataFile(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// Before GoogleTest and before any thread: a mount namespace of the program's own, with
// mounts that do not travel back to the system's. A write to a pipe whose reader has ended
// fails instead of ending the program.
int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    theNamespaceProblem = MakePrivateMountNamespace();
    theNamespaceReady = theNamespaceProblem.empty();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
