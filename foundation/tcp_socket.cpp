// CTcpSocket, ReportSocketError and CWinsockStartup over POSIX sockets. Every socket call
// of the system is made here (and in wake_event.cpp for the listener's wait).
#include "foundation/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "foundation/deadline.h"
#include "foundation/sys_retry.h"

namespace {

std::atomic<TSocketErrorObserver> g_socketErrorObserver{nullptr};

int ReportWithCode(const char* text, int systemError) {
    if (TSocketErrorObserver observer = g_socketErrorObserver.load()) {
        observer(text, systemError);
        return 0;
    }
    // One write, so lines of several threads do not interleave.
    char line[512];
    int n = std::snprintf(line, sizeof line, "tarvex: %s %s\n", text ? text : "",
                          systemError ? std::strerror(systemError) : "");
    if (n > 0) {
        ssize_t ignored = write(STDERR_FILENO, line, std::min<size_t>(n, sizeof line - 1));
        (void)ignored;
    }
    return 0;
}

// The first IPv4 address of host: its name first, then a dotted address. 1 on success.
int ResolveHost(const char* host, in_addr* out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
        *out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
        return 1;
    }
    if (found)
        freeaddrinfo(found);
    // A dotted address is used as it stands: it needs no reverse lookup to be reachable.
    return inet_aton(host, out) ? 1 : 0;
}

}  // namespace

int ReportSocketError(const char* text) {
    return ReportWithCode(text, errno);
}

TSocketErrorObserver SetSocketErrorObserver(TSocketErrorObserver observer) {
    return g_socketErrorObserver.exchange(observer);
}

CWinsockStartup::CWinsockStartup() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

CWinsockStartup::~CWinsockStartup() = default;

CTcpSocket::CTcpSocket(int role) : handle_(TS_INVALID_SOCKET), role_(role) {}

CTcpSocket::~CTcpSocket() {
    Close();
}

int CTcpSocket::Fail(const char* text) {
    int error = errno;
    Close();
    return ReportWithCode(text, error);
}

int CTcpSocket::Open(uint16_t port, const char* address, short family, short type, short protocol,
                     int connectLimitMs) {
    int handle = socket(family, type | SOCK_CLOEXEC, protocol);
    if (handle < 0)
        return ReportSocketError("Allocating socket failed. Error:");
    handle_.store(handle);
    if (role_)
        return OpenListener(port, address, family);
    return OpenClient(port, address, family, connectLimitMs);
}

int CTcpSocket::OpenListener(uint16_t port, const char* address, short family) {
    sockaddr_in where{};
    where.sin_family = static_cast<sa_family_t>(family);
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_ANY);
    if (address && !inet_aton(address, &where.sin_addr)) {
        errno = EINVAL;
        return Fail("Binding socket failed. Error:");
    }
    // A restarted collector binds again at once, past connections still in TIME_WAIT; a
    // port held by a live listener still fails on Linux.
    int on = 1;
    setsockopt(handle_.load(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(handle_.load(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
        return Fail("Binding socket failed. Error:");
    if (listen(handle_.load(), TS_LISTEN_BACKLOG) != 0)
        return Fail("Listening to the client failed. Error:");
    return 1;
}

int CTcpSocket::SetBacklog(int backlog) {
    if (!role_ || !IsOpen() || listen(handle_.load(), backlog) != 0)
        return 0;
    return 1;
}

int CTcpSocket::OpenClient(uint16_t port, const char* address, short family, int connectLimitMs) {
    if (!address) {
        Close();
        return 0;
    }
    sockaddr_in where{};
    where.sin_family = static_cast<sa_family_t>(family);
    where.sin_port = htons(port);
    if (!ResolveHost(address, &where.sin_addr)) {
        errno = EHOSTUNREACH;
        return Fail("Unable to get the host name. Error:");
    }
    // Non-blocking connect waited for with a limit: a blocking one could hang for minutes
    // on an address that does not answer.
    int handle = handle_.load();
    int flags = fcntl(handle, F_GETFL);
    if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0)
        return Fail("Connecting to the server failed. Error:");
    if (connect(handle, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return Fail("Connecting to the server failed. Error:");
        auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(connectLimitMs > 0 ? connectLimitMs : TS_CONNECT_LIMIT_MS);
        pollfd wait{handle, POLLOUT, 0};
        int ready = RetryOnInterrupt([&] { return poll(&wait, 1, MillisecondsUntil(deadline)); });
        if (ready == 0)
            errno = ETIMEDOUT;
        if (ready <= 0)
            return Fail("Connecting to the server failed. Error:");
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            if (error)
                errno = error;
            return Fail("Connecting to the server failed. Error:");
        }
    }
    if (fcntl(handle, F_SETFL, flags) != 0)
        return Fail("Connecting to the server failed. Error:");
    return 1;
}

int CTcpSocket::SetTimeouts(int receiveTimeoutMs, int sendTimeoutMs) {
    if (!IsOpen())
        return 0;
    auto set = [this](int option, int ms) {
        timeval value{ms / 1000, (ms % 1000) * 1000};
        return setsockopt(handle_.load(), SOL_SOCKET, option, &value, sizeof value) == 0;
    };
    if (sendTimeoutMs > 0 && !set(SO_SNDTIMEO, sendTimeoutMs))
        return ReportSocketError("setsockopt. Error:");
    if (receiveTimeoutMs > 0 && !set(SO_RCVTIMEO, receiveTimeoutMs))
        return ReportSocketError("setsockopt. Error:");
    return 1;
}

int CTcpSocket::Close() {
    int handle = handle_.exchange(TS_INVALID_SOCKET);
    if (handle != TS_INVALID_SOCKET)
        close(handle);  // never retried: the number is gone
    return 1;
}

int CTcpSocket::Attach(int handle) {
    if (IsOpen())
        return 0;
    handle_.store(handle);
    return 1;
}

int CTcpSocket::GetHandle(int* handle) const {
    if (handle)
        *handle = handle_.load();
    return IsOpen();
}

uint16_t CTcpSocket::LocalPort() const {
    sockaddr_in where{};
    socklen_t size = sizeof where;
    if (!IsOpen() || getsockname(handle_.load(), reinterpret_cast<sockaddr*>(&where), &size) != 0)
        return 0;
    return ntohs(where.sin_port);
}

int CTcpSocket::Accept(CTcpSocket** accepted) {
    if (!IsOpen() || !accepted) {
        errno = EBADF;
        return 0;
    }
    *accepted = nullptr;
    int handle = RetryOnInterrupt(
        [this] { return accept4(handle_.load(), nullptr, nullptr, SOCK_CLOEXEC); });
    if (handle < 0)
        return 0;  // errno as accept left it
    auto* socket = new CTcpSocket(0);
    socket->Attach(handle);
    *accepted = socket;
    return socket->IsOpen();
}

int CTcpSocket::SendLimitMs() const {
    timeval value{};
    socklen_t size = sizeof value;
    if (getsockopt(handle_.load(), SOL_SOCKET, SO_SNDTIMEO, &value, &size) == 0) {
        long ms = value.tv_sec * 1000L + value.tv_usec / 1000;
        if (ms > 0)
            return static_cast<int>(ms);
    }
    return TS_SEND_LIMIT_MS;
}

int CTcpSocket::Send(const void* data, uint32_t length, uint32_t chunk) {
    if (!IsOpen() || !data || chunk == 0)
        return 0;
    const char* bytes = static_cast<const char*>(data);
    chunk = std::min(chunk, length);
    uint32_t sent = 0;
    // Set when the socket is first found full; any progress starts the wait afresh.
    std::chrono::steady_clock::time_point deadline{};
    bool waiting = false;
    while (sent < length) {
        size_t piece = std::min(chunk, length - sent);
        ssize_t n = RetryOnInterrupt(
            [&] { return send(handle_.load(), bytes + sent, piece, MSG_NOSIGNAL | MSG_DONTWAIT); });
        if (n >= 0) {
            sent += static_cast<uint32_t>(n);
            waiting = false;
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return ReportSocketError("Sending data to the client failed. Error:");
        if (!waiting) {
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SendLimitMs());
            waiting = true;
        }
        int left = MillisecondsUntil(deadline);
        if (left == 0) {
            errno = ETIMEDOUT;
            return ReportSocketError("Sending data to the client failed. Error:");
        }
        pollfd wait{handle_.load(), POLLOUT, 0};
        if (RetryOnInterrupt([&] { return poll(&wait, 1, left); }) < 0)
            return ReportSocketError("Sending data to the client failed. Error:");
    }
    return 1;
}

int CTcpSocket::Receive(char** buffer, uint32_t* count, uint32_t size, int poll) {
    if (!IsOpen() || size == 0 || !buffer || !count)
        return 0;
    *count = 0;
    *buffer = nullptr;
    if (poll) {
        uint32_t waiting = 0;
        if (!BytesWaiting(&waiting) || waiting == 0)
            return 0;
    }
    char* block = new char[size];
    ssize_t n = RetryOnInterrupt([&] { return recv(handle_.load(), block, size, 0); });
    if (n <= 0) {
        int error = errno;
        delete[] block;
        if (n < 0)
            return ReportWithCode("No data is received, recv failed. Error:", error);
        return 0;  // the peer closed the connection
    }
    *buffer = block;
    *count = static_cast<uint32_t>(n);
    return static_cast<int>(n);
}

int CTcpSocket::BytesWaiting(uint32_t* count) const {
    int waiting = 0;
    if (!IsOpen() || !count || ioctl(handle_.load(), FIONREAD, &waiting) != 0)
        return 0;
    *count = waiting > 0 ? static_cast<uint32_t>(waiting) : 0;
    return 1;
}

int CTcpSocket::WaitReadable(int timeoutMs, int* readable, int* failed) const {
    if (readable)
        *readable = 0;
    if (failed)
        *failed = 0;
    if (!IsOpen())
        return 0;
    pollfd wait{handle_.load(), POLLIN | POLLPRI, 0};
    if (RetryOnInterrupt([&] { return ::poll(&wait, 1, timeoutMs); }) < 0)
        return 0;
    // As a select would: a hang-up or error reads as readable (with nothing waiting).
    if (readable)
        *readable = (wait.revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) ? 1 : 0;
    if (failed)
        *failed = (wait.revents & (POLLERR | POLLNVAL)) ? 1 : 0;
    return 1;
}

int CTcpSocket::Shutdown() {
    int handle = handle_.load();
    if (handle == TS_INVALID_SOCKET)
        return 0;
    shutdown(handle, SHUT_RDWR);
    return 1;
}

int CTcpSocket::SetBlocking(int blocking) {
    int handle = handle_.load();
    if (handle == TS_INVALID_SOCKET)
        return 0;
    int flags = fcntl(handle, F_GETFL);
    if (flags < 0)
        return 0;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(handle, F_SETFL, flags) == 0 ? 1 : 0;
}
