// The settings file that collector-service.exe writes under Wine is byte for byte the one
// that the Linux collector-service writes for the same start: each program starts in a
// folder of its own from the same file (or none), and is ended with Ctrl-C or SIGINT once
// it listens. A file names a free port; the first start, without one, listens on the
// default port, so both programs then run in a network namespace of their own (needs the
// right to make one; the case is skipped, saying so, without it).
#include <gtest/gtest.h>

#include <optional>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"
#include "wine_program.h"

namespace {

constexpr const char* kServiceExe = WP_SERVICE_EXE;
constexpr const char* kSettings = "/settings/Tarvex_Data.$$$";
constexpr const char* kListening = "listening on port";
constexpr int kStartGuardMs = WP_START_GUARD_MS;
constexpr int kStopGuardMs = WP_END_GUARD_MS;

struct SStartCase {
    const char* what;
    // The file before the start ("$PORT" becomes a free port); none: no settings folder.
    std::optional<std::string> before;
};

// The command that runs a program in a network namespace of its own, then execs it.
const std::vector<std::string> kOwnNetwork = {"unshare", "--net", "--"};

// 1 when this process may make a network namespace (root, or the capability).
int CanMakeOwnNetwork() {
    return std::system("unshare --net true >/dev/null 2>&1") == 0 ? 1 : 0;
}

const SStartCase kFirstStart = {"the first start, without a settings folder", std::nullopt};

std::vector<SStartCase> StartCases() {
    return {
        {"a hand-edited file: comments and Windows-1251 kept, stray lines dropped",
         std::string(";\xd1\xea\xeb\xe0\xe4 3\r\nSERVER_PORT=$PORT\r\njust a note\r\n\r\n"
                     "=dropped\r\nSERVER_PORT = 6000\r\nROW_TIME=1;\xee\xf2\xec\xe5\xf2\xea"
                     "\xe0\r\nLF only\nstays one line\r\n\x00zero\r\n",
                     100)},
        {"a last line without its line end", std::string("SERVER_PORT=$PORT")},
    };
}

std::string WithPort(std::string text, uint16_t port) {
    const size_t at = text.find("$PORT");
    if (at != std::string::npos)
        text.replace(at, 5, std::to_string(port));
    return text;
}

// Waits until the log says the program listens, then ends it with SIGINT. 1 when it
// listened and then ended within the guards; 0 with why set otherwise.
template <typename TProgram, typename TLog>
int StartedAndStopped(TProgram& program, TLog log, std::string& why) {
    int code = 0;
    bool ended = false;
    const bool listening = WaitUntil(
        [&] {
            ended = ended || program.WaitEnded(0, code);
            return ended || log().find(kListening) != std::string::npos;
        },
        kStartGuardMs, 50);
    if (ended) {
        why = "ended before it listened";
        return 0;
    }
    program.Signal(SIGINT);
    if (!program.WaitEnded(kStopGuardMs, code)) {
        why = "did not end on SIGINT";
        return 0;
    }
    if (!listening) {
        why = "did not listen";
        return 0;
    }
    return 1;
}

// Starts both programs as the case says, each in a folder of its own under scratch (in a
// network namespace of its own with ownNetwork), and compares the files they wrote.
void CompareWrittenFiles(const SStartCase& c, const std::string& scratch, int number,
                         bool ownNetwork) {
    SCOPED_TRACE(c.what);
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const std::string ini = scratch + "/odbc-" + std::to_string(number) + ".ini";

    // Linux first: the program copied into a folder of its own.
    const std::string linuxHome = scratch + "/linux-" + std::to_string(number);
    std::filesystem::create_directories(linuxHome);
    std::filesystem::copy_file(kService, linuxHome + "/collector-service");
    if (c.before) {
        std::filesystem::create_directories(linuxHome + "/settings");
        std::ofstream(linuxHome + kSettings, std::ios::binary) << WithPort(*c.before, port);
    }
    setenv("ODBCINI", ini.c_str(), 1);
    std::string why;
    {
        std::vector<std::string> argv;
        if (ownNetwork) {
            argv = kOwnNetwork;
            argv[0] =
                std::filesystem::exists("/usr/bin/unshare") ? "/usr/bin/unshare" : "/bin/unshare";
        }
        argv.push_back(linuxHome + "/collector-service");
        CChildProcess program;
        ASSERT_EQ(program.Start(argv, linuxHome, linuxHome + ".log"), 1);
        ASSERT_EQ(StartedAndStopped(
                      program, [&] { return ReadFileBytes(linuxHome + ".log"); }, why),
                  1)
            << "Linux: " << why << "\n"
            << ReadFileBytes(linuxHome + ".log");
    }

    CWineProgram windows(kServiceExe);
    ASSERT_EQ(windows.Prepare(), 1) << windows.Failure();
    if (c.before) {
        std::filesystem::create_directories(windows.Folder() + "/settings");
        std::ofstream(windows.Folder() + kSettings, std::ios::binary) << WithPort(*c.before, port);
    }
    windows.SetVariable("ODBCINI", ini);
    // Wine makes a program's sockets in the prefix's wineserver: in a namespace of its own,
    // that server is started anew inside it, and ended again after the program.
    if (ownNetwork) {
        CWinePrefix::Shared().EndWineServer();
        windows.SetLauncher(kOwnNetwork);
    }
    ASSERT_EQ(windows.Start({}), 1) << windows.Failure();
    const int stopped = StartedAndStopped(
        windows, [&] { return windows.Log(); }, why);
    if (ownNetwork)
        CWinePrefix::Shared().EndWineServer();
    ASSERT_EQ(stopped, 1) << "Windows: " << why << "\n" << windows.Log();

    const std::string written = ReadFileBytes(linuxHome + kSettings);
    EXPECT_FALSE(written.empty()) << ReadFileBytes(linuxHome + ".log");
    EXPECT_EQ(ReadFileBytes(windows.Folder() + kSettings), written)
        << "Linux log:\n"
        << ReadFileBytes(linuxHome + ".log") << "Windows log:\n"
        << windows.Log();
}

TEST(CollectorSettingsUnderWine, TheWindowsProgramWritesTheLinuxProgramsBytes) {
    SKIP_WITHOUT_WINDOWS_BUILD();
    ASSERT_TRUE(std::filesystem::exists(kService)) << "collector-service is not built";
    CTempFolder scratch("tarvex-wine-settings");
    ASSERT_FALSE(scratch.Path().empty());
    int number = 0;
    for (const SStartCase& c : StartCases())
        CompareWrittenFiles(c, scratch.Path(), ++number, false);
}

TEST(CollectorSettingsUnderWine, TheFirstStartWritesTheLinuxProgramsBytes) {
    SKIP_WITHOUT_WINDOWS_BUILD();
    ASSERT_TRUE(std::filesystem::exists(kService)) << "collector-service is not built";
    if (!CanMakeOwnNetwork())
        GTEST_SKIP() << "the first start listens on the default port: it runs only in a network "
                        "namespace of its own, which this process may not make";
    CTempFolder scratch("tarvex-wine-first-start");
    ASSERT_FALSE(scratch.Path().empty());
    CompareWrittenFiles(kFirstStart, scratch.Path(), 1, true);
}

}  // namespace
