// Ports for tests that run side by side with other tests, each with its own listeners.

#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <fstream>
#include <random>

// The socket calls below that differ in name (Windows needs sockets started first: a
// test that uses these holds a CWinsockStartup).
#ifdef _WIN32
constexpr int kTestSocketFlags = 0;
inline void CloseTestSocket(int fd) {
    closesocket(static_cast<SOCKET>(fd));
}
#else
constexpr int kTestSocketFlags = SOCK_CLOEXEC;
inline void CloseTestSocket(int fd) {
    close(fd);
}
#endif

// A TCP port for a test to hand to a program that listens on it later (a settings file, a
// command line). It lies below the system's ephemeral range, so the source ports of the
// many client connections that other tests open at the same time can never take it. It
// stays reserved until the test process ends: a socket bound to it with SO_REUSEADDR and
// never listening, which lets the program (which binds with SO_REUSEADDR too) listen
// there, while another test choosing a port the same way finds it taken.
inline uint16_t TestListenPort() {
    int low = 32768;  // the usual start of the ephemeral range
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> low;
    const int first = 20000;
    const int last = low - 1 > first ? low - 1 : 30999;
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> in(first, last);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = in(pick);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
#ifdef _WIN32
        // Windows listeners bind for exclusive use, which a reservation would block: the
        // port is only checked to be free (tests taking turns keep the race small).
        const int fd = static_cast<int>(socket(AF_INET, SOCK_STREAM, 0));
        if (fd < 0) {
            return 0;
        }
        const int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        CloseTestSocket(fd);
        if (bound == 0) {
            return static_cast<uint16_t>(port);
        }
#else
        // Without SO_REUSEADDR the bind fails while any socket holds the port, a
        // reservation of another test included; with it, the reservation itself.
        for (const int reuse : {0, 1}) {
            const int fd = static_cast<int>(socket(AF_INET, SOCK_STREAM | kTestSocketFlags, 0));
            if (fd < 0) {
                return 0;
            }
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
                       sizeof reuse);
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                CloseTestSocket(fd);
                break;
            }
            if (reuse) {
                return static_cast<uint16_t>(port);  // fd stays open: the reservation
            }
            CloseTestSocket(fd);
        }
#endif
    }
    return 0;
}

// A loopback port where a connection is refused for as long as the object lives. The port
// stays bound (without SO_REUSEADDR, never listening), so no listener of another test can
// be handed the same port in the meantime: a port merely closed again could be, and the
// test's connections would then reach that other test's server.
class CRefusingPort {
  public:
    CRefusingPort() {
        fd_ = static_cast<int>(socket(AF_INET, SOCK_STREAM, 0));
        if (fd_ < 0)
            return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~CRefusingPort() {
        if (fd_ >= 0)
            CloseTestSocket(fd_);
    }
    CRefusingPort(const CRefusingPort&) = delete;
    CRefusingPort& operator=(const CRefusingPort&) = delete;

    // 0 when no port could be bound.
    uint16_t Port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};
