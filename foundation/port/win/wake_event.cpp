// CWakeEvent over a manual-reset event object. A wait together with a socket selects the
// socket's network events onto a second event for the length of the wait, and asks WSAPoll
// what the socket is ready for, so that what was ready before the wait counts as well.
#include "foundation/wake_event.h"

#include <windows.h>
#include <winsock2.h>

#include <chrono>

#include "foundation/deadline.h"
#include "foundation/tcp_socket.h"

namespace {

HANDLE AsHandle(intptr_t event) {
    return reinterpret_cast<HANDLE>(event);
}

// The WE_ bits of the socket's state now; -1 when it cannot be asked.
int SocketBits(SOCKET socket) {
    WSAPOLLFD entry{socket, POLLRDNORM | POLLRDBAND, 0};
    if (WSAPoll(&entry, 1, 0) < 0)
        return -1;
    int seen = 0;
    if (entry.revents & (POLLRDNORM | POLLRDBAND))
        seen |= WE_READABLE;
    if (entry.revents & (POLLERR | POLLHUP | POLLNVAL))
        seen |= WE_SOCKET_FAILED;
    return seen;
}

// Waits up to timeoutMs (negative: without limit) for the event or a network event of the
// socket. 1 when the wait worked (a time-out included), 0 when it failed.
int WaitForEither(HANDLE event, SOCKET socket, int timeoutMs) {
    WSAEVENT network = WSACreateEvent();
    if (network == WSA_INVALID_EVENT)
        return 0;
    int worked = 0;
    if (WSAEventSelect(socket, network, FD_ACCEPT | FD_READ | FD_OOB | FD_CLOSE) == 0) {
        HANDLE both[2] = {event, network};
        const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
        worked = WaitForMultipleObjects(2, both, FALSE, limit) != WAIT_FAILED;
        WSAEventSelect(socket, nullptr, 0);
    }
    WSACloseEvent(network);
    return worked;
}

}  // namespace

CWakeEvent::CWakeEvent() : handle_(-1) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event != nullptr)
        handle_ = reinterpret_cast<intptr_t>(event);
}

CWakeEvent::~CWakeEvent() {
    if (handle_ != -1)
        CloseHandle(AsHandle(handle_));
}

int CWakeEvent::Handle() const {
    return -1;
}

int CWakeEvent::Set() {
    if (handle_ == -1)
        return 0;
    return SetEvent(AsHandle(handle_)) ? 1 : 0;
}

int CWakeEvent::Reset() {
    if (handle_ == -1)
        return 0;
    return ResetEvent(AsHandle(handle_)) ? 1 : 0;
}

int CWakeEvent::IsSet() const {
    if (handle_ == -1)
        return 0;
    return WaitForSingleObject(AsHandle(handle_), 0) == WAIT_OBJECT_0 ? 1 : 0;
}

int CWakeEvent::WaitWith(const CTcpSocket* socket, int timeoutMs) const {
    if (handle_ == -1)
        return -1;
    int socketHandle = TS_INVALID_SOCKET;
    if (!socket || !socket->GetHandle(&socketHandle)) {
        const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
        const DWORD woke = WaitForSingleObject(AsHandle(handle_), limit);
        if (woke == WAIT_FAILED)
            return -1;
        return woke == WAIT_OBJECT_0 ? WE_SET : 0;
    }
    const SOCKET s = static_cast<SOCKET>(static_cast<intptr_t>(socketHandle));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A network event can come without the socket being ready after all (a connection
    // that was reset before it was accepted): the wait goes on for the time that is left.
    for (;;) {
        const int seen = SocketBits(s);
        if (seen < 0)
            return -1;
        const int set = IsSet() ? WE_SET : 0;
        if (seen != 0 || set != 0)
            return seen | set;
        const int left = timeoutMs < 0 ? -1 : MillisecondsUntil(deadline);
        if (left == 0)
            return 0;
        if (WaitForEither(AsHandle(handle_), s, left) == 0)
            return -1;
    }
}
