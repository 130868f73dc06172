// CWorkbookWorker: the day's workbook written off the caller's thread, one write at a
// time, over the real SQLite3 driver with rows stored through the collector core. The
// worker's own lock, held by the test, keeps a write from beginning while the test looks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "collector/core/store/day_store.h"
#include "collector/core/workbook/day_workbook.h"
#include "tests/support/collector_fixture.h"
#include "tests/support/xlsx_sheet.h"

namespace {

constexpr int kWriteGuardMs = 30000;  // generous: only a fault waits this long

class CWorkbookWorkerTest : public CCollectorCoreTest {
  protected:
    void SetUp() override {
        CCollectorCoreTest::SetUp();
        ASSERT_EQ(workbook_.BindToDayStore(config_.folder), 1);
    }
    void TearDown() override {
        worker_.Stop();
        workbook_.Close();
        CCollectorCoreTest::TearDown();
    }
    std::string WorkbookFile() const {
        return folder_ + "/Tarvex_Data/" + theTableName.Text() + ".xlsx";
    }
    void Store(CTestTerminal& terminal, const std::string& request) {
        ASSERT_EQ(terminal.Send(request), 1);
        ASSERT_EQ(terminal.Read(2), "OK");
    }

    CDayWorkbook workbook_;
    CWorkbookWorker worker_{workbook_};
};

}  // namespace

TEST_F(CWorkbookWorkerTest, OneWriteAtATimeAndARefusedRequestChangesNothing) {
    CTestTerminal terminal(port_);
    ASSERT_EQ(terminal.IsConnected(), 1);
    Store(terminal, "4601234567890\r\n");

    worker_.Lock();  // no write can begin meanwhile
    EXPECT_EQ(worker_.Request(CWorkbookWorker::WW_WRITE_IF_CHANGED), 1);
    EXPECT_EQ(worker_.IsBusy(), 1);
    EXPECT_EQ(worker_.Request(CWorkbookWorker::WW_WRITE), 0) << "a second one while pending";
    EXPECT_EQ(worker_.WritesEnded(), 0u);
    worker_.Unlock();

    ASSERT_EQ(worker_.WaitIdle(kWriteGuardMs), 1);
    EXPECT_EQ(worker_.WritesEnded(), 1u) << "the refused request left no second write";
    EXPECT_EQ(ReadSheet(WorkbookFile()).size(), 2u);

    // Idle again: the next request is taken, and the same worker writes it.
    Store(terminal, "4601234567891\r\n");
    EXPECT_EQ(worker_.Request(CWorkbookWorker::WW_WRITE_IF_CHANGED), 1);
    ASSERT_EQ(worker_.WaitIdle(kWriteGuardMs), 1);
    EXPECT_EQ(worker_.WritesEnded(), 2u);
    EXPECT_EQ(ReadSheet(WorkbookFile()).size(), 3u);
}

TEST_F(CWorkbookWorkerTest, StopLetsTheWriteInProgressEndAndALaterRequestStartsAgain) {
    CTestTerminal terminal(port_);
    ASSERT_EQ(terminal.IsConnected(), 1);
    Store(terminal, "4601234567890\r\n");
    EXPECT_EQ(worker_.Stop(), 1) << "a worker that never ran stops at once";
    EXPECT_EQ(worker_.IsBusy(), 0);

    ASSERT_EQ(worker_.Request(CWorkbookWorker::WW_WRITE), 1);
    ASSERT_EQ(worker_.WaitIdle(kWriteGuardMs), 1);
    EXPECT_EQ(worker_.Stop(), 1);
    EXPECT_EQ(worker_.IsBusy(), 0);
    EXPECT_EQ(ReadSheet(WorkbookFile()).size(), 2u);

    // Stopped, the workbook is the caller's; a later request starts the worker again.
    std::filesystem::remove(WorkbookFile());
    ASSERT_EQ(worker_.Request(CWorkbookWorker::WW_WRITE), 1);
    ASSERT_EQ(worker_.WaitIdle(kWriteGuardMs), 1);
    EXPECT_TRUE(std::filesystem::exists(WorkbookFile()));
    EXPECT_EQ(worker_.WritesEnded(), 2u);
}

TEST_F(CWorkbookWorkerTest, AWaitingRefreshGivesWayToAWriteAndNothingElse) {
    CTestTerminal terminal(port_);
    ASSERT_EQ(terminal.IsConnected(), 1);
    Store(terminal, "4601234567890");

    worker_.Lock();  // no write can begin meanwhile
    EXPECT_EQ(worker_.Request(CWorkbookWorker::WW_REFRESH), 1);
    EXPECT_EQ(worker_.Request(CWorkbookWorker::WW_REFRESH), 0) << "a refresh waits already";
    EXPECT_EQ(worker_.Request(CWorkbookWorker::WW_WRITE_IF_CHANGED), 1) << "takes its place";
    EXPECT_EQ(worker_.Request(CWorkbookWorker::WW_WRITE), 0) << "a write waits already";
    worker_.Unlock();

    ASSERT_EQ(worker_.WaitIdle(kWriteGuardMs), 1);
    EXPECT_EQ(worker_.WritesEnded(), 1u);
    // The refresh alone would have waited for its pace (a minute after Bind): the write
    // that took its place did not.
    EXPECT_EQ(ReadSheet(WorkbookFile()).size(), 2u);
}
