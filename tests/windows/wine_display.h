// An X display of the test's own for Windows window programs under Wine: the shared private
// Xvfb (tests/support/xvfb_server.h) with the keys the tests press bound
// (tests/support/display_keys.sh); xdotool runs against it. Used from the test's main
// thread; every wait is bounded.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/xvfb_server.h"
#include "wine_program.h"

class CXvfbDisplay {
  public:
    // 1 when the display is up; else 0 with the reason in Failure().
    int Start() {
        if (!server_.Start())
            return Fail(server_.Failure());
        name_ = server_.Name();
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

    CXvfbServer server_;  // ends the display at destruction
    std::string name_;
    std::string failure_;
};
