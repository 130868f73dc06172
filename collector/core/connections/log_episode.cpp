// CLogEpisode: one line when a repeating failure begins (and per new reason), one when it
// is over.
#include "collector/core/connections/log_episode.h"

#include <cstdio>

#include "foundation/log_line.h"

namespace {

// One line through the log sink in one write; line ends inside the text become spaces, so
// a reason of several lines stays one line.
void WriteLine(const CByteString& text) {
    CByteString line("Tarvex collector: ");
    const uint32_t start = line.Length();
    line.AppendString(text);
    for (uint32_t i = start; i < line.Length(); ++i) {
        if (line.Buffer()[i] == '\r' || line.Buffer()[i] == '\n') {
            line.Buffer()[i] = ' ';
        }
    }
    // Added after the loop, which would have turned it into a space.
    line.AppendText("\n");
    WriteLogLine(line.Text(), line.Length());
}

}  // namespace

// The two texts are kept as pointers, so they must outlive the episode. A negative clearMs counts
// as 0.
CLogEpisode::CLogEpisode(const char* endText, const char* counted, int clearMs,
                         TEpisodeClock clock)
    : endText_(endText),
      counted_(counted),
      clear_(clearMs > 0 ? clearMs : 0),
      clock_(clock != nullptr ? clock : &std::chrono::steady_clock::now) {}

int CLogEpisode::Failed(const CByteString& line, const CByteString* reason) {
    // With a reason given, lines that differ only in detail count as one.
    const CByteString& key = reason != nullptr ? *reason : line;
    std::lock_guard<std::mutex> hold(lock_);
    // Read under the lock, so that a thread that had to wait cannot set lastFailure_ back.
    const auto now = clock_();
    if (!open_.load(std::memory_order_relaxed)) {
        count_ = 0;
        toldCount_ = 0;
        began_ = now;
        open_.store(1, std::memory_order_release);
    }
    // Counted before the checks below, so untold failures are in the end line's figure too.
    ++count_;
    lastFailure_ = now;
    for (int i = 0; i < toldCount_; ++i) {
        if (told_[i] == key) {
            return 0;
        }
    }
    // A ninth distinct reason stops here; this also keeps the index below inside told_.
    if (toldCount_ == LE_REASONS_TOLD) {
        return 0;
    }
    told_[toldCount_++] = key;
    WriteLine(line);
    return 1;
}

int CLogEpisode::Succeeded() {
    if (!open_.load(std::memory_order_acquire)) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(lock_);
    // Another thread may have ended the episode between the first check and the lock.
    if (!open_.load(std::memory_order_relaxed)) {
        return 0;
    }
    // With clear_ at 2000 ms, a success 1500 ms after the last failure leaves the episode open.
    if (!ClearLocked(clock_())) {
        return 0;
    }
    EndLocked();
    return 1;
}

int CLogEpisode::EndIfClear() {
    if (!open_.load(std::memory_order_acquire)) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (!open_.load(std::memory_order_relaxed) || !ClearLocked(clock_())) {
        return 0;
    }
    EndLocked();
    return 1;
}

int CLogEpisode::MillisecondsUntilClear() {
    if (!open_.load(std::memory_order_acquire)) {
        return -1;
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (!open_.load(std::memory_order_relaxed)) {
        return -1;
    }
    // Rounded up: 0.4 ms left gives 1, not 0, so a listener waiting this long does not wake before
    // the episode can end.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(lastFailure_ + clear_ - clock_()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

int CLogEpisode::ClearLocked(std::chrono::steady_clock::time_point now) const {
    return now - lastFailure_ >= clear_ ? 1 : 0;
}

void CLogEpisode::EndLocked() {
    // Measured to the last failure, so the quiet time before the end is left out.
    const long long lasted =
        std::chrono::duration_cast<std::chrono::milliseconds>(lastFailure_ - began_).count();
    char figures[96];
    // Tenths are cut, not rounded: 12 failures over 3456 ms give ": 12 in 3.4 s".
    std::snprintf(figures, sizeof figures, ": %llu in %lld.%01lld s",
                  static_cast<unsigned long long>(count_), lasted / 1000, lasted % 1000 / 100);
    CByteString line(endText_);
    line.AppendText("; ");
    line.AppendText(counted_);
    line.AppendText(figures);
    if (clear_.count() > 0) {
        const long long clear = clear_.count();
        std::snprintf(figures, sizeof figures, ", none in the last %lld.%01lld s", clear / 1000,
                      clear % 1000 / 100);
        line.AppendText(figures);
    }
    count_ = 0;
    // The old texts stay in told_ but no longer count; the next episode overwrites them.
    toldCount_ = 0;
    open_.store(0, std::memory_order_release);
    // Still under lock_, so the first line of a new episode cannot come before this one.
    WriteLine(line);
}
