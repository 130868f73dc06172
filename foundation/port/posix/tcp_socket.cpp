// The socket calls of CTcpSocket over POSIX sockets and poll(2).
#include "foundation/port/tcp_socket_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "foundation/deadline.h"
#include "foundation/sys_retry.h"
#include "foundation/tcp_socket.h"

namespace {

// Carries out each socket step with one POSIX call or a short run of them, and reduces the outcome
// to 1 or 0, a count, or TS_INVALID_SOCKET. The reason for a failure stays in errno, so a caller
// has to read it before another call can overwrite it. IPv4 addresses stay in network order
// throughout, while ports are in host order outside and are converted here and in SocketLocalPort.
sockaddr_in AddressOf(short family, uint32_t address, uint16_t port) {
    sockaddr_in where{};
    where.sin_family = static_cast<sa_family_t>(family);
    where.sin_port = htons(port);
    where.sin_addr.s_addr = address;
    return where;
}

}  // namespace

namespace port {

int SocketError() {
    return errno;
}

void SetSocketError(int code) {
    errno = code;
}

int IsAddressInUse(int error) {
    return error == EADDRINUSE ? 1 : 0;
}

// Stores the failure as an errno value, so that SocketError reports it just like the failure of a
// system call.
void SetSocketFailure(ESocketFailure failure) {
    switch (failure) {
        case SF_BAD_ADDRESS:
            errno = EINVAL;
            break;
        case SF_NO_HOST:
            errno = EHOSTUNREACH;
            break;
        case SF_TIMED_OUT:
            errno = ETIMEDOUT;
            break;
    }
}

int StartSockets() {
    struct sigaction ignore {};
    // The setting holds for the whole process, so it also covers writes that do not pass through
    // SendSome with its MSG_NOSIGNAL.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    return 0;
}

void StopSockets() {}

int CreateSocket(short family, short type, short protocol) {
    // The flag goes in with the type so that it is set as the socket is created; a separate fcntl
    // would leave a moment in which another thread could start a program that inherits the socket.
    const int handle = socket(family, type | SOCK_CLOEXEC, protocol);
    return handle < 0 ? TS_INVALID_SOCKET : handle;
}

void CloseSocket(int socket) {
    close(socket);
}

int ParseAddress(const char* text, uint32_t* address) {
    in_addr parsed{};
    // inet_aton also takes the short forms: "127.1" gives 127.0.0.1. On failure *address keeps its
    // old value.
    if (!inet_aton(text, &parsed))
        return 0;
    *address = parsed.s_addr;
    return 1;
}

int LookUpHostName(const char* host, uint32_t* address) {
    addrinfo hints{};
    // Asking for AF_INET alone is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
        *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(found);
        return 1;
    }
    if (found)
        freeaddrinfo(found);
    return 0;
}

int AllowRebind(int socket) {
    // Past connections still in TIME_WAIT; a port held by a live listener still fails on
    // Linux.
    int on = 1;
    return setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 1 : 0;
}

int BindSocket(int socket, short family, uint32_t address, uint16_t port) {
    sockaddr_in where = AddressOf(family, address, port);
    return bind(socket, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 ? 1 : 0;
}

int ListenSocket(int socket, int backlog) {
    return listen(socket, backlog) == 0 ? 1 : 0;
}

int ConnectSocket(int socket, short family, uint32_t address, uint16_t port, int limitMs) {
    sockaddr_in where = AddressOf(family, address, port);
    // Non-blocking connect waited for with a limit: a blocking one could hang for minutes
    // on an address that does not answer.
    int flags = fcntl(socket, F_GETFL);
    // The flags read here are put back at the end, so a successful connect leaves the socket in
    // the mode it came in.
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0)
        return 0;
    if (connect(socket, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        // An interrupted connect goes on in the background just like one in progress, so both are
        // waited for; calling connect again would fail with EALREADY.
        if (errno != EINPROGRESS && errno != EINTR)
            return 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        pollfd wait{socket, POLLOUT, 0};
        // The wait is worked out again on each retry, so signals cannot stretch the limit: with
        // limitMs 5000 and an interruption after 2000 ms, the next poll waits about 3000.
        int ready = RetryOnInterrupt([&] { return poll(&wait, 1, MillisecondsUntil(deadline)); });
        if (ready == 0)
            errno = ETIMEDOUT;
        if (ready <= 0)
            return 0;
        // Being writable only says that the attempt has ended; SO_ERROR says how. The option hands
        // its number over in error and not in errno, so it is copied there for SocketError.
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            if (error)
                errno = error;
            return 0;
        }
    }
    return fcntl(socket, F_SETFL, flags) == 0 ? 1 : 0;
}

int SetSocketTimeout(int socket, int send, int ms) {
    // 1500 ms becomes 1 s and 500000 microseconds. A value of 0 means no time-out to the kernel,
    // so the call may then block without limit.
    timeval value{ms / 1000, (ms % 1000) * 1000};
    return setsockopt(socket, SOL_SOCKET, send ? SO_SNDTIMEO : SO_RCVTIMEO, &value, sizeof value) ==
                   0
               ? 1
               : 0;
}

int SendTimeoutMs(int socket) {
    timeval value{};
    socklen_t size = sizeof value;
    if (getsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, &size) != 0)
        return 0;
    long ms = value.tv_sec * 1000L + value.tv_usec / 1000;
    return ms > 0 ? static_cast<int>(ms) : 0;
}

int AcceptSocket(int listener) {
    // On Linux the accepted socket does not take over O_NONBLOCK from the listener, so it starts
    // out blocking.
    int handle =
        RetryOnInterrupt([listener] { return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); });
    return handle < 0 ? TS_INVALID_SOCKET : handle;
}

void BoundSendWait(int, int) {}

int SendNeverWaits() {
    return 1;
}

int64_t SendSome(int socket, const char* data, size_t length) {
    // MSG_DONTWAIT makes this one call non-blocking whatever the socket's mode. The count may be
    // less than length, in which case the rest is still the caller's to send.
    return RetryOnInterrupt(
        [&] { return send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

int SendWouldBlock() {
    // Looks at errno alone, so it has to be asked directly after the failed SendSome.
    return errno == EAGAIN || errno == EWOULDBLOCK ? 1 : 0;
}

int64_t ReceiveSome(int socket, char* buffer, size_t size) {
    // On a blocking socket with a receive time-out, running out of time also gives -1, with errno
    // EAGAIN.
    return RetryOnInterrupt([&] { return recv(socket, buffer, size, 0); });
}

int BytesReadable(int socket, uint32_t* count) {
    int waiting = 0;
    if (ioctl(socket, FIONREAD, &waiting) != 0)
        return 0;
    *count = waiting > 0 ? static_cast<uint32_t>(waiting) : 0;
    return 1;
}

int PollSocket(int socket, int wanted, int timeoutMs) {
    short events = 0;
    if (wanted & PS_READ)
        events |= POLLIN | POLLPRI;
    if (wanted & PS_WRITE)
        events |= POLLOUT;
    pollfd wait{socket, events, 0};
    if (RetryOnInterrupt([&] { return poll(&wait, 1, timeoutMs); }) < 0)
        return -1;
    int seen = 0;
    if (wait.revents & (POLLIN | POLLPRI))
        seen |= PS_READ;
    if (wait.revents & POLLOUT)
        seen |= PS_WRITE;
    // poll reports hang-up, error and invalid without being asked, so the result can hold bits
    // outside wanted: a PS_READ wait that sees POLLIN and POLLHUP returns 1 + 4 = 5.
    if (wait.revents & POLLHUP)
        seen |= PS_HANGUP;
    if (wait.revents & POLLERR)
        seen |= PS_ERROR;
    if (wait.revents & POLLNVAL)
        seen |= PS_INVALID;
    return seen;
}

int ShutdownSocket(int socket) {
    // Unlike close, this keeps the descriptor number taken, and it wakes a thread that is blocked
    // receiving on the socket.
    return shutdown(socket, SHUT_RDWR) == 0 ? 1 : 0;
}

int SetSocketBlocking(int socket, int blocking) {
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0)
        return 0;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(socket, F_SETFL, flags) == 0 ? 1 : 0;
}

uint16_t SocketLocalPort(int socket) {
    sockaddr_in where{};
    socklen_t size = sizeof where;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&where), &size) != 0)
        return 0;
    return ntohs(where.sin_port);
}

int SocketPeerAddress(int socket, uint32_t* address) {
    sockaddr_in where{};
    socklen_t size = sizeof where;
    // The family is checked because a peer of another family would leave bytes in sin_addr that
    // are no IPv4 address.
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&where), &size) != 0 ||
        where.sin_family != AF_INET)
        return 0;
    *address = where.sin_addr.s_addr;
    return 1;
}

}  // namespace port
