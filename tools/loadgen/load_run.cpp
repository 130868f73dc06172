/*
 * Drives the workers through their phases by storing to control.phase and waking each one, while
 * this thread sleeps on control.changed until the ready and finished counters or a deadline let it
 * go on. The workers share one SLoadControl, including the request budget, and keep their own
 * counts and latencies, which are merged only after their threads have been joined. The formatters
 * then turn the merged CLoadResult into text and change nothing in it.
 */
#include "load_run.h"

#include <cstdio>
#include <memory>

namespace {

double Seconds(TLoadClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The histogram holds nanoseconds; 1500 becomes 1.5, so the fraction survives.
double Micros(uint64_t nanoseconds) {
    return static_cast<double>(nanoseconds) / 1000.0;
}

// Waits on control.changed until done() or the deadline; the workers notify on every
// change of ready and finished. Bounded by the deadline.
template <typename Done>
void WaitUntil(SLoadControl& control, TLoadClock::time_point deadline, Done done) {
    // done() is checked with the lock held and SLoadControl::Notify takes the same lock before
    // notifying, so a change cannot slip in unseen between the check and the wait. The 50 ms
    // slices check again in any case.
    std::unique_lock<std::mutex> hold(control.lock);
    while (!done() && TLoadClock::now() < deadline) {
        control.changed.wait_until(
            hold, std::min(deadline, TLoadClock::now() + std::chrono::milliseconds(50)));
    }
}

}  // namespace

// 50000 measured replies in 2.5 s give 20000. The test on measuredSeconds avoids a division by
// zero when no measured reply came.
double CLoadResult::RequestsPerSecond() const {
    return measuredSeconds > 0 ? static_cast<double>(counts.measuredOk) / measuredSeconds : 0.0;
}

int RunLoad(const CLoadOptions& options, CLoadResult& result, std::string& failure,
            TMeasuringHook onMeasuring) {
    // Counts and latencies are added on at the end, so a result used before must start from zero.
    result = CLoadResult();
    SPeerAddress peer;
    if (!ResolvePeer(options.host, options.port, peer, failure)) {
        return 0;
    }
    CAckLog ackLog;
    if (!options.ackLog.empty() && !ackLog.Open(options.ackLog, failure)) {
        return 0;
    }
    SLoadControl control;
    control.limited = options.requests > 0;
    // Claim takes requests from this shared budget in the ready phase too: with 50 connections and
    // 1000 requests, about 950 are left to measure. When limited is false the budget is not
    // consulted.
    control.budget.store(options.requests);

    const int threads = options.WorkerThreads();
    result.connections = options.connections;
    result.threads = threads;
    // Declared after peer, ackLog and control, so on every return the workers are destroyed first,
    // and their destructors join the threads that use those objects.
    std::vector<std::unique_ptr<CLoadWorker>> workers;
    const auto start = TLoadClock::now();
    for (int t = 0; t < threads; ++t) {
        // Worker t serves connections t, t + threads, and so on: 10 connections on 4 threads give
        // worker 0 the numbers 0, 4 and 8, and worker 3 the numbers 3 and 7.
        workers.push_back(std::make_unique<CLoadWorker>(options, peer, control,
                                                        ackLog.IsOpen() ? &ackLog : nullptr, t,
                                                        threads, options.connections));
    }
    int started = 0;
    for (auto& w : workers) {
        if (!w->Start()) {
            break;
        }
        ++started;
    }
    if (started < threads) {
        // Workers that run cannot be left alone: let them drain and end.
        control.phase.store(LP_DRAIN, std::memory_order_release);
        for (int t = 0; t < started; ++t) {
            workers[t]->Wake();
        }
        // Destroying a worker joins its thread; one that did not start has nothing to join.
        workers.clear();
        failure = "cannot start the worker threads";
        return 0;
    }
    auto allFinished = [&] { return control.finished.load() >= threads; };

    const auto readyDeadline = start + std::chrono::duration_cast<TLoadClock::duration>(
                                           std::chrono::duration<double>(options.readySeconds));
    // The finished test is needed for short counted runs: with 5 connections and 2 requests at
    // most 2 become ready, and the others end without a reply.
    WaitUntil(control, readyDeadline,
              [&] { return control.ready.load() >= options.connections || allFinished(); });
    result.readyConnections = control.ready.load();
    // Set before the release store below, so a worker that sees LP_MEASURE through its acquire
    // load also sees this time.
    control.measureStart = TLoadClock::now();
    result.readySeconds = Seconds(control.measureStart - start);
    control.phase.store(LP_MEASURE, std::memory_order_release);
    for (auto& w : workers) {
        w->Wake();
    }
    // The workers are already measuring here, so time spent in the hook comes out of the time
    // limit, which counts from measureStart.
    if (onMeasuring != nullptr) {
        onMeasuring(result.readyConnections, options.connections, result.readySeconds);
    }

    const auto measureEnd =
        control.measureStart + std::chrono::duration_cast<TLoadClock::duration>(
                                   std::chrono::duration<double>(options.TimeLimitSeconds()));
    // A counted run ends early, once the budget is used up and every worker has finished.
    WaitUntil(control, measureEnd, allFinished);
    control.phase.store(LP_DRAIN, std::memory_order_release);
    for (auto& w : workers) {
        w->Wake();
        // Waits for requests still in flight; their replies count as measured if they began while
        // measuring, and one that never comes is given up at its reply time-out.
        w->Join();
    }

    // Starting from measureStart makes the measured time zero when no measured reply came.
    TLoadClock::time_point last = control.measureStart;
    for (auto& w : workers) {
        result.counts.Add(w->Counts());
        result.latency.Merge(w->Latency());
        last = std::max(last, w->LastMeasuredReply());
    }
    result.measuredSeconds = Seconds(last - control.measureStart);
    // Each worker writes its remaining acknowledgements as its thread ends, so the log may be
    // closed only after the joins. A failure is reported in the result and does not fail the run.
    result.ackLogFailed = ackLog.Close() == 0;
    return 1;
}

// ok also includes the first replies from the ready phase, so it can exceed measured_ok; rps uses
// measured_ok alone. The text has no final newline.
std::string FormatLoadSummary(const CLoadResult& r) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "loadgen: connections=%d requests=%llu ok=%llu errors=%llu unanswered=%llu "
                  "rps=%.0f p50_us=%.1f p99_us=%.1f p999_us=%.1f max_us=%.1f "
                  "measured_ok=%llu seconds=%.3f ready=%d connect_failures=%llu "
                  "bad_replies=%llu timeouts=%llu reconnects=%llu peer_closes=%llu ack_log=%s",
                  r.connections, static_cast<unsigned long long>(r.counts.requests),
                  static_cast<unsigned long long>(r.counts.ok),
                  static_cast<unsigned long long>(r.counts.errors),
                  static_cast<unsigned long long>(r.counts.unanswered), r.RequestsPerSecond(),
                  Micros(r.latency.Percentile(0.50)), Micros(r.latency.Percentile(0.99)),
                  Micros(r.latency.Percentile(0.999)), Micros(r.latency.Max()),
                  static_cast<unsigned long long>(r.counts.measuredOk), r.measuredSeconds,
                  r.readyConnections, static_cast<unsigned long long>(r.counts.connectFailures),
                  static_cast<unsigned long long>(r.counts.badReplies),
                  static_cast<unsigned long long>(r.counts.timeouts),
                  static_cast<unsigned long long>(r.counts.reconnects),
                  static_cast<unsigned long long>(r.counts.peerCloses),
                  r.ackLogFailed ? "failed" : "ok");
    return text;
}

// The groups nest as the workers count them: each time-out is also unanswered, and each failed
// connect or bad reply is also an error, while unanswered requests are not errors. Unlike the
// summary, the text ends in a newline.
std::string FormatLoadReport(const CLoadResult& r) {
    char text[1024];
    std::snprintf(
        text, sizeof text,
        "connections      %d on %d threads, %d ready after %.2f s\n"
        "measured         %.3f s, %llu replies, %.0f requests/s\n"
        "round trip (us)  p50 %.1f  p99 %.1f  p99.9 %.1f  max %.1f  mean %.1f\n"
        "all requests     %llu sent, %llu \"OK\", %llu unanswered (%llu timed out)\n"
        "errors           %llu (%llu connects failed, %llu bad replies), %llu reconnects\n",
        r.connections, r.threads, r.readyConnections, r.readySeconds, r.measuredSeconds,
        static_cast<unsigned long long>(r.counts.measuredOk), r.RequestsPerSecond(),
        Micros(r.latency.Percentile(0.50)), Micros(r.latency.Percentile(0.99)),
        Micros(r.latency.Percentile(0.999)), Micros(r.latency.Max()), r.latency.Mean() / 1000.0,
        static_cast<unsigned long long>(r.counts.requests),
        static_cast<unsigned long long>(r.counts.ok),
        static_cast<unsigned long long>(r.counts.unanswered),
        static_cast<unsigned long long>(r.counts.timeouts),
        static_cast<unsigned long long>(r.counts.errors),
        static_cast<unsigned long long>(r.counts.connectFailures),
        static_cast<unsigned long long>(r.counts.badReplies),
        static_cast<unsigned long long>(r.counts.reconnects));
    return text;
}
