// Whole-program tests of the Windows build, run from Linux: a Windows program of the build
// that TARVEX_WINDOWS_BUILD names is copied with the DLLs beside it into a scratch folder of
// its own (so settings/ and Tarvex_Data/ land there) and started under Wine, in a prefix that
// belongs to this test program. Every wait is bounded. Used from the test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The variable that names the Windows build folder (an absolute path to build/windows).
constexpr const char* WP_BUILD_VARIABLE = "TARVEX_WINDOWS_BUILD";
// A prefix made by `wineboot --init` beforehand; copied instead of booting one (about 10 s).
constexpr const char* WP_TEMPLATE_VARIABLE = "TARVEX_WINE_PREFIX_TEMPLATE";
constexpr int WP_BOOT_SECONDS = 180;  // hang guards only
constexpr int WP_TOOL_SECONDS = 60;

// The programs' places in the Windows build.
constexpr const char* WP_COLLECTOR_EXE = "collector/collector.exe";
constexpr const char* WP_SERVICE_EXE = "collector/collector-service.exe";
constexpr const char* WP_EXPORT_EXE = "tools/tarvex_export/tarvex-export.exe";
constexpr const char* WP_TERMINAL_EXE = "terminal/terminal.exe";
constexpr const char* WP_WINDOW_PROBE_EXE = "tests/windows/tarvex-window-probe.exe";
// Hang guards only: a Windows program's first start in a fresh prefix takes several
// seconds; its end after Ctrl-C, a close or a signal far less.
constexpr int WP_START_GUARD_MS = 90000;
constexpr int WP_END_GUARD_MS = 30000;

using TWineClock = std::chrono::steady_clock;

// The Windows build folder, or "" when TARVEX_WINDOWS_BUILD is not set.
inline std::string WindowsBuildFolder() {
    const char* folder = std::getenv(WP_BUILD_VARIABLE);
    return folder != nullptr ? folder : "";
}

// Why the Wine tests cannot run here ("" when they can): for GTEST_SKIP.
inline std::string WineSkipReason() {
    if (WindowsBuildFolder().empty()) {
        return std::string(WP_BUILD_VARIABLE) +
               " is not set: scripts/test-windows runs these tests; by hand, "
               "TARVEX_WINDOWS_BUILD=$PWD/build/windows ctest --test-dir build/plain -L wine";
    }
    return "";
}

// The Windows form of a Linux path: Wine's drive Z: is the Linux root.
inline std::string WindowsPath(const std::string& linuxPath) {
    std::string path = "Z:" + linuxPath;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

inline std::string WineQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The settings file of a program copied into folder, and writing it there before a start.
inline std::string SettingsFileIn(const std::string& folder) {
    return folder + "/settings/Tarvex_Data.$$$";
}
inline void WriteSettingsFile(const std::string& folder, const std::string& content) {
    std::filesystem::create_directories(folder + "/settings");
    std::ofstream(SettingsFileIn(folder), std::ios::binary) << content;
}

// A loopback port that nothing holds now, for a Windows program's settings. The Windows
// listener binds with exclusive use, so the port cannot stay reserved while the program
// starts (the Linux tests' way); it is picked below the ephemeral range, where no client
// connection of another test takes it. 0 when none was found.
inline uint16_t FreeLoopbackPort() {
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> in(20000, 32000);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(in(pick)));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        const int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        close(fd);
        if (bound == 0)
            return ntohs(address.sin_port);
    }
    return 0;
}

// 1 when a connection to 127.0.0.1:port is accepted within waitMs.
inline int LoopbackAccepts(uint16_t port, int waitMs) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        connected = poll(&wait, 1, waitMs) == 1 &&
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    close(fd);
    return connected;
}

// The Wine prefix of this test program: made at the first use (a copy of the template
// prefix, else a fresh wineboot), its wineserver ended and its folder removed at the end
// of the process.
class CWinePrefix {
  public:
    static CWinePrefix& Shared() {
        static CWinePrefix prefix;
        return prefix;
    }
    // The scratch folder that holds the prefix and the programs' folders; "" on failure.
    const std::string& Scratch() const { return scratch_; }
    const std::string& Path() const { return path_; }
    // 1 when the prefix is ready; else 0 with the reason in Failure().
    int IsReady() const { return ready_; }
    const std::string& Failure() const { return failure_; }
    // The environment variables every Wine command of this prefix gets.
    std::vector<std::pair<std::string, std::string>> Variables() const {
        return {
            {"WINEPREFIX", path_}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
    }
    // Runs a shell command with this prefix's variables and no display, under `timeout`;
    // its exit code (124 on time-out).
    int Shell(const std::string& command, int seconds) const {
        std::string line = "env -u DISPLAY -u WAYLAND_DISPLAY";
        for (const auto& [name, value] : Variables())
            line += " " + name + "=" + WineQuoted(value);
        line += " timeout -k 5 " + std::to_string(seconds) + " " + command + " </dev/null";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    // Ends every Wine process of this prefix (waited for, bounded).
    void EndWineServer() const {
        if (!path_.empty())
            Shell("wineserver -k >/dev/null 2>&1", 30);
    }

    ~CWinePrefix() {
        EndWineServer();
        std::error_code ignored;
        if (!scratch_.empty())
            std::filesystem::remove_all(scratch_, ignored);
    }
    CWinePrefix(const CWinePrefix&) = delete;
    CWinePrefix& operator=(const CWinePrefix&) = delete;

  private:
    CWinePrefix() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarvex-wine-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            failure_ = "no scratch folder";
            return;
        }
        scratch_ = pattern;
        path_ = scratch_ + "/prefix";
        const char* copyFrom = std::getenv(WP_TEMPLATE_VARIABLE);
        const std::string log = scratch_ + "/wineboot.log";
        if (copyFrom != nullptr && *copyFrom != 0) {
            const std::string copy =
                "cp -a " + WineQuoted(copyFrom) + " " + WineQuoted(path_) + " 2>" + log;
            if (std::system(copy.c_str()) != 0) {
                failure_ = "the prefix " + std::string(copyFrom) + " could not be copied";
                return;
            }
        } else {
            if (Shell("wine wineboot --init >" + log + " 2>&1", WP_BOOT_SECONDS) != 0) {
                failure_ = "wineboot --init failed: " + ReadFileBytes(log);
                return;
            }
            // A program that crashes ends with its code instead of waiting on a dialog.
            Shell(
                "wine reg add 'HKCU\\Software\\Wine\\WineDbg' /v ShowCrashDialog /t REG_DWORD "
                "/d 0 /f >>" +
                    log + " 2>&1",
                WP_TOOL_SECONDS);
        }
        ready_ = 1;
    }

    std::string scratch_;
    std::string path_;
    std::string failure_;
    int ready_ = 0;
};

// One Windows program of the build, in a folder of its own, started under Wine with
// standard input from /dev/null and standard output and error into Log(). Killed by its
// own process id when still running at destruction.
class CWineProgram {
  public:
    // exe: the program's path inside the Windows build, e.g. "collector/collector-service.exe".
    explicit CWineProgram(std::string exe) : exe_(std::move(exe)) {}
    ~CWineProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    CWineProgram(const CWineProgram&) = delete;
    CWineProgram& operator=(const CWineProgram&) = delete;

    // Copies the program and the DLLs beside it into a new folder (name: the program's,
    // numbered). 1 when done; else 0 with the reason in Failure().
    int Prepare() {
        CWinePrefix& prefix = CWinePrefix::Shared();
        if (!prefix.IsReady())
            return Fail("no Wine prefix: " + prefix.Failure());
        namespace fs = std::filesystem;
        const fs::path source = fs::path(WindowsBuildFolder()) / exe_;
        std::error_code error;
        if (!fs::is_regular_file(source, error))
            return Fail(source.string() + " is not in the Windows build");
        static int theCount = 0;
        folder_ =
            prefix.Scratch() + "/" + source.stem().string() + "-" + std::to_string(++theCount);
        fs::create_directories(folder_, error);
        for (const fs::directory_entry& entry :
             fs::directory_iterator(source.parent_path(), error)) {
            const std::string extension = entry.path().extension().string();
            if (entry.is_regular_file() && (entry.path() == source || extension == ".dll")) {
                fs::copy_file(entry.path(), fs::path(folder_) / entry.path().filename(), error);
                if (error)
                    return Fail("copying " + entry.path().string() + ": " + error.message());
            }
        }
        return 1;
    }
    // Copies the program into other's folder, so the two share their settings and data (as
    // two programs of one installation do). 1 when done; else 0 with the reason in Failure().
    int PrepareBeside(const CWineProgram& other) {
        namespace fs = std::filesystem;
        const fs::path source = fs::path(WindowsBuildFolder()) / exe_;
        std::error_code error;
        if (other.Folder().empty() || !fs::is_regular_file(source, error))
            return Fail(source.string() + " is not in the Windows build, or no folder to share");
        folder_ = other.Folder();
        logName_ = "-" + source.stem().string();
        fs::copy_file(source, fs::path(folder_) / source.filename(),
                      fs::copy_options::overwrite_existing, error);
        if (error)
            return Fail("copying " + source.string() + ": " + error.message());
        return 1;
    }
    // Where the program lies, and its settings/ and Tarvex_Data/ come.
    const std::string& Folder() const { return folder_; }
    std::string Executable() const {
        return folder_ + "/" + std::filesystem::path(exe_).filename().string();
    }
    std::string LogFile() const { return folder_ + logName_ + ".log"; }
    std::string Log() const { return ReadFileBytes(LogFile()); }
    const std::string& Failure() const { return failure_; }

    // A variable for the program's environment (before Start).
    void SetVariable(const std::string& name, const std::string& value) {
        variables_.emplace_back(name, value);
    }
    // The X display for a window program (before Start); without one, none is passed on.
    void SetDisplay(const std::string& display) { display_ = display; }

    // A program that Start runs `wine` through (before Start): one that ends in exec of
    // the rest of its command line, as `unshare --net --` does, so Pid() stays the
    // program's. Found on the PATH. Wine makes sockets in the prefix's wineserver, so a
    // namespace reaches them only when the wineserver starts inside it too.
    void SetLauncher(const std::vector<std::string>& launcher) { launcher_ = launcher; }

    // Starts `wine <program> args...` in Folder(); Wine runs the program in this very
    // process, so Pid() is the program's and SIGINT reaches it as Ctrl-C. 1 when started.
    int Start(const std::vector<std::string>& args) {
        if (folder_.empty() || pid_ > 0)
            return Fail("not prepared, or already running");
        std::vector<std::string> argv = launcher_;
        argv.push_back("wine");
        argv.push_back(Executable());
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argp;
        for (std::string& a : argv)
            argp.push_back(a.data());
        argp.push_back(nullptr);
        std::vector<std::string> environment = Environment();
        std::vector<char*> envp;
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, LogFile().c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
        const int failed =
            posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            pid_ = -1;
            return Fail("wine could not be started");
        }
        return 1;
    }
    int IsRunning() const { return pid_ > 0 ? 1 : 0; }
    int Pid() const { return pid_; }
    int Signal(int signal) { return pid_ > 0 && kill(pid_, signal) == 0 ? 1 : 0; }

    // Waits up to waitMs for the end. 1 with exitCode set (the program's exit code, or 128
    // plus the signal that ended it); 0 on time-out.
    int WaitEnded(int waitMs, int& exitCode) {
        const auto end = TWineClock::now() + std::chrono::milliseconds(waitMs);
        for (int round = 0; round < 10000000 && pid_ > 0; ++round) {
            int status = 0;
            const pid_t got = waitpid(pid_, &status, WNOHANG);
            if (got == pid_) {
                pid_ = -1;
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return 1;
            }
            if (got < 0 || TWineClock::now() >= end)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    // Starts the program and waits (up to waitMs) for its end; ends it with SIGKILL on
    // time-out. 1 with exitCode set when it ended by itself.
    int Run(const std::vector<std::string>& args, int waitMs, int& exitCode) {
        if (!Start(args))
            return 0;
        if (WaitEnded(waitMs, exitCode))
            return 1;
        Signal(SIGKILL);
        int ignored = 0;
        WaitEnded(5000, ignored);
        return Fail("did not end within " + std::to_string(waitMs) + " ms");
    }
    // Waits up to waitMs until 127.0.0.1:port accepts a connection; 0 when the time ran out
    // or the program ended first.
    int WaitForPort(uint16_t port, int waitMs) {
        const auto end = TWineClock::now() + std::chrono::milliseconds(waitMs);
        for (int round = 0; round < 100000 && TWineClock::now() < end; ++round) {
            if (LoopbackAccepts(port, 200))
                return 1;
            int status = 0;
            if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return Fail("the program ended before it listened");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Fail("nothing listened on port " + std::to_string(port));
    }

  private:
    int Fail(const std::string& why) {
        failure_ = why;
        return 0;
    }
    // This process's environment without the display and the Wine variables, then the
    // prefix's variables, the display when set, and the program's own.
    std::vector<std::string> Environment() const {
        std::vector<std::pair<std::string, std::string>> added = CWinePrefix::Shared().Variables();
        if (!display_.empty())
            added.emplace_back("DISPLAY", display_);
        added.insert(added.end(), variables_.begin(), variables_.end());
        std::vector<std::string> environment;
        extern char** environ;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = name == "DISPLAY" || name == "WAYLAND_DISPLAY";
            for (const auto& [addedName, value] : added)
                replaced = replaced || addedName == name;
            if (!replaced)
                environment.push_back(entry);
        }
        for (const auto& [name, value] : added)
            environment.push_back(name + "=" + value);
        return environment;
    }

    const std::string exe_;
    std::string logName_;  // beside another program: this one's own log
    std::string folder_;
    std::string failure_;
    std::string display_;
    std::vector<std::string> launcher_;
    std::vector<std::pair<std::string, std::string>> variables_;
    pid_t pid_ = -1;
};

// At the top of each test: skips without TARVEX_WINDOWS_BUILD.
#define SKIP_WITHOUT_WINDOWS_BUILD()                 \
    do {                                             \
        const std::string reason = WineSkipReason(); \
        if (!reason.empty())                         \
            GTEST_SKIP() << reason;                  \
    } while (0)
