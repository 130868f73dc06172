// The installer tarvex-setup.exe run quietly (/S) in one Wine prefix, one case after the
// other: each program in its folder with its settings folder, the Start-menu entries, the
// SQLite ODBC driver registered under the name the collector looks for, the uninstall entry
// and the event log source; the installed collector-service.exe stores a row; the export
// entry's command line writes today's workbook into Documents and shows that folder, and
// names the folder when it cannot write there; the quiet uninstaller takes the programs
// and the registrations and leaves the settings and the collected rows. With /SERVICE=1
// the service Tarvex runs after the install and again after a second install over it, and
// the uninstaller stops and removes it, as it does one registered by hand; /PAGE_PORT=N
// writes the day page's port into the collector's settings (once); a chosen
// service that cannot start ends the quiet install with exit code 3. The service
// cases keep the prefix's wineserver alive (`wineserver -p`), without which Wine ends the
// services once no ordinary program runs; the uninstaller, which copies itself away and
// runs from there, is then waited for by its file's removal.
#include <gtest/gtest.h>

#include "collector/core/store/data_source.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/requests.h"
#include "tests/support/xlsx_sheet.h"
#include "tools/tarvex_export/export_shortcut.h"
#include "wine_prefix_tools.h"
#include "wine_program.h"
#include "wine_service.h"

namespace {

constexpr int kInstallGuardSeconds = 120;
constexpr int kStartGuardMs = WP_START_GUARD_MS;
constexpr int kEndGuardMs = WP_END_GUARD_MS;
// The uninstaller stops a service first: collector-service ends within 25 s.
constexpr int kUninstallGuardMs = 90000;
constexpr int kExportGuardSeconds = 60;
constexpr const char* kService = "Tarvex";
constexpr const char* kWindowsHome = "C:\\Program Files\\Tarvex";
constexpr const char* kServiceBinPath =
    "\"C:\\Program Files\\Tarvex\\collector\\collector-service.exe\" --service";
constexpr const char* kExportLink = "Export today's workbook.lnk";

CWinsockStartup theStartup;

std::string Home() {
    return CWinePrefix::Shared().Path() + "/drive_c/Program Files/Tarvex";
}
std::string Menu() {
    return CWinePrefix::Shared().Path() +
           "/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tarvex";
}
std::string DataFile() {
    return Home() + "/collector/Tarvex_Data/Tarvex_Data.sqlite";
}
std::string LogFile() {
    return CWinePrefix::Shared().Scratch() + "/install.log";
}

// Runs a shell command line in the prefix with the data source's odbc.ini of the test (the
// services inherit it from the first program of the prefix's server), its output appended
// to the log. Its exit code.
int RunLogged(const std::string& command, int seconds) {
    CWinePrefix& prefix = CWinePrefix::Shared();
    return prefix.Shell("env ODBCINI=" + WineQuoted(prefix.Scratch() + "/odbc.ini") + " sh -c " +
                            WineQuoted(command) + " >>" + LogFile() + " 2>&1",
                        seconds);
}

// Runs the installer with arguments; its exit code.
int Install(const std::string& arguments) {
    const std::string setup = WindowsPath(WindowsBuildFolder() + "/tarvex-setup.exe");
    return RunLogged("wine " + WineQuoted(setup) + " " + arguments, kInstallGuardSeconds);
}

// Runs the quiet uninstaller and waits until it has removed itself, its last step. 1 when so.
int Uninstall() {
    if (RunLogged("wine " + WineQuoted(std::string(kWindowsHome) + "\\uninstall.exe") + " /S",
                  kInstallGuardSeconds) != 0)
        return 0;
    const auto end = TWineClock::now() + std::chrono::milliseconds(kUninstallGuardMs);
    for (int round = 0; round < 10000 && TWineClock::now() < end; ++round) {
        if (!std::filesystem::exists(Home() + "/uninstall.exe"))
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

// The service's state once the service manager has let it go: a deleted service stays
// listed until the last handle to it is closed, which on a loaded machine comes a moment
// after the uninstaller has ended.
SServiceStatus ServiceGone() {
    return QueryServiceUntil(kService, kEndGuardMs,
                             [](const SServiceStatus& s) { return s.state == -1; });
}

// A fresh server for the prefix; with persistent set one that outlives its last program.
void RestartWineServer(int persistent) {
    CWinePrefix& prefix = CWinePrefix::Shared();
    prefix.EndWineServer();
    if (persistent) {
        ASSERT_EQ(prefix.Shell("wineserver -p", WP_TOOL_SECONDS), 0);
    }
}

// The collector's settings before the install, as an earlier install leaves them: the
// service starts on a free port of the test's instead of the default.
uint16_t WriteCollectorSettings() {
    const uint16_t port = FreeLoopbackPort();
    WriteSettingsFile(Home() + "/collector", "SERVER_PORT=" + std::to_string(port) + "\r\n");
    return port;
}

// 1 when a terminal on 127.0.0.1:port has line answered "OK" within the bounds.
int StoresLine(uint16_t port, const std::string& line) {
    const auto end = TWineClock::now() + std::chrono::milliseconds(kStartGuardMs);
    int listening = 0;
    for (int round = 0; round < 1000 && !listening && TWineClock::now() < end; ++round) {
        listening = LoopbackAccepts(port, 200);
        if (!listening)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    CTcpChannel terminal;
    const int answered =
        listening &&
        terminal.Connect(port, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP, 5000) &&
        RequestAnswered(terminal, line, 10000);
    terminal.Close();
    return answered;
}

// The item8 values of the day's table in the installed collector's database.
std::vector<std::string> StoredLines() {
    std::vector<std::string> lines;
    const std::vector<std::string> tables = RunSqlite(
        DataFile(), "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'TAB%'");
    for (const std::string& table : tables) {
        for (const TRow& row : ReadRows(DataFile(), table))
            lines.push_back(row[7]);
    }
    return lines;
}

int HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end() ? 1 : 0;
}

struct SExportRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The export entry's command line, started in the entry's working folder (the collector's).
SExportRun RunExportEntry() {
    CWinePrefix& prefix = CWinePrefix::Shared();
    SExportRun run;
    const std::string out = prefix.Scratch() + "/export.out";
    const std::string err = prefix.Scratch() + "/export.err";
    const std::string exe = std::string(kWindowsHome) + "\\collector\\tarvex-export.exe";
    run.exitCode =
        prefix.Shell("env ODBCINI=" + WineQuoted(prefix.Scratch() + "/odbc.ini") + " sh -c " +
                         WineQuoted("cd " + WineQuoted(Home() + "/collector") + " && wine " +
                                    WineQuoted(exe) + " " + EX_SHORTCUT_ARGUMENTS) +
                         " >" + out + " 2>" + err,
                     kExportGuardSeconds);
    run.out = ReadFileBytes(out);
    run.err = ReadFileBytes(err);
    return run;
}

int CountOf(const std::string& text, const std::string& word) {
    int count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

TEST(InstallerUnderWine, InstalledCollectorStoresARowAndTheUninstallerKeepsTheRows) {
    SKIP_WITHOUT_WINDOWS_BUILD();
    const std::string setup = WindowsBuildFolder() + "/tarvex-setup.exe";
    ASSERT_TRUE(std::filesystem::exists(setup)) << "no installer: scripts/build-windows makes it";
    CWinePrefix& prefix = CWinePrefix::Shared();
    ASSERT_EQ(prefix.IsReady(), 1) << prefix.Failure();
    RestartWineServer(0);
    // wineserver -w: the installer's own processes have ended too.
    ASSERT_EQ(RunLogged("wine " + WineQuoted(WindowsPath(setup)) + " /S && wineserver -w",
                        kInstallGuardSeconds),
              0)
        << ReadFileBytes(LogFile());

    const std::string home = Home();
    const bool withTerminal = std::filesystem::exists(WindowsBuildFolder() + "/" + WP_TERMINAL_EXE);
    std::vector<std::string> expected = {
        "collector/collector.exe",     "collector/collector-service.exe",
        "collector/tarvex-export.exe", std::string("collector/") + DS_WIN_DRIVER_FILE,
        "collector/settings",          "uninstall.exe"};
    if (withTerminal) {
        expected.push_back("terminal/terminal.exe");
        expected.push_back("terminal/settings");
    }
    for (const std::string& path : expected)
        EXPECT_TRUE(std::filesystem::exists(home + "/" + path)) << path;
    const std::string menu = Menu();
    EXPECT_TRUE(std::filesystem::exists(menu + "/Collector.lnk"));
    EXPECT_TRUE(std::filesystem::exists(menu + "/" + kExportLink));
    EXPECT_EQ(std::filesystem::exists(menu + "/Terminal.lnk"), withTerminal);

    // The registrations, as the 64-bit programs read them.
    const std::string driverKey =
        std::string("HKLM\\SOFTWARE\\ODBC\\ODBCINST.INI\\") + DS_WIN_DRIVER;
    const std::string driverFile = std::string(kWindowsHome) + "\\collector\\" + DS_WIN_DRIVER_FILE;
    const std::string uninstallKey =
        "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvex";
    const std::string eventKey =
        "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tarvex";
    const struct {
        std::string key;
        std::string value;
        std::string shows;  // what the value's line holds
    } entries[] = {
        {"HKLM\\SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers", DS_WIN_DRIVER,
         std::string(DS_WIN_DRIVER) + "    REG_SZ    Installed"},
        {driverKey, "Driver", "REG_SZ    " + driverFile},
        {driverKey, "Setup", "REG_SZ    " + driverFile},
        {uninstallKey, "Publisher", "REG_SZ    Tarvex"},
        {uninstallKey, "DisplayIcon",
         "REG_SZ    " + std::string(kWindowsHome) + "\\collector\\collector.exe,0"},
        {uninstallKey, "DisplayVersion", "REG_SZ    "},
        {uninstallKey, "EstimatedSize", "REG_DWORD    0x"},
        {eventKey, "EventMessageFile",
         "REG_EXPAND_SZ    " + std::string(kWindowsHome) + "\\collector\\collector-service.exe"},
        {eventKey, "TypesSupported", "REG_DWORD    0x7"},
    };
    for (const auto& entry : entries) {
        const std::string shown = RegistryQuery(entry.key, entry.value);
        EXPECT_NE(shown.find(entry.shows), std::string::npos)
            << entry.key << " " << entry.value << ":\n"
            << shown;
    }
    const std::string size = RegistryQuery(uninstallKey, "EstimatedSize");
    const size_t hex = size.find("0x");
    EXPECT_GT(hex == std::string::npos ? 0 : std::strtol(size.c_str() + hex, nullptr, 16), 1000)
        << "the programs take more than 1000 KB\n"
        << size;
    const SServiceStatus none = QueryService(kService);
    EXPECT_EQ(none.state, -1) << "a service without /SERVICE=1\n" << none.text;

    // The installed service, started where it was installed.
    const uint16_t port = WriteCollectorSettings();
    ASSERT_NE(port, 0);
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY"};
    for (const auto& [name, value] : prefix.Variables())
        argv.push_back(name + "=" + value);
    argv.push_back("ODBCINI=" + prefix.Scratch() + "/odbc.ini");
    argv.push_back("wine");
    argv.push_back(std::string(kWindowsHome) + "\\collector\\collector-service.exe");
    CChildProcess service;
    const std::string serviceLog = prefix.Scratch() + "/service.log";
    ASSERT_EQ(service.Start(argv, home + "/collector", serviceLog), 1);
    EXPECT_EQ(StoresLine(port, "INSTALLED46012345678907"), 1) << ReadFileBytes(serviceLog);
    ASSERT_EQ(service.Signal(SIGINT), 1);
    int status = 0;
    ASSERT_EQ(service.WaitEnded(kEndGuardMs, status), 1) << ReadFileBytes(serviceLog);
    const std::string data = DataFile();
    const std::vector<std::string> tables =
        RunSqlite(data, "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'TAB%'");
    ASSERT_EQ(tables.size(), 1u) << ReadFileBytes(serviceLog);
    const std::vector<TRow> rows = ReadRows(data, tables[0]);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][7], "INSTALLED46012345678907");

    // The export entry's command line, as its shortcut holds it: today's workbook in
    // Documents, and that folder shown (Wine's shell hands it to its explorer.exe, a process
    // of the prefix).
    const std::string link = ReadFileBytes(menu + "/" + kExportLink);
    EXPECT_NE(link.find(std::string(kWindowsHome) + "\\collector\\tarvex-export.exe"),
              std::string::npos);
    EXPECT_NE(link.find(Utf16Of(EX_SHORTCUT_ARGUMENTS)), std::string::npos);
    EXPECT_NE(link.find(Utf16Of(std::string(kWindowsHome) + "\\collector")), std::string::npos)
        << "the entry starts in another folder";
    std::string windowsDocuments;
    const std::string documents = PrefixDocuments(windowsDocuments);
    ASSERT_FALSE(documents.empty());
    const SExportRun exported = RunExportEntry();
    EXPECT_EQ(exported.exitCode, 0) << exported.out << exported.err;
    const std::string book = documents + "/" + tables[0] + ".xlsx";
    ASSERT_TRUE(std::filesystem::exists(book)) << exported.out << exported.err;
    const TSheet sheet = ReadSheet(book);
    ASSERT_EQ(sheet.size(), 2u);
    EXPECT_EQ(sheet[1][7].text, "INSTALLED46012345678907");
    EXPECT_NE(exported.out.find(windowsDocuments + "\\" + tables[0] + ".xlsx: 1 rows of "),
              std::string::npos)
        << exported.out;
    std::vector<int> viewers;
    const auto shownBy = TWineClock::now() + std::chrono::milliseconds(kStartGuardMs);
    for (int round = 0; round < 1000 && viewers.empty() && TWineClock::now() < shownBy; ++round) {
        viewers = WineProcesses({"explorer.exe", windowsDocuments});
        if (viewers.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(viewers.empty()) << "Documents was not shown";
    for (const int viewer : viewers)
        kill(viewer, SIGKILL);  // its window has no display to close it on

    // A Documents folder that cannot take the file: one line that names the folder and why,
    // exit 1, and nothing left there.
    const struct {
        const char* what;
        void (*make)(const std::string& path);
    } unwritable[] = {
        {"a missing folder", [](const std::string& path) { std::filesystem::remove_all(path); }},
        {"a file in the folder's place",
         [](const std::string& path) {
             std::filesystem::remove_all(path);
             std::ofstream(path) << "not a folder";
         }},
    };
    for (const auto& c : unwritable) {
        SCOPED_TRACE(c.what);
        c.make(documents);
        const SExportRun refused = RunExportEntry();
        EXPECT_EQ(refused.exitCode, 1) << refused.err;
        const std::string line = "tarvex-export: " + windowsDocuments + "\\" + tables[0] +
                                 ".xlsx not written: cannot write in " + windowsDocuments +
                                 ": the folder does not exist";
        EXPECT_NE(refused.err.find(line), std::string::npos) << refused.err;
        EXPECT_EQ(CountOf(refused.err, "\n"), 1) << refused.err;
        EXPECT_EQ(refused.out, "");
        EXPECT_FALSE(std::filesystem::is_directory(documents)) << "a folder was made";
    }
    std::filesystem::remove_all(documents);

    // The uninstaller copies itself away and runs from there: wineserver -w waits for it.
    ASSERT_EQ(RunLogged("wine " + WineQuoted(std::string(kWindowsHome) + "\\uninstall.exe") +
                            " /S && wineserver -w",
                        kInstallGuardSeconds),
              0)
        << ReadFileBytes(LogFile());
    EXPECT_FALSE(std::filesystem::exists(home + "/collector/collector.exe"));
    EXPECT_FALSE(std::filesystem::exists(home + "/collector/tarvex-export.exe"));
    EXPECT_FALSE(std::filesystem::exists(menu));
    EXPECT_TRUE(std::filesystem::exists(data)) << "the collected rows went with the programs";
    EXPECT_TRUE(std::filesystem::exists(SettingsFileIn(home + "/collector")));
    EXPECT_EQ(RegistryQuery(driverKey), "") << "the driver is still registered";
    EXPECT_EQ(RegistryQuery("HKLM\\SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers", DS_WIN_DRIVER), "");
    EXPECT_EQ(RegistryQuery(eventKey), "") << "the event log source is still registered";
    EXPECT_EQ(RegistryQuery(uninstallKey), "");
    prefix.EndWineServer();
}

// The service chosen for the quiet install runs at once, set to start at boot; a second
// install over it stops it before the files are replaced and starts it again; the
// uninstaller stops and removes it and keeps the settings and the rows.
TEST(InstallerUnderWine, TheServiceOptionRunsTheCollectorAsAServiceThatTheUninstallerRemoves) {
    SKIP_WITHOUT_WINDOWS_BUILD();
    CWinePrefix& prefix = CWinePrefix::Shared();
    ASSERT_EQ(prefix.IsReady(), 1) << prefix.Failure();
    RestartWineServer(1);
    const uint16_t port = WriteCollectorSettings();
    ASSERT_NE(port, 0);
    ASSERT_EQ(Install("/S /SERVICE=1"), 0) << ReadFileBytes(LogFile());

    const SServiceStatus running =
        QueryServiceUntil(kService, kStartGuardMs,
                          [](const SServiceStatus& s) { return s.state != WS_START_PENDING; });
    ASSERT_EQ(running.state, WS_RUNNING) << running.text;
    const std::string serviceKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tarvex";
    EXPECT_NE(
        RegistryQuery(serviceKey, "ImagePath").find(std::string("REG_SZ    ") + kServiceBinPath),
        std::string::npos)
        << RegistryQuery(serviceKey);
    EXPECT_NE(RegistryQuery(serviceKey, "Start").find("REG_DWORD    0x2"), std::string::npos)
        << "not started at boot\n"
        << RegistryQuery(serviceKey);
    EXPECT_EQ(StoresLine(port, "SERVICE46012345678907"), 1);
    const std::vector<int> before = WineProcesses({"collector-service.exe", "--service"});
    ASSERT_EQ(before.size(), 1u);

    ASSERT_EQ(Install("/S"), 0) << ReadFileBytes(LogFile());
    const SServiceStatus again =
        QueryServiceUntil(kService, kStartGuardMs,
                          [](const SServiceStatus& s) { return s.state != WS_START_PENDING; });
    ASSERT_EQ(again.state, WS_RUNNING) << "not started again after the second install\n"
                                       << again.text;
    const std::vector<int> after = WineProcesses({"collector-service.exe", "--service"});
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], before[0]) << "the service was not stopped for the second install";
    EXPECT_EQ(StoresLine(port, "AGAIN46012345678903"), 1);

    ASSERT_EQ(Uninstall(), 1) << ReadFileBytes(LogFile());
    const SServiceStatus gone = ServiceGone();
    EXPECT_EQ(gone.state, -1) << gone.text;
    EXPECT_NE(gone.scExitCode, 0) << gone.text;
    EXPECT_EQ(RegistryQuery(serviceKey), "") << "the service is still registered";
    EXPECT_EQ(NoWineProcessWithin({"collector-service.exe"}, kEndGuardMs), 1)
        << "the service still runs";
    EXPECT_FALSE(std::filesystem::exists(Home() + "/collector/collector-service.exe"));
    EXPECT_TRUE(std::filesystem::exists(SettingsFileIn(Home() + "/collector")));
    const std::vector<std::string> lines = StoredLines();
    EXPECT_EQ(HasLine(lines, "SERVICE46012345678907"), 1);
    EXPECT_EQ(HasLine(lines, "AGAIN46012345678903"), 1);
    prefix.EndWineServer();
}

namespace {

// The status line of GET path from 127.0.0.1:port ("HTTP/1.1 200 OK"); "" when none came.
std::string PageStatus(uint16_t port, const std::string& path) {
    CTcpChannel reader;
    if (!reader.Connect(port, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP, 5000) ||
        !reader.GetSocket()->SetTimeouts(5000, 5000)) {
        return "";
    }
    CByteString request("GET ");
    request.AppendText(path.c_str());
    request.AppendText(" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string answer;
    CByteString into;
    if (reader.Send(request, 4096)) {
        for (int round = 0; round < 100 && answer.find("\r\n") == std::string::npos; ++round) {
            into.SetLength(0);
            if (!reader.Receive(into, 4096, 0))
                break;
            answer.append(into.Data(), into.Length());
        }
    }
    reader.Close();
    return answer.substr(0, answer.find("\r\n"));
}

}  // namespace

// The component "Day page" chosen by /PAGE_PORT=N writes PAGE_PORT into the collector's
// settings, and the service serves the page there on loopback; a second install with
// another port keeps the line that is there.
TEST(InstallerUnderWine, ThePagePortOptionTurnsOnTheServicesDayPage) {
    SKIP_WITHOUT_WINDOWS_BUILD();
    CWinePrefix& prefix = CWinePrefix::Shared();
    ASSERT_EQ(prefix.IsReady(), 1) << prefix.Failure();
    RestartWineServer(1);
    const uint16_t port = WriteCollectorSettings();
    const uint16_t page = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    ASSERT_NE(page, 0);
    const std::string line = "PAGE_PORT=" + std::to_string(page) + "\r\n";
    ASSERT_EQ(Install("/S /SERVICE=1 /PAGE_PORT=" + std::to_string(page)), 0)
        << ReadFileBytes(LogFile());
    EXPECT_EQ(CountOf(ReadFileBytes(SettingsFileIn(Home() + "/collector")), line), 1)
        << ReadFileBytes(SettingsFileIn(Home() + "/collector"));
    EXPECT_EQ(StoresLine(port, "PAGE46012345678907"), 1);
    std::string status;
    const auto end = TWineClock::now() + std::chrono::milliseconds(kStartGuardMs);
    for (int round = 0; round < 1000 && status.empty() && TWineClock::now() < end; ++round) {
        status = PageStatus(page, "/live.json");
        if (status.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, "HTTP/1.1 200 OK");

    ASSERT_EQ(Install("/S /PAGE_PORT=" + std::to_string(page + 1)), 0) << ReadFileBytes(LogFile());
    const std::string settings = ReadFileBytes(SettingsFileIn(Home() + "/collector"));
    EXPECT_EQ(CountOf(settings, "PAGE_PORT="), 1) << settings;
    EXPECT_EQ(CountOf(settings, line), 1) << settings;
    ASSERT_EQ(Uninstall(), 1) << ReadFileBytes(LogFile());
    EXPECT_EQ(NoWineProcessWithin({"collector-service.exe"}, kEndGuardMs), 1);
    prefix.EndWineServer();
}

// A chosen service that cannot start (another program holds its port) leaves the programs
// installed, the service registered and stopped with its own code, and the quiet
// installer's exit code 3; the uninstaller removes it as any other.
TEST(InstallerUnderWine, AChosenServiceThatCannotStartEndsTheInstallWithCodeThree) {
    SKIP_WITHOUT_WINDOWS_BUILD();
    CWinePrefix& prefix = CWinePrefix::Shared();
    ASSERT_EQ(prefix.IsReady(), 1) << prefix.Failure();
    RestartWineServer(1);
    const uint16_t port = WriteCollectorSettings();
    ASSERT_NE(port, 0);
    // Every interface's port held on the host: the service's own listener cannot have it.
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 4), 0);

    EXPECT_EQ(Install("/S /SERVICE=1"), 3) << ReadFileBytes(LogFile());
    close(holder);
    const SServiceStatus stopped = QueryService(kService);
    EXPECT_EQ(stopped.state, WS_STOPPED) << stopped.text;
    EXPECT_EQ(stopped.serviceExitCode, 3) << stopped.text;  // SV_EXIT_BAD_PORT
    EXPECT_TRUE(std::filesystem::exists(Home() + "/collector/collector-service.exe"));

    ASSERT_EQ(Uninstall(), 1) << ReadFileBytes(LogFile());
    EXPECT_EQ(ServiceGone().state, -1);
    prefix.EndWineServer();
}

// A service Tarvex that the user registered and started by hand: the uninstaller stops and
// removes it too.
TEST(InstallerUnderWine, TheUninstallerStopsAndRemovesAServiceTheUserRegistered) {
    SKIP_WITHOUT_WINDOWS_BUILD();
    CWinePrefix& prefix = CWinePrefix::Shared();
    ASSERT_EQ(prefix.IsReady(), 1) << prefix.Failure();
    RestartWineServer(1);
    const uint16_t port = WriteCollectorSettings();
    ASSERT_NE(port, 0);
    ASSERT_EQ(Install("/S"), 0) << ReadFileBytes(LogFile());
    std::string output;
    ASSERT_EQ(
        Sc(std::string("create ") + kService + " binPath= " + WineQuoted(kServiceBinPath), output),
        0)
        << output;
    ASSERT_EQ(Sc(std::string("start ") + kService, output), 0) << output;
    const SServiceStatus running =
        QueryServiceUntil(kService, kStartGuardMs,
                          [](const SServiceStatus& s) { return s.state != WS_START_PENDING; });
    ASSERT_EQ(running.state, WS_RUNNING) << running.text;
    EXPECT_EQ(StoresLine(port, "BYHAND46012345678907"), 1);

    ASSERT_EQ(Uninstall(), 1) << ReadFileBytes(LogFile());
    const SServiceStatus gone = ServiceGone();
    EXPECT_EQ(gone.state, -1) << gone.text;
    EXPECT_EQ(NoWineProcessWithin({"collector-service.exe"}, kEndGuardMs), 1)
        << "the service still runs";
    EXPECT_FALSE(std::filesystem::exists(Home() + "/collector/collector-service.exe"));
    EXPECT_EQ(HasLine(StoredLines(), "BYHAND46012345678907"), 1);
    prefix.EndWineServer();
}

}  // namespace
