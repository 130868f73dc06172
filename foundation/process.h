// What a program asks of the system about itself: the local time of a moment, the limits
// on what it may hold at once (open files and sockets, threads), one line written to
// standard error, its own end at once, and its run as a service. Linux: localtime_r,
// getrlimit/setrlimit, write(2), _exit; systemd starts a service as any other program, so
// there is no service entry. Windows: localtime_s; it sets no per-process limit on sockets
// or threads (the handle table and the memory bound them), so each limit reads as none;
// TerminateProcess; the service manager's dispatcher. No state of its own but the service's
// status, which RunAsService keeps under one lock: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// time as the local calendar time, in local; 1 on success, 0 (local untouched) when the
// system cannot convert it.
int LocalTimeOf(std::time_t time, std::tm& local);

enum EProcessLimit { PL_OPEN_FILES, PL_THREADS };
// A limit the system does not set (RLIM_INFINITY, or none at all on Windows).
constexpr int64_t PL_NONE = -1;

// The soft and hard limit of which (a count, or PL_NONE). 1 on success; 0 when the system
// cannot tell (soft and hard untouched).
int GetProcessLimit(EProcessLimit which, int64_t& soft, int64_t& hard);
// Raises the soft limit of which to its hard one where that is higher; a refused raise
// keeps the old one. The soft limit in force afterwards (PL_NONE when there is none), 0
// when it cannot be read.
int64_t RaiseProcessLimit(EProcessLimit which);
// The system's own name of the limit for a message ("RLIMIT_NOFILE", "RLIMIT_NPROC"); null
// where the system has no such limit (always on Windows).
const char* ProcessLimitName(EProcessLimit which);

// Writes length bytes of line to standard error in one write, so lines of several threads
// do not interleave. Nothing happens where there is no standard error.
void WriteStandardError(const char* line, size_t length);

// Ends the process at once with exitCode, whatever its other threads are doing: no
// destructors, no atexit handlers, no output buffer flushed (write a last line with
// WriteStandardError first). For a stop that cannot finish, not for an ordinary end.
// Linux: _exit. A thread that the kernel holds uninterruptibly (a write to a frozen file
// system) is ended only when the kernel lets it go; until then the process is not reaped,
// and its exit code is exitCode afterwards. Windows: TerminateProcess (ExitProcess would
// run the libraries' detach routines, which may wait for a lock that a stuck thread holds);
// a process that the service manager runs reports STOPPED with exitCode first.
[[noreturn]] void EndProcessNow(int exitCode);

// 1 where the system's service manager starts a service through a dispatcher that the
// program must serve (Windows: RunAsService); 0 on Linux.
int HasServiceDispatcher();
// Runs body as the service this process was started for (any name: it holds only one).
// The calling (main) thread serves the manager's dispatcher and body runs on the service's
// own thread; a stop or shutdown control reaches the living CSignalWait as SIGTERM, the
// very stop request a console's closing makes, so body stops as it does on Ctrl-C.
// Reports START_PENDING at once, RUNNING when body calls ReportServiceRunning (stop and
// shutdown accepted from then on), STOP_PENDING when one comes, and STOPPED once body has
// returned: win32 exit code 0 for a result of 0, else ERROR_SERVICE_SPECIFIC_ERROR with the
// result as the service's own exit code. Returns body's result; -1 when the process was not
// started by the service manager, and always on Linux (body did not run). One service per
// process.
int RunAsService(int (*body)());
// From the body, once it serves: reports RUNNING. Does nothing outside a service.
void ReportServiceRunning();
