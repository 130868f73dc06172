/*
 * Runs the socket class and the channel built on it over loopback, with the listener, the clients
 * and the accepted ends in one process. Bytes go from one end's Send to the other end's Receive,
 * and the fixture records the error texts reported on the way, so a test can check a result
 * together with its report. Calls that could block are bounded by time-outs, made in polling mode
 * or paired with a second thread. The channel tests at the end add ownership of the socket and the
 * handling of byte strings.
 */
#include "foundation/tcp_socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Being global, it is constructed before main starts the tests and lives until the process exits.
// Winsock has to be started before the first socket call.
CWinsockStartup theStartup;

// Records what reaches ReportSocketError while a test runs.
std::mutex g_reportLock;
std::vector<std::string> g_reports;  // guarded by g_reportLock

// Takes the lock because some tests use a socket on a second thread, where a report could come at
// the same time. A null text is recorded as an empty one.
void RecordReport(const char* text, int) {
    std::lock_guard<std::mutex> hold(g_reportLock);
    g_reports.emplace_back(text ? text : "");
}

// Installs the recorder around each test and offers helpers that build a listener, a client and
// the accepted end. The helpers return owning pointers, so the sockets close when a test leaves
// its scope.
class SocketTest : public ::testing::Test {
  protected:
    // Some tests also call this directly between their cases, so that a report from one case
    // cannot satisfy the check of the next.
    void SetUp() override {
        SetSocketErrorObserver(&RecordReport);
        std::lock_guard<std::mutex> hold(g_reportLock);
        g_reports.clear();
    }
    void TearDown() override { SetSocketErrorObserver(nullptr); }

    // Returns a copy, so callers can walk it without holding the lock that RecordReport needs.
    static std::vector<std::string> Reports() {
        std::lock_guard<std::mutex> hold(g_reportLock);
        return g_reports;
    }
    // Compares the whole text, so the expected string must match to the last character.
    static bool Reported(const std::string& text) {
        for (const auto& r : Reports())
            if (r == text)
                return true;
        return false;
    }

    // A listener on a free loopback port.
    static std::unique_ptr<CTcpSocket> MakeListener() {
        auto listener = std::make_unique<CTcpSocket>(1);
        // Port 0 lets the system choose a free port, which LocalPort then tells. The checks are
        // EXPECT because an ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(listener->Open(0, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP), 1);
        EXPECT_NE(listener->LocalPort(), 0);
        return listener;
    }
    static std::unique_ptr<CTcpSocket> Connect(uint16_t port, const char* host = "127.0.0.1",
                                               int limitMs = 0) {
        // The client is returned whether or not it connected; callers look at IsOpen.
        auto client = std::make_unique<CTcpSocket>(0);
        client->Open(port, host, TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP, limitMs);
        return client;
    }
    static std::unique_ptr<CTcpSocket> AcceptOne(CTcpSocket& listener) {
        // Accept hands over a new socket that the caller must delete. It stays null on failure,
        // which is why tests check the returned pointer before using it.
        CTcpSocket* accepted = nullptr;
        EXPECT_EQ(listener.Accept(&accepted), 1);
        return std::unique_ptr<CTcpSocket>(accepted);
    }
    // Reads exactly want bytes with blocking receives (bounded by the receive time-out).
    static std::string ReadAll(CTcpSocket& from, size_t want) {
        std::string got;
        // With this limit a missing byte ends in a failed Receive and a short result, not in a
        // test that hangs. The 0 leaves the send time-out alone.
        from.SetTimeouts(5000, 0);
        // TCP keeps no message boundaries, so one Receive may bring only part of what was sent.
        for (int i = 0; i < 100000 && got.size() < want; ++i) {
            char* buffer = nullptr;
            uint32_t count = 0;
            if (!from.Receive(&buffer, &count, 65536, 0))
                break;
            got.append(buffer, count);
            delete[] buffer;
        }
        return got;
    }
};

TEST_F(SocketTest, ClientConnectsByNameAndByDottedAddress) {
    auto listener = MakeListener();
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        auto client = Connect(listener->LocalPort(), host);
        EXPECT_EQ(client->IsOpen(), 1);
        auto server = AcceptOne(*listener);
        ASSERT_TRUE(server);
        // An accepted socket has role 0, the same as a client, not the listener's 1.
        EXPECT_EQ(server->GetRole(), 0);
    }
    EXPECT_TRUE(Reports().empty());
}

TEST_F(SocketTest, ClientOpenFailuresCloseTheSocketAndReportTheirText) {
    // Takes a port that was free a moment ago: the listener closes at the end of the block, so
    // nobody answers there.
    uint16_t closedPort;
    {
        auto listener = MakeListener();
        closedPort = listener->LocalPort();
    }
    struct Case {
        const char* host;
        const char* report;  // null: nothing reported
    } cases[] = {
        {"bad..name", "Unable to get the host name. Error:"},
        {"127.0.0.1", "Connecting to the server failed. Error:"},  // nobody listens
        {nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host ? c.host : "(null)");
        SetUp();
        auto client = Connect(closedPort, c.host);
        EXPECT_EQ(client->IsOpen(), 0);
        if (c.report) {
            EXPECT_TRUE(Reported(c.report));
        } else {
            EXPECT_TRUE(Reports().empty());
        }
    }
}

TEST_F(SocketTest, ConnectToAListenerThatNeverAcceptsGivesUpAtItsLimit) {
    auto listener = MakeListener();
    // The listener's queue holds about its backlog; later attempts are not answered.
    std::vector<std::unique_ptr<CTcpSocket>> clients;
    bool gaveUp = false;
    for (int i = 0; i < 64 && !gaveUp; ++i) {
        // The clients stay in the vector so that their connections remain open and go on filling
        // the queue. At most 64 attempts are made, each limited to 200 ms.
        clients.push_back(Connect(listener->LocalPort(), "127.0.0.1", 200));
        gaveUp = !clients.back()->IsOpen();
    }
    EXPECT_TRUE(gaveUp);
    EXPECT_TRUE(Reported("Connecting to the server failed. Error:"));
}

TEST_F(SocketTest, ListenOnAPortThatALiveListenerHoldsFails) {
    auto first = MakeListener();
    CTcpSocket second(1);
    EXPECT_EQ(second.Open(first->LocalPort(), nullptr, TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP),
              0);
    EXPECT_EQ(second.IsOpen(), 0);
    // The text shows that the bind step refused the port, not a later one.
    EXPECT_TRUE(Reported("Binding socket failed. Error:"));
}

TEST_F(SocketTest, ListenAgainOnTheSamePortRightAfterClosingWorks) {
    auto listener = MakeListener();
    uint16_t port = listener->LocalPort();
    {
        // The server side closes first, which leaves the port's connection waiting.
        auto client = Connect(port);
        auto server = AcceptOne(*listener);
        ASSERT_TRUE(server);
        // The side that closes first keeps the connection in TIME_WAIT, which can block a new bind
        // to the port. Closing the client first would leave that state on the client's own port
        // and test nothing.
        server->Close();
        client->Close();
    }
    listener->Close();
    CTcpSocket again(1);
    EXPECT_EQ(again.Open(port, nullptr, TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP), 1);
    EXPECT_EQ(again.LocalPort(), port);
}

TEST_F(SocketTest, ChunkedSendDeliversEveryByteInOrder) {
    struct Case {
        // 10 bytes in chunks of 4 go out as 4, 4 and 2; a chunk of 100 exceeds the data; 200000 in
        // chunks of 7 leaves a last piece of 3.
        uint32_t length, chunk;
    } cases[] = {{10, 4}, {10, 100}, {200000, 7}, {200000, 4096}, {1, 1}};
    auto listener = MakeListener();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + "/" + std::to_string(c.chunk));
        auto client = Connect(listener->LocalPort());
        auto server = AcceptOne(*listener);
        ASSERT_TRUE(server);
        std::string data(c.length, '\0');
        // The second term shifts the pattern so that it does not repeat every 256 bytes: byte 0 is
        // 0, byte 256 is 1793 cut to 1. A lost or swapped chunk therefore shows in the comparison.
        for (uint32_t i = 0; i < c.length; ++i)
            data[i] = static_cast<char>(i * 7 + i / 251);
        std::string got;
        // Reads while Send runs, because 200000 bytes may not fit in the socket buffers and Send
        // would then wait for a reader. got may be looked at only after the join.
        std::thread reader([&] { got = ReadAll(*server, data.size()); });
        EXPECT_EQ(client->Send(data.data(), c.length, c.chunk), 1);
        reader.join();
        EXPECT_EQ(got, data);
    }
}

TEST_F(SocketTest, SendRefusesBadArgumentsAndAcceptsNothingToSend) {
    auto listener = MakeListener();
    auto client = Connect(listener->LocalPort());
    CTcpSocket closed(0);
    EXPECT_EQ(client->Send("abc", 3, 0), 0);
    EXPECT_EQ(client->Send(nullptr, 3, 3), 0);
    EXPECT_EQ(closed.Send("abc", 3, 3), 0);
    // Sending nothing counts as success, whereas a chunk size of 0, a null buffer or a closed
    // socket is refused.
    EXPECT_EQ(client->Send("abc", 0, 3), 1);
}

TEST_F(SocketTest, SendToAPeerThatNeverReadsFailsInsteadOfWaitingForever) {
    auto listener = MakeListener();
    // 64 MiB is meant to exceed what the buffers of both ends take in, so Send has to stall.
    std::vector<char> flood(64 * 1024 * 1024, 'x');
    for (int sendTimeoutMs : {200, 0}) {  // 0: the built-in limit
        SCOPED_TRACE(sendTimeoutMs);
        SetUp();
        auto client = Connect(listener->LocalPort());
        auto server = AcceptOne(*listener);  // kept open, never read
        ASSERT_TRUE(server);
        client->SetTimeouts(0, sendTimeoutMs);
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(client->Send(flood.data(), static_cast<uint32_t>(flood.size()), 65536), 0);
        // The time is printed for information and not checked.
        std::printf("send to a stalled peer gave up after %lld ms\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - started)
                                               .count()));
        EXPECT_TRUE(Reported("Sending data to the client failed. Error:"));
        // A failed Send leaves the socket open; closing it is up to the caller.
        EXPECT_EQ(client->IsOpen(), 1);
    }
}

TEST_F(SocketTest, ReceiveWithPollReturnsAtOnceWhenNothingWaitsAndReadsWhatDoes) {
    auto listener = MakeListener();
    auto client = Connect(listener->LocalPort());
    auto server = AcceptOne(*listener);
    ASSERT_TRUE(server);
    // Starts with a non-null pointer and a false count to show that Receive resets both outputs
    // even when it has nothing to give. The pointer is never dereferenced.
    char* buffer = reinterpret_cast<char*>(1);
    uint32_t count = 99;
    EXPECT_EQ(server->Receive(&buffer, &count, 1024, 1), 0);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(client->Send("hello", 5, 5), 1);
    uint32_t waiting = 0;
    // A finished Send only means that the system took the bytes, so this waits until all five have
    // arrived, for up to 5000 rounds of 1 ms.
    for (int i = 0; i < 5000 && waiting < 5; ++i) {
        server->BytesWaiting(&waiting);
        if (waiting < 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(server->Receive(&buffer, &count, 3, 1), 3);  // at most size bytes
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer, count), "hel");
    delete[] buffer;
    EXPECT_TRUE(Reports().empty());
}

TEST_F(SocketTest, ReceiveAfterThePeerClosedGivesZeroAndLeavesTheSocketOpen) {
    auto listener = MakeListener();
    for (int poll : {0, 1}) {
        SCOPED_TRACE(poll);
        auto client = Connect(listener->LocalPort());
        auto server = AcceptOne(*listener);
        ASSERT_TRUE(server);
        client->Close();
        int readable = 0;
        // The end of the stream also makes a socket readable. Waiting for it ensures that the
        // polling case sees the close and not merely an empty socket.
        ASSERT_EQ(server->WaitReadable(5000, &readable, nullptr), 1);
        EXPECT_EQ(readable, 1);
        char* buffer = nullptr;
        uint32_t count = 0;
        // The result 0 is the same as for no data; an end of stream shows in readable being set
        // while no bytes come.
        EXPECT_EQ(server->Receive(&buffer, &count, 1024, poll), 0);
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(server->IsOpen(), 1);
    }
    EXPECT_TRUE(Reports().empty());
}

TEST_F(SocketTest, ReceiveThatTimesOutReportsAndReturnsZero) {
    auto listener = MakeListener();
    auto client = Connect(listener->LocalPort());
    auto server = AcceptOne(*listener);
    ASSERT_TRUE(server);
    // The client stays open and silent, so only the 50 ms limit can end the blocking Receive.
    // Unlike a closed peer, a time-out is reported.
    EXPECT_EQ(server->SetTimeouts(50, 0), 1);
    char* buffer = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(server->Receive(&buffer, &count, 1024, 0), 0);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_TRUE(Reported("No data is received, recv failed. Error:"));
}

TEST_F(SocketTest, SetTimeoutsNeedsAnOpenSocketAndZeroChangesNothing) {
    auto listener = MakeListener();
    CTcpSocket closed(0);
    EXPECT_EQ(listener->SetTimeouts(0, 0), 1);
    // Zero and negative limits are accepted with result 1, not treated as errors; only the closed
    // socket is refused.
    EXPECT_EQ(listener->SetTimeouts(-5, 0), 1);
    EXPECT_EQ(closed.SetTimeouts(100, 100), 0);
}

TEST_F(SocketTest, ShutdownWakesAThreadWaitingOnTheSocket) {
    auto listener = MakeListener();
    auto client = Connect(listener->LocalPort());
    auto server = AcceptOne(*listener);
    ASSERT_TRUE(server);
    int readable = 0;
    std::thread waiter([&] { server->WaitReadable(10000, &readable, nullptr); });
    // Gives the thread time to enter its wait. If it is late, the test still holds, because a
    // socket that was shut down stays readable.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(server->Shutdown(), 1);
    waiter.join();
    EXPECT_EQ(readable, 1);
    // Starts at 1 so that the 0 below must come from the call: readable with no bytes waiting
    // means the end of the stream.
    uint32_t waiting = 1;
    EXPECT_EQ(server->BytesWaiting(&waiting), 1);
    EXPECT_EQ(waiting, 0u);
}

TEST_F(SocketTest, AcceptLeavesErrnoSayingWhyNothingWasAccepted) {
    auto listener = MakeListener();
    // Without this the first Accept would wait for a client that never comes.
    ASSERT_EQ(listener->SetBlocking(0), 1);
    CTcpSocket* accepted = nullptr;
    // Cleared first because successful calls do not reset errno, and an old value could pass the
    // check.
    errno = 0;
    EXPECT_EQ(listener->Accept(&accepted), 0);  // nothing pending
    EXPECT_EQ(accepted, nullptr);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
    auto client = Connect(listener->LocalPort());
    ASSERT_EQ(client->IsOpen(), 1);
    EXPECT_EQ(listener->Accept(&accepted), 1);
    delete accepted;
    CTcpSocket closed(1);
    errno = 0;
    EXPECT_EQ(closed.Accept(&accepted), 0);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(SocketTest, ChannelSendEmptiesTheStringOnlyOnSuccess) {
    auto listener = MakeListener();
    CTcpChannel channel;
    CByteString text("OK");
    EXPECT_EQ(channel.Send(text, 2), 0);  // no socket
    EXPECT_EQ(text.Length(), 2u);
    ASSERT_EQ(channel.Connect(listener->LocalPort(), "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM,
                              TS_IPPROTO_TCP),
              1);
    auto server = AcceptOne(*listener);
    ASSERT_TRUE(server);
    CByteString empty;
    // The channel refuses an empty string, although the socket's own Send accepts a length of 0.
    EXPECT_EQ(channel.Send(empty, 2), 0);
    EXPECT_EQ(channel.Send(text, 2), 1);
    EXPECT_EQ(text.Length(), 0u);
    EXPECT_EQ(ReadAll(*server, 2), "OK");
    text = "again";
    channel.Close();
    // The failed Send keeps the text, so a caller can send it again after reconnecting.
    EXPECT_EQ(channel.Send(text, 5), 0);
    EXPECT_TRUE(text == CByteString("again"));
    EXPECT_NE(channel.GetSocket(), nullptr);  // closed, still owned
}

TEST_F(SocketTest, ChannelReceiveAppendsToWhatTheStringHolds) {
    auto listener = MakeListener();
    auto client = Connect(listener->LocalPort());
    CTcpChannel channel;
    // release gives up the test's ownership, because the channel owns the socket from here on.
    EXPECT_EQ(channel.Attach(AcceptOne(*listener).release()), 1);
    channel.GetSocket()->SetTimeouts(5000, 0);
    ASSERT_EQ(client->Send("1234", 4, 4), 1);
    CByteString into("ab");
    // The channel returns 1 for success, not the number of bytes as the socket's Receive does.
    EXPECT_EQ(channel.Receive(into, 1024, 0), 1);
    EXPECT_TRUE(into == CByteString("ab1234"));
    CTcpChannel none;
    EXPECT_EQ(none.Receive(into, 1024, 0), 0);
    EXPECT_EQ(none.Attach(nullptr), 0);
}

TEST_F(SocketTest, ChannelConnectKeepsAListenerRoleSocket) {
    // The raw pointer stays usable for the checks below because the channel keeps the socket
    // alive; deleting it here as well would free it twice.
    auto* listener = MakeListener().release();
    CTcpChannel channel;
    ASSERT_EQ(channel.Attach(listener), 1);
    // Connect refuses to replace a socket in the listener role and leaves it open, even though the
    // port would answer.
    EXPECT_EQ(channel.Connect(listener->LocalPort(), "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM,
                              TS_IPPROTO_TCP),
              0);
    EXPECT_EQ(channel.GetSocket(), listener);
    EXPECT_EQ(listener->IsOpen(), 1);
}

TEST_F(SocketTest, ChannelConnectThatFailsKeepsTheNewClosedSocket) {
    uint16_t closedPort;
    {
        auto listener = MakeListener();
        closedPort = listener->LocalPort();
    }
    CTcpChannel channel;
    EXPECT_EQ(channel.Connect(closedPort, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP),
              0);
    // A non-null socket is no sign of a connection: after a failed Connect the channel holds a
    // closed one with the client role, so callers need IsOpen as well.
    ASSERT_NE(channel.GetSocket(), nullptr);
    EXPECT_EQ(channel.GetSocket()->IsOpen(), 0);
    EXPECT_EQ(channel.GetSocket()->GetRole(), 0);
}

}  // namespace
