/*
 * Routes each message to the one reporter held in an atomic pointer, or to the log when there is
 * none. The two system reporters are built on first use and differ only in the owner flag they
 * pass to the port call; when that call answers 0, they write the same log line and answer MR_OK.
 */
#include "foundation/message_report.h"

#include "foundation/log_line.h"
#include "foundation/port/message_box_port.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<IMessageReporter*> g_reporter{nullptr};

int WriteMessageLine(const char* text, const char* caption) {
    WriteLogFormat("%s: %s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
    return MR_OK;
}

class CSystemMessageReporter : public IMessageReporter {
  public:
    explicit CSystemMessageReporter(int ownedByActiveWindow)
        : ownedByActiveWindow_(ownedByActiveWindow) {}
    int ShowMessage(const char* text, const char* caption, int buttons) override {
        const int answer = port::ShowSystemMessageBox(text, caption, buttons, ownedByActiveWindow_);
        return answer != 0 ? answer : WriteMessageLine(text, caption);
    }

  private:
    const int ownedByActiveWindow_;
};

}  // namespace

IMessageReporter* SetMessageReporter(IMessageReporter* reporter) {
    return g_reporter.exchange(reporter);
}

int ReportMessage(const char* text, const char* caption, int buttons) {
    // One load serves both the test and the call, so an exchange in between cannot make the
    // pointer null.
    if (IMessageReporter* reporter = g_reporter.load()) {
        return reporter->ShowMessage(text, caption, buttons);
    }
    return WriteMessageLine(text, caption);
}

IMessageReporter& SystemMessageReporter() {
    static CSystemMessageReporter reporter(0);
    return reporter;
}

IMessageReporter& ActiveWindowMessageReporter() {
    static CSystemMessageReporter reporter(1);
    return reporter;
}
