// The serial port's own rules, the same on every platform: the failure boxes, the order of
// opening and setting up, and the reads that are refused before the system is asked.
// The system calls are in port/<platform>/serial_port.cpp.
#include "foundation/serial_port.h"

#include "foundation/message_report.h"
#include "foundation/port/serial_port_port.h"

CSerialPort::~CSerialPort() {
    Close();
}

// Builds the text in order: leading, the name, whatever note the platform layer adds for the
// device, a line break, then the system's text unless error is 0.
void CSerialPort::ReportFailure(const char* leading, const CByteString& name, int error) {
    CByteString text;
    text.AppendText(leading);
    text.Append(name.Text(), name.Length());
    port::AppendDeviceNote(name, text);
    text.AppendText("\n");
    if (error != 0)
        text.AppendString(port::SerialErrorText(error));
    // No caption of its own: the system shows its default one.
    ReportMessage(text.Text(), nullptr, MB_OK_ONLY);
}

int CSerialPort::Open(const CByteString& name, uint32_t baudRate, int parity, int byteSize,
                      int stopBits, int flow, int overlapped) {
    return OpenLine(name, baudRate, parity, byteSize, stopBits, flow, overlapped, true);
}

int CSerialPort::OpenQuietly(const CByteString& name, uint32_t baudRate, int parity, int byteSize,
                             int stopBits, int flow, int overlapped) {
    return OpenLine(name, baudRate, parity, byteSize, stopBits, flow, overlapped, false);
}

// Shared by Open and OpenQuietly, which differ only in report. The old port is closed first, so a
// failed call leaves nothing open, even if a port was open before.
int CSerialPort::OpenLine(const CByteString& name, uint32_t baudRate, int parity, int byteSize,
                          int stopBits, int flow, int overlapped, bool report) {
    Close();
    int error = 0;
    const intptr_t handle = port::SerialOpen(name, overlapped, &error);
    if (handle == port::kNoSerialPort) {
        if (report)
            ReportFailure(SP_OPEN_FAILED_TEXT, name, error);
        return 0;
    }
    // Stored before the line is set up, so that the Close on the failure path below finds the
    // handle and releases it.
    handle_ = handle;
    overlapped_ = overlapped;
    if (!port::SerialSetLine(handle_, baudRate, parity, byteSize, stopBits, flow, &error)) {
        if (report)
            ReportFailure(SP_SET_PARAM_FAILED_TEXT, name, error);
        Close();
        return 0;
    }
    // Recorded last, so PortName stays empty after a failed set-up.
    portName_.Clear();
    portName_.Append(name.Text(), name.Length());
    return 1;
}

// Resets the time-outs to zero as well, so they must be set again after each Open; until then a
// Read waits for all count bytes. The handle check makes a repeated Close harmless.
void CSerialPort::Close() {
    portName_.Clear();
    overlapped_ = 0;
    gone_ = 0;
    timeouts_ = SerialTimeouts{};
    if (handle_ != port::kNoSerialPort) {
        port::SerialClose(handle_);
        handle_ = port::kNoSerialPort;
    }
}

int CSerialPort::IsOpen() const {
    return handle_ != port::kNoSerialPort ? 1 : 0;
}

int CSerialPort::SetTimeouts(const SerialTimeouts* timeouts) {
    if (handle_ == port::kNoSerialPort || timeouts == nullptr)
        return 0;
    if (!port::SerialSetTimeouts(handle_, *timeouts))
        return 0;
    // Kept only once the system has accepted them, so after a refusal Read goes on with the
    // previous values.
    timeouts_ = *timeouts;
    return 1;
}

int CSerialPort::Read(char* buffer, int count) {
    if (handle_ == port::kNoSerialPort || buffer == nullptr || count < 0 || overlapped_)
        return -1;
    const int got = port::SerialRead(handle_, timeouts_, buffer, count, &gone_);
    if (got < 0)
        return -1;
    // The terminator lands at index got, which can equal count: a full read of 64 bytes writes
    // buffer[64], the 65th byte. A failed read returns earlier and stores no terminator.
    buffer[got] = 0;
    return got;
}
