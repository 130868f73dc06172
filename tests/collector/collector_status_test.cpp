// The collector at a glance without a window: the status line's words as a table, and the
// core's counters while real terminals on loopback connect, send and leave.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "collector/core/collector_status.h"
#include "tests/support/collector_fixture.h"
#include "tests/support/wait.h"

namespace {

// Local time is UTC here, so the times in the lines are known.
class CUtcZone {
  public:
    // Copies the old value into a string, because the text getenv points to may change once the
    // environment is set. tzset makes the C library take up the new zone.
    CUtcZone() {
        const char* zone = std::getenv("TZ");
        had_ = zone != nullptr;
        if (had_)
            previous_ = zone;
        SetTestEnvironment("TZ", "UTC");
        tzset();
    }
    // Puts the zone back even when a test ends early. A TZ that was not set is removed rather than
    // set to an empty text, which is a different state.
    ~CUtcZone() {
        if (had_)
            SetTestEnvironment("TZ", previous_.c_str());
        else
            ClearTestEnvironment("TZ");
        tzset();
    }

  private:
    bool had_ = false;
    std::string previous_;
};

// 14:03:27 UTC on 3 March 2024.
constexpr std::time_t kAfternoon = 1709474607;

}  // namespace

TEST(StatusLine, SaysTerminalsRowsAndTheLastRowWhileListeningAndStoppedOtherwise) {
    CUtcZone utc;
    struct Case {
        const char* name;
        // In order: listening, terminals, rows today and the time of the last row, where 0 means
        // that no row has come yet.
        SCollectorFacts facts;
        int form;
        const char* line;
    } cases[] = {
        {"listening, as the window shows it",
         {1, 3, 1204, kAfternoon},
         CS_LINE_FULL,
         "3 terminals \u00B7 1,204 rows today \u00B7 last 14:03:27"},
        {"one of each is singular",
         {1, 1, 1, kAfternoon},
         CS_LINE_FULL,
         "1 terminal \u00B7 1 row today \u00B7 last 14:03:27"},
        {"no row yet has no last time",
         {1, 0, 0, 0},
         CS_LINE_FULL,
         "0 terminals \u00B7 0 rows today"},
        {"large counts have a comma in each thousand",
         {1, 1000, 1234567, kAfternoon},
         CS_LINE_FULL,
         "1,000 terminals \u00B7 1,234,567 rows today \u00B7 last 14:03:27"},
        {"stopped shows the rows and no terminals",
         {0, 0, 1204, kAfternoon},
         CS_LINE_FULL,
         "1,204 rows today \u00B7 stopped"},
        {"compact while listening",
         {1, 1000, 9999999, kAfternoon},
         CS_LINE_COMPACT,
         "1,000 terminals \u00B7 9,999,999 rows \u00B7 14:03:27"},
        {"compact while stopped", {0, 0, 1, kAfternoon}, CS_LINE_COMPACT, "1 row \u00B7 stopped"},
    };
    for (const Case& c : cases) {
        // Starts with text in it, to show that the line is replaced and not added to.
        CByteString line("left over");
        FormatStatusLine(c.facts, line, c.form);
        EXPECT_EQ(std::string(line.Text(), line.Length()), c.line) << c.name;
    }
}

using CollectorCounters = CCollectorCoreTest;

TEST_F(CollectorCounters, FollowTerminalsThatConnectSendAndLeave) {
    SCollectorFacts facts = core_.Facts();
    EXPECT_EQ(facts, (SCollectorFacts{1, 0, 0, 0}));
    // Taken before the first row is sent, as the lower bound for the time of the last row.
    const std::time_t before = std::time(nullptr);
    {
        CTestTerminal first(port_);
        CTestTerminal second(port_);
        // A connection can be complete for the terminal before the core has counted it, so the
        // count is waited for.
        ASSERT_TRUE(WaitUntil([&] { return core_.Facts().terminals == 2; }));
        for (const char* line : {"4600000000001\r\n", "4600000000002\r\n"}) {
            ASSERT_EQ(first.Send(line), 1);
            // The reply is read before the counters are looked at, so the row behind it has been
            // dealt with and no wait is needed below.
            ASSERT_EQ(first.Read(2), "OK");
        }
        ASSERT_EQ(second.Send("4600000000003\r\n"), 1);
        ASSERT_EQ(second.Read(2), "OK");
        // A request that stores nothing counts no row.
        ASSERT_EQ(second.Send("\r\n"), 1);
        ASSERT_EQ(second.Read(2), "OK");
        facts = core_.Facts();
        EXPECT_EQ(facts.listening, 1);
        // Two rows from the first terminal and one from the second; the empty request got its OK
        // but adds nothing.
        EXPECT_EQ(facts.rowsToday, 3u);
        EXPECT_GE(facts.lastRow, before);
        EXPECT_LE(facts.lastRow, std::time(nullptr));
    }
    // Both terminals left with the end of the block, and the core notices that in its own time.
    // Their rows stay counted.
    ASSERT_TRUE(WaitUntil([&] { return core_.Facts().terminals == 0; }));
    EXPECT_EQ(core_.Facts().rowsToday, 3u);

    // A new day's table: the rows of today start again; the time of the last row stays.
    const std::time_t last = core_.Facts().lastRow;
    core_.StartCountingDay();
    EXPECT_EQ(core_.Facts().rowsToday, 0u);
    EXPECT_EQ(core_.Facts().lastRow, last);
    CTestTerminal later(port_);
    ASSERT_EQ(later.Send("4600000000004\r\n"), 1);
    ASSERT_EQ(later.Read(2), "OK");
    EXPECT_EQ(core_.Facts().rowsToday, 1u);

    // The terminal named later is still connected here, so the count of 0 below comes from the
    // stop and not from a terminal leaving.
    core_.StopListening();
    facts = core_.Facts();
    EXPECT_EQ(facts.listening, 0);
    EXPECT_EQ(facts.terminals, 0);
    EXPECT_EQ(facts.rowsToday, 1u);
}

TEST_F(CollectorCounters, ARefusedRowIsNotCounted) {
    const std::string table = theTableName.Text();
    // Builds the day's table again with a CHECK on item8, so that the database itself turns down
    // the row sent below.
    RunSql("DROP TABLE " + table + "; CREATE TABLE " + table +
           " (item1 TEXT,item2 TEXT,item3 TEXT,item4 TEXT,item5 TEXT,"
           "item6 TEXT,item7 TEXT,item8 TEXT CHECK (item8 <> 'bad'))");
    // Keeps the expected error report out of the test's output; the captured text is dropped.
    testing::internal::CaptureStderr();
    CTestTerminal refused(port_);
    ASSERT_EQ(refused.Send("bad\r\n"), 1);
    // A row that could not be stored is answered by closing the connection. Waiting for that also
    // makes sure the attempt is over before the counters are read.
    EXPECT_EQ(refused.ClosedByCollector(), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(core_.Facts().rowsToday, 0u);
    EXPECT_EQ(core_.Facts().lastRow, 0);
}
