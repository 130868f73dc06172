// The installer tarvex-setup.exe run quietly (/S) in a fresh Wine prefix: each program in its
// folder with its settings folder, the Start-menu entries, the SQLite ODBC driver registered;
// the installed collector-service.exe stores a row; the quiet uninstaller takes the programs
// and the registration and leaves the collected rows.
#include <gtest/gtest.h>

#include "../collector/odbc_fixture.h"
#include "../faults/fault_helpers.h"
#include "wine_program.h"

namespace {

constexpr int kInstallGuardSeconds = 120;
constexpr int kStartGuardMs = WP_START_GUARD_MS;
constexpr int kEndGuardMs = WP_END_GUARD_MS;

CWinsockStartup theStartup;

TEST(InstallerUnderWine, InstalledCollectorStoresARowAndTheUninstallerKeepsTheRows) {
    SKIP_WITHOUT_WINDOWS_BUILD();
    const std::string setup = WindowsBuildFolder() + "/tarvex-setup.exe";
    ASSERT_TRUE(std::filesystem::exists(setup)) << "no installer: scripts/build-windows makes it";
    CWinePrefix& prefix = CWinePrefix::Shared();
    ASSERT_EQ(prefix.IsReady(), 1) << prefix.Failure();
    const std::string log = prefix.Scratch() + "/install.log";
    // wineserver -w: the installer's own processes have ended too.
    ASSERT_EQ(prefix.Shell("sh -c " +
                               WineQuoted("wine " + WineQuoted(WindowsPath(setup)) +
                                          " /S && wineserver -w") +
                               " >" + log + " 2>&1",
                           kInstallGuardSeconds),
              0)
        << ReadWholeFile(log);

    const std::string home = prefix.Path() + "/drive_c/Program Files/Tarvex";
    const bool withTerminal = std::filesystem::exists(WindowsBuildFolder() + "/" + WP_TERMINAL_EXE);
    std::vector<std::string> expected = {
        "collector/collector.exe",     "collector/collector-service.exe",
        "collector/tarvex-export.exe", "collector/sqlite3odbc.dll",
        "collector/settings",          "uninstall.exe"};
    if (withTerminal) {
        expected.push_back("terminal/terminal.exe");
        expected.push_back("terminal/settings");
    }
    for (const std::string& path : expected)
        EXPECT_TRUE(std::filesystem::exists(home + "/" + path)) << path;
    const std::string menu =
        prefix.Path() + "/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tarvex";
    EXPECT_TRUE(std::filesystem::exists(menu + "/Collector.lnk"));
    EXPECT_EQ(std::filesystem::exists(menu + "/Terminal.lnk"), withTerminal);

    const std::string query = prefix.Scratch() + "/query.txt";
    ASSERT_EQ(
        prefix.Shell("wine reg query 'HKLM\\SOFTWARE\\ODBC\\ODBCINST.INI\\SQLite3' /v Setup >" +
                         query + " 2>&1",
                     60),
        0)
        << ReadWholeFile(query);
    EXPECT_NE(ReadWholeFile(query).find("C:\\Program Files\\Tarvex\\collector\\sqlite3odbc.dll"),
              std::string::npos)
        << ReadWholeFile(query);

    // The installed service, started where it was installed.
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    {
        std::ofstream(home + "/collector/settings/Tarvex_Data.$$$", std::ios::binary)
            << "SERVER_PORT=" << port << "\r\n";
    }
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY"};
    for (const auto& [name, value] : prefix.Variables())
        argv.push_back(name + "=" + value);
    argv.push_back("ODBCINI=" + prefix.Scratch() + "/odbc.ini");
    argv.push_back("wine");
    argv.push_back("C:\\Program Files\\Tarvex\\collector\\collector-service.exe");
    CChildProcess service;
    const std::string serviceLog = prefix.Scratch() + "/service.log";
    ASSERT_EQ(service.Start(argv, home + "/collector", serviceLog), 1);
    const auto end = TWineClock::now() + std::chrono::milliseconds(kStartGuardMs);
    int listening = 0;
    for (int round = 0; round < 1000 && !listening && TWineClock::now() < end; ++round) {
        listening = LoopbackAccepts(port, 200);
        if (!listening)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(listening, 1) << ReadWholeFile(serviceLog);
    CTcpChannel terminal;
    ASSERT_EQ(terminal.Connect(port, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP, 5000),
              1);
    EXPECT_EQ(RequestAnswered(terminal, "INSTALLED46012345678907", 10000), 1);
    terminal.Close();
    ASSERT_EQ(service.Signal(SIGINT), 1);
    int status = 0;
    ASSERT_EQ(service.WaitEnded(kEndGuardMs, status), 1) << ReadWholeFile(serviceLog);
    const std::string data = home + "/collector/Tarvex_Data/Tarvex_Data.sqlite";
    const std::vector<std::string> tables =
        RunSqlite(data, "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'TAB%'");
    ASSERT_EQ(tables.size(), 1u) << ReadWholeFile(serviceLog);
    const std::vector<TRow> rows = ReadRows(data, tables[0]);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][7], "INSTALLED46012345678907");

    // The uninstaller copies itself away and runs from there: wineserver -w waits for it.
    ASSERT_EQ(prefix.Shell("sh -c " +
                               WineQuoted("wine 'C:\\Program Files\\Tarvex\\uninstall.exe' /S "
                                          "&& wineserver -w") +
                               " >>" + log + " 2>&1",
                           kInstallGuardSeconds),
              0)
        << ReadWholeFile(log);
    EXPECT_FALSE(std::filesystem::exists(home + "/collector/collector.exe"));
    EXPECT_FALSE(std::filesystem::exists(menu));
    EXPECT_TRUE(std::filesystem::exists(data)) << "the collected rows went with the programs";
    EXPECT_NE(prefix.Shell("wine reg query 'HKLM\\SOFTWARE\\ODBC\\ODBCINST.INI\\SQLite3' "
                           ">/dev/null 2>&1",
                           60),
              0)
        << "the driver is still registered";
    prefix.EndWineServer();
}

}  // namespace
