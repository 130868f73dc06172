// The time left until a deadline on the steady clock, as the socket, serial and
// pseudo-terminal waits hand it to poll. No state: any thread.
#pragma once

#include <chrono>
#include <climits>

// Milliseconds from now until deadline, rounded up, so that a wait of this long never
// ends before the deadline. 0 once the deadline has passed; at most INT_MAX.
inline int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) {
        return 0;
    }
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}
