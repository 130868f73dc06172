// The shared Qt helpers: dialog units, the message-box reporter (real boxes, answered
// through the seam) and the display check.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/qt/dialog_units.h"
#include "foundation/qt/display_check.h"
#include "foundation/qt/qt_message_reporter.h"
#include "qt_test_main.h"

namespace {

// Each row pairs a total letter advance with the horizontal base unit expected from it. The rows
// sit on both sides of the rounding steps: 337 / 26 is 12, and (12 + 1) / 2 gives 6, while 338 /
// 26 is 13, and (13 + 1) / 2 gives 7. An advance of 0 would give 0 by that formula, yet the row
// expects 1, so a base unit has a floor of 1.
struct SBaseCase {
    int letterAdvance;
    int baseX;
};

// (advance / 26 + 1) / 2 in integers: the rounding of the average to a whole unit.
const SBaseCase kBaseCases[] = {
    {0, 1}, {26, 1}, {311, 6}, {312, 6}, {337, 6}, {338, 7}, {364, 7}, {390, 8},
};

// One du value is scaled along both axes: x is du * baseX / 4 and y is du * baseY / 8. With base 6
// by 13, du 41 gives 61.5 and 66.625, hence 62 and 67.
struct SScaleCase {
    int baseX, baseY;
    int du;
    int x, y;
};

const SScaleCase kScaleCases[] = {
    {6, 13, 151, 227, 245},                       // 226.5 rounds up
    {6, 13, 41, 62, 67},                          // 61.5 and 66.625
    {7, 13, 151, 264, 245},                       // 264.25
    {6, 13, 3, 5, 5},                             // 4.5 and 4.875
    {6, 13, 0, 0, 0},       {6, 13, -3, -5, -5},  // halves round away from zero
    {8, 16, 4, 8, 8},                             // exact
};

}  // namespace

TEST(DialogUnits, HorizontalBaseIsTheRoundedAverageOfTheLetters) {
    for (const SBaseCase& c : kBaseCases) {
        EXPECT_EQ(CDialogUnits::BaseXFromLetterAdvance(c.letterAdvance), c.baseX)
            << "advance " << c.letterAdvance;
    }
}

TEST(DialogUnits, UnitsBecomePixelsRoundedHalfAwayFromZero) {
    for (const SScaleCase& c : kScaleCases) {
        const CDialogUnits units(c.baseX, c.baseY);
        EXPECT_EQ(units.ToPixelsX(c.du), c.x) << c.baseX << " x " << c.du;
        EXPECT_EQ(units.ToPixelsY(c.du), c.y) << c.baseY << " y " << c.du;
    }
    const CDialogUnits units(6, 13);
    // Position and size are each scaled on their own: 88.5, 27.625, 127.5 and 27.625 become 89,
    // 28, 128 and 28. Rounding the right edge instead, 144 units or 216 pixels, would give a width
    // of 127.
    EXPECT_EQ(units.ToPixels(59, 17, 85, 17), QRect(89, 28, 128, 28));
}

TEST(DialogUnits, AFontGivesBaseUnitsThatGrowWithItsSize) {
    const CDialogUnits small(DialogFont(8));
    const CDialogUnits large(DialogFont(16));
    EXPECT_GE(small.BaseX(), 1);
    EXPECT_GE(small.BaseY(), 1);
    EXPECT_GT(large.BaseX(), small.BaseX());
    EXPECT_GT(large.BaseY(), small.BaseY());
    // Zero and negative base units are both raised to 1.
    const CDialogUnits degenerate(0, -4);
    EXPECT_EQ(degenerate.BaseX(), 1);
    EXPECT_EQ(degenerate.BaseY(), 1);
}

namespace {

// Presses one of the box's buttons (or closes it) and remembers what the box showed.
class CClickingAnswerer : public IMessageBoxAnswerer {
  public:
    QMessageBox::StandardButton press = QMessageBox::Ok;  // NoButton: Escape
    std::string text, title;
    int buttonCount = 0;
    std::atomic<bool> onGuiThread{false};

    // Runs while the box is open and copies what it shows before pressing anything, since the
    // press ends the box.
    void Answer(QMessageBox& box) override {
        text = box.text().toStdString();
        title = box.windowTitle().toStdString();
        buttonCount = static_cast<int>(box.buttons().size());
        onGuiThread = QThread::currentThread() == qApp->thread();
        // Escape goes in as a key event, so the box itself has to work out which button it stands
        // for.
        if (press == QMessageBox::NoButton) {
            QTest::keyClick(&box, Qt::Key_Escape);
        } else {
            // The button must be one the box offers, because button() returns null for any other.
            box.button(press)->click();
        }
    }
};

struct SBoxCase {
    const char* name;
    int buttons;
    QMessageBox::StandardButton press;
    int answer;
    int buttonCount;
};

const SBoxCase kBoxCases[] = {
    {"OK on an OK box", MB_OK_ONLY, QMessageBox::Ok, MR_OK, 1},
    {"Escape on an OK box is OK", MB_OK_ONLY, QMessageBox::NoButton, MR_OK, 1},
    {"OK on an OK-Cancel box", MB_OK_CANCEL, QMessageBox::Ok, MR_OK, 2},
    {"Cancel on an OK-Cancel box", MB_OK_CANCEL, QMessageBox::Cancel, MR_CANCEL, 2},
    {"Escape on an OK-Cancel box is Cancel", MB_OK_CANCEL, QMessageBox::NoButton, MR_CANCEL, 2},
};

class CReporterTest : public ::testing::Test {
  protected:
    // The answerer is set for the whole class, not for one reporter, so TearDown must clear it
    // before answerer_ is destroyed with the fixture.
    void SetUp() override { CQtMessageReporter::SetAnswerer(&answerer_); }
    void TearDown() override { CQtMessageReporter::SetAnswerer(nullptr); }

    CClickingAnswerer answerer_;
    CQtMessageReporter reporter_;
};

}  // namespace

TEST_F(CReporterTest, BoxesOfferTheirButtonsAndGiveThePressedOne) {
    // One answerer serves all the rows. Each box overwrites its text, title and button count, so
    // the checks see the latest box.
    for (const SBoxCase& c : kBoxCases) {
        SCOPED_TRACE(c.name);
        answerer_.press = c.press;
        EXPECT_EQ(reporter_.ShowMessage("ERROR OPEN DB", "ERROR", c.buttons), c.answer);
        EXPECT_EQ(answerer_.text, "ERROR OPEN DB");
        EXPECT_EQ(answerer_.title, "ERROR");
        EXPECT_EQ(answerer_.buttonCount, c.buttonCount);
    }
}

TEST_F(CReporterTest, ABoxWithoutACaptionOfItsOwnIsCaptionedError) {
    // The cast gives both list elements the type const char*; a bare nullptr beside a string
    // literal would leave the list's type undeducible.
    for (const char* caption : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(reporter_.ShowMessage("SERIAL: Err Set Param - ", caption, MB_OK_ONLY), MR_OK);
        EXPECT_EQ(answerer_.title, "Error");
    }
}

TEST_F(CReporterTest, SingleByteTextsAreShownAsTheirLetters) {
    // "ОШИБКА" in Windows-1251.
    EXPECT_EQ(reporter_.ShowMessage("\xCE\xD8\xC8\xC1\xCA\xC0", "SERIAL", MB_OK_ONLY), MR_OK);
    EXPECT_EQ(answerer_.text, "ОШИБКА");
}

TEST_F(CReporterTest, AWorkerThreadsBoxRunsOnTheGuiThreadAndItWaitsForTheAnswer) {
    answerer_.press = QMessageBox::Cancel;
    std::atomic<int> answer{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        answer = reporter_.ShowMessage("from a worker", "ERROR", MB_OK_CANCEL);
        done = true;
    });
    // The test body runs on the GUI thread, and qWaitFor keeps handling events there, which lets
    // the worker's box open and be answered. Joining first would block the thread that the box
    // needs.
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 10000);
    worker.join();  // the box has been answered by now, or the wait above failed loudly
    ASSERT_TRUE(finished);
    EXPECT_EQ(answer.load(), MR_CANCEL);
    EXPECT_TRUE(answerer_.onGuiThread.load());
    EXPECT_EQ(answerer_.text, "from a worker");
}

namespace {

// A null value means the variable is unset, while "" means it is set but empty; both must count as
// absent.
struct SDisplayCase {
    const char* name;
    const char* display;
    const char* wayland;
    const char* platform;
    int result;
};

const SDisplayCase kDisplayCases[] = {
    {"an X display", ":7", nullptr, nullptr, 1},
    {"a Wayland display", nullptr, "wayland-0", nullptr, 1},
    {"a chosen Qt platform", nullptr, nullptr, "offscreen", 1},
    {"nothing at all", nullptr, nullptr, nullptr, 0},
    {"empty values count as unset", "", "", "", 0},
};

void SetOrUnset(const char* name, const char* value) {
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
}

}  // namespace

TEST(DisplayCheck, WithoutAnyDisplayOneLineSaysHowToRunAnyway) {
    const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    std::string saved[3];
    bool had[3];
    // The values are copied because setenv and unsetenv may invalidate the pointer from getenv.
    // had keeps an unset variable apart from an empty one, so that the last loop restores exactly
    // what was there.
    for (int i = 0; i < 3; ++i) {
        const char* value = std::getenv(names[i]);
        had[i] = value != nullptr;
        saved[i] = value != nullptr ? value : "";
    }
    for (const SDisplayCase& c : kDisplayCases) {
        SCOPED_TRACE(c.name);
        SetOrUnset("DISPLAY", c.display);
        SetOrUnset("WAYLAND_DISPLAY", c.wayland);
        SetOrUnset("QT_QPA_PLATFORM", c.platform);
        testing::internal::CaptureStderr();
        EXPECT_EQ(HasDisplay("collector"), c.result);
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.result) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said.find("collector: no display"), 0u) << said;
            EXPECT_NE(said.find("xvfb-run -a collector"), std::string::npos) << said;
            // The first newline is also the last character, so the message is a single, terminated
            // line.
            EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line";
        }
    }
    for (int i = 0; i < 3; ++i) {
        SetOrUnset(names[i], had[i] ? saved[i].c_str() : nullptr);
    }
}
