// Local time, limits, standard error and the immediate end on Windows. Windows has no
// counterpart of the resource limits: a process may hold sockets and threads until its handle
// table (about 16 million handles) or the system's memory runs out, and nothing raises either.
#include "foundation/process.h"

#include <windows.h>

namespace port {
// In service_main.cpp: tells the service manager, when it runs this process, that the
// service has stopped with exitCode.
void ReportServiceEnded(int exitCode);
}  // namespace port

int LocalTimeOf(std::time_t time, std::tm& local) {
    std::tm converted{};
    if (localtime_s(&converted, &time) != 0)
        return 0;
    local = converted;
    return 1;
}

int GetProcessLimit(EProcessLimit, int64_t& soft, int64_t& hard) {
    soft = PL_NONE;
    hard = PL_NONE;
    return 1;
}

int64_t RaiseProcessLimit(EProcessLimit) {
    return PL_NONE;  // nothing to raise
}

const char* ProcessLimitName(EProcessLimit) {
    return nullptr;
}

void WriteStandardError(const char* line, size_t length) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE)
        return;  // a program without a console
    DWORD written = 0;
    WriteFile(error, line, static_cast<DWORD>(length), &written, nullptr);
}

void EndProcessNow(int exitCode) {
    port::ReportServiceEnded(exitCode);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    ExitProcess(static_cast<UINT>(exitCode));  // only when the termination was refused
}
