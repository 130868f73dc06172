// collector-service.exe under Wine serves the day page: with PAGE_PORT in its settings it
// listens there on loopback, and a Linux client on 127.0.0.1 reads the live state with the
// row a terminal sent, and the day's CSV equal to the Linux export's of the same file.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/collector_fixture.h"
#include "tests/support/fault_helpers.h"
#include "tests/support/programs.h"
#include "wine_program.h"

namespace {

// Get opens a connection of its own for each request and undoes chunked encoding, so the test
// compares plain bodies. The test writes both ports and sets ODBCINI before it starts the service,
// waits for both listeners, then sends one row. It polls the live state until that row shows, and
// takes from the same answer the day that names the CSV. The stop comes last, since each page read
// and the export's comparison come before it.
CWinsockStartup theStartup;

// The body of GET path from the page on port; "" when no whole answer came.
std::string Get(uint16_t port, const std::string& path, int& status) {
    status = 0;
    CTestTerminal reader(port);
    if (!reader.IsConnected() ||
        !reader.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
        return "";
    }
    const std::string answer = reader.Read(1 << 20, 10000);
    const size_t head = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || head == std::string::npos) {
        return "";
    }
    // The prefix "HTTP/1.1 " checked above is 9 characters long, so the three digits of the code
    // start at 9: "HTTP/1.1 200 OK" gives 200.
    status = std::stoi(answer.substr(9, 3));
    std::string body = answer.substr(head + 4);
    if (answer.substr(0, head).find("Transfer-Encoding: chunked") == std::string::npos) {
        return body;
    }
    std::string whole;  // the chunks' bytes, in order
    size_t at = 0;
    for (;;) {
        const size_t line = body.find("\r\n", at);
        if (line == std::string::npos) {
            return "";
        }
        // Chunk sizes are hexadecimal: "1a" means 26 bytes.
        const size_t size = std::stoul(body.substr(at, line - at), nullptr, 16);
        if (size == 0) {
            return whole;
        }
        // In "5\r\nhello\r\n0\r\n\r\n" line is 1, the data starts at 3 and at moves to 10, the
        // next size. If the data is cut short, at passes the end, the next find fails and the
        // partial body is dropped, though status keeps its code.
        whole += body.substr(line + 2, size);
        at = line + 2 + size + 2;
    }
}

}  // namespace

TEST(DayPageUnderWine, TheServiceServesThePageToALoopbackClient) {
    SKIP_WITHOUT_WINDOWS_BUILD();
    CWineProgram service(WP_SERVICE_EXE);
    ASSERT_EQ(service.Prepare(), 1) << service.Failure();
    const uint16_t port = FreeLoopbackPort();
    const uint16_t page = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    ASSERT_NE(page, 0);
    WriteSettingsFile(service.Folder(), "SERVER_PORT=" + std::to_string(port) +
                                            "\r\nPAGE_PORT=" + std::to_string(page) + "\r\n");
    const std::string odbcIni = service.Folder() + "/../odbc-" + std::to_string(port) + ".ini";
    // Set before Start, because a process gets its environment when it starts.
    service.SetVariable("ODBCINI", odbcIni);
    ASSERT_EQ(service.Start({}), 1) << service.Failure();
    ASSERT_EQ(service.WaitForPort(port, WP_START_GUARD_MS), 1) << service.Log();
    ASSERT_EQ(service.WaitForPort(page, WP_START_GUARD_MS), 1) << service.Log();

    CTcpChannel terminal;
    ASSERT_EQ(terminal.Connect(port, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP, 5000),
              1);
    ASSERT_EQ(RequestAnswered(terminal, "46012345678907WINE", 10000), 1);

    int status = 0;
    std::string live;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A row can be answered before the page shows it, hence the polling. The last answer stays in
    // live for the checks below.
    while (std::chrono::steady_clock::now() < end &&
           live.find("46012345678907WINE") == std::string::npos) {
        live = Get(page, "/live.json", status);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 200);
    EXPECT_NE(live.find("\"rowsToday\":1,"), std::string::npos) << live;
    EXPECT_NE(live.find("{\"address\":\"127.0.0.1\",\"rows\":1,"), std::string::npos) << live;
    const std::string html = Get(page, "/", status);
    EXPECT_EQ(status, 200);
    EXPECT_NE(html.find("<script src=\"/page.js\">"), std::string::npos);

    // The day's CSV, byte for byte the Linux export's of the same file.
    const size_t at = live.find("\"table\":\"TAB");
    ASSERT_NE(at, std::string::npos) << live;
    // The searched text is 12 characters long, so this takes the 8 after TAB: TAB20250102 gives
    // 20250102.
    const std::string day = live.substr(at + 12, 8);
    const std::string csv = Get(page, "/day/" + day + ".csv", status);
    EXPECT_EQ(status, 200);
    // With an empty kExport only the CSV's status is checked.
    if (*kExport != '\0') {
        const std::string linuxIni =
            service.Folder() + "/../linux-" + std::to_string(port) + ".ini";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the export reads it.
        std::ofstream(linuxIni, std::ios::binary)
            << "[Tarvex_Data]\nDriver=SQLite3\nDatabase=" << service.Folder()
            << "/Tarvex_Data/Tarvex_Data.sqlite\n";
        const std::string linuxFile = service.Folder() + "/../linux-" + day + ".csv";
        RunCommand("ODBCINI=" + ShellQuoted(linuxIni) + " " + ShellQuoted(kExport) + " --day " +
                   day + " --csv --output " + ShellQuoted(linuxFile));
        EXPECT_EQ(csv, ReadWholeFile(linuxFile));
    }

    ASSERT_EQ(service.Signal(SIGINT), 1);
    int exitCode = -1;
    ASSERT_EQ(service.WaitEnded(WP_END_GUARD_MS, exitCode), 1) << service.Log();
    EXPECT_EQ(exitCode, 0) << service.Log();
    EXPECT_EQ(LoopbackAccepts(page, 500), 0) << "the page still listens";
}
