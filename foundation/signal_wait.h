// CSignalWait: a program's stop request. SIGTERM and SIGINT are blocked for the whole
// process and read from a signalfd, so they arrive as an ordinary wait result (or as a
// readable handle that an event loop watches) on one thread instead of interrupting some
// worker. Made on the main thread before any other thread exists (threads inherit the
// blocked set); Wait, Take and Handle belong to that thread.
#pragma once

class CSignalWait {
  public:
    // Blocks SIGTERM and SIGINT in the calling thread and opens the signalfd. When no
    // signalfd can be made, the signals are unblocked again (their default action holds).
    CSignalWait();
    // Closes the signalfd; the signals stay blocked (the process is ending).
    ~CSignalWait();
    CSignalWait(const CSignalWait&) = delete;
    CSignalWait& operator=(const CSignalWait&) = delete;

    // 1 when the signals are blocked and can be waited for; 0 when the system refused
    // (the program then cannot be stopped cleanly by them).
    int IsValid() const { return handle_ >= 0 ? 1 : 0; }
    // The descriptor that turns readable when a stop signal is pending; -1 when none. For
    // an event loop's watcher: it calls Take when the descriptor is readable.
    int Handle() const { return handle_; }
    // Waits up to timeoutMs for a stop signal. The signal's number (SIGTERM, SIGINT) when
    // one came, 0 after the time-out, -1 when the wait failed.
    int Wait(int timeoutMs);
    // The pending stop signal's number without waiting; 0 when none is pending, -1 when
    // the read failed.
    int Take() { return Wait(0); }

    // "SIGTERM", "SIGINT", or "a stop signal" for any other number.
    static const char* NameOf(int signal);

  private:
    int handle_ = -1;  // the signalfd; -1 when none
};
