// The window keeps the day's workbook current: rows that terminals send are in the
// workbook after STOP, and the minute timer writes only when rows were added. The file is
// read back as a spreadsheet program would (unzip and the sheet's XML).
#include "window_fixture.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "collector/core/store/day_store.h"
#include "qt_test_main.h"
#include "xlsx_sheet.h"

namespace {

// Generous: only a fault waits this long (a sanitizer build writes slowly).
constexpr int kWriteGuardMs = 30000;

class CWindowWorkbookTest : public CWindowTest {
  protected:
    std::string WorkbookFile() const {
        return folder_ + "/Tarvex_Data/" + theTableName.Text() + ".xlsx";
    }
    // The last item of every data row, in sheet order; the header row must come first.
    std::vector<std::string> StoredScans() const {
        std::vector<std::string> scans;
        const TSheet sheet = ReadSheet(WorkbookFile());
        if (sheet.empty() || sheet[0].empty() || sheet[0][0].text != "item1") {
            ADD_FAILURE() << "no header row in " << WorkbookFile();
            return scans;
        }
        for (size_t r = 1; r < sheet.size(); ++r) {
            EXPECT_TRUE(sheet[r][7].isText) << "row " << r;
            scans.push_back(sheet[r][7].text);
        }
        return scans;
    }
    // The window opened and listening, with one terminal connected; null on failure. Its
    // workbook keeps no pace unless keepPace: every firing of the timer stands for as much
    // time as the refresh could want.
    std::unique_ptr<CTestTerminal> ListenWithTerminal(bool keepPace = false) {
        OpenWindow();
        if (!keepPace) {
            dlg_->Workbook().SetPace(0, std::chrono::milliseconds(0));
        }
        const int port = PlayOnFreePort();
        auto terminal = std::make_unique<CTestTerminal>(static_cast<uint16_t>(port));
        if (port == 0 || !terminal->IsConnected()) {
            ADD_FAILURE() << "no listening window with a terminal";
            return nullptr;
        }
        return terminal;
    }
    static void Store(CTestTerminal& terminal, const std::string& scan) {
        ASSERT_EQ(terminal.Send(std::string(28, '0') + scan + "\r\n"), 1);
        ASSERT_EQ(terminal.Read(2), "OK");
    }
};

}  // namespace

TEST_F(CWindowWorkbookTest, RowsThatArrivedAreInTheWorkbookAfterStop) {
    const std::unique_ptr<CTestTerminal> connected = ListenWithTerminal();
    ASSERT_NE(connected, nullptr);
    CTestTerminal& terminal = *connected;
    const std::vector<std::string> scans = {"4601234567890", "4600000000017", "0000000000001"};
    for (const std::string& scan : scans) {
        Store(terminal, scan);
    }
    EXPECT_FALSE(std::filesystem::exists(WorkbookFile()));  // nothing written yet
    ClickStop();
    EXPECT_TRUE(Play()->isVisible());  // the window went on while the worker writes
    ASSERT_EQ(dlg_->WaitWorkbookIdle(kWriteGuardMs), 1);
    EXPECT_EQ(StoredScans(), scans);
}

TEST_F(CWindowWorkbookTest, TheMinuteTimerWritesOnlyWhenRowsWereAdded) {
    const std::unique_ptr<CTestTerminal> connected = ListenWithTerminal();
    ASSERT_NE(connected, nullptr);
    CTestTerminal& terminal = *connected;
    Store(terminal, "4601234567890");

    Fire(TrayTimer());
    ASSERT_EQ(dlg_->WaitWorkbookIdle(kWriteGuardMs), 1);
    EXPECT_EQ(StoredScans(), std::vector<std::string>{"4601234567890"});

    // No row since: the next minute leaves the file alone (a removed file stays away).
    std::filesystem::remove(WorkbookFile());
    Fire(TrayTimer());
    ASSERT_EQ(dlg_->WaitWorkbookIdle(kWriteGuardMs), 1);
    EXPECT_FALSE(std::filesystem::exists(WorkbookFile()));

    Store(terminal, "4600000000017");
    Fire(TrayTimer());
    ASSERT_EQ(dlg_->WaitWorkbookIdle(kWriteGuardMs), 1);
    EXPECT_EQ(StoredScans(), (std::vector<std::string>{"4601234567890", "4600000000017"}));
    EXPECT_EQ(dlg_->IsListening(), 1);  // writing changes nothing for the terminals
}

// Timer 1 stands for a minute only by the clock: the first refresh comes a minute after the
// window opened, and STOP writes at once, whatever the pace.
TEST_F(CWindowWorkbookTest, TheTimerKeepsThePaceAndStopDoesNotWaitForIt) {
    const std::unique_ptr<CTestTerminal> connected = ListenWithTerminal(true);
    ASSERT_NE(connected, nullptr);
    CTestTerminal& terminal = *connected;
    Store(terminal, "4601234567890");
    Fire(TrayTimer());
    ASSERT_EQ(dlg_->WaitWorkbookIdle(kWriteGuardMs), 1);
    EXPECT_FALSE(std::filesystem::exists(WorkbookFile())) << "within the minute";
    ClickStop();
    ASSERT_EQ(dlg_->WaitWorkbookIdle(kWriteGuardMs), 1);
    EXPECT_EQ(StoredScans(), std::vector<std::string>{"4601234567890"});
}

TEST_F(CWindowWorkbookTest, AWorkbookThatCannotBeWrittenLeavesTheCollectorStoring) {
    const std::unique_ptr<CTestTerminal> connected = ListenWithTerminal();
    ASSERT_NE(connected, nullptr);
    CTestTerminal& terminal = *connected;
    // A folder where the workbook should be: the rename over it fails.
    std::filesystem::create_directories(WorkbookFile() + "/blocked");
    Store(terminal, "4601234567890");
    Fire(TrayTimer());
    ASSERT_EQ(dlg_->WaitWorkbookIdle(kWriteGuardMs), 1);
    Store(terminal, "4600000000017");
    EXPECT_EQ(dlg_->IsListening(), 1);
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_TRUE(reporter_.shown.empty());  // a line on standard error, never a box
    // The status line says it, for a window started from a menu, until a write succeeds.
    QTimer* refresh = dlg_->findChild<QTimer*>("statusTimer");
    ASSERT_NE(refresh, nullptr);
    Fire(refresh);
    const std::string line = StatusLine()->text().toStdString();
    EXPECT_EQ(line.rfind("workbook not written: ", 0), 0u) << line;
    std::filesystem::remove_all(WorkbookFile());
    ClickStop();  // writes the workbook in the background
    ASSERT_EQ(dlg_->WaitWorkbookIdle(kWriteGuardMs), 1);
    Fire(refresh);
    EXPECT_EQ(StatusLine()->text().toStdString(), "2 rows today \u00B7 stopped");
}
