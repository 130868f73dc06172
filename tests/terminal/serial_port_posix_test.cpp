// Linux only: the line set-up as termios records, errno texts, device paths, pseudo-terminals.
// The cases of every platform are in serial_port_test.cpp.
#include "foundation/serial_port.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/pseudo_terminal.h"
#include "foundation/port/posix/serial_line.h"
#include "tests/terminal/pty_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// ---- The line set-up, checked on the termios record itself (a pseudo-terminal keeps
// neither parity nor byte size, so these bits are only visible here). ----

constexpr tcflag_t kCflagBits = PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
constexpr tcflag_t kIflagBits = IXON | IXOFF | IXANY;
constexpr int kKeep = 9;  // a code outside every table

// The Set bits must be on afterwards and the Clear bits off. A bit named in neither must keep the
// value it had, so a row states the whole effect of its code.
struct LineCase {
    const char* name;
    int parity, stopBits, flow;
    tcflag_t cflagSet, cflagClear, iflagSet, iflagClear;
};

// Rows change one code and keep the other two. termios has a single bit for more than one stop
// bit, so codes 1 and 2 give the same result, and the three flow codes that use RTS or CTS share
// CRTSCTS.
const LineCase kLineCases[] = {
    {"even parity", 0, kKeep, kKeep, PARENB, PARODD | CMSPAR, 0, 0},
    {"mark parity", 1, kKeep, kKeep, PARENB | PARODD | CMSPAR, 0, 0, 0},
    {"no parity", 2, kKeep, kKeep, 0, PARENB | PARODD | CMSPAR, 0, 0},
    {"odd parity", 3, kKeep, kKeep, PARENB | PARODD, CMSPAR, 0, 0},
    {"space parity", 4, kKeep, kKeep, PARENB | CMSPAR, PARODD, 0, 0},
    {"one stop bit", kKeep, 0, kKeep, 0, CSTOPB, 0, 0},
    {"one and a half stop bits", kKeep, 1, kKeep, CSTOPB, 0, 0, 0},
    {"two stop bits", kKeep, 2, kKeep, CSTOPB, 0, 0, 0},
    {"no flow control", kKeep, kKeep, 0, 0, CRTSCTS, 0, IXON | IXOFF | IXANY},
    {"RTS/CTS", kKeep, kKeep, 1, CRTSCTS, 0, 0, IXON | IXOFF | IXANY},
    {"DTR/CTS", kKeep, kKeep, 2, CRTSCTS, 0, 0, IXON | IXOFF | IXANY},
    {"RTS/DSR", kKeep, kKeep, 3, CRTSCTS, 0, 0, IXON | IXOFF | IXANY},
    {"DTR/DSR", kKeep, kKeep, 4, 0, CRTSCTS, 0, IXON | IXOFF | IXANY},
    {"XON/XOFF", kKeep, kKeep, 5, 0, CRTSCTS, IXON | IXOFF, IXANY},
    {"codes outside the tables", kKeep, kKeep, kKeep, 0, 0, 0, 0},
};

TEST(SerialLine, EachCodeSetsItsPartOfTheLineAndOtherCodesLeaveItAsItWas) {
    for (const LineCase& c : kLineCases) {
        // From every bit cleared and from every bit set, so "kept" cannot pass by chance.
        for (const bool startSet : {false, true}) {
            termios line{};
            line.c_cflag = CS8 | (startSet ? kCflagBits : 0);
            line.c_iflag = startSet ? kIflagBits : 0;
            // Marker values that differ from the real XON and XOFF characters, so that a write to
            // either shows.
            line.c_cc[VSTART] = 1;
            line.c_cc[VSTOP] = 2;
            const termios before = line;
            // A code outside the tables is no error: the call still returns 1 and leaves that part
            // of the line alone.
            ASSERT_EQ(ApplySerialLine(line, 9600, c.parity, 8, c.stopBits, c.flow), 1) << c.name;
            // What the row leaves untouched. For "no flow control" it is PARENB, PARODD, CMSPAR
            // and CSTOPB, since CRTSCTS is the one control bit that row clears.
            const tcflag_t cKept = kCflagBits & ~(c.cflagSet | c.cflagClear);
            const tcflag_t iKept = kIflagBits & ~(c.iflagSet | c.iflagClear);
            // The whole mask is compared, not just tested for being non-zero: mark parity needs
            // its three bits together, and one missing would make it another parity.
            EXPECT_EQ(line.c_cflag & c.cflagSet, c.cflagSet) << c.name;
            EXPECT_EQ(line.c_cflag & c.cflagClear, 0u) << c.name;
            EXPECT_EQ(line.c_cflag & cKept, before.c_cflag & cKept) << c.name;
            EXPECT_EQ(line.c_iflag & c.iflagSet, c.iflagSet) << c.name;
            EXPECT_EQ(line.c_iflag & c.iflagClear, 0u) << c.name;
            EXPECT_EQ(line.c_iflag & iKept, before.c_iflag & iKept) << c.name;
            const bool xonXoff = c.flow == 5;
            // 0x11 and 0x13 are the ASCII control characters for XON and XOFF. They are written
            // for flow code 5 alone; the other codes must leave the markers 1 and 2.
            EXPECT_EQ(line.c_cc[VSTART], xonXoff ? 0x11 : 1) << c.name;
            EXPECT_EQ(line.c_cc[VSTOP], xonXoff ? 0x13 : 2) << c.name;
        }
    }
}

TEST(SerialLine, RatesAndSizesWithoutALinuxSettingAreRefusedAndTheRestApplied) {
    struct Case {
        uint32_t baud;
        int byteSize;
        int result;
        speed_t speed;
        tcflag_t size;
    };
    // termios names its speeds by constants and has none for 14400 or 56000, while its zero speed
    // means hanging up; bytes have 5 to 8 bits. A value outside these is refused and not rounded
    // to a near one.
    const Case cases[] = {
        {9600, 8, 1, B9600, CS8}, {115200, 7, 1, B115200, CS7},
        {50, 5, 1, B50, CS5},     {19200, 6, 1, B19200, CS6},
        {14400, 8, 0, 0, 0},      {56000, 8, 0, 0, 0},
        {0, 8, 0, 0, 0},          {9600, 4, 0, 0, 0},
        {9600, 9, 0, 0, 0},
    };
    for (const Case& c : cases) {
        termios line{};
        // Parity and line editing start switched on. The call asks for no parity, so a record that
        // was partly changed before a refusal would show it.
        line.c_cflag = CS8 | PARENB;
        line.c_lflag = ICANON | ECHO;
        const termios before = line;
        EXPECT_EQ(ApplySerialLine(line, c.baud, 2, c.byteSize, 0, 5), c.result) << c.baud;
        if (c.result == 1) {
            EXPECT_EQ(cfgetispeed(&line), c.speed) << c.baud;
            EXPECT_EQ(cfgetospeed(&line), c.speed) << c.baud;
            EXPECT_EQ(line.c_cflag & CSIZE, c.size) << c.baud;
        } else {
            // A refusal must leave these flags as they were, so the caller does not end up with a
            // half-made set-up.
            EXPECT_EQ(line.c_cflag, before.c_cflag) << c.baud << " " << c.byteSize;
            EXPECT_EQ(line.c_lflag, before.c_lflag) << c.baud << " " << c.byteSize;
        }
    }
}

TEST(SerialLine, PortNamesStandForTheirLinuxDevices) {
    const struct {
        const char* name;
        const char* path;  // null: refused
    } cases[] = {
        {"COM1:", "/dev/ttyS0"},
        {"com2", "/dev/ttyS1"},
        {"Com10:", "/dev/ttyS9"},
        {"COM127:", "/dev/ttyS126"},
        {"/dev/ttyACM0", "/dev/ttyACM0"},
        {"COM0:", nullptr},
        {"COM-1:", nullptr},
        {"COM:", nullptr},
        {"COM01:", nullptr},
        {"COM1x:", nullptr},
        {"COM1000:", nullptr},
        {"ttyS0", nullptr},
        {"../dev/ttyS0", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // The old content shows that a refused name empties the path, so a caller cannot open a
        // device left over from an earlier call.
        CByteString path("stale");
        EXPECT_EQ(SerialDevicePath(CByteString(c.name), path), c.path != nullptr ? 1 : 0) << c.name;
        EXPECT_STREQ(path.Text(), c.path != nullptr ? c.path : "") << c.name;
    }
}

// ---- The port on a real pseudo-terminal. ----

class SerialPortTest : public testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test's body from running, so the tests can count on an
    // open pseudo-terminal.
    void SetUp() override { ASSERT_EQ(pty_.Open(), 1); }

    // Returns the result instead of checking it, because some tests expect the open to be refused.
    int OpenTerminalSetUp(CSerialPort& port, int overlapped = 0) {
        return port.Open(pty_.SerialPath(), 9600, SP_PARITY_NONE, 8, SP_STOP_ONE, SP_FLOW_NONE,
                         overlapped);
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(pty_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), 5000), 1);
        ASSERT_TRUE(WaitUntil([&] { return pty_.PendingInput() >= int(bytes.size()); }));
    }

    // Declared first, the recorder is in place before the pseudo-terminal is made and goes after
    // it, so a box shown by a port within a test lands here.
    CMessageRecorder recorder_;
    CPseudoTerminal pty_;
};

TEST_F(SerialPortTest, AFailedOpenShowsOneBoxWithTheDeviceNameAndTheSystemText) {
    const std::string pty = pty_.SerialPath().Text();
    // The first three cases fail at opening, the last three at the set-up. A COM name is shown
    // with the device it stands for, /dev/null opens but is no terminal, and the pseudo-terminal
    // is given a speed or a byte size that is refused.
    const struct {
        std::string name;
        uint32_t baud;
        int byteSize;
        std::string text;
    } cases[] = {
        {"/dev/tarvex-missing-tty", 9600, 8,
         "SERIAL: Failed to open up the comms port - /dev/tarvex-missing-tty\n"
         "No such file or directory"},
        {"COM200:", 9600, 8,
         "SERIAL: Failed to open up the comms port - COM200: (/dev/ttyS199)\n"
         "No such file or directory"},
        {"tty0", 9600, 8,
         "SERIAL: Failed to open up the comms port - tty0\nNo such file or directory"},
        {"/dev/null", 9600, 8, "SERIAL: Err Set Param - /dev/null\nInappropriate ioctl for device"},
        {pty, 14400, 8, "SERIAL: Err Set Param - " + pty + "\nInvalid argument"},
        {pty, 9600, 4, "SERIAL: Err Set Param - " + pty + "\nInvalid argument"},
    };
    // The recorder collects over the whole test, so the total must grow by exactly one with each
    // case.
    size_t boxes = 0;
    for (const auto& c : cases) {
        CSerialPort port;
        EXPECT_EQ(port.Open(CByteString(c.name.c_str()), c.baud, 2, c.byteSize, 0, 5, 0), 0)
            << c.name;
        // A device that opened but could not be set up has to be let go again. The last two cases
        // depend on it: they use the same pseudo-terminal one after the other.
        EXPECT_EQ(port.IsOpen(), 0) << c.name;
        EXPECT_STREQ(port.PortName().Text(), "") << c.name;
        ++boxes;
        const auto texts = recorder_.Texts();
        ASSERT_EQ(texts.size(), boxes) << c.name;
        EXPECT_EQ(texts.back(), c.text);
        // The recorder writes "(null)" for a missing caption, so this checks that none was passed.
        EXPECT_EQ(recorder_.Captions().back(), "(null)");
        EXPECT_EQ(recorder_.Buttons().back(), MB_OK_ONLY);
    }
}

// A held port refused to a second opener: tests/terminal/serial_port_test.cpp.
TEST_F(SerialPortTest, OpeningAnotherDeviceLetsGoOfTheOneHeld) {
    CPseudoTerminal other;
    ASSERT_EQ(other.Open(), 1);
    CSerialPort first;
    CSerialPort second;
    ASSERT_EQ(OpenTerminalSetUp(first), 1);
    // The first port holds the device, so the second is refused, and that is the one box counted
    // at the end.
    EXPECT_EQ(OpenTerminalSetUp(second), 0);
    // Open on a port that is already open gives up its old device; the second port getting that
    // device afterwards is the proof.
    ASSERT_EQ(first.Open(other.SerialPath(), 9600, 2, 8, 0, 0, 0), 1);
    EXPECT_STREQ(first.PortName().Text(), other.SerialPath().Text());
    EXPECT_EQ(OpenTerminalSetUp(second), 1);
    EXPECT_EQ(recorder_.Texts().size(), 1u) << "only the refusal while held had a box";
}
TEST_F(SerialPortTest, TheTerminalsSetUpIsReadBackFromTheLine) {
    CSerialPort port;
    ASSERT_EQ(
        port.Open(pty_.SerialPath(), 9600, SP_PARITY_NONE, 8, SP_STOP_ONE, SP_FLOW_XON_XOFF, 0), 1);
    termios line{};
    // The settings belong to the device and not to a descriptor, so the fixture's own handle reads
    // what the port has set through another one.
    ASSERT_EQ(tcgetattr(pty_.SerialSide(), &line), 0);
    EXPECT_EQ(cfgetispeed(&line), B9600);
    EXPECT_EQ(cfgetospeed(&line), B9600);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    EXPECT_EQ(line.c_cc[VSTART], 0x11);
    EXPECT_EQ(line.c_cc[VSTOP], 0x13);
    // A binary line: no editing, echo, signals or byte conversion.
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // Any of these would change data on the way in: a scanner's closing CR could become LF or
    // vanish, and the eighth bit would be lost.
    EXPECT_EQ(line.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
}

TEST_F(SerialPortTest, CodesOutsideTheTablesLeaveTheLineAsItWas) {
    termios line{};
    ASSERT_EQ(tcgetattr(pty_.SerialSide(), &line), 0);
    // Set before the port opens, so there is something to keep. PARENB is left out because a
    // pseudo-terminal does not hold it.
    line.c_cflag |= PARODD | CMSPAR | CSTOPB | CRTSCTS;
    line.c_iflag |= IXON;
    ASSERT_EQ(tcsetattr(pty_.SerialSide(), TCSANOW, &line), 0);
    CSerialPort port;
    // Speed and byte size are valid while the three codes are not, so the open must succeed and
    // change the line except for those parts.
    ASSERT_EQ(port.Open(pty_.SerialPath(), 9600, 9, 8, 9, 9, 0), 1);
    termios after{};
    ASSERT_EQ(tcgetattr(pty_.SerialSide(), &after), 0);
    EXPECT_EQ(after.c_cflag & (PARODD | CMSPAR | CSTOPB | CRTSCTS),
              static_cast<tcflag_t>(PARODD | CMSPAR | CSTOPB | CRTSCTS));
    EXPECT_EQ(after.c_iflag & IXON, static_cast<tcflag_t>(IXON));
}

TEST_F(SerialPortTest, AHungUpLineReadsAsASilentLineEveryTimeAndIsReportedGone) {
    CSerialPort port;
    ASSERT_EQ(OpenTerminalSetUp(port), 1);
    // A one-byte read under these limits adds up to 20 ms, 10 for the byte and 10 as a constant,
    // which is the least time checked below.
    const SerialTimeouts timeouts{10, 10, 10, 10, 10};
    ASSERT_EQ(port.SetTimeouts(&timeouts), 1);
    pty_.HangUp();
    // Repeated because the loss must be reported by each read, not just by the one that first
    // meets it.
    for (int read = 0; read < 3; ++read) {
        char buffer[2] = {'#', '#'};
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(port.Read(buffer, 1), 0);
        // Waited out like silence, so a polling reader cannot spin on a dead line.
        EXPECT_GE(MillisecondsSince(start), 20);
        // The buffer was filled with '#', so a zero here shows that the read wrote an end mark
        // even though no byte came.
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(port.IsGone(), 1);
    }
    // A lost line still counts as open until the owner closes it; Close also clears the mark of
    // the loss.
    EXPECT_EQ(port.IsOpen(), 1);
    port.Close();
    EXPECT_EQ(port.IsGone(), 0);
}

TEST_F(SerialPortTest, OnlyAHungUpLineIsGoneWhateverTheTimeOuts) {
    // As the first limit with zeros after it, this value makes a read return at once. In the first
    // two places with a constant behind them, it makes the read wait that long for a first byte.
    const uint32_t kMax = SP_TIMEOUT_MAX;
    const struct {
        const char* name;
        SerialTimeouts timeouts;
        bool hangUp;
    } cases[] = {
        {"the reader's 10 ms, silent", {10, 10, 10, 10, 10}, false},
        {"the reader's 10 ms, hung up", {10, 10, 10, 10, 10}, true},
        {"at once, silent", {kMax, 0, 0, 0, 0}, false},
        {"at once, hung up", {kMax, 0, 0, 0, 0}, true},
        {"first byte within 30 ms, silent", {kMax, kMax, 30, 0, 0}, false},
        {"first byte within 30 ms, hung up", {kMax, kMax, 30, 0, 0}, true},
        // Without any limit a silent line would wait for ever; a hung-up one ends at once.
        {"no time-outs, hung up", {0, 0, 0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        // Each case has a pseudo-terminal of its own, since one that was hung up cannot serve the
        // next case.
        CPseudoTerminal pty;
        ASSERT_EQ(pty.Open(), 1) << c.name;
        CSerialPort port;
        ASSERT_EQ(
            port.Open(pty.SerialPath(), 9600, SP_PARITY_NONE, 8, SP_STOP_ONE, SP_FLOW_NONE, 0), 1)
            << c.name;
        ASSERT_EQ(port.SetTimeouts(&c.timeouts), 1) << c.name;
        if (c.hangUp)
            pty.HangUp();
        char buffer[8];
        // A silent and a hung-up line both give 0 bytes, so IsGone is the one way for a caller to
        // tell them apart.
        EXPECT_EQ(port.Read(buffer, 4), 0) << c.name;
        EXPECT_EQ(port.IsGone(), c.hangUp ? 1 : 0) << c.name;
    }
}

TEST_F(SerialPortTest, AByteThatComesWhileAReadWaitsEndsTheWait) {
    // A raw line reads 0 while silent, as a hung-up one does; the read must keep waiting
    // for the byte instead of sleeping through it.
    CSerialPort port;
    ASSERT_EQ(OpenTerminalSetUp(port), 1);
    // Five seconds is far more than the 50 ms delay of the writer, so the byte and not the
    // time-out should end the read.
    const SerialTimeouts timeouts{0, 0, 5000, 0, 0};
    ASSERT_EQ(port.SetTimeouts(&timeouts), 1);
    std::thread late([&] {
        // The delay gives the read time to start waiting; a byte already there would be returned
        // without any wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pty_.Write("k", 1, 5000);
    });
    char buffer[2] = {};
    // Kept non-fatal on purpose of the join below: leaving the test with the thread still joinable
    // would terminate the whole program.
    EXPECT_EQ(port.Read(buffer, 1), 1);
    late.join();
    EXPECT_EQ(buffer[0], 'k');
    EXPECT_EQ(port.IsGone(), 0);
}

TEST_F(SerialPortTest, OpenQuietlyFailsWithoutABoxAndOpensLikeOpen) {
    CSerialPort port;
    // One name for each way to fail: a missing device, a device that is no terminal, and a name
    // that stands for no device.
    const char* const failing[] = {"/dev/tarvex-missing-tty", "/dev/null", "tty0"};
    for (const char* name : failing) {
        EXPECT_EQ(port.OpenQuietly(CByteString(name), 9600, SP_PARITY_NONE, 8, SP_STOP_ONE,
                                   SP_FLOW_XON_XOFF, 0),
                  0)
            << name;
        EXPECT_EQ(port.IsOpen(), 0) << name;
    }
    // Checked before the successful open, so an empty list speaks for the three failures alone.
    EXPECT_TRUE(recorder_.Texts().empty());
    // The same port object is used again, which shows that the failed attempts left nothing behind
    // that blocks a later open.
    ASSERT_EQ(port.OpenQuietly(pty_.SerialPath(), 9600, SP_PARITY_NONE, 8, SP_STOP_ONE,
                               SP_FLOW_XON_XOFF, 0),
              1);
    EXPECT_STREQ(port.PortName().Text(), pty_.SerialPath().Text());
    termios line{};
    // Read through the fixture's handle, to show that the quiet way sets up the line as Open does
    // and does not merely open the device.
    ASSERT_EQ(tcgetattr(pty_.SerialSide(), &line), 0);
    EXPECT_EQ(cfgetispeed(&line), B9600);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
}

}  // namespace
