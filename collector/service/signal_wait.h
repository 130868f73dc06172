// CSignalWait: the service's stop request. SIGTERM and SIGINT are blocked for the whole
// process and read from a signalfd, so they arrive as an ordinary wait result on the main
// thread instead of interrupting some worker. Made on the main thread before any other
// thread (threads inherit the blocked set); Wait is called on that thread only.
#pragma once

class CSignalWait {
public:
    // Blocks SIGTERM and SIGINT in the calling thread and opens the signalfd.
    CSignalWait();
    // Closes the signalfd; the signals stay blocked (the process is ending).
    ~CSignalWait();
    CSignalWait(const CSignalWait&) = delete;
    CSignalWait& operator=(const CSignalWait&) = delete;

    // 1 when the signals are blocked and can be waited for; 0 when the system refused
    // (the service then cannot be stopped cleanly and must not start).
    int IsValid() const { return handle_ >= 0 ? 1 : 0; }
    // Waits up to timeoutMs for a stop signal. The signal's number (SIGTERM, SIGINT) when
    // one came, 0 after the time-out, -1 when the wait failed.
    int Wait(int timeoutMs);

private:
    int handle_ = -1;  // the signalfd; -1 when none
};
