// The line set-up of a serial port (baud rate, byte size, parity, stop bits, flow control)
// translated into a termios record, and the device name of a port. Pure functions on
// values: no system call, no shared state, callable from any thread.
// The Linux side of CSerialPort applies the result to its device; tests check the
// translation directly, since a pseudo-terminal does not keep every bit (it forces 8 data
// bits and no parity).
#pragma once

#include <termios.h>

#include <cstdint>

#include "foundation/byte_string.h"
#include "foundation/serial_port.h"

// Changes line in place: the port becomes a binary line (no echo, no line editing, no
// signals, no byte conversion in either direction, reads return what has arrived), then
// takes the baud rate, byte size and the three codes. A parity, stop-bits or flow code
// outside its table leaves that part of line as it was.
// Returns 1, or 0 with line unchanged when Linux has no setting for the baud rate or the
// byte size (only 5 to 8 data bits exist).
int ApplySerialLine(termios& line, uint32_t baudRate, int parity, int byteSize, int stopBits,
                    int flow);

// The termios speed constant for a baud rate; 0 (B0) when Linux has none for it.
speed_t SerialSpeedFor(uint32_t baudRate);

// The device that a port name stands for: "COMn:" (n from 1, letters in any case, colon
// optional) is /dev/ttyS(n-1); a name that starts with "/" is a device path and is kept.
// Returns 1 with path filled, or 0 with path empty for any other name (a relative name
// could reach any file beside the program, so it is refused rather than opened).
int SerialDevicePath(const CByteString& name, CByteString& path);
