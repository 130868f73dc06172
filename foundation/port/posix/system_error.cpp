// errno and its texts.
#include "foundation/system_error.h"

#include <cerrno>
#include <cstring>

int LastSystemError() {
    return errno;
}

void SetLastSystemError(int code) {
    errno = code;
}

CByteString SystemErrorText(int code) {
    char buffer[256] = {};
    // The GNU strerror_r: its text may be a static one rather than the buffer.
    return CByteString(strerror_r(code, buffer, sizeof buffer));
}
