// CQtMessageReporter: shows the program's few message boxes ("ERROR OPEN DB", the serial
// port's failure boxes, the window's number checks) as real QMessageBoxes. One object per
// program, installed with SetMessageReporter after the QApplication exists and removed
// before it ends. ShowMessage may be called from any thread: the box always runs on the
// GUI thread and the calling thread waits for the answer.
#pragma once

#include "foundation/message_report.h"

class QMessageBox;

// Seam for tests: answers a box that is showing, for example by clicking one of its
// buttons. Called on the GUI thread once the box's own event loop runs.
// The caption of a box that brings none of its own, as the system has always shown it
// (left empty, the box would show the program's name).
constexpr const char* QR_DEFAULT_CAPTION = "Error";

class IMessageBoxAnswerer {
  public:
    virtual ~IMessageBoxAnswerer() = default;
    virtual void Answer(QMessageBox& box) = 0;
};

class CQtMessageReporter : public IMessageReporter {
  public:
    // Shows text under caption (both Windows-1251; a null or empty caption shows as
    // QR_DEFAULT_CAPTION) with OK, or OK and Cancel, and returns MR_OK or MR_CANCEL;
    // closing the box counts as Cancel when Cancel is offered and as OK otherwise. Without a
    // QApplication the message goes to standard error as one line and the answer is MR_OK.
    int ShowMessage(const char* text, const char* caption, int buttons) override;

    // Installs the test answerer (not owned; null removes it). Safe from any thread.
    static void SetAnswerer(IMessageBoxAnswerer* answerer);

  private:
    int ShowOnGuiThread(const char* text, const char* caption, int buttons);
};
