// Peers that misbehave against the collector core on loopback, one at a time, while a
// well-behaved terminal keeps sending: one that sends and never reads the answers, one
// that sends a byte a second, one that sends a million bytes in one go, and peers whose
// lines arrive in parts. The other terminal must go on being answered, STOP must return
// promptly, and every line answered "OK" must be stored. Figures are printed; only
// generous hang guards are asserted.
#include "collector/core/connections/wire_format.h"
#include "peer_fault_fixture.h"
#include "tests/support/wait.h"

TEST_F(CPeerFaultTest, PeerThatNeverReadsAnswersHoldsNobodyElseAndNotStop) {
    CLatencyProbe probe(port_, "probe");
    CRawPeer peer(port_, 4096);
    ASSERT_TRUE(peer.Connected());
    // Requests in 1024-byte blocks (each one request), never reading an answer, for five
    // seconds: the answers pile up in the socket buffers on both sides.
    const std::string request = std::string(1022, 'N') + "\r\n";
    long sent = 0;
    int requests = 0;
    bool cutOff = false;
    const auto start = TFaultClock::now();
    for (; requests < 200000 && MillisecondsSince(start) < 5000; ++requests) {
        const long n = peer.Send(request);
        if (n < 0) {
            cutOff = true;
            break;
        }
        sent += n;
    }
    const uint64_t rowsBefore = core_.Writer().RowsCommitted();
    CheckProbe(probe, "a peer that never reads");
    const double stopMs = TimedStop();
    // A peer whose window opens now and then (the system packs its tiny answers) is served
    // slowly rather than cut off: each answer still moves within the send limit.
    std::printf(
        "[ figures ] never-reading peer: %s after %.0f ms, %ld bytes sent in %d "
        "requests, %llu rows stored; STOP %.1f ms\n",
        cutOff ? "cut off by the collector" : "still connected", MillisecondsSince(start), sent,
        requests, static_cast<unsigned long long>(rowsBefore), stopMs);
    EXPECT_LT(stopMs, kStopGuardMs);
    CheckProbeLinesStored();
}

// The peer's answers pile up unread: in its receive buffer and then in the collector's
// send buffer, which the system lets grow to megabytes, so that a send of the collector
// does not block within any test's reach (two million answers); what the case shows is a
// STOP while the collector is busy answering a peer that never reads.
TEST_F(CPeerFaultTest, StopReturnsPromptlyWhileAPeerThatNeverReadsKeepsItBusy) {
    CRawPeer peer(port_, 4096);
    ASSERT_TRUE(peer.Connected());
    const std::string request = std::string(1022, 'S') + "\r\n";
    int queued = 0;
    for (int i = 0; i < 2000; ++i) {
        if (peer.Send(request) <= 0)
            break;
        ++queued;
    }
    ASSERT_GT(queued, 0);
    // Answers have reached the peer, which reads none of them, while requests wait.
    ASSERT_TRUE(WaitUntil([&] { return peer.Unread() > 0; }));
    const uint64_t rowsAtStop = core_.Facts().rowsToday;
    const double stopMs = TimedStop();
    std::printf("[ figures ] STOP with %d requests sent, %llu stored, answers unread: %.1f ms\n",
                queued, static_cast<unsigned long long>(rowsAtStop), stopMs);
    EXPECT_LT(stopMs, kStopGuardMs);
}

TEST_F(CPeerFaultTest, PeerSendingOneByteASecondIsAnsweredAndClosedAtItsFirstByte) {
    CLatencyProbe probe(port_, "probe");
    // A lone byte is a request of one byte: answered "OK", nothing stored, closed. The
    // peer comes back every second with its next byte.
    std::string answers;
    int closedCount = 0;
    const int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = TFaultClock::now();
        CRawPeer peer(port_);
        ASSERT_TRUE(peer.Connected());
        ASSERT_EQ(peer.Send("7"), 1);
        bool closed = false;
        answers += peer.ReadAll(1000, &closed);
        closedCount += closed ? 1 : 0;
        const double left = 1000 - MillisecondsSince(start);
        if (left > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(int(left)));
    }
    CheckProbe(probe, "a peer sending one byte a second");
    const double stopMs = TimedStop();
    std::printf(
        "[ figures ] one-byte-a-second peer: answers \"%s\", closed %d of %d times; "
        "STOP %.1f ms\n",
        answers.c_str(), closedCount, kRounds, stopMs);
    EXPECT_EQ(answers, "OKOKOK");
    EXPECT_EQ(closedCount, kRounds);
    EXPECT_LT(stopMs, kStopGuardMs);
    CheckProbeLinesStored();  // and no row of the slow peer: only probe rows
    for (const TRow& row : Rows())
        EXPECT_EQ(row[7].rfind("probe-", 0), 0u) << row[7];
}

TEST_F(CPeerFaultTest, MillionByteRequestIsCutIntoRequestsOfAtMost1024Bytes) {
    CLatencyProbe probe(port_, "probe");
    CRawPeer peer(port_);
    ASSERT_TRUE(peer.Connected());
    // Letters only, so a record that was padded (item1 "00:00") is told from one that was
    // not, and the stored pieces can be put back together.
    std::string payload(1000000, 'x');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>('a' + i % 26);
    const auto start = TFaultClock::now();
    std::atomic<size_t> answerBytes{0};
    std::atomic<bool> closed{false};
    std::atomic<bool> stopReading{false};
    std::string answers;  // the reader's until it is joined
    std::thread reader([&] {
        for (int round = 0; round < 1200 && !stopReading.load(); ++round) {
            bool ended = false;
            answers += peer.ReadAll(50, &ended);
            answerBytes.store(answers.size());
            if (ended) {
                closed.store(true);
                break;
            }
        }
    });
    long sent = 0;
    for (int round = 0; round < 100000 && sent < static_cast<long>(payload.size()); ++round) {
        const long n = peer.Send(payload.substr(static_cast<size_t>(sent)));
        if (n < 0)
            break;
        sent += n;
    }
    // Handled when the answers have stopped coming for half a second longer than the
    // last piece (no CR LF at its end) waits for a rest (or the collector closed the
    // connection after a last piece of 1 or 2 bytes).
    const double quietMs = WF_SPLIT_WAIT_MS + 500.0;
    size_t seen = 0;
    auto quietSince = TFaultClock::now();
    for (int round = 0; round < 600 && !closed.load(); ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (answerBytes.load() != seen) {
            seen = answerBytes.load();
            quietSince = TFaultClock::now();
        } else if (seen > 0 && MillisecondsSince(quietSince) > quietMs) {
            break;
        }
    }
    const double handledMs = MillisecondsSince(start) - (closed.load() ? 0 : quietMs);
    stopReading.store(true);
    reader.join();
    CheckProbe(probe, "a million-byte request");
    const double stopMs = TimedStop();
    ASSERT_EQ(sent, 1000000);

    // Each stored row is one piece; put back together in order (the two bytes each piece
    // loses as its "line end" marked '?'), they are the million bytes.
    std::string rebuilt;
    size_t rows = 0;
    size_t longest = 0;
    for (const TRow& row : Rows()) {
        if (row[7].rfind("probe-", 0) == 0)
            continue;
        ++rows;
        const std::string record = RecordText(row);
        longest = std::max(longest, record.size() + 2);
        rebuilt += record;
        rebuilt += "??";
    }
    std::string expectedAnswers;
    for (size_t i = 0; i < rows; ++i)
        expectedAnswers += "OK";
    std::printf(
        "[ figures ] million-byte request: %zu pieces stored, %zu bytes of answers, "
        "longest piece %zu bytes, handled in %.0f ms, connection %s; STOP %.1f ms\n",
        rows, answers.size(), longest, handledMs,
        closed.load() ? "closed after a piece of 1 or 2 bytes" : "kept", stopMs);
    EXPECT_LE(longest, 1024u);
    EXPECT_GE(rows, 977u);  // 1,000,000 / 1024, rounded down
    // One "OK" per stored piece, and one more for a last piece too short to store.
    if (closed.load()) {
        EXPECT_EQ(answers, expectedAnswers + "OK");
        EXPECT_GE(rebuilt.size() + 2, payload.size());
    } else {
        EXPECT_EQ(answers, expectedAnswers);
        EXPECT_EQ(rebuilt.size(), payload.size());
    }
    ASSERT_LE(rebuilt.size(), payload.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < rebuilt.size(); ++i) {
        if (rebuilt[i] != '?' && rebuilt[i] != payload[i])
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u) << "the stored pieces are not the bytes sent";
    EXPECT_LT(stopMs, kStopGuardMs);
    CheckProbeLinesStored();
}

namespace {

constexpr int kSplitWaitMs = static_cast<int>(WF_SPLIT_WAIT_MS);

// Letters only, so a padded record is told from a cut one.
std::string Letters(size_t count, size_t from = 0) {
    std::string text(count, 'x');
    for (size_t i = 0; i < count; ++i)
        text[i] = static_cast<char>('a' + (from + i) % 26);
    return text;
}

struct SPart {
    std::string bytes;
    int pauseMs;  // before the next part
};

struct SPartsCase {
    const char* name;
    std::vector<SPart> parts;
    bool endSending;  // the peer ends its side after the last part
    std::string answers;
    std::vector<std::string> records;  // the rows stored, as record texts
    bool closed;                       // the collector ends the connection
};

}  // namespace

TEST_F(CPeerFaultTest, ALineArrivingInPartsIsOneRequestAndEverythingElseIsAsBefore) {
    const std::string first1000 = Letters(1000);
    const std::string next100 = Letters(98, 1000) + "\r\n";
    const std::string all = first1000 + next100;
    const SPartsCase cases[] = {
        {"a line in two parts with a pause inside the wait is one row",
         {{"4601234567", kSplitWaitMs / 4}, {"8907\r\n", 0}},
         false,
         "OK",
         {"46012345678907"},
         false},
        {"a line split between its CR and its LF is one row",
         {{"12345\r", kSplitWaitMs / 4}, {"\n", 0}},
         false,
         "OK",
         {"12345"},
         false},
        {"a line in three parts is one row",
         {{"46", kSplitWaitMs / 8}, {"0123", kSplitWaitMs / 8}, {"7\r\n", 0}},
         false,
         "OK",
         {"4601237"},
         false},
        {"a request that never ends in CR LF is taken after the wait, losing its last two",
         {{"4601234567890xy", 0}},
         false,
         "OK",
         {"4601234567890"},
         false},
        {"a part that comes after the wait is a request of its own",
         {{"ABCxy", 3 * kSplitWaitMs}, {"DEF\r\n", 0}},
         false,
         "OKOK",
         {"ABC", "DEF"},
         false},
        {"a request ending in CR LF is not joined with a part that follows it",
         {{"AB1\r\n", kSplitWaitMs / 4}, {"CD2\r\n", 0}},
         false,
         "OKOK",
         {"AB1", "CD2"},
         false},
        {"two lines in one receive stay one request",
         {{"123\r\n456\r\n", 0}},
         false,
         "OK",
         {"123\r\n456"},
         false},
        {"parts join up to 1024 bytes; the rest is the next request",
         {{first1000, kSplitWaitMs / 4}, {next100, 0}},
         false,
         "OKOK",
         {all.substr(0, 1022), all.substr(1024, all.size() - 1024 - 2)},
         false},
        {"a peer that ends its side after a part is answered, then let go",
         {{"ABCDExy", 0}},
         true,
         "OK",
         {"ABCDE"},
         true},
        {"a lone byte is answered after the wait and the connection ends",
         {{"7", 0}},
         false,
         "OK",
         {},
         true},
    };
    size_t storedBefore = 0;
    for (const SPartsCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRawPeer peer(port_);
        ASSERT_TRUE(peer.Connected());
        for (const SPart& part : c.parts) {
            ASSERT_EQ(peer.Send(part.bytes), static_cast<long>(part.bytes.size()));
            if (part.pauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(part.pauseMs));
        }
        if (c.endSending)
            peer.EndSending();
        // Every answer, and for a connection that is to end, its end (bounded); then a
        // while longer than the wait, so a surplus answer would be seen.
        std::string answers;
        bool closed = false;
        for (int round = 0; round < 100 && !closed; ++round) {
            if (answers.size() >= c.answers.size() && !c.closed)
                break;
            answers += peer.ReadAll(50, &closed);
        }
        if (!closed)
            answers += peer.ReadAll(2 * kSplitWaitMs, &closed);
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(closed, c.closed);
        const std::vector<TRow> rows = Rows();
        std::vector<std::string> records;
        for (size_t i = storedBefore; i < rows.size(); ++i)
            records.push_back(RecordText(rows[i]));
        EXPECT_EQ(records, c.records);
        storedBefore = rows.size();
    }
}

TEST_F(CPeerFaultTest, ARequestWaitingForItsRestHoldsNobodyElseAndAStopCutsTheWait) {
    CLatencyProbe probe(port_, "probe");
    // A line whose rest comes late, inside the wait: the other terminal is answered all
    // the while, and the line is one row.
    CRawPeer slow(port_);
    ASSERT_TRUE(slow.Connected());
    ASSERT_EQ(slow.Send("4601234567"), 10);
    const int answeredBefore = probe.Figures().answered;
    // The rest goes once the other terminal has been answered twice, or just inside the
    // wait when it never is (the case then fails below).
    WaitUntil([&] { return probe.Figures().answered >= answeredBefore + 2; }, kSplitWaitMs - 50);
    const int answeredDuring = probe.Figures().answered - answeredBefore;
    ASSERT_EQ(slow.Send("8907\r\n"), 6);
    bool closed = false;
    std::string answers;
    for (int round = 0; round < 100 && answers.size() < 2 && !closed; ++round)
        answers += slow.ReadAll(50, &closed);
    EXPECT_EQ(answers, "OK");
    EXPECT_GT(answeredDuring, 0) << "the other terminal waited for the split request";
    CheckProbe(probe, "a request waiting for its rest");

    // A STOP while a request waits for its rest: nothing of it is stored or answered, and
    // the connection ends.
    ASSERT_EQ(WaitForConnections(1, kConnectGuardMs), 1) << "only the slow terminal is left";
    CRawPeer waiting(port_);
    ASSERT_TRUE(waiting.Connected());
    ASSERT_EQ(waiting.Send("STOPPED-WHILE-WAITING"), 21);
    // Into the wait: the collector holds the connection and has every byte of it.
    ASSERT_EQ(WaitForConnections(2, kConnectGuardMs), 2);
    ASSERT_TRUE(WaitUntil([&] { return waiting.Unsent() == 0; }));
    const double stopMs = TimedStop();
    const std::string afterStop = waiting.ReadAll(2 * kSplitWaitMs, &closed);
    std::printf(
        "[ figures ] split request: the other terminal answered %d times in the wait; STOP "
        "during a wait %.1f ms\n",
        answeredDuring, stopMs);
    EXPECT_EQ(afterStop, "");
    EXPECT_TRUE(closed);
    // Not a speed target: a stop that left the wait to run out would sit out the whole
    // time it gives requests being answered, at the least.
    EXPECT_LT(stopMs, CConnectionServer::CS_FINISH_MS) << "the stop did not cut the wait";
    std::vector<std::string> records;
    for (const TRow& row : Rows()) {
        if (row[7].rfind("probe-", 0) != 0)
            records.push_back(RecordText(row));
    }
    EXPECT_EQ(records, std::vector<std::string>{"46012345678907"});
    CheckProbeLinesStored();
}
