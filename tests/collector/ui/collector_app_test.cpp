// The collector's start-up: no window without a day store, and the whole run of a window
// with a terminal connected, ending with the connection closed and the row stored.
#include "window_fixture.h"

#include <QApplication>
#include <QMessageBox>

#include "collector/ui/collector_app.h"
#include "foundation/ui/qt_message_reporter.h"
#include "qt_test_main.h"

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
    CBoxAnswerer answerer_;
};

}  // namespace

TEST_F(CAppTest, AFailedRegistrationShowsErrorOpenDbAndEndsWithoutAWindow) {
    PrepareSettings("SERVER_PORT=5050\r\nDB_DRIVER=No Such Driver\r\n");
    CCollectorApp app;
    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_EQ(app.ExitCode(), CCollectorApp::CA_EXIT_NO_STORE);
    ASSERT_EQ(answerer_.shown.size(), 1u);
    EXPECT_EQ(answerer_.shown[0], "ERROR|ERROR OPEN DB|2");
    EXPECT_FALSE(answerer_.windowShown);
    EXPECT_EQ(app.MainWindow(), nullptr);
}

TEST_F(CAppTest, EndingTheRunClosesEveryConnectionAndKeepsEveryAnsweredRow) {
    const int port = FreePort();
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
    EXPECT_EQ(app.ExitCode(), CCollectorApp::CA_EXIT_DONE);
    EXPECT_EQ(listened, 1);
    EXPECT_EQ(answer, "OK");
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal->ClosedByCollector(), 1);
    EXPECT_TRUE(answerer_.shown.empty());
    // The store was closed by the run; the row is in the file.
    EXPECT_EQ(Rows().size(), 1u);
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
    // A fault would leave the loop running: end it after a generous while.
    QTimer guard;
    guard.setSingleShot(true);
    bool guardFired = false;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        guardFired = true;
        QCoreApplication::quit();
    });
    guard.start(20000);
    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_TRUE(sawWindow);
    EXPECT_FALSE(guardFired);
    EXPECT_EQ(app.ExitCode(), CCollectorApp::CA_EXIT_DONE);
    EXPECT_EQ(ReadWholeFile(SettingsFile()), "SERVER_PORT=5050\r\n");
}
