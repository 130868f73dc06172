// Linux only: runs tarvex-export as a child process (popen) to compare the page's CSV with it.
// The day page over a real collector core on 127.0.0.1 (the day store on SQLite3, or the
// PostgreSQL server the tests name): its files, the figures and the last rows as terminals
// send them, the CSV equal byte for byte to tarvex-export's, bad requests answered and
// each kind logged once, and slow or many readers that hold neither a row nor the stop.
// Every wait is bounded.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collector/core/store/data_source.h"
#include "collector/core/store/day_store.h"
#include "collector/core/workbook/day_workbook.h"
#include "collector/core/workbook/workbook.h"
#include "collector/web/day_page.h"
#include "collector/web/page_assets.h"
#include "foundation/log_line.h"
#include "tests/support/collector_fixture.h"

#ifndef TARVEX_EXPORT_PROGRAM
#define TARVEX_EXPORT_PROGRAM ""
#endif

namespace {

constexpr auto kGuard = std::chrono::seconds(10);

// Keeps every line written while installed.
class CLogRecorder : public ILogSink {
  public:
    void WriteLine(const char* line, size_t length) override {
        std::lock_guard<std::mutex> hold(lock_);
        lines_.emplace_back(line, length);
    }
    int Count(const std::string& part) {
        std::lock_guard<std::mutex> hold(lock_);
        int count = 0;
        for (const std::string& line : lines_) {
            count += line.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    std::string All() {
        std::lock_guard<std::mutex> hold(lock_);
        std::string all;
        for (const std::string& line : lines_) {
            all += line;
        }
        return all;
    }

  private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// The whole output of command (standard error dropped), byte for byte.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[65536];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, got);
    }
    pclose(pipe);
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The status of a raw answer ("HTTP/1.1 404 Not Found" gives 404); 0 without one.
int StatusOf(const std::string& answer) {
    return answer.rfind("HTTP/1.", 0) == 0 && answer.size() >= 12 ? std::stoi(answer.substr(9, 3))
                                                                  : 0;
}

// The collector's name of CDayPageTest, whose day's table has the collector column.
constexpr const char* kPageCollector = "north-1";

class CDayPageTest : public CCollectorCoreOnBackEnd {
  protected:
    // The page and the export name a day by its date, so the day of the test's own table on
    // the shared PostgreSQL server is a real one: far ahead, of this process, and before
    // 2262 (where a time in nanoseconds ends). The collector has a name
    // (kPageCollector), so the page shows the column it fills.
    bool ChooseBackEnd() override {
        if (!CCollectorCoreOnBackEnd::ChooseBackEnd()) {
            return false;
        }
        config_.collectorName = CByteString(kPageCollector);
        if (GetParam() != TB_SQLITE) {
            static int counter = 0;
            const int id = static_cast<int>(TestProcessId());
            config_.date =
                (2100 + id % 150) * 10000 + (1 + id / 150 % 12) * 100 + 1 + counter++ % 28;
        }
        return true;
    }
    void SetUp() override {
        CCollectorCoreOnBackEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        before_ = SetLogSink(&log_);
        ASSERT_EQ(StartPage(), 1);
    }
    void TearDown() override {
        page_.Stop();
        SetLogSink(before_);
        CCollectorCoreOnBackEnd::TearDown();
    }
    int StartPage() {
        SPageConfig config;
        config.settings.port = CDayPage::DP_ANY_PORT;
        config.settings.address = "127.0.0.1";
        MakeDataFolder(config_.folder, config.dataFolder);
        config.dataSource = DS_NAME;
        config.logPrefix = "test";
        return page_.Start(config, source_);
    }
    std::unique_ptr<httplib::Client> Client() {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", page_.Port());
        client->set_connection_timeout(5, 0);
        client->set_read_timeout(5, 0);
        return client;
    }
    // The body of GET path; status set (0 when nothing came).
    std::string Get(const std::string& path, int& status) {
        auto answer = Client()->Get(path.c_str());
        status = answer ? answer->status : 0;
        return answer ? answer->body : "";
    }
    // What the page sends back for request's bytes, up to its end of the connection.
    std::string Raw(const std::string& request) {
        CTestTerminal reader(static_cast<uint16_t>(page_.Port()));
        if (!reader.IsConnected() || !reader.Send(request)) {
            return "";
        }
        return reader.Read(1 << 20);
    }
    // Stores one row per barcode through a terminal, each answered "OK".
    void SendRows(const std::vector<std::string>& barcodes) {
        CTestTerminal terminal(port_);
        ASSERT_EQ(terminal.IsConnected(), 1);
        for (const std::string& barcode : barcodes) {
            ASSERT_EQ(terminal.Send(barcode + "7\r\n"), 1);
            ASSERT_EQ(terminal.Read(2), "OK") << barcode;
        }
    }
    // The live state once it holds part, within the guard; empty when it never did.
    std::string LiveOnceItHolds(const std::string& part) {
        const auto end = std::chrono::steady_clock::now() + kGuard;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            const std::string live = Get("/live.json", status);
            if (status == 200 && live.find(part) != std::string::npos) {
                return live;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }
    std::string Day() const { return std::string(theTableName.Text()).substr(3); }

    CLogRecorder log_;
    ILogSink* before_ = nullptr;
    CCorePageSource source_{core_};
    CDayPage page_;
};

std::vector<std::string> Barcodes(int count, const char* stem) {
    std::vector<std::string> barcodes;
    for (int i = 1; i <= count; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%05d", stem, i);
        barcodes.push_back(text);
    }
    return barcodes;
}

}  // namespace

TEST_P(CDayPageTest, ServesItsOwnPageStyleAndScript) {
    int status = 0;
    const std::string page = Get("/", status);
    EXPECT_EQ(status, 200);
    EXPECT_NE(page.find("<link rel=\"stylesheet\" href=\"/page.css\">"), std::string::npos);
    EXPECT_NE(page.find("<script src=\"/page.js\">"), std::string::npos);
    EXPECT_EQ(page.find("http"), std::string::npos) << "no outside assets";
    EXPECT_NE(Get("/page.css", status).find("font-family"), std::string::npos);
    EXPECT_EQ(status, 200);
    const std::string script = Get("/page.js", status);
    EXPECT_EQ(status, 200);
    EXPECT_NE(script.find("const kPollMs = " + std::to_string(PA_POLL_MS) + ";"),
              std::string::npos);
    Get("/favicon.ico", status);
    EXPECT_EQ(status, 204) << "a browser's own ask for an icon is no bad request";
    EXPECT_EQ(log_.Count("answered"), 0) << log_.All();
    auto answer = Client()->Get("/live.json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff");
}

TEST_P(CDayPageTest, ShowsTheFiguresTheTerminalAndTheLastFiftyRowsAsStored) {
    const std::vector<std::string> barcodes = Barcodes(60, "460000");
    SendRows(barcodes);
    const std::string live = LiveOnceItHolds("\"rowsToday\":60,");
    ASSERT_FALSE(live.empty()) << Get("/live.json", *std::make_unique<int>());
    CByteString line;
    FormatStatusLine(core_.Facts(), line);
    EXPECT_NE(live.find(std::string("\"status\":\"") + line.Text() + "\""), std::string::npos)
        << live;
    EXPECT_NE(live.find("\"listening\":1,\"terminals\":0"), std::string::npos)
        << "the terminal has gone: " << live;
    EXPECT_NE(live.find("\"table\":\"" + std::string(theTableName.Text()) + "\""),
              std::string::npos);
    // The table's columns, the collector's after the items, each with its heading.
    EXPECT_NE(live.find("\"columns\":[\"item1\",\"item2\",\"item3\",\"item4\",\"item5\","
                        "\"item6\",\"item7\",\"item8\",\"collector\"]"),
              std::string::npos)
        << live;
    // The first ten are no longer among the last fifty; the rest are, in stored order, each
    // with the collector's name last.
    size_t at = 0;
    for (size_t i = 0; i < barcodes.size(); ++i) {
        // item8 with the device, then the name.
        const size_t found =
            live.find("\"" + barcodes[i] + "7\",\"" + std::string(kPageCollector) + "\"]");
        if (i < 10) {
            EXPECT_EQ(found, std::string::npos) << barcodes[i];
        } else {
            ASSERT_NE(found, std::string::npos) << barcodes[i];
            EXPECT_GT(found, at) << barcodes[i];
            at = found;
        }
    }
}

TEST_P(CDayPageTest, ListsEachConnectedTerminalWithItsRowsAndLastScan) {
    CTestTerminal terminal(port_);
    ASSERT_EQ(terminal.IsConnected(), 1);
    for (const std::string& barcode : Barcodes(3, "470000")) {
        ASSERT_EQ(terminal.Send(barcode + "7\r\n"), 1);
        ASSERT_EQ(terminal.Read(2), "OK");
    }
    const std::string live = LiveOnceItHolds("{\"address\":\"127.0.0.1\",\"rows\":3,\"last\":\"");
    EXPECT_FALSE(live.empty()) << Get("/live.json", *std::make_unique<int>());
    EXPECT_NE(live.find("\"terminals\":1,"), std::string::npos) << live;
}

TEST_P(CDayPageTest, TheDaysCsvIsTarvexExportsByteForByteAndTheWorkbookTheFileAsItStands) {
    if (*TARVEX_EXPORT_PROGRAM == '\0') {
        GTEST_SKIP() << "tarvex-export is not part of this build";
    }
    // Cells a spreadsheet would run, quotes, commas, and a Cyrillic item.
    SendRows({"=HYPERLINK(1)", "+1", "@SUM(A1)", "a,b", "say \"hi\"", "\xCE\xEA\xED\xEE",
              "4601234567890"});
    int status = 0;
    const std::string csv = Get("/day/" + Day() + ".csv", status);
    EXPECT_EQ(status, 200);
    const std::string exported =
        Output(std::string("'") + TARVEX_EXPORT_PROGRAM + "' --day " + Day() + " --csv --output -");
    ASSERT_FALSE(exported.empty());
    EXPECT_EQ(csv, exported);
    EXPECT_NE(csv.find("'=HYPERLINK(1)"), std::string::npos) << "the formula guard is on";
    EXPECT_EQ(csv.rfind("item1,item2,item3,item4,item5,item6,item7,item8,collector\r\n", 0), 0u)
        << csv;
    EXPECT_NE(csv.find("4601234567890" "7," + std::string(kPageCollector) + "\r\n"),
              std::string::npos)
        << csv;

    const std::string days = Get("/days.json", status);
    EXPECT_EQ(status, 200);
    EXPECT_NE(days.find("\"" + Day() + "\""), std::string::npos) << days;

    Get("/workbook.xlsx", status);
    EXPECT_EQ(status, 404) << "not written yet";
    CDayWorkbook workbook;
    ASSERT_EQ(workbook.BindToDayStore(config_.folder), 1);
    ASSERT_EQ(workbook.Write(), 1);
    workbook.Close();
    auto answer = Client()->Get("/workbook.xlsx");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, ReadFile(workbook.WorkbookPath().Text()));
    EXPECT_EQ(answer->get_header_value("Content-Disposition"),
              "attachment; filename=\"" + std::string(theTableName.Text()) + ".xlsx\"");
}

INSTANTIATE_TEST_SUITE_P(BackEnds, CDayPageTest, ::testing::Values(TB_SQLITE, TB_POSTGRESQL),
                         BackEndName);

class CDayPageBounds : public CDayPageTest {};

TEST_P(CDayPageBounds, BadRequestsAreAnsweredAndEachKindLoggedOnce) {
    const std::string host = "Host: 127.0.0.1\r\n";
    const struct {
        std::string request;
        int status;
        const char* logged;  // the kind's words in its one line
    } cases[] = {
        {"GET /etc/passwd HTTP/1.1\r\n" + host + "\r\n", 404, "a path outside the page"},
        {"GET /../../etc/passwd HTTP/1.1\r\n" + host + "\r\n", 404, "a path outside the page"},
        {"GET /day/../live.json HTTP/1.1\r\n" + host + "\r\n", 404, "a path outside the page"},
        {"GET /day/2024-03-03.csv HTTP/1.1\r\n" + host + "\r\n", 400, "not a date"},
        {"GET /day/20240230.csv HTTP/1.1\r\n" + host + "\r\n", 400, "not a date"},
        {"GET /day/19990101.csv HTTP/1.1\r\n" + host + "\r\n", 404, nullptr},
        {"POST /day/20240303.csv HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405,
         "a method other than GET"},
        {"POST / HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n", 413,
         "a request with a body"},
        {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414,
         "a path too long"},
        {"GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'b') + "\r\n\r\n", 400,
         "a request it cannot read"},
        {"NONSENSE\r\n\r\n", 400, "a request it cannot read"},
    };
    for (const auto& c : cases) {
        for (int twice = 0; twice < 2; ++twice) {
            EXPECT_EQ(StatusOf(Raw(c.request)), c.status) << c.request.substr(0, 60);
        }
    }
    for (const auto& c : cases) {
        if (c.logged != nullptr) {
            EXPECT_EQ(log_.Count(c.logged), 1) << c.logged << "\n" << log_.All();
        }
    }
    int status = 0;
    Get("/", status);
    EXPECT_EQ(status, 200) << "the page goes on serving";
}

TEST_P(CDayPageBounds, SlowAndManyReadersHoldNeitherARowNorTheStop) {
    // More silent connections than the page has threads and places in its queue, and a
    // few that send their request a byte at a time.
    std::vector<std::unique_ptr<CTestTerminal>> silent;
    for (int i = 0; i < CDayPage::DP_THREADS + CDayPage::DP_QUEUE + 8; ++i) {
        silent.push_back(std::make_unique<CTestTerminal>(static_cast<uint16_t>(page_.Port())));
    }
    std::vector<std::unique_ptr<CTestTerminal>> trickling;
    for (int i = 0; i < 4; ++i) {
        trickling.push_back(std::make_unique<CTestTerminal>(static_cast<uint16_t>(page_.Port())));
        trickling.back()->Send("G");
    }
    // The rows go on, each answered.
    SendRows(Barcodes(20, "480000"));
    EXPECT_EQ(Rows().size(), 20u);
    // The page answers again once the silent ones have been dropped.
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (status != 200 && std::chrono::steady_clock::now() < end) {
        Get("/live.json", status);
    }
    EXPECT_EQ(status, 200);
    // Whether the queue filled depends on how fast the system accepted; said once at most.
    EXPECT_LE(log_.Count("answered 503 to busy"), 1) << log_.All();
    // Readers still connected do not hold the page's stop beyond its bound: silent ones,
    // and one that asked for a large day's CSV and reads none of it.
    for (int i = 0; i < 8; ++i) {
        silent.push_back(std::make_unique<CTestTerminal>(static_cast<uint16_t>(page_.Port())));
    }
    RunSql(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
        "INSERT INTO " +
        std::string(theTableName.Text()) + " (item1, item8) SELECT '00:00', 'BULK' || i FROM n");
    CTestTerminal downloading(static_cast<uint16_t>(page_.Port()));
    ASSERT_EQ(downloading.Send("GET /day/" + Day() + ".csv HTTP/1.1\r\nHost: x\r\n\r\n"), 1);
    ASSERT_FALSE(downloading.Read(64).empty()) << "the export began";  // then reads no more
    const auto started = std::chrono::steady_clock::now();
    page_.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(CDayPage::DP_STOP_BOUND_MS + 2000));
    EXPECT_EQ(log_.Count("the day page stopped"), 1);
}

INSTANTIATE_TEST_SUITE_P(SQLite, CDayPageBounds, ::testing::Values(TB_SQLITE), BackEndName);
