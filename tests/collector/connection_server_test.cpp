/*
 * Tests a TCP connection server over real loopback sockets, with the server's data sink and the
 * terminals that talk to it in one process. The fixture starts an answering server on a free port;
 * helpers connect channels, send a request line and read the answer or the end of the connection.
 * The sink runs on other threads than the test, so results are shared through atomics, and tests
 * wait for the connection count to settle before they rely on it. After a stop, the sink is set
 * again before the next listen.
 */
#include "collector/core/connections/connection_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/process.h"
#include "tests/support/wait.h"

namespace {

// At namespace scope, so it is constructed before main and outlives the sockets opened inside the
// tests.
CWinsockStartup theStartup;

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// A server whose data sink answers every burst with "OK", as the record exchange does.
// Optionally it holds each call until `overlapWanted` calls are inside at once.
class CAnsweringServer : public CConnectionServer {
  public:
    // Stops here and not only in the base: once this destructor ends, the override and the
    // counters are gone, and a call still running on a connection would use destroyed members.
    ~CAnsweringServer() override { StopListening(); }

    int OnDataAvailable(CClientConnection* connection) override {
        CByteString request;
        if (!connection->Receive(request, 1024))
            return 0;
        int inside = ++inside_;
        int seen = maxInside.load();
        // Raises the maximum without a lock. A failed exchange reloads seen: with inside 3 and
        // seen 1, if another call has stored 2, the loop retries 3 against 2; had it stored 4, the
        // loop ends and the higher value stays.
        while (inside > seen && !maxInside.compare_exchange_weak(seen, inside)) {
        }
        // Waits on the maximum, which does not fall, and not on inside_, which may drop again
        // before this thread looks. Once two calls have met, later calls pass at once.
        if (overlapWanted > 1)
            WaitUntil([this] { return maxInside.load() >= overlapWanted; }, 5000);
        --inside_;
        // Counted before the answer is sent, so a test that has read "OK" already finds its
        // request in the count.
        requests++;
        CByteString answer("OK");
        return connection->Send(answer, answer.Length());
    }

    std::atomic<int> requests{0};
    std::atomic<int> maxInside{0};
    // A plain int read by the server's threads, so changing it while calls run would be a data
    // race. At 0 or 1 no call is held.
    int overlapWanted = 0;  // set before listening

  private:
    std::atomic<int> inside_{0};
};

// One terminal's side: a channel connected to the server on loopback.
std::unique_ptr<CTcpChannel> ConnectTerminal(unsigned short port) {
    auto channel = std::make_unique<CTcpChannel>();
    // A burst of connects can overflow the small listen queue; the kernel retries, and so
    // do we, a bounded number of times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (channel->Connect(port, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP)) {
            // Bounds the waits, so a missing answer fails a test and does not hang it.
            channel->GetSocket()->SetTimeouts(5000, 5000);
            return channel;
        }
    }
    // After five failed attempts the channel comes back unconnected but not null, so callers may
    // dereference it; the failure then shows in their own checks.
    return channel;
}

// Connects count terminals, never more than a few ahead of the server's accepting: the
// listen queue is short, and an overflow costs a second of the system's retry.
std::vector<std::unique_ptr<CTcpChannel>> ConnectMany(CConnectionServer& server, int count) {
    std::vector<std::unique_ptr<CTcpChannel>> terminals;
    int base = server.ConnectionCount();
    for (int i = 0; i < count; ++i) {
        terminals.push_back(ConnectTerminal(server.Port()));
        // With base 0 the first four connects pass at once (i = 3 needs 0), i = 4 needs 1 accepted
        // and i = 249 needs 246. The result is ignored because callers check the full count
        // themselves.
        WaitUntil([&] { return server.ConnectionCount() >= base + i + 1 - 4; }, 5000);
    }
    return terminals;
}

// Sends one request line and returns the answer ("" when none came).
std::string Ask(CTcpChannel& terminal, const char* line = "4607001234567   17\r\n") {
    CByteString request(line);
    if (!terminal.Send(request, request.Length()))
        return "";
    CByteString answer;
    // TCP may deliver the two bytes separately, so one receive need not bring the whole answer.
    for (int i = 0; i < 4 && answer.Length() < 2; ++i)
        if (!terminal.Receive(answer, 1024, 0))
            break;
    return std::string(answer.Text(), answer.Length());
}

// 1 when the server has closed this terminal's connection (its receive sees the end).
int SeesClosed(CTcpChannel& terminal) {
    CByteString rest;
    // Data that arrived before the end is read off first. The receive that fails decides: the
    // result is whether this side's own socket is still open then.
    for (int i = 0; i < 8; ++i)
        if (!terminal.Receive(rest, 1024, 0))
            return terminal.GetSocket()->IsOpen();
    return 0;
}

class ConnectionServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Both ends of a connection live in this process, so 500 terminals need about 1000
        // descriptors.
        RaiseOpenFileLimit();
        SetSocketErrorObserver([](const char*, int) {});  // failures are expected here
    }
    void SetUp() override {
        // Port 0 lets the system choose a free port, so the real number can be read only after
        // listening.
        ASSERT_EQ(server_.Listen(0, nullptr), 1);
        port_ = server_.Port();
        ASSERT_NE(port_, 0);
    }
    CAnsweringServer server_;
    unsigned short port_ = 0;
};

TEST_F(ConnectionServerTest, EveryRequestIsAnsweredWithOK) {
    EXPECT_EQ(server_.IsListening(), 1);
    auto terminal = ConnectTerminal(port_);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Ask(*terminal), "OK") << i;
    EXPECT_EQ(server_.requests.load(), 5);
}

TEST_F(ConnectionServerTest, SilentTerminalStaysConnectedAcrossPolls) {
    auto terminal = ConnectTerminal(port_);
    ASSERT_TRUE(WaitUntil([&] { return server_.ConnectionCount() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a few 1-second polls
    EXPECT_EQ(server_.ConnectionCount(), 1);
    EXPECT_EQ(Ask(*terminal), "OK");
}

TEST_F(ConnectionServerTest, TerminalThatClosesIsGoneWithinAboutASecond) {
    auto terminal = ConnectTerminal(port_);
    ASSERT_TRUE(WaitUntil([&] { return server_.ConnectionCount() == 1; }));
    // An answer first proves the connection is being served, so the close hits a working
    // connection and not one still starting.
    ASSERT_EQ(Ask(*terminal), "OK");
    auto closed = std::chrono::steady_clock::now();
    terminal->Close();
    EXPECT_TRUE(WaitUntil([&] { return server_.ConnectionCount() == 0; }));
    std::printf("closed terminal left the list after %lld ms\n", MillisecondsSince(closed));
}

TEST_F(ConnectionServerTest, TerminalsAreServedInParallel) {
    constexpr int kTerminals = 8;
    // The server from SetUp is already running, and overlapWanted may change only while no call
    // can read it.
    server_.StopListening();
    server_.overlapWanted = 2;  // each call waits until another is inside too
    // Listen gives 0 when there is no sink, and the null passed below names none.
    server_.SetListenerSink(&server_);
    ASSERT_EQ(server_.Listen(0, nullptr), 1);
    std::vector<std::string> answers(kTerminals);
    std::vector<std::thread> terminals;
    for (int i = 0; i < kTerminals; ++i) {
        terminals.emplace_back([&, i] {
            // Not port_: that belongs to the stopped listener, and the new one may have another
            // port.
            auto terminal = ConnectTerminal(server_.Port());
            // Each thread appends only to its own string in a vector that is already full size, so
            // no lock is needed; the joins come before the reading.
            for (int r = 0; r < 3; ++r)
                answers[i] += Ask(*terminal);
        });
    }
    for (auto& t : terminals)
        t.join();
    for (int i = 0; i < kTerminals; ++i)
        EXPECT_EQ(answers[i], "OKOKOK") << i;
    // If calls were served one after another, the first would wait out its limit alone and the
    // maximum would stay at 1.
    EXPECT_GE(server_.maxInside.load(), 2);
    EXPECT_EQ(server_.requests.load(), 3 * kTerminals);
}

TEST_F(ConnectionServerTest, MoreThanTwoHundredTerminalsAtOnceAreAllKept) {
    constexpr int kTerminals = 250;
    auto terminals = ConnectMany(server_, kTerminals);
    ASSERT_TRUE(WaitUntil([&] { return server_.ConnectionCount() == kTerminals; }))
        << server_.ConnectionCount();
    int answered = 0;
    for (auto& terminal : terminals)
        answered += Ask(*terminal) == "OK";
    EXPECT_EQ(answered, kTerminals);
    EXPECT_EQ(server_.ConnectionCount(), kTerminals);
}

TEST_F(ConnectionServerTest, ListenOnABusyPortGivesZeroAndStaysIdle) {
    CTcpSocket holder(1);
    ASSERT_EQ(holder.Open(0, nullptr, TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP), 1);
    // The server was listening since SetUp, so this also shows that a failed Listen does not bring
    // the earlier listener back.
    EXPECT_EQ(server_.Listen(holder.LocalPort(), nullptr), 0);
    EXPECT_EQ(server_.IsListening(), 0);
    EXPECT_EQ(server_.Port(), 0);
    EXPECT_EQ(server_.Listen(0, nullptr), 1);  // the sink was kept: a free port works
}

TEST_F(ConnectionServerTest, ListenWhileListeningClosesTheOldConnectionsAndListensAgain) {
    std::vector<std::unique_ptr<CTcpChannel>> old;
    for (int i = 0; i < 3; ++i)
        old.push_back(ConnectTerminal(port_));
    ASSERT_TRUE(WaitUntil([&] { return server_.ConnectionCount() == 3; }));
    // Connections closed by the server can linger in TIME_WAIT on this port, which makes binding
    // it again at once the hard case.
    ASSERT_EQ(server_.Listen(port_, nullptr), 1);  // the same port, at once
    EXPECT_EQ(server_.IsListening(), 1);
    EXPECT_EQ(server_.ConnectionCount(), 0);
    for (auto& terminal : old)
        EXPECT_EQ(SeesClosed(*terminal), 1);
    auto fresh = ConnectTerminal(port_);
    EXPECT_EQ(Ask(*fresh), "OK");
}

TEST_F(ConnectionServerTest, StopWithFiveHundredTerminalsIsPromptAndClosesEverySocket) {
    constexpr int kTerminals = 500;
    auto terminals = ConnectMany(server_, kTerminals);
    ASSERT_TRUE(WaitUntil([&] { return server_.ConnectionCount() == kTerminals; }))
        << server_.ConnectionCount();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(server_.StopListening(), 1);
    long long stopMs = MillisecondsSince(started);
    std::printf("stop with %d terminals took %lld ms\n", kTerminals, stopMs);
    EXPECT_LT(stopMs, 30000);  // only a guard against a hang
    EXPECT_EQ(server_.IsListening(), 0);
    EXPECT_EQ(server_.ConnectionCount(), 0);
    int closed = 0;
    for (auto& terminal : terminals)
        closed += SeesClosed(*terminal);
    EXPECT_EQ(closed, kTerminals);
}

TEST_F(ConnectionServerTest, StoppingWhileTerminalsComeAndGoDestroysEachConnectionOnce) {
    // Connections that are just starting or just ending when the stop comes; the
    // sanitizers catch a connection destroyed twice or never.
    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<CTcpChannel>> terminals;
        // No wait for the count here, so the stop can find connections not yet accepted. The odd
        // ones, 1, 3 and 5, are closed from this side.
        for (int i = 0; i < 6; ++i) {
            terminals.push_back(ConnectTerminal(server_.Port()));
            if (i % 2)
                terminals.back()->Close();
        }
        EXPECT_EQ(server_.StopListening(), 1);
        EXPECT_EQ(server_.ConnectionCount(), 0);
        for (auto& terminal : terminals) {
            // Terminals closed above have no open socket left to receive on.
            if (terminal->GetSocket()->IsOpen()) {
                EXPECT_EQ(SeesClosed(*terminal), 1);
            }
        }
        server_.SetListenerSink(&server_);
        ASSERT_EQ(server_.Listen(0, nullptr), 1);
    }
}

TEST(ConnectionServer, TheBaseServerEndsAConnectionThatSendsData) {
    CConnectionServer server;
    ASSERT_EQ(server.Listen(0, nullptr), 1);
    auto terminal = ConnectTerminal(server.Port());
    CByteString request("123\r\n");
    ASSERT_EQ(terminal->Send(request, request.Length()), 1);
    EXPECT_EQ(SeesClosed(*terminal), 1);
    EXPECT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }));
    server.StopListening();
}

TEST(ConnectionServer, ListenWithoutASinkGivesZero) {
    CConnectionServer server;
    // A new server has a sink without being given one, as the test above listens that way, so it
    // has to be cleared.
    server.SetListenerSink(nullptr);
    EXPECT_EQ(server.Listen(0, nullptr), 0);
    EXPECT_EQ(server.IsListening(), 0);
    EXPECT_EQ(server.StopListening(), 1);
}

TEST(ConnectionServer, SinkOperationsRefuseForeignOrNullArguments) {
    CConnectionServer server;
    CConnectionServer other;
    // Ownership passes only when OnAccepted takes the channel; after a refusal the caller must
    // delete it.
    CTcpChannel* channel = new CTcpChannel;
    EXPECT_EQ(server.OnAccepted(&other, channel), 0);  // not taken: still ours
    delete channel;
    EXPECT_EQ(server.OnAccepted(&server, nullptr), 0);
    EXPECT_EQ(server.OnListenerStopped(&other), 0);
    EXPECT_EQ(server.OnConnectionStarted(nullptr), 0);
    EXPECT_EQ(server.OnConnectionEnded(nullptr), 0);
}

TEST(ConnectionServer, RaiseOpenFileLimitLiftsTheSoftLimitToTheHardOne) {
    // The limits are compared after the call, not with earlier values, so the test holds even if
    // the fixture has already raised them.
    int raised = RaiseOpenFileLimit();
    int64_t soft = 0;
    int64_t hard = 0;
    ASSERT_EQ(GetProcessLimit(PL_OPEN_FILES, soft, hard), 1);
    EXPECT_EQ(soft, hard);  // on Windows both none: there is no such limit
    EXPECT_GT(raised, 0);
}

}  // namespace
