// A terminal's requests on loopback for the tests of the collector (in-process, as a Linux
// program, or under Wine): whether a port accepts, one request answered "OK" within a
// bound, and which acknowledged lines the store lacks. Used on the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "foundation/byte_string.h"
#include "foundation/deadline.h"
#include "foundation/tcp_socket.h"

// How many of lines (each answered "OK" once) are not among the stored ones; with
// exactlyOnce, also those stored more than once.
inline size_t CountNotStored(const std::vector<std::string>& lines,
                             const std::multiset<std::string>& stored, bool exactlyOnce = false) {
    size_t missing = 0;
    for (const std::string& line : lines) {
        const size_t times = stored.count(line);
        missing += times == 0 || (exactlyOnce && times > 1) ? 1 : 0;
    }
    return missing;
}

// 1 when something accepts a connection on 127.0.0.1:port.
inline int PortAccepts(uint16_t port) {
    CTcpChannel channel;
    return channel.Connect(port, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP, 1000);
}

// Sends one request and waits (bounded) for "OK". 1 when "OK" came; 0 when the collector
// closed the connection, failed, or stayed silent for waitMs.
inline int RequestAnswered(CTcpChannel& channel, const std::string& line, int waitMs) {
    CByteString text;
    AppendBytes(text, line);
    text.AppendText("\r\n");
    if (!channel.Send(text, 4096))
        return 0;
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (int round = 0; round < 1000 && got.size() < 2; ++round) {
        const int left = MillisecondsUntil(end);
        CTcpSocket* socket = channel.GetSocket();
        int readable = 0;
        if (left == 0 || socket == nullptr || !socket->WaitReadable(left, &readable, nullptr)) {
            break;
        }
        if (!readable)
            continue;
        CByteString into;
        if (!channel.Receive(into, 64, 1))
            return 0;  // closed by the collector
        got.append(into.Data(), into.Length());
    }
    return got == "OK" ? 1 : 0;
}
