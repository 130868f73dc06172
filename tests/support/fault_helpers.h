// Helpers of the fault tests: a terminal that keeps measuring how fast the collector
// answers while a test misbehaves elsewhere, a raw peer, a private mount namespace and a
// raised file limit (files, folders, child programs and requests are tests/support's).
// Every wait is bounded; every loop counts.
// CLatencyProbe runs on its own thread; everything else belongs to the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/deadline.h"
#include "foundation/tcp_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/requests.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_port.h"

using TFaultClock = std::chrono::steady_clock;

inline double MillisecondsSince(TFaultClock::time_point start) {
    return std::chrono::duration<double, std::milli>(TFaultClock::now() - start).count();
}

// The names that the tests of the collector's window under Wine read files and make
// folders by: the shared helpers' own.
inline std::string ReadWholeFile(const std::string& path) {
    return ReadFileBytes(path);
}
using CScratchFolder = CTempFolder;

// A well-behaved terminal on its own thread: one request every pauseMs over one
// connection (reconnecting when it is lost), each round trip measured. Lines are
// "<prefix>-<n>", so the test can find them in the table.
class CLatencyProbe {
  public:
    static constexpr int LP_REPLY_WAIT_MS = 5000;  // a hang guard, not a target
    static constexpr int LP_MAX_REQUESTS = 100000;

    CLatencyProbe(uint16_t port, std::string prefix, int pauseMs = 20)
        : port_(port), prefix_(std::move(prefix)), pauseMs_(pauseMs) {
        thread_ = std::thread([this] { Run(); });
    }
    ~CLatencyProbe() { Stop(); }

    void Stop() {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    struct SFigures {
        int answered = 0;
        int failed = 0;
        double maxMs = 0;
        double p99Ms = 0;
        double medianMs = 0;
    };
    SFigures Figures() {
        std::lock_guard<std::mutex> hold(lock_);
        SFigures f;
        f.answered = static_cast<int>(samples_.size());
        f.failed = failed_;
        if (!samples_.empty()) {
            std::vector<double> sorted = samples_;
            std::sort(sorted.begin(), sorted.end());
            f.maxMs = sorted.back();
            f.medianMs = sorted[sorted.size() / 2];
            f.p99Ms = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
        }
        return f;
    }
    std::vector<std::string> AnsweredLines() {
        std::lock_guard<std::mutex> hold(lock_);
        return answered_;
    }

  private:
    void Run() {
        CTcpChannel channel;
        bool connected = false;
        for (int n = 0; n < LP_MAX_REQUESTS && !stop_.load(); ++n) {
            if (!connected) {
                connected = channel.Connect(port_, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM,
                                            TS_IPPROTO_TCP, 2000) != 0;
            }
            const std::string line = prefix_ + "-" + std::to_string(n);
            const auto start = TFaultClock::now();
            const int ok = connected && RequestAnswered(channel, line, LP_REPLY_WAIT_MS);
            const double ms = MillisecondsSince(start);
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (ok) {
                    samples_.push_back(ms);
                    answered_.push_back(line);
                } else {
                    ++failed_;
                }
            }
            if (!ok)
                connected = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
        }
    }

    const uint16_t port_;
    const std::string prefix_;
    const int pauseMs_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<double> samples_;        // guarded by lock_
    std::vector<std::string> answered_;  // guarded by lock_
    int failed_ = 0;                     // guarded by lock_
    std::thread thread_;
};

// A raw client socket, for what CTcpChannel would not do (a tiny receive buffer, never
// reading). Closed at the end of the scope.
class CRawPeer {
  public:
    explicit CRawPeer(uint16_t port, int receiveBuffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return;
        if (receiveBuffer > 0) {
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        timeval limit{2, 0};  // no send may hang the test
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    }
    ~CRawPeer() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Connected() const { return connected_; }
    // Bytes sent, or -1 when the connection failed (the collector closed it).
    long Send(const std::string& bytes) {
        const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return n;
    }
    // Bytes sent that the collector's side has not acknowledged yet; -1 when that cannot
    // be asked.
    int Unsent() const {
        int count = 0;
        return ioctl(fd_, SIOCOUTQ, &count) == 0 ? count : -1;
    }
    // Bytes that have arrived and are not read yet; -1 when that cannot be asked.
    int Unread() const {
        int count = 0;
        return ioctl(fd_, FIONREAD, &count) == 0 ? count : -1;
    }
    // Ends the sending side (the collector sees the end of the stream); answers can still
    // be read.
    void EndSending() { shutdown(fd_, SHUT_WR); }
    // Everything that arrives within waitMs, until the collector closes the connection.
    std::string ReadAll(int waitMs, bool* closed) {
        std::string got;
        *closed = false;
        const auto end = TFaultClock::now() + std::chrono::milliseconds(waitMs);
        for (int round = 0; round < 100000 && TFaultClock::now() < end; ++round) {
            pollfd wait{fd_, POLLIN, 0};
            if (poll(&wait, 1, 50) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                *closed = true;
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

// A mount namespace of the program's own, with mounts that do not travel back to the
// system's (needs root), for the cases that mount a file system. Called before any thread
// exists (unshare refuses a threaded program). "" when made; else why not.
inline std::string MakePrivateMountNamespace() {
    if (geteuid() != 0)
        return "not running as root";
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("unshare: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mount private: ") + std::strerror(errno);
    return "";
}

// Raises the open-file limit so a test can hold thousands of connections on both ends.
inline int RaiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur > 1000000 ? 1000000 : static_cast<int>(limit.rlim_cur);
}
