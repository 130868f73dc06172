// The one way out for a program's log lines: every line a program and the code below it
// write (starts, refusals, failures, status) goes through WriteLogLine, which hands it to
// the sink the program installed, or without one writes it to standard error in one write,
// exactly as it stands. A program that has no standard error (a Windows service) installs
// a sink that keeps its lines where a site looks for them.
// Any thread may write; the sink is installed once at start-up before other threads write
// and removed only after they ended, so no line races its sink's end.
#pragma once

#include <cstddef>

class ILogSink {
  public:
    virtual ~ILogSink() = default;
    // One whole line with its '\n' (length counts it). Called on the writer's thread, from
    // many threads at once: each line must come out whole, never interleaved with another.
    virtual void WriteLine(const char* line, size_t length) = 0;
};

// Installs sink (not owned; null restores standard error). The sink installed before.
ILogSink* SetLogSink(ILogSink* sink);

// Writes one line, length bytes with its '\n', through the installed sink.
void WriteLogLine(const char* line, size_t length);
// Formats one line as printf does and writes it as WriteLogLine; format gives the '\n'.
// A line of any length is written whole.
void WriteLogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How grave a line is, for a log that sorts its entries (the Windows event log).
enum ELogLevel { LL_INFORMATION = 0, LL_WARNING = 1, LL_ERROR = 2 };
// The level of a line, read from its words (case ignored, whole words), first rule first:
// 1. LL_ERROR when the program does not start or ends cut short ("not starting", "ending
//    now");
// 2. LL_INFORMATION when something works again ("... again" before a ';' or ':', or at
//    the end: the end of a failure episode, "listening again");
// 3. LL_WARNING when it waits or goes on in a lesser way ("waiting", "going on", "trying
//    again", "tried every", "without", "stays", "held");
// 4. LL_ERROR when something failed, was refused or was not done ("not", "cannot",
//    "failed", "refused", "lost", "damaged");
// 5. LL_INFORMATION for every other line (the start, the status line, a clean stop).
int LogLineLevel(const char* line, size_t length);
