// CLogEpisode on a clock of the test's own: a failure that repeats, however it alternates
// with successes, is one line when it begins and one when it has stayed clear, with the
// count; the lines are read back from standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "collector/core/connections/log_episode.h"

namespace {

std::atomic<int64_t> theFakeMs{0};

std::chrono::steady_clock::time_point FakeNow() {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(theFakeMs.load()));
}

void Advance(int64_t ms) {
    theFakeMs.fetch_add(ms);
}

int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

constexpr int kClearMs = CLogEpisode::LE_CLEAR_MS;

}  // namespace

TEST(LogEpisode, AShortageThatFlapsWhileABacklogDrainsIsOneLineAndEndsWhenClear) {
    CLogEpisode episode("free again", "accepts failed", kClearMs, &FakeNow);
    testing::internal::CaptureStderr();
    // A descriptor freed now and then: fail, success, fail, ... 50 ms apart, for 3 s.
    int opened = 0;
    int ended = 0;
    for (int i = 0; i < 30; ++i) {
        opened += episode.Failed("out of file descriptors");
        Advance(50);
        ended += episode.Succeeded();
        Advance(50);
    }
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(episode.IsOpen(), 1);
    // The backlog is empty: no failure since. The owner's wait is told how long is left,
    // and the episode ends only then.
    EXPECT_EQ(episode.MillisecondsUntilClear(), kClearMs - 100);
    Advance(kClearMs - 101);
    EXPECT_EQ(episode.EndIfClear(), 0);
    Advance(1);
    EXPECT_EQ(episode.MillisecondsUntilClear(), 0);
    EXPECT_EQ(episode.EndIfClear(), 1);
    EXPECT_EQ(episode.IsOpen(), 0);
    EXPECT_EQ(episode.MillisecondsUntilClear(), -1);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(errors), 2) << errors;
    EXPECT_NE(errors.find("Tarvex collector: out of file descriptors\n"), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Tarvex collector: free again; accepts failed: 30 in 2.9 s, none in the last 2.0 "
                          "s\n"),
              std::string::npos)
        << errors;
}

TEST(LogEpisode, AFailureThatGoesOnKeepsTheEpisodeOpenAndALaterOneIsToldAgain) {
    CLogEpisode episode("free again", "accepts failed", kClearMs, &FakeNow);
    testing::internal::CaptureStderr();
    // A terminal retried once a second for ten seconds, nobody served meanwhile.
    for (int i = 0; i < 10; ++i) {
        episode.Failed("short");
        EXPECT_EQ(episode.MillisecondsUntilClear(), kClearMs);
        Advance(kClearMs / 2);
        EXPECT_EQ(episode.EndIfClear(), 0);
        EXPECT_EQ(episode.Succeeded(), 0);
    }
    Advance(kClearMs / 2);
    EXPECT_EQ(episode.EndIfClear(), 1);
    EXPECT_EQ(episode.EndIfClear(), 0);
    // A later failure is an episode of its own, told again.
    EXPECT_EQ(episode.Failed("short"), 1);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(errors), 3) << errors;
    EXPECT_NE(errors.find("accepts failed: 10 in 9.0 s, none in the last 2.0 s"),
              std::string::npos)
        << errors;
}

TEST(LogEpisode, EachNewReasonIsToldOnceAndTheirNumberIsBounded) {
    CLogEpisode episode("stored again", "rows refused", 0, &FakeNow);
    testing::internal::CaptureStderr();
    // Two reasons alternating, then reasons that change every time, then a success.
    for (int i = 0; i < 10; ++i)
        episode.Failed(i % 2 ? "disk full" : "locked\r\nby another");
    for (int i = 0; i < 3 * CLogEpisode::LE_REASONS_TOLD; ++i)
        episode.Failed(CByteString(("reason " + std::to_string(i)).c_str()));
    // A reason given apart from its line is what tells lines apart.
    CByteString line("disk full (the row's detail 1)");
    CByteString reason("disk full");
    episode.Failed(line, &reason);
    EXPECT_EQ(episode.Succeeded(), 1);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(errors), CLogEpisode::LE_REASONS_TOLD + 1) << errors;
    EXPECT_NE(errors.find("Tarvex collector: locked  by another\n"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("detail"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("none in the last"), std::string::npos) << errors;
    EXPECT_NE(errors.find("stored again; rows refused: " +
                          std::to_string(11 + 3 * CLogEpisode::LE_REASONS_TOLD) + " in"),
              std::string::npos)
        << errors;
}

TEST(LogEpisode, ManyThreadsFailingAtOnceGiveOneLineAndOneCount) {
    CLogEpisode episode("stored again", "rows refused", 0, &FakeNow);
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    std::atomic<int> told{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                told.fetch_add(episode.Failed("disk full"));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Successes from many threads: exactly one of them ends it.
    std::atomic<int> ended{0};
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] { ended.fetch_add(episode.Succeeded()); });
    for (std::thread& thread : threads)
        thread.join();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(told.load(), 1);
    EXPECT_EQ(ended.load(), 1);
    EXPECT_EQ(Lines(errors), 2) << errors;
    EXPECT_NE(errors.find("rows refused: " + std::to_string(kThreads * kEach) + " in"),
              std::string::npos)
        << errors;
}
