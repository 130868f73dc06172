// The small message interface through which code below the dialogs shows its few message
// boxes ("ERROR OPEN DB", the serial port's failure boxes). A program installs a reporter
// that shows a real box; tests install a recorder. Without a reporter the message goes to
// the log (WriteLogLine) as one line and the answer is MR_OK.
// SetMessageReporter is called once at start-up, before other threads report; ReportMessage
// may be called from any thread and forwards on the calling thread.
#pragma once

// Buttons offered and the answer given, as the boxes of the original program had them.
enum MessageButtons { MB_OK_ONLY = 0, MB_OK_CANCEL = 1 };
enum MessageAnswer { MR_OK = 1, MR_CANCEL = 2 };

class IMessageReporter {
  public:
    virtual ~IMessageReporter() = default;
    // text and caption are single-byte texts (Windows-1251 where they hold letters).
    virtual int ShowMessage(const char* text, const char* caption, int buttons) = 0;
};

// Installs reporter (not owned; null restores the standard-error default). Returns the
// reporter that was installed before.
IMessageReporter* SetMessageReporter(IMessageReporter* reporter);

// Shows the message through the installed reporter and returns its answer.
int ReportMessage(const char* text, const char* caption, int buttons = MB_OK_ONLY);

// The reporter of the system's own message box, for a program whose dialogs have no
// reporter of their own: MessageBoxA on Windows, owned by no window. Where no box can be
// shown (on Linux, which has none below the Qt layer, or without a desktop) the message
// goes to standard error as without a reporter. Lives as long as the process.
IMessageReporter& SystemMessageReporter();
// The same box owned by the calling thread's active window where it has one (a program's
// own window, when the box comes from it), so the box stays in front of it; owned by no
// window before the window exists, after it, and on other threads.
IMessageReporter& ActiveWindowMessageReporter();
