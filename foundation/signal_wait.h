// CSignalWait: a program's stop request, arriving as an ordinary wait result (or as a
// readable handle that an event loop watches) on one thread instead of interrupting some
// worker. On Linux, SIGTERM and SIGINT are blocked for the whole process and read from a
// signalfd; made on the main thread before any other thread exists (threads inherit the
// blocked set). On Windows, a console control handler takes Ctrl-C (as SIGINT), Ctrl-Break
// (SIGBREAK) and the console's closing or the system's shutdown (SIGTERM), as does a service
// manager's stop (RunAsService, process.h); a logoff, which only services see and outlive,
// is not a stop. One object at a time per process there.
// Wait, Take and Handle belong to the thread that made the object.
#pragma once

#include <cstdint>

class CSignalWait {
  public:
    // Linux: blocks SIGTERM and SIGINT in the calling thread and opens the signalfd; when
    // no signalfd can be made, the signals are unblocked again (their default action
    // holds). Windows: installs the console control handler (and lets Ctrl-C through
    // where the process was started with it ignored); a second object while one lives is
    // not valid.
    CSignalWait();
    // Closes the signalfd; the signals stay blocked (the process is ending). On Windows the
    // handler is removed; a close or shutdown that it held back (the system ends the
    // process when the handler returns) is let go now.
    ~CSignalWait();
    CSignalWait(const CSignalWait&) = delete;
    CSignalWait& operator=(const CSignalWait&) = delete;

    // 1 when the stop requests can be waited for; 0 when the system refused (the program
    // then cannot be stopped cleanly by them).
    int IsValid() const { return handle_ != -1 ? 1 : 0; }
    // The descriptor that turns readable when a stop signal is pending; -1 when none, and
    // always on Windows, where the request is no descriptor. For an event loop's watcher:
    // it calls Take when the descriptor is readable.
    int Handle() const;
    // Waits up to timeoutMs for a stop request. The signal's number (SIGTERM, SIGINT, on
    // Windows also SIGBREAK) when one came, 0 after the time-out, -1 when the wait failed.
    int Wait(int timeoutMs);
    // The pending stop signal's number without waiting; 0 when none is pending, -1 when
    // the read failed.
    int Take() { return Wait(0); }

    // The request's name for a log line: "SIGTERM", "SIGINT" (on Windows "Ctrl-C",
    // "Ctrl-Break", "a console close, shutdown or service stop"), or "a stop signal" for any other
    // number.
    static const char* NameOf(int signal);

  private:
    intptr_t handle_ = -1;  // the signalfd, or on Windows the request event; -1 when none
};
