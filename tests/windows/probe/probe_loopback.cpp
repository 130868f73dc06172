// Winsock 2 on loopback: every wait is a WSAPoll with a limit, so a missing event fails the
// check instead of hanging it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "probe.h"

namespace {

// ProbeLoopback starts Winsock, and Exchange then plays both ends of one TCP conversation on the
// calling thread. One thread is enough because the client is non-blocking: connect only begins the
// handshake, and WaitFor reports when the listener, the client and the accepted socket become
// ready in turn. A failing step prints its own message and gives 0, which is handed up unchanged
// as the result of the check.
constexpr int POLL_LIMIT_MS = 5000;

int Fail(const char* step) {
    std::fprintf(stderr, "loopback: %s failed (WSAGetLastError %d)\n", step, WSAGetLastError());
    return 0;
}

// 1 when the socket reports one of events within the limit.
int WaitFor(SOCKET socket, short events, const char* step) {
    WSAPOLLFD poll{};
    poll.fd = socket;
    poll.events = events;
    const int ready = WSAPoll(&poll, 1, POLL_LIMIT_MS);
    if (ready == SOCKET_ERROR) {
        return Fail(step);
    }
    // A positive count alone proves little, since WSAPoll also reports errors and hang-ups that
    // were not asked for; the mask accepts only the requested event.
    if (ready == 0 || (poll.revents & events) == 0) {
        std::fprintf(stderr, "loopback: %s: no event within %d ms (revents %d)\n", step,
                     POLL_LIMIT_MS, poll.revents);
        return 0;
    }
    return 1;
}

// Listener, client and accepted sockets; all are closed when the exchange ends.
struct CSockets {
    SOCKET listener = INVALID_SOCKET;
    SOCKET client = INVALID_SOCKET;
    SOCKET accepted = INVALID_SOCKET;
    ~CSockets() {
        for (SOCKET s : {listener, client, accepted}) {
            if (s != INVALID_SOCKET) {
                closesocket(s);
            }
        }
    }
};

int Exchange() {
    CSockets s;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port. The getsockname call below writes the chosen one
    // back into address, which connect and the final message then use.
    address.sin_port = 0;
    s.listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s.listener == INVALID_SOCKET) {
        return Fail("socket");
    }
    if (bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return Fail("bind 127.0.0.1");
    }
    if (listen(s.listener, 4) != 0) {
        return Fail("listen");
    }
    int length = sizeof address;
    if (getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return Fail("getsockname");
    }
    s.client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long nonBlocking = 1;
    if (s.client == INVALID_SOCKET || ioctlsocket(s.client, FIONBIO, &nonBlocking) != 0) {
        return Fail("client socket");
    }
    // On a non-blocking socket WSAEWOULDBLOCK means the handshake is under way; the wait for
    // POLLWRNORM further down confirms that it finished.
    if (connect(s.client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
        return Fail("connect");
    }
    if (!WaitFor(s.listener, POLLRDNORM, "accept wait")) {
        return 0;
    }
    s.accepted = accept(s.listener, nullptr, nullptr);
    if (s.accepted == INVALID_SOCKET) {
        return Fail("accept");
    }
    if (!WaitFor(s.client, POLLWRNORM, "connect wait")) {
        return 0;
    }
    const char line[] = "PING\r\n";
    // The array holds 7 bytes with its terminator, so 6 go out and 6 are expected back.
    if (send(s.client, line, sizeof line - 1, 0) != static_cast<int>(sizeof line - 1)) {
        return Fail("send");
    }
    if (!WaitFor(s.accepted, POLLRDNORM, "receive wait")) {
        return 0;
    }
    char got[16] = {};
    const int count = recv(s.accepted, got, sizeof got, 0);
    // The length is compared first, so a recv error (-1) never reaches memcmp as a size.
    if (count != static_cast<int>(sizeof line - 1) || std::memcmp(got, line, count) != 0) {
        std::fprintf(stderr, "loopback: received %d bytes, not the line sent\n", count);
        return 0;
    }
    std::printf("loopback: exchanged a line on 127.0.0.1:%d\n", ntohs(address.sin_port));
    return 1;
}

}  // namespace

int ProbeLoopback() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        std::fprintf(stderr, "loopback: WSAStartup failed\n");
        return 0;
    }
    const int worked = Exchange();
    // Exchange has returned by now, so its CSockets destructor has closed the sockets while
    // Winsock was still running.
    WSACleanup();
    return worked;
}
