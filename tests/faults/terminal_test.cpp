// The terminal's side under faults: a collector on loopback that vanishes between connect
// and send, answers late (after 1.5 s), answers and closes, or cannot be reached; and a
// scanner whose device disappears (the pty's controlling side closes) and comes back.
// The operator dialogue must show the specified texts and never block longer than its
// bounded waits; the reader must neither spin nor crash, and reads again once the device
// is back. Times are printed; only generous guards are asserted.
#include <time.h>

#include <cstring>
#include <memory>

#include "foundation/pseudo_terminal.h"
#include "terminal/core/barcode_reader.h"
#include "terminal/core/operator_dialogue.h"
#include "terminal/core/operator_texts.h"
#include "tests/support/fault_helpers.h"
#include "tests/support/wait.h"

namespace {

CWinsockStartup theStartup;

// How long CPU use is measured while the scanner is unplugged: a span of measurement, not
// a wait for anything (the reader must stay idle throughout).
constexpr std::chrono::milliseconds kGoneSpanMs(2000);

// How the scripted collector treats the one connection it accepts.
enum EScript { ES_VANISH_BEFORE_SEND, ES_ANSWER_LATE, ES_ANSWER_AND_CLOSE };

// Accepts one terminal and plays the script on its own thread; bounded by its guards.
class CScriptedCollector {
  public:
    explicit CScriptedCollector(EScript script) : script_(script), listener_(1) {
        if (listener_.Open(0, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP)) {
            port_ = listener_.LocalPort();
            thread_ = std::thread([this] {
                Serve();
                served_.store(true);  // the connection is closed by now
            });
        }
    }
    ~CScriptedCollector() {
        if (thread_.joinable())
            thread_.join();
    }
    uint16_t Port() const { return port_; }
    // 1 once the script has ended and the collector's side of the connection is closed.
    int Served() const { return served_.load() ? 1 : 0; }

  private:
    void Serve() {
        int readable = 0;
        if (!listener_.WaitReadable(10000, &readable, nullptr) || !readable)
            return;
        CTcpSocket* accepted = nullptr;
        if (!listener_.Accept(&accepted))
            return;
        CTcpChannel channel;
        channel.Attach(accepted);
        if (script_ == ES_VANISH_BEFORE_SEND)
            return;  // closed before any request
        if (!accepted->WaitReadable(10000, &readable, nullptr) || !readable)
            return;
        CByteString request;
        channel.Receive(request, 1024, 1);
        if (script_ == ES_ANSWER_LATE) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        CByteString answer("OK");
        channel.Send(answer, 2);
        if (script_ == ES_ANSWER_AND_CLOSE)
            return;
        // Late: keep the connection a moment, as a slow collector would.
        accepted->WaitReadable(2000, &readable, nullptr);
    }

    const EScript script_;
    CTcpSocket listener_;
    uint16_t port_ = 0;
    std::atomic<bool> served_{false};
    std::thread thread_;
};

// A barcode source that always has the one barcode the test gives it.
class CHeldBarcode : public CBarcodeSource {
  public:
    int Deactivate() override { return 0; }
    int Activate() override { return 1; }
    int Close() override { return 1; }
    int OpenDefault(const CByteString&) override { return 1; }
    int HasBarcode() override { return static_cast<int>(barcode.Length()); }
    int TakeBarcode(CByteString& out) override {
        out = barcode;
        return static_cast<int>(out.Length());
    }
    int SetTargetWindow(IBarcodeTarget*) override { return 1; }
    CByteString barcode{"4601234567890"};
};

std::string Screen(const char* banner, const std::string& lines) {
    return std::string(banner) + lines;
}

std::string Text(const CByteString& text) {
    return std::string(text.Data(), text.Length());
}

// ENTER in Idle, a scan, ENTER: returns the milliseconds the second ENTER blocked.
double OpenAndSend(COperatorDialogue& dialogue, uint16_t port) {
    dialogue.Configure(CByteString("127.0.0.1"), port, 7);
    dialogue.OnEnterKey();
    EXPECT_EQ(dialogue.State(), TD_OPERATION_OPEN) << Text(dialogue.ScreenText());
    dialogue.OnCopyData();
    EXPECT_EQ(dialogue.State(), TD_QUANTITY_ENTRY);
    const auto start = TFaultClock::now();
    dialogue.OnEnterKey();
    return MillisecondsSince(start);
}

const std::string kRejected = std::string(TD_SCAN_PROMPT_LINE) + TD_REQUEST_REJECTED;
const std::string kDone = std::string(TD_SCAN_PROMPT_LINE) + TD_REQUEST_DONE;

// The process's CPU time in milliseconds.
double CpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

}  // namespace

struct SCollectorFault {
    const char* name;
    EScript script;
    const char* expectedBanner;
    bool answered;
};

std::string CaseName(const ::testing::TestParamInfo<SCollectorFault>& info) {
    static const char* const kNames[] = {"VanishesBeforeSend", "AnswersLate", "AnswersAndCloses"};
    return kNames[info.param.script];
}

class CTerminalCollectorFault : public ::testing::TestWithParam<SCollectorFault> {};

TEST_P(CTerminalCollectorFault, ShowsTheSpecifiedTextWithinItsBoundedWait) {
    const SCollectorFault& c = GetParam();
    CScriptedCollector collector(c.script);
    ASSERT_NE(collector.Port(), 0);
    CTcpChannel channel;
    CHeldBarcode reader;
    COperatorDialogue dialogue(channel, &reader);
    if (c.script == ES_VANISH_BEFORE_SEND) {
        // The collector is gone before the scan is sent.
        dialogue.Configure(CByteString("127.0.0.1"), collector.Port(), 7);
        dialogue.OnEnterKey();
        ASSERT_TRUE(WaitUntil([&] { return collector.Served() == 1; }));
        dialogue.OnCopyData();
        const auto start = TFaultClock::now();
        dialogue.OnEnterKey();
        const double ms = MillisecondsSince(start);
        std::printf("[ figures ] %s: ENTER blocked %.0f ms\n", c.name, ms);
        EXPECT_LT(ms, 3000.0);
    } else {
        const double ms = OpenAndSend(dialogue, collector.Port());
        std::printf("[ figures ] %s: ENTER blocked %.0f ms\n", c.name, ms);
        EXPECT_LT(ms, 3000.0);  // one receive with its 1000 ms limit, plus slack
    }
    EXPECT_EQ(Text(dialogue.ScreenText()),
              Screen(c.expectedBanner, c.answered ? kDone : kRejected));
    if (c.script == ES_ANSWER_AND_CLOSE) {
        // The next request meets the closed connection: rejected, back to Idle.
        dialogue.OnCopyData();
        const auto start = TFaultClock::now();
        dialogue.OnEnterKey();
        const double ms = MillisecondsSince(start);
        std::printf("[ figures ] %s, next request: ENTER blocked %.0f ms\n", c.name, ms);
        EXPECT_LT(ms, 3000.0);
        EXPECT_EQ(Text(dialogue.ScreenText()), Screen(TD_IDLE_BANNER, kRejected));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CTerminalCollectorFault,
    ::testing::Values(SCollectorFault{"collector vanishes between connect and send",
                                      ES_VANISH_BEFORE_SEND, TD_IDLE_BANNER, false},
                      SCollectorFault{"collector answers after 1.5 s", ES_ANSWER_LATE,
                                      TD_IDLE_BANNER, false},
                      SCollectorFault{"collector answers and closes", ES_ANSWER_AND_CLOSE,
                                      TD_OPERATION_BANNER, true}),
    CaseName);

TEST(TerminalUnreachableCollector, RefusedConnectShowsNetErrAtOnce) {
    const CRefusingPort refusing;
    const uint16_t port = refusing.Port();
    CTcpChannel channel;
    COperatorDialogue dialogue(channel, nullptr);
    dialogue.Configure(CByteString("127.0.0.1"), port, 7);
    const auto start = TFaultClock::now();
    dialogue.OnEnterKey();
    const double ms = MillisecondsSince(start);
    std::printf("[ figures ] refused connect: ENTER blocked %.0f ms\n", ms);
    EXPECT_LT(ms, 3000.0);
    EXPECT_EQ(
        Text(dialogue.ScreenText()),
        Screen(TD_IDLE_BANNER, std::string(TD_NET_ERR) + "127.0.0.1:" + std::to_string(port)));
}

TEST(TerminalUnreachableCollector, ConnectThatIsNeverAnsweredGivesUpWithinItsLimit) {
    // A listener that never accepts, its queue full: the system drops further connection
    // attempts unanswered, as for an address that does not answer.
    CTcpSocket listener(1);
    ASSERT_EQ(listener.Open(0, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP), 1);
    const uint16_t port = listener.LocalPort();
    std::vector<std::unique_ptr<CRawPeer>> queued;
    for (int i = 0; i <= TS_LISTEN_BACKLOG; ++i) {
        queued.push_back(std::make_unique<CRawPeer>(port));
    }
    CTcpChannel channel;
    COperatorDialogue dialogue(channel, nullptr);
    dialogue.Configure(CByteString("127.0.0.1"), port, 7);
    const auto start = TFaultClock::now();
    dialogue.OnEnterKey();
    const double ms = MillisecondsSince(start);
    std::printf("[ figures ] unanswered connect: ENTER blocked %.0f ms (limit %d ms)\n", ms,
                TD_CONNECT_LIMIT_MS);
    EXPECT_LT(ms, TD_CONNECT_LIMIT_MS + 3000.0);
    EXPECT_EQ(
        Text(dialogue.ScreenText()),
        Screen(TD_IDLE_BANNER, std::string(TD_NET_ERR) + "127.0.0.1:" + std::to_string(port)));
}

TEST(TerminalScannerUnplugged, ReaderIdlesWhileTheDeviceIsGoneAndReadsAgainOnceItIsBack) {
    CScratchFolder folder("tarvex-scanner");
    ASSERT_FALSE(folder.Path().empty());
    // The terminal's SERIAL_PORT names a link, as /dev/serial/by-id does.
    const std::string link = folder.Path() + "/scanner";
    auto scanner = std::make_unique<CPseudoTerminal>();
    ASSERT_EQ(scanner->Open(), 1);
    std::filesystem::create_symlink(scanner->SerialPath().Text(), link);
    scanner->ReleaseSerialSide();
    CBarcodeReader reader;
    ASSERT_EQ(reader.OpenDefault(CByteString(link.c_str())), 1);
    reader.Activate();
    // Bounded: 10 s for the scan to come through (a reopen comes within about a second).
    auto scanArrives = [&](CPseudoTerminal& pty, const char* code) {
        if (!pty.Write(code, static_cast<uint32_t>(std::strlen(code)), 1000))
            return false;
        WaitUntil([&] { return reader.HasBarcode() != 0; });
        CByteString got;
        reader.TakeBarcode(got);
        return Text(got) == code;
    };
    EXPECT_TRUE(scanArrives(*scanner, "4601234567890"));

    // Unplugged: the device node goes and the device's other side closes. In this order,
    // so that the reader cannot open the freed pseudo-terminal number again, which another
    // test may have just been given.
    std::filesystem::remove(link);
    scanner->HangUp();
    const double cpuGone = CpuMs();
    const auto wallGone = TFaultClock::now();
    std::this_thread::sleep_for(kGoneSpanMs);
    const double gonePercent = 100.0 * (CpuMs() - cpuGone) / MillisecondsSince(wallGone);

    // Plugged in again: a new device behind the same link. The reader opens it by itself,
    // as the terminal goes on running.
    auto back = std::make_unique<CPseudoTerminal>();
    ASSERT_EQ(back->Open(), 1);
    std::filesystem::create_symlink(back->SerialPath().Text(), link);
    back->ReleaseSerialSide();
    const double cpuBack = CpuMs();
    const auto wallBack = TFaultClock::now();
    const bool scanAfterReplug = scanArrives(*back, "4600000000007");
    const double backMs = MillisecondsSince(wallBack);
    const double backPercent = 100.0 * (CpuMs() - cpuBack) / backMs;
    std::printf(
        "[ figures ] scanner gone: CPU %.1f %% of one core while gone; back: scan %s after "
        "%.0f ms, CPU %.1f %%\n",
        gonePercent, scanAfterReplug ? "arrived" : "lost", backMs, backPercent);
    EXPECT_LT(gonePercent, 20.0) << "the reader spins on a vanished device";
    EXPECT_LT(backPercent, 20.0);
    EXPECT_TRUE(scanAfterReplug);
    EXPECT_EQ(reader.IsRunning(), 1);
    reader.Close();
}
