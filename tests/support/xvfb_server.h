// A private X display for a test program: Xvfb on a display number that the server finds
// free itself (-displayfd, so programs side by side never share one), listening on no TCP
// port and never resetting (a client that connects while the server resets is turned
// away), ended by its own process id at destruction. Linux only; used from the test's main
// thread, before the program's first X connection; the start is bounded in time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

class CXvfbServer {
  public:
    static constexpr int XS_START_MS = 20000;

    CXvfbServer() = default;
    ~CXvfbServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    CXvfbServer(const CXvfbServer&) = delete;
    CXvfbServer& operator=(const CXvfbServer&) = delete;

    // 1 when the display answers as Name() (":N"); else 0 with the reason in Failure()
    // (Xvfb missing, or it gave no display number within XS_START_MS).
    int Start() {
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0)
            return Fail("no pipe for the display number");
        // The number is written on descriptor 3, the pipe's writing end in the server.
        std::vector<std::string> argv = {"Xvfb",     "-displayfd", "3", "-nolisten",  "tcp",
                                         "-noreset", "-screen",    "0", "1024x768x24"};
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 3);  // clears close-on-exec
        extern char** environ;
        const int failed = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        if (failed != 0) {
            close(pipeEnds[0]);
            pid_ = -1;
            return Fail("Xvfb could not be started (is it installed? scripts/setup installs it)");
        }
        // The number comes as one line once the server accepts clients; an end of file
        // first means the server ended.
        std::string number;
        pollfd wait{pipeEnds[0], POLLIN, 0};
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(XS_START_MS);
        for (int round = 0; round < 1000 && std::chrono::steady_clock::now() < end; ++round) {
            if (poll(&wait, 1, 100) != 1)
                continue;
            char c = 0;
            if (read(pipeEnds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(pipeEnds[0]);
        if (number.empty())
            return Fail("Xvfb gave no display number");
        name_ = ":" + number;
        return 1;
    }
    const std::string& Name() const { return name_; }
    const std::string& Failure() const { return failure_; }

  private:
    int Fail(const std::string& why) {
        failure_ = why;
        return 0;
    }

    pid_t pid_ = -1;
    std::string name_;
    std::string failure_;
};
