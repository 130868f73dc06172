// Windows only: the COM API's results and the system's texts, on COM1: with a
// pseudo-terminal behind it (scripts/test-windows) and on names that are no port. The
// cases of every platform are in serial_port_test.cpp.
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

class SerialPortCom1 : public testing::Test {
  protected:
    void SetUp() override {
        if (!line_.Open())
            GTEST_SKIP() << line_.Reason();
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

}  // namespace
