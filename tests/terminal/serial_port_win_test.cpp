// Windows only: the COM API's results and the system's texts, on COM1: with a
// pseudo-terminal behind it (scripts/test-windows) and on names that are no port.
#include "foundation/serial_port.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"
#include "tests/terminal/pty_fixture.h"
#include "tests/terminal/scanner_line.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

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

int OpenTerminalSetUp(CSerialPort& port, const char* name, int flow, int overlapped = 0) {
    return port.Open(CByteString(name), 9600, SP_PARITY_NONE, 8, SP_STOP_ONE, flow, overlapped);
}

// The port's set-up as the system keeps it, read with a handle of the test's own.
DCB StateOf(const char* name) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    const HANDLE port =
        CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << name << ": " << SystemText(GetLastError());
    if (port != INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(GetCommState(port, &dcb));
        CloseHandle(port);
    }
    return dcb;
}

TEST(SerialPortWin, APortThatDoesNotExistShowsTheOpenBoxWithTheSystemsText) {
    CMessageRecorder recorder;
    CSerialPort port;
    // No link stands behind COM9 in the test's Wine prefix (nor in a machine with fewer ports).
    EXPECT_EQ(OpenTerminalSetUp(port, "COM9:", SP_FLOW_XON_XOFF), 0);
    EXPECT_EQ(port.IsOpen(), 0);
    EXPECT_STREQ(port.PortName().Text(), "");
    ASSERT_EQ(recorder.Texts().size(), 1u);
    EXPECT_EQ(recorder.Texts()[0],
              std::string(SP_OPEN_FAILED_TEXT) + "COM9:\n" + SystemText(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(recorder.Captions()[0], "(null)");
    EXPECT_EQ(recorder.Buttons()[0], MB_OK_ONLY);
}

TEST(SerialPortWin, AFileThatIsNoPortOpensButShowsTheSetParamBoxAndIsClosed) {
    CMessageRecorder recorder;
    CTempFolder folder;
    const std::string path = folder / "not-a-port";
    WriteBytes(path, "x");
    CSerialPort port;
    EXPECT_EQ(OpenTerminalSetUp(port, path.c_str(), SP_FLOW_XON_XOFF), 0);
    EXPECT_EQ(port.IsOpen(), 0);
    ASSERT_EQ(recorder.Texts().size(), 1u);
    const std::string prefix = std::string(SP_SET_PARAM_FAILED_TEXT) + path + "\n";
    EXPECT_EQ(recorder.Texts()[0].substr(0, prefix.size()), prefix);
    // The handle was let go: the file can be removed at once.
    std::error_code failed;
    EXPECT_TRUE(std::filesystem::remove(path, failed)) << failed.message();
}

TEST(SerialPortWin, ReadAndSetTimeoutsRefuseWhatTheyCannotServe) {
    CSerialPort closed;
    char buffer[4] = {};
    EXPECT_EQ(closed.Read(buffer, 1), -1);
    SerialTimeouts timeouts;
    EXPECT_EQ(closed.SetTimeouts(&timeouts), 0);
    EXPECT_EQ(closed.SetTimeouts(nullptr), 0);
}

class SerialPortCom1 : public testing::Test {
  protected:
    void SetUp() override {
        if (!line_.Open())
            GTEST_SKIP() << line_.Reason();
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(line_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), 5000), 1);
    }
    const char* Name() const { return line_.PortName().Text(); }

    CMessageRecorder recorder_;
    CScannerLine line_;
};

TEST_F(SerialPortCom1, TheTerminalsSetUpIsWhatThePortKeeps) {
    CSerialPort port;
    ASSERT_EQ(OpenTerminalSetUp(port, Name(), SP_FLOW_XON_XOFF), 1);
    EXPECT_STREQ(port.PortName().Text(), Name());
    port.Close();
    const DCB dcb = StateOf(Name());
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_TRUE(dcb.fOutX);
    EXPECT_TRUE(dcb.fInX);
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_FALSE(dcb.fOutxDsrFlow);
    EXPECT_EQ(static_cast<unsigned char>(dcb.XonChar), SP_XON);
    EXPECT_EQ(static_cast<unsigned char>(dcb.XoffChar), SP_XOFF);
    EXPECT_TRUE(recorder_.Texts().empty());
}

TEST_F(SerialPortCom1, AFlowCodeOutsideTheTableLeavesTheFlowControlAsItWas) {
    for (const int before : {SP_FLOW_XON_XOFF, SP_FLOW_NONE}) {
        CSerialPort port;
        ASSERT_EQ(OpenTerminalSetUp(port, Name(), before), 1);
        ASSERT_EQ(OpenTerminalSetUp(port, Name(), 9), 1) << "opening again closes first";
        port.Close();
        const DCB dcb = StateOf(Name());
        EXPECT_EQ(dcb.fOutX != 0, before == SP_FLOW_XON_XOFF) << before;
        EXPECT_EQ(dcb.fInX != 0, before == SP_FLOW_XON_XOFF) << before;
    }
}

TEST_F(SerialPortCom1, APortHeldOpenIsRefusedToASecondOpenerUntilTheFirstLetsGo) {
    CSerialPort first;
    CSerialPort second;
    ASSERT_EQ(OpenTerminalSetUp(first, Name(), SP_FLOW_NONE), 1);
    const int again = OpenTerminalSetUp(second, Name(), SP_FLOW_NONE);
    if (again == 1 && UnderWine())
        GTEST_SKIP() << "Wine 8 gives a serial device to a second opener although the first "
                        "holds it without sharing";
    EXPECT_EQ(again, 0);
    EXPECT_EQ(second.IsOpen(), 0);
    ASSERT_EQ(recorder_.Texts().size(), 1u);
    // Windows refuses a held port as access denied; Wine as a sharing violation.
    const std::string leading = std::string(SP_OPEN_FAILED_TEXT) + Name() + "\n";
    const std::string text = recorder_.Texts()[0];
    EXPECT_TRUE(text == leading + SystemText(ERROR_ACCESS_DENIED) ||
                text == leading + SystemText(ERROR_SHARING_VIOLATION))
        << text;
    first.Close();
    EXPECT_EQ(OpenTerminalSetUp(second, Name(), SP_FLOW_NONE), 1);
    EXPECT_EQ(recorder_.Texts().size(), 1u);
}

TEST_F(SerialPortCom1, ReadRefusesWithMinusOneWhatItCannotServe) {
    CSerialPort port;
    ASSERT_EQ(OpenTerminalSetUp(port, Name(), SP_FLOW_NONE, 1), 1);
    char buffer[8] = {};
    EXPECT_EQ(port.Read(buffer, 1), -1) << "opened for overlapped I/O";
    ASSERT_EQ(OpenTerminalSetUp(port, Name(), SP_FLOW_NONE), 1);
    EXPECT_EQ(port.Read(nullptr, 1), -1);
    EXPECT_EQ(port.Read(buffer, -1), -1);
    EXPECT_EQ(port.SetTimeouts(nullptr), 0);
    const SerialTimeouts timeouts{10, 10, 10, 10, 10};
    EXPECT_EQ(port.SetTimeouts(&timeouts), 1);
}

TEST_F(SerialPortCom1, ReadKeepsToItsTimeOutsAndEndsTheBytesWithAZero) {
    const uint32_t kMax = SP_TIMEOUT_MAX;
    const struct {
        const char* name;
        SerialTimeouts timeouts;
        std::string sent;
        int count;
        int result;
        int64_t atLeastMs;  // a lower bound only: the read waited out its time-out
    } cases[] = {
        {"one byte, nothing comes: 10 x 1 + 10 ms", {10, 10, 10, 10, 10}, "", 1, 0, 15},
        {"at once, nothing waiting", {kMax, 0, 0, 0, 0}, "", 4, 0, 0},
        {"first byte within 2 s, three sent", {kMax, kMax, 2000, 0, 0}, "abc", 1, 1, 0},
        {"total of 2 s, two sent", {0, 0, 2000, 0, 0}, "ab", 2, 2, 0},
    };
    for (const auto& c : cases) {
        CSerialPort port;
        ASSERT_EQ(OpenTerminalSetUp(port, Name(), SP_FLOW_NONE), 1) << c.name;
        ASSERT_EQ(port.SetTimeouts(&c.timeouts), 1) << c.name;
        if (!c.sent.empty())
            Send(c.sent);
        char buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), '#');
        const Clock::time_point start = Clock::now();
        ASSERT_EQ(port.Read(buffer, c.count), c.result) << c.name;
        EXPECT_GE(MillisecondsSince(start), c.atLeastMs) << c.name;
        EXPECT_EQ(std::string(buffer, c.result), c.sent.substr(0, c.result)) << c.name;
        EXPECT_EQ(buffer[c.result], 0) << c.name;
        // What is left over goes before the next case.
        const SerialTimeouts drain{0, 0, 200, 0, 0};
        port.SetTimeouts(&drain);
        for (int read = 0; read < 100 && port.Read(buffer, 8) > 0; ++read) {
        }
    }
}

TEST_F(SerialPortCom1, EveryByteValueArrivesUnchangedWithoutFlowControl) {
    CSerialPort port;
    ASSERT_EQ(OpenTerminalSetUp(port, Name(), SP_FLOW_NONE), 1);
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
