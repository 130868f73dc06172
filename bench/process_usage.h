// The bench servers' own cost, read once when a run's load has ended: the CPU time and the
// context switches of the whole process (every thread, those ended included) since it
// began, as " cpu_us=N csw=N" for the server's last line. Linux (getrusage); main thread.
#pragma once

#include <cstdio>
#include <string>

#include <sys/resource.h>

inline std::string ProcessUsageText() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        return std::string();
    }
    const auto micros = [](const timeval& t) {
        return static_cast<unsigned long long>(t.tv_sec) * 1000000ull +
               static_cast<unsigned long long>(t.tv_usec);
    };
    char text[96];
    std::snprintf(text, sizeof text, " cpu_us=%llu csw=%llu",
                  micros(usage.ru_utime) + micros(usage.ru_stime),
                  static_cast<unsigned long long>(usage.ru_nvcsw) +
                      static_cast<unsigned long long>(usage.ru_nivcsw));
    return text;
}
