// The socket calls of CTcpSocket over Winsock 2 and WSAPoll.
#include "foundation/port/tcp_socket_port.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <chrono>

#include "foundation/deadline.h"
#include "foundation/tcp_socket.h"

namespace {

// Winsock's handles are kernel handles, whose values fit an int (the system keeps them
// below 2^31 so that 32- and 64-bit programs can share them); INVALID_SOCKET becomes -1.
SOCKET AsSocket(int socket) {
    return static_cast<SOCKET>(static_cast<intptr_t>(socket));
}

int AsInt(SOCKET socket) {
    return socket == INVALID_SOCKET ? TS_INVALID_SOCKET : static_cast<int>(socket);
}

sockaddr_in AddressOf(short family, uint32_t address, uint16_t port) {
    sockaddr_in where{};
    where.sin_family = static_cast<ADDRESS_FAMILY>(family);
    where.sin_port = htons(port);
    where.sin_addr.s_addr = address;
    return where;
}

int SetBlockingMode(SOCKET socket, int blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(socket, FIONBIO, &nonBlocking) == 0 ? 1 : 0;
}

// Waits until a non-blocking connect has ended, for at most limitMs. 1 when it connected.
int AwaitConnect(SOCKET socket, int limitMs) {
    // select, not WSAPoll: older systems' WSAPoll does not report a refused connect.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    const int left = MillisecondsUntil(deadline);
    timeval wait{left / 1000, (left % 1000) * 1000};
    const int ready = select(0, nullptr, &writable, &failed, &wait);
    if (ready == 0) {
        WSASetLastError(WSAETIMEDOUT);
        return 0;
    }
    if (ready < 0)
        return 0;
    int error = 0;
    int size = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
        return 0;
    if (error != 0 || FD_ISSET(socket, &failed)) {
        WSASetLastError(error != 0 ? error : WSAECONNREFUSED);
        return 0;
    }
    return 1;
}

// CTcpSocket::Accept tells why nothing was accepted in errno, on every platform.
void SetErrnoFromAccept(int error) {
    switch (error) {
        case WSAEWOULDBLOCK:
            errno = EAGAIN;
            break;
        case WSAEMFILE:
            errno = EMFILE;
            break;
        case WSAENOBUFS:
            errno = ENOBUFS;
            break;
        case WSAENOTSOCK:
        case WSAEINVAL:
            errno = EBADF;
            break;
        case WSAECONNRESET:
            errno = ECONNABORTED;
            break;
        default:
            errno = EIO;
            break;
    }
}

// Whether the call that just failed was cancelled by ShutdownSocket.
bool Cancelled() {
    const int error = WSAGetLastError();
    return error == WSA_OPERATION_ABORTED || error == WSAEINTR;
}

}  // namespace

namespace port {

int SocketError() {
    return WSAGetLastError();
}

void SetSocketError(int code) {
    WSASetLastError(code);
}

int IsAddressInUse(int error) {
    return error == WSAEADDRINUSE ? 1 : 0;
}

void SetSocketFailure(ESocketFailure failure) {
    switch (failure) {
        case SF_BAD_ADDRESS:
            WSASetLastError(WSAEINVAL);
            break;
        case SF_NO_HOST:
            WSASetLastError(WSAEHOSTUNREACH);
            break;
        case SF_TIMED_OUT:
            WSASetLastError(WSAETIMEDOUT);
            break;
    }
}

int StartSockets() {
    WSADATA data;
    const int error = WSAStartup(MAKEWORD(2, 2), &data);
    return error;
}

void StopSockets() {
    WSACleanup();
}

int CreateSocket(short family, short type, short protocol) {
    // Overlapped, as socket() makes them: the time-outs hold only for such sockets.
    return AsInt(WSASocketA(family, type, protocol, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

void CloseSocket(int socket) {
    closesocket(AsSocket(socket));
}

int ParseAddress(const char* text, uint32_t* address) {
    // inet_addr reads what inet_aton reads ("127.1" included) but gives no answer for
    // 255.255.255.255, which no listener binds to anyway.
    const unsigned long parsed = inet_addr(text);
    if (parsed == INADDR_NONE)
        return 0;
    *address = static_cast<uint32_t>(parsed);
    return 1;
}

int LookUpHostName(const char* host, uint32_t* address) {
    addrinfo hints{};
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
    // Windows binds a listener again past connections in TIME_WAIT by itself; its
    // SO_REUSEADDR would let a second listener take a live one's port, so that is ruled
    // out instead.
    BOOL on = TRUE;
    return setsockopt(AsSocket(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                      reinterpret_cast<const char*>(&on), sizeof on) == 0
               ? 1
               : 0;
}

int BindSocket(int socket, short family, uint32_t address, uint16_t port) {
    sockaddr_in where = AddressOf(family, address, port);
    if (bind(AsSocket(socket), reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) {
        return 1;
    }
    // With SO_EXCLUSIVEADDRUSE on either side, a port that another socket holds (or that
    // the system keeps for itself) is refused as "access denied"; what the user needs to
    // hear is that the port is in use.
    if (WSAGetLastError() == WSAEACCES) {
        WSASetLastError(WSAEADDRINUSE);
    }
    return 0;
}

int ListenSocket(int socket, int backlog) {
    return listen(AsSocket(socket), backlog) == 0 ? 1 : 0;
}

int ConnectSocket(int socket, short family, uint32_t address, uint16_t port, int limitMs) {
    const SOCKET s = AsSocket(socket);
    sockaddr_in where = AddressOf(family, address, port);
    if (!SetBlockingMode(s, 0))
        return 0;
    if (connect(s, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS)
            return 0;
        if (!AwaitConnect(s, limitMs))
            return 0;
    }
    return SetBlockingMode(s, 1);
}

int SetSocketTimeout(int socket, int send, int ms) {
    const DWORD value = static_cast<DWORD>(ms);
    return setsockopt(AsSocket(socket), SOL_SOCKET, send ? SO_SNDTIMEO : SO_RCVTIMEO,
                      reinterpret_cast<const char*>(&value), sizeof value) == 0
               ? 1
               : 0;
}

int SendTimeoutMs(int socket) {
    DWORD value = 0;
    int size = sizeof value;
    if (getsockopt(AsSocket(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char*>(&value),
                   &size) != 0)
        return 0;
    return value > 0 && value <= 0x7FFFFFFF ? static_cast<int>(value) : 0;
}

int AcceptSocket(int listener) {
    const SOCKET accepted = accept(AsSocket(listener), nullptr, nullptr);
    if (accepted == INVALID_SOCKET) {
        SetErrnoFromAccept(WSAGetLastError());
        return TS_INVALID_SOCKET;
    }
    // A socket accepted from one with selected network events (a listener waited for
    // with a wake event) inherits them and their non-blocking mode: it starts plain.
    WSAEventSelect(accepted, nullptr, 0);
    SetBlockingMode(accepted, 1);
    return AsInt(accepted);
}

void BoundSendWait(int socket, int limitMs) {
    if (SendTimeoutMs(socket) == 0)
        SetSocketTimeout(socket, 1, limitMs);
}

int64_t SendSome(int socket, const char* data, size_t length) {
    const int piece = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
    const int n = send(AsSocket(socket), data, piece, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int SendNeverWaits() {
    return 0;
}

int SendWouldBlock() {
    return WSAGetLastError() == WSAEWOULDBLOCK ? 1 : 0;
}

int64_t ReceiveSome(int socket, char* buffer, size_t size) {
    const int piece = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
    const int n = recv(AsSocket(socket), buffer, piece, 0);
    if (n == SOCKET_ERROR)
        return Cancelled() ? 0 : -1;
    return n;
}

int BytesReadable(int socket, uint32_t* count) {
    u_long waiting = 0;
    if (ioctlsocket(AsSocket(socket), FIONREAD, &waiting) != 0)
        return 0;
    *count = static_cast<uint32_t>(waiting);
    return 1;
}

int PollSocket(int socket, int wanted, int timeoutMs) {
    // WSAPoll refuses POLLPRI; POLLRDBAND is urgent data there.
    short events = 0;
    if (wanted & PS_READ)
        events |= POLLRDNORM | POLLRDBAND;
    if (wanted & PS_WRITE)
        events |= POLLWRNORM;
    WSAPOLLFD wait{AsSocket(socket), events, 0};
    if (WSAPoll(&wait, 1, timeoutMs < 0 ? -1 : timeoutMs) < 0)
        return Cancelled() ? PS_HANGUP : -1;
    int seen = 0;
    if (wait.revents & (POLLRDNORM | POLLRDBAND))
        seen |= PS_READ;
    if (wait.revents & POLLWRNORM)
        seen |= PS_WRITE;
    if (wait.revents & POLLHUP)
        seen |= PS_HANGUP;
    if (wait.revents & POLLERR)
        seen |= PS_ERROR;
    if (wait.revents & POLLNVAL)
        seen |= PS_INVALID;
    return seen;
}

int ShutdownSocket(int socket) {
    const int done = shutdown(AsSocket(socket), SD_BOTH) == 0 ? 1 : 0;
    // A wait or a receive that another thread is in does not end with the shutdown there
    // (as it does on Linux): it is cancelled, and reads as the end of the connection.
    CancelIoEx(reinterpret_cast<HANDLE>(AsSocket(socket)), nullptr);
    return done;
}

int SetSocketBlocking(int socket, int blocking) {
    return SetBlockingMode(AsSocket(socket), blocking);
}

uint16_t SocketLocalPort(int socket) {
    sockaddr_in where{};
    int size = sizeof where;
    if (getsockname(AsSocket(socket), reinterpret_cast<sockaddr*>(&where), &size) != 0)
        return 0;
    return ntohs(where.sin_port);
}

int SocketPeerAddress(int socket, uint32_t* address) {
    sockaddr_in where{};
    int size = sizeof where;
    if (getpeername(AsSocket(socket), reinterpret_cast<sockaddr*>(&where), &size) != 0 ||
        where.sin_family != AF_INET)
        return 0;
    *address = where.sin_addr.s_addr;
    return 1;
}

}  // namespace port
