// terminal.exe under Wine on a display of its own: COM1 is a pseudo-terminal that plays the
// scanner, a collector listens on 127.0.0.1, the keys are pressed and clicked with xdotool,
// and the window is read back with tarvex-window-probe.exe (the screen's text and the quantity
// box's state as the controls hold them). Checked: each screen the operator sees on the
// way, the box's visibility, enabling and text, the bytes the collector receives, and the
// program's end; and a serial port that cannot open: its box, and start-up going on.
// Not checked here: the window's looks (font, colour, sizes in pixels).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/pseudo_terminal.h"
#include "tests/terminal/dialogue_cases.h"
#include "tests/terminal/fake_collector.h"
#include "tests/windows/wine_display.h"
#include "tests/windows/wine_program.h"

namespace {

using namespace dialogue_cases;

constexpr int kGuardMs = 30000;  // hang guards only; no case depends on their size

// COM1 of the test program's Wine prefix is the pseudo-terminal behind link: Wine makes
// its dosdevices/com1 from this entry whenever it starts, so the entry is written once and
// the Wine session ended, and each test points link at its own pseudo-terminal.
const std::string& Com1Link() {
    static const std::string link = [] {
        CWinePrefix& prefix = CWinePrefix::Shared();
        const std::string path = prefix.Scratch() + "/com1";
        prefix.Shell("wine reg add 'HKLM\\Software\\Wine\\Ports' /v COM1 /t REG_SZ /d " +
                         WineQuoted(path) + " /f >/dev/null 2>&1",
                     WP_TOOL_SECONDS);
        prefix.EndWineServer();
        return path;
    }();
    return link;
}

// A started terminal.exe with its scanner, its window and the reader of that window.
class TerminalUnderWine : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_WINDOWS_BUILD();
        ASSERT_EQ(display_.Start(), 1) << display_.Failure();
        ASSERT_TRUE(CWinePrefix::Shared().IsReady()) << CWinePrefix::Shared().Failure();
        ASSERT_EQ(scanner_.Open(), 1);
        std::filesystem::remove(Com1Link());
        std::filesystem::create_symlink(scanner_.SerialPath().Text(), Com1Link());
        ASSERT_EQ(reader_.Prepare(), 1) << reader_.Failure();
        reader_.SetDisplay(display_.Name());
    }
    void TearDown() override {
        if (terminal_.IsRunning()) {
            terminal_.Signal(SIGKILL);
            int ignored = 0;
            terminal_.WaitEnded(5000, ignored);
        }
    }

    // Starts the terminal with these settings, and the lines of more after them (and waits
    // for its window).
    void Start(uint16_t port, int deviceId, bool waitForWindow = true,
               const std::string& more = "") {
        ASSERT_EQ(terminal_.Prepare(), 1) << terminal_.Failure();
        std::filesystem::create_directories(terminal_.Folder() + "/settings");
        std::ofstream(terminal_.Folder() + "/settings/Tarvex_Data.$$$", std::ios::binary)
            << "SERVER_IP=127.0.0.1\r\nSERVER_PORT=" << port << "\r\nDEVICE_ID=" << deviceId
            << "\r\n"
            << more;
        terminal_.SetDisplay(display_.Name());
        ASSERT_EQ(terminal_.Start({}), 1) << terminal_.Failure();
        if (waitForWindow)
            FindWindow();
    }

    void FindWindow() {
        const auto end = TWineClock::now() + std::chrono::milliseconds(kGuardMs);
        while (window_.empty() && TWineClock::now() < end && terminal_.IsRunning()) {
            window_ = display_.XdotoolOutput("search --name '^Tarvex terminal$'");
            if (const size_t cut = window_.find('\n'); cut != std::string::npos)
                window_.resize(cut);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_FALSE(window_.empty()) << "no terminal window: " << terminal_.Log();
    }

    // Presses key in the terminal's window, as the operator's keyboard does.
    void Press(const std::string& key) {
        display_.XdotoolOutput("windowfocus --sync " + window_ + " key " + key);
    }

    // Clicks the window at a point given as fractions of its width and height (the
    // template's layout in dialog units scales with the window).
    void Click(double across, double down) {
        const std::string geometry = display_.XdotoolOutput("getwindowgeometry " + window_);
        int width = 0, height = 0;
        const size_t at = geometry.find("Geometry: ");
        ASSERT_NE(at, std::string::npos) << geometry;
        ASSERT_EQ(std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height), 2);
        display_.XdotoolOutput("mousemove --window " + window_ + " " +
                               std::to_string(static_cast<int>(width * across)) + " " +
                               std::to_string(static_cast<int>(height * down)) + " click 1");
    }

    // What the window shows: "entry <visible> <enabled> <text>\n" and the screen's text.
    // With {"box"}: the text of a message box that is up.
    std::string Read(const std::vector<std::string>& args = {"screen"}) {
        const size_t before = reader_.Log().size();
        int code = 0;
        if (!reader_.Run(args, kGuardMs, code) || code != 0)
            return "<unread>";
        return reader_.Log().substr(before);
    }

    // Waits until the window shows what is expected; returns what it showed last.
    std::string Shows(const std::string& expected) {
        std::string seen = Read();
        const auto end = TWineClock::now() + std::chrono::milliseconds(kGuardMs);
        while (seen != expected && TWineClock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            seen = Read();
        }
        return seen;
    }

    static std::string Window(const std::string& entry, const std::string& screen) {
        return "entry " + entry + "\n" + screen;
    }

    CXvfbDisplay display_;
    CPseudoTerminal scanner_;
    CWineProgram terminal_{WP_TERMINAL_EXE};
    CWineProgram reader_{WP_WINDOW_PROBE_EXE};
    std::string window_;
};

const std::string kIdleBox = "0 0 ПРОЧИТАЙТЕ ШТРИХКОД";
const std::string kOpenBox = "1 0 ПРОЧИТАЙТЕ ШТРИХКОД";
const std::string kHeldBox = "1 1 1";

TEST_F(TerminalUnderWine, AScanSentWithEnterReachesTheCollectorWithTheDeviceNumber) {
    CFakeCollector collector(FC_ANSWER_OK);
    Start(collector.Port(), 7);
    const std::string address = "127.0.0.1:" + std::to_string(collector.Port());

    EXPECT_EQ(Shows(Window(kIdleBox, kIdle)), Window(kIdleBox, kIdle));
    Press("Return");
    const std::string opened = Window(kOpenBox, kOpen + "NET OK - " + address);
    ASSERT_EQ(Shows(opened), opened);

    // The scanner's CR stays part of the barcode, on the screen and on the wire.
    ASSERT_EQ(scanner_.Write("4601234567890\r", 14, 5000), 1);
    const std::string held = Window(kHeldBox, kQuantity + "SH:4601234567890\r");
    ASSERT_EQ(Shows(held), held);

    Press("Return");
    ASSERT_TRUE(collector.WaitForBytes(17));
    const std::string done = Window(kOpenBox, kOpen + kPrompt + kDone);
    EXPECT_EQ(Shows(done), done);
    EXPECT_EQ(collector.Received(), "4601234567890\r7\r\n");
    EXPECT_EQ(collector.Connections(), 1);

    Press("Escape");  // the operation closes; the program goes on
    EXPECT_EQ(Shows(Window(kIdleBox, kIdle)), Window(kIdleBox, kIdle));
    Press("Escape");  // Idle: the program ends
    int code = -1;
    ASSERT_EQ(terminal_.WaitEnded(kGuardMs, code), 1) << "Escape in Idle did not end it";
    EXPECT_EQ(code, 0);
}

// The local time of seconds since the epoch as the header writes it: hhmm, yyyy, mmdd, ss.
std::string HeaderTime(std::time_t when, const char* format) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[16];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

TEST_F(TerminalUnderWine, WithTheRowHeaderTheTypedQuantityAndTheScansTimeGoBeforeTheBarcode) {
    CFakeCollector collector(FC_ANSWER_OK);
    Start(collector.Port(), 7, true, "ROW_HEADER=1\r\n");
    const std::string address = "127.0.0.1:" + std::to_string(collector.Port());
    Press("Return");
    const std::string opened = Window(kOpenBox, kOpen + "NET OK - " + address);
    ASSERT_EQ(Shows(opened), opened);
    ASSERT_EQ(scanner_.Write("4601234567890\r", 14, 5000), 1);
    const std::string held = Window(kHeldBox, kQuantity + "SH:4601234567890\r");
    ASSERT_EQ(Shows(held), held);

    // Typed over the offered 1; a seventh digit does not fit the quantity's column.
    display_.XdotoolOutput("windowfocus --sync " + window_ + " type --delay 50 2500000");
    const std::string typed = Window("1 1 250000", kQuantity + "SH:4601234567890\r");
    ASSERT_EQ(Shows(typed), typed);
    const std::time_t before = std::time(nullptr);
    Press("Return");
    ASSERT_TRUE(collector.WaitForBytes(44));
    const std::time_t after = std::time(nullptr);
    const std::string line = collector.Received();
    ASSERT_EQ(line.size(), 44u) << line;
    // hhmm, the quantity, yyyy, mmdd, the mark, ss, 0000; the barcode without its CR, the
    // device number, CR LF.
    EXPECT_EQ(line.substr(4, 6), "250000") << line;
    EXPECT_EQ(line.substr(18, 4), "QDT1") << line;
    EXPECT_EQ(line.substr(24), "000046012345678907\r\n") << line;
    bool inTime = false;
    for (std::time_t t = before; t <= after && !inTime; ++t) {
        inTime = line.substr(0, 4) == HeaderTime(t, "%H%M") &&
                 line.substr(10, 8) == HeaderTime(t, "%Y%m%d") &&
                 line.substr(22, 2) == HeaderTime(t, "%S");
    }
    EXPECT_TRUE(inTime) << "the header's time is not the scan's: " << line;
    EXPECT_EQ(Shows(Window(kOpenBox, kOpen + kPrompt + kDone)),
              Window(kOpenBox, kOpen + kPrompt + kDone));
}

TEST_F(TerminalUnderWine, ACollectorThatNeverAnswersClosesTheOperationAndClearEndsTheProgram) {
    CFakeCollector collector(FC_ANSWER_NOTHING);
    Start(collector.Port(), 12);
    const std::string address = "127.0.0.1:" + std::to_string(collector.Port());
    ASSERT_EQ(Shows(Window(kIdleBox, kIdle)), Window(kIdleBox, kIdle));
    Press("Return");
    const std::string opened = Window(kOpenBox, kOpen + "NET OK - " + address);
    ASSERT_EQ(Shows(opened), opened);

    // CANCEL in quantity entry drops the barcode: only the second scan is sent.
    ASSERT_EQ(scanner_.Write("111\r", 4, 5000), 1);
    ASSERT_EQ(Shows(Window(kHeldBox, kQuantity + "SH:111\r")),
              Window(kHeldBox, kQuantity + "SH:111\r"));
    Press("Escape");
    ASSERT_EQ(Shows(Window(kOpenBox, kOpen + kPrompt)), Window(kOpenBox, kOpen + kPrompt));
    ASSERT_EQ(scanner_.Write("222\r", 4, 5000), 1);
    ASSERT_EQ(Shows(Window(kHeldBox, kQuantity + "SH:222\r")),
              Window(kHeldBox, kQuantity + "SH:222\r"));

    Press("Return");  // no answer within a second: rejected, and Idle again
    const std::string rejected = Window(kIdleBox, kIdle + kPrompt + kRejected);
    EXPECT_EQ(Shows(rejected), rejected);
    EXPECT_EQ(collector.Received(), "222\r12\r\n");

    Press("Clear");  // CANCEL's other key
    int code = -1;
    ASSERT_EQ(terminal_.WaitEnded(kGuardMs, code), 1) << "Clear in Idle did not end it";
    EXPECT_EQ(code, 0);
}

// The centres of the two keys in the template (dialog units 122 x 140): ENTER at 2, 99 and
// CANCEL at 64, 99, each 55 x 27.
constexpr double kEnterAcross = 29.5 / 122, kCancelAcross = 91.5 / 122, kKeysDown = 112.5 / 140;

TEST_F(TerminalUnderWine, NobodyListeningLeavesTheTerminalIdleAndTheKeysWorkByMouse) {
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Start(port, 0);
    ASSERT_EQ(Shows(Window(kIdleBox, kIdle)), Window(kIdleBox, kIdle));
    Click(kEnterAcross, kKeysDown);
    const std::string failed =
        Window(kIdleBox, kIdle + "NET ERR - 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(Shows(failed), failed);
    Click(kCancelAcross, kKeysDown);
    int code = -1;
    ASSERT_EQ(terminal_.WaitEnded(kGuardMs, code), 1) << "CANCEL in Idle did not end it";
    EXPECT_EQ(code, 0);
}

TEST_F(TerminalUnderWine, APortThatCannotOpenShowsItsBoxAndTheTerminalGoesOnWithoutScans) {
    // COM1 is a folder, which cannot be opened as a device. (Without any device behind
    // the link, Wine would give COM1 to a serial port of its own finding.)
    std::filesystem::remove(Com1Link());
    std::filesystem::create_directory_symlink(CWinePrefix::Shared().Scratch(), Com1Link());
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Start(port, 0, false);
    std::string box = Read({"box"});
    const auto end = TWineClock::now() + std::chrono::milliseconds(kGuardMs);
    while (box == "<unread>" && TWineClock::now() < end && terminal_.IsRunning()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        box = Read({"box"});
    }
    const std::string leading = "SERIAL: Failed to open up the comms port - COM1:\n";
    EXPECT_EQ(box.substr(0, leading.size()), leading) << box;
    EXPECT_GT(box.size(), leading.size()) << "the system's own text follows";
    ASSERT_NE(Read({"box", "answer"}), "<unread>");

    // Start-up went on: the idle screen, and ENTER still connects (here: nobody listens).
    FindWindow();
    ASSERT_EQ(Shows(Window(kIdleBox, kIdle)), Window(kIdleBox, kIdle));
    Press("Return");
    const std::string failed =
        Window(kIdleBox, kIdle + "NET ERR - 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(Shows(failed), failed);
}

}  // namespace
