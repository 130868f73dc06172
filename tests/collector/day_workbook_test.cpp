// What keeps the day's workbook cheap on a large day, over the real SQLite3 driver: the
// pace of the background refreshes, exports cut short by another thread or by the clock
// (the earlier file stays, nothing is left behind), and a day larger than a sheet, which is
// said once and never read for the workbook again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "collector/core/store/data_source.h"
#include "collector/core/workbook/day_workbook.h"
#include "collector/core/workbook/workbook.h"
#include "tests/support/collector_fixture.h"
#include "tests/support/xlsx_sheet.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kWaitGuard{10};  // generous: only a fault waits this long

TEST(RefreshPace, TheNextRefreshWaitsTenWritesAndNeverLessThanTheMinute) {
    const struct {
        milliseconds lastWrite;
        milliseconds wait;
    } cases[] = {
        {milliseconds(0), seconds(60)}, {milliseconds(40), seconds(60)},
        {seconds(6), seconds(60)},      {milliseconds(6001), milliseconds(60010)},
        {seconds(13), seconds(130)},    {seconds(90), seconds(900)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RefreshWait(c.lastWrite).count(), c.wait.count()) << c.lastWrite.count();
    }
    EXPECT_EQ(RefreshWait(seconds(2), 3, milliseconds(500)).count(), 6000);
    EXPECT_EQ(RefreshWait(milliseconds(1), 3, milliseconds(500)).count(), 500);
}

// A collector core with rows in its day table, and a workbook bound beside it.
class CDayWorkbookTest : public CCollectorCoreTest {
  protected:
    void SetUp() override {
        CCollectorCoreTest::SetUp();
        book_ = folder_ + "/day.xlsx";
        ASSERT_EQ(workbook_.Bind(DS_NAME, theTableName.Text(), book_.c_str()), 1);
    }
    void TearDown() override {
        workbook_.Close();
        CCollectorCoreTest::TearDown();
    }
    // count rows straight into the table, in one statement.
    void AddRows(uint64_t count) {
        RunSqlite(DataFile(),
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                  "WHERE i < " +
                      std::to_string(count) + ") INSERT INTO " + theTableName.Text() +
                      " (item8) SELECT '46' || i FROM n");
    }
    std::vector<std::string> FilesBesideTheBook() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            if (entry.is_regular_file()) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    CDayWorkbook workbook_;
    std::string book_;
};

TEST_F(CDayWorkbookTest, ARefreshWaitsForItsPaceAndThenWritesOnlyWhatIsNew) {
    AddRows(3);
    workbook_.SetPace(10, milliseconds(300));
    EXPECT_EQ(workbook_.RefreshDue(), 0) << "the minimum runs from Bind";
    EXPECT_EQ(workbook_.Refresh(), 1);
    EXPECT_FALSE(std::filesystem::exists(book_)) << "not due: nothing read or written";

    // Bounded: the minimum is short; the guard is only for a fault.
    const auto bound = std::chrono::steady_clock::now();
    while (!workbook_.RefreshDue() && std::chrono::steady_clock::now() - bound < kWaitGuard) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - bound, milliseconds(250));
    ASSERT_EQ(workbook_.Refresh(), 1) << workbook_.LastFailure().Text();
    const auto written = std::chrono::steady_clock::now();
    EXPECT_EQ(workbook_.RefreshDue(), 0) << "the pace starts again after the write";
    EXPECT_EQ(ReadSheet(book_).size(), 4u);

    // Due again no sooner than the minimum or ten times the write after it ended.
    while (!workbook_.RefreshDue() && std::chrono::steady_clock::now() - written < kWaitGuard) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - written,
              std::max(milliseconds(300), workbook_.LastWriteDuration() * 10) - milliseconds(20));
    std::filesystem::remove(book_);
    EXPECT_EQ(workbook_.Refresh(), 1);
    EXPECT_FALSE(std::filesystem::exists(book_)) << "no row was added: nothing written";
    EXPECT_EQ(workbook_.RefreshDue(), 0) << "looking puts the next look off as well";
}

TEST_F(CDayWorkbookTest, AnExportCutShortLeavesTheEarlierFileAndNothingElse) {
    AddRows(200);  // more than the rows between two looks at the clock
    ASSERT_EQ(workbook_.Write(), 1);
    const std::string before = ReadFileBytes(book_);
    CTableReader reader;
    CByteString failure;
    ASSERT_EQ(reader.Open(DS_NAME, failure), 1) << failure.Text();
    std::atomic<int> abandons{1};
    SExportBounds calledOff;
    calledOff.abandons = &abandons;
    calledOff.abandonsAtStart = 0;
    SExportBounds outOfTime;
    outOfTime.deadline = std::chrono::steady_clock::now();
    const struct {
        const char* name;
        int form;
        SExportBounds bounds;
        const char* reason;
    } cases[] = {
        {"workbook called off", EX_WORKBOOK, calledOff, "abandoned: the write was called off"},
        {"CSV called off", EX_CSV, calledOff, "abandoned: the write was called off"},
        {"workbook out of time", EX_WORKBOOK, outOfTime, "abandoned: it could not finish"},
        {"CSV out of time", EX_CSV_RAW, outOfTime, "abandoned: it could not finish"},
    };
    for (const auto& c : cases) {
        SExportReport report;
        EXPECT_EQ(ExportTable(reader, theTableName.Text(), c.form, book_.c_str(), report, failure,
                              c.bounds),
                  0)
            << c.name;
        EXPECT_EQ(std::string(failure.Text()).rfind(c.reason, 0), 0u)
            << c.name << ": " << failure.Text();
        EXPECT_EQ(ReadFileBytes(book_), before) << c.name;
        EXPECT_EQ(FilesBesideTheBook(), std::vector<std::string>{"day.xlsx"}) << c.name;
    }

    // The day's workbook out of time: one line, and the last complete workbook stays.
    AddRows(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(workbook_.Write(std::chrono::steady_clock::now()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("abandoned"), std::string::npos) << err;
    EXPECT_NE(err.find("the last complete workbook stays"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(ReadFileBytes(book_), before);
}

TEST_F(CDayWorkbookTest, ADayLargerThanASheetIsSaidOnceAndNeverReadForTheWorkbookAgain) {
    AddRows(3);
    ASSERT_EQ(workbook_.Write(), 1);
    const std::string before = ReadFileBytes(book_);
    AddRows(EX_MAX_SHEET_ROWS - 2);  // one row more than a sheet holds under its header

    testing::internal::CaptureStderr();
    EXPECT_EQ(workbook_.HasNewRows(), 1);
    EXPECT_EQ(workbook_.Write(), 0);
    EXPECT_EQ(workbook_.LastReport().tableRows, EX_MAX_SHEET_ROWS + 1);
    EXPECT_EQ(workbook_.IsTooLarge(), 1);
    EXPECT_EQ(workbook_.HasNewRows(), 0) << "nothing for the workbook to take any more";
    EXPECT_EQ(workbook_.WriteIfChanged(), 1);
    EXPECT_EQ(workbook_.Write(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string csv = "tarvex-export --csv --day " + std::string(theTableName.Text() + 3);
    EXPECT_NE(err.find(csv), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "said once: " << err;
    EXPECT_EQ(ReadFileBytes(book_), before) << "the last workbook stays";

    // An export of it as a workbook counts and reads nothing more.
    CTableReader reader;
    CByteString failure;
    ASSERT_EQ(reader.Open(DS_NAME, failure), 1) << failure.Text();
    SExportReport report;
    const std::string other = folder_ + "/other.xlsx";
    EXPECT_EQ(ExportTable(reader, theTableName.Text(), EX_WORKBOOK, other.c_str(), report, failure),
              0);
    EXPECT_NE(std::string(failure.Text()).find("more than a sheet holds (use the CSV form)"),
              std::string::npos)
        << failure.Text();
    EXPECT_EQ(report.rows, 0u);
    EXPECT_FALSE(std::filesystem::exists(other));

    // Bound again (the next day, or the next start), the day is looked at afresh.
    ASSERT_EQ(workbook_.Bind(DS_NAME, theTableName.Text(), book_.c_str()), 1);
    EXPECT_EQ(workbook_.IsTooLarge(), 0);
}

}  // namespace
