// The terminal's settings, read once at start-up from the section "Tarvex_Data" of the
// settings file beside the executable: the defaults are added and the file saved at every
// start, then the values are read and the store discarded. Dialog thread only.
#pragma once

#include <cstdint>

#include "foundation/byte_string.h"

constexpr const char* TS_KEY_SERVER_IP = "SERVER_IP";
constexpr const char* TS_KEY_SERVER_PORT = "SERVER_PORT";
constexpr const char* TS_KEY_DEVICE_ID = "DEVICE_ID";
// Read when present, never added as a default: the scanner's device path.
constexpr const char* TS_KEY_SERIAL_PORT = "SERIAL_PORT";
// Read when present, never added as a default: a number; anything but 0 puts the row
// header (quantity, time and date of the scan) before each barcode (row_header.h).
constexpr const char* TS_KEY_ROW_HEADER = "ROW_HEADER";

constexpr const char* TS_DEFAULT_SERVER_IP = "localhost";
constexpr const char* TS_DEFAULT_SERVER_PORT = "5050";
constexpr int TS_DEFAULT_DEVICE_ID = 0;

struct STerminalSettings {
    CByteString serverAddress;   // SERVER_IP as text
    uint16_t serverPort = 0;     // SERVER_PORT when it is a port (ReadPortText), else 0
    int serverPortValid = 0;     // 1 when SERVER_PORT is a port from 1 to 65535
    CByteString serverPortText;  // SERVER_PORT as the file writes it ("0" without a file)
    int16_t deviceId = 0;        // DEVICE_ID, low 16 bits of its number, signed
    CByteString serialPort;      // SERIAL_PORT; empty when the key is absent
    int rowHeader = 0;           // ROW_HEADER: 1 when present and not 0
};

// Opens the section, adds the three defaults that are missing, saves, and reads the keys
// into settings (replacing what it held). Returns 1 when the section's file was opened,
// after waiting a few seconds for a file that another program holds (one line on standard
// error says so). 0 when it could not be (folder not creatable, file still held), with one
// line on standard error naming the file and why: nothing is added or written, and every
// key reads as the integer 0, so the address text is "0", the port and the device 0, and
// there is no serial port setting. A failed Save is not reported: the values read are
// those in memory either way.
int ReadTerminalSettings(STerminalSettings& settings);
