// The collector core on loopback with a well-behaved terminal (the probe) beside the
// misbehaving peers: how long the probe waited, whether its lines were stored, how long
// STOP took. Figures are printed; only generous hang guards are asserted.
#pragma once

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/collector_fixture.h"
#include "tests/support/fault_helpers.h"
#include "tests/support/wait.h"

// Guards, not targets: the figures printed are what counts (100 ms answers, 1.5 s STOP).
constexpr double kAnswerGuardMs = 1000;
constexpr double kStopGuardMs = 5000;
constexpr int kConnectGuardMs = 10000;

// The record text a row was cut from (its line end is gone): item8 alone for a padded
// record (item1 "00:00"), else the items put back together without item1's colon.
inline std::string RecordText(const TRow& row) {
    if (row[0] == "00:00")
        return row[7];
    std::string record = row[0].substr(0, 2) + row[0].substr(3, 2);
    for (int i = 1; i < 8; ++i)
        record += row[i];
    return record;
}

class CPeerFaultTest : public CCollectorCoreTest {
  protected:
    // Stops the core as STOP does, with the peers still connected; returns milliseconds.
    double TimedStop() {
        const auto start = TFaultClock::now();
        core_.StopWriting();
        return MillisecondsSince(start);
    }
    // Waits (bounded) until the server holds want connections; returns the count seen.
    int WaitForConnections(int want, int guardMs) {
        WaitUntil([&] { return core_.ConnectionCount() == want; }, guardMs);
        return core_.ConnectionCount();
    }
    // The probe's figures, printed and checked against the guard; its lines are kept.
    void CheckProbe(CLatencyProbe& probe, const char* during) {
        probe.Stop();
        const CLatencyProbe::SFigures f = probe.Figures();
        std::printf(
            "[ figures ] other terminal during %s: %d answered, %d failed, median "
            "%.2f ms, p99 %.2f ms, max %.2f ms\n",
            during, f.answered, f.failed, f.medianMs, f.p99Ms, f.maxMs);
        EXPECT_GT(f.answered, 0);
        EXPECT_EQ(f.failed, 0);
        EXPECT_LT(f.maxMs, kAnswerGuardMs);
        probeLines_ = probe.AnsweredLines();
    }
    // After the stop: every probe line answered "OK" is in the table.
    void CheckProbeLinesStored() {
        std::multiset<std::string> stored;
        for (const TRow& row : Rows())
            stored.insert(row[7]);
        size_t lost = 0;
        for (const std::string& line : probeLines_)
            lost += stored.count(line) == 0 ? 1 : 0;
        std::printf("[ figures ] lines answered \"OK\" and lost: %zu of %zu\n", lost,
                    probeLines_.size());
        EXPECT_EQ(lost, 0u);
    }

    std::vector<std::string> probeLines_;
};
