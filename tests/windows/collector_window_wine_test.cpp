// collector.exe under Wine on an Xvfb display of the test's own, driven from Linux: its
// template as built, PLAY clicked with xdotool, terminals (the Linux load generator and a
// few plain loopback clients) whose every "OK" has its row in the SQLite file beside the
// executable, the status line (read from the window by tarvex-window-probe.exe) counting
// them, STOP ending every connection, the settings file as the Linux window writes it, and
// the window's state table (window_cases.h) played with keys, clicks, the tray icon's
// callback and timers, one program start for each walk.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "collector/core/window/collector_window_core.h"
#include "collector/core/window/collector_window_template.h"
#include "foundation/module_path.h"
#include "tests/support/fault_helpers.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/programs.h"
#include "tests/support/window_cases.h"
#include "wine_display.h"
#include "wine_program.h"

namespace {

constexpr const char* kCollectorExe = WP_COLLECTOR_EXE;
constexpr int kStartGuardMs = WP_START_GUARD_MS;
constexpr int kEndGuardMs = WP_END_GUARD_MS;

CWinsockStartup theStartup;

// The template as the window's numbers give it: size 151 x 41 and the status line's 8.
const char kTemplate[] =
    "dialog 102 at 0,0 size 151x49 style 0x90C800C0 exstyle 0x00040000 menu '' class '' "
    "caption 'VELMORA: Tarvex' font 8 'MS Sans Serif' controls 5\n"
    "control 1000 EDIT '' at 59,17 size 85x17 style 0x50812080 exstyle 0x00000000\n"
    "control -1 STATIC 'SERVER PORT' at 61,4 size 83x8 style 0x50020001 exstyle 0x00000000\n"
    "control 1001 BUTTON 'PLAY' at 3,3 size 50x32 style 0x50010000 exstyle 0x00000000\n"
    "control 1002 BUTTON 'STOP' at 3,3 size 50x32 style 0x40010000 exstyle 0x00000000\n"
    "control 1003 STATIC '' at 3,38 size 145x8 style 0x50004081 exstyle 0x00000000\n";

// count as the status line writes it: 1,204.
std::string Grouped(size_t count) {
    std::string digits = std::to_string(count);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

// What the Linux window's core leaves in the settings file for the same start: the file
// as prepared (none when empty), then PLAY with playText when not null.
std::string LinuxSettings(const std::string& prepared, const char* playText) {
    CScratchFolder folder("tarvex-linux-window");
    if (!prepared.empty()) {
        WriteSettingsFile(folder.Path(), prepared);
    }
    CModulePath::SetFolderOverride(folder.Path().c_str());
    {
        CCollectorWindowCore core;
        if (playText != nullptr) {
            EXPECT_EQ(core.Play(playText), 1);
        }
    }
    CModulePath::SetFolderOverride(nullptr);
    return ReadWholeFile(SettingsFileIn(folder.Path()));
}

class CollectorWindowUnderWine : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_WINDOWS_BUILD();
        ASSERT_EQ(display_.Start(), 1) << display_.Failure();
        ASSERT_EQ(collector_.Prepare(), 1) << collector_.Failure();
        // Booting a new prefix leaves a Wine session without any display, in which the
        // window could not be made: the program starts a session on this test's display.
        CWinePrefix::Shared().EndWineServer();
        collector_.SetDisplay(display_.Name());
        collector_.SetVariable("ODBCINI", collector_.Folder() + ".odbc.ini");
    }
    void TearDown() override { CWinePrefix::Shared().EndWineServer(); }

    std::string SettingsFile() const { return SettingsFileIn(collector_.Folder()); }
    void Prepare(const std::string& settings) { WriteSettingsFile(collector_.Folder(), settings); }
    // Starts the program and waits for its window on the display.
    void StartAndWaitForWindow() {
        ASSERT_EQ(collector_.Start({}), 1) << collector_.Failure();
        ASSERT_EQ(display_.WaitForWindow(CT_CAPTION, kStartGuardMs), 1) << collector_.Log();
    }
    // The probe's answer, without its last line end; "" when it gave none.
    std::string Probe(const std::vector<std::string>& args) {
        if (!probeReady_) {
            probeReady_ = probe_.Prepare();
        }
        const size_t before = probe_.Log().size();
        int code = -1;
        if (!probeReady_ || !probe_.Run(args, kEndGuardMs, code) || code != 0)
            return "";
        std::string out;
        for (const char c : probe_.Log().substr(before)) {
            if (c != '\r')
                out += c;  // a Windows console's line ends
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }
    // Clicks the middle of control id with the pointer (xdotool). The probe is asked again
    // while it finds nothing (a busy machine may keep it from finding the window in time).
    void Click(int id) {
        const std::string where = WaitForProbe({"rect", std::to_string(id)}, "", kEndGuardMs);
        ASSERT_FALSE(where.empty()) << "control " << id << " not found; the probe said:\n"
                                    << probe_.Log();
        ASSERT_EQ(display_.Xdotool("mousemove " + where + " click 1"), 0);
    }
    // Waits until the probe gives an answer to args that holds want; the last answer.
    std::string WaitForProbe(const std::vector<std::string>& args, const std::string& want,
                             int waitMs = 15000) {
        std::string got;
        const auto end = TWineClock::now() + std::chrono::milliseconds(waitMs);
        for (int round = 0; round < 200 && TWineClock::now() < end; ++round) {
            got = Probe(args);
            if (!got.empty() && got.find(want) != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return got;
    }
    // Closes the window as the close box does (stopped: the program ends) and waits.
    void CloseAndWaitForEnd() {
        ASSERT_EQ(Probe({"close"}), "");
        int code = -1;
        ASSERT_EQ(collector_.WaitEnded(kEndGuardMs, code), 1) << "the close box did not end it";
        EXPECT_EQ(code, 0) << collector_.Log();
    }

    CXvfbDisplay display_;
    CWineProgram collector_{kCollectorExe};
    CWineProgram probe_{WP_WINDOW_PROBE_EXE};
    int probeReady_ = 0;
};

TEST_F(CollectorWindowUnderWine, TheTemplateIsBuiltAsTheWindowGivesIt) {
    const std::string exe = WindowsPath(WindowsBuildFolder() + "/" + kCollectorExe);
    EXPECT_EQ(Probe({"template", exe}) + "\n", kTemplate);
}

TEST_F(CollectorWindowUnderWine, AFirstStartWritesTheSettingsAsTheLinuxWindowDoes) {
    StartAndWaitForWindow();
    EXPECT_EQ(Probe({"text", "1000"}), "5050");
    EXPECT_EQ(WaitForProbe({"text", "1003"}, "stopped"), "0 rows today \xC2\xB7 stopped");
    CloseAndWaitForEnd();
    EXPECT_EQ(ReadWholeFile(SettingsFile()), LinuxSettings("", nullptr));
}

TEST_F(CollectorWindowUnderWine, PlayStoresEveryAnsweredLineAndStopEndsEveryConnection) {
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const std::string prepared = "; kept as it is\r\nSERVER_PORT=" + std::to_string(port) + "\r\n";
    Prepare(prepared);
    StartAndWaitForWindow();
    Click(IDC_PLAY);
    ASSERT_EQ(collector_.WaitForPort(port, kStartGuardMs), 1) << collector_.Failure();
    EXPECT_EQ(Probe({"visible", std::to_string(IDC_STOP)}), "1");
    EXPECT_EQ(Probe({"visible", std::to_string(IDC_PLAY)}), "0");

    // The Linux load generator when built, and three plain terminals meanwhile.
    const std::string ackLog = collector_.Folder() + ".acked.txt";
    CChildProcess load;
    const bool withLoad = std::filesystem::exists(kLoadgen);
    if (withLoad) {
        ASSERT_EQ(load.Start({kLoadgen, "--connections", "10", "--seconds", "2", "--port",
                              std::to_string(port), "--unique", "--ack-log", ackLog, "--quiet"},
                             collector_.Folder() + "/..", ackLog + ".log"),
                  1);
    }
    std::vector<std::string> sent;
    for (int client = 0; client < 3; ++client) {
        CTcpChannel channel;
        ASSERT_EQ(
            channel.Connect(port, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP, 5000),
            1);
        for (int line = 0; line < 4; ++line) {
            const std::string text = "WIN" + std::to_string(client) + "LINE" + std::to_string(line);
            EXPECT_EQ(RequestAnswered(channel, text, 10000), 1) << text;
            sent.push_back(text);
        }
    }
    if (withLoad) {
        int status = 0;
        ASSERT_EQ(load.WaitEnded(60000, status), 1) << "the load generator did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << ReadWholeFile(ackLog + ".log");
    }
    const std::vector<std::string> acked =
        withLoad ? ReadLines(ackLog) : std::vector<std::string>{};

    // Every "OK" has its row; the status line counts them all.
    const std::string data = collector_.Folder() + "/Tarvex_Data/Tarvex_Data.sqlite";
    const std::vector<std::string> tables =
        RunSqlite(data, "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'TAB%'");
    ASSERT_EQ(tables.size(), 1u) << collector_.Log();
    const std::vector<TRow> rows = ReadRows(data, tables[0]);
    std::multiset<std::string> stored;
    for (const TRow& row : rows)
        stored.insert(row[7]);
    for (const std::string& line : sent)
        EXPECT_EQ(stored.count(line), 1u) << line;
    size_t lost = 0;
    for (const std::string& line : acked)
        lost += stored.count(line) == 1 ? 0 : 1;
    EXPECT_EQ(lost, 0u) << "of " << acked.size() << " lines the load generator saw answered";
    EXPECT_EQ(rows.size(), sent.size() + acked.size());
    const std::string count = Grouped(rows.size()) + " rows";
    EXPECT_NE(WaitForProbe({"text", "1003"}, count).find(count), std::string::npos);

    // Terminals still connected; a click on the tray icon brings the window back, STOP.
    std::vector<std::unique_ptr<CTcpChannel>> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<CTcpChannel>());
        ASSERT_EQ(open.back()->Connect(port, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM,
                                       TS_IPPROTO_TCP, 5000),
                  1);
    }
    EXPECT_EQ(WaitForProbe({"text", "1003"}, "3 terminals").find("3 terminals"), 0u);
    ASSERT_EQ(Probe({"tray", std::to_string(0x0201)}), "");  // WM_LBUTTONDOWN
    ASSERT_EQ(WaitForProbe({"visible", "0"}, "1"), "1");
    Click(IDC_STOP);
    for (auto& channel : open) {
        EXPECT_EQ(RequestAnswered(*channel, "AFTERSTOP", 5000), 0) << "a connection outlived STOP";
    }
    EXPECT_EQ(LoopbackAccepts(port, 500), 0) << "still listening after STOP";
    EXPECT_EQ(WaitForProbe({"visible", std::to_string(IDC_PLAY)}, "1"), "1");
    EXPECT_NE(WaitForProbe({"text", "1003"}, "stopped").find("stopped"), std::string::npos);
    CloseAndWaitForEnd();
    EXPECT_EQ(ReadWholeFile(SettingsFile()), LinuxSettings(prepared, std::to_string(port).c_str()));
    std::printf("[ figures ] under Wine: %zu rows, %zu of them from the load generator\n",
                rows.size(), acked.size());
}

// Started from a menu, the window has no standard error to read: a PLAY on a port that
// another program holds says so on the status line, and the standard-error line names the
// real cause rather than a denied access.
TEST_F(CollectorWindowUnderWine, PlayOnAPortInUseSaysSoOnTheStatusLine) {
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    CTcpSocket holder(1);
    ASSERT_EQ(holder.Open(port, nullptr, TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP), 1);
    Prepare("SERVER_PORT=" + std::to_string(port) + "\r\n");
    StartAndWaitForWindow();
    Click(IDC_PLAY);
    const std::string notice = "port " + std::to_string(port) + " is in use";
    EXPECT_EQ(WaitForProbe({"text", "1003"}, notice).find(notice), 0u) << collector_.Log();
    EXPECT_EQ(Probe({"visible", std::to_string(IDC_PLAY)}), "1");
    CloseAndWaitForEnd();
    EXPECT_EQ(collector_.Log().find("Access denied"), std::string::npos) << collector_.Log();
    EXPECT_NE(collector_.Log().find("Binding socket failed"), std::string::npos)
        << collector_.Log();
}

using namespace window_cases;

// The walks that Wine can play: its desktop always has a notification area.
std::vector<Walk> WineWalks() {
    std::vector<Walk> walks;
    for (const Walk& walk : Walks()) {
        if (walk.tray)
            walks.push_back(walk);
    }
    return walks;
}

class CollectorWindowCasesUnderWine : public CollectorWindowUnderWine,
                                      public ::testing::WithParamInterface<Walk> {
  protected:
    // The window at a glance (the probe's "collector"): "<visible> <minimised> <PLAY>
    // <STOP> <edit enabled>", the edit's text, the status line.
    struct SSeen {
        std::string flags, edit, status;
    };
    SSeen Seen() {
        SSeen seen;
        std::istringstream lines(Probe({"collector"}));
        std::getline(lines, seen.flags);
        std::getline(lines, seen.edit);
        std::getline(lines, seen.status);
        return seen;
    }
    static bool Matches(const SSeen& seen, const Shows& shows, int port) {
        // Hidden, the window was minimised first; shown, it is not.
        const std::string flags = shows.window == WW_HIDDEN ? "0 1 " : "1 0 ";
        const std::string buttons = shows.listening ? "0 1 0" : "1 0 1";
        return seen.flags == flags + buttons &&
               (shows.edit == nullptr || seen.edit == WithPort(shows.edit, port)) &&
               (shows.status == nullptr || BeginsWith(seen.status, WithPort(shows.status, port)));
    }
    // Keys to the window, as the operator's keyboard sends them.
    void Keys(const std::string& keys) {
        ASSERT_EQ(Seen().flags.rfind("1 0 ", 0), 0u) << "keys for a window that is not shown";
        display_.XdotoolOutput("windowfocus --sync " + window_ + " key " + keys);
    }
    // Plays one event of a case.
    void Play(const Event& event, int port) {
        switch (event.kind) {
            case WE_ENTER:
                if (event.focus == WF_EDIT) {
                    Click(IDC_PORT);
                    Keys("Return");
                } else if (event.focus == WF_PLAY) {
                    Click(IDC_PORT);
                    Keys("Tab Return");  // the tab order: the edit, then PLAY
                } else {
                    Keys("Tab Return");  // listening, STOP is the only control Tab reaches
                }
                break;
            case WE_ESCAPE:
                Keys("Escape");
                break;
            case WE_CLICK_PLAY:
                Click(IDC_PLAY);
                break;
            case WE_CLICK_STOP:
                Click(IDC_STOP);
                break;
            case WE_CLOSE_BOX:
                ASSERT_EQ(Probe({"close"}), "");
                break;
            case WE_TIMER:
                // Timer 1 runs a minute: its expiry is posted. Timer 2 is waited for.
                if (event.timer == 1) {
                    ASSERT_EQ(Probe({"timer", "1"}), "");
                }
                break;
            case WE_TRAY_CLICK: {
                ASSERT_EQ(Probe({"tray", std::to_string(0x0201)}), "");  // WM_LBUTTONDOWN
                // Whatever comes next in the case needs the window back on the screen.
                ASSERT_EQ(WaitForProbe({"visible", "0"}, "1"), "1");
                break;
            }
            case WE_TYPE:
                Click(IDC_PORT);
                Keys("End " + Repeated("BackSpace", 12));
                if (*event.text != '\0')
                    display_.XdotoolOutput("windowfocus --sync " + window_ + " type --delay 40 " +
                                           WineQuoted(event.text));
                break;
            case WE_TAKE_PORT:
                holder_ = std::make_unique<CTcpSocket>(1);
                ASSERT_EQ(holder_->Open(static_cast<uint16_t>(port), nullptr, TS_AF_INET,
                                        TS_SOCK_STREAM, TS_IPPROTO_TCP),
                          1);
                break;
            case WE_FREE_PORT:
                holder_.reset();
                break;
            case WE_TRAY_AREA_UP:
                FAIL() << "Wine's desktop always has its notification area";
        }
    }
    static std::string Repeated(const std::string& key, int times) {
        std::string keys;
        for (int i = 0; i < times; ++i)
            keys += (i > 0 ? " " : "") + key;
        return keys;
    }

    std::string window_;
    std::unique_ptr<CTcpSocket> holder_;
};

// Every walk of the state table that Wine's desktop allows, in one program start each.
// Not read here: timer 2's state and the tray icon's tooltip (the core's and the Qt
// window's tests read them); timer 2's expiry is the real one.
TEST_P(CollectorWindowCasesUnderWine, PlaysTheStateTable) {
    const Walk& walk = GetParam();
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Prepare("SERVER_PORT=" + std::to_string(port) + "\r\n");
    StartAndWaitForWindow();
    window_ = display_.XdotoolOutput("search --name '^" CT_CAPTION "$'");
    window_.resize(std::min(window_.size(), window_.find('\n')));
    ASSERT_FALSE(window_.empty());

    for (const Case& c : walk.cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(collector_.IsRunning()) << "a case after the program ended";
        for (const Event& event : c.events) {
            ASSERT_NO_FATAL_FAILURE(Play(event, port));
        }
        const Shows& shows = c.shows;
        if (shows.box != nullptr) {
            std::string box;
            const auto end = TWineClock::now() + std::chrono::milliseconds(kEndGuardMs);
            for (int round = 0; round < 100 && box.empty() && TWineClock::now() < end; ++round) {
                box = Probe({"box"});
                if (box.empty())
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            EXPECT_EQ(box, shows.box);
            ASSERT_NE(Probe({"box", "answer"}), "") << "the box could not be answered";
        }
        if (shows.window == WW_ENDED) {
            int code = -1;
            ASSERT_EQ(collector_.WaitEnded(kEndGuardMs, code), 1) << "the program did not end";
            EXPECT_EQ(code, 0) << collector_.Log();
            EXPECT_EQ(LoopbackAccepts(port, 500), 0) << "ended, yet listening";
            continue;
        }
        SSeen seen = Seen();
        const auto end = TWineClock::now() + std::chrono::milliseconds(15000);
        for (int round = 0; round < 100 && !Matches(seen, shows, port) && TWineClock::now() < end;
             ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            seen = Seen();
        }
        EXPECT_TRUE(Matches(seen, shows, port))
            << "window " << seen.flags << ", edit '" << seen.edit << "', status '" << seen.status
            << "'";
        if (holder_ == nullptr) {
            EXPECT_EQ(LoopbackAccepts(port, 2000), shows.listening ? 1 : 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Walks, CollectorWindowCasesUnderWine, ::testing::ValuesIn(WineWalks()),
                         [](const ::testing::TestParamInfo<Walk>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
