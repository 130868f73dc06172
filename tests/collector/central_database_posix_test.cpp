// Linux only: a PostgreSQL server started, stopped and read with its Linux tools (psql).
// The collector on one central PostgreSQL database: the day's table made by several
// collectors at the same moment, two collector cores of different names writing into one
// table, and the server stopped and started again while terminals send. Rows are read
// back with psql.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collector/core/store/data_source.h"
#include "collector/core/store/row_writer.h"
#include "collector/service/day_row_store.h"
#include "tests/support/collector_fixture.h"
#include "tests/support/pg_server.h"
#include "tests/support/wait.h"

namespace {

using TClock = std::chrono::steady_clock;

// item8 of every stored row, counted.
std::map<std::string, int> CountByLastItem(const std::vector<TRow>& rows) {
    std::map<std::string, int> counts;
    for (const TRow& row : rows) {
        ++counts[row[7]];
    }
    return counts;
}

// A second collector in this process: the same record exchange and row writer as the core,
// over a database connection of its own (the program holds one per process, theDatabase).
class CSecondCollector : public CConnectionServer {
  public:
    ~CSecondCollector() override { StopCollecting(); }

    // Writes into tableName with the columns it has, naming itself collector.
    int Start(const char* tableName, const char* collector = "") {
        return database_.Open(DS_NAME) &&
               writer_.StartWriting(&database_, tableName,
                                    DayTableColumns(database_, CByteString(tableName)), nullptr,
                                    CByteString(collector)) &&
               Listen(0, "127.0.0.1");
    }
    void StopCollecting() {
        StopListening();
        writer_.Stop();
        database_.Close();
    }
    int OnDataAvailable(CClientConnection* connection) override {
        CConnectionPeer peer(connection);
        return ExchangeRecord(peer, writer_, episodes_);
    }

  private:
    CDatabase database_;
    CRowWriter writer_;
    SExchangeEpisodes episodes_;
};

// Terminals on their own threads, each sending numbered requests until told to stop or
// until its bound; a request without "OK" is counted and the terminal connects again, as
// an operator would scan again.
class CTerminalCrowd {
  public:
    static constexpr int TC_MAX_REQUESTS = 5000;  // per terminal

    CTerminalCrowd(const std::vector<uint16_t>& ports, int terminals) {
        answered_.resize(static_cast<size_t>(terminals));
        for (int t = 0; t < terminals; ++t) {
            const uint16_t port = ports[static_cast<size_t>(t) % ports.size()];
            threads_.emplace_back([this, t, port] { Run(t, port); });
        }
    }
    ~CTerminalCrowd() { Finish(); }

    void Finish() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
    int Oks() const { return oks_.load(); }
    int Refusals() const { return refusals_.load(); }
    // Every request text that was answered "OK". REQUIRES: Finish.
    std::vector<std::string> Answered() const {
        std::vector<std::string> all;
        for (const std::vector<std::string>& texts : answered_) {
            all.insert(all.end(), texts.begin(), texts.end());
        }
        return all;
    }

  private:
    void Run(int t, uint16_t port) {
        auto terminal = std::make_unique<CTestTerminal>(port);
        for (int n = 0; n < TC_MAX_REQUESTS && !stop_; ++n) {
            const std::string text = "T" + std::to_string(t) + "-" + std::to_string(n);
            if (terminal->IsConnected() && terminal->Send(text + "\r\n") &&
                terminal->Read(2) == "OK") {
                answered_[static_cast<size_t>(t)].push_back(text);
                ++oks_;
                continue;
            }
            ++refusals_;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            terminal = std::make_unique<CTestTerminal>(port);
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> oks_{0};
    std::atomic<int> refusals_{0};
    std::vector<std::vector<std::string>> answered_;  // one per terminal, its thread's only
    std::vector<std::thread> threads_;
};

// The collector core over the PostgreSQL server of TARVEX_PG_DSN_ATTRS, named kCoreName.
constexpr const char* kCoreName = "north-1";
class CCentralDatabaseTest : public CCollectorCoreTest {
  protected:
    bool ChooseBackEnd() override {
        config_.collectorName = CByteString(kCoreName);
        return UsePostgreSql();
    }
};

// A PostgreSQL server of the test's own, which it may stop and start again.
class CPrivateServerTest : public CCollectorCoreTest {
  protected:
    bool ChooseBackEnd() override {
        if (PgTestAttributes().empty() || !server_.Start()) {
            return false;
        }
        attributes_ = server_.Attributes();
        return UsePostgreSql(attributes_);
    }
    bool StartServer() { return server_.Start(); }
    void StopServer() { server_.Stop(); }

    CPrivatePgServer server_;  // stopped and removed after TearDown closed the collector
    std::string attributes_;
};

}  // namespace

TEST_F(CCentralDatabaseTest, CollectorsMakingTheDayTableAtTheSameMomentAllGoOn) {
    constexpr int kCollectors = 6;
    constexpr int kRounds = 5;  // of each case: the race does not show every time
    // Which optional columns each collector asks for (ROW_TIME, COLLECTOR_NAME), and
    // whether a table without them is there already (an earlier start of the day), so the
    // additions of the columns meet too.
    const SDayColumns o;
    const SDayColumns t = o.With(DT_RECEIVED_AT);
    const SDayColumns n = o.With(DT_COLLECTOR);
    const SDayColumns b = t.Union(n);
    struct Case {
        const char* name;
        int made;
        SDayColumns asked[kCollectors];
    } cases[] = {
        {"without the setting", 0, {o, o, o, o, o, o}},
        {"all with the setting", 0, {t, t, t, t, t, t}},
        {"half with the setting", 0, {t, o, t, o, t, o}},
        {"all with the setting over a table without the column", 1, {t, t, t, t, t, t}},
        {"half with the setting over a table without the column", 1, {o, t, o, t, o, t}},
        {"all with both over a table without them", 1, {b, b, b, b, b, b}},
        {"a name, a time, both or neither over a table without them", 1, {n, t, b, o, n, t}},
        {"some with a name", 0, {n, o, n, o, o, n}},
    };
    std::vector<std::unique_ptr<CDatabase>> databases;
    for (int c = 0; c < kCollectors; ++c) {
        databases.push_back(std::make_unique<CDatabase>());
        ASSERT_EQ(databases.back()->Open(DS_NAME), 1) << databases.back()->LastError().Text();
    }
    for (int r = 0; r < kRounds * static_cast<int>(std::size(cases)); ++r) {
        const Case& round = cases[r % std::size(cases)];
        CByteString table;
        ASSERT_EQ(MakeDayTableName(UniqueTestDay(), table), 1);
        SDayColumns anyAsked;
        for (const SDayColumns asked : round.asked) {
            anyAsked = anyAsked.Union(asked);
        }
        if (round.made) {
            CByteString definition;
            MakeTableDefinition(table, definition);
            RunSql(definition.Text());
        }
        std::mutex lock;
        std::condition_variable go;
        int ready = 0;  // guarded by lock
        std::vector<int> results(kCollectors, -1);
        std::vector<SDayColumns> has(kCollectors);
        std::vector<std::string> failures(kCollectors);
        std::vector<std::thread> threads;
        testing::internal::CaptureStderr();
        for (int c = 0; c < kCollectors; ++c) {
            threads.emplace_back([&, c] {
                {
                    // All start together, so the statements meet in the server.
                    std::unique_lock<std::mutex> hold(lock);
                    ++ready;
                    go.notify_all();
                    go.wait_for(hold, std::chrono::seconds(10),
                                [&] { return ready == kCollectors; });
                }
                CByteString failure;
                results[c] =
                    CreateDayTable(*databases[c], table, round.asked[c], has[c], failure);
                failures[c] = failure.Text();
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << round.name;
        for (int c = 0; c < kCollectors; ++c) {
            EXPECT_EQ(results[c], 1) << round.name << ", collector " << c << ": " << failures[c];
            // Whoever asked for a column writes it; the others may find it there.
            EXPECT_EQ(round.asked[c].Beyond(has[c]), o) << round.name << ", collector " << c;
            EXPECT_EQ(has[c].Beyond(anyAsked), o) << round.name << ", collector " << c;
        }
        // One table, and each optional column in it when anyone asked for it.
        const std::string name = "lower('" + std::string(table.Text()) + "')";
        const auto columnCount = [&](const char* column) {
            return "(SELECT count(*) FROM information_schema.columns WHERE table_name = " + name +
                   " AND column_name = '" + column + "')";
        };
        const std::string expected = std::string("1|") +
                                     (anyAsked.Has(DT_RECEIVED_AT) ? "1|" : "0|") +
                                     (anyAsked.Has(DT_COLLECTOR) ? "1" : "0");
        EXPECT_EQ(RunSql("SELECT (SELECT count(*) FROM pg_class WHERE relname = " + name + "), " +
                         columnCount("received_at") + ", " + columnCount("collector")),
                  std::vector<std::string>{expected})
            << round.name;
        RunSql(std::string("DROP TABLE IF EXISTS ") + table.Text());
    }
}

TEST_F(CCentralDatabaseTest, TwoCollectorsWriteIntoOneTableAndEveryOkHasItsRowOnce) {
    // The core (kCoreName) made the day's table with the collector column; the second
    // collector, of another name, writes into it too.
    constexpr const char* kSecondName = "south-2";
    CSecondCollector second;
    ASSERT_EQ(second.Start(theTableName.Text(), kSecondName), 1);
    constexpr int kTerminals = 16;  // half on each collector: terminal t on collector t % 2
    CTerminalCrowd crowd({port_, second.Port()}, kTerminals);
    EXPECT_TRUE(WaitUntil([&] { return crowd.Oks() >= 2000; }, 60 * 1000)) << crowd.Oks() << " OKs";
    crowd.Finish();
    second.StopCollecting();

    const std::vector<std::string> answered = crowd.Answered();
    EXPECT_EQ(crowd.Refusals(), 0);
    const std::map<std::string, int> stored = CountByLastItem(Rows());
    for (const std::string& text : answered) {
        const auto found = stored.find(text);
        EXPECT_TRUE(found != stored.end() && found->second == 1)
            << text << " stored " << (found == stored.end() ? 0 : found->second) << " times";
    }
    EXPECT_EQ(stored.size(), answered.size());

    // Counted apart by the site, per collector and per terminal: "name|T<t>|rows", each
    // terminal under the collector it sent to.
    std::map<std::string, int> expected;
    for (const std::string& text : answered) {
        const std::string terminal = text.substr(0, text.find('-'));
        const int t = std::atoi(terminal.c_str() + 1);
        ++expected[std::string(t % 2 == 0 ? kCoreName : kSecondName) + "|" + terminal];
    }
    std::vector<std::string> lines;
    for (const auto& [key, rows] : expected) {
        lines.push_back(key + "|" + std::to_string(rows));
    }
    EXPECT_EQ(RunSql("SELECT collector || '|' || split_part(item8, '-', 1) || '|' || count(*) "
                     "FROM " +
                     std::string(theTableName.Text()) +
                     " GROUP BY collector, split_part(item8, '-', 1) "
                     "ORDER BY collector, split_part(item8, '-', 1)"),
              lines);
}

TEST_F(CPrivateServerTest, AServerStoppedAndStartedAgainLosesNoAcknowledgedRow) {
    testing::internal::CaptureStderr();
    CTerminalCrowd crowd({port_}, 4);
    const bool before = WaitUntil([&] { return crowd.Oks() >= 100; }, 30 * 1000);
    StopServer();
    const int oksAtStop = crowd.Oks();
    const bool refused = WaitUntil([&] { return crowd.Refusals() >= 4; }, 30 * 1000);
    ASSERT_TRUE(StartServer());
    const int oksAtStart = crowd.Oks();
    const bool after = WaitUntil([&] { return crowd.Oks() >= oksAtStart + 200; }, 60 * 1000);
    crowd.Finish();
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(before) << crowd.Oks() << " OKs before the stop";
    EXPECT_TRUE(refused) << "requests while the server was down were answered";
    EXPECT_TRUE(after) << crowd.Oks() - oksAtStart << " OKs after the start, "
                       << oksAtStart - oksAtStop << " while it was down";
    // Refusing is told when it begins (and for each new reason), and its end when rows
    // are stored again; nothing else reaches standard error.
    size_t lines = 0;
    std::string last;
    for (size_t start = 0; start < errors.size(); ++lines) {
        const size_t end = errors.find('\n', start);
        last = errors.substr(start, end - start);
        EXPECT_TRUE(last.rfind("Tarvex collector: row not stored", 0) == 0 ||
                    last.rfind("Tarvex collector: rows are stored again", 0) == 0)
            << last;
        start = end == std::string::npos ? errors.size() : end + 1;
    }
    EXPECT_GE(lines, 2u);
    EXPECT_EQ(last.rfind("Tarvex collector: rows are stored again", 0), 0u) << errors;

    const std::map<std::string, int> stored = CountByLastItem(Rows());
    for (const std::string& text : crowd.Answered()) {
        const auto found = stored.find(text);
        EXPECT_TRUE(found != stored.end() && found->second == 1)
            << text << " was answered OK and stored " << (found == stored.end() ? 0 : found->second)
            << " times";
    }
}

// The server away across midnight: a row of the new day goes into that day's table or is
// refused, never into the day before's, also in the moment after the server is back and
// before the new table is made.
TEST_F(CPrivateServerTest, ANewDaysRowsWhileTheServerIsAwayAreRefusedNotFiledUnderTheDayBefore) {
    CDatabase own;
    ASSERT_EQ(own.Open(DS_NAME), 1) << own.LastError().Text();
    CDayRowStore store;
    SDayRowStoreConfig config;
    config.database = &own;
    // A real day of the test's own (the day store's test days are no calendar dates), far
    // ahead so that no other test has its tables, and before 2262, where a row's time in
    // nanoseconds ends.
    config.date = (2200 + static_cast<int32_t>(getpid() % 50)) * 10000 + 110;
    CByteString firstTable;
    MakeDayTableName(config.date, firstTable);
    SDayColumns has;
    CByteString failure;
    ASSERT_EQ(CreateDayTable(own, firstTable, SDayColumns(), has, failure), 1) << failure.Text();
    ASSERT_EQ(store.Start(config), 1);
    // A row of that day has no time (it goes to the newest table); a new day's row is
    // timed an hour into the day after it, local time.
    std::tm nextDay{};
    nextDay.tm_year = config.date / 10000 - 1900;
    nextDay.tm_mon = config.date / 100 % 100 - 1;
    nextDay.tm_mday = config.date % 100 + 1;
    nextDay.tm_hour = 1;
    nextDay.tm_isdst = -1;
    const auto nextDayTime = std::chrono::system_clock::from_time_t(std::mktime(&nextDay));
    const auto row = [nextDayTime](const std::string& text, bool tomorrow) {
        SRecordItems items;
        items.item[7].AppendText(text.c_str());
        if (tomorrow) {
            items.receivedAt = nextDayTime;
        }
        return items;
    };
    ASSERT_EQ(store.StoreRow(row("today", false), failure), 1) << failure.Text();

    StopServer();
    EXPECT_EQ(store.StoreRow(row("while away", true), failure), 0);
    EXPECT_NE(std::string(failure.Text()).find("unreachable"), std::string::npos) << failure.Text();
    ASSERT_TRUE(StartServer());
    // From the moment the server is back, each new-day row is stored into its own table or
    // refused, until one is stored.
    std::vector<std::string> stored;
    int refused = 0;
    const auto end = TClock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 2000 && stored.empty() && TClock::now() < end; ++i) {
        const std::string text = "back " + std::to_string(i);
        if (store.StoreRow(row(text, true), failure)) {
            stored.push_back(text);
        } else {
            ++refused;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_FALSE(stored.empty()) << "no new-day row stored after the server came back";
    ASSERT_EQ(store.StoreRow(row("next", true), failure), 1) << failure.Text();
    stored.push_back("next");
    const int32_t tomorrow = store.Date();
    store.Stop();
    own.Close();

    EXPECT_EQ(CountByLastItem(Rows(firstTable.Text())), (std::map<std::string, int>{{"today", 1}}))
        << refused << " refused";
    CByteString nextTable;
    MakeDayTableName(tomorrow, nextTable);
    std::map<std::string, int> expected;
    for (const std::string& text : stored) {
        expected[text] = 1;
    }
    EXPECT_EQ(CountByLastItem(Rows(nextTable.Text())), expected);
}

// A site whose collectors each log in with a role of their own, members of one group role
// that DB_TABLE_OWNER names: whichever collector makes a day's table, every other one writes
// into it, on that day and the next. Without the setting the second collector's rows are
// refused ("permission denied"), which is what the setting is for. A collector whose role
// was granted no more than INSERT and SELECT on a table writes into it too: the numbers of
// the table's key need no privilege of their own.
TEST_F(CPrivateServerTest, CollectorsWithRolesOfTheirOwnWriteIntoEachOthersDayTables) {
    std::string admin = attributes_;
    admin.replace(admin.find("Username=tarvex"), 15, "Username=postgres");
    RunPsql(admin,
            "CREATE ROLE tarvex_site NOLOGIN; CREATE ROLE collector_a LOGIN IN ROLE tarvex_site; "
            "CREATE ROLE collector_b LOGIN IN ROLE tarvex_site; CREATE ROLE collector_c LOGIN; "
            "GRANT USAGE, CREATE ON SCHEMA public TO tarvex_site");
    const auto as = [this](const char* role) {
        std::string attributes = attributes_;
        attributes.replace(attributes.find("Username=tarvex"), 15, std::string("Username=") + role);
        return attributes;
    };
    // Collector b's own connection: the data source registered with its role (collector a's
    // connection, open already, stays a's).
    const auto openAs = [&](CDatabase& database, const char* role) {
        CByteString list;
        CByteString failure;
        CByteString dataFolder(folder_.c_str());
        return ComposeDataSourceAttributes(dataFolder.Text(), PgTestDriver().c_str(),
                                           as(role).c_str(), list, failure) &&
               RegisterDataSource(PgTestDriver().c_str(), list, failure) && database.Open(DS_NAME);
    };
    const auto store = [](CDatabase& database, const CByteString& table, const char* text) {
        CRowWriter writer;
        if (!writer.StartWriting(&database, table.Text())) {
            return 0;
        }
        SRecordItems items;
        items.item[7].AppendText(text);
        CByteString failure;
        const int stored = writer.StoreRow(items, failure);
        writer.Stop();
        return stored;
    };
    core_.StopWriting();

    for (const bool owned : {false, true}) {
        SCOPED_TRACE(owned ? "with DB_TABLE_OWNER" : "without it");
        CloseDayStore();
        config_.attributes = CByteString(as("collector_a").c_str());
        config_.tableOwner = CByteString(owned ? "tarvex_site" : "");
        config_.date = UniqueTestDay();
        ASSERT_EQ(OpenDayStore(config_), 1) << theDatabase.LastError().Text();
        const CByteString first = theTableName;
        EXPECT_EQ(store(theDatabase, first, "a1"), 1);
        CDatabase b;
        ASSERT_TRUE(openAs(b, "collector_b")) << b.LastError().Text();
        EXPECT_EQ(store(b, first, "b1"), owned ? 1 : 0);
        if (owned) {
            RunPsql(admin,
                    std::string("GRANT INSERT, SELECT ON ") + first.Text() + " TO collector_c");
            CDatabase c;
            ASSERT_TRUE(openAs(c, "collector_c")) << c.LastError().Text();
            EXPECT_EQ(store(c, first, "c1"), 1);
        }
        // The next day's table made by collector b, written by collector a.
        CByteString next;
        MakeDayTableName(config_.date + 1, next);
        SDayColumns has;
        CByteString failure;
        ASSERT_EQ(CreateDayTable(b, next, SDayColumns(), has, failure), 1) << failure.Text();
        EXPECT_EQ(store(b, next, "b2"), 1);
        EXPECT_EQ(store(theDatabase, next, "a2"), owned ? 1 : 0);
        b.Close();
        if (owned) {
            EXPECT_EQ(RunPsql(admin, std::string("SELECT item8 FROM ") + first.Text() +
                                         " ORDER BY " + DT_STORED_ORDER),
                      (std::vector<std::string>{"a1", "b1", "c1"}));
            EXPECT_EQ(CountByLastItem(ReadPgRows(admin, next.Text())),
                      (std::map<std::string, int>{{"a2", 1}, {"b2", 1}}));
        }
        RunPsql(admin, std::string("DROP TABLE IF EXISTS ") + next.Text());
    }
    // A role name that is no plain name is refused before anything is registered.
    CloseDayStore();
    config_.tableOwner = CByteString("site; DROP TABLE x");
    EXPECT_EQ(OpenDayStore(config_), 0);
}
