#include "terminal/core/barcode_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "terminal/core/pseudo_terminal.h"
#include "tests/terminal/pty_fixture.h"

extern char** environ;

namespace {

std::string Bytes(const CByteString& s) {
    return std::string(s.Text(), s.Length());
}

// Stands in for the dialog: each notification is queued, as the dialog queues a call into
// its own thread. With takeAtOnce the barcode is taken inside the notification instead
// (allowed by the target's contract), which keeps every barcode of a fast sequence.
class CRecordingTarget : public IBarcodeTarget {
  public:
    CRecordingTarget(CBarcodeReader& reader, bool takeAtOnce)
        : reader_(reader), takeAtOnce_(takeAtOnce) {}

    void OnBarcodeReady() override {
        std::string taken;
        if (takeAtOnce_) {
            CByteString barcode;
            reader_.TakeBarcode(barcode);
            taken = Bytes(barcode);
        }
        std::lock_guard<std::mutex> hold(lock_);
        ++calls_;
        if (takeAtOnce_)
            taken_.push_back(taken);
    }
    int Calls() const {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    std::vector<std::string> Taken() const {
        std::lock_guard<std::mutex> hold(lock_);
        return taken_;
    }

  private:
    CBarcodeReader& reader_;
    const bool takeAtOnce_;
    mutable std::mutex lock_;
    int calls_ = 0;                   // guarded by lock_
    std::vector<std::string> taken_;  // guarded by lock_
};

// Counts finished polls, so a test can tell that a burst has been dealt with without
// guessing at times.
class CCountingReader : public CBarcodeReader {
  public:
    ~CCountingReader() override { Close(); }  // before this part of the object goes
    int Step() override {
        const int result = CBarcodeReader::Step();
        steps_.fetch_add(1);
        return result;
    }
    int Steps() const { return steps_.load(); }

  private:
    std::atomic<int> steps_{0};
};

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
