// The texts that name the limits a collector runs into.
#include "collector/core/connections/limit_episode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/process.h"

namespace {

// The soft limit of resource as text: a number, or "unlimited".
void AppendLimit(EProcessLimit which, CByteString& line) {
    // GetProcessLimit hands out both limits; only soft is printed, as that is the one a process
    // runs into.
    int64_t soft = 0;
    int64_t hard = 0;
    char text[32];
    // A failed query still puts a word in, so the sentence around it stays whole.
    if (!GetProcessLimit(which, soft, hard)) {
        std::snprintf(text, sizeof text, "unknown");
    } else if (soft == PL_NONE) {
        std::snprintf(text, sizeof text, "unlimited");
    } else {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(soft));
    }
    line.AppendText(text);
}

}  // namespace

// NoteAccept reports to the episode only on 1. Other errors, such as the EBADF that
// CTcpListener::Accept sets when it has no socket, give 0 and are not told.
int IsDescriptorShortage(int systemError) {
    return systemError == EMFILE || systemError == ENFILE || systemError == ENOBUFS ||
                   systemError == ENOMEM
               ? 1
               : 0;
}

void DescribeDescriptorShortage(int systemError, CByteString& line) {
    line.Clear();
    line.AppendText("cannot accept terminals: ");
    // The null test comes first because the next branch passes the same name to AppendText.
    if (systemError == EMFILE && ProcessLimitName(PL_OPEN_FILES) == nullptr) {
        // Windows: no per-process limit; the system's sockets or their memory ran out.
        line.AppendText(
            "out of sockets, the system has no socket handle or memory left for another");
    } else if (systemError == EMFILE) {
        // With a soft limit of 1024 the brackets hold the limit's name, then ", 1024".
        line.AppendText("out of file descriptors, the open-file limit (");
        line.AppendText(ProcessLimitName(PL_OPEN_FILES));
        line.AppendText(", ");
        AppendLimit(PL_OPEN_FILES, line);
        line.AppendText(") is reached");
    } else if (systemError == ENFILE) {
        line.AppendText(
            "out of file descriptors, the system-wide limit on open files (fs.file-max) is "
            "reached");
    } else {
        // ENOBUFS and ENOMEM end here, but so would any other error: callers ask
        // IsDescriptorShortage first.
        line.AppendText("the system has no memory left for another socket");
    }
    // NoteAccept passes no separate reason, so this whole text is the episode's key: EMFILE and
    // ENFILE are each told once in the same episode.
    line.AppendText(" (");
    line.AppendText(std::strerror(systemError));  // accept's errno, on Windows too
    line.AppendText("); new terminals wait until some are free");
}

void DescribeThreadShortage(CByteString& line) {
    line.Clear();
    if (ProcessLimitName(PL_THREADS) == nullptr) {
        // Windows: threads are bounded by memory alone.
        line.AppendText(
            "cannot start a thread for a terminal: the memory for a thread's stack is used "
            "up; new terminals are turned away until threads are free");
        return;
    }
    // No error code comes in to tell the causes apart, so the line names several.
    line.AppendText("cannot start a thread for a terminal: the limit on threads (");
    line.AppendText(ProcessLimitName(PL_THREADS));
    line.AppendText(", ");
    AppendLimit(PL_THREADS, line);
    line.AppendText(
        "; or the system's kernel.threads-max) or the memory for a thread's stack is "
        "reached; new terminals are turned away until threads are free");
}
