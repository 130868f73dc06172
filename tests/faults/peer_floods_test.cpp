// Floods of connections against the collector core on loopback, while a well-behaved
// terminal keeps sending: 2,000 connections that are opened and say nothing, and 10,000
// connects and disconnects in a row. The other terminal must go on being answered, every
// connection must be held (or let go) as it should, and STOP must return promptly.
// Figures are printed; only generous hang guards are asserted.
#include "peer_fault_fixture.h"

namespace {

constexpr int kIdlePeers = 2000;
constexpr int kChurnConnects = 10000;

class CPeerFloodTest : public CPeerFaultTest {
  protected:
    static void SetUpTestSuite() { fileLimit_ = RaiseFileLimit(); }

    static int fileLimit_;
};

int CPeerFloodTest::fileLimit_ = 0;

}  // namespace

TEST_F(CPeerFloodTest, TwoThousandSilentConnectionsAreAllHeldAndStopStillReturnsPromptly) {
    // Both ends live in this process: two descriptors per connection and some to spare.
    if (fileLimit_ < 2 * kIdlePeers + 500) {
        GTEST_SKIP() << "open-file limit " << fileLimit_ << " is too low";
    }
    CLatencyProbe probe(port_, "probe");
    std::vector<std::unique_ptr<CTcpChannel>> peers;
    const auto start = TFaultClock::now();
    int refused = 0;
    for (int i = 0; i < kIdlePeers && MillisecondsSince(start) < 60000; ++i) {
        auto peer = std::make_unique<CTcpChannel>();
        if (!peer->Connect(port_, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP, 5000)) {
            ++refused;
            continue;
        }
        peers.push_back(std::move(peer));
    }
    const double openMs = MillisecondsSince(start);
    // The probe's own connection is one more.
    const int held = WaitForConnections(kIdlePeers + 1, 30000) - 1;
    // Idle a while with every connection held: the workers poll once a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const int stillHeld = core_.ConnectionCount() - 1;
    CheckProbe(probe, "2,000 silent connections");
    const double stopMs = [&] {
        const auto before = TFaultClock::now();
        core_.StopWriting();
        return MillisecondsSince(before);
    }();
    std::printf(
        "[ figures ] silent peers: %zu connected in %.0f ms (%d failed), %d held, %d "
        "still held after 2.5 s; STOP with them connected %.1f ms\n",
        peers.size(), openMs, refused, held, stillHeld, stopMs);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(held, kIdlePeers);
    EXPECT_EQ(stillHeld, kIdlePeers);
    EXPECT_EQ(core_.ConnectionCount(), 0);
    EXPECT_LT(stopMs, kStopGuardMs);
    // Every silent peer sees its connection ended by the stop.
    int ended = 0;
    for (auto& peer : peers) {
        int readable = 0;
        if (peer->GetSocket()->WaitReadable(1000, &readable, nullptr) && readable) {
            CByteString into;
            ended += peer->Receive(into, 16, 1) ? 0 : 1;
        }
    }
    EXPECT_EQ(ended, kIdlePeers);
    CheckProbeLinesStored();
}

TEST_F(CPeerFloodTest, TenThousandConnectsAndDisconnectsInARowLeaveNothingBehind) {
    CLatencyProbe probe(port_, "probe");
    const auto start = TFaultClock::now();
    int connected = 0;
    int failed = 0;
    int most = 0;
    for (int i = 0; i < kChurnConnects && MillisecondsSince(start) < 90000; ++i) {
        CTcpChannel peer;
        if (peer.Connect(port_, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP, 5000)) {
            ++connected;
        } else {
            ++failed;
        }
        peer.DropSocket();  // disconnects at once
        if (i % 500 == 0)
            most = std::max(most, core_.ConnectionCount());
    }
    const double churnMs = MillisecondsSince(start);
    // Each connection notices its peer's end within a poll; then only the probe is left.
    const int left = WaitForConnections(1, 30000) - 1;
    CheckProbe(probe, "10,000 connects and disconnects");
    const double stopMs = [&] {
        const auto before = TFaultClock::now();
        core_.StopWriting();
        return MillisecondsSince(before);
    }();
    std::printf(
        "[ figures ] churn: %d connects (%d failed) in %.0f ms, at most %d live at a "
        "sample, %d left afterwards; STOP %.1f ms\n",
        connected, failed, churnMs, most, left, stopMs);
    EXPECT_EQ(connected, kChurnConnects);
    EXPECT_EQ(left, 0);
    EXPECT_LT(stopMs, kStopGuardMs);
    CheckProbeLinesStored();
}
