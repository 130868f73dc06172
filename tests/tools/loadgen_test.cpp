// The load generator in-process against a scripted loopback server: every request is
// counted once, as answered, unanswered or wrongly answered, and "OK" replies are exactly
// what the server sent, which is what the bench's rows == "OK" check rests on.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "latency_histogram.h"
#include "load_options.h"
#include "load_run.h"
#include "scripted_server.h"
#include "tests/support/test_port.h"

namespace {

CWinsockStartup theSocketStartup;

CLoadOptions OptionsFor(uint16_t port, int connections, int64_t requests) {
    CLoadOptions options;
    options.port = port;
    options.connections = connections;
    options.requests = requests;
    options.seconds = 60;  // a bound only: the request count ends these runs
    options.replyTimeoutMs = 300;
    options.readySeconds = 10;
    return options;
}

uint64_t Accounted(const SLoadCounts& c) {
    return c.ok + c.unanswered + c.badReplies;
}

std::string TempPath(const char* name) {
    return std::string(::testing::TempDir()) + "/" + name + "." + std::to_string(getpid());
}

}  // namespace

TEST(LoadRun, CountsEveryRequestOnceAndLogsEveryAcknowledgedLine) {
    CScriptedServer server([](uint64_t) { return EAnswer::Ok; });
    ASSERT_EQ(server.Start(), 1);
    CLoadOptions options = OptionsFor(server.Port(), 4, 300);
    options.unique = true;
    options.ackLog = TempPath("acks");
    CLoadResult result;
    std::string error;
    ASSERT_EQ(RunLoad(options, result, error), 1) << error;
    server.Stop();

    EXPECT_EQ(result.counts.requests, 300u);
    EXPECT_EQ(result.counts.ok, 300u);
    EXPECT_EQ(result.counts.errors, 0u);
    EXPECT_EQ(result.counts.unanswered, 0u);
    EXPECT_EQ(result.readyConnections, 4);
    EXPECT_EQ(server.OkSent(), 300u);
    // The first request of each connection comes before measuring.
    EXPECT_EQ(result.counts.measuredOk, 296u);
    EXPECT_EQ(result.latency.Count(), 296u);
    EXPECT_FALSE(result.ackLogFailed);

    // Every line the server got is one request line, and the log holds exactly those.
    std::multiset<std::string> received;
    for (const std::string& request : server.Requests()) {
        ASSERT_GE(request.size(), 2u);
        EXPECT_EQ(request.substr(request.size() - 2), "\r\n");
        received.insert(request.substr(0, request.size() - 2));
    }
    std::multiset<std::string> logged;
    std::ifstream log(options.ackLog);
    for (std::string line; std::getline(log, line);) {
        logged.insert(line);
    }
    EXPECT_EQ(logged, received);
    std::remove(options.ackLog.c_str());

    // Lines are "<line>-<connection>-<request>": each connection numbers its own from 1.
    std::map<int, std::set<int>> numbers;
    for (const std::string& line : logged) {
        int connection = -1;
        int request = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "46012345678907-%d-%d", &connection, &request), 2)
            << line;
        EXPECT_TRUE(numbers[connection].insert(request).second) << line;
    }
    ASSERT_EQ(numbers.size(), 4u);
    for (const auto& [connection, requests] : numbers) {
        EXPECT_EQ(*requests.begin(), 1) << connection;
        EXPECT_EQ(*requests.rbegin(), static_cast<int>(requests.size())) << connection;
    }
}

struct SFaultCase {
    const char* name;
    EAnswer every5th;  // the answer to every 5th request; the rest get "OK"
    bool unanswered;   // the faulty ones count as unanswered (else as bad replies)
    bool timedOut;     // and as timed out
    bool reconnects;   // the generator opens a new connection after each
};

class LoadRunFaults : public ::testing::TestWithParam<SFaultCase> {};

TEST_P(LoadRunFaults, EveryRequestEndsAsAnsweredUnansweredOrBadlyAnswered) {
    const SFaultCase& fault = GetParam();
    CScriptedServer server([&](uint64_t n) { return n % 5 == 0 ? fault.every5th : EAnswer::Ok; });
    ASSERT_EQ(server.Start(), 1);
    // One connection, so the numbering and the reconnects are the same in every run.
    CLoadOptions options = OptionsFor(server.Port(), 1, 60);
    CLoadResult result;
    std::string error;
    ASSERT_EQ(RunLoad(options, result, error), 1) << error;
    server.Stop();

    const SLoadCounts& c = result.counts;
    EXPECT_EQ(c.requests, 60u);
    EXPECT_EQ(Accounted(c), c.requests);
    EXPECT_EQ(c.ok, server.OkSent());
    EXPECT_EQ(c.requests, server.RequestCount());
    const uint64_t faulty = 60 / 5;
    if (fault.every5th == EAnswer::Split) {
        EXPECT_EQ(c.ok, 60u);
        EXPECT_EQ(c.errors, 0u);
    } else if (fault.unanswered) {
        EXPECT_EQ(c.unanswered, faulty);
        EXPECT_EQ(c.errors, 0u);
    } else {
        EXPECT_EQ(c.badReplies, faulty);
        EXPECT_EQ(c.errors, faulty);
        EXPECT_EQ(c.unanswered, 0u);
    }
    EXPECT_EQ(c.timeouts, fault.timedOut ? faulty : 0u);
    if (fault.reconnects) {
        // After the last request's fault there is nothing left to send: no reconnect.
        EXPECT_EQ(c.reconnects, faulty - 1);
        EXPECT_EQ(server.Accepted(), faulty);
    } else {
        EXPECT_EQ(c.reconnects, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LoadRunFaults,
    ::testing::Values(SFaultCase{"ClosedWithoutAnswer", EAnswer::Close, true, false, true},
                      SFaultCase{"NeverAnswered", EAnswer::Silent, true, true, true},
                      SFaultCase{"AnsweredNO", EAnswer::Wrong, false, false, true},
                      SFaultCase{"AnsweredOKTwice", EAnswer::Extra, false, false, true},
                      SFaultCase{"OKInTwoPieces", EAnswer::Split, false, false, false}),
    [](const ::testing::TestParamInfo<SFaultCase>& info) { return info.param.name; });

TEST(LoadRun, CountsFailedConnectsAndEndsWhenNothingListens) {
    const CRefusingPort refusing;
    const uint16_t port = refusing.Port();
    ASSERT_NE(port, 0);
    CLoadOptions options = OptionsFor(port, 2, 0);
    options.readySeconds = 0.3;
    options.seconds = 0.3;
    CLoadResult result;
    std::string error;
    ASSERT_EQ(RunLoad(options, result, error), 1) << error;
    EXPECT_EQ(result.counts.requests, 0u);
    EXPECT_EQ(result.counts.ok, 0u);
    EXPECT_GT(result.counts.connectFailures, 0u);
    EXPECT_EQ(result.counts.errors, result.counts.connectFailures);
    EXPECT_EQ(result.readyConnections, 0);
    EXPECT_EQ(result.RequestsPerSecond(), 0.0);
}

TEST(LoadRun, HeldConnectionsSendOneRequestEachAndStayClosedWhenThePeerEnds) {
    CScriptedServer server([](uint64_t) { return EAnswer::Ok; });
    ASSERT_EQ(server.Start(), 1);
    CLoadOptions options = OptionsFor(server.Port(), 20, 0);
    options.hold = true;
    options.seconds = 30;  // a bound only: the server's stop ends the run
    CLoadResult result;
    std::string error;
    std::thread stopper([&] {
        // Bounded wait for every connection's first request, then the server ends them all.
        for (int i = 0; i < 1000 && server.RequestCount() < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        server.Stop();
    });
    ASSERT_EQ(RunLoad(options, result, error), 1) << error;
    stopper.join();
    EXPECT_EQ(result.counts.requests, 20u);
    EXPECT_EQ(result.counts.ok, 20u);
    EXPECT_EQ(server.RequestCount(), 20u);
    EXPECT_EQ(result.counts.peerCloses, 20u);
    EXPECT_EQ(result.counts.reconnects, 0u);
    EXPECT_EQ(result.counts.errors, 0u);
    EXPECT_EQ(result.counts.unanswered, 0u);
}

TEST(LatencyHistogram, PercentilesStayWithinOnePercent) {
    CLatencyHistogram h;
    for (uint64_t us = 1; us <= 10000; ++us) {
        h.Record(us * 1000);
    }
    const struct {
        double q;
        uint64_t expected;
    } cases[] = {{0.5, 5000000}, {0.99, 9900000}, {0.999, 9990000}, {1.0, 10000000}};
    for (const auto& c : cases) {
        const double got = static_cast<double>(h.Percentile(c.q));
        EXPECT_NEAR(got, static_cast<double>(c.expected), c.expected * 0.01) << c.q;
        EXPECT_GE(got, static_cast<double>(c.expected)) << c.q;  // never under the true value
    }
    EXPECT_EQ(h.Count(), 10000u);
    EXPECT_EQ(h.Min(), 1000u);
    EXPECT_EQ(h.Max(), 10000000u);
}

TEST(LatencyHistogram, MergingGivesTheSameAsRecordingInOne) {
    CLatencyHistogram one, left, right;
    for (uint64_t v = 0; v < 5000; ++v) {
        const uint64_t value = v * v * 37 + 5;  // spread over many powers of two
        one.Record(value);
        (v % 2 ? left : right).Record(value);
    }
    left.Merge(right);
    for (double q : {0.0, 0.25, 0.5, 0.9, 0.99, 0.999, 1.0}) {
        EXPECT_EQ(left.Percentile(q), one.Percentile(q)) << q;
    }
    EXPECT_EQ(left.Count(), one.Count());
}

TEST(LatencyHistogram, EmptySingleAndHugeValuesAreReportedSanely) {
    CLatencyHistogram h;
    EXPECT_EQ(h.Percentile(0.99), 0u);
    EXPECT_EQ(h.Max(), 0u);
    h.Record(0);
    EXPECT_EQ(h.Percentile(0.5), 0u);
    h.Record(UINT64_MAX / 2);  // beyond the last bucket: kept there, reported as the max
    EXPECT_EQ(h.Percentile(1.0), UINT64_MAX / 2);
    EXPECT_EQ(h.Percentile(0.5), 0u);
}
