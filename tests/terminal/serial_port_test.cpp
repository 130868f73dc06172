// The serial port's cases that hold on every platform, over the scanner line: a port held
// open refused to a second opener, calls it cannot serve refused, the read's time-outs
// kept, every byte value carried unchanged. On Linux the line is a pseudo-terminal of the
// test's own; on Windows COM1: with a pseudo-terminal behind it (scripts/test-windows).
#include "foundation/serial_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/terminal/pty_fixture.h"
#include "tests/terminal/scanner_line.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

#ifdef _WIN32
// The system's sentence for error, as the failure box carries it.
std::string SystemText(DWORD error) {
    char* text = nullptr;
    FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, error, LANG_USER_DEFAULT, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = text != nullptr ? text : "";
    LocalFree(text);
    return result;
}

// Wine's ntdll has an export of its own that Windows lacks.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// What the system says of a port that another opener holds: Windows refuses it as access
// denied, Wine as a sharing violation.
std::vector<std::string> HeldPortReasons() {
    return {SystemText(ERROR_ACCESS_DENIED), SystemText(ERROR_SHARING_VIOLATION)};
}
// Wine's timers may end a wait a few milliseconds short of its time-out.
constexpr int64_t kTimerSlackMs = 5;
#else
bool UnderWine() {
    return false;
}
std::vector<std::string> HeldPortReasons() {
    return {std::strerror(EBUSY)};
}
constexpr int64_t kTimerSlackMs = 0;
#endif

class SerialPortLine : public testing::Test {
  protected:
    void SetUp() override {
        if (!line_.Open())
            GTEST_SKIP() << line_.Reason();
    }
    int OpenTerminalSetUp(CSerialPort& port, int overlapped = 0) {
        return port.Open(line_.PortName(), 9600, SP_PARITY_NONE, 8, SP_STOP_ONE, SP_FLOW_NONE,
                         overlapped);
    }
    // Sends bytes from the scanner; where the line tells, they wait at the port on return.
    void Send(const std::string& bytes) {
        ASSERT_EQ(line_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), 5000), 1);
        ASSERT_EQ(line_.WaitArrived(static_cast<uint32_t>(bytes.size())), 1);
    }
    const char* Name() const { return line_.PortName().Text(); }

    CMessageRecorder recorder_;
    CScannerLine line_;
};

TEST_F(SerialPortLine, APortHeldOpenIsRefusedToASecondOpenerUntilTheFirstLetsGo) {
    CSerialPort first;
    CSerialPort second;
    ASSERT_EQ(OpenTerminalSetUp(first), 1);
    EXPECT_STREQ(first.PortName().Text(), Name());
    const int again = OpenTerminalSetUp(second);
    if (again == 1 && UnderWine())
        GTEST_SKIP() << "Wine 8 gives a serial device to a second opener although the first "
                        "holds it without sharing";
    EXPECT_EQ(again, 0);
    EXPECT_EQ(second.IsOpen(), 0);
    ASSERT_EQ(recorder_.Texts().size(), 1u);
    const std::string leading = std::string(SP_OPEN_FAILED_TEXT) + Name() + "\n";
    const std::string text = recorder_.Texts()[0];
    const std::vector<std::string> reasons = HeldPortReasons();
    EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(), [&](const std::string& reason) {
        return text == leading + reason;
    })) << text;
    EXPECT_EQ(recorder_.Captions()[0], "(null)");
    EXPECT_EQ(recorder_.Buttons()[0], MB_OK_ONLY);
    first.Close();
    EXPECT_EQ(OpenTerminalSetUp(second), 1);
    EXPECT_EQ(recorder_.Texts().size(), 1u);
}

TEST_F(SerialPortLine, CallsItCannotServeAreRefusedAndTakeNoByte) {
    CSerialPort closed;
    CSerialPort overlapped;
    CSerialPort open;
    ASSERT_EQ(OpenTerminalSetUp(overlapped, 1), 1);
    Send("xyz");
    char buffer[8] = {};
    SerialTimeouts timeouts;
    const SerialTimeouts some{10, 10, 10, 10, 10};
    struct SCall {
        const char* name;
        CSerialPort* port;
        int (*call)(CSerialPort&, char*, const SerialTimeouts*);
        const SerialTimeouts* timeouts;
        int result;
    };
    const auto read1 = [](CSerialPort& p, char* b, const SerialTimeouts*) { return p.Read(b, 1); };
    const auto readNull = [](CSerialPort& p, char*, const SerialTimeouts*) {
        return p.Read(nullptr, 1);
    };
    const auto readNegative = [](CSerialPort& p, char* b, const SerialTimeouts*) {
        return p.Read(b, -1);
    };
    const auto set = [](CSerialPort& p, char*, const SerialTimeouts* t) {
        return p.SetTimeouts(t);
    };
    const SCall onOverlapped[] = {
        {"a read of a port opened for overlapped I/O", &overlapped, read1, nullptr, -1},
    };
    const SCall onOthers[] = {
        {"a read of a closed port", &closed, read1, nullptr, -1},
        {"a read into no buffer", &open, readNull, nullptr, -1},
        {"a read of a negative count", &open, readNegative, nullptr, -1},
        {"time-outs of a closed port", &closed, set, &timeouts, 0},
        {"no time-outs for a closed port", &closed, set, nullptr, 0},
        {"no time-outs for an open port", &open, set, nullptr, 0},
    };
    for (const SCall& c : onOverlapped)
        EXPECT_EQ(c.call(*c.port, buffer, c.timeouts), c.result) << c.name;
    overlapped.Close();
    ASSERT_EQ(OpenTerminalSetUp(open), 1);
    for (const SCall& c : onOthers)
        EXPECT_EQ(c.call(*c.port, buffer, c.timeouts), c.result) << c.name;
    if (SL_TELLS_ARRIVAL) {
        EXPECT_EQ(line_.Pending(), 3) << "a refused read took a byte";
    }
    EXPECT_EQ(open.SetTimeouts(&some), 1) << "what it can serve, it does";
}

TEST_F(SerialPortLine, ReadKeepsToItsTimeOutsAndEndsTheBytesWithAZero) {
    const uint32_t kMax = SP_TIMEOUT_MAX;
    const struct {
        const char* name;
        SerialTimeouts timeouts;
        std::string sent;
        int count;
        int result;
        int64_t atLeastMs;  // a lower bound only: the read waited out its time-out
        // The result holds only when the bytes wait at the port before the read; such a
        // case runs where the line tells so (SL_TELLS_ARRIVAL).
        bool waitingFirst;
    } cases[] = {
        {"one byte, nothing comes: 10 x 1 + 10 ms", {10, 10, 10, 10, 10}, "", 1, 0, 20, false},
        {"one byte waiting", {10, 10, 10, 10, 10}, "a", 1, 1, 0, true},
        {"no time-outs, all bytes waiting", {0, 0, 0, 0, 0}, "abc", 3, 3, 0, true},
        {"at once, nothing waiting", {kMax, 0, 0, 0, 0}, "", 4, 0, 0, false},
        {"at once, some waiting", {kMax, 0, 0, 0, 0}, "ab", 4, 2, 0, true},
        {"first byte within 30 ms, two waiting", {kMax, kMax, 30, 0, 0}, "ab", 5, 2, 0, true},
        {"first byte within 30 ms, none comes", {kMax, kMax, 30, 0, 0}, "", 5, 0, 30, false},
        {"first byte within 2 s, three sent, one asked",
         {kMax, kMax, 2000, 0, 0},
         "abc",
         1,
         1,
         0,
         false},
        {"interval of 15 ms after the last byte", {15, 0, 0, 0, 0}, "abc", 10, 3, 15, true},
        {"total of 40 ms", {0, 0, 40, 0, 0}, "ab", 10, 2, 40, true},
        {"total of 2 s, two sent", {0, 0, 2000, 0, 0}, "ab", 2, 2, 0, false},
        {"total of 5 x 4 ms", {0, 5, 0, 0, 0}, "", 4, 0, 20, false},
    };
    for (const auto& c : cases) {
        if (c.waitingFirst && !SL_TELLS_ARRIVAL)
            continue;
        CSerialPort port;
        ASSERT_EQ(OpenTerminalSetUp(port), 1) << c.name;
        ASSERT_EQ(port.SetTimeouts(&c.timeouts), 1) << c.name;
        if (!c.sent.empty())
            Send(c.sent);
        char buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), '#');
        const Clock::time_point start = Clock::now();
        ASSERT_EQ(port.Read(buffer, c.count), c.result) << c.name;
        EXPECT_GE(MillisecondsSince(start), c.atLeastMs - kTimerSlackMs) << c.name;
        EXPECT_EQ(std::string(buffer, c.result), c.sent.substr(0, c.result)) << c.name;
        EXPECT_EQ(buffer[c.result], 0) << c.name;
        // What is left over goes before the next case.
        const SerialTimeouts drain{0, 0, 200, 0, 0};
        port.SetTimeouts(&drain);
        for (int read = 0; read < 100 && port.Read(buffer, 8) > 0; ++read) {
        }
    }
}

TEST_F(SerialPortLine, EveryByteValueArrivesUnchangedWithoutFlowControl) {
    CSerialPort port;
    ASSERT_EQ(OpenTerminalSetUp(port), 1);
    const SerialTimeouts timeouts{0, 0, 5000, 0, 0};
    ASSERT_EQ(port.SetTimeouts(&timeouts), 1);
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    Send(all);
    char buffer[257];
    ASSERT_EQ(port.Read(buffer, 256), 256);
    EXPECT_EQ(std::string(buffer, 256), all);
}

}  // namespace
