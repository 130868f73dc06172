// CServiceLog: where collector-service's lines go when no journal keeps its standard error
// (run by the Windows service manager): each line to standard error where there is one, to
// the event sink given (the Application event log), and to the bounded log file
// <data folder>/collector-service.log (CLogFile: 1 MB, then set aside as .log.1).
// Platform-neutral. WriteLine from any thread (installed with SetLogSink); Open before it is
// installed, on the owner's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundation/byte_string.h"
#include "foundation/log_file.h"
#include "foundation/log_line.h"

// The log file's name in the data folder, the event source its lines are reported under
// (the installer registers the same source for collector-service.exe's messages), and the
// id of the one message of service_messages.mc ("%1") that carries each line.
constexpr const char* SV_LOG_FILE = "collector-service.log";
constexpr const char* SV_EVENT_SOURCE = "Tarvex";
constexpr unsigned long SV_EVENT_LINE = 1;

class CServiceLog : public ILogSink {
  public:
    // events: not owned, null for none. limit: the log file's bound.
    explicit CServiceLog(ILogSink* events, uint64_t limit = LF_LIMIT_BYTES);

    // Opens <dataFolder>/collector-service.log, making the folder when missing. 1 when
    // open; 0 when not, which one line says (to the events and standard error, not the
    // file): the service runs on without the file.
    int Open(const CByteString& dataFolder);
    // The line to standard error, the events and the file; a file that stops taking lines
    // is said once, in one line to the others, and again after it took lines once more.
    void WriteLine(const char* line, size_t length) override;
    // The log file's path (empty before Open).
    const CByteString& Path() const { return path_; }

  private:
    void WriteElsewhere(const char* line, size_t length);  // standard error and events

    ILogSink* const events_;
    CLogFile file_;
    CByteString path_;                // set by Open, before any other thread writes
    std::atomic<int> fileFailed_{0};  // the file's failure was said and has not ended
};
