// CWakeEvent: a wake-up flag that one thread sets and another waits on, alone or together
// with a socket (so a thread waiting for connections can be woken to stop). It stays set
// until Reset. Set and IsSet may be called from any thread; one thread waits at a time.
// An eventfd on Linux, an event object on Windows (port/<platform>/wake_event.cpp).
#pragma once

#include <cstdint>

class CTcpSocket;

// Bits of a WaitWith result.
constexpr int WE_SET = 1;            // the event was set
constexpr int WE_READABLE = 2;       // the socket can be read (or accepted from)
constexpr int WE_SOCKET_FAILED = 4;  // the socket reports an error

class CWakeEvent {
  public:
    CWakeEvent();
    ~CWakeEvent();
    CWakeEvent(const CWakeEvent&) = delete;
    CWakeEvent& operator=(const CWakeEvent&) = delete;

    // 0 when the system could not make the event; every other operation then fails.
    int IsValid() const { return handle_ != -1 ? 1 : 0; }
    int Set();    // 1 on success
    int Reset();  // clears a set event; 1 on success
    int IsSet() const;
    // Waits up to timeoutMs (negative: without limit) for the event or, when socket is
    // given and open, for the socket. Returns the WE_ bits seen (0 after the time-out), or
    // -1 when the event is not valid or the wait fails. On Windows a socket waited for is
    // non-blocking afterwards (the system's event selection makes it so); the one socket
    // waited for is a listener that its owner made non-blocking already.
    int WaitWith(const CTcpSocket* socket, int timeoutMs) const;
    // The descriptor, readable while the event is set, for an owner that waits on it in
    // a poll or epoll set of its own (and calls Reset once it saw it); -1 when not valid,
    // and always on Windows, where the event is no descriptor.
    int Handle() const;

  private:
    intptr_t handle_;  // the eventfd, or on Windows the event's handle; -1 when none
};
