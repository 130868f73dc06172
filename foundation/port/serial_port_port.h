// What CSerialPort needs from the system: open a port exclusively, set its line up, give it
// time-outs, read from it and close it, each failure as the system's error number. One
// implementation per platform (port/posix over termios, port/win over the COM API); only
// the foundation includes this. No state of its own: one port per thread at a time.
#pragma once

#include <cstdint>

#include "foundation/byte_string.h"
#include "foundation/serial_port.h"

namespace port {

// The value of a port that is not open.
constexpr intptr_t kNoSerialPort = -1;

// Opens the port that name stands for, for reading and writing and held exclusively, for
// overlapped I/O when overlapped is nonzero. The port, or kNoSerialPort with *error the
// system's number.
intptr_t SerialOpen(const CByteString& name, int overlapped, int* error);
// Sets the line up: baud rate, byte size and the codes of serial_port.h, a code outside
// its table leaving that part as it was. 1, or 0 with *error the system's number (0 when
// the system gave none).
int SerialSetLine(intptr_t port, uint32_t baudRate, int parity, int byteSize, int stopBits,
                  int flow, int* error);
// 1 when the port takes the time-outs (Linux applies them itself, in SerialRead).
int SerialSetTimeouts(intptr_t port, const SerialTimeouts& timeouts);
// Reads up to count bytes (count >= 0, buffer with room for them) under timeouts, the
// ones the port took last. The count read, or -1 when the device fails. *gone becomes 1
// when the read found the device gone.
int SerialRead(intptr_t port, const SerialTimeouts& timeouts, char* buffer, int count, int* gone);
// Closes the port; never retried and never failing for the caller.
void SerialClose(intptr_t port);
// What the failure box shows of error: the system's text for it.
CByteString SerialErrorText(int error);
// What the failure box shows after the port's name: on Linux the device that a "COMn:"
// name stands for; nothing on Windows.
void AppendDeviceNote(const CByteString& name, CByteString& text);

}  // namespace port
