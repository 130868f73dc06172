// CWakeEvent over a non-blocking eventfd, waited for with poll (which, unlike select,
// takes any descriptor number).
#include "foundation/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "foundation/sys_retry.h"
#include "foundation/tcp_socket.h"

// Keeps a flag that one thread can raise while another waits for it together with a socket. The
// state is the eventfd's counter: Set adds 1 and Reset reads it back to 0, so several Sets are
// undone by one Reset. IsSet and WaitWith only poll, which leaves the flag up until Reset. Without
// a descriptor, WaitWith returns -1 and the other calls report 0.
CWakeEvent::CWakeEvent() : handle_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CWakeEvent::~CWakeEvent() {
    if (handle_ >= 0)
        close(Handle());
}

int CWakeEvent::Handle() const {
    return static_cast<int>(handle_);
}

int CWakeEvent::Set() {
    if (handle_ < 0)
        return 0;
    uint64_t one = 1;
    ssize_t n = RetryOnInterrupt([&] { return write(Handle(), &one, sizeof one); });
    // EAGAIN means the counter is full: it is set all the same.
    return n == sizeof one || (n < 0 && errno == EAGAIN) ? 1 : 0;
}

int CWakeEvent::Reset() {
    if (handle_ < 0)
        return 0;
    uint64_t value = 0;
    ssize_t n = RetryOnInterrupt([&] { return read(Handle(), &value, sizeof value); });
    // After three Sets the read takes the value 3 and leaves 0. EAGAIN means that the counter was
    // 0 already, which is just what the caller wants.
    return n == sizeof value || (n < 0 && errno == EAGAIN) ? 1 : 0;
}

int CWakeEvent::IsSet() const {
    if (handle_ < 0)
        return 0;
    pollfd wait{Handle(), POLLIN, 0};
    return RetryOnInterrupt([&] { return poll(&wait, 1, 0); }) == 1 ? 1 : 0;
}

int CWakeEvent::WaitWith(const CTcpSocket* socket, int timeoutMs) const {
    if (handle_ < 0)
        return -1;
    pollfd waits[2] = {{Handle(), POLLIN, 0}, {-1, POLLIN, 0}};
    int socketHandle = TS_INVALID_SOCKET;
    nfds_t count = 1;
    // Without an open socket the wait covers the event alone.
    if (socket && socket->GetHandle(&socketHandle)) {
        waits[1].fd = socketHandle;
        count = 2;
    }
    if (RetryOnInterrupt([&] { return poll(waits, count, timeoutMs < 0 ? -1 : timeoutMs); }) < 0)
        return -1;
    int seen = 0;
    if (waits[0].revents & POLLIN)
        seen |= WE_SET;
    if (count == 2) {
        if (waits[1].revents & POLLIN)
            seen |= WE_READABLE;
        // Tested apart from POLLIN, since a closed connection can still hold data: both bits may
        // come back from one wait.
        if (waits[1].revents & (POLLERR | POLLHUP | POLLNVAL))
            seen |= WE_SOCKET_FAILED;
    }
    return seen;
}
