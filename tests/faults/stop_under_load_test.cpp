// STOP while a hundred terminals keep sending (the load generator, a program of its own,
// against the collector core on loopback): every row stored must have had its "OK"
// delivered, and every "OK" must have its row. The stop lets the requests already taken
// finish and takes no new ones, so the two sets are the same. Figures are printed; only
// generous hang guards are asserted.
#include "peer_fault_fixture.h"
#include "tests/support/programs.h"

namespace {

constexpr int kTerminals = 100;

}  // namespace

TEST_F(CPeerFaultTest, StopUnderLoadStoresExactlyTheRowsThatWereAnsweredOk) {
    if (*kLoadgen == 0 || !std::filesystem::exists(kLoadgen)) {
        GTEST_SKIP() << "loadgen is not built";
    }
    const std::string ackLog = folder_ + "/acked.txt";
    const std::string loadLog = folder_ + "/loadgen.log";
    CChildProcess load;
    ASSERT_EQ(load.Start({kLoadgen, "--connections", std::to_string(kTerminals), "--seconds", "3",
                          "--port", std::to_string(port_), "--unique", "--ack-log", ackLog,
                          "--reply-timeout", "2000", "--connect-timeout", "1000", "--quiet"},
                         folder_, loadLog),
              1);

    // Mid-load: once rows are being stored at full pace.
    uint64_t rowsAtStop = 0;
    for (int round = 0; round < 500 && rowsAtStop < 5000; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        rowsAtStop = core_.Writer().RowsCommitted();
    }
    ASSERT_GT(rowsAtStop, 0u) << "no rows stored before the stop";
    const int connected = core_.ConnectionCount();
    const double stopMs = TimedStop();
    int status = 0;
    ASSERT_EQ(load.WaitEnded(60000, status), 1) << "the load generator did not end";

    std::multiset<std::string> stored;
    for (const TRow& row : Rows())
        stored.insert(row[7]);
    const std::vector<std::string> acked = ReadLines(ackLog);
    const std::multiset<std::string> ackedSet(acked.begin(), acked.end());
    size_t lost = 0;
    for (const std::string& line : ackedSet)
        lost += stored.count(line) == 0 ? 1 : 0;
    size_t unanswered = 0;
    for (const std::string& line : stored)
        unanswered += ackedSet.count(line) == 0 ? 1 : 0;
    std::printf(
        "[ figures ] STOP under load: %d terminals connected, STOP %.1f ms; %zu rows "
        "stored, %zu \"OK\"s received, %zu stored without their \"OK\", %zu answered and "
        "lost\n",
        connected, stopMs, stored.size(), acked.size(), unanswered, lost);
    std::printf("[ loadgen ] %s", ReadFileBytes(loadLog).c_str());
    EXPECT_EQ(connected, kTerminals);
    EXPECT_LT(stopMs, kStopGuardMs);
    EXPECT_EQ(unanswered, 0u) << "rows stored whose \"OK\" never reached the terminal";
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(stored.size(), acked.size());
}
