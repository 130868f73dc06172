// collector.exe under Wine on an Xvfb display of the test's own, driven from Linux: its
// template as built, PLAY clicked with xdotool, terminals (the Linux load generator and a
// few plain loopback clients) whose every "OK" has its row in the SQLite file beside the
// executable, the status line (read from the window by tarvex-window-probe.exe) counting
// them, STOP ending every connection, and the settings file as the Linux window writes it.
#include <gtest/gtest.h>

#include "../collector/odbc_fixture.h"
#include "../faults/fault_helpers.h"
#include "collector/core/collector_window_core.h"
#include "collector/core/collector_window_template.h"
#include "foundation/module_path.h"
#include "wine_display.h"
#include "wine_program.h"

namespace {

#ifdef TARVEX_LOADGEN
constexpr const char* kLoadgen = TARVEX_LOADGEN;
#else
constexpr const char* kLoadgen = "";
#endif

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
        CWineProgram probe(WP_WINDOW_PROBE_EXE);
        int code = -1;
        if (!probe.Prepare() || !probe.Run(args, kEndGuardMs, code) || code != 0)
            return "";
        std::string out;
        for (const char c : probe.Log()) {
            if (c != '\r')
                out += c;  // a Windows console's line ends
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }
    // Clicks the middle of control id with the pointer (xdotool).
    void Click(int id) {
        const std::string where = Probe({"rect", std::to_string(id)});
        ASSERT_FALSE(where.empty()) << "control " << id << " not found";
        ASSERT_EQ(display_.Xdotool("mousemove " + where + " click 1"), 0);
    }
    // Waits until the probe's answer to args holds want; the last answer.
    std::string WaitForProbe(const std::vector<std::string>& args, const std::string& want,
                             int waitMs = 15000) {
        std::string got;
        const auto end = TWineClock::now() + std::chrono::milliseconds(waitMs);
        for (int round = 0; round < 200 && TWineClock::now() < end; ++round) {
            got = Probe(args);
            if (got.find(want) != std::string::npos)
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

// Enter is the dialog's OK command wherever the focus is: with the focus on STOP (where PLAY
// leaves it) it hides the listening window, and with the focus on PLAY (where STOP leaves it)
// it ends the stopped program; it never presses the focused button.
TEST_F(CollectorWindowUnderWine, EnterOnAFocusedButtonHidesWhileListeningAndEndsWhileStopped) {
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Prepare("SERVER_PORT=" + std::to_string(port) + "\r\n");
    StartAndWaitForWindow();
    std::string window = display_.XdotoolOutput("search --name '^" CT_CAPTION "$'");
    window.resize(std::min(window.size(), window.find('\n')));
    ASSERT_FALSE(window.empty());
    Click(IDC_PLAY);
    ASSERT_EQ(collector_.WaitForPort(port, kStartGuardMs), 1) << collector_.Failure();
    ASSERT_EQ(WaitForProbe({"visible", std::to_string(IDC_STOP)}, "1"), "1");
    display_.XdotoolOutput("windowfocus --sync " + window + " key Return");
    EXPECT_EQ(WaitForProbe({"visible", "0"}, "0"), "0") << "Enter did not hide the window";
    EXPECT_EQ(LoopbackAccepts(port, 2000), 1) << "Enter stopped listening";

    ASSERT_EQ(Probe({"tray", std::to_string(0x0201)}), "");  // WM_LBUTTONDOWN: back
    ASSERT_EQ(WaitForProbe({"visible", "0"}, "1"), "1");
    Click(IDC_STOP);
    ASSERT_EQ(WaitForProbe({"visible", std::to_string(IDC_PLAY)}, "1"), "1");
    display_.XdotoolOutput("windowfocus --sync " + window + " key Return");
    int code = -1;
    ASSERT_EQ(collector_.WaitEnded(kEndGuardMs, code), 1) << "Enter did not end the program";
    EXPECT_EQ(code, 0) << collector_.Log();
    EXPECT_EQ(LoopbackAccepts(port, 500), 0) << "Enter on PLAY started listening";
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

}  // namespace
