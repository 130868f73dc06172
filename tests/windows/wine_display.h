// An X display of the test's own for Windows window programs under Wine: Xvfb on the first
// free display number (-displayfd), listening on no TCP port, never resetting (a program
// that connects while the server resets is turned away), with the keys the tests press
// bound (tests/support/display_keys.sh), ended by its own process id at destruction;
// xdotool runs against it. Used from the test's main thread; every wait is
// bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "wine_program.h"

class CXvfbDisplay {
  public:
    static constexpr int XD_START_MS = 20000;

    CXvfbDisplay() = default;
    ~CXvfbDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    CXvfbDisplay(const CXvfbDisplay&) = delete;
    CXvfbDisplay& operator=(const CXvfbDisplay&) = delete;

    // 1 when the display is up; else 0 with the reason in Failure().
    int Start() {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return Fail("no pipe");
        const std::string fd = std::to_string(pipeFds[1]);
        std::vector<std::string> argv = {"Xvfb",     "-displayfd", fd,  "-nolisten",  "tcp",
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
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        extern char** environ;
        const int failed = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        if (failed != 0) {
            close(pipeFds[0]);
            pid_ = -1;
            return Fail("Xvfb could not be started");
        }
        std::string number;
        pollfd wait{pipeFds[0], POLLIN, 0};
        const auto end = TWineClock::now() + std::chrono::milliseconds(XD_START_MS);
        for (int round = 0; round < 1000 && TWineClock::now() < end; ++round) {
            if (poll(&wait, 1, 100) != 1)
                continue;
            char c = 0;
            if (read(pipeFds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(pipeFds[0]);
        if (number.empty())
            return Fail("Xvfb gave no display number");
        name_ = ":" + number;
        const std::string bindKeys = "DISPLAY=" + name_ + " timeout -k 2 20 " +
                                     WineQuoted(TARVEX_DISPLAY_KEYS) + " </dev/null";
        if (std::system(bindKeys.c_str()) != 0)
            return Fail("the keys could not be bound on " + name_);
        return 1;
    }
    const std::string& Name() const { return name_; }
    const std::string& Failure() const { return failure_; }

    // xdotool with arguments on this display (standard output discarded); its exit code.
    int Xdotool(const std::string& arguments) const {
        const int status = std::system((XdotoolLine(arguments) + " >/dev/null").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    // xdotool with arguments on this display; what it wrote on standard output.
    std::string XdotoolOutput(const std::string& arguments) const {
        std::string out;
        if (FILE* pipe = popen(XdotoolLine(arguments).c_str(), "r")) {
            char buffer[256];
            size_t got = 0;
            while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                out.append(buffer, got);
            pclose(pipe);
        }
        return out;
    }
    // Waits up to waitMs until a window titled caption is on the display; 1 when it is.
    int WaitForWindow(const std::string& caption, int waitMs) const {
        const auto end = TWineClock::now() + std::chrono::milliseconds(waitMs);
        for (int round = 0; round < 1000 && TWineClock::now() < end; ++round) {
            if (Xdotool("search --name " + WineQuoted("^" + caption + "$")) == 0)
                return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return 0;
    }

  private:
    std::string XdotoolLine(const std::string& arguments) const {
        return "DISPLAY=" + name_ + " timeout -k 2 20 xdotool " + arguments +
               " 2>/dev/null </dev/null";
    }
    int Fail(const std::string& why) {
        failure_ = why;
        return 0;
    }

    pid_t pid_ = -1;
    std::string name_;
    std::string failure_;
};
