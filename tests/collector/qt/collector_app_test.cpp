// The collector's start-up: no window without a day store, and the whole run of a window
// with a terminal connected, ending (by the operator, the session or a stop signal) with
// the connection closed, the row stored and the day's workbook written.
#include "window_fixture.h"

#include <pthread.h>
#include <signal.h>

#include <QApplication>
#include <QMessageBox>

#include "collector/core/store/day_store.h"
#include "collector/qt/collector_app.h"
#include "foundation/qt/qt_message_reporter.h"
#include "foundation/signal_wait.h"
#include "qt_test_main.h"
#include "xlsx_sheet.h"

namespace {

// Answers the real "ERROR OPEN DB" box with Cancel and notes what it showed, and whether
// any window of the collector was showing meanwhile.
class CBoxAnswerer : public IMessageBoxAnswerer {
  public:
    void Answer(QMessageBox& box) override {
        shown.push_back(box.windowTitle().toStdString() + "|" + box.text().toStdString() + "|" +
                        std::to_string(box.buttons().size()));
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget != &box && widget->isVisible()) {
                windowShown = true;
            }
        }
        box.button(QMessageBox::Cancel)->click();
    }
    std::vector<std::string> shown;
    bool windowShown = false;
};

class CAppTest : public CWindowTest {
  protected:
    void SetUp() override {
        CWindowTest::SetUp();
        CQtMessageReporter::SetAnswerer(&answerer_);
    }
    void TearDown() override {
        CQtMessageReporter::SetAnswerer(nullptr);
        CWindowTest::TearDown();
    }
    // The day's workbook as a spreadsheet program reads it: the header and every row.
    TSheet Workbook() const {
        return ReadSheet(folder_ + "/Tarvex_Data/" + theTableName.Text() + ".xlsx");
    }
    CBoxAnswerer answerer_;
};

// Ends the event loop after a generous while, should a fault leave it running.
class CLoopGuard {
  public:
    CLoopGuard() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            fired = true;
            QCoreApplication::quit();
        });
        timer_.start(20000);
    }
    bool fired = false;

  private:
    QTimer timer_;
};

}  // namespace

TEST_F(CAppTest, AFailedRegistrationShowsErrorOpenDbAndEndsWithoutAWindow) {
    PrepareSettings("SERVER_PORT=5050\r\nDB_DRIVER=No Such Driver\r\n");
    CCollectorApp app;
    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_EQ(app.ExitCode(), CA_EXIT_NO_STORE);
    ASSERT_EQ(answerer_.shown.size(), 1u);
    EXPECT_EQ(answerer_.shown[0], "ERROR|ERROR OPEN DB|2");
    EXPECT_FALSE(answerer_.windowShown);
    EXPECT_EQ(app.MainWindow(), nullptr);
}

// A first start whose data source cannot be registered (here the user's odbc.ini cannot be
// written) ends as before, and leaves neither an empty settings file nor an empty database
// behind; the data folder, made before the registration, stays.
TEST_F(CAppTest, AFailedFirstStartLeavesNoEmptyFilesBehind) {
    const std::string odbcIni = TestOdbcIni();
    WriteWholeFile(folder_ + "/blocked", "not a folder");
    setenv("ODBCINI", (folder_ + "/blocked/odbc.ini").c_str(), 1);
    CCollectorApp app;
    EXPECT_EQ(app.InitInstance(), 0);
    setenv("ODBCINI", odbcIni.c_str(), 1);
    EXPECT_EQ(app.ExitCode(), CA_EXIT_NO_STORE);
    ASSERT_EQ(answerer_.shown.size(), 1u);
    EXPECT_EQ(answerer_.shown[0], "ERROR|ERROR OPEN DB|2");
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/settings"));
    EXPECT_FALSE(std::filesystem::exists(DataFile()));
    EXPECT_TRUE(std::filesystem::is_directory(folder_ + "/Tarvex_Data"));
}

TEST_F(CAppTest, EndingTheRunClosesEveryConnectionAndKeepsEveryAnsweredRow) {
    const int port = TestListenPort();
    PrepareSettings(PortLine(port));
    CCollectorApp app;
    std::unique_ptr<CTestTerminal> terminal;
    std::string answer;
    int listened = 0;
    // Runs inside the program's event loop, as the operator and a terminal would.
    QTimer::singleShot(0, [&] {
        CCollectorDlg* dlg = app.MainWindow();
        if (dlg == nullptr) {
            QCoreApplication::quit();
            return;
        }
        QTest::mouseClick(dlg->findChild<QPushButton*>("playButton"), Qt::LeftButton);
        listened = dlg->IsListening();
        terminal = std::make_unique<CTestTerminal>(static_cast<uint16_t>(port));
        terminal->Send("4600000000001 0000000000000001\r\n");
        answer = terminal->Read(2);
        // Escape while listening only hides the window; the run goes on.
        QTest::keyClick(dlg, Qt::Key_Escape);
        // The event loop ends (as when the session ends) while the terminal is connected.
        QCoreApplication::exit(0);
    });
    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_EQ(app.ExitCode(), CA_EXIT_DONE);
    EXPECT_EQ(listened, 1);
    EXPECT_EQ(answer, "OK");
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal->ClosedByCollector(), 1);
    EXPECT_TRUE(answerer_.shown.empty());
    // The store was closed by the run; the row is in the file and in the workbook.
    const std::vector<TRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    const TSheet sheet = Workbook();
    ASSERT_EQ(sheet.size(), 2u);
    for (size_t item = 0; item < rows[0].size(); ++item) {
        EXPECT_EQ(sheet[1][item].text, rows[0][item]) << "item" << item + 1;
    }
}

namespace {

struct SSignalCase {
    const char* name;
    int signal;
    bool listening;   // PLAY pressed first, so the window would only hide on Escape
    bool boxInFront;  // the port check's message box is up when the signal comes
};

const SSignalCase kSignalCases[] = {
    {"SIGTERM while listening ends the run", SIGTERM, true, false},
    {"SIGINT while listening ends the run", SIGINT, true, false},
    {"SIGTERM while stopped ends the run", SIGTERM, false, false},
    {"SIGTERM while a message box is up ends the box and the run", SIGTERM, false, true},
};

// Answers nothing: the box stays up until the stop signal ends it.
class CBoxLeftOpen : public IMessageBoxAnswerer {
  public:
    void Answer(QMessageBox&) override { ++shown; }
    int shown = 0;
};

}  // namespace

TEST_F(CAppTest, AStopSignalEndsTheRunAsTheWindowsOwnEnding) {
    // Blocked on this thread only and sent to it alone, so Qt's own threads never see it.
    CSignalWait stopSignals;
    ASSERT_EQ(stopSignals.IsValid(), 1);
    CBoxLeftOpen boxLeftOpen;
    for (const SSignalCase& c : kSignalCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder_ + "/Tarvex_Data");  // each case's own rows
        const int port = TestListenPort();
        PrepareSettings(PortLine(port));
        CQtMessageReporter::SetAnswerer(
            c.boxInFront ? static_cast<IMessageBoxAnswerer*>(&boxLeftOpen) : &answerer_);
        CCollectorApp app(&stopSignals);
        std::unique_ptr<CTestTerminal> terminal;
        std::string answer;
        QTimer::singleShot(0, [&] {
            CCollectorDlg* dlg = app.MainWindow();
            if (dlg == nullptr) {
                return;
            }
            if (c.listening) {
                QTest::mouseClick(dlg->findChild<QPushButton*>("playButton"), Qt::LeftButton);
                terminal = std::make_unique<CTestTerminal>(static_cast<uint16_t>(port));
                terminal->Send("4600000000001 0000000000000001\r\n");
                answer = terminal->Read(2);
            }
            pthread_kill(pthread_self(), c.signal);
            if (c.boxInFront) {
                // The box's own event loop sees the signal.
                dlg->findChild<QLineEdit*>("portEdit")->setText(QString());
                QTest::mouseClick(dlg->findChild<QPushButton*>("playButton"), Qt::LeftButton);
            }
        });
        CLoopGuard guard;
        EXPECT_EQ(app.InitInstance(), 0);
        EXPECT_FALSE(guard.fired);
        EXPECT_EQ(app.ExitCode(), CA_EXIT_DONE);
        EXPECT_EQ(app.MainWindow(), nullptr);
        const size_t rows = c.listening ? 1u : 0u;
        EXPECT_EQ(Rows().size(), rows);
        EXPECT_EQ(Workbook().size(), 1 + rows);  // written at the end, header first
        if (c.listening) {
            EXPECT_EQ(answer, "OK");
            ASSERT_NE(terminal, nullptr);
            EXPECT_EQ(terminal->ClosedByCollector(), 1);
        }
        EXPECT_EQ(stopSignals.Take(), 0);  // taken by the run, nothing left pending
    }
    EXPECT_EQ(boxLeftOpen.shown, 1);
    CQtMessageReporter::SetAnswerer(&answerer_);
}

TEST_F(CAppTest, EscapeWhileStoppedEndsTheRun) {
    CCollectorApp app;
    bool sawWindow = false;
    QTimer::singleShot(0, [&] {
        CCollectorDlg* dlg = app.MainWindow();
        sawWindow = dlg != nullptr && dlg->isVisible();
        if (dlg != nullptr) {
            QTest::keyClick(dlg, Qt::Key_Escape);
        }
    });
    CLoopGuard guard;  // a fault would leave the loop running
    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_TRUE(sawWindow);
    EXPECT_FALSE(guard.fired);
    EXPECT_EQ(app.ExitCode(), CA_EXIT_DONE);
    EXPECT_EQ(ReadWholeFile(SettingsFile()), "SERVER_PORT=5050\r\n");
}
