// The operator dialogue without a window: every transition of the state table with the
// exact screen that follows, the request bytes the collector receives, and the answers a
// collector may give. Real parts throughout: a collector on 127.0.0.1, and the real reader
// on a pseudo-terminal standing in for the scanner (on Windows behind COM1:).
#include "terminal/core/operator_dialogue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dialogue_cases.h"
#include "fake_collector.h"
#include "foundation/cp1251.h"
#include "foundation/module_path.h"
#include "foundation/tcp_socket.h"
#include "terminal/core/barcode_reader.h"
#include "terminal/core/operator_texts.h"
#include "tests/support/test_port.h"
#include "tests/terminal/scanner_line.h"

namespace {

using namespace dialogue_cases;

// Built at namespace scope, so it is constructed before main runs the first test and stays alive
// until the last socket here has been used.
CWinsockStartup theStartup;

// Counts notices and leaves the barcode in the reader, so that the dialogue can fetch it in
// OnCopyData. The count is atomic because Scan polls it from the test's thread while a notice may
// come from another.
class CNoticeCounter : public IBarcodeTarget {
  public:
    void OnBarcodeReady() override { ++count; }
    std::atomic<int> count{0};
};

// A dialogue as the terminal runs it: its channel, its reader on a scanner line. Ready is
// false (and the reader closed) when there is no scanner line.
class CDialogueRig {
  public:
    explicit CDialogueRig(uint16_t port) : dialogue(channel, &reader) {
        // Without a scanner line the constructor stops here: the reader stays closed and the
        // dialogue unconfigured, so a test must check ready before using the rig.
        ready = scanner.Open() == 1;
        if (!ready)
            return;
        // The target is set before Activate starts the reading, so that even the first barcode has
        // somebody to be announced to.
        reader.SetTargetWindow(&notices);
        reader.OpenDefault(scanner.PortName());
        EXPECT_EQ(reader.Activate(), 1) << "the reader could not open the pseudo-terminal";
        // Device number 7 is the digit that ends the barcode in the expected lines: 4601234567890
        // goes out as 46012345678907 and CR LF.
        dialogue.Configure("127.0.0.1", port, 7);
        dialogue.RefreshScreen();
    }
    // notices is declared after reader and therefore destroyed before it. Closing the reader and
    // clearing its target here keeps it from holding a pointer to a counter that is gone.
    ~CDialogueRig() {
        reader.Close();
        reader.SetTargetWindow(nullptr);
    }

    // Scans barcode and hands it to the dialogue once the reader has announced it.
    void Scan(const std::string& barcode) {
        // Read before the write: a notice that came between the write and a later reading would
        // already be in the starting value, and the loop would wait for one more.
        const int before = notices.count.load();
        ASSERT_EQ(scanner.Write(barcode.data(), static_cast<uint32_t>(barcode.size()), 2000), 1);
        // Polls every 10 ms and ends at the first new notice, or after about five seconds without
        // one.
        for (int waited = 0; waited < 5000 && notices.count.load() == before; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GT(notices.count.load(), before) << "the reader never announced " << barcode;
        // The result 1 means the dialogue took a barcode from the reader; with no barcode waiting
        // it is 0, as NoticeWithoutReaderOrBarcodeChangesNothing checks.
        EXPECT_EQ(dialogue.OnCopyData(), 1);
    }

    // The dialogue keeps its screen in code page 1251, while the expected texts in this source are
    // UTF-8, so the screen is converted before comparing.
    std::string Screen() const {
        return Cp1251ToUtf8({dialogue.ScreenText().Text(), dialogue.ScreenText().Length()});
    }

    CTcpChannel channel;
    CBarcodeReader reader;
    CScannerLine scanner;
    bool ready = false;
    CNoticeCounter notices;
    // Declared last because it is built from channel and reader: both exist before it is
    // constructed and outlive it on destruction.
    COperatorDialogue dialogue;
};

class OperatorDialogue : public ::testing::TestWithParam<DialogueCase> {};

// Each row gets its own collector, reader and dialogue, so no row depends on another. The events
// are played in order and only the final state is compared, together with all the bytes the
// collector received.
TEST_P(OperatorDialogue, FollowsTheStateTable) {
    const DialogueCase& c = GetParam();
    CFakeCollector collector(c.answer);
    const CRefusingPort refusing;
    // A row with nobody listening is aimed at a refusing port. Its collector still runs but is not
    // addressed, so its received bytes must stay empty.
    const uint16_t port = c.listening ? collector.Port() : refusing.Port();
    CDialogueRig rig(port);
    if (!rig.ready)
        GTEST_SKIP() << rig.scanner.Reason();
    ASSERT_EQ(rig.Screen(), kIdle) << "the first screen is the idle banner alone";
    CFixedClock clock;
    rig.dialogue.SetRowHeader(c.rowHeader);
    rig.dialogue.SetClock(&clock);

    int ended = 0;
    for (const Event& event : c.events) {
        // A CANCEL that ends the program has to be the last event of its row.
        ASSERT_EQ(ended, 0) << "an event after the program ended";
        switch (event.kind) {
            case EV_ENTER:
                rig.dialogue.OnEnterKey();
                break;
            case EV_CANCEL:
                // Each CANCEL overwrites the result. In CancelThreeTimesEndsTheProgram the first
                // drops the barcode (0), the second closes the operation (0) and the third ends
                // the program (1).
                ended = rig.dialogue.OnCancelKey();
                break;
            case EV_SCAN:
                rig.Scan(event.barcode);
                break;
            case EV_TYPE:
                rig.dialogue.SetEntryText(event.barcode);
                break;
        }
    }

    // The port is put into the expected text only now, since the collector's port is chosen at run
    // time.
    EXPECT_EQ(rig.Screen(), ExpectedScreen(c, port));
    EXPECT_EQ(rig.dialogue.State(), c.state);
    EXPECT_EQ(ended, c.ended);
    EXPECT_EQ(rig.dialogue.IsEntryVisible(), c.state != TD_IDLE ? 1 : 0);
    const CByteString& held = rig.dialogue.HeldBarcode();
    // Built with the explicit length, so a zero byte inside a barcode would not cut the comparison
    // short.
    EXPECT_EQ(std::string(held.Text(), held.Length()), c.held);
    // The box is enabled and offers the quantity whenever a barcode is held, also in Idle.
    EXPECT_EQ(rig.dialogue.IsEntryEnabled(), c.held.empty() ? 0 : 1);
    // The box holds no more than the quantity's column, and the prompt whole.
    EXPECT_EQ(rig.dialogue.EntryLimit(), c.rowHeader && !c.held.empty() ? 6u : 0u);
    // A row names its own entry text only where the usual rule fails: after a refused empty
    // quantity the barcode is still held, but the box is empty instead of showing 1.
    const std::string entry = c.entry != nullptr ? c.entry
                              : c.held.empty()   ? "ПРОЧИТАЙТЕ ШТРИХКОД"
                                                 : "1";
    EXPECT_EQ(Cp1251ToUtf8(rig.dialogue.EntryText()), entry);
    if (!c.sent.empty()) {
        // The collector reads on its own thread and may lag behind the dialogue. The wait ends
        // once enough bytes are in, and the exact comparison below then also catches surplus bytes
        // that have arrived.
        EXPECT_TRUE(collector.WaitForBytes(c.sent.size()));
    }
    EXPECT_EQ(collector.Received(), c.sent);
    if (c.connections >= 0) {
        EXPECT_TRUE(collector.WaitForConnections(c.connections));
        EXPECT_EQ(collector.Connections(), c.connections);
    }
}

// The row's name becomes part of the test's name, so names must be unique and consist of letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Rows, OperatorDialogue, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The device number is signed in the settings but written as its unsigned sixteen bits: -1 becomes
// 65535 and -25536 becomes 65536 - 25536 = 40000. Without a header the barcode goes out unchanged,
// even with a CR at its end.
TEST(OperatorDialogueLines, RequestLineIsBarcodeBytesDeviceNumberAndCrLf) {
    const struct {
        std::string barcode;
        int16_t device;
        // The binary row passes lengths (3, and 3 + 2 + 2 = 7) to keep its zero byte. Its literal
        // is split after \xFF because a hex escape would otherwise swallow the digits 12.
        std::string line;
    } cases[] = {
        {"4601234567890", 7, "46012345678907\r\n"},
        {"", 0, "0\r\n"},
        {"4601234567890\r", 32767, "4601234567890\r32767\r\n"},
        {std::string("\xC0\x00\xFF", 3), 12,
         std::string("\xC0\x00\xFF"
                     "12\r\n",
                     7)},
        {"9", -1, "965535\r\n"},
        {"9", -25536, "940000\r\n"},
    };
    for (const auto& c : cases) {
        CByteString barcode;
        AppendBytes(barcode, c.barcode);
        CByteString line;
        EXPECT_EQ(COperatorDialogue::BuildRequestLine(barcode, c.device, line), c.line.size());
        EXPECT_EQ(std::string(line.Text(), line.Length()), c.line) << "device " << c.device;
    }
}

// Unlike the line without a header, this form cuts the whole run of CR and LF at the barcode's
// end, in whatever order they come. A barcode of nothing but CR LF leaves just the device number
// after the header.
TEST(OperatorDialogueLines, HeaderedLineIsHeaderBarcodeWithoutLineEndDeviceAndCrLf) {
    const struct {
        std::string barcode;
        int16_t device;
        std::string tail;  // what follows the header
    } cases[] = {
        {"4601234567890", 7, "46012345678907\r\n"},
        {"4601234567890\r", 7, "46012345678907\r\n"},
        {"4601234567890\r\n", 7, "46012345678907\r\n"},
        {"4601234567890\n\r\r", -1, "460123456789065535\r\n"},
        {"46\r01", 0, "46\r010\r\n"},  // only the end is cut
        {"\r\n", 12, "12\r\n"},
        {std::string("\xC0\x00", 2), 3,
         std::string("\xC0\x00"
                     "3\r\n",
                     5)},
    };
    CByteString header;
    // 28 is the sum of the columns: 4 for hhmm, 6 for the quantity, 8 for the date, 4 for the
    // mark, 2 for the seconds and 4 zeros.
    ASSERT_EQ(BuildRowHeader("25", kScanTime, header), 28u);
    for (const auto& c : cases) {
        CByteString barcode;
        AppendBytes(barcode, c.barcode);
        CByteString line;
        // Header() has the time and date of kScanTime written out as text, so changing kScanTime
        // means changing that text too.
        const std::string expected = Header("25") + c.tail;
        EXPECT_EQ(COperatorDialogue::BuildRequestLine(header, barcode, c.device, line),
                  expected.size());
        EXPECT_EQ(std::string(line.Text(), line.Length()), expected);
    }
}

// Out-of-range times must not shift the columns: year 12024 keeps its last four digits, 2024, and
// second 60 passes as it is. A quantity that is empty, longer than six characters or not all
// digits is refused.
TEST(OperatorDialogueLines, RowHeaderTakesOneToSixDigitsAndKeepsItsLength) {
    const struct {
        const char* quantity;
        STerminalTime time;
        const char* header;  // null: refused
    } cases[] = {
        {"25", kScanTime,
         "1403000025"
         "20240303"
         "QDT1"
         "27"
         "0000"},
        {"0",
         {1999, 12, 31, 23, 59, 59},
         "2359000000"
         "19991231"
         "QDT1"
         "59"
         "0000"},
        {"123456",
         {2030, 1, 2, 0, 0, 0},
         "0000123456"
         "20300102"
         "QDT1"
         "00"
         "0000"},
        {"7",
         {12024, 3, 3, 9, 5, 60},
         "0905000007"
         "20240303"
         "QDT1"
         "60"
         "0000"},
        {"7",
         {},
         "0000000007"
         "00000000"
         "QDT1"
         "00"
         "0000"},  // a clock that failed
        {"", kScanTime, nullptr},
        {"1234567", kScanTime, nullptr},
        {"2x", kScanTime, nullptr},
        {"-1", kScanTime, nullptr},
        {" 5", kScanTime, nullptr},
    };
    for (const auto& c : cases) {
        // Starts with old content, to show that a refusal empties the header and a success
        // replaces it instead of appending.
        CByteString header("stale");
        const uint32_t length = BuildRowHeader(c.quantity, c.time, header);
        // The separate check must agree with the builder, accepting exactly the quantities that
        // yield a header.
        EXPECT_EQ(IsQuantityText(c.quantity), c.header != nullptr ? 1 : 0) << c.quantity;
        if (c.header == nullptr) {
            EXPECT_EQ(length, 0u) << c.quantity;
            EXPECT_EQ(header.Length(), 0u);
        } else {
            EXPECT_EQ(length, TD_HEADER_LENGTH);
            EXPECT_EQ(std::string(header.Text(), header.Length()), c.header);
        }
    }
}

// Reads the machine's real clock, so only ranges can be checked. Second 60 is allowed for a leap
// second, and a machine set to a year before 2024 fails here.
TEST(OperatorDialogueLines, SystemClockReadsTheLocalTime) {
    CSystemClock clock;
    STerminalTime now;
    ASSERT_EQ(clock.LocalNow(now), 1);
    EXPECT_GE(now.year, 2024);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.day, 1);
    EXPECT_LE(now.day, 31);
    EXPECT_LE(now.hour, 23);
    EXPECT_LE(now.minute, 59);
    EXPECT_LE(now.second, 60);
}

// Ports above 32767 are the point: taken as a signed sixteen-bit number, 40000 would show as
// -25536.
TEST(OperatorDialogueLines, AddressTextShowsThePortUnsigned) {
    const struct {
        const char* address;
        uint16_t port;
        const char* text;
    } cases[] = {
        {"localhost", 5050, "localhost:5050"},
        {"shop-server", 40000, "shop-server:40000"},
        {"10.0.0.1", 65535, "10.0.0.1:65535"},
        {"0", 0, "0:0"},
    };
    for (const auto& c : cases) {
        CByteString text;
        COperatorDialogue::BuildAddressText(c.address, c.port, text);
        EXPECT_STREQ(text.Text(), c.text);
    }
}

TEST(OperatorDialogueLines, ConnectStatusLineShowsPort40000) {
    CTcpChannel channel;
    COperatorDialogue dialogue(channel, nullptr);
    dialogue.Configure("127.0.0.1", 40000, 0);
    dialogue.OnEnterKey();  // whether or not something listens there, the line names 40000
    const std::string screen(dialogue.ScreenText().Text(), dialogue.ScreenText().Length());
    const std::string tail = " - 127.0.0.1:40000";
    // Needed before the substr below: with a shorter screen the unsigned subtraction would wrap
    // round and substr would throw.
    ASSERT_GE(screen.size(), tail.size());
    EXPECT_EQ(screen.substr(screen.size() - tail.size()), tail);
}

// SERVER_PORT as written is no port: ENTER names it as written and connects nowhere, not
// even to the port its low sixteen bits give (here a collector that listens there).
TEST(OperatorDialogueLines, APortThatIsNoPortIsRefusedAsWrittenAndConnectsNowhere) {
    for (const char* written : {"70000", "81331", "port", "0", "-5050"}) {
        SCOPED_TRACE(written);
        CFakeCollector collector(FC_ANSWER_OK);
        CTcpChannel channel;
        COperatorDialogue dialogue(channel, nullptr);
        dialogue.Configure("127.0.0.1", collector.Port(), 0);
        // Comes after Configure has set a port that really listens, so the refusal has to win over
        // a usable port.
        dialogue.RefusePort(CByteString(written));
        dialogue.OnEnterKey();
        const std::string screen(dialogue.ScreenText().Text(), dialogue.ScreenText().Length());
        const std::string tail = std::string("NET ERR - 127.0.0.1:") + written;
        ASSERT_GE(screen.size(), tail.size());
        EXPECT_EQ(screen.substr(screen.size() - tail.size()), tail);
        EXPECT_EQ(dialogue.IsEntryVisible(), 0) << "the operation opened";
        // An absence can only be watched for a while: each of the five values spends the full 300
        // ms here when the test passes.
        EXPECT_FALSE(collector.WaitForConnections(1, 300)) << "a connection was made";
    }
}

// Ties the stored bytes to the texts the state table compares with. When a banner is reworded,
// both must change together.
TEST(OperatorDialogueLines, StoredTextsDecodeToTheOperatorsRussian) {
    EXPECT_EQ(Cp1251ToUtf8(TD_IDLE_BANNER), kIdle);
    EXPECT_EQ(Cp1251ToUtf8(TD_OPERATION_BANNER), kOpen);
    EXPECT_EQ(Cp1251ToUtf8(TD_QUANTITY_BANNER), kQuantity);
    EXPECT_EQ(Cp1251ToUtf8(TD_SCAN_PROMPT_LINE), kPrompt);
    EXPECT_EQ(Cp1251ToUtf8(TD_REQUEST_DONE), kDone);
    EXPECT_EQ(Cp1251ToUtf8(TD_REQUEST_REJECTED), kRejected);
    EXPECT_EQ(Cp1251ToUtf8(TD_QUANTITY_MISSING_LINE), kQuantityMissing);
}

TEST(OperatorDialogueLines, NoticeWithoutReaderOrBarcodeChangesNothing) {
    CTcpChannel channel;
    COperatorDialogue dialogue(channel, nullptr);
    dialogue.RefreshScreen();
    EXPECT_EQ(dialogue.OnCopyData(), 0);
    EXPECT_EQ(Cp1251ToUtf8(dialogue.ScreenText().Text()), kIdle);

    CBarcodeReader closedReader;  // never opened: no barcode can wait
    COperatorDialogue withReader(channel, &closedReader);
    withReader.RefreshScreen();
    EXPECT_EQ(withReader.OnCopyData(), 0);
    EXPECT_EQ(withReader.HeldBarcode().Length(), 0u);
}

// Records what the dialogue asks of its reader, in order.
class CRecordingSource : public CBarcodeSource {
  public:
    // Note returns nothing, so the comma operator records the call first and then yields the
    // method's result.
    int Deactivate() override { return Note("Deactivate"), 0; }
    int Activate() override { return Note("Activate"), 1; }
    int Close() override { return Note("Close"), 1; }
    // The path is recorded with the call, which lets the test see that SERIAL_PORT from the
    // settings reached the reader.
    int OpenDefault(const CByteString& devicePath) override {
        return Note("OpenDefault " + std::string(devicePath.Text())), 1;
    }
    // This query and TakeBarcode are not recorded, so the expected lists hold only the calls that
    // start and stop the reader.
    int HasBarcode() override { return 0; }
    int TakeBarcode(CByteString& barcode) override { return barcode.Clear(), 0; }
    int SetTargetWindow(IBarcodeTarget* target) override {
        return Note(target != nullptr ? "SetTargetWindow" : "SetTargetWindow null"), 1;
    }
    std::vector<std::string> calls;

  private:
    void Note(const std::string& call) { calls.push_back(call); }
};

TEST(OperatorDialogueStartStop, SettingsComeFirstThenTheReaderIsAimedOpenedAndLetRead) {
    CFakeCollector collector(FC_ANSWER_OK);
    CTestFolder folder;
    // The port is the running collector's, so the later ENTER can open an operation only if Start
    // really applied these settings.
    folder.WriteSettings("SERVER_IP=127.0.0.1\r\nSERVER_PORT=" + std::to_string(collector.Port()) +
                         "\r\nDEVICE_ID=7\r\nSERIAL_PORT=/dev/scanner\r\n");
    CModulePath::SetFolderOverride(folder.Path().c_str());
    CTcpChannel channel;
    CRecordingSource reader;
    CNoticeCounter target;
    COperatorDialogue dialogue(channel, &reader);
    EXPECT_EQ(dialogue.Start(&target), 1);
    // The override is set through the class, not an object, so it would outlast this test; it is
    // lifted as soon as Start has read the file.
    CModulePath::SetFolderOverride(nullptr);

    EXPECT_STREQ(dialogue.ServerAddress().Text(), "127.0.0.1");
    EXPECT_EQ(dialogue.ServerPort(), collector.Port());
    EXPECT_EQ(dialogue.DeviceId(), 7);
    dialogue.OnEnterKey();
    ASSERT_EQ(dialogue.State(), TD_OPERATION_OPEN) << "connected to the settings' collector";
    const std::vector<std::string> started = {"SetTargetWindow", "OpenDefault /dev/scanner",
                                              "Activate"};
    EXPECT_EQ(reader.calls, started);

    // The reader is closed before its target is let go, so no notice can reach a window
    // that is going; the channel follows.
    reader.calls.clear();
    dialogue.Stop();
    const std::vector<std::string> stopped = {"Close", "SetTargetWindow null"};
    EXPECT_EQ(reader.calls, stopped);
    // Stop closes the connection but leaves the channel its socket object, which is why it can
    // still be asked whether it is open.
    ASSERT_NE(channel.GetSocket(), nullptr);
    EXPECT_EQ(channel.GetSocket()->IsOpen(), 0) << "the connection ends with the terminal";
}

// The folder holds no settings file, so Start still succeeds and the address and port are the
// defaults, localhost and 5050.
TEST(OperatorDialogueStartStop, WithoutAReaderOnlyTheSettingsAndTheChannelAreTouched) {
    CTestFolder folder;
    CModulePath::SetFolderOverride(folder.Path().c_str());
    CTcpChannel channel;
    COperatorDialogue dialogue(channel, nullptr);
    EXPECT_EQ(dialogue.Start(nullptr), 1);
    CModulePath::SetFolderOverride(nullptr);
    EXPECT_STREQ(dialogue.ServerAddress().Text(), "localhost");
    EXPECT_EQ(dialogue.ServerPort(), 5050);
    dialogue.Stop();
    // The second call meets a dialogue that is already stopped and has no reader; Stop has to bear
    // being repeated.
    dialogue.Stop();
}

}  // namespace
