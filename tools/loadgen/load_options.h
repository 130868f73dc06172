// The load generator's settings: CLoadOptions and the parsing of its command line.
// Plain data, filled once by ParseLoadOptions on the main thread and only read after that.
#pragma once

#include <cstdint>
#include <string>

// The exchange as a terminal sees it: one request line ending in CR LF, answered by the two
// bytes "OK". One receive of at most 1024 bytes is one request on the collector, so a
// request line (CR LF included) must fit in that.
constexpr const char* LG_REPLY = "OK";
constexpr uint32_t LG_REPLY_LENGTH = 2;
constexpr uint32_t LG_MAX_REQUEST = 1024;
// Room kept after --line for the "-<connection>-<request>" that --unique appends.
constexpr uint32_t LG_UNIQUE_SUFFIX_MAX = 32;
// A realistic scan line: barcode 4601234567890 from device 7.
constexpr const char* LG_DEFAULT_LINE = "46012345678907";
// With --requests but no --seconds, a run still ends after this long.
constexpr int LG_REQUESTS_TIME_CAP_S = 600;

struct CLoadOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 5050;
    int connections = 1;
    double seconds = 0;    // 0: not given (5 s unless --requests is given)
    int64_t requests = 0;  // 0: no limit; otherwise the total over all connections
    std::string line = LG_DEFAULT_LINE;
    bool unique = false;  // append "-<connection>-<request>" to every line
    bool hold = false;    // after the first replies, only keep the connections open
    std::string ackLog;   // empty: none
    int threads = 0;      // 0: chosen from the connection count
    int replyTimeoutMs = 5000;
    int connectTimeoutMs = 5000;
    double readySeconds = 30;  // longest wait for every connection's first reply
    bool quiet = false;        // summary line only
    bool help = false;

    // The run's time limit in seconds, after the first replies.
    double TimeLimitSeconds() const;
    // The worker threads to use: the given count, else 3/4 of the cores (at least 4), never
    // more than the connections.
    int WorkerThreads() const;
};

// Fills options from argv (argv[0] is the program). 1 on success (also for --help, which
// sets help); 0 with a one-line reason in failure for an unknown option, a missing or bad
// value, or a line that cannot fit one request. options keeps its defaults for what is
// not given.
int ParseLoadOptions(int argc, const char* const* argv, CLoadOptions& options,
                     std::string& failure);

// The --help text.
const char* LoadUsage();
