// CEventLogSink over RegisterEventSourceA and ReportEventA.
#include "foundation/event_log.h"

#include <windows.h>

#include <vector>

namespace {

// An insertion string of ReportEvent holds at most 31839 characters; a longer line is cut.
constexpr size_t kMaxEventText = 31000;

// Levels other than error and warning are all logged as information.
WORD EventTypeOf(int level) {
    switch (level) {
        case LL_ERROR:
            return EVENTLOG_ERROR_TYPE;
        case LL_WARNING:
            return EVENTLOG_WARNING_TYPE;
        default:
            return EVENTLOG_INFORMATION_TYPE;
    }
}

}  // namespace

// The null server name means the local machine. If registration fails, handle_ is null and
// WriteLine drops its lines silently.
CEventLogSink::CEventLogSink(const char* source, unsigned long eventId) : eventId_(eventId) {
    handle_ = RegisterEventSourceA(nullptr, source);
}

CEventLogSink::~CEventLogSink() {
    if (handle_ != nullptr)
        DeregisterEventSource(static_cast<HANDLE>(handle_));
}

void CEventLogSink::WriteLine(const char* line, size_t length) {
    if (handle_ == nullptr || line == nullptr)
        return;
    // The level is taken from the whole line, before the trimming below changes its length.
    const WORD type = EventTypeOf(LogLineLevel(line, length));
    // Line ends go before the cut: "ab\r\n" shrinks from 4 characters to 2.
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        --length;
    if (length > kMaxEventText)
        length = kMaxEventText;
    // ReportEventA takes no length and needs a terminated string, so the text is copied and a zero
    // added; an empty line still makes an event.
    std::vector<char> text(line, line + length);
    text.push_back('\0');
    const char* strings[1] = {text.data()};
    ReportEventA(static_cast<HANDLE>(handle_), type, 0, static_cast<DWORD>(eventId_), nullptr, 1, 0,
                 strings, nullptr);
}
