// CScannerLine: a scanner that a test writes scans into, and the port name a reader opens
// to receive them. On Linux a pseudo-terminal of the test's own. On Windows the port COM1:,
// whose other side scripts/com-relay (started by scripts/test-windows) relays to the
// loopback port that TARVEX_COM1_RELAY names; one test program uses it at a time.
// One thread at a time uses a line.
// Only the pseudo-terminal tells when written bytes wait at the port (SL_TELLS_ARRIVAL);
// through the relay they are on their way for a moment longer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/byte_string.h"

#ifdef _WIN32
#include "foundation/tcp_socket.h"
#else
#include "foundation/pseudo_terminal.h"
#include "tests/support/wait.h"
#endif

#ifdef _WIN32
constexpr bool SL_TELLS_ARRIVAL = false;
#else
constexpr bool SL_TELLS_ARRIVAL = true;
#endif

class CScannerLine {
  public:
    // 1 when the line is ready; 0 with Reason saying why not (a test then skips).
    int Open() {
#ifdef _WIN32
        const char* relay = std::getenv("TARVEX_COM1_RELAY");
        const int port = relay != nullptr ? std::atoi(relay) : 0;
        if (port <= 0 || port > 65535) {
            reason_ =
                "no scanner line behind COM1: (TARVEX_COM1_RELAY is not set; "
                "scripts/test-windows relays a pseudo-terminal there)";
            return 0;
        }
        if (!relay_.Open(static_cast<uint16_t>(port), "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM,
                         TS_IPPROTO_TCP, 2000)) {
            reason_ = "the relay of COM1: on 127.0.0.1:" + std::to_string(port) + " refused";
            return 0;
        }
        // The relay says it is ready once it has dropped what an earlier test left unread.
        char* ready = nullptr;
        uint32_t count = 0;
        relay_.SetTimeouts(5000, 5000);
        const int readied = relay_.Receive(&ready, &count, 1, 0);
        delete[] ready;
        if (!readied) {
            reason_ = "the relay of COM1: on 127.0.0.1:" + std::to_string(port) + " is not ready";
            return 0;
        }
        portName_ = CByteString("COM1:");
        return 1;
#else
        if (!pty_.Open()) {
            reason_ = "no pseudo-terminal";
            return 0;
        }
        portName_ = pty_.SerialPath();
        return 1;
#endif
    }

    const std::string& Reason() const {
        return reason_;
    }
    // The name a CSerialPort or the reader opens.
    const CByteString& PortName() const {
        return portName_;
    }

    // Sends count bytes from the scanner, within about timeoutMs. 1 when all went.
    int Write(const void* bytes, uint32_t count, int timeoutMs) {
#ifdef _WIN32
        (void)timeoutMs;  // the socket's own send limit bounds it
        return relay_.Send(bytes, count, count);
#else
        return pty_.Write(bytes, count, timeoutMs);
#endif
    }

    // With SL_TELLS_ARRIVAL: waits (bounded) until count bytes wait at the port, unread;
    // 1 when they do. Without: 1 at once.
    int WaitArrived(uint32_t count) {
#ifdef _WIN32
        (void)count;
        return 1;
#else
        return WaitUntil([&] { return pty_.PendingInput() >= static_cast<int>(count); }) ? 1 : 0;
#endif
    }
    // With SL_TELLS_ARRIVAL: how many bytes wait at the port, unread; else -1.
    int Pending() const {
#ifdef _WIN32
        return -1;
#else
        return pty_.PendingInput();
#endif
    }

  private:
#ifdef _WIN32
    CWinsockStartup startup_;
    CTcpSocket relay_{0};
#else
    CPseudoTerminal pty_;
#endif
    CByteString portName_;
    std::string reason_;
};
