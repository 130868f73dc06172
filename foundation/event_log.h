// CEventLogSink: log lines as entries of the Windows Application event log, under one event
// source, each line the one insertion string of one message (whose text is "%1" in the
// program's message table), its type by LogLineLevel: error, warning or information. Linux
// has no such log (the journal keeps a service's standard error): there the sink never
// opens. WriteLine from any thread: the source's handle is made once by the constructor and
// reporting on it is the system's own thread-safe call.
#pragma once

#include <cstddef>

#include "foundation/log_line.h"

class CEventLogSink : public ILogSink {
  public:
    // Registers source (RegisterEventSourceA; nothing on Linux); eventId: the message
    // table's id of "%1".
    CEventLogSink(const char* source, unsigned long eventId);
    ~CEventLogSink() override;  // deregisters the source
    CEventLogSink(const CEventLogSink&) = delete;
    CEventLogSink& operator=(const CEventLogSink&) = delete;

    // 1 when the source was registered (lines are then reported), else 0 (always on Linux).
    int IsOpen() const { return handle_ != nullptr ? 1 : 0; }
    // Reports line without its line end (ReportEventA); a failure is not reported anywhere.
    void WriteLine(const char* line, size_t length) override;

  private:
    void* handle_ = nullptr;  // the event source's handle; set once, before any write
    const unsigned long eventId_;
};
