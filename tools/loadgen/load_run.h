// RunLoad: one load run from start to summary. It resolves the peer, starts the workers,
// waits until every connection has had its first reply (or the ready time is up), measures
// for the given time or request count, drains, and merges the workers' figures.
// Main thread only; one run at a time per CLoadOptions.
#pragma once

#include <string>

#include "latency_histogram.h"
#include "load_options.h"
#include "load_worker.h"

struct CLoadResult {
    int connections = 0;
    int threads = 0;
    int readyConnections = 0;    // had a first "OK" before measuring began
    double readySeconds = 0;     // from start until measuring began
    double measuredSeconds = 0;  // from measuring's start to its last reply
    SLoadCounts counts;
    CLatencyHistogram latency;  // round trips begun while measuring
    bool ackLogFailed = false;

    // Replies per second while measuring; 0 when nothing was measured.
    double RequestsPerSecond() const;
};

// 1 when the run took place (whatever its counts say); 0 with a reason in failure when it
// could not start (peer not resolvable, ack log not writable, no worker thread).
// onMeasuring (may be null) is called on this thread when measuring begins, with the
// connections ready by then.
using TMeasuringHook = void (*)(int readyConnections, int connections, double readySeconds);
int RunLoad(const CLoadOptions& options, CLoadResult& result, std::string& failure,
            TMeasuringHook onMeasuring = nullptr);

// The last line of the output: "loadgen: connections=... requests=... ok=... errors=...
// unanswered=... rps=... p50_us=... p99_us=... p999_us=..." and the finer counts.
std::string FormatLoadSummary(const CLoadResult& result);
// A few lines for a person to read.
std::string FormatLoadReport(const CLoadResult& result);
