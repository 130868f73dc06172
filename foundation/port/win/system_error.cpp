// GetLastError and FormatMessageA, which knows the socket layer's WSA numbers as well.
#include "foundation/system_error.h"

#include <windows.h>

#include <cstdio>

int LastSystemError() {
    return static_cast<int>(GetLastError());
}

void SetLastSystemError(int code) {
    SetLastError(static_cast<DWORD>(code));
}

CByteString SystemErrorText(int code) {
    char buffer[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
    // The system's texts end with a line end (and some with spaces before it).
    while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ')) {
        --n;
    }
    if (n == 0) {
        std::snprintf(buffer, sizeof buffer, "Unknown error %d", code);
        return CByteString(buffer);
    }
    CByteString text;
    text.Append(buffer, n);
    return text;
}
