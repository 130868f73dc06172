// The serial port over the COM API: CreateFileA of the port's name without sharing, the
// line set-up as the port's DCB (GetCommState, SetCommState), the time-outs as its
// COMMTIMEOUTS, ReadFile, CloseHandle; error texts from FormatMessageA.
#include "foundation/port/serial_port_port.h"

#include <windows.h>

namespace {

HANDLE AsHandle(intptr_t port) {
    return reinterpret_cast<HANDLE>(port);
}

void ApplyParity(DCB& dcb, int parity) {
    switch (parity) {
        case SP_PARITY_EVEN:
            dcb.Parity = EVENPARITY;
            break;
        case SP_PARITY_MARK:
            dcb.Parity = MARKPARITY;
            break;
        case SP_PARITY_NONE:
            dcb.Parity = NOPARITY;
            break;
        case SP_PARITY_ODD:
            dcb.Parity = ODDPARITY;
            break;
        case SP_PARITY_SPACE:
            dcb.Parity = SPACEPARITY;
            break;
        default:
            break;  // left as the port had it
    }
}

void ApplyStopBits(DCB& dcb, int stopBits) {
    switch (stopBits) {
        case SP_STOP_ONE:
            dcb.StopBits = ONESTOPBIT;
            break;
        case SP_STOP_ONE5:
            dcb.StopBits = ONE5STOPBITS;
            break;
        case SP_STOP_TWO:
            dcb.StopBits = TWOSTOPBITS;
            break;
        default:
            break;
    }
}

// Each flow code sets the output hand-shake lines and the software flow control; the DTR
// and RTS controls change only where the code hand-shakes on that line.
void ApplyFlow(DCB& dcb, int flow) {
    switch (flow) {
        case SP_FLOW_NONE:
            dcb.fOutxCtsFlow = FALSE;
            dcb.fOutxDsrFlow = FALSE;
            dcb.fOutX = FALSE;
            dcb.fInX = FALSE;
            break;
        case SP_FLOW_RTS_CTS:
            dcb.fOutxCtsFlow = TRUE;
            dcb.fOutxDsrFlow = FALSE;
            dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
            dcb.fOutX = FALSE;
            dcb.fInX = FALSE;
            break;
        case SP_FLOW_DTR_CTS:
            dcb.fOutxCtsFlow = TRUE;
            dcb.fOutxDsrFlow = FALSE;
            dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
            dcb.fOutX = FALSE;
            dcb.fInX = FALSE;
            break;
        case SP_FLOW_RTS_DSR:
            dcb.fOutxCtsFlow = FALSE;
            dcb.fOutxDsrFlow = TRUE;
            dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
            dcb.fOutX = FALSE;
            dcb.fInX = FALSE;
            break;
        case SP_FLOW_DTR_DSR:
            dcb.fOutxCtsFlow = FALSE;
            dcb.fOutxDsrFlow = TRUE;
            dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
            dcb.fOutX = FALSE;
            dcb.fInX = FALSE;
            break;
        case SP_FLOW_XON_XOFF:
            dcb.fOutxCtsFlow = FALSE;
            dcb.fOutxDsrFlow = FALSE;
            dcb.fOutX = TRUE;
            dcb.fInX = TRUE;
            dcb.XonChar = static_cast<char>(SP_XON);
            dcb.XoffChar = static_cast<char>(SP_XOFF);
            dcb.XonLim = SP_XON_XOFF_LIMIT;
            dcb.XoffLim = SP_XON_XOFF_LIMIT;
            break;
        default:
            break;
    }
}

// The errors with which a read finds its device removed (a USB adapter unplugged).
bool IsRemovedDevice(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
            return true;
        default:
            return false;
    }
}

}  // namespace

namespace port {

intptr_t SerialOpen(const CByteString& name, int overlapped, int* error) {
    const HANDLE port = CreateFileA(name.Text(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        *error = static_cast<int>(GetLastError());
        return kNoSerialPort;
    }
    return reinterpret_cast<intptr_t>(port);
}

int SerialSetLine(intptr_t port, uint32_t baudRate, int parity, int byteSize, int stopBits,
                  int flow, int* error) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Its result is not looked at: a port that cannot give its state fails SetCommState.
    GetCommState(AsHandle(port), &dcb);
    dcb.BaudRate = baudRate;
    ApplyParity(dcb, parity);
    dcb.ByteSize = static_cast<BYTE>(byteSize);
    ApplyStopBits(dcb, stopBits);
    dcb.fDsrSensitivity = FALSE;
    ApplyFlow(dcb, flow);
    if (!SetCommState(AsHandle(port), &dcb)) {
        *error = static_cast<int>(GetLastError());
        return 0;
    }
    return 1;
}

int SerialSetTimeouts(intptr_t port, const SerialTimeouts& timeouts) {
    COMMTIMEOUTS system{};
    system.ReadIntervalTimeout = timeouts.readInterval;
    system.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
    system.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
    system.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
    system.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
    return SetCommTimeouts(AsHandle(port), &system) ? 1 : 0;
}

int SerialRead(intptr_t port, const SerialTimeouts&, char* buffer, int count, int* gone) {
    DWORD done = 0;
    if (!ReadFile(AsHandle(port), buffer, static_cast<DWORD>(count), &done, nullptr)) {
        if (IsRemovedDevice(GetLastError()))
            *gone = 1;
        return -1;
    }
    return static_cast<int>(done);
}

void SerialClose(intptr_t port) {
    CloseHandle(AsHandle(port));
}

CByteString SerialErrorText(int error) {
    // The system's sentence as it gives it, line end included.
    char* text = nullptr;
    FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, static_cast<DWORD>(error), LANG_USER_DEFAULT, reinterpret_cast<char*>(&text), 0,
        nullptr);
    CByteString result;
    if (text != nullptr) {
        result.AppendText(text);
        LocalFree(text);
    }
    return result;
}

void AppendDeviceNote(const CByteString&, CByteString&) {}

}  // namespace port
