#include "foundation/message_report.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<IMessageReporter*> g_reporter{nullptr};
}

IMessageReporter* SetMessageReporter(IMessageReporter* reporter) {
    return g_reporter.exchange(reporter);
}

int ReportMessage(const char* text, const char* caption, int buttons) {
    if (IMessageReporter* reporter = g_reporter.load()) {
        return reporter->ShowMessage(text, caption, buttons);
    }
    std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "",
                 text != nullptr ? text : "");
    return MR_OK;
}
