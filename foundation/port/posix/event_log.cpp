// CEventLogSink on Linux, which has no event log: the journal keeps a service's standard
// error, so the sink never opens and takes no line.
#include "foundation/event_log.h"

CEventLogSink::CEventLogSink(const char*, unsigned long eventId) : eventId_(eventId) {}

CEventLogSink::~CEventLogSink() = default;

void CEventLogSink::WriteLine(const char*, size_t) {}
