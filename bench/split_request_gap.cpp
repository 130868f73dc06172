// How far apart the two parts of one request line arrive on loopback when a terminal
// writes the line in two pieces, the figure behind the collector's wait for the rest of a
// request (WF_SPLIT_WAIT_MS). A server thread answers "OK" to every whole line, as the
// collector does, and times each receive; a client writes each line in two pieces, back to
// back, with the system's small-write coalescing on (the default) and off (TCP_NODELAY),
// after a few whole exchanges so the connection is in its interactive rhythm. Prints, per
// mode, how many lines arrived split and the gap between their parts.
//   bench_split_request_gap [--rounds N (default 200)]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "collector/core/connections/wire_format.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kWarmUpExchanges = 20;
constexpr int kPollLimitMs = 2000;  // a hang guard: no part takes this long on loopback

double Ms(TClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The server's side of one connection: gathers each line until CR LF, noting the gap
// between the first and the last receive of the line, then answers "OK".
void Serve(int fd, int lines, std::vector<double>* gaps, int* split) {
    for (int n = 0; n < lines; ++n) {
        std::string line;
        TClock::time_point first{};
        int receives = 0;
        for (int round = 0; round < 1000; ++round) {
            pollfd wait{fd, POLLIN, 0};
            if (poll(&wait, 1, kPollLimitMs) <= 0)
                return;
            char buffer[WF_MAX_REQUEST];
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            if (receives++ == 0)
                first = TClock::now();
            line.append(buffer, static_cast<size_t>(got));
            if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
                break;
        }
        if (receives > 1) {
            ++*split;
            gaps->push_back(Ms(TClock::now() - first));
        }
        if (send(fd, WF_REPLY, WF_REPLY_LENGTH, MSG_NOSIGNAL) != WF_REPLY_LENGTH)
            return;
    }
}

int ReadReply(int fd) {
    char reply[WF_REPLY_LENGTH];
    size_t have = 0;
    for (int round = 0; round < 100 && have < sizeof reply; ++round) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, kPollLimitMs) <= 0)
            return 0;
        const ssize_t got = recv(fd, reply + have, sizeof reply - have, 0);
        if (got <= 0)
            return 0;
        have += static_cast<size_t>(got);
    }
    return have == sizeof reply ? 1 : 0;
}

// One mode: a fresh connection, warm-up exchanges, then rounds of lines in two pieces.
void Measure(const char* name, int noDelay, int rounds) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof where;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
        std::printf("%s: no listener\n", name);
        return;
    }
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    if (connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        std::printf("%s: no connection\n", name);
        return;
    }
    const int served = accept(listener, nullptr, nullptr);
    std::vector<double> gaps;
    int split = 0;
    std::vector<double> warmGaps;
    int warmSplit = 0;
    std::thread server([&] {
        Serve(served, kWarmUpExchanges, &warmGaps, &warmSplit);
        Serve(served, rounds, &gaps, &split);
    });
    const std::string whole = "46012345678907\r\n";
    int answered = 0;
    for (int n = 0; n < kWarmUpExchanges; ++n) {
        send(client, whole.data(), whole.size(), MSG_NOSIGNAL);
        answered += ReadReply(client);
    }
    // The barcode, then the device number and the line end, as a terminal that writes
    // its parts one by one would.
    const std::string first = "4601234567890";
    const std::string rest = "7\r\n";
    for (int n = 0; n < rounds; ++n) {
        send(client, first.data(), first.size(), MSG_NOSIGNAL);
        send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
        answered += ReadReply(client);
    }
    server.join();
    close(client);
    close(served);
    close(listener);
    std::sort(gaps.begin(), gaps.end());
    const double median = gaps.empty() ? 0 : gaps[gaps.size() / 2];
    const double p99 = gaps.empty() ? 0 : gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
    const double most = gaps.empty() ? 0 : gaps.back();
    std::printf(
        "%-34s %4d of %4d lines split; gap between the parts: median %7.3f ms, p99 %7.3f "
        "ms, max %7.3f ms (%d answered)\n",
        name, split, rounds, median, p99, most, answered);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::min(100000, std::atoi(argv[i + 1])));
    }
    Measure("two writes, coalescing on:", 0, rounds);
    Measure("two writes, TCP_NODELAY:", 1, rounds);
    std::printf("the collector waits %u ms for the rest of a request\n",
                static_cast<unsigned>(WF_SPLIT_WAIT_MS));
    return 0;
}
