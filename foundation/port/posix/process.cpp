// Local time, resource limits, standard error and the immediate end on Linux; systemd runs
// a service as any other program, so the service entry runs nothing.
#include "foundation/process.h"

#include <sys/resource.h>
#include <unistd.h>

namespace {

int ResourceOf(EProcessLimit which) {
    return which == PL_OPEN_FILES ? RLIMIT_NOFILE : RLIMIT_NPROC;
}

// RLIM_INFINITY must be tested first: as the largest rlim_t it would otherwise be cut to INT64_MAX
// and pass for a real count.
int64_t CountOf(rlim_t value) {
    if (value == RLIM_INFINITY)
        return PL_NONE;
    return value > static_cast<rlim_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(value);
}

}  // namespace

int LocalTimeOf(std::time_t time, std::tm& local) {
    // Converted into a copy, so a failure leaves local as the caller had it.
    std::tm converted{};
    if (localtime_r(&time, &converted) == nullptr)
        return 0;
    local = converted;
    return 1;
}

int GetProcessLimit(EProcessLimit which, int64_t& soft, int64_t& hard) {
    rlimit limit{};
    if (getrlimit(ResourceOf(which), &limit) != 0)
        return 0;
    soft = CountOf(limit.rlim_cur);
    hard = CountOf(limit.rlim_max);
    return 1;
}

int64_t RaiseProcessLimit(EProcessLimit which) {
    rlimit limit{};
    if (getrlimit(ResourceOf(which), &limit) != 0)
        return 0;
    // A process needs no privilege to raise its soft limit as far as the hard one. When setrlimit
    // refuses, limit keeps the old value, so the result is the limit in force either way.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(ResourceOf(which), &raised) == 0)
            limit = raised;
    }
    return CountOf(limit.rlim_cur);
}

const char* ProcessLimitName(EProcessLimit which) {
    return which == PL_OPEN_FILES ? "RLIMIT_NOFILE" : "RLIMIT_NPROC";
}

void WriteStandardError(const char* line, size_t length) {
    ssize_t ignored = write(STDERR_FILENO, line, length);
    (void)ignored;
}

void EndProcessNow(int exitCode) {
    // _exit runs no atexit handlers or static destructors and does not flush stdio buffers, so
    // buffered output is lost.
    _exit(exitCode);
}

int HasServiceDispatcher() {
    return 0;
}

int RunAsService(int (*)()) {
    return -1;
}

void ReportServiceRunning() {}
