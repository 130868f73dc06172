// The process's log sink and the level rule of its lines.
#include "foundation/log_line.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/process.h"

namespace {

// Null means no sink is set, and WriteLogLine then falls back to standard error. The pointer is
// swapped and read atomically without a lock, and nothing here deletes the sink.
std::atomic<ILogSink*> g_sink{nullptr};

// A line fits here in nearly every case; a longer one is formatted on the heap.
constexpr size_t kLineBytes = 1024;

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? 1 : 0;
}

// Where words (lower case) stand in line as whole words, from from on; -1 when nowhere.
long FindWords(const char* line, size_t length, const char* words, size_t from = 0) {
    const size_t count = std::strlen(words);
    // Adding count to at, rather than subtracting it from length, keeps a line shorter than words
    // from wrapping the unsigned arithmetic.
    for (size_t at = from; at + count <= length; ++at) {
        // Only letters join a word, so digits and punctuation end one: "not" is found in "not 5"
        // but neither in "nothing" nor in "cannot", which is why kFailed lists both.
        if (at > 0 && IsLetter(line[at - 1]))
            continue;
        if (at + count < length && IsLetter(line[at + count]))
            continue;
        size_t i = 0;
        while (i < count && Lower(line[at + i]) == words[i])
            ++i;
        if (i == count)
            return static_cast<long>(at);
    }
    return -1;
}

int HasAny(const char* line, size_t length, const char* const* words) {
    for (; *words != nullptr; ++words) {
        if (FindWords(line, length, *words) >= 0)
            return 1;
    }
    return 0;
}

// "again" right before a ';' or ':', or ending the line (its '\n' and spaces aside).
int SaysAgain(const char* line, size_t length) {
    // Every occurrence is tried: in "again and again" the hit at 0 is followed by "and", the one
    // at 10 ends the line and counts.
    for (long at = FindWords(line, length, "again"); at >= 0;
         at = FindWords(line, length, "again", static_cast<size_t>(at) + 1)) {
        size_t next = static_cast<size_t>(at) + 5;
        if (next < length && (line[next] == ';' || line[next] == ':'))
            return 1;
        while (next < length && (line[next] == '\n' || line[next] == '\r' || line[next] == ' '))
            ++next;
        if (next == length)
            return 1;
    }
    return 0;
}

}  // namespace

// Returns the previous sink. The exchange does not wait for a WriteLogLine that has already loaded
// it, so that sink must outlive such calls.
ILogSink* SetLogSink(ILogSink* sink) {
    return g_sink.exchange(sink);
}

void WriteLogLine(const char* line, size_t length) {
    if (ILogSink* sink = g_sink.load()) {
        sink->WriteLine(line, length);
        return;
    }
    WriteStandardError(line, length);
}

void WriteLogFormat(const char* format, ...) {
    char line[kLineBytes];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0)
        return;
    // length leaves out the terminator, so 1023 characters still fit and 1024 go to the heap.
    if (static_cast<size_t>(length) < sizeof line) {
        WriteLogLine(line, static_cast<size_t>(length));
        return;
    }
    std::vector<char> longer(static_cast<size_t>(length) + 1);
    // The first vsnprintf used up the argument list, so it must be started afresh.
    va_start(arguments, format);
    std::vsnprintf(longer.data(), longer.size(), format, arguments);
    va_end(arguments);
    WriteLogLine(longer.data(), static_cast<size_t>(length));
}

int LogLineLevel(const char* line, size_t length) {
    static const char* const kFatal[] = {"not starting", "ending now", nullptr};
    static const char* const kLesser[] = {
        "waiting", "going on", "trying again", "tried every", "without", "stays", "held", nullptr,
    };
    static const char* const kFailed[] = {
        "not", "cannot", "failed", "refused", "lost", "damaged", nullptr,
    };
    // The order of the tests decides: "cannot connect, trying again" is information, "cannot
    // connect, trying again in 5 s" a warning, and "cannot connect" alone an error.
    if (HasAny(line, length, kFatal))
        return LL_ERROR;
    if (SaysAgain(line, length))
        return LL_INFORMATION;
    if (HasAny(line, length, kLesser))
        return LL_WARNING;
    if (HasAny(line, length, kFailed))
        return LL_ERROR;
    return LL_INFORMATION;
}
