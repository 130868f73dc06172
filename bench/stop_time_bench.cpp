// How long the collector and the terminal take to stop, timed to the end itself (the
// call's return, or waitpid in the waiting thread), not sampled by a poll. One line per
// figure, over a few rounds (shortest, median, longest):
//  - STOP of the collector core while 100 loadgen terminals send: the connections end once
//    the requests under way are answered, within half a second (CS_FINISH_MS); then the
//    row writer ends;
//  - SIGTERM to collector-service under the same load: within two seconds plus one last
//    workbook write;
//  - on a private Xvfb display: SIGTERM to the terminal window in an operation, then to
//    the collector window listening under the load (xdotool presses PLAY and ENTER).
// Everything runs on 127.0.0.1 in temporary folders; every wait is bounded. A figure whose
// program is not built says so.
//   bench_stop_time_bench [--rounds N]   (default 3)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "collector/core/collector_core.h"
#include "collector/core/store/day_store.h"
#include "foundation/pseudo_terminal.h"
#include "foundation/tcp_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/requests.h"
#include "tests/support/test_port.h"
#include "tests/support/wait.h"

namespace {

constexpr int kTerminals = 100;
constexpr int kStartGuardMs = 30000;  // hang guards only
constexpr int kStopGuardMs = 30000;
constexpr const char* kSettings = "/settings/Tarvex_Data.$$$";

CWinsockStartup theSocketStartup;

using TClock = std::chrono::steady_clock;

double MsBetween(TClock::time_point from, TClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

int Built(const char* program) {
    return *program != 0 && std::filesystem::exists(program) ? 1 : 0;
}

// A fresh folder under the temporary folder, removed with the object.
class CScratch {
  public:
    explicit CScratch(const char* name) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~CScratch() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// TCP sockets with port as their local (listening) or remote (established) port, in state
// ("0A" listening, "01" established), as the kernel lists them.
int SocketsWith(uint16_t port, bool remote, const char* state) {
    int count = 0;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the header
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    for (int row = 0; row < 1000000 && std::getline(table, line); ++row) {
        std::istringstream fields(line);
        std::string slot, local, peer, st;
        fields >> slot >> local >> peer >> st;
        const std::string& address = remote ? peer : local;
        if (st == state && address.size() >= 5 && address.substr(address.size() - 5) == wanted)
            ++count;
    }
    return count;
}
int EstablishedTo(uint16_t port) {
    return SocketsWith(port, true, "01");
}
int ListeningOn(uint16_t port) {
    return SocketsWith(port, false, "0A") > 0 ? 1 : 0;
}

// 100 loadgen terminals sending to port until ended; 1 once they all hold a connection.
int StartLoad(CChildProcess& load, uint16_t port, const std::string& folder) {
    if (!load.Start({kLoadgen, "--connections", std::to_string(kTerminals), "--seconds", "120",
                     "--port", std::to_string(port), "--reply-timeout", "2000", "--connect-timeout",
                     "1000", "--quiet"},
                    folder, folder + "/loadgen.log"))
        return 0;
    return WaitUntil([&] { return EstablishedTo(port) >= kTerminals; }, kStartGuardMs, 20) ? 1 : 0;
}

// Rows are being answered on port: one request of the bench's own answered "OK".
int Answering(uint16_t port) {
    CTcpChannel channel;
    if (!channel.Connect(port, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP, 2000))
        return 0;
    return RequestAnswered(channel, "4600000000001 00000000000000017", 5000);
}

struct SFigure {
    std::vector<double> ms;
    int failed = 0;
};

void Print(const char* what, SFigure figure, const char* promise) {
    if (figure.ms.empty()) {
        std::printf("%-58s no round completed (%d failed)\n", what, figure.failed);
        return;
    }
    std::sort(figure.ms.begin(), figure.ms.end());
    std::printf("%-58s %7.1f %7.1f %7.1f ms  (%zu rounds%s)  %s\n", what, figure.ms.front(),
                figure.ms[figure.ms.size() / 2], figure.ms.back(), figure.ms.size(),
                figure.failed ? ", some failed" : "", promise);
}

// STOP of the core while the load runs: the connections' end, then the writer's too.
void CoreStop(int rounds, SFigure& connections, SFigure& whole) {
    for (int round = 0; round < rounds; ++round) {
        CScratch folder("tarvex-stop-core");
        setenv("ODBCINI", (folder.Path() + "/odbc.ini").c_str(), 1);
        SDayStoreConfig config;
        config.folder = CByteString(folder.Path().c_str());
        if (folder.Path().empty() || !OpenDayStore(config)) {
            ++whole.failed;
            continue;
        }
        {
            CCollectorCore core;
            CChildProcess load;
            if (!core.StartWriting() || !core.Listen(0, "127.0.0.1") ||
                !StartLoad(load, core.Port(), folder.Path()) ||
                !WaitUntil([&] { return core.Facts().rowsToday >= 1000; }, kStartGuardMs, 5)) {
                ++whole.failed;
                core.StopWriting();
            } else {
                const auto start = TClock::now();
                core.StopListening();
                const auto listened = TClock::now();
                core.StopWriting();
                const auto stopped = TClock::now();
                connections.ms.push_back(MsBetween(start, listened));
                whole.ms.push_back(MsBetween(start, stopped));
            }
        }
        CloseDayStore();
    }
}

// A program copied into a folder of its own, with a settings file naming port.
std::string Install(const char* program, const std::string& folder, const std::string& settings) {
    const std::string copy = folder + "/" + std::filesystem::path(program).filename().string();
    std::error_code failed;
    std::filesystem::create_directories(folder + "/settings", failed);
    std::filesystem::copy_file(program, copy, failed);
    if (failed || !WriteFileBytes(folder + kSettings, settings))
        return "";
    return copy;
}

// SIGTERM to a running program; the time to its end, or -1 when the guard ended it.
double TimedSigterm(CChildProcess& program) {
    int status = 0;
    const auto start = TClock::now();
    program.Signal(SIGTERM);
    const int ended = program.WaitEndedExactly(kStopGuardMs, status);
    const auto end = TClock::now();
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? MsBetween(start, end) : -1;
}

void ServiceStop(int rounds, SFigure& figure) {
    for (int round = 0; round < rounds; ++round) {
        CScratch folder("tarvex-stop-service");
        const uint16_t port = TestListenPort();
        setenv("ODBCINI", (folder.Path() + "/odbc.ini").c_str(), 1);
        const std::string program =
            Install(kService, folder.Path(), "SERVER_PORT=" + std::to_string(port) + "\r\n");
        CChildProcess service;
        CChildProcess load;
        if (port == 0 || program.empty() ||
            !service.Start({program}, folder.Path(), folder.Path() + "/service.log") ||
            !WaitUntil([&] { return ListeningOn(port) == 1; }, kStartGuardMs, 10) ||
            !StartLoad(load, port, folder.Path()) || !Answering(port)) {
            ++figure.failed;
            continue;
        }
        const double ms = TimedSigterm(service);
        if (ms < 0)
            ++figure.failed;
        else
            figure.ms.push_back(ms);
    }
}

// A private Xvfb display for the window programs; DISPLAY names it for every program
// started after Open.
class CDisplay {
  public:
    int Open(const std::string& folder) {
        const std::string number = folder + "/display";
        const std::string command =
            "exec Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>" + number;
        if (!xvfb_.Start({"/bin/sh", "-c", command}, folder, folder + "/xvfb.log"))
            return 0;
        if (!WaitUntil([&] { return !ReadFileBytes(number).empty(); }, kStartGuardMs, 20))
            return 0;
        std::string text = ReadFileBytes(number);
        text.erase(text.find_last_not_of("\r\n") + 1);
        setenv("DISPLAY", (":" + text).c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        return 1;
    }

  private:
    CChildProcess xvfb_;
};

// The first shown window of the program with pid, as xdotool finds it; "" after 20 s.
std::string WindowOf(int pid) {
    const std::string command = "timeout 20 xdotool search --sync --onlyvisible --pid " +
                                std::to_string(pid) + " 2>/dev/null | head -n 1";
    std::string window;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, pipe) != nullptr)
            window = line;
        pclose(pipe);
    }
    window.erase(window.find_last_not_of("\r\n") + 1);
    return window;
}

int Press(const std::string& window, const char* keys) {
    const std::string command =
        "timeout 10 xdotool windowfocus --sync " + window + " key " + keys + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? 1 : 0;
}

void WindowStops(int rounds, SFigure& terminal, SFigure& collector) {
    CScratch folder("tarvex-stop-windows");
    const std::string home = folder.Path() + "/home";
    const std::string runtime = folder.Path() + "/runtime";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    CDisplay display;
    if (!display.Open(folder.Path())) {
        std::printf("(no Xvfb display: the window programs are not timed)\n");
        return;
    }
    for (int round = 0; round < rounds; ++round) {
        const std::string place = folder.Path() + "/round-" + std::to_string(round);
        const uint16_t port = TestListenPort();
        setenv("ODBCINI", (place + "-odbc.ini").c_str(), 1);
        const std::string collectorProgram = Install(
            kCollectorWindow, place + "/collector", "SERVER_PORT=" + std::to_string(port) + "\r\n");
        CChildProcess window;
        CChildProcess load;
        std::string shown;
        if (port == 0 || collectorProgram.empty() ||
            !window.Start({collectorProgram}, place + "/collector", place + "/collector.log") ||
            (shown = WindowOf(window.Pid())).empty() || !Press(shown, "Tab space") ||
            !WaitUntil([&] { return ListeningOn(port) == 1; }, kStartGuardMs, 10) ||
            !StartLoad(load, port, place) || !Answering(port)) {
            ++collector.failed;
            ++terminal.failed;
            continue;
        }
        // The terminal in an operation: connected to the collector by ENTER.
        CPseudoTerminal scanner;
        std::string terminalProgram;
        if (Built(kTerminalWindow) && scanner.Open()) {
            terminalProgram = Install(
                kTerminalWindow, place + "/terminal",
                "SERVER_IP=127.0.0.1\r\nSERVER_PORT=" + std::to_string(port) +
                    "\r\nDEVICE_ID=7\r\nSERIAL_PORT=" + scanner.SerialPath().Text() + "\r\n");
        }
        CChildProcess terminalWindow;
        std::string terminalShown;
        const int before = EstablishedTo(port);
        if (terminalProgram.empty() ||
            !terminalWindow.Start({terminalProgram}, place + "/terminal",
                                  place + "/terminal.log") ||
            (terminalShown = WindowOf(terminalWindow.Pid())).empty() ||
            !Press(terminalShown, "Return") ||
            !WaitUntil([&] { return EstablishedTo(port) > before; }, kStartGuardMs, 10)) {
            ++terminal.failed;
        } else {
            const double ms = TimedSigterm(terminalWindow);
            if (ms < 0)
                ++terminal.failed;
            else
                terminal.ms.push_back(ms);
        }
        const double ms = TimedSigterm(window);
        if (ms < 0)
            ++collector.failed;
        else
            collector.ms.push_back(ms);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_stop_time_bench [--rounds N]\n");
            return 2;
        }
    }
    if (rounds < 1 || rounds > 100) {
        std::fprintf(stderr, "bench_stop_time_bench: --rounds takes 1 to 100\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    std::printf("Stop times, timed to the end itself, %d terminals sending (loadgen):\n",
                kTerminals);
    std::printf("%-58s %7s %7s %7s\n", "", "min", "median", "max");
    if (!Built(kLoadgen)) {
        std::printf("loadgen is not built: nothing is timed\n");
        return 1;
    }
    char promise[96];
    std::snprintf(promise, sizeof promise, "promised: requests under way within %d ms",
                  CConnectionServer::CS_FINISH_MS);
    SFigure connections, whole;
    CoreStop(rounds, connections, whole);
    Print("STOP: every connection ended (the core in-process)", connections, promise);
    Print("STOP: connections and the row writer ended", whole, "");
    if (Built(kService)) {
        SFigure service;
        ServiceStop(rounds, service);
        Print("collector-service: SIGTERM to its end", service,
              "promised: 2000 ms plus one last workbook write");
    } else {
        std::printf("collector-service is not built\n");
    }
    if (Built(kCollectorWindow)) {
        SFigure terminal, collector;
        WindowStops(rounds, terminal, collector);
        Print("terminal window in an operation: SIGTERM to its end", terminal, "");
        Print("collector window listening: SIGTERM to its end", collector, "");
    } else {
        std::printf("the window programs are not built\n");
    }
    return 0;
}
