// FormatStatusLine: the collector's status line in words.
#include "collector/core/collector_status.h"

#include <cstdio>

#include "foundation/process.h"

namespace {

// count with a comma between each group of three digits, then the noun, singular for 1.
void AppendCount(uint64_t count, const char* one, const char* many, CByteString& line) {
    // The largest 64-bit count has 20 digits, so it fits with its terminator.
    char digits[24];
    const int length =
        std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(count));
    for (int i = 0; i < length; ++i) {
        // A comma goes in where the digits left form whole groups of three: for 1204, at i = 1
        // three remain, giving 1,204. Without i > 0, 204 would start with a comma.
        if (i > 0 && (length - i) % 3 == 0) {
            line.AppendText(",");
        }
        line.Append(&digits[i], 1);
    }
    line.AppendText(" ");
    line.AppendText(count == 1 ? one : many);
}

}  // namespace

void FormatStatusLine(const SCollectorFacts& facts, CByteString& line, int form) {
    const bool full = form != CS_LINE_COMPACT;
    line.Clear();
    if (!facts.listening) {
        AppendCount(facts.rowsToday, full ? "row today" : "row", full ? "rows today" : "rows",
                    line);
        line.AppendText(CS_LINE_SEPARATOR);
        line.AppendText("stopped");
        return;
    }
    // A negative count is shown as 0, because the unsigned cast would turn it into a huge number.
    AppendCount(static_cast<uint64_t>(facts.terminals < 0 ? 0 : facts.terminals), "terminal",
                "terminals", line);
    line.AppendText(CS_LINE_SEPARATOR);
    AppendCount(facts.rowsToday, full ? "row today" : "row", full ? "rows today" : "rows", line);
    if (facts.lastRow == 0) {
        return;
    }
    const std::time_t when = facts.lastRow;
    std::tm local{};
    char time[16];
    // The separator is added only once the time has been formatted, so a failed conversion ends
    // the line cleanly after the rows.
    if (LocalTimeOf(when, local) && std::strftime(time, sizeof time, "%H:%M:%S", &local) > 0) {
        line.AppendText(CS_LINE_SEPARATOR);
        if (full) {
            line.AppendText("last ");
        }
        line.AppendText(time);
    }
}
