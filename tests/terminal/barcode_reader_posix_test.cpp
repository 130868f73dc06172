// Linux only: scanners on pseudo-terminals, unplugged and plugged in again, and scanner-sim.
#include "terminal/core/barcode_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/pseudo_terminal.h"
#include "tests/terminal/pty_fixture.h"
#include "tests/terminal/reader_fixture.h"

extern char** environ;

namespace {

class BarcodeReaderTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(pty_.Open(), 1); }

    void OpenOnPty(IBarcodeTarget* target) {
        ASSERT_EQ(reader_.SetTargetWindow(target), 1);
        ASSERT_EQ(reader_.OpenDefault(pty_.SerialPath()), 1);
        ASSERT_EQ(reader_.Activate(), 1);
        ASSERT_TRUE(recorder_.Texts().empty());
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(pty_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), 5000), 1);
    }
    // Waits until the reader has read everything sent and then finished a poll that began
    // after that, so the burst has been handled.
    void WaitUntilHandled() {
        ASSERT_TRUE(WaitUntil([&] { return pty_.PendingInput() == 0; }));
        const int seen = reader_.Steps();
        ASSERT_TRUE(WaitUntil([&] { return reader_.Steps() >= seen + 2; }));
    }

    // The worker is stopped before the targets go.
    void TearDown() override { reader_.Close(); }

    CMessageRecorder recorder_;
    CPseudoTerminal pty_;
    CCountingReader reader_;
    CRecordingTarget queued_{reader_, false};
    CRecordingTarget taking_{reader_, true};
};

TEST_F(BarcodeReaderTest, ABurstArrivesWholeAndByteForByte) {
    CRecordingTarget& target = queued_;
    OpenOnPty(&target);
    const std::string bursts[] = {
        "4601234567890\r",               // a scan with the scanner's CR
        std::string("A\0B\xff\x7f", 5),  // zero bytes and high bytes are kept
        "12\r\n",
    };
    int calls = 0;
    for (const std::string& burst : bursts) {
        Send(burst);
        ASSERT_TRUE(WaitUntil([&] { return target.Calls() > calls; })) << burst;
        calls = target.Calls();
        // What the dialog does on the notification.
        reader_.Deactivate();
        EXPECT_EQ(reader_.HasBarcode(), static_cast<int>(burst.size()));
        CByteString barcode("old");
        EXPECT_EQ(reader_.TakeBarcode(barcode), static_cast<int>(burst.size()));
        EXPECT_EQ(Bytes(barcode), burst);
        EXPECT_EQ(reader_.Activate(), 1);
    }
}

TEST_F(BarcodeReaderTest, ASingleStrayByteNeverReachesTheTarget) {
    CRecordingTarget& target = taking_;
    OpenOnPty(&target);
    Send("Z");
    WaitUntilHandled();
    EXPECT_EQ(reader_.HasBarcode(), 0);
    Send("4601234567890\r");
    ASSERT_TRUE(WaitUntil([&] { return target.Calls() == 1; }));
    WaitUntilHandled();
    EXPECT_EQ(target.Taken(), std::vector<std::string>{"4601234567890\r"});
}

TEST_F(BarcodeReaderTest, TwoScansWithoutAGapArriveAsOneBarcode) {
    CRecordingTarget& target = taking_;
    OpenOnPty(&target);
    // Both scans wait on the line before the reader looks, as when they come back to back.
    reader_.Deactivate();
    const int seen = reader_.Steps();
    ASSERT_TRUE(WaitUntil([&] { return reader_.Steps() >= seen + 2; }));
    Send("111\r");
    Send("222\r");
    ASSERT_EQ(reader_.Activate(), 1);
    ASSERT_TRUE(WaitUntil([&] { return target.Calls() == 1; }));
    WaitUntilHandled();
    EXPECT_EQ(target.Taken(), std::vector<std::string>{"111\r222\r"});
}

TEST_F(BarcodeReaderTest, TakeBarcodeEmptiesThePendingBarcode) {
    CRecordingTarget& target = queued_;
    OpenOnPty(&target);
    Send("4601234567890\r");
    ASSERT_TRUE(WaitUntil([&] { return target.Calls() == 1; }));
    CByteString barcode;
    EXPECT_EQ(reader_.TakeBarcode(barcode), 14);
    EXPECT_EQ(reader_.HasBarcode(), 0);
    EXPECT_EQ(reader_.TakeBarcode(barcode), 0);
    EXPECT_EQ(barcode.Length(), 0u);
}

TEST_F(BarcodeReaderTest, AReplacedTargetIsNotCalledAnyMore) {
    CRecordingTarget& first = queued_;
    OpenOnPty(&first);
    ASSERT_EQ(reader_.SetTargetWindow(nullptr), 1);
    Send("4601234567890\r");
    ASSERT_TRUE(WaitUntil([&] { return reader_.HasBarcode() == 14; }));
    WaitUntilHandled();
    EXPECT_EQ(first.Calls(), 0);
}

TEST(BarcodeReader, CloseOnAReaderThatNeverOpenedReturnsAtOnce) {
    CBarcodeReader reader;
    EXPECT_EQ(reader.Close(), 1);
    EXPECT_EQ(reader.IsRunning(), 0);
    EXPECT_EQ(reader.Activate(), 0);
    EXPECT_EQ(reader.HasBarcode(), 0);
}

TEST_F(BarcodeReaderTest, CloseWhileANotificationIsPendingDoesNotDeadlock) {
    // Queued: the notification waits unhandled while the dialog's thread closes.
    // Taking at once: the worker is inside the target, taking the barcode, while Close runs.
    for (const bool takeAtOnce : {false, true}) {
        CRecordingTarget& target = takeAtOnce ? taking_ : queued_;
        OpenOnPty(&target);
        Send("4601234567890\r");
        ASSERT_TRUE(WaitUntil([&] { return target.Calls() == 1; })) << takeAtOnce;
        EXPECT_EQ(reader_.Close(), 1);
        EXPECT_EQ(reader_.IsRunning(), 0);
        // The queued call then reaches a closed reader, which has nothing.
        EXPECT_EQ(reader_.HasBarcode(), 0);
        CByteString barcode;
        EXPECT_EQ(reader_.TakeBarcode(barcode), 0);
        EXPECT_EQ(reader_.Activate(), 0);
    }
}

TEST_F(BarcodeReaderTest, APortThatFailsToOpenShowsItsBoxAndTheReaderOpensLater) {
    const struct {
        const char* name;
        int port;  // used when path is null
        const char* path;
        const char* text;
    } cases[] = {
        {"a missing device", 0, "/dev/tarvex-missing-tty",
         "SERIAL: Failed to open up the comms port - /dev/tarvex-missing-tty\n"
         "No such file or directory"},
        {"a COM port without a device", 99, nullptr,
         "SERIAL: Failed to open up the comms port - COM99: (/dev/ttyS98)\n"
         "No such file or directory"},
        {"port number 0", 0, nullptr,
         "SERIAL: Failed to open up the comms port - COM0:\nNo such file or directory"},
    };
    CRecordingTarget& target = taking_;
    reader_.SetTargetWindow(&target);
    size_t boxes = 0;
    for (const auto& c : cases) {
        if (c.path != nullptr) {
            EXPECT_EQ(reader_.OpenDefault(CByteString(c.path)), 1) << c.name;
        } else {
            EXPECT_EQ(reader_.OpenPort(static_cast<int8_t>(c.port), 9600, 8, 2, 0, 5), 1) << c.name;
        }
        const auto texts = recorder_.Texts();
        ASSERT_EQ(texts.size(), ++boxes) << c.name;
        EXPECT_EQ(texts.back(), c.text);
        EXPECT_EQ(reader_.Activate(), 0) << c.name;
        // The worker without a port ends after its one poll.
        const int seen = reader_.Steps();
        ASSERT_TRUE(WaitUntil([&] { return reader_.Steps() > seen; })) << c.name;
    }
    // A later open on a working port starts a new worker and reads scans.
    ASSERT_EQ(reader_.OpenDefault(pty_.SerialPath()), 1);
    ASSERT_EQ(reader_.Activate(), 1);
    Send("4601234567890\r");
    ASSERT_TRUE(WaitUntil([&] { return target.Calls() == 1; }));
    EXPECT_EQ(target.Taken(), std::vector<std::string>{"4601234567890\r"});
    EXPECT_EQ(recorder_.Texts().size(), boxes);
}

TEST_F(BarcodeReaderTest, AHungUpLineKeepsTheReaderAtItsPollingPace) {
    CRecordingTarget& target = queued_;
    OpenOnPty(&target);
    pty_.HangUp();
    const int seen = reader_.Steps();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return reader_.Steps() >= seen + 3; }));
    // Three polls take at least two full pauses: the worker does not spin on the dead line.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_GE(spent.count(), 2 * static_cast<int64_t>(BR_POLL_MS));
    EXPECT_EQ(target.Calls(), 0);
    EXPECT_EQ(reader_.Close(), 1);
}

// ---- A scanner that is unplugged and plugged in again. ----

double ProcessCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

class BarcodeReplugTest : public testing::Test {
  protected:
    BarcodeReplugTest()
        : scanner_(testing::TempDir() + "tarvex-replug-" + std::to_string(getpid())) {}

    void OpenThroughTheLink() {
        ASSERT_TRUE(scanner_.PlugIn());
        reader_.SetTargetWindow(&target_);
        ASSERT_EQ(reader_.OpenDefault(CByteString(scanner_.Link().c_str())), 1);
        ASSERT_EQ(reader_.Activate(), 1);
    }
    // Sends code and waits until the target has taken it as the next barcode.
    void ScanArrives(const std::string& code) {
        const int calls = target_.Calls();
        ASSERT_TRUE(scanner_.Send(code)) << code;
        ASSERT_TRUE(WaitUntil([&] { return target_.Calls() > calls; })) << code;
        ASSERT_EQ(target_.Taken().back(), code);
    }
    void WaitPolls(int polls) {
        const int seen = reader_.Steps();
        ASSERT_TRUE(WaitUntil([&] { return reader_.Steps() >= seen + polls; }));
    }
    // The worker is stopped before the target goes.
    void TearDown() override { reader_.Close(); }

    CMessageRecorder recorder_;
    CPluggedScanner scanner_;
    CCountingReader reader_;
    CRecordingTarget target_{reader_, true};
};

TEST_F(BarcodeReplugTest, AScanAfterTheScannerIsPluggedInAgainArrives) {
    const struct {
        const char* name;
        int unplugs;
        int awayPolls;  // polls the scanner stays away; 8 outlast one reopen attempt
        bool inactiveWhileAway;
    } cases[] = {
        {"away for a moment", 1, 2, false},
        {"away for longer than a reopen attempt", 1, 8, false},
        {"unplugged twice before a scan", 2, 3, false},
        {"away while the dialog holds the reader inactive", 1, 3, true},
    };
    OpenThroughTheLink();
    ScanArrives("4601234567890\r");
    int number = 0;
    for (const auto& c : cases) {
        for (int unplug = 0; unplug < c.unplugs; ++unplug) {
            if (c.inactiveWhileAway)
                reader_.Deactivate();
            scanner_.Unplug();
            WaitPolls(c.awayPolls);
            ASSERT_TRUE(scanner_.PlugIn()) << c.name;
            if (c.inactiveWhileAway) {
                ASSERT_EQ(reader_.Activate(), 1) << c.name;
            }
        }
        ScanArrives("460000000000" + std::to_string(++number) + "\r");
        EXPECT_EQ(reader_.IsRunning(), 1) << c.name;
    }
    // The box belongs to the first open; the attempts while away stay quiet.
    EXPECT_TRUE(recorder_.Texts().empty());
}

TEST_F(BarcodeReplugTest, WhileTheScannerIsAwayTheReaderIdlesQuietlyAndClosesPromptly) {
    OpenThroughTheLink();
    scanner_.Unplug();
    WaitPolls(2);  // the reader has found the device gone
    const double cpuStart = ProcessCpuMs();
    const auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const double percent =
        100.0 * (ProcessCpuMs() - cpuStart) / static_cast<double>(MillisecondsSince(wallStart));
    std::printf("[ figures ] scanner away: CPU %.1f %% of one core\n", percent);
    EXPECT_LT(percent, 25.0) << "the reader spins while the device is away";
    EXPECT_TRUE(recorder_.Texts().empty());

    const auto closeStart = std::chrono::steady_clock::now();
    EXPECT_EQ(reader_.Close(), 1);
    const int64_t closeMs = MillisecondsSince(closeStart);
    std::printf("[ figures ] Close while away: %lld ms\n", static_cast<long long>(closeMs));
    // One pause and one open attempt at most; the bound is only a hang guard.
    EXPECT_LT(closeMs, 1000);
    EXPECT_EQ(reader_.IsRunning(), 0);
    EXPECT_EQ(reader_.Activate(), 0);
}

TEST_F(BarcodeReplugTest, ADeviceThatStaysWrongIsTriedAtMostOnceASecond) {
    // The link comes to name a file that opens but is no serial line: every attempt opens
    // it and fails the set-up, so its opens count the attempts.
    const std::string notALine = scanner_.Link() + ".file";
    const int made = ::open(notALine.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(made, 0);
    ::close(made);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, notALine.c_str(), IN_OPEN), 0);

    OpenThroughTheLink();
    scanner_.Unplug();
    ASSERT_TRUE(scanner_.PointLinkAt(notALine));
    const auto start = std::chrono::steady_clock::now();
    int attempts = 0;
    const bool three = WaitUntil([&] {
        alignas(inotify_event) char events[4096];
        ssize_t n;
        while ((n = ::read(watch, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                attempts += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return attempts >= 3;
    });
    const int64_t spent = MillisecondsSince(start);
    ::close(watch);
    ASSERT_TRUE(three) << attempts << " attempts";
    // Three attempts lie at least two reopen intervals apart.
    EXPECT_GE(spent, 2 * static_cast<int64_t>(BR_REOPEN_MS));
    EXPECT_TRUE(recorder_.Texts().empty());

    ASSERT_TRUE(scanner_.PlugIn());
    ScanArrives("4601234567890\r");
    ::unlink(notALine.c_str());
}

// ---- scanner-sim feeding the reader. ----

std::string ScannerSimPath() {
#ifdef TARVEX_SCANNER_SIM
    return TARVEX_SCANNER_SIM;
#else
    // The build tree mirrors the source tree: tests/terminal beside tools/scanner_sim.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    std::string dir(self, static_cast<size_t>(n));
    dir.resize(dir.rfind('/'));
    return dir + "/../../tools/scanner_sim/scanner-sim";
#endif
}

// A running scanner-sim with its standard output on a pipe; killed if still running at
// the end.
class CSimProcess {
  public:
    ~CSimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    bool Start(const std::vector<std::string>& args) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const std::string program = ScannerSimPath();
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int spawned =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        out_ = pipeFds[0];
        if (spawned != 0)
            pid_ = -1;
        return spawned == 0;
    }
    // The first line the program printed, waiting at most limitMs.
    std::string FirstLine(int limitMs = 10000) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd entry{out_, POLLIN, 0};
            if (poll(&entry, 1, 100) <= 0)
                continue;
            char chunk[256];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0)
                break;
            line.append(chunk, static_cast<size_t>(n));
        }
        const size_t cut = line.find('\n');
        return cut == std::string::npos ? std::string() : line.substr(0, cut);
    }
    // The exit status, or -1 when it has not ended within limitMs.
    int Wait(int limitMs = 10000) {
        int status = 0;
        const bool ended =
            WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limitMs);
        if (!ended)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

TEST_F(BarcodeReaderTest, ScannerSimFeedsTheReader) {
    struct stat info {};
    ASSERT_EQ(stat(ScannerSimPath().c_str(), &info), 0) << "build scanner-sim first";
    const std::string link = testing::TempDir() + "tarvex-scanner-" + std::to_string(getpid());
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool viaLink;
        std::vector<std::string> barcodes;
    } cases[] = {
        {"one scan with the default CR", {"4601234567890"}, false, {"4601234567890\r"}},
        {"a CR LF suffix, through a link",
         {"--suffix", "\\r\\n", "--link", link, "4601234567890"},
         true,
         {"4601234567890\r\n"}},
        {"two scans apart", {"--gap", "400", "111", "222"}, false, {"111\r", "222\r"}},
    };
    for (const auto& c : cases) {
        CSimProcess sim;
        ASSERT_TRUE(sim.Start(c.args)) << c.name;
        const std::string path = sim.FirstLine();
        ASSERT_FALSE(path.empty()) << c.name;
        CRecordingTarget target(reader_, true);
        reader_.SetTargetWindow(&target);
        const std::string device = c.viaLink ? link : path;
        ASSERT_EQ(reader_.OpenDefault(CByteString(device.c_str())), 1) << c.name;
        ASSERT_EQ(reader_.Activate(), 1) << c.name;
        const int expected = static_cast<int>(c.barcodes.size());
        ASSERT_TRUE(WaitUntil([&] { return target.Calls() == expected; })) << c.name;
        // The simulator ends once everything it sent has been read.
        EXPECT_EQ(sim.Wait(), 0) << c.name;
        reader_.Close();
        reader_.SetTargetWindow(nullptr);
        EXPECT_EQ(target.Taken(), c.barcodes) << c.name;
        if (c.viaLink) {
            EXPECT_NE(lstat(link.c_str(), &info), 0) << "link left behind";
        }
    }
    EXPECT_TRUE(recorder_.Texts().empty());
}

}  // namespace
