// collector-service.exe under Wine with no display, driven from Linux: the Linux load
// generator and a few plain loopback clients send lines, every "OK" must have its row in
// Tarvex_Data/Tarvex_Data.sqlite beside the executable (read on the host with sqlite3),
// Windows-1251 letters must arrive as the same letters, Ctrl-C must end the service cleanly,
// and tarvex-export.exe must export that day exactly as the Linux export does.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "collector/core/window/collector_window_template.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/programs.h"
#include "tests/support/requests.h"
#include "tests/support/xlsx_sheet.h"
#include "wine_display.h"
#include "wine_program.h"

namespace {

constexpr const char* kServiceExe = WP_SERVICE_EXE;
constexpr const char* kExportExe = WP_EXPORT_EXE;
constexpr int kListenGuardMs = WP_START_GUARD_MS;
constexpr int kStopGuardMs = WP_END_GUARD_MS;
constexpr int kExportGuardMs = 60000;

CWinsockStartup theStartup;

// One request line as a terminal sends it (without CR LF) and the row it must become.
struct SLineCase {
    const char* what;
    std::string line;
    TRow row;
};

// Windows-1251 bytes on the wire, UTF-8 letters in the table.
std::vector<SLineCase> LineCases() {
    const std::string zeros(28, '0');
    return {
        {"a barcode and its device number",
         "46012345678907",
         {"00:00", "000000", "0000", "0000", "0000", "00", "0000", "46012345678907"}},
        {"Windows-1251 capitals in a short line",
         "\xd1\xca\xc0\xcd"
         "46012345678903",
         {"00:00", "000000", "0000", "0000", "0000", "00", "0000", "СКАН46012345678903"}},
        {"letters in every column of a long line",
         "AB12\xcf\xd0\xc8\xc2\xc5\xd2"
         "000100020003\xdf\xff"
         "0004\xb8\xa8z5",
         {"AB:12", "ПРИВЕТ", "0001", "0002", "0003", "Яя", "0004", "ёЁz5"}},
    };
}

std::string DataFile(const CWineProgram& service) {
    return service.Folder() + "/Tarvex_Data/Tarvex_Data.sqlite";
}

std::vector<std::string> DayTables(const std::string& file) {
    return RunSqlite(file,
                     "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'TAB%' "
                     "ORDER BY name");
}

class CollectorServiceUnderWine : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_WINDOWS_BUILD();
        ASSERT_EQ(service_.Prepare(), 1) << service_.Failure();
        port_ = FreeLoopbackPort();
        ASSERT_NE(port_, 0);
        WriteSettingsFile(service_.Folder(), "SERVER_PORT=" + std::to_string(port_) + "\r\n");
        // The host's ODBC serves the program under Wine: its data source goes here.
        odbcIni_ = service_.Folder() + "/../odbc-" + std::to_string(port_) + ".ini";
        service_.SetVariable("ODBCINI", odbcIni_);
    }

    CWineProgram service_{kServiceExe};
    uint16_t port_ = 0;
    std::string odbcIni_;
};

TEST_F(CollectorServiceUnderWine, EveryOkHasItsRowLettersStayLettersAndCtrlCEndsIt) {
    ASSERT_TRUE(std::filesystem::exists(kLoadgen)) << "loadgen is not built: " << kLoadgen;
    ASSERT_EQ(service_.Start({}), 1) << service_.Failure();
    ASSERT_EQ(service_.WaitForPort(port_, kListenGuardMs), 1) << service_.Failure() << "\n"
                                                              << service_.Log();

    // The Linux load generator: twenty terminals for three seconds, every "OK" logged.
    const std::string scratch = service_.Folder() + "/..";
    const std::string ackLog = scratch + "/acked-" + std::to_string(port_) + ".txt";
    CChildProcess load;
    ASSERT_EQ(load.Start({kLoadgen, "--connections", "20", "--seconds", "3", "--port",
                          std::to_string(port_), "--unique", "--ack-log", ackLog, "--quiet"},
                         scratch, ackLog + ".log"),
              1);

    // Meanwhile three plain terminals, each sending every case over its own connection.
    const std::vector<SLineCase> cases = LineCases();
    constexpr int kClients = 3;
    for (int client = 0; client < kClients; ++client) {
        CTcpChannel channel;
        ASSERT_EQ(
            channel.Connect(port_, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP, 5000),
            1);
        for (const SLineCase& c : cases)
            EXPECT_EQ(RequestAnswered(channel, c.line, 10000), 1) << c.what;
    }
    int loadExit = 0;
    ASSERT_EQ(load.WaitEnded(60000, loadExit), 1) << "the load generator did not end";
    const std::string loadSummary = ReadFileBytes(ackLog + ".log");
    EXPECT_TRUE(WIFEXITED(loadExit) && WEXITSTATUS(loadExit) == 0) << loadSummary;

    // Ctrl-C (SIGINT reaches the program under Wine as a console Ctrl-C).
    ASSERT_EQ(service_.Signal(SIGINT), 1);
    int exitCode = -1;
    ASSERT_EQ(service_.WaitEnded(kStopGuardMs, exitCode), 1) << "Ctrl-C did not end the service\n"
                                                             << service_.Log();
    EXPECT_EQ(exitCode, 0) << service_.Log();
    EXPECT_EQ(LoopbackAccepts(port_, 500), 0) << "still listening after Ctrl-C";
    const std::string wal = DataFile(service_) + "-wal";
    EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0)
        << "the database was not closed";

    const std::vector<std::string> tables = DayTables(DataFile(service_));
    ASSERT_EQ(tables.size(), 1u) << service_.Log();
    const std::vector<TRow> rows = ReadRows(DataFile(service_), tables[0]);
    EXPECT_TRUE(std::filesystem::exists(service_.Folder() + "/Tarvex_Data/" + tables[0] + ".xlsx"))
        << "no workbook at the end";

    // Every plain client's line, letters as letters, once per client.
    for (const SLineCase& c : cases) {
        EXPECT_EQ(std::count(rows.begin(), rows.end(), c.row), kClients) << c.what;
    }
    // Every line the load generator saw answered "OK", and nothing stored twice.
    const std::vector<std::string> acked = ReadLines(ackLog);
    EXPECT_GT(acked.size(), 20u) << loadSummary;
    std::multiset<std::string> stored;
    for (const TRow& row : rows)
        stored.insert(row[7]);
    const size_t lost = CountNotStored(acked, stored, true);
    EXPECT_EQ(lost, 0u) << "of " << acked.size() << " acknowledged lines";
    std::printf("[ figures ] under Wine: %zu rows, %zu acknowledged by loadgen\n[ loadgen ] %s",
                rows.size(), acked.size(), loadSummary.c_str());

    // tarvex-export.exe writes that day through the data source the service registered,
    // byte for byte as the Linux export writes it from the same file.
    ASSERT_TRUE(std::filesystem::exists(kExport)) << "tarvex-export is not built";
    CWineProgram exporter(kExportExe);
    ASSERT_EQ(exporter.Prepare(), 1) << exporter.Failure();
    exporter.SetVariable("ODBCINI", odbcIni_);
    const std::string day = tables[0].substr(3);
    const std::string linuxIni = scratch + "/linux-" + std::to_string(port_) + ".ini";
    {
        std::ofstream ini(linuxIni, std::ios::binary);
        ini << "[Tarvex_Data]\nDriver=SQLite3\nDatabase=" << DataFile(service_) << "\n";
    }
    struct SForm {
        const char* what;
        std::vector<std::string> arguments;
        const char* extension;
    };
    const std::vector<SForm> forms = {
        {"workbook", {}, ".xlsx"},
        {"CSV", {"--csv"}, ".csv"},
        {"raw CSV", {"--csv", "--raw"}, ".raw.csv"},
    };
    for (const SForm& form : forms) {
        const std::string windowsFile = scratch + "/windows-" + day + form.extension;
        const std::string linuxFile = scratch + "/linux-" + day + form.extension;
        std::vector<std::string> arguments = {"--day", day, "--output", WindowsPath(windowsFile)};
        arguments.insert(arguments.end(), form.arguments.begin(), form.arguments.end());
        int code = -1;
        ASSERT_EQ(exporter.Run(arguments, kExportGuardMs, code), 1) << exporter.Failure();
        EXPECT_EQ(code, 0) << form.what << "\n" << exporter.Log();

        std::string command = "ODBCINI=" + ShellQuoted(linuxIni) + " " + ShellQuoted(kExport) +
                              " --day " + day + " --output " + ShellQuoted(linuxFile);
        for (const std::string& a : form.arguments)
            command += " " + a;
        const std::vector<std::string> linuxOutput = RunCommand(command);
        ASSERT_TRUE(std::filesystem::exists(linuxFile))
            << form.what << ": the Linux export failed: " << testing::PrintToString(linuxOutput);
        ASSERT_TRUE(std::filesystem::exists(windowsFile)) << form.what << "\n" << exporter.Log();
        if (std::string(form.extension) == ".xlsx") {
            // The container's times differ; every part must not.
            for (const char* part : {"[Content_Types].xml", "xl/workbook.xml", "xl/styles.xml",
                                     "xl/worksheets/sheet1.xml"}) {
                EXPECT_EQ(Unzip(windowsFile, part), Unzip(linuxFile, part)) << part;
            }
            EXPECT_EQ(ReadSheet(windowsFile).size(), rows.size() + 1);
        } else {
            EXPECT_EQ(ReadFileBytes(windowsFile), ReadFileBytes(linuxFile)) << form.what;
        }
    }
}

// Another program reads the day while the service stores rows, then the service is killed:
// no check of the service may open and close the database file (under Wine the host's
// SQLite loses its locks on any close), so the reader never takes itself for the file's
// only user and every acknowledged row is still in the table after the kill.
TEST_F(CollectorServiceUnderWine, AReaderBesideItThenAKillLosesNoAcknowledgedRow) {
    ASSERT_TRUE(std::filesystem::exists(kLoadgen)) << "loadgen is not built: " << kLoadgen;
    enum EReader { R_SQLITE3, R_EXPORT, R_WINDOW };
    const struct {
        const char* name;
        EReader kind;
    } readers[] = {{"the host's sqlite3", R_SQLITE3},
                   {"tarvex-export.exe", R_EXPORT},
                   {"a second collector.exe started and closed", R_WINDOW}};
    CXvfbDisplay display;  // for the window; started when its case comes
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.name);
        std::filesystem::remove_all(service_.Folder() + "/Tarvex_Data");
        if (reader.kind == R_WINDOW) {
            // Wine's desktop belongs to the prefix's first program: it must have the display
            // for the window to show on it, so the session starts anew with one.
            ASSERT_EQ(display.Start(), 1) << display.Failure();
            CWinePrefix::Shared().EndWineServer();
            service_.SetDisplay(display.Name());
        }
        ASSERT_EQ(service_.Start({}), 1) << service_.Failure();
        ASSERT_EQ(service_.WaitForPort(port_, kListenGuardMs), 1) << service_.Failure() << "\n"
                                                                  << service_.Log();
        const std::string scratch = service_.Folder() + "/..";
        const std::string ackLog = scratch + "/acked-reader-" + std::to_string(port_) + ".txt";
        std::filesystem::remove(ackLog);
        CChildProcess load;
        ASSERT_EQ(load.Start({kLoadgen, "--connections", "20", "--seconds", "4", "--port",
                              std::to_string(port_), "--unique", "--ack-log", ackLog, "--quiet"},
                             scratch, ackLog + ".log"),
                  1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const std::vector<std::string> tables = DayTables(DataFile(service_));
        ASSERT_EQ(tables.size(), 1u) << service_.Log();
        if (reader.kind == R_WINDOW) {
            // The window program of the same installation: the same settings and data.
            CWineProgram window(WP_COLLECTOR_EXE);
            ASSERT_EQ(window.PrepareBeside(service_), 1) << window.Failure();
            window.SetDisplay(display.Name());
            window.SetVariable("ODBCINI", odbcIni_);
            ASSERT_EQ(window.Start({}), 1) << window.Failure();
            ASSERT_EQ(display.WaitForWindow(CT_CAPTION, kListenGuardMs), 1) << window.Log();
            CWineProgram probe(WP_WINDOW_PROBE_EXE);
            int code = -1;
            ASSERT_EQ(probe.Prepare(), 1) << probe.Failure();
            ASSERT_EQ(probe.Run({"close"}, kStopGuardMs, code), 1) << probe.Failure();
            ASSERT_EQ(window.WaitEnded(kStopGuardMs, code), 1) << "the close box did not end it";
            EXPECT_EQ(code, 0) << window.Log();
        } else if (reader.kind == R_EXPORT) {
            CWineProgram exporter(kExportExe);
            ASSERT_EQ(exporter.Prepare(), 1) << exporter.Failure();
            exporter.SetVariable("ODBCINI", odbcIni_);
            int code = -1;
            ASSERT_EQ(exporter.Run({"--day", tables[0].substr(3), "--csv", "--output",
                                    WindowsPath(scratch + "/reader.csv")},
                                   kExportGuardMs, code),
                      1)
                << exporter.Failure();
            EXPECT_EQ(code, 0) << exporter.Log();
        } else {
            EXPECT_FALSE(
                RunSqlite(DataFile(service_), "SELECT count(*) FROM " + tables[0]).empty());
        }
        // Rows go on after the reader has gone; then the service dies without a word.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        ASSERT_EQ(service_.Signal(SIGKILL), 1);
        int exitCode = -1;
        ASSERT_EQ(service_.WaitEnded(kStopGuardMs, exitCode), 1);
        int loadExit = 0;
        ASSERT_EQ(load.WaitEnded(60000, loadExit), 1) << "the load generator did not end";

        std::multiset<std::string> stored;
        for (const TRow& row : ReadRows(DataFile(service_), tables[0]))
            stored.insert(row[7]);
        const std::vector<std::string> acked = ReadLines(ackLog);
        const size_t lost = CountNotStored(acked, stored, true);
        std::printf(
            "[ figures ] under Wine, %s beside the service, then SIGKILL: %zu "
            "acknowledged, %zu stored, %zu lost\n",
            reader.name, acked.size(), stored.size(), lost);
        EXPECT_GT(acked.size(), 20u);
        EXPECT_EQ(lost, 0u) << "of " << acked.size() << " acknowledged lines\n" << service_.Log();
    }
}

}  // namespace
