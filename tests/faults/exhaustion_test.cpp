// The collector's server out of file descriptors or out of threads: each case runs in a
// child process of its own (a death test), whose limit it lowers while terminals connect
// on loopback, raises again, and lowers once more. The server must say so in one line when
// each shortage begins, whatever the number of terminals that meet it, and once more when
// it is over; after that the terminals are served. The limits are the child's alone, so the
// test runs beside any other.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "collector/core/connections/connection_server.h"

namespace {

CWinsockStartup theStartup;

constexpr int kTerminalsPerEpisode = 6;
constexpr int kEpisodes = 2;
constexpr int kGuardMs = 10000;  // only a fault waits this long

using TClock = std::chrono::steady_clock;

// Standard error of the child, as a file that the child itself reads back as it goes.
class CCapturedErrors {
  public:
    CCapturedErrors() {
        char name[] = "/tmp/tarvex-exhaustion-XXXXXX";
        fd_ = mkstemp(name);
        if (fd_ >= 0) {
            unlink(name);
            dup2(fd_, STDERR_FILENO);
        }
    }
    std::string Text() const {
        std::string text;
        char buffer[4096];
        for (off_t at = 0; at < (1 << 20);) {
            const ssize_t n = pread(fd_, buffer, sizeof buffer, at);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        return text;
    }
    int Count(const std::string& part) const {
        const std::string text = Text();
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }
    // Waits (bounded) until part occurs want times; 1 when it did.
    int WaitFor(const std::string& part, int want) const {
        const auto end = TClock::now() + std::chrono::milliseconds(kGuardMs);
        while (Count(part) < want) {
            if (TClock::now() > end)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 1;
    }

  private:
    int fd_ = -1;
};

// A terminal's socket, made before the limit is lowered (a socket needs a descriptor, a
// connect does not).
struct STerminal {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ~STerminal() {
        if (fd >= 0)
            close(fd);
    }
    int Connect(uint16_t port) const {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 ? 1 : 0;
    }
};

int SetSoftLimit(int resource, rlim_t value) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0)
        return 0;
    limit.rlim_cur = value < limit.rlim_max ? value : limit.rlim_max;
    return setrlimit(resource, &limit) == 0 ? 1 : 0;
}

// The lowest descriptor number not in use: with the limit there, no new one can be made.
rlim_t LowestFreeDescriptor() {
    const int probe = dup(STDIN_FILENO);
    if (probe < 0)
        return 0;
    close(probe);
    return static_cast<rlim_t>(probe);
}

struct SShortageCase {
    const char* name;
    int resource;
    const char* begins;  // a part of the line when the shortage begins
    const char* ends;    // a part of the line when it is over
    int served;          // the terminals that met the shortage are served after it
};

const SShortageCase kCases[] = {
    // The waiting terminals stay in the listen queue and are taken once descriptors free.
    {"out of file descriptors", RLIMIT_NOFILE, "the open-file limit (RLIMIT_NOFILE, ",
     "file descriptors are free again", 1},
    // A terminal whose thread cannot start is turned away (its connection closed).
    {"out of threads", RLIMIT_NPROC, "the limit on threads (RLIMIT_NPROC, ",
     "threads are free again", 0},
};

// A failed check, told on parent (the child's standard error before it was captured, so
// that it reaches the test). Returns the child's exit code for it.
int FailCheck(int parent, const std::string& why) {
    const std::string line = "check failed: " + why + "\n";
    ssize_t ignored = write(parent, line.data(), line.size());
    (void)ignored;
    return 1;
}

// The whole case in the child. Returns the exit code: 0 when every check held; otherwise
// the reason is on the original standard error.
int RunShortage(const SShortageCase& c) {
    const int parent = dup(STDERR_FILENO);
    auto fail = [parent](const std::string& why) { return FailCheck(parent, why); };
    CCapturedErrors errors;
    rlimit original{};
    getrlimit(c.resource, &original);
    if (c.resource == RLIMIT_NPROC && geteuid() == 0) {
        // The thread limit does not bind the superuser: become an ordinary user, whose
        // limit of 0 then stops every new thread whatever runs elsewhere.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return fail("cannot become an ordinary user");
    }
    CConnectionServer server;
    if (!server.Listen(0, "127.0.0.1"))
        return fail("cannot listen");
    const uint16_t port = server.Port();
    std::vector<std::unique_ptr<STerminal>> terminals;
    for (int episode = 1; episode <= kEpisodes; ++episode) {
        std::vector<STerminal*> met;
        for (int i = 0; i < kTerminalsPerEpisode; ++i) {
            terminals.push_back(std::make_unique<STerminal>());
            met.push_back(terminals.back().get());
        }
        const rlim_t low = c.resource == RLIMIT_NOFILE ? LowestFreeDescriptor() : 0;
        if (!SetSoftLimit(c.resource, low))
            return fail("cannot lower the limit");
        for (STerminal* terminal : met) {
            if (!terminal->Connect(port))
                return fail("a terminal cannot connect");
        }
        // Every terminal meets the shortage (the listener retries the waiting ones many
        // times meanwhile), and still one line says so.
        if (!errors.WaitFor(c.begins, episode))
            return fail("no line when the shortage began: " + errors.Text());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!SetSoftLimit(c.resource, original.rlim_cur))
            return fail("cannot raise the limit again");
        if (c.served) {
            const auto end = TClock::now() + std::chrono::milliseconds(kGuardMs);
            while (server.ConnectionCount() < episode * kTerminalsPerEpisode && TClock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (server.ConnectionCount() != episode * kTerminalsPerEpisode)
                return fail("the waiting terminals were not taken after the shortage");
        } else {
            // One more terminal, which now gets its thread and so ends the episode.
            terminals.push_back(std::make_unique<STerminal>());
            if (!terminals.back()->Connect(port))
                return fail("a terminal cannot connect after the shortage");
        }
        if (!errors.WaitFor(c.ends, episode))
            return fail("no line when the shortage ended: " + errors.Text());
        if (errors.Count(c.begins) != episode)
            return fail("the shortage was told more than once: " + errors.Text());
    }
    server.StopListening();
    return 0;
}

constexpr int kDrainTerminals = 24;

// 1 when the collector ends fd's connection within the guard (it may reset it: the byte
// sent is never read).
int ClosedByServer(int fd) {
    const auto end = TClock::now() + std::chrono::milliseconds(kGuardMs);
    while (TClock::now() < end) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0)
            continue;
        char byte = 0;
        return recv(fd, &byte, 1, 0) <= 0 ? 1 : 0;
    }
    return 0;
}

// In the child: room for one connection at a time, and a queue of terminals, each of
// which the server ends at its first byte. Every end frees the one descriptor, the next
// accept works and the one after it fails again, until the queue is empty.
int RunDrain() {
    const int parent = dup(STDERR_FILENO);
    auto fail = [parent](const std::string& why) { return FailCheck(parent, why); };
    CCapturedErrors errors;
    rlimit original{};
    getrlimit(RLIMIT_NOFILE, &original);
    CConnectionServer server;  // ends every connection at its first bytes
    if (!server.Listen(0, "127.0.0.1"))
        return fail("cannot listen");
    // One terminal served before the limit is lowered, as on a collector that has been
    // running: the sanitizers check each type's first object with a pipe of their own,
    // which no descriptor is left for at the limit.
    STerminal first;
    if (!first.Connect(server.Port()) || send(first.fd, "x", 1, MSG_NOSIGNAL) != 1 ||
        !ClosedByServer(first.fd))
        return fail("a terminal was not served before the limit was lowered");
    std::vector<std::unique_ptr<STerminal>> terminals;
    for (int i = 0; i < kDrainTerminals; ++i)
        terminals.push_back(std::make_unique<STerminal>());
    if (!SetSoftLimit(RLIMIT_NOFILE, LowestFreeDescriptor() + 1))
        return fail("cannot lower the limit");
    for (const auto& terminal : terminals) {
        if (!terminal->Connect(server.Port()) || send(terminal->fd, "x", 1, MSG_NOSIGNAL) != 1)
            return fail("a terminal cannot connect and send");
    }
    for (const auto& terminal : terminals) {
        if (!ClosedByServer(terminal->fd))
            return fail("a waiting terminal was not taken: " + errors.Text());
    }
    const char* begins = "the open-file limit (RLIMIT_NOFILE, ";
    if (!errors.WaitFor(LE_DESCRIPTORS_FREE, 1))
        return fail("no line when the queue had drained: " + errors.Text());
    if (errors.Count(begins) != 1 || errors.Count("Tarvex collector: ") != 2)
        return fail("the drain was told in more than two lines: " + errors.Text());
    if (errors.Count(LE_DESCRIPTORS_COUNTED) != 1)
        return fail("the end line does not count the failed accepts: " + errors.Text());
    SetSoftLimit(RLIMIT_NOFILE, original.rlim_cur);
    server.StopListening();
    return 0;
}

class ServerShortage : public ::testing::TestWithParam<SShortageCase> {};

}  // namespace

TEST_P(ServerShortage, IsToldOnceWhenItBeginsAndOnceWhenItEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SShortageCase c = GetParam();
    EXPECT_EXIT(_exit(RunShortage(c)), ::testing::ExitedWithCode(0), "") << c.name;
}

TEST(ServerShortageEpisode, AQueueDrainingAtTheOpenFileLimitIsOneLineAndOneEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(RunDrain()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Limits, ServerShortage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SShortageCase>& info) {
                             return info.param.resource == RLIMIT_NOFILE ? "FileDescriptors"
                                                                         : "Threads";
                         });
