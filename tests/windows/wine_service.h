// Wine's service manager as the Windows tests read it: `wine sc <arguments>` in the test
// program's prefix and the status that `sc query` prints. Every wait is bounded. Used from
// the test's main thread.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "wine_program.h"

constexpr int WS_SC_SECONDS = 60;  // hang guard of one sc command

constexpr int WS_STOPPED = 1;                    // SERVICE_STOPPED
constexpr int WS_START_PENDING = 2;              // SERVICE_START_PENDING
constexpr int WS_RUNNING = 4;                    // SERVICE_RUNNING
constexpr int WS_SERVICE_SPECIFIC_ERROR = 1066;  // ERROR_SERVICE_SPECIFIC_ERROR
constexpr int WS_NEVER_STARTED = 1077;           // ERROR_SERVICE_NEVER_STARTED: no run yet

// What `sc query` prints of a service; -1 where a field was missing (state -1: no such
// service).
struct SServiceStatus {
    int state = -1;
    int win32ExitCode = -1;
    int serviceExitCode = -1;
    int scExitCode = -1;  // sc's own exit code
    std::string text;
};

// Runs `wine sc <arguments>` in the test's prefix; its exit code, its output into output.
inline int Sc(const std::string& arguments, std::string& output) {
    CWinePrefix& prefix = CWinePrefix::Shared();
    const std::string file = prefix.Scratch() + "/sc-output.txt";
    const int code = prefix.Shell("wine sc " + arguments + " >" + file + " 2>&1", WS_SC_SECONDS);
    output = ReadFileBytes(file);
    return code;
}

inline int ServiceFieldOf(const std::string& text, const std::string& name) {
    const size_t at = text.find(name);
    const size_t colon = at == std::string::npos ? at : text.find(':', at);
    return colon == std::string::npos ? -1 : std::atoi(text.c_str() + colon + 1);
}

inline SServiceStatus QueryService(const std::string& name) {
    SServiceStatus status;
    status.scExitCode = Sc("query " + name, status.text);
    status.state = ServiceFieldOf(status.text, "STATE");
    status.win32ExitCode = ServiceFieldOf(status.text, "WIN32_EXIT_CODE");
    status.serviceExitCode = ServiceFieldOf(status.text, "SERVICE_EXIT_CODE");
    return status;
}

// Polls `sc query` until done(status) or waitMs ran out; the last status read.
template <typename TDone>
SServiceStatus QueryServiceUntil(const std::string& name, int waitMs, TDone done) {
    const auto end = TWineClock::now() + std::chrono::milliseconds(waitMs);
    SServiceStatus status = QueryService(name);
    for (int round = 0; round < 1000 && !done(status) && TWineClock::now() < end; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        status = QueryService(name);
    }
    return status;
}
