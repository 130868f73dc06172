// CLimitEpisode and the texts that name the limits a collector runs into.
#include "collector/core/limit_episode.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void WriteLine(const char* text) {
    // One write, so lines of several threads do not interleave.
    CByteString line("Tarvex collector: ");
    line.AppendText(text);
    line.AppendText("\n");
    // A failed or short write is ignored, so Begin and End answer by the flag alone, even when the
    // line did not get out.
    ssize_t ignored = write(STDERR_FILENO, line.Text(), line.Length());
    (void)ignored;
}

// The soft limit of resource as text: a number, or "unlimited".
void AppendLimit(int resource, CByteString& line) {
    rlimit limit{};
    char text[32];
    if (getrlimit(resource, &limit) != 0) {
        std::snprintf(text, sizeof text, "unknown");
    } else if (limit.rlim_cur == RLIM_INFINITY) {
        // RLIM_INFINITY is a special value of rlim_t, so it is named rather than printed as a huge
        // number.
        std::snprintf(text, sizeof text, "unlimited");
    } else {
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(limit.rlim_cur));
    }
    line.AppendText(text);
}

}  // namespace

int CLimitEpisode::Begin(const CByteString& line) {
    // The load is a quick way out while an episode is open; the exchange decides between threads.
    // If two both load 0, one exchange returns 0 and its caller writes the line, the other returns
    // 1 and its caller stays silent.
    if (open_.load(std::memory_order_relaxed) || open_.exchange(1)) {
        return 0;
    }
    WriteLine(line.Text());
    return 1;
}

int CLimitEpisode::End(const char* line) {
    // The mirror of Begin: with no episode open a success costs one load, and of several threads
    // ending the same episode the exchange lets one write.
    if (!open_.load(std::memory_order_relaxed) || !open_.exchange(0)) {
        return 0;
    }
    WriteLine(line);
    return 1;
}

int IsDescriptorShortage(int systemError) {
    return systemError == EMFILE || systemError == ENFILE || systemError == ENOBUFS ||
                   systemError == ENOMEM
               ? 1
               : 0;
}

void DescribeDescriptorShortage(int systemError, CByteString& line) {
    line.Clear();
    line.AppendText("cannot accept terminals: ");
    if (systemError == EMFILE) {
        line.AppendText("out of file descriptors, the open-file limit (RLIMIT_NOFILE, ");
        AppendLimit(RLIMIT_NOFILE, line);
        line.AppendText(") is reached");
    } else if (systemError == ENFILE) {
        line.AppendText(
            "out of file descriptors, the system-wide limit on open files (fs.file-max) is "
            "reached");
    } else {
        // Reached for ENOBUFS and ENOMEM, and for any other code passed in; the strerror text
        // below tells them apart.
        line.AppendText("the system has no memory left for another socket");
    }
    line.AppendText(" (");
    line.AppendText(std::strerror(systemError));
    line.AppendText("); new terminals wait until some are free");
}

void DescribeThreadShortage(CByteString& line) {
    // No error code comes in, so the text names several possible causes.
    line.Clear();
    line.AppendText("cannot start a thread for a terminal: the limit on threads (RLIMIT_NPROC, ");
    AppendLimit(RLIMIT_NPROC, line);
    line.AppendText(
        "; or the system's kernel.threads-max) or the memory for a thread's stack is "
        "reached; new terminals are turned away until threads are free");
}
