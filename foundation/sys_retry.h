// The one place where system calls interrupted by a signal are repeated. Only for calls
// that are safe to repeat (never close). Any thread.
#pragma once

#include <cerrno>

// Calls call() again while it fails with EINTR; returns its last result.
template <typename Call>
auto RetryOnInterrupt(Call call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}
