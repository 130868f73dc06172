// The system's own error numbers and their texts: errno and strerror on Linux, GetLastError
// and FormatMessageA on Windows (whose socket calls keep theirs in WSAGetLastError; the
// socket layer reads those itself). No state of its own: any thread, each call about the
// calling thread's value.
#pragma once

#include "foundation/byte_string.h"

// The calling thread's last system error number.
int LastSystemError();
// Sets it, for code that found a failure itself and reports it the system's way.
void SetLastSystemError(int code);
// The system's text for an error number (a socket error included), as one line without a
// line end; a text naming the number when the system has none.
CByteString SystemErrorText(int code);
