// The optional columns of the day's table: the receive time of each row (the ROW_TIME
// setting, the received_at column) and the collector's name (COLLECTOR_NAME, the collector
// column): the time's text, the settings' reading, the day table's columns on each back
// end over starts with and without the settings, every statement size of the inserter,
// and real terminals on loopback whose rows carry a time between the test's own clock
// readings and the collector's name.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "collector/core/store/day_store.h"
#include "collector/core/store/day_table.h"
#include "collector/core/store/row_inserter.h"
#include "collector/core/store/row_writer.h"
#include "foundation/settings.h"
#include "tests/support/collector_fixture.h"

namespace {

using TSystemClock = std::chrono::system_clock;

const std::vector<std::string> kItemColumns = {"item1|TEXT", "item2|TEXT", "item3|TEXT",
                                               "item4|TEXT", "item5|TEXT", "item6|TEXT",
                                               "item7|TEXT", "item8|TEXT"};

// The optional columns of a start's settings: ROW_TIME and a COLLECTOR_NAME (null: none).
SDayColumns Asked(int rowTime, const char* name) {
    return SDayColumns().With(DT_RECEIVED_AT, rowTime).With(DT_COLLECTOR, name != nullptr);
}

// The catalogue's columns of a table made with first's columns and later given those of
// later it lacked: the items, then each column in the order it was added.
std::vector<std::string> ColumnsOf(SDayColumns first, SDayColumns later = SDayColumns()) {
    std::vector<std::string> columns = kItemColumns;
    for (const SDayColumns set : {first, later.Beyond(first)}) {
        for (uint32_t c = DT_COLUMN_COUNT; c < DT_MAX_COLUMN_COUNT; ++c) {
            if (set.Has(c)) {
                columns.push_back(std::string(DT_COLUMNS[c].name) + "|TEXT");
            }
        }
    }
    return columns;
}

// Sets the time zone for one scope (TZ, then tzset), and puts the earlier one back.
class CTimeZoneScope {
  public:
    explicit CTimeZoneScope(const char* zone) {
        const char* previous = std::getenv("TZ");
        hadZone_ = previous != nullptr;
        previous_ = hadZone_ ? previous : "";
        SetTestEnvironment("TZ", zone);
        tzset();
    }
    ~CTimeZoneScope() {
        if (hadZone_) {
            SetTestEnvironment("TZ", previous_.c_str());
        } else {
            ClearTestEnvironment("TZ");
        }
        tzset();
    }

  private:
    bool hadZone_ = false;
    std::string previous_;
};

// The part of a "item8|received_at" line after the bar.
std::string TimeOf(const std::string& line) {
    const size_t bar = line.find('|');
    return bar == std::string::npos ? "" : line.substr(bar + 1);
}
std::string Item8Of(const std::string& line) {
    return line.substr(0, line.find('|'));
}

// 1 when text is a received_at of the local time zone within [from, to] (from taken to
// the millisecond, as the text is).
int LiesBetween(const std::string& text, TSystemClock::time_point from,
                TSystemClock::time_point to) {
    TSystemClock::time_point time;
    if (!ParseReceivedAt(text, 0, time)) {
        return 0;
    }
    return time >= std::chrono::floor<std::chrono::milliseconds>(from) && time <= to ? 1 : 0;
}

// Stores one row received now through a writer over theDatabase and the day's table, as
// the collector starts its writer.
int StoreOne(const char* item8) {
    CRowWriter writer;
    if (!writer.StartWriting(&theDatabase, theTableName.Text(), theTableColumns, nullptr,
                             theCollectorName)) {
        return 0;
    }
    SRecordItems items;
    items.item[7].AppendText(item8);
    items.receivedAt = TSystemClock::now();
    CByteString failure;
    return writer.StoreRow(items, failure);
}

}  // namespace

TEST(ReceivedAtText, IsTheLocalTimeToTheMillisecondCutNotRounded) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const TSystemClock::time_point epoch;
    struct Case {
        const char* zone;
        TSystemClock::time_point time;
        const char* text;
    } cases[] = {
        {"UTC0", epoch, "1970-01-01 00:00:00.000"},
        {"UTC0", epoch + seconds(1709467200) + milliseconds(7), "2024-03-03 12:00:00.007"},
        {"UTC0", epoch + seconds(1709467200) + microseconds(999999), "2024-03-03 12:00:00.999"},
        // The local date, not the UTC one.
        {"MSK-3", epoch + seconds(1735689599) + milliseconds(500), "2025-01-01 02:59:59.500"},
        {"EST5", epoch + seconds(1709467200), "2024-03-03 07:00:00.000"},
#ifndef _WIN32  // Windows converts no time before 1970
        {"UTC0", epoch - milliseconds(1), "1969-12-31 23:59:59.999"},
#endif
    };
    for (const Case& c : cases) {
        CTimeZoneScope zone(c.zone);
        std::string text = "untouched";
        EXPECT_EQ(FormatReceivedAt(c.time, text), 1) << c.zone;
        EXPECT_EQ(text, c.text) << c.zone;
        EXPECT_EQ(text.size(), DT_RECEIVED_AT_LENGTH);
    }
}

TEST(RowTimeSetting, IsReadAsANumberWhenPresentAndOtherwiseLeftAsItWas) {
    const std::string longest(DT_COLLECTOR_LENGTH, 'n');
    const std::string tooLong = longest + "n";
    const std::string refused = "Tarvex collector: COLLECTOR_NAME is refused (";
    struct Case {
        std::string file;
        int before;
        int after;
        const char* name;  // COLLECTOR_NAME afterwards; "kept": the one before, "prior"
        std::string line;  // the start of the one line in the log; empty: none
    } cases[] = {
        {"SERVER_PORT=5050\r\n", 0, 0, "prior", ""},
        {"SERVER_PORT=5050\r\n", 1, 1, "prior", ""},
        {"ROW_TIME=1\r\n", 0, 1, "prior", ""},
        {"ROW_TIME=0\r\n", 1, 0, "prior", ""},
        {"ROW_TIME=2\r\n", 0, 1, "prior", ""},
        {"ROW_TIME=\r\n", 1, 0, "prior", ""},
        {"ROW_TIME=on\r\n", 1, 0, "prior", ""},
        {"ROW_TIME=1\r\nROW_TIME=0\r\n", 0, 1, "prior", ""},
        {"ROW_TIME =1\r\n", 0, 0, "prior", ""},  // another key: blanks count
        {"COLLECTOR_NAME=north-1\r\n", 0, 0, "north-1", ""},
        {"COLLECTOR_NAME=Hall 2 (east)\r\nROW_TIME=1\r\n", 0, 1, "Hall 2 (east)", ""},
        {"COLLECTOR_NAME=" + longest + "\r\n", 0, 0, longest.c_str(), ""},
        {"COLLECTOR_NAME=\r\n", 0, 0, "", ""},  // empty: none
        {"COLLECTOR_NAME=" + tooLong + "\r\n", 0, 0, "", refused + "longer than 64"},
        {"COLLECTOR_NAME= north\r\n", 0, 0, "", refused + "beginning or ending"},
        {"COLLECTOR_NAME=north\x01\r\n", 0, 0, "", refused + "not printable"},
        {"COLLECTOR_NAME=n\xC3\xB6rd\r\n", 0, 0, "", refused + "not printable"},
    };
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("tarvex-rowtime-" + std::to_string(TestProcessId())))
                                 .string();
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.file;
        CSettingsStore settings;
        ASSERT_GT(settings.Load(CByteString(file.c_str())), 0);
        SDayStoreConfig config;
        config.rowTime = c.before;
        config.collectorName = CByteString("prior");
        testing::internal::CaptureStderr();
        ReadDayStoreSettings(settings, config);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(config.rowTime, c.after) << c.file;
        EXPECT_STREQ(config.collectorName.Text(), c.name) << c.file;
        if (c.line.empty()) {
            EXPECT_EQ(errors, "") << c.file;
        } else {
            EXPECT_EQ(errors.rfind(c.line, 0), 0u) << c.file << ": " << errors;
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
            // The key is named; the value refused is not repeated.
            EXPECT_EQ(errors.find("north"), std::string::npos) << errors;
            EXPECT_EQ(errors.find(tooLong), std::string::npos) << errors;
        }
    }
    std::filesystem::remove(file);
}

namespace {

// Two starts of one day, each with ROW_TIME on or off and a COLLECTOR_NAME or none (null),
// each storing one row.
struct SStartsCase {
    const char* name;
    int first;
    int second;
    const char* firstName = nullptr;
    const char* secondName = nullptr;
};

const SStartsCase kStartsCases[] = {
    {"OffThenOff", 0, 0},
    {"OnThenOn", 1, 1},
    {"OffThenOn", 0, 1},
    {"OnThenOff", 1, 0},
    {"NamedThenRenamed", 0, 0, "north-1", "south-2"},
    {"UnnamedThenNamed", 0, 0, nullptr, "north-1"},
    {"NamedThenUnnamed", 0, 0, "north-1", nullptr},
    {"TimeThenNamed", 1, 0, nullptr, "north-1"},
    {"NamedThenTimeAndNamed", 0, 1, "north-1", "north-1"},
    {"BothThenNeither", 1, 0, "north-1", nullptr},
};

class RowTimeStarts : public CDayStoreTest,
                      public ::testing::WithParamInterface<std::tuple<ETestBackEnd, SStartsCase>> {
  protected:
    void SetUp() override {
        CDayStoreTest::SetUp();
        if (std::get<0>(GetParam()) == TB_POSTGRESQL && !UsePostgreSql()) {
            GTEST_SKIP() << kNoPgServer;
        }
    }
};

std::string StartsName(const ::testing::TestParamInfo<RowTimeStarts::ParamType>& info) {
    return std::string(std::get<0>(info.param) == TB_POSTGRESQL ? "PostgreSQL" : "SQLite") +
           std::get<1>(info.param).name;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(BackEnds, RowTimeStarts,
                         ::testing::Combine(::testing::Values(TB_SQLITE, TB_POSTGRESQL),
                                            ::testing::ValuesIn(kStartsCases)),
                         StartsName);

TEST_P(RowTimeStarts, TheColumnComesWithTheSettingAndStaysWithoutIt) {
    const SStartsCase& c = std::get<1>(GetParam());
    const SDayColumns first = Asked(c.first, c.firstName);
    const SDayColumns second = Asked(c.second, c.secondName);
    config_.rowTime = c.first;
    config_.collectorName = CByteString(c.firstName != nullptr ? c.firstName : "");
    ASSERT_EQ(OpenDayStore(config_), 1) << theDatabase.LastError().Text();
    EXPECT_EQ(theTableColumns, first);
    EXPECT_EQ(Columns(theTableName.Text()), ColumnsOf(first));
    const auto beforeFirst = TSystemClock::now();
    ASSERT_EQ(StoreOne("first"), 1);
    const auto afterFirst = TSystemClock::now();
    CloseDayStore();

    config_.rowTime = c.second;
    config_.collectorName = CByteString(c.secondName != nullptr ? c.secondName : "");
    testing::internal::CaptureStderr();
    ASSERT_EQ(OpenDayStore(config_), 1) << theDatabase.LastError().Text();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const SDayColumns has = first.Union(second);
    EXPECT_EQ(theTableColumns, has);
    const auto beforeSecond = TSystemClock::now();
    ASSERT_EQ(StoreOne("second"), 1);
    const auto afterSecond = TSystemClock::now();

    EXPECT_EQ(Columns(theTableName.Text()), ColumnsOf(first, second));
    if (!has.HasOptional()) {
        EXPECT_EQ(Rows().size(), 2u);
        return;
    }
    // A row stored before its column was added has NULL there; a row of a collector
    // without a name stores an empty one where the table has the column.
    if (has.Has(DT_COLLECTOR)) {
        const std::vector<std::string> expected = {
            std::string("first|") + (c.firstName != nullptr ? c.firstName : "NULL"),
            std::string("second|") + (c.secondName != nullptr ? c.secondName : "")};
        EXPECT_EQ(ColumnTexts(theTableName.Text(), "collector"), expected);
    }
    if (!has.Has(DT_RECEIVED_AT)) {
        return;
    }
    const std::vector<std::string> times = ReceiveTimes(theTableName.Text());
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(Item8Of(times[0]), "first");
    EXPECT_EQ(Item8Of(times[1]), "second");
    if (c.first) {
        EXPECT_EQ(LiesBetween(TimeOf(times[0]), beforeFirst, afterFirst), 1) << times[0];
    } else {
        EXPECT_EQ(TimeOf(times[0]), "NULL");
    }
    EXPECT_EQ(LiesBetween(TimeOf(times[1]), beforeSecond, afterSecond), 1) << times[1];
}

namespace {

class RowTimeTable : public CDayStoreTest, public ::testing::WithParamInterface<ETestBackEnd> {
  protected:
    void SetUp() override {
        CDayStoreTest::SetUp();
        if (GetParam() == TB_POSTGRESQL && !UsePostgreSql()) {
            GTEST_SKIP() << kNoPgServer;
        }
        ASSERT_EQ(OpenDayStore(config_), 1) << theDatabase.LastError().Text();
    }
    // Makes the day's table anew by definition (run by the back end's own tool).
    void ReplaceTable(const std::string& definition) {
        const std::string table = theTableName.Text();
        RunSql("DROP TABLE " + table);
        RunSql("DROP VIEW IF EXISTS " + table);
        RunSql(definition);
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(BackEnds, RowTimeTable, ::testing::Values(TB_SQLITE, TB_POSTGRESQL),
                         BackEndName);

TEST_P(RowTimeTable, WhatIsNoDayTableIsGivenNoColumn) {
    const std::string view =
        "CREATE VIEW " + std::string(theTableName.Text()) +
        " AS SELECT 'a' AS item1, 'b' AS item2, 'c' AS item3, 'd' AS item4, 'e' AS item5, "
        "'f' AS item6, 'g' AS item7, 'h' AS item8";
    struct Case {
        const char* name;
        std::string definition;
        SDayColumns wanted;
        int result;
        const char* line;  // null: none (the caller reports a table not made)
    } cases[] = {
        {"a table of one item",
         "CREATE TABLE " + std::string(theTableName.Text()) + " (item1 TEXT)",
         Asked(1, nullptr), 0, nullptr},
        // Statements that name the items run on it, but it takes no column.
        {"a view of the items", view, Asked(1, nullptr), 1,
         "Tarvex collector: the received_at column could not be added: "},
        {"a view of the items, asked for both columns", view, Asked(1, "north-1"), 1,
         "Tarvex collector: the received_at and collector columns could not be added: "},
        {"a view of the items, asked for the name", view, Asked(0, "north-1"), 1,
         "Tarvex collector: the collector column could not be added: "},
    };
    for (const Case& c : cases) {
        ReplaceTable(c.definition);
        const std::vector<std::string> before = Columns(theTableName.Text());
        testing::internal::CaptureStderr();
        CByteString failure;
        SDayColumns has = SDayColumns().With(DT_RECEIVED_AT);
        EXPECT_EQ(CreateDayTable(theDatabase, theTableName, c.wanted, has, failure), c.result)
            << c.name;
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(has, SDayColumns()) << c.name;
        if (c.line == nullptr) {
            EXPECT_EQ(errors, "") << c.name;
            EXPECT_GT(failure.Length(), 0u) << c.name;
        } else {
            EXPECT_EQ(errors.rfind(c.line, 0), 0u) << c.name << ": " << errors;
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        }
        EXPECT_EQ(Columns(theTableName.Text()), before) << c.name;
    }
    ReplaceTable("CREATE TABLE " + std::string(theTableName.Text()) + " (item1 TEXT)");
}

TEST_P(RowTimeTable, EveryStatementSizeStoresEachRowsOwnTime) {
    const std::string table = theTableName.Text();
    // Batches through the single-row arrays, whole groups, groups with a rest, and a
    // rejected row that sends each row on its own; with the time, the collector's name or
    // both (a name without the time: its column follows the items at once).
    struct Case {
        uint32_t count;
        int badAt;  // -1: none
        SDayColumns columns;
    } cases[] = {{1, -1, Asked(1, nullptr)},  {5, -1, Asked(1, nullptr)},
                 {20, -1, Asked(1, nullptr)}, {45, -1, Asked(1, nullptr)},
                 {45, 25, Asked(1, nullptr)}, {45, -1, Asked(1, "")},
                 {45, 25, Asked(1, "")},      {20, -1, Asked(0, "")},
                 {45, 25, Asked(0, "")}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.count) + " rows into " + DayColumnList(c.columns);
        ReplaceTable(DayTableRejecting(table, "bad", c.columns));
        CRowInserter inserter(64);
        ASSERT_EQ(inserter.Prepare(theDatabase, table.c_str(), c.columns), 1)
            << theDatabase.LastError().Text();
        EXPECT_EQ(inserter.UsesGroupStatement(), 1);
        std::vector<STableRow> texts(c.count);
        std::vector<const STableRow*> rows;
        std::vector<std::string> times;
        std::vector<std::string> names;
        for (uint32_t i = 0; i < c.count; ++i) {
            char time[32];
            std::snprintf(time, sizeof time, "2024-03-03 12:%02u:00.%03u", i % 60, i);
            const bool bad = static_cast<int>(i) == c.badAt;
            texts[i].item[7] = bad ? "bad" : "r" + std::to_string(i);
            texts[i].item[DT_RECEIVED_AT] = time;
            texts[i].item[DT_COLLECTOR] = "c" + std::to_string(i % 7);
            rows.push_back(&texts[i]);
            if (!bad) {
                times.push_back(texts[i].item[7] + "|" + time);
                names.push_back(texts[i].item[7] + "|" + texts[i].item[DT_COLLECTOR]);
            }
        }
        std::vector<int> results(c.count, -1);
        CByteString failure;
        EXPECT_EQ(inserter.InsertBatch(rows.data(), c.count, results.data(), failure),
                  static_cast<uint32_t>(times.size()))
            << failure.Text();
        if (c.badAt < 0) {
            // In whole statements: no statement failed and no row was tried again alone.
            EXPECT_EQ(failure.Length(), 0u) << what << ": " << failure.Text();
            EXPECT_EQ(inserter.IsPrepared(), 1) << what;
        }
        if (c.columns.Has(DT_RECEIVED_AT)) {
            EXPECT_EQ(ReceiveTimes(table), times) << what;
        }
        if (c.columns.Has(DT_COLLECTOR)) {
            EXPECT_EQ(ColumnTexts(table, "collector"), names) << what;
        }
        EXPECT_EQ(Columns(table), ColumnsOf(c.columns)) << what;
    }
}

namespace {

// The collector core on each back end, with ROW_TIME off or on (bit 1) and a
// COLLECTOR_NAME or none (bit 2).
constexpr int kWithTime = 1;
constexpr int kWithName = 2;
constexpr const char* kCollectorName = "north-1";

class RowTimeCollector : public CCollectorCoreTest,
                         public ::testing::WithParamInterface<std::tuple<ETestBackEnd, int>> {
  protected:
    bool ChooseBackEnd() override {
        config_.rowTime = (std::get<1>(GetParam()) & kWithTime) != 0 ? 1 : 0;
        if ((std::get<1>(GetParam()) & kWithName) != 0) {
            config_.collectorName = CByteString(kCollectorName);
        }
        return std::get<0>(GetParam()) == TB_SQLITE || UsePostgreSql();
    }
};

std::string CollectorName(const ::testing::TestParamInfo<RowTimeCollector::ParamType>& info) {
    const int settings = std::get<1>(info.param);
    return std::string(std::get<0>(info.param) == TB_POSTGRESQL ? "PostgreSQL" : "SQLite") +
           ((settings & kWithTime) ? "WithRowTime" : "WithoutRowTime") +
           ((settings & kWithName) ? "AndName" : "");
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(BackEnds, RowTimeCollector,
                         ::testing::Combine(::testing::Values(TB_SQLITE, TB_POSTGRESQL),
                                            ::testing::Values(0, kWithTime, kWithName,
                                                              kWithTime | kWithName)),
                         CollectorName);

TEST_P(RowTimeCollector, EachRowCarriesTheTimeItsRequestCameWhereTheTableHasTheColumn) {
    const int settings = std::get<1>(GetParam());
    const int rowTime = (settings & kWithTime) != 0 ? 1 : 0;
    const int named = (settings & kWithName) != 0 ? 1 : 0;
    EXPECT_EQ(Columns(theTableName.Text()),
              ColumnsOf(Asked(rowTime, named ? kCollectorName : nullptr)));

    constexpr int kTerminals = 3;
    constexpr int kRequestsEach = 3;
    std::vector<std::unique_ptr<CTestTerminal>> terminals;
    for (int t = 0; t < kTerminals; ++t) {
        terminals.push_back(std::make_unique<CTestTerminal>(port_));
        ASSERT_EQ(terminals.back()->IsConnected(), 1);
    }
    struct SSent {
        std::string item8;
        TSystemClock::time_point before;
        TSystemClock::time_point after;
    };
    std::vector<SSent> sent;
    for (int r = 0; r < kRequestsEach; ++r) {
        for (int t = 0; t < kTerminals; ++t) {
            SSent one;
            one.item8 = "t" + std::to_string(t) + "r" + std::to_string(r) + "7";
            one.before = TSystemClock::now();
            ASSERT_EQ(
                terminals[t]->Send("t" + std::to_string(t) + "r" + std::to_string(r) + "7\r\n"), 1);
            ASSERT_EQ(terminals[t]->Read(2), "OK");
            one.after = TSystemClock::now();
            sent.push_back(one);
        }
    }
    if (named) {
        const std::vector<std::string> names = ColumnTexts(theTableName.Text(), "collector");
        ASSERT_EQ(names.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(names[i], sent[i].item8 + "|" + kCollectorName);
        }
    }
    if (!rowTime) {
        EXPECT_EQ(Rows().size(), sent.size());
        return;
    }
    const std::vector<std::string> times = ReceiveTimes(theTableName.Text());
    ASSERT_EQ(times.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(Item8Of(times[i]), sent[i].item8);
        EXPECT_EQ(LiesBetween(TimeOf(times[i]), sent[i].before, sent[i].after), 1)
            << times[i] << " is not within the request's own clock readings";
    }
}
