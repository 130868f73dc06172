// The collector window on the offscreen platform: settings at start, PLAY and STOP, the
// port checks, the state table of hiding and ending (window_cases.h, played with keys,
// clicks, timers and the tray icon), and the tray icon itself. The state table runs on a
// real X display too (CMakeLists.txt), its keys pressed through the X server.
#include "window_fixture.h"

#include "foundation/qt/dialog_units.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "qt_test_main.h"
#include "tests/support/window_cases.h"

namespace {

struct SStartCase {
    const char* name;
    const char* fileBefore;  // null: no settings file at all
    bool settingsBlocked;    // "settings" is a plain file, so no section can be opened
    const char* shown;
    const char* fileAfter;  // null: not checked (nothing can be written)
};

const SStartCase kStartCases[] = {
    {"first start adds the default and writes it", nullptr, false, "5050", "SERVER_PORT=5050\r\n"},
    {"a stored port is kept and shown", "SERVER_PORT=6001\r\n", false, "6001",
     "SERVER_PORT=6001\r\n"},
    {"other lines stay as they were", "; site 4\r\nSERVER_PORT=7002\r\n", false, "7002",
     "; site 4\r\nSERVER_PORT=7002\r\n"},
    {"a file without the key gets it appended", "; empty\r\n", false, "5050",
     "; empty\r\nSERVER_PORT=5050\r\n"},
    {"an unopenable settings file shows 0", nullptr, true, "0", nullptr},
    {"a value with a blank before its digits reads as 0", "SERVER_PORT= 6105\r\n", false, "0",
     "SERVER_PORT= 6105\r\n"},
    {"a number beyond 32 bits shows 0, not what is left of it", "SERVER_PORT=4294973401\r\n", false,
     "0", "SERVER_PORT=4294973401\r\n"},
};

}  // namespace

TEST_F(CWindowTest, StartShowsTheStoredOrDefaultPortAndSavesTheFile) {
    for (const SStartCase& c : kStartCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder_ + "/settings");
        if (c.settingsBlocked) {
            WriteWholeFile(folder_ + "/settings", "not a folder");
        } else if (c.fileBefore != nullptr) {
            PrepareSettings(c.fileBefore);
        }
        OpenWindow();
        EXPECT_EQ(Edit()->text().toStdString(), c.shown);
        if (c.fileAfter != nullptr) {
            EXPECT_EQ(ReadWholeFile(SettingsFile()), c.fileAfter);
        }
        EXPECT_TRUE(Play()->isVisible());
        EXPECT_FALSE(Stop()->isVisible());
        EXPECT_TRUE(Edit()->isEnabled());
        EXPECT_EQ(dlg_->windowTitle().toStdString(), "VELMORA: Tarvex");
        dlg_.reset();
        CloseDayStore();
        std::filesystem::remove_all(folder_ + "/settings");
    }
}

TEST_F(CWindowTest, LayoutFollowsTheTemplateInDialogUnits) {
    PrepareSettings(PortLine(TestListenPort()));  // PLAY below listens on a port of its own
    OpenWindow();
    const CDialogUnits units(dlg_->font());
    // The template's 151 x 41, grown by the status line under the controls.
    EXPECT_EQ(dlg_->size(), units.ToPixels(151, 41 + 8));
    EXPECT_EQ(Edit()->geometry(), units.ToPixels(59, 17, 85, 17));
    EXPECT_EQ(Play()->geometry(), units.ToPixels(3, 3, 50, 32));
    EXPECT_EQ(Stop()->geometry(), Play()->geometry());  // the same spot
    ASSERT_NE(StatusLine(), nullptr);
    EXPECT_EQ(StatusLine()->geometry(), units.ToPixels(3, 38, 145, 8));
    // The edit has the focus at first and Tab goes on to PLAY: the system test's keyboard
    // path relies on both.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg_.get(), 5000));
    EXPECT_EQ(QApplication::focusWidget(), Edit());
    QTest::keyClick(Edit(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Play());
    // Space presses the focused PLAY; Enter is the dialog's OK command (see the table below).
    QTest::keyClick(Play(), Qt::Key_Space);
    EXPECT_EQ(dlg_->IsListening(), 1);
}

TEST_F(CWindowTest, PlayOnAFreePortListensStoresTheRowAndAnswersOk) {
    OpenWindow();
    const int port = PlayOnFreePort();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(Stop()->isVisible());
    EXPECT_FALSE(Play()->isVisible());
    EXPECT_FALSE(Edit()->isEnabled());
    EXPECT_EQ(ReadWholeFile(SettingsFile()), PortLine(port));
    ASSERT_NE(HideTimer(), nullptr);
    EXPECT_TRUE(HideTimer()->isActive());
    EXPECT_EQ(HideTimer()->interval(), 5000);
    EXPECT_EQ(HideTimer()->timerType(), Qt::PreciseTimer);
    EXPECT_TRUE(reporter_.shown.empty());

    CTestTerminal terminal(static_cast<uint16_t>(port));
    ASSERT_EQ(terminal.IsConnected(), 1);
    const std::string record = "4600000000001 00123 000017";
    ASSERT_EQ(terminal.Send(record + "7\r\n"), 1);
    EXPECT_EQ(terminal.Read(2), "OK");
    const std::vector<TRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
}

TEST_F(CWindowTest, StatusLineShowsTerminalsRowsAndTheLastRowAndStoppedAfterStop) {
    OpenWindow();
    QTimer* refresh = dlg_->findChild<QTimer*>("statusTimer");
    ASSERT_NE(refresh, nullptr);
    EXPECT_TRUE(refresh->isActive());
    EXPECT_EQ(refresh->interval(), 1000);
    auto shown = [&] {
        Fire(refresh);
        return StatusLine()->text().toStdString();
    };
    EXPECT_EQ(shown(), "0 rows today \u00B7 stopped");
    const int port = PlayOnFreePort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(shown(), "0 terminals \u00B7 0 rows today");

    const std::time_t before = std::time(nullptr);
    {
        CTestTerminal first(static_cast<uint16_t>(port));
        CTestTerminal second(static_cast<uint16_t>(port));
        for (const char* line : {"4600000000001\r\n", "4600000000002\r\n"}) {
            ASSERT_EQ(first.Send(line), 1);
            ASSERT_EQ(first.Read(2), "OK");
        }
        ASSERT_EQ(second.Send("4600000000003\r\n"), 1);
        ASSERT_EQ(second.Read(2), "OK");
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg_->ConnectionCount() == 2; }, 5000));
        const std::string line = shown();
        // The time of the last row lies between the test's own readings of the clock.
        const std::string prefix = "2 terminals \u00B7 3 rows today \u00B7 last ";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        const std::time_t after = std::time(nullptr);
        std::vector<std::string> allowed;
        for (std::time_t t = before; t <= after; ++t) {
            std::tm local{};
            char text[16];
            localtime_r(&t, &local);
            std::strftime(text, sizeof text, "%H:%M:%S", &local);
            allowed.push_back(text);
        }
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), line.substr(prefix.size())),
                  allowed.end())
            << line;
    }
    // Both terminals leave; the rows and the time of the last one stay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg_->ConnectionCount() == 0; }, 5000));
    EXPECT_EQ(shown().rfind("0 terminals \u00B7 3 rows today \u00B7 last ", 0), 0u);
    ClickStop();
    EXPECT_EQ(shown(), "3 rows today \u00B7 stopped");

    // A busy site's line where the full form does not fit: the compact form, which does.
    SCollectorFacts busy;
    busy.listening = 1;
    busy.terminals = 1000;
    busy.rowsToday = 9999999;
    busy.lastRow = std::time(nullptr);
    const QString fitted = CCollectorDlg::FitStatusLine(
        busy, CByteString(), StatusLine()->fontMetrics(), StatusLine()->width());
    EXPECT_EQ(fitted.toStdString().rfind("1,000 terminals \u00B7 9,999,999 rows \u00B7 ", 0), 0u)
        << fitted.toStdString();
    EXPECT_LE(StatusLine()->fontMetrics().horizontalAdvance(fitted), StatusLine()->width());
}

TEST_F(CWindowTest, PlayOnABusyPortChangesNothing) {
    const int port = TestListenPort();
    PrepareSettings(PortLine(port));
    CTcpSocket holder(1);  // another program already listens there
    ASSERT_EQ(holder.Open(static_cast<uint16_t>(port), "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM,
                          TS_IPPROTO_TCP),
              1);
    OpenWindow();
    TypePort(std::to_string(port));
    ClickPlay();
    EXPECT_EQ(dlg_->IsListening(), 0);
    EXPECT_TRUE(Play()->isVisible());
    EXPECT_FALSE(Stop()->isVisible());
    EXPECT_TRUE(Edit()->isEnabled());
    EXPECT_FALSE(HideTimer()->isActive());
    EXPECT_EQ(ReadWholeFile(SettingsFile()), PortLine(port));
    EXPECT_TRUE(reporter_.shown.empty());  // no message box: the status line says it
    const std::string line = StatusLine()->text().toStdString();
    EXPECT_EQ(line.rfind("port " + std::to_string(port) + " is in use", 0), 0u) << line;
}

namespace {

struct SPortCase {
    const char* name;
    const char* typed;
    const char* message;  // the one message shown
    bool listens;         // on the port stored before
    const char* notice;   // how the status line begins (then the stored port, when it listens)
};

const SPortCase kPortCases[] = {
    {"an empty text is no number and the stored port is used", "", "Please enter an integer.", true,
     "listening on "},
    {"letters cannot be typed, so nothing remains", "abc", "Please enter an integer.", true,
     "listening on "},
    {"a port above 65535 is refused", "70000", "Please enter an integer between 1 and 65535.",
     false, "port 70000 is out of range"},
    {"port 0 is refused", "0", "Please enter an integer between 1 and 65535.", false,
     "port 0 is out of range"},
    {"a number beyond 32 bits is refused", "99999999999",
     "Please enter an integer between 1 and 65535.", false, "port 99999999999 is out of range"},
};

}  // namespace

TEST_F(CWindowTest, PortTextsThatAreNoPortShowTheirMessage) {
    for (const SPortCase& c : kPortCases) {
        SCOPED_TRACE(c.name);
        const int stored = TestListenPort();
        PrepareSettings(PortLine(stored));
        OpenWindow();
        reporter_.shown.clear();
        TypePort(c.typed);
        ClickPlay();
        ASSERT_EQ(reporter_.shown.size(), 1u);
        EXPECT_EQ(reporter_.shown[0], std::string(c.message) + "|collector|0");
        EXPECT_EQ(dlg_->IsListening(), c.listens ? 1 : 0);
        EXPECT_EQ(Stop()->isVisible(), c.listens);
        if (c.listens) {
            EXPECT_EQ(dlg_->Port(), stored);
        }
        // The edit shows the port that PLAY used, not the text it could not use.
        EXPECT_EQ(Edit()->text().toStdString(), std::to_string(stored));
        std::string expected = c.notice;
        if (c.listens) {
            expected += std::to_string(stored);
        }
        const std::string line = StatusLine()->text().toStdString();
        EXPECT_EQ(line.rfind(expected, 0), 0u) << line;
        EXPECT_EQ(ReadWholeFile(SettingsFile()), PortLine(stored));
        dlg_.reset();
        CloseDayStore();
    }
}

TEST_F(CWindowTest, StopReturnsToStoppedWithEveryConnectionClosed) {
    OpenWindow();
    const int port = PlayOnFreePort();
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<CTestTerminal>> terminals;
    for (int i = 0; i < 3; ++i) {
        terminals.push_back(std::make_unique<CTestTerminal>(static_cast<uint16_t>(port)));
        ASSERT_EQ(terminals.back()->IsConnected(), 1);
        ASSERT_EQ(terminals.back()->Send("0000000000" + std::to_string(i) + "1\r\n"), 1);
        EXPECT_EQ(terminals.back()->Read(2), "OK");
    }
    const std::string settingsBefore = ReadWholeFile(SettingsFile());
    ClickStop();
    EXPECT_EQ(dlg_->IsListening(), 0);
    EXPECT_EQ(dlg_->ConnectionCount(), 0);
    EXPECT_TRUE(Play()->isVisible());
    EXPECT_FALSE(Stop()->isVisible());
    EXPECT_TRUE(Edit()->isEnabled());
    EXPECT_FALSE(HideTimer()->isActive());
    EXPECT_TRUE(dlg_->isVisible());
    for (auto& terminal : terminals) {
        EXPECT_EQ(terminal->ClosedByCollector(), 1);
    }
    EXPECT_EQ(ReadWholeFile(SettingsFile()), settingsBefore);
    EXPECT_EQ(Rows().size(), 3u);
    // PLAY works again after STOP.
    EXPECT_NE(PlayOnFreePort(), 0);
}

namespace {

struct STrayCase {
    const char* name;
    QSystemTrayIcon::ActivationReason reason;
    bool bringsBack;
};

const STrayCase kTrayCases[] = {
    {"a left click brings the window back", QSystemTrayIcon::Trigger, true},
    {"a right click brings the window back", QSystemTrayIcon::Context, true},
    {"a middle click is ignored", QSystemTrayIcon::MiddleClick, false},
    {"a double click adds nothing to its first press", QSystemTrayIcon::DoubleClick, false},
    {"an unknown activation is ignored", QSystemTrayIcon::Unknown, false},
};

}  // namespace

TEST_F(CWindowTest, TrayClicksBringTheHiddenWindowBackForFiveSeconds) {
    OpenWindow();
    ASSERT_NE(PlayOnFreePort(), 0);
    QSystemTrayIcon* tray = dlg_->findChild<QSystemTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    for (const STrayCase& c : kTrayCases) {
        SCOPED_TRACE(c.name);
        Fire(HideTimer());
        ASSERT_FALSE(dlg_->isVisible());
        emit tray->activated(c.reason);
        EXPECT_EQ(dlg_->isVisible(), c.bringsBack);
        EXPECT_EQ(HideTimer()->isActive(), c.bringsBack);
        if (c.bringsBack) {
            Fire(HideTimer());  // five seconds later it hides again, still listening
            EXPECT_FALSE(dlg_->isVisible());
            EXPECT_EQ(dlg_->IsListening(), 1);
        }
    }
}

TEST_F(CWindowTest, TrayIconHasNoTooltipUntilTheFirstRefresh) {
    OpenWindow();
    QSystemTrayIcon* tray = dlg_->findChild<QSystemTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->toolTip().isEmpty());
    EXPECT_FALSE(tray->icon().isNull());
    ASSERT_NE(TrayTimer(), nullptr);
    EXPECT_TRUE(TrayTimer()->isActive());
    EXPECT_EQ(TrayTimer()->interval(), 60000);
    Fire(TrayTimer());
    EXPECT_EQ(tray->toolTip().toStdString(), "VELMORA Tarvex");
    EXPECT_TRUE(TrayTimer()->isActive());  // it goes on refreshing every minute
}

TEST_F(CWindowTest, DestroyingTheWindowStopsTimersListeningAndRemovesTheIcon) {
    OpenWindow();
    const int port = PlayOnFreePort();
    ASSERT_NE(port, 0);
    CTestTerminal terminal(static_cast<uint16_t>(port));
    ASSERT_EQ(terminal.IsConnected(), 1);
    dlg_->DestroyWindow();
    EXPECT_EQ(dlg_->IsListening(), 0);
    EXPECT_EQ(dlg_->findChild<QSystemTrayIcon*>(), nullptr);
    EXPECT_FALSE(HideTimer()->isActive());
    EXPECT_FALSE(TrayTimer()->isActive());
    EXPECT_FALSE(dlg_->findChild<QTimer*>("statusTimer")->isActive());
    EXPECT_EQ(terminal.ClosedByCollector(), 1);
    dlg_->DestroyWindow();  // a second time does nothing
    EXPECT_EQ(dlg_->IsListening(), 0);
    EXPECT_EQ(dlg_->findChild<QSystemTrayIcon*>(), nullptr);
}

namespace {

using namespace window_cases;

// Counts the presses of key that the application delivers while it lives.
class CKeyPressCounter : public QObject {
  public:
    explicit CKeyPressCounter(Qt::Key key) : key_(key) { qApp->installEventFilter(this); }
    ~CKeyPressCounter() override { qApp->removeEventFilter(this); }
    int presses = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The press as a widget gets it (after its window's), then perhaps its parents.
        if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
            static_cast<QKeyEvent*>(event)->key() == key_) {
            ++presses;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    Qt::Key key_;
};

class CollectorWindowCases : public CWindowTest, public ::testing::WithParamInterface<Walk> {
  protected:
    QWidget* Control(WcFocus focus) const {
        return focus == WF_EDIT ? static_cast<QWidget*>(Edit())
               : focus == WF_PLAY ? static_cast<QWidget*>(Play())
                                  : static_cast<QWidget*>(Stop());
    }
    QWidget* KeyTarget() const {
        QWidget* focus = dlg_->focusWidget();
        return focus != nullptr ? focus : dlg_.get();
    }
    static int OnXDisplay() { return QGuiApplication::platformName() == QLatin1String("xcb"); }
    // The window has the keyboard: on a real X display (xcb) the X server's input focus is
    // given to it first, as a window manager would on a click (a window shown again gets
    // it from no one else on a bare server). 1 when Qt sees the window active.
    int TakeKeyboard() {
        if (OnXDisplay()) {
            const std::string command = "timeout -k 2 20 xdotool windowfocus --sync " +
                                        std::to_string(dlg_->winId()) + " </dev/null >/dev/null";
            if (std::system(command.c_str()) != 0) {
                ADD_FAILURE() << "the X server did not give the window the keyboard focus";
                return 0;
            }
        }
        return QTest::qWaitForWindowActive(dlg_.get(), 5000) ? 1 : 0;
    }
    // Presses key: on a real X display through the server to the focused window, pressed
    // and released with xdotool, the press waited for as Qt delivers it; on the offscreen
    // platform to target directly. 1 when delivered.
    int PressKey(QWidget* target, Qt::Key key, const char* keyName) {
        if (!OnXDisplay()) {
            QTest::keyClick(target, key);
            return 1;
        }
        CKeyPressCounter counter(key);
        const std::string command =
            std::string("timeout -k 2 20 xdotool key ") + keyName + " </dev/null >/dev/null";
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "xdotool could not press " << keyName;
            return 0;
        }
        if (!QTest::qWaitFor([&] { return counter.presses > 0; }, 5000)) {
            ADD_FAILURE() << keyName << " pressed on the display never reached the window";
            return 0;
        }
        return 1;
    }
    // 1 when a terminal's connection to 127.0.0.1:port is accepted.
    static int Accepts(int port) {
        CTcpChannel terminal;
        return terminal.Connect(static_cast<uint16_t>(port), "127.0.0.1", TS_AF_INET,
                                TS_SOCK_STREAM, TS_IPPROTO_TCP, 2000);
    }
};

// Every walk of the state table: Enter and Escape as keys to the focused control, PLAY and
// STOP clicked, the close box, the timers fired as their expiry would, the tray icon's
// left click.
TEST_P(CollectorWindowCases, PlaysTheStateTable) {
    const Walk& walk = GetParam();
    const int port = TestListenPort();
    ASSERT_NE(port, 0);
    PrepareSettings(PortLine(port));
    OpenWindow(walk.tray ? 1 : 0);
    QSignalSpy finished(dlg_.get(), &QDialog::finished);
    std::unique_ptr<CTcpSocket> holder;

    for (const Case& c : walk.cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(finished.count(), 0) << "a case after the program ended";
        reporter_.shown.clear();
        for (const Event& event : c.events) {
            switch (event.kind) {
                case WE_ENTER: {
                    QWidget* target = Control(event.focus);
                    ASSERT_TRUE(dlg_->isVisible() && target->isVisible() && target->isEnabled());
                    ASSERT_EQ(TakeKeyboard(), 1);
                    target->setFocus();
                    ASSERT_TRUE(target->hasFocus());
                    ASSERT_EQ(PressKey(target, Qt::Key_Return, "Return"), 1);
                    break;
                }
                case WE_ESCAPE:
                    ASSERT_TRUE(dlg_->isVisible());
                    ASSERT_EQ(TakeKeyboard(), 1);
                    ASSERT_EQ(PressKey(KeyTarget(), Qt::Key_Escape, "Escape"), 1);
                    break;
                case WE_CLICK_PLAY:
                    ASSERT_TRUE(Play()->isVisible());
                    ClickPlay();
                    break;
                case WE_CLICK_STOP:
                    ASSERT_TRUE(Stop()->isVisible());
                    ClickStop();
                    break;
                case WE_CLOSE_BOX:
                    ASSERT_TRUE(dlg_->isVisible());
                    dlg_->close();
                    break;
                case WE_TIMER: {
                    QTimer* timer = event.timer == 1 ? TrayTimer() : HideTimer();
                    ASSERT_TRUE(timer->isActive()) << "timer " << event.timer << " does not run";
                    Fire(timer);
                    break;
                }
                case WE_TRAY_CLICK:
                    ASSERT_NE(dlg_->findChild<QSystemTrayIcon*>(), nullptr);
                    ASSERT_EQ(dlg_->HasTrayIcon(), 1) << "no tray icon to click";
                    emit dlg_->findChild<QSystemTrayIcon*>()->activated(QSystemTrayIcon::Trigger);
                    break;
                case WE_TYPE:
                    TypePort(event.text);
                    break;
                case WE_TAKE_PORT:
                    holder = std::make_unique<CTcpSocket>(1);
                    ASSERT_EQ(holder->Open(static_cast<uint16_t>(port), "127.0.0.1", TS_AF_INET,
                                           TS_SOCK_STREAM, TS_IPPROTO_TCP),
                              1);
                    break;
                case WE_FREE_PORT:
                    holder.reset();
                    break;
                case WE_TRAY_AREA_UP:
                    dlg_->trayAvailable = 1;
                    break;
            }
        }

        const Shows& shows = c.shows;
        if (shows.box != nullptr) {
            ASSERT_EQ(reporter_.shown.size(), 1u);
            EXPECT_EQ(reporter_.shown[0], std::string(shows.box) + "|collector|0");
        } else {
            EXPECT_TRUE(reporter_.shown.empty()) << reporter_.shown[0];
        }
        EXPECT_EQ(dlg_->IsListening(), shows.listening ? 1 : 0);
        EXPECT_EQ(finished.count(), shows.window == WW_ENDED ? 1 : 0);
        if (shows.window == WW_ENDED) {
            EXPECT_FALSE(dlg_->isVisible());
            EXPECT_EQ(Accepts(port), 0) << "ended, yet listening";
            continue;
        }
        EXPECT_EQ(dlg_->isVisible(), shows.window != WW_HIDDEN);
        EXPECT_EQ(dlg_->isMinimized(), shows.window == WW_MINIMIZED);
        EXPECT_EQ(Stop()->isVisibleTo(dlg_.get()), shows.listening);
        EXPECT_EQ(Play()->isVisibleTo(dlg_.get()), !shows.listening);
        EXPECT_EQ(Edit()->isEnabled(), !shows.listening);
        if (shows.edit != nullptr) {
            EXPECT_EQ(Edit()->text().toStdString(), WithPort(shows.edit, port));
        }
        if (shows.status != nullptr) {
            const std::string line = StatusLine()->text().toStdString();
            EXPECT_TRUE(BeginsWith(line, WithPort(shows.status, port))) << line;
        }
        if (shows.hideTimer >= 0) {
            EXPECT_EQ(HideTimer()->isActive(), shows.hideTimer == 1);
            if (shows.hideTimer) {
                EXPECT_EQ(HideTimer()->interval(), 5000);
            }
        }
        if (shows.tooltip != nullptr) {
            ASSERT_EQ(dlg_->HasTrayIcon(), 1) << "timer 1 left no tray icon";
            EXPECT_EQ(dlg_->findChild<QSystemTrayIcon*>()->toolTip().toStdString(), shows.tooltip);
        }
        if (shows.listening) {
            EXPECT_EQ(Accepts(port), 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Walks, CollectorWindowCases, ::testing::ValuesIn(Walks()),
                         [](const ::testing::TestParamInfo<Walk>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
