// The window's decisions without a window: the port texts the edit may hold, PLAY and
// STOP on loopback with the settings file read back, and the window's state table
// (window_cases.h) played against a fake view that records what the core asks it to draw.
// Both window layers rely on these.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "collector/core/window/collector_window_core.h"
#include "foundation/module_path.h"
#include "foundation/tcp_socket.h"
#include "tests/held_file.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/window_cases.h"
#include "tests/test_port.h"

namespace {

// Binary mode keeps "\r\n", so the result can be compared byte for byte with PortLine. A file that
// cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class CWindowCoreTest : public CDayStoreTest {
  protected:
    // The base goes first, since folder_ belongs to it. The override then makes the core look for
    // its settings under the test's folder instead of beside the program.
    void SetUp() override {
        CDayStoreTest::SetUp();
        CModulePath::SetFolderOverride(folder_.c_str());
    }
    // The reverse order of SetUp: the override is taken away before the base clears up.
    void TearDown() override {
        CModulePath::SetFolderOverride(nullptr);
        CDayStoreTest::TearDown();
    }
    std::string SettingsFile() const { return folder_ + "/settings/Tarvex_Data.$$$"; }
    // Replaces the whole file. The stream closes with the statement, so a core built on the next
    // line reads the complete text.
    void PrepareSettings(const std::string& text) {
        std::filesystem::create_directories(folder_ + "/settings");
        std::ofstream(SettingsFile(), std::ios::binary) << text;
    }
    static std::string PortLine(int port) { return "SERVER_PORT=" + std::to_string(port) + "\r\n"; }

    // One startup for the whole program, built before the first test runs, so each test here can
    // use sockets at once.
    static CWinsockStartup startup_;
};

CWinsockStartup CWindowCoreTest::startup_;

struct STextCase {
    const char* name;
    const char* text;
    int result;
    int32_t port;         // the port afterwards (the file held 5050)
    const char* message;  // the one message shown, or null
};

// The reporter's record of one message as a single string; comparing all of it checks the fields
// after the text as well.
const char kNotANumber[] = "Please enter an integer.|collector|0";
const char kRange[] = "Please enter an integer between 1 and 65535.|collector|0";

// The edit is read more strictly than the settings file in some ways and more loosely in others:
// "60a" and signs are refused here, while blanks around the digits are dropped. Digits alone that
// make too large a number count as out of range, not as no number, however long they are.
// 4294973401 would be 6105 if cut to 32 bits.
const STextCase kTextCases[] = {
    {"a port is taken", "6001", CCollectorWindowCore::PT_TAKEN, 6001, nullptr},
    {"blanks around the digits are ignored", "  6002\t", CCollectorWindowCore::PT_TAKEN, 6002,
     nullptr},
    {"the highest port is taken", "65535", CCollectorWindowCore::PT_TAKEN, 65535, nullptr},
    {"an empty text is no number and the port stays", "", CCollectorWindowCore::PT_NOT_A_NUMBER,
     5050, kNotANumber},
    {"a sign is no digit", "-5", CCollectorWindowCore::PT_NOT_A_NUMBER, 5050, kNotANumber},
    {"a letter after digits spoils the number", "60a", CCollectorWindowCore::PT_NOT_A_NUMBER, 5050,
     kNotANumber},
    {"port 0 is refused", "0", CCollectorWindowCore::PT_OUT_OF_RANGE, 5050, kRange},
    {"a port above 65535 is refused", "65536", CCollectorWindowCore::PT_OUT_OF_RANGE, 5050, kRange},
    {"a number beyond 32 bits is refused, not cut", "4294973401",
     CCollectorWindowCore::PT_OUT_OF_RANGE, 5050, kRange},
    {"a very long number is refused", "123456789012345678901234567890",
     CCollectorWindowCore::PT_OUT_OF_RANGE, 5050, kRange},
};

}  // namespace

TEST_F(CWindowCoreTest, PortTextsGiveTheirPortOrTheirMessage) {
    for (const STextCase& c : kTextCases) {
        SCOPED_TRACE(c.name);
        // The file is written again and a new core built for each row, so a refused text must
        // leave 5050 and not the port taken by the row before.
        PrepareSettings(PortLine(5050));
        CCollectorWindowCore core;
        // Cleared after the core is built, so that only messages from TakePortText count.
        reporter_.shown.clear();
        EXPECT_EQ(core.TakePortText(c.text), c.result);
        EXPECT_EQ(core.ChosenPort(), c.port);
        if (c.message != nullptr) {
            // Has to stop the test on failure, because the next line reads the first entry.
            ASSERT_EQ(reporter_.shown.size(), 1u);
            EXPECT_EQ(reporter_.shown[0], c.message);
        } else {
            EXPECT_TRUE(reporter_.shown.empty());
        }
    }
}

TEST_F(CWindowCoreTest, AFirstStartAddsTheDefaultPortAndSavesIt) {
    // No settings file was prepared, so building the core must both add the key and write the
    // file.
    CCollectorWindowCore core;
    EXPECT_EQ(core.ChosenPort(), 5050);
    EXPECT_EQ(ReadFile(SettingsFile()), PortLine(5050));
}

// Another program holds the settings file as the window starts and lets go a second
// later: the start waits for it and reads the port, rather than going on without it.
TEST_F(CWindowCoreTest, ASettingsFileHeldForAMomentAtStartIsWaitedFor) {
    // 6007 differs from the default 5050, so a start that went on without the file would show in
    // the port.
    PrepareSettings(PortLine(6007));
    CHeldFile holder(SettingsFile(), std::chrono::milliseconds(1000));
    // Without a real hold the test would pass and prove nothing about waiting.
    ASSERT_EQ(holder.IsHeld(), 1);
    CCollectorWindowCore core;
    EXPECT_EQ(core.ChosenPort(), 6007);
    EXPECT_EQ(ReadFile(SettingsFile()), PortLine(6007));
}

TEST_F(CWindowCoreTest, PlayListensAndWritesThePortStopEndsEveryConnection) {
    ASSERT_EQ(OpenDayStore(config_), 1);
    const int port = TestListenPort();
    PrepareSettings(PortLine(5050));
    {
        CCollectorWindowCore core;
        // Writing is started before PLAY and ended after Shutdown, so it runs for as long as the
        // core may be listening.
        ASSERT_EQ(core.StartWriting(), 1);
        ASSERT_EQ(core.Play(std::to_string(port).c_str()), 1);
        EXPECT_EQ(core.IsListening(), 1);
        // Closing the window hides it only while the core listens; after the stop below this turns
        // to 0.
        EXPECT_EQ(core.HidesOnClose(), 1);
        // The file held 5050, so this shows that a PLAY that listens saves the new port.
        EXPECT_EQ(ReadFile(SettingsFile()), PortLine(port));

        // Stays open across StopPlaying, so the connection count of 0 afterwards must come from
        // the stop.
        CTcpChannel terminal;
        ASSERT_EQ(terminal.Connect(static_cast<uint16_t>(port), "127.0.0.1", TS_AF_INET,
                                   TS_SOCK_STREAM, TS_IPPROTO_TCP),
                  1);
        core.StopPlaying();
        EXPECT_EQ(core.IsListening(), 0);
        EXPECT_EQ(core.HidesOnClose(), 0);
        EXPECT_EQ(core.ConnectionCount(), 0);
        core.Shutdown();
        core.StopWriting();
    }
}

// A PLAY that does not listen writes nothing, and the status line says why, since a window
// started from a menu has no standard error to read; one that listens says where.
TEST_F(CWindowCoreTest, PlayOnATakenOrRefusedPortWritesNothingAndTheStatusLineSaysWhy) {
    const int port = TestListenPort();
    PrepareSettings(PortLine(5050));
    CCollectorCore holder;  // another collector has the port
    ASSERT_EQ(holder.Listen(static_cast<uint16_t>(port), nullptr), 1);
    CCollectorWindowCore core;
    EXPECT_EQ(core.StatusNotice().Length(), 0u);
    // The text is a good port, so it becomes the chosen one although listening fails. Only the
    // file keeps 5050.
    EXPECT_EQ(core.Play(std::to_string(port).c_str()), 0);
    EXPECT_EQ(std::string(core.StatusNotice().Text()),
              "port " + std::to_string(port) + " is in use");
    // Out of range, so the chosen port stays the one from the PLAY before. The notice shows the
    // number without the blanks around it.
    EXPECT_EQ(core.Play(" 70000 "), 0);
    EXPECT_STREQ(core.StatusNotice().Text(), "port 70000 is out of range");
    EXPECT_EQ(core.ChosenPort(), port);  // what the edit shows again
    EXPECT_EQ(core.Play("0"), 0);
    EXPECT_EQ(core.IsListening(), 0);
    // Read after three failed PLAYs, none of which may have saved its port.
    EXPECT_EQ(ReadFile(SettingsFile()), PortLine(5050));

    // A text that is no number keeps the port: listening goes on there, and says so.
    ASSERT_EQ(holder.StopListening(), 1);
    // Unlike a port out of range, a text that is no number does not end the PLAY: the core goes on
    // with the chosen port, which is free now that the holder has stopped.
    ASSERT_EQ(core.Play("50x"), 1);
    EXPECT_EQ(core.ChosenPort(), port);
    EXPECT_EQ(std::string(core.StatusNotice().Text()), "listening on " + std::to_string(port));
    core.StopPlaying();
    // The port's notice is gone. This core has no window, so its workbook is bound to no
    // table, and the write that STOP asks for may have failed by now and say so instead.
    const std::string notice = core.StatusNotice().Text();
    // rfind with position 0 matches only at the start, so this accepts either no notice or one
    // that begins with WB_NOT_WRITTEN.
    EXPECT_TRUE(notice.empty() || notice.rfind(WB_NOT_WRITTEN, 0) == 0) << notice;
}

TEST_F(CWindowCoreTest, TheStatusLineFallsBackToItsCompactForm) {
    SCollectorFacts facts;
    facts.listening = 1;
    facts.terminals = 3;
    facts.rowsToday = 1204;
    CByteString full;
    CByteString compact;
    FormatStatusLine(facts, full, CS_LINE_FULL);
    FormatStatusLine(facts, compact, CS_LINE_COMPACT);
    // Stands in for the window's width: makes a check that accepts lines up to a number of bytes.
    // The length is captured by value, so the check can be used after this call returns.
    const auto fitsUpTo = [](size_t length) {
        return [length](const CByteString& line) { return line.Length() <= length ? 1 : 0; };
    };
    CByteString line;
    const CByteString none;
    // A limit of exactly the full length still takes the full form. With the compact length as the
    // limit, the full form is too long and the compact one is used.
    EXPECT_EQ(CCollectorWindowCore::FitStatusLine(facts, none, fitsUpTo(full.Length()), line), 1);
    EXPECT_STREQ(line.Text(), full.Text());
    EXPECT_EQ(CCollectorWindowCore::FitStatusLine(facts, none, fitsUpTo(compact.Length()), line),
              1);
    EXPECT_STREQ(line.Text(), compact.Text());
    // When neither form fits the result is 0, but line still holds the compact form, so the caller
    // has something to show.
    EXPECT_EQ(CCollectorWindowCore::FitStatusLine(facts, none, fitsUpTo(3), line), 0);
    EXPECT_STREQ(line.Text(), compact.Text());

    // A notice goes first, and stays when the figures do not fit beside it.
    const CByteString notice("port 5050 is in use");
    // With a notice the order of attempts is notice and full form, notice and compact form, then
    // the notice alone. Each limit below is the exact length of one of them, so the longer ones
    // before it must have been refused.
    const std::string withFull = std::string(notice.Text()) + CS_LINE_SEPARATOR + full.Text();
    const std::string withCompact = std::string(notice.Text()) + CS_LINE_SEPARATOR + compact.Text();
    EXPECT_EQ(CCollectorWindowCore::FitStatusLine(facts, notice, fitsUpTo(withFull.size()), line),
              1);
    EXPECT_EQ(line.Text(), withFull);
    EXPECT_EQ(
        CCollectorWindowCore::FitStatusLine(facts, notice, fitsUpTo(withCompact.size()), line), 1);
    EXPECT_EQ(line.Text(), withCompact);
    EXPECT_EQ(CCollectorWindowCore::FitStatusLine(facts, notice, fitsUpTo(notice.Length()), line),
              1);
    EXPECT_STREQ(line.Text(), notice.Text());
}

namespace {

using namespace window_cases;

// A window that only remembers what it was asked to show. The desktop's notification area
// is the test's to decide; the status line is wide enough for any line.
class CFakeWindowView : public ICollectorWindowView {
  public:
    CByteString PortText() override { return CByteString(edit.c_str()); }
    void ShowPort(int32_t port) override { edit = std::to_string(port); }
    // PLAY gives way to STOP while listening, so a focus on PLAY moves to STOP; a focus on the
    // edit stays. ShowStopped does the reverse.
    void ShowListening() override {
        listeningLook = true;
        if (focus == WF_PLAY) {
            focus = WF_STOP;
        }
    }
    void ShowStopped() override {
        listeningLook = false;
        if (focus == WF_STOP) {
            focus = WF_PLAY;
        }
    }
    void HideWindow() override { window = WW_HIDDEN; }
    void MinimizeWindow() override { window = WW_MINIMIZED; }
    void ShowWindowAgain() override { window = WW_SHOWN; }
    // Setting a timer that already runs replaces its interval. No time passes in the fake: a timer
    // expires only when a walk sends WE_TIMER.
    void SetTimer(int id, int intervalMs) override { timers[id] = intervalMs; }
    void KillTimer(int id) override { timers.erase(id); }
    void EndDialog(int ok) override {
        window = WW_ENDED;
        endedOk = ok;
    }
    // Any line fits, so the status checks see the full form with its notice in front.
    int StatusFits(const CByteString&) override { return 1; }
    void ShowStatus(const CByteString& line, int fitted) override {
        status = line.Text();
        statusFitted = fitted;
    }
    // Fails while the desktop has no notification area, leaving neither icon nor tooltip, so a
    // later attempt can be told from this one.
    int AddTrayIcon(const char* tooltip) override {
        trayIcon = trayArea;
        this->tooltip = trayIcon ? tooltip : "";
        return trayIcon ? 1 : 0;
    }
    void RefreshTrayIcon(const char* tooltip) override { this->tooltip = tooltip; }
    void RemoveTrayIcon() override {
        trayIcon = false;
        tooltip.clear();
    }
    int HasTrayIcon() override { return trayIcon ? 1 : 0; }

    int TimerRuns(int id) const { return timers.count(id) != 0 ? 1 : 0; }

    bool trayArea = true;  // the desktop has a notification area
    bool trayIcon = false;
    std::string tooltip;
    std::string edit;
    WcFocus focus = WF_EDIT;
    bool listeningLook = false;
    WcWindow window = WW_SHOWN;
    // -1 until EndDialog is called.
    int endedOk = -1;
    std::map<int, int> timers;  // running: id to interval
    std::string status;
    int statusFitted = 0;
};

// 1 when a terminal's connection to 127.0.0.1:port is accepted.
int Accepts(int port) {
    CTcpChannel terminal;
    return terminal.Connect(static_cast<uint16_t>(port), "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM,
                            TS_IPPROTO_TCP, 2000);
}

// One test for each walk, with the day store, settings folder and sockets of CWindowCoreTest.
class WindowCoreCases : public CWindowCoreTest, public ::testing::WithParamInterface<Walk> {};

// Every walk of the state table, the events sent to the core as both windows forward them.
TEST_P(WindowCoreCases, PlaysTheStateTable) {
    const Walk& walk = GetParam();
    ASSERT_EQ(OpenDayStore(config_), 1);
    const int port = TestListenPort();
    ASSERT_NE(port, 0);
    // The file names the port that was found for the test, so a PLAY with the edit left alone
    // listens there.
    PrepareSettings(PortLine(port));
    CFakeWindowView view;
    view.trayArea = walk.tray;
    // The view is declared before the core and so outlives it; the core calls it until the window
    // is destroyed.
    CCollectorWindowCore core(&view);
    ASSERT_EQ(core.StartWriting(), 1);
    core.OnWindowOpened();
    ASSERT_EQ(view.edit, std::to_string(port));
    // Opening the window starts two timers: the tray one each minute (60000 ms) and the status one
    // each second (1000 ms).
    ASSERT_EQ(view.TimerRuns(CCollectorWindowCore::CW_TIMER_TRAY), 1);
    ASSERT_EQ(view.timers[CCollectorWindowCore::CW_TIMER_TRAY], 60000);
    ASSERT_EQ(view.timers[CCollectorWindowCore::CW_TIMER_STATUS], 1000);
    ASSERT_EQ(view.tooltip, "");  // no tooltip until the first refresh
    // Lives outside the loop because a port taken in one case may be freed in a later one.
    std::unique_ptr<CTcpSocket> holder;

    // The cases of a walk share one core and one view, so each starts in the state the one before
    // left.
    for (const Case& c : walk.cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(view.window, WW_ENDED) << "a case after the program ended";
        // Messages are counted for each case alone, over all its events.
        reporter_.shown.clear();
        for (const Event& event : c.events) {
            switch (event.kind) {
                case WE_ENTER:
                    view.focus = event.focus;  // Enter is the OK command wherever the focus is
                    core.OnOKCommand();
                    break;
                case WE_ESCAPE:
                    core.OnCancelCommand();
                    break;
                case WE_CLICK_PLAY:
                    // Guards the walk itself: a click on a button that the window does not show
                    // could not happen. STOP and the tray icon have the same guard.
                    ASSERT_FALSE(view.listeningLook) << "PLAY is not shown";
                    view.focus = WF_PLAY;
                    core.OnPlayClicked();
                    break;
                case WE_CLICK_STOP:
                    ASSERT_TRUE(view.listeningLook) << "STOP is not shown";
                    view.focus = WF_STOP;
                    core.OnStopClicked();
                    break;
                case WE_CLOSE_BOX:
                    core.OnCloseBox();
                    break;
                case WE_TIMER:
                    core.OnTimerExpired(event.timer);
                    break;
                case WE_TRAY_CLICK:
                    ASSERT_TRUE(view.trayIcon) << "no tray icon to click";
                    core.OnTrayClicked();
                    break;
                case WE_TYPE:
                    view.edit = event.text;
                    break;
                case WE_TAKE_PORT:
                    // Another socket listens on the port, so the next PLAY there finds it in use.
                    holder = std::make_unique<CTcpSocket>(1);
                    ASSERT_EQ(holder->Open(static_cast<uint16_t>(port), "127.0.0.1", TS_AF_INET,
                                           TS_SOCK_STREAM, TS_IPPROTO_TCP),
                              1);
                    break;
                case WE_FREE_PORT:
                    holder.reset();
                    break;
                case WE_TRAY_AREA_UP:
                    // Adds no icon by itself; the core has to try again, as it does when the tray
                    // timer expires.
                    view.trayArea = true;
                    break;
            }
        }

        const Shows& shows = c.shows;
        EXPECT_EQ(view.window, shows.window);
        if (shows.box != nullptr) {
            ASSERT_EQ(reporter_.shown.size(), 1u);
            EXPECT_EQ(reporter_.shown[0], std::string(shows.box) + "|collector|0");
        } else {
            // The text after << is evaluated only when the check fails, and then there is a first
            // entry to print.
            EXPECT_TRUE(reporter_.shown.empty()) << reporter_.shown[0];
        }
        EXPECT_EQ(core.IsListening(), shows.listening ? 1 : 0);
        // A window that has ended has no look to compare, so only the port is tried: nothing may
        // still be listening there.
        if (shows.window == WW_ENDED) {
            EXPECT_EQ(Accepts(port), 0) << "ended, yet listening";
            continue;
        }
        EXPECT_EQ(view.listeningLook, shows.listening);
        // A null text, here and for the status and tooltip, means that the case does not check it.
        // WithPort puts this run's port into the expected text.
        if (shows.edit != nullptr) {
            EXPECT_EQ(view.edit, WithPort(shows.edit, port));
        }
        // Only the beginning is compared, since the figures that follow are not part of the case.
        if (shows.status != nullptr) {
            EXPECT_TRUE(BeginsWith(view.status, WithPort(shows.status, port))) << view.status;
        }
        // Negative means not checked, 0 that the timer must be off, 1 that it must run with 5000
        // ms.
        if (shows.hideTimer >= 0) {
            EXPECT_EQ(view.TimerRuns(CCollectorWindowCore::CW_TIMER_HIDE), shows.hideTimer);
            if (shows.hideTimer) {
                EXPECT_EQ(view.timers[CCollectorWindowCore::CW_TIMER_HIDE], 5000);
            }
        }
        if (shows.tooltip != nullptr) {
            EXPECT_TRUE(view.trayIcon) << "timer 1 left no tray icon";
            EXPECT_EQ(view.tooltip, shows.tooltip);
        }
        // A real connection is tried, so the core's own word for listening is not the only
        // evidence. It comes last because it adds a terminal to the core's counters.
        if (shows.listening) {
            EXPECT_EQ(Accepts(port), 1);
        }
    }
    // Must clear up from whatever state the walk ended in, listening or not: no timer may run on,
    // no icon may stay and the port must be given up.
    core.OnWindowDestroyed();
    EXPECT_TRUE(view.timers.empty());
    EXPECT_FALSE(view.trayIcon);
    EXPECT_EQ(core.IsListening(), 0);
    core.StopWriting();
}

INSTANTIATE_TEST_SUITE_P(Walks, WindowCoreCases, ::testing::ValuesIn(Walks()),
                         [](const ::testing::TestParamInfo<Walk>& info) {
                             // Becomes part of the test's name, so each walk needs a different
                             // name made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

}  // namespace
