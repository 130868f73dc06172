// CSerialPort: a serial port opened by its name with a line set-up, read synchronously
// under millisecond time-outs, and closed. A failure to open or configure the port is shown
// at once through ReportMessage (foundation/message_report.h). Termios on Linux, the COM
// API on Windows (port/<platform>/serial_port.cpp); the results are the same on both.
// No lock: one thread at a time uses a port (the reader opens it before its worker starts
// and closes it after the worker stopped; in between only the worker uses it).
#pragma once

#include <cstdint>

#include "foundation/byte_string.h"

// Parity codes.
enum {
    SP_PARITY_EVEN = 0,
    SP_PARITY_MARK = 1,
    SP_PARITY_NONE = 2,
    SP_PARITY_ODD = 3,
    SP_PARITY_SPACE = 4
};
// Stop-bits codes.
enum { SP_STOP_ONE = 0, SP_STOP_ONE5 = 1, SP_STOP_TWO = 2 };
// Flow codes.
enum {
    SP_FLOW_NONE = 0,
    SP_FLOW_RTS_CTS = 1,
    SP_FLOW_DTR_CTS = 2,
    SP_FLOW_RTS_DSR = 3,
    SP_FLOW_DTR_DSR = 4,
    SP_FLOW_XON_XOFF = 5
};

// The flow-control characters of flow code 5, and the fill levels of the input buffer at
// which the driver sends them (Windows only: Linux's tty layer chooses its own).
constexpr unsigned char SP_XON = 0x11;
constexpr unsigned char SP_XOFF = 0x13;
constexpr uint16_t SP_XON_XOFF_LIMIT = 100;

// The five time-outs of a port, in milliseconds, with the original platform's meaning:
// readInterval is the longest silence between two bytes once the first has come;
// a read ends after readTotalMultiplier * count + readTotalConstant in all (no total limit
// when both are 0). readInterval SP_TIMEOUT_MAX with both totals 0 returns at once with
// what has arrived; readInterval and readTotalMultiplier SP_TIMEOUT_MAX with a constant
// between them waits up to the constant for the first byte and returns as soon as one
// has come. All zero: a read waits until count bytes have come. The write time-outs are
// kept for the port's owner; this port does not write.
constexpr uint32_t SP_TIMEOUT_MAX = 0xFFFFFFFFu;

struct SerialTimeouts {
    uint32_t readInterval = 0;
    uint32_t readTotalMultiplier = 0;
    uint32_t readTotalConstant = 0;
    uint32_t writeTotalMultiplier = 0;
    uint32_t writeTotalConstant = 0;
};

// Leading texts of the two failure boxes; the device name, "\n" and the system's error
// text follow.
constexpr const char* SP_OPEN_FAILED_TEXT = "SERIAL: Failed to open up the comms port - ";
constexpr const char* SP_SET_PARAM_FAILED_TEXT = "SERIAL: Err Set Param - ";

class CSerialPort {
  public:
    CSerialPort() = default;
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Closes a port that was open, then opens name for reading and writing, held
    // exclusively (a second opener, here or in another program, is refused), and sets the
    // line up. On Linux name is "COMn:" or a device path (see SerialDevicePath); on Windows
    // it goes to the system unchanged ("COM1:", "\\.\COM10").
    // Returns 1 when open and set up. 0 after a box: SP_OPEN_FAILED_TEXT when the device
    // cannot be opened or is held, SP_SET_PARAM_FAILED_TEXT when it is no serial line or
    // refuses the set-up (a baud rate or byte size the system lacks); the port is then
    // closed.
    int Open(const CByteString& name, uint32_t baudRate, int parity, int byteSize, int stopBits,
             int flow, int overlapped);
    // Open without any box: for opening a device again after it went away, where a failure
    // only means it is not back yet and is tried again later. Same results as Open.
    int OpenQuietly(const CByteString& name, uint32_t baudRate, int parity, int byteSize,
                    int stopBits, int flow, int overlapped);
    // Empties the name and closes the device if one is open. Never fails.
    void Close();
    int IsOpen() const;
    // The name given to the Open that succeeded; empty when closed.
    const CByteString& PortName() const { return portName_; }

    // Reads up to count bytes within the time-outs into buffer, which needs count + 1
    // bytes: a zero byte is stored behind the bytes read. Returns the number read (0 when
    // none came in time, also from a line whose other side hung up, which then waits out
    // the time-outs like a silent line); -1 when the port is not open, buffer is null,
    // count is negative, the port was opened for overlapped I/O, or the device fails.
    // A read that finds the device gone also sets IsGone.
    int Read(char* buffer, int count);
    // 1 once a Read has found the device gone: hung up (a line whose other side closed,
    // a USB adapter unplugged) or failing as a removed device does. Nothing more will
    // come from this handle; the port stays open until its owner closes it, and a
    // device that comes back needs a new Open. 0 otherwise; Open and Close clear it.
    int IsGone() const { return gone_; }
    // 1 when the port is open, timeouts is not null and the system takes them (they apply
    // from the next Read); 0 otherwise.
    int SetTimeouts(const SerialTimeouts* timeouts);

  private:
    int OpenLine(const CByteString& name, uint32_t baudRate, int parity, int byteSize, int stopBits,
                 int flow, int overlapped, bool report);
    // Shows the box: leading text, name, "\n", the system's text for error (none when 0).
    static void ReportFailure(const char* leading, const CByteString& name, int error);

    intptr_t handle_ = -1;  // the descriptor or handle; -1 (port::kNoSerialPort) when closed
    int overlapped_ = 0;
    int gone_ = 0;
    CByteString portName_;
    SerialTimeouts timeouts_;
};
