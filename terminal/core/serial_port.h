// CSerialPort: a serial device opened by its port name with a line set-up, read
// synchronously under millisecond time-outs, and closed. A failure to open or configure the
// port is shown at once through ReportMessage (foundation/message_report.h).
// No lock: one thread at a time uses a port (the reader opens it before its worker starts
// and closes it after the worker stopped; in between only the worker uses it).
#pragma once

#include <cstdint>

#include "foundation/byte_string.h"
#include "terminal/core/serial_line.h"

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

    // Closes a port that was open, then opens name ("COMn:" or a device path, see
    // SerialDevicePath) for reading and writing, held exclusively (a second opener, here
    // or in another program that locks the device, is refused), and sets the line up.
    // Returns 1 when open and set up. 0 after a box: SP_OPEN_FAILED_TEXT when the device
    // cannot be opened or is held, SP_SET_PARAM_FAILED_TEXT when it is no serial line or
    // refuses the set-up (a baud rate or byte size Linux lacks); the port is then closed.
    int Open(const CByteString& name, uint32_t baudRate, int parity, int byteSize, int stopBits,
             int flow, int overlapped);
    // Open without any box: for opening a device again after it went away, where a failure
    // only means it is not back yet and is tried again later. Same results as Open.
    int OpenQuietly(const CByteString& name, uint32_t baudRate, int parity, int byteSize,
                    int stopBits, int flow, int overlapped);
    // Empties the name and closes the device if one is open. Never fails.
    void Close();
    int IsOpen() const { return fd_ >= 0 ? 1 : 0; }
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
    // a USB adapter unplugged) or failing with EIO, ENODEV or ENXIO. Nothing more will
    // come from this descriptor; the port stays open until its owner closes it, and a
    // device that comes back needs a new Open. 0 otherwise; Open and Close clear it.
    int IsGone() const { return gone_; }
    // 1 when the port is open and timeouts is not null (they apply from the next Read);
    // 0 otherwise.
    int SetTimeouts(const SerialTimeouts* timeouts);

  private:
    int OpenLine(const CByteString& name, uint32_t baudRate, int parity, int byteSize, int stopBits,
                 int flow, int overlapped, bool report);
    // Shows the box: leading text, portName, "\n", the text for error (none when 0).
    static void ReportFailure(const char* leading, const CByteString& name, int error);
    // Waits up to milliseconds (negative: without limit) for input or a hang-up.
    // 1 readable, 2 hung up or failed (input may still be waiting), 0 time-out, -1 failure.
    int WaitReadable(int milliseconds) const;
    // The two halves of a Read. TakeArrived reads what has arrived into up to room bytes
    // without waiting: the count (0 when nothing is waiting), or -1 when the device fails
    // (setting gone_ when it is unplugged). AwaitInput waits up to milliseconds (-1: without
    // limit) for more: 1 to take again, 0 when the read is over (the wait is used up, or a
    // hang-up seen before proved the device gone), -1 when the wait fails.
    int TakeArrived(char* into, int room);
    int AwaitInput(int milliseconds, bool& hangUpSeen);

    int fd_ = -1;
    int overlapped_ = 0;
    int gone_ = 0;
    CByteString portName_;
    SerialTimeouts timeouts_;
};
