// A bounded wait for a condition that another thread or program makes true: the test's
// thread polls it. The limit only keeps a broken build from hanging; no test depends on
// its size (sanitizer builds are slow), so it is generous.
#pragma once

#include <chrono>
#include <thread>

using TTestClock = std::chrono::steady_clock;

constexpr int WAIT_LIMIT_MS = 10000;  // the usual hang guard
constexpr int WAIT_STEP_MS = 5;

// Polls condition every stepMs until it holds or limitMs have passed; true when it held.
// The condition is asked once more at the limit, so a late truth still counts.
template <typename Condition>
bool WaitUntil(Condition condition, int limitMs = WAIT_LIMIT_MS, int stepMs = WAIT_STEP_MS) {
    const auto end = TTestClock::now() + std::chrono::milliseconds(limitMs);
    const int rounds = limitMs / (stepMs > 0 ? stepMs : 1) + 1;
    for (int round = 0; round < rounds && TTestClock::now() < end; ++round) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return condition();
}
