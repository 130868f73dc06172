// The terminal's window on the offscreen platform: the state table played with the keys,
// the key filter's rules, the window's make-up, and start-up from the settings file. Real
// parts: a collector on 127.0.0.1, the reader on a pseudo-terminal named by SERIAL_PORT,
// and a temporary folder standing as the executable's folder.
#include "terminal/qt/terminal_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

#include "dialogue_cases.h"
#include "fake_collector.h"
#include "foundation/cp1251.h"
#include "foundation/message_report.h"
#include "foundation/module_path.h"
#include "foundation/pseudo_terminal.h"
#include "foundation/qt/dialog_units.h"
#include "foundation/tcp_socket.h"
#include "terminal/core/barcode_reader.h"
#include "tests/support/test_port.h"

namespace {

using namespace dialogue_cases;

// Records the message boxes instead of showing them.
class CBoxRecorder : public IMessageReporter {
  public:
    // SetMessageReporter hands back the reporter that was in place, and the destructor puts it
    // back. Nested recorders must therefore go in the reverse order of their making.
    CBoxRecorder() : before_(SetMessageReporter(this)) {}
    ~CBoxRecorder() override { SetMessageReporter(before_); }
    // Answering OK at once lets the caller go on as if the operator had closed the box. text must
    // not be null, since a string is built from it; there is no lock, so boxes must come from the
    // thread that reads texts.
    int ShowMessage(const char* text, const char*, int) override {
        texts.emplace_back(text);
        return MR_OK;
    }
    std::vector<std::string> texts;

  private:
    IMessageReporter* before_;
};

// One terminal as the program starts it, in a folder of its own whose settings name the
// collector's port and the pseudo-terminal as the scanner.
class CTerminalRig {
  public:
    // settings: the file's content; "{port}" and "{tty}" are filled in. Null: no file.
    CTerminalRig(uint16_t port, const char* settings) {
        // The override has to stand before the dialog starts up, because start-up looks for the
        // settings file in this folder.
        CModulePath::SetFolderOverride(folder.Path().c_str());
        // Opened before the settings are written, since the path of its serial side goes into
        // them. EXPECT and not ASSERT: a fatal assertion returns from its function, which a
        // constructor does not allow.
        EXPECT_EQ(scanner.Open(), 1);
        if (settings != nullptr) {
            std::string text = settings;
            Fill(text, "{port}", std::to_string(port));
            Fill(text, "{tty}", scanner.SerialPath().Text());
            folder.WriteSettings(text);
        }
        // The dialog works on the rig's own channel and reader, so both must outlive it.
        dialog = std::make_unique<CTerminalDlg>(channel, reader);
        dialog->OnInitDialog();
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        dialog->activateWindow();
        // Key tests send to the focus widget when there is one; activation may not come.
        (void)QTest::qWaitForWindowActive(dialog.get(), 2000);
    }
    ~CTerminalRig() {
        // The dialog goes while the folder override, the channel and the reader are still there.
        // Left to the member's own destruction, it would go after the override had been taken
        // back.
        dialog.reset();
        CModulePath::SetFolderOverride(nullptr);
    }

    // The widgets are looked up by object name. A renamed widget gives null here, and the tests
    // use the result without a check.
    QLabel* Screen() const { return dialog->findChild<QLabel*>("m_screen"); }
    QLineEdit* Entry() const { return dialog->findChild<QLineEdit*>("m_entryBox"); }
    QWidget* KeyTarget() const {
        QWidget* focus = QApplication::focusWidget();
        return focus != nullptr ? focus : dialog.get();
    }
    void Key(Qt::Key key, bool autoRepeat = false) {
        // sendEvent returns after the key has been handled, so a test can look at the dialogue
        // right away. autoRepeat marks the press as one from a key held down.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(KeyTarget(), &press);
    }
    // A key as the X server sends it: Qt's key with the key symbol behind it.
    void XKey(Qt::Key key, quint32 keysym, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The three numbers are the native scan code, the native key and the native modifiers. The
        // key symbol goes in the middle one, where the key filter can tell apart keys that Qt
        // gives the same name.
        QKeyEvent press(QEvent::KeyPress, key, modifiers, 0, keysym, 0);
        QApplication::sendEvent(KeyTarget(), &press);
    }
    std::string ScreenBytesDecoded() const {
        // The dialog keeps its screen as CP1251 bytes; they are turned into UTF-8 to compare with
        // the literals of the tests.
        const CByteString& bytes = dialog->ScreenBytes();
        return Cp1251ToUtf8({bytes.Text(), bytes.Length()});
    }
    // Scans barcode and waits (bounded) until the screen shows it.
    void Scan(const std::string& barcode) {
        // A failed ASSERT leaves this method but not the test that called it, so the test's later
        // checks still run.
        ASSERT_EQ(scanner.Write(barcode.data(), static_cast<uint32_t>(barcode.size()), 2000), 1);
        const std::string shown = "SH:" + barcode;
        // The wait runs the event loop, without which the reader's notice would not reach the
        // dialog. For barcode 123 the screen must end with SH:123; the length is compared first so
        // that the subtraction cannot wrap on a short screen.
        const bool arrived = QTest::qWaitFor(
            [&] {
                const std::string screen = ScreenBytesDecoded();
                return screen.size() >= shown.size() &&
                       screen.compare(screen.size() - shown.size(), shown.size(), shown) == 0;
            },
            5000);
        ASSERT_TRUE(arrived) << "the screen never showed " << barcode;
    }
    // Replaces the entry box's text as the operator does: all of it selected, then the
    // digits typed, or Backspace for none.
    void Type(const std::string& text) {
        // With everything selected, the first key replaces the old text. Typing an empty string
        // would send no key and leave that text standing, hence Backspace.
        Entry()->selectAll();
        if (text.empty())
            QTest::keyClick(Entry(), Qt::Key_Backspace);
        else
            QTest::keyClicks(Entry(), QString::fromStdString(text));
    }
    // A dialog's result is Rejected from the start, so it proves nothing alone; being hidden as
    // well is what marks the end of the program.
    bool Ended() const { return dialog->isHidden() && dialog->result() == QDialog::Rejected; }

    // The order of these members matters: the dialog comes last because it is built on the channel
    // and the reader, and members are destroyed in reverse order.
    CTestFolder folder;
    CPseudoTerminal scanner;
    CTcpChannel channel;
    CBarcodeReader reader;
    std::unique_ptr<CTerminalDlg> dialog;

  private:
    static void Fill(std::string& text, const std::string& mark, const std::string& value) {
        // Each round searches from the start again until no mark is left, so value must not
        // contain mark or the loop would not end.
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
            text.replace(at, mark.size(), value);
        }
    }
};

const char* const kSettings =
    "SERVER_IP=127.0.0.1\r\nSERVER_PORT={port}\r\nDEVICE_ID=7\r\nSERIAL_PORT={tty}\r\n";

const char* const kHeaderSettings =
    "SERVER_IP=127.0.0.1\r\nSERVER_PORT={port}\r\nDEVICE_ID=7\r\nSERIAL_PORT={tty}\r\n"
    "ROW_HEADER=1\r\n";

// The dialogue's screen separates lines with CR LF while the label holds a bare LF: "A\r\nB" is
// shown as "A\nB".
QString Shown(const std::string& screen) {
    QString text = QString::fromStdString(screen);
    text.replace("\r\n", "\n");
    return text;
}

class TerminalWindow : public ::testing::TestWithParam<DialogueCase> {};

// Every row of the state table, with Return for ENTER and Escape for CANCEL.
TEST_P(TerminalWindow, PlaysTheStateTableWithTheKeys) {
    const DialogueCase& c = GetParam();
    // The collector runs even in rows where the connection is refused, so that the last check can
    // compare what it received in those rows too.
    CFakeCollector collector(c.answer);
    const CRefusingPort refusing;
    const uint16_t port = c.listening ? collector.Port() : refusing.Port();
    CTerminalRig rig(port, c.rowHeader ? kHeaderSettings : kSettings);
    ASSERT_EQ(rig.Screen()->text(), Shown(kIdle));
    // The fixed clock goes in before the first event, so whatever the dialogue takes from its
    // clock is the same in each run.
    CFixedClock clock;
    rig.dialog->Dialogue().SetClock(&clock);

    for (const Event& event : c.events) {
        // An event left over after the end is a mistake in the table's row, so the test stops
        // instead of sending keys to a hidden window.
        ASSERT_FALSE(rig.Ended()) << "an event after the program ended";
        switch (event.kind) {
            case EV_ENTER:
                rig.Key(Qt::Key_Return);
                break;
            case EV_CANCEL:
                rig.Key(Qt::Key_Escape);
                break;
            case EV_SCAN:
                rig.Scan(event.barcode);
                break;
            // For this kind of event the barcode field carries the text to type, and empty text
            // clears the box.
            case EV_TYPE:
                rig.Type(event.barcode);
                break;
        }
    }

    EXPECT_EQ(rig.Ended(), c.ended == 1);
    // Once the program has ended there is no screen or entry box to compare, so such a row checks
    // the ending alone.
    if (c.ended)
        return;
    const std::string screen = ExpectedScreen(c, port);
    // The bytes show that the dialogue composed the right screen; the label's text, checked next,
    // shows that the window was brought up to date with it.
    EXPECT_EQ(rig.ScreenBytesDecoded(), screen);
    EXPECT_EQ(rig.Screen()->text(), Shown(screen));
    QLineEdit* entry = rig.Entry();
    EXPECT_EQ(entry->isHidden(), c.state == TD_IDLE);
    // The box takes input while a barcode is held. Without one it is disabled and serves to show
    // the prompt.
    EXPECT_EQ(entry->isEnabled(), !c.held.empty());
    // A row that names its own entry text wins. Otherwise the box shows the prompt when no barcode
    // is held, and the offered quantity 1 when one is.
    const QString expectedEntry = c.entry != nullptr ? QString::fromUtf8(c.entry)
                                  : c.held.empty() ? QString("ПРОЧИТАЙТЕ ШТРИХКОД")
                                                   : QString("1");
    EXPECT_EQ(entry->text(), expectedEntry);
    // The selection is checked for an untouched quantity; a row with its own entry text is left
    // out, as typing ends the selection.
    if (!c.held.empty() && c.state != TD_IDLE && c.entry == nullptr) {
        EXPECT_EQ(entry->selectedText(), QString("1")) << "typing must replace the quantity";
    }
    // The bytes travel through a socket and may arrive after the key has been handled, so the
    // comparison waits for their number first.
    if (!c.sent.empty()) {
        EXPECT_TRUE(collector.WaitForBytes(c.sent.size()));
    }
    EXPECT_EQ(collector.Received(), c.sent);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, TerminalWindow, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// How each kind of input reaches the dialogue, starting from an open operation.
struct InputCase {
    const char* name;
    bool scanFirst;  // start in quantity entry instead
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*input)(CTerminalRig&);
    // Compared when ended is false; in a row that ends the program this value is not looked at.
    TdState state;
    bool ended;
};

// The key symbols as the X server sends them (Qt's keys for them as seen on X11).
constexpr quint32 kXkClear = 0xFF0B;    // Qt::Key_Delete
constexpr quint32 kXkKpBegin = 0xFF9D;  // the keypad's 5 without NumLock: Qt::Key_Clear
constexpr quint32 kXkDelete = 0xFFFF;   // Qt::Key_Delete

// Qt reports both the Clear symbol and the real Delete key as Key_Delete. The rows with key
// symbols pin down that Clear acts as CANCEL while Delete stays an editing key, which the key
// filter can tell from the symbol alone.
const InputCase kInputs[] = {
    {"ClearKeyClosesTheOperation", false, [](CTerminalRig& r) { r.Key(Qt::Key_Clear); }, TD_IDLE,
     false},
    {"ClearKeySymbolCancelsTheQuantity", true,
     [](CTerminalRig& r) { r.XKey(Qt::Key_Delete, kXkClear); }, TD_OPERATION_OPEN, false},
    {"ClearKeySymbolInIdleEndsTheProgram", false,
     [](CTerminalRig& r) {
         // Escape closes the open operation first, so that the Clear key meets the idle state,
         // where CANCEL ends the program.
         r.Key(Qt::Key_Escape);
         r.XKey(Qt::Key_Delete, kXkClear);
     },
     TD_IDLE, true},
    {"KeypadFiveWithoutNumLockCancelsTheQuantity", true,
     [](CTerminalRig& r) { r.XKey(Qt::Key_Clear, kXkKpBegin, Qt::KeypadModifier); },
     TD_OPERATION_OPEN, false},
    {"DeleteKeyOnlyEditsTheQuantity", true,
     [](CTerminalRig& r) { r.XKey(Qt::Key_Delete, kXkDelete); }, TD_QUANTITY_ENTRY, false},
    {"KeypadEnterAsksForAScan", false, [](CTerminalRig& r) { r.Key(Qt::Key_Enter); },
     TD_OPERATION_OPEN, false},
    {"EscapeThroughTheWindowActsOnce", false,
     [](CTerminalRig& r) { QTest::keyClick(r.dialog->windowHandle(), Qt::Key_Escape); }, TD_IDLE,
     false},
    {"ReturnInsideTheEntryBoxSends", true,
     [](CTerminalRig& r) { QTest::keyClick(r.Entry(), Qt::Key_Return); }, TD_OPERATION_OPEN, false},
    {"HeldEscapeRepeatsWithEveryKeyDown", true,
     [](CTerminalRig& r) {
         // Three presses walk down three levels: from the quantity to the open operation, from
         // there to idle, and from idle to the end. A filter that dropped repeats would stop at
         // the open operation.
         r.Key(Qt::Key_Escape);
         r.Key(Qt::Key_Escape, true);
         r.Key(Qt::Key_Escape, true);
     },
     TD_IDLE, true},
    {"CancelButtonClosesTheOperation", false,
     [](CTerminalRig& r) {
         QTest::mouseClick(r.dialog->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
     },
     TD_IDLE, false},
    {"EnterButtonSends", true,
     [](CTerminalRig& r) {
         QTest::mouseClick(r.dialog->findChild<QPushButton*>("enterButton"), Qt::LeftButton);
     },
     TD_OPERATION_OPEN, false},
    {"DigitsGoIntoTheEntryBox", true, [](CTerminalRig& r) { QTest::keyClicks(r.Entry(), "25"); },
     TD_QUANTITY_ENTRY, false},
};

// GoogleTest finds this by argument-dependent lookup and prints the name in a failure instead of
// the struct's bytes. It must stay in the namespace of InputCase.
void PrintTo(const InputCase& c, std::ostream* out) {
    *out << c.name;
}

class TerminalInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(TerminalInput, ReachesTheDialogueOnce) {
    const InputCase& c = GetParam();
    CFakeCollector collector(FC_ANSWER_OK);
    CTerminalRig rig(collector.Port(), kSettings);
    // Return opens an operation from idle, the common start of the rows; a scan then leads on to
    // quantity entry where the row asks for it.
    rig.Key(Qt::Key_Return);
    ASSERT_EQ(rig.dialog->Dialogue().State(), TD_OPERATION_OPEN);
    if (c.scanFirst)
        rig.Scan(kCode);

    // An input handled twice shows up as a wrong state: a single Escape from the open operation
    // must stop at idle, while a second one would end the program.
    c.input(rig);

    EXPECT_EQ(rig.Ended(), c.ended);
    if (!c.ended) {
        EXPECT_EQ(rig.dialog->Dialogue().State(), c.state);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, TerminalInput, ::testing::ValuesIn(kInputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalInputText, DigitsReplaceTheOfferedQuantity) {
    CFakeCollector collector(FC_ANSWER_OK);
    CTerminalRig rig(collector.Port(), kSettings);
    rig.Key(Qt::Key_Return);
    rig.Scan(kCode);
    // The offered 1 is selected, so the 2 replaces it; the x is refused and the 5 is appended,
    // which gives 25.
    QTest::keyClicks(rig.Entry(), "2x5");
    EXPECT_EQ(rig.Entry()->text(), QString("25"));
}

// With the row header the box takes as many digits as the quantity's column holds; the
// seventh cannot be typed, and the six typed are what is sent. Without it the box is as
// long as ever.
TEST(TerminalInputText, WithTheRowHeaderTheBoxTakesSixDigits) {
    // Each round builds its own collector and window, so nothing typed or sent in the first can
    // count in the second.
    for (const bool header : {true, false}) {
        CFakeCollector collector(FC_ANSWER_OK);
        CTerminalRig rig(collector.Port(), header ? kHeaderSettings : kSettings);
        CFixedClock clock;
        rig.dialog->Dialogue().SetClock(&clock);
        rig.Key(Qt::Key_Return);
        rig.Scan(kCode);
        rig.Type("12345678");
        EXPECT_EQ(rig.Entry()->text(), QString(header ? "123456" : "12345678"));
        rig.Key(Qt::Key_Return);
        // With the header the bytes begin with the six digits' header and kLine follows; without
        // it kLine is expected alone.
        const std::string sent = header ? Header("123456") + kLine : kLine;
        EXPECT_TRUE(collector.WaitForBytes(sent.size()));
        EXPECT_EQ(collector.Received(), sent);
    }
}

TEST(TerminalWindowLook, IsAFramelessTealWindowLaidOutInDialogUnits) {
    // The tests of the window's look need no collector, so the settings name a port that refuses.
    const CRefusingPort refusing;
    CTerminalRig rig(refusing.Port(), kSettings);
    CTerminalDlg& dialog = *rig.dialog;
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    // The type bits are compared as a whole: Qt::Dialog contains the bit of Qt::Window, so a test
    // of that bit alone would also pass for a dialog.
    EXPECT_EQ(dialog.windowFlags() & Qt::WindowType_Mask, Qt::Window) << "a taskbar entry";
    EXPECT_EQ(dialog.pos(), QPoint(0, 0));

    // QFontInfo tells which font is really in use, not which was asked for, so a machine without
    // this font fails here and not in the sizes below.
    const QFontInfo font(dialog.font());
    EXPECT_EQ(font.family(), QString("DejaVu Sans Mono"));
    EXPECT_EQ(font.pointSize(), 10);
    EXPECT_TRUE(font.fixedPitch());

    // The expected pixels are worked out from the dialog's own font, so the layout is checked in
    // dialog units whatever the font's size in pixels.
    const CDialogUnits units(dialog.font());
    EXPECT_EQ(dialog.size(), units.ToPixels(122, 140));
    EXPECT_EQ(rig.Screen()->geometry(), units.ToPixels(2, 3, 118, 80));
    EXPECT_EQ(rig.Entry()->geometry(), units.ToPixels(2, 84, 118, 14));
    EXPECT_GE(rig.Screen()->height(), 10 * QFontMetrics(dialog.font()).height() - 1)
        << "room for ten lines";

    auto* enter = dialog.findChild<QPushButton*>("enterButton");
    auto* cancel = dialog.findChild<QPushButton*>("cancelButton");
    EXPECT_EQ(enter->text(), QString("ВВОД\n(ENTER)"));
    EXPECT_EQ(cancel->text(), QString("ОТМЕНА\n(ESC)"));
    EXPECT_EQ(enter->geometry(), units.ToPixels(2, 99, 55, 27));
    EXPECT_EQ(cancel->geometry(), units.ToPixels(64, 99, 55, 27));
    // A default or auto-default button in a dialog is pressed by Return on its own, which could
    // make one key act through the button as well as through the key filter.
    EXPECT_FALSE(enter->isDefault() || enter->autoDefault() || cancel->isDefault() ||
                 cancel->autoDefault());

    QLineEdit* entry = rig.Entry();
    EXPECT_TRUE(entry->isHidden());
    EXPECT_FALSE(entry->hasFrame());
    EXPECT_EQ(entry->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    // The pixel at 1,1 lies in the margin, as the screen label begins two units in and three down,
    // so it shows the window's own background.
    const QImage image = dialog.grab().toImage();
    EXPECT_EQ(image.pixelColor(1, 1), QColor(0, 100, 100));
}

// Ten full lines of glyphs that reach up and down as far as the font's letters do: all that
// they draw lies inside the screen. The same screen made taller shows nothing more
// within the screen's own height, and nothing below it.
TEST(TerminalWindowLook, TheScreenHoldsTenWholeLines) {
    const CRefusingPort refusing;
    CTerminalRig rig(refusing.Port(), kSettings);
    QLabel* screen = rig.Screen();
    QStringList lines;
    for (int i = 0; i < 10; ++i)
        lines << QStringLiteral("ЙЁgjpqy|_%1").arg(i);
    screen->setText(lines.join('\n'));
    const QImage fits = screen->grab().toImage();
    const QColor paper = fits.pixelColor(fits.width() - 1, 0);  // no text reaches there
    // Doubling the height uncovers whatever the label's lower edge had cut off; the first picture
    // has to be taken before this.
    screen->resize(screen->width(), screen->height() * 2);
    const QImage tall = screen->grab().toImage();
    // Ends up as the lowest row with a pixel that is not paper. It stays -1 when nothing was
    // drawn, which the first check below catches.
    int lastInk = -1;
    for (int y = 0; y < tall.height(); ++y) {
        for (int x = 0; x < tall.width(); ++x) {
            if (tall.pixelColor(x, y) != paper) {
                lastInk = y;
                break;
            }
        }
    }
    EXPECT_GT(lastInk, fits.height() * 8 / 10) << "the tenth line is drawn";
    EXPECT_LT(lastInk, fits.height()) << "the tenth line reaches below the screen";
    // Equal pictures also prove that the text keeps its place at the top when the label grows;
    // without that, the lowest row would say nothing about the normal size.
    EXPECT_EQ(tall.copy(0, 0, fits.width(), fits.height()), fits);
}

TEST(TerminalStartUp, ReadsTheHandEditedSettingsFile) {
    CTerminalRig rig(0,
                     ";terminal 2\r\nSERVER_IP=localhost\r\nSERVER_PORT = 6000\r\n"
                     "just a note\r\n\r\nDEVICE_ID=7;shelf 3\r\n");
    EXPECT_STREQ(rig.dialog->Dialogue().ServerAddress().Text(), "localhost");
    // The line with spaces around the equals sign does not count as the setting, so the port is
    // 5050 and not 6000.
    EXPECT_EQ(rig.dialog->Dialogue().ServerPort(), 5050);
    // The number ends at the semicolon, and the note after it stays in the file.
    EXPECT_EQ(rig.dialog->Dialogue().DeviceId(), 7);
    // Start-up writes the file back: the comment and the unread port line stay, the line without
    // an equals sign and the blank line go, and the port in use is added at the end.
    EXPECT_EQ(rig.folder.ReadSettings(),
              ";terminal 2\r\nSERVER_IP=localhost\r\nSERVER_PORT = 6000\r\n"
              "DEVICE_ID=7;shelf 3\r\nSERVER_PORT=5050\r\n");
}

TEST(TerminalStartUp, ShowsPort40000InTheStatusLine) {
    // 40000 does not fit a signed 16-bit number, where it would turn into -25536; the port must
    // stay unsigned all the way to the screen.
    CTerminalRig rig(40000, "SERVER_IP=127.0.0.1\r\nSERVER_PORT={port}\r\n");
    rig.Key(Qt::Key_Return);  // connected or not, the status line names the port
    EXPECT_TRUE(rig.Screen()->text().endsWith(" - 127.0.0.1:40000")) << rig.ScreenBytesDecoded();
}

TEST(TerminalStartUp, SerialPortThatCannotOpenShowsTheBoxAndTheTerminalGoesOn) {
    // The recorder must be in place before the rig, whose constructor runs the start-up that opens
    // the serial port and shows the box.
    CBoxRecorder boxes;
    CFakeCollector collector(FC_ANSWER_OK);
    CTerminalRig rig(collector.Port(),
                     "SERVER_IP=127.0.0.1\r\nSERVER_PORT={port}\r\n"
                     "SERIAL_PORT=/nonexistent/tarvex-tty\r\n");
    ASSERT_EQ(boxes.texts.size(), 1u);
    // Searching backwards from position 0 can match at the very start alone, so this tests the
    // prefix and leaves the system's own error text open.
    EXPECT_EQ(boxes.texts[0].rfind("SERIAL: Failed to open up the comms port - ", 0), 0u)
        << boxes.texts[0];
    rig.Key(Qt::Key_Return);
    EXPECT_EQ(rig.dialog->Dialogue().State(), TD_OPERATION_OPEN);
}

TEST(TerminalProgram, WithoutADisplaySaysSoInOneLine) {
    CTestFolder folder;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // main sets QT_QPA_PLATFORM for this process and a child inherits it. With it left in, the
    // program would start on the offscreen platform and not miss the display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    program.setProcessEnvironment(env);
    program.start(TERMINAL_PROGRAM, {});
    // The exit status and code mean nothing while the program is still running, so a time-out
    // stops the test here.
    ASSERT_TRUE(program.waitForFinished(20000));
    // Qt aborts a program whose platform cannot be loaded. A normal exit with code 1 shows that
    // the program noticed the lack of a display before that.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    // Trimming takes off the closing line break, so a single line of output contains none.
    const QString error = QString::fromUtf8(program.readAllStandardError()).trimmed();
    EXPECT_TRUE(error.startsWith("terminal:")) << error.toStdString();
    EXPECT_EQ(error.count('\n'), 0) << error.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    // QApplication picks its platform while it is constructed, so the variable must be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets need a living QApplication, so it is made before the tests run and serves them in
    // turn.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
