#include "foundation/wake_event.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "foundation/tcp_socket.h"

namespace {

CWinsockStartup theStartup;

// Whether the event's descriptor reads as ready in a poll of its owner's own.
bool HandleReadable(const CWakeEvent& event, int timeoutMs) {
    pollfd wait{event.Handle(), POLLIN, 0};
    return poll(&wait, 1, timeoutMs) == 1 && (wait.revents & POLLIN) != 0;
}

TEST(WakeEvent, ASetEventStaysSetUntilResetAlsoForAnOutsideWaiter) {
    CWakeEvent event;
    ASSERT_EQ(event.IsValid(), 1);
    EXPECT_EQ(event.IsSet(), 0);
    EXPECT_EQ(event.WaitWith(nullptr, 0), 0);
    EXPECT_FALSE(HandleReadable(event, 0));
    EXPECT_EQ(event.Set(), 1);
    EXPECT_EQ(event.Set(), 1);  // setting a set event changes nothing
    for (int look = 0; look < 2; ++look) {
        EXPECT_EQ(event.IsSet(), 1);
        EXPECT_EQ(event.WaitWith(nullptr, 0), WE_SET);
        EXPECT_TRUE(HandleReadable(event, 0));
    }
    EXPECT_EQ(event.Reset(), 1);  // one Reset clears however many Sets
    EXPECT_EQ(event.IsSet(), 0);
    EXPECT_FALSE(HandleReadable(event, 0));
}

TEST(WakeEvent, ASetOnAnotherThreadEndsAWaitWithoutLimit) {
    CWakeEvent event;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.Set();
    });
    EXPECT_EQ(event.WaitWith(nullptr, -1), WE_SET);
    setter.join();
    EXPECT_EQ(event.Reset(), 1);
    std::thread outsideSetter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.Set();
    });
    EXPECT_TRUE(HandleReadable(event, 5000));
    outsideSetter.join();
}

TEST(WakeEvent, AWaitWithASocketTellsWhichOfTheTwoIsReady) {
    CTcpSocket listener(1);
    ASSERT_EQ(listener.Open(0, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP), 1);
    CWakeEvent event;
    EXPECT_EQ(event.WaitWith(&listener, 0), 0);
    CTcpSocket client(0);
    ASSERT_EQ(
        client.Open(listener.LocalPort(), "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP),
        1);
    EXPECT_EQ(event.WaitWith(&listener, 5000), WE_READABLE);
    event.Set();
    EXPECT_EQ(event.WaitWith(&listener, 0), WE_SET | WE_READABLE);
    CTcpSocket closed(1);
    EXPECT_EQ(event.WaitWith(&closed, 0), WE_SET);  // a closed socket is left out
}

}  // namespace
