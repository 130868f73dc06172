/*
 * Checks an event that one thread sets and another waits on, alone or together with a socket.
 * WaitWith answers with bits for whichever of the two is ready, or 0 if neither is; a limit of 0
 * only looks, and -1 waits without limit. A set event stays ready until Reset, while a listener
 * stops being ready once its waiting connection has been accepted. The socket tests connect over
 * loopback to a port chosen by the system.
 */
#include "foundation/wake_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/tcp_socket.h"

namespace {

// Lives at namespace scope so that it is built before main runs the tests and outlasts them.
CWinsockStartup theStartup;

TEST(WakeEvent, ASetEventStaysSetUntilReset) {
    CWakeEvent event;
    ASSERT_EQ(event.IsValid(), 1);
    EXPECT_EQ(event.IsSet(), 0);
    EXPECT_EQ(event.WaitWith(nullptr, 0), 0);
    EXPECT_EQ(event.Set(), 1);
    EXPECT_EQ(event.Set(), 1);  // setting a set event changes nothing
    for (int look = 0; look < 2; ++look) {
        EXPECT_EQ(event.IsSet(), 1);
        EXPECT_EQ(event.WaitWith(nullptr, 0), WE_SET);
    }
    EXPECT_EQ(event.Reset(), 1);  // one Reset clears however many Sets
    EXPECT_EQ(event.IsSet(), 0);
}

TEST(WakeEvent, ASetOnAnotherThreadEndsAWaitWithoutLimit) {
    CWakeEvent event;
    std::thread setter([&] {
        // The pause makes it likely that the wait has begun. The test passes in either order,
        // since an early Set stays visible to a later wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.Set();
    });
    EXPECT_EQ(event.WaitWith(nullptr, -1), WE_SET);
    setter.join();
    EXPECT_EQ(event.Reset(), 1);
}

TEST(WakeEvent, AWaitWithASocketTellsWhichOfTheTwoIsReady) {
    CTcpSocket listener(1);
    ASSERT_EQ(listener.Open(0, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP), 1);
    CWakeEvent event;
    EXPECT_EQ(event.WaitWith(&listener, 0), 0);
    CTcpSocket client(0);
    // The connection completes without an Accept, because the system queues it on the listener;
    // that queued connection is what makes the listener readable.
    ASSERT_EQ(
        client.Open(listener.LocalPort(), "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP),
        1);
    EXPECT_EQ(event.WaitWith(&listener, 5000), WE_READABLE);
    event.Set();
    EXPECT_EQ(event.WaitWith(&listener, 0), WE_SET | WE_READABLE);
    CTcpSocket closed(1);
    EXPECT_EQ(event.WaitWith(&closed, 0), WE_SET);  // a closed socket is left out
}

TEST(WakeEvent, AConnectionOrASetEndsAWaitOnAListenerWithoutLimit) {
    CTcpSocket listener(1);
    ASSERT_EQ(listener.Open(0, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP), 1);
    ASSERT_EQ(listener.SetBlocking(0), 1);  // as its owner has it
    CWakeEvent event;
    CTcpSocket client(0);
    std::thread connector([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        client.Open(listener.LocalPort(), "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP);
    });
    EXPECT_EQ(event.WaitWith(&listener, -1), WE_READABLE);
    connector.join();
    CTcpSocket* accepted = nullptr;
    ASSERT_EQ(listener.Accept(&accepted), 1);
    // Accept hands the new socket over to the caller, who must delete it.
    delete accepted;
    EXPECT_EQ(event.WaitWith(&listener, 0), 0);  // nothing left once it was accepted

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.Set();
    });
    EXPECT_EQ(event.WaitWith(&listener, -1), WE_SET);
    setter.join();
}

// On Windows an accepted socket takes over the listener's non-blocking mode, so the blocking mode
// has to be restored for the accepted one.
TEST(WakeEvent, ASocketAcceptedAfterAWaitIsBlocking) {
    CTcpSocket listener(1);
    ASSERT_EQ(listener.Open(0, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP), 1);
    ASSERT_EQ(listener.SetBlocking(0), 1);
    CTcpSocket client(0);
    ASSERT_EQ(
        client.Open(listener.LocalPort(), "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP),
        1);
    CWakeEvent event;
    ASSERT_EQ(event.WaitWith(&listener, 5000), WE_READABLE);
    CTcpSocket* accepted = nullptr;
    ASSERT_EQ(listener.Accept(&accepted), 1);
    ASSERT_EQ(accepted->SetTimeouts(5000, 0), 1);
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        client.Send("later", 5, 5);
    });
    // A receive that waits gets the bytes sent after it began; a non-blocking one fails.
    char* buffer = nullptr;
    uint32_t count = 0;
    // Up to 16 bytes are allowed but the 5 that arrive are enough to return. The buffer comes back
    // as an array that the caller frees.
    EXPECT_EQ(accepted->Receive(&buffer, &count, 16, 0), 5);
    delete[] buffer;
    sender.join();
    delete accepted;
}

}  // namespace
