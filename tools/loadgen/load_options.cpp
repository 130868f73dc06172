#include "load_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

const char kUsage[] =
    "usage: loadgen [options]\n"
    "Simulates terminals: each connection sends a request line, waits for \"OK\", repeats.\n"
    "  --connections C     terminals, one TCP connection each (default 1)\n"
    "  --seconds S         measure for S seconds after every connection's first reply\n"
    "                      (default 5; with --requests: until those are done)\n"
    "  --requests N        stop after N requests in all (first replies included)\n"
    "  --host H            collector address or name (default 127.0.0.1)\n"
    "  --port P            collector port (default 5050)\n"
    "  --line TEXT         request text without CR LF (default 46012345678907:\n"
    "                      barcode 4601234567890 from device 7)\n"
    "  --unique            append \"-<connection>-<request>\" so every row can be matched\n"
    "  --hold              after the first replies send nothing more: hold the connections\n"
    "                      idle for --seconds (a connection the peer closes stays closed)\n"
    "  --ack-log FILE      write every line answered \"OK\" to FILE, one per line\n"
    "  --threads T         worker threads (default: 3/4 of the cores, at least 4, at most C)\n"
    "  --reply-timeout MS  a request unanswered this long counts as unanswered (5000)\n"
    "  --connect-timeout MS  a connect that takes longer fails (5000)\n"
    "  --ready-seconds S   longest wait for every connection's first reply (30)\n"
    "  --quiet             print the summary line only\n"
    "  --help              this text\n"
    "A connection that closes or times out is counted and reconnected. The last line is\n"
    "\"loadgen: requests=... ok=... errors=... unanswered=... rps=... p50_us=...\".\n"
    "Exit status: 0 all answered \"OK\", 1 errors or unanswered requests, 2 could not run.\n";

int ParseInt(const char* text, long long low, long long high, long long& value) {
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) {
        return 0;
    }
    value = parsed;
    return 1;
}

int ParseSeconds(const char* text, double& value) {
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    // A day is far beyond any bench run; the bound keeps time arithmetic sane.
    if (errno != 0 || *end != '\0' || !(parsed > 0) || parsed > 86400) {
        return 0;
    }
    value = parsed;
    return 1;
}

}  // namespace

double CLoadOptions::TimeLimitSeconds() const {
    if (seconds > 0) {
        return seconds;
    }
    return requests > 0 ? LG_REQUESTS_TIME_CAP_S : 5.0;
}

int CLoadOptions::WorkerThreads() const {
    if (threads > 0) {
        return std::min(threads, connections);
    }
    // The peer runs on the same machine in a bench, and a thread-per-connection server
    // has as many runnable threads as connections: the system shares the cores per thread,
    // so a generator with too few threads gets too little of them and becomes the limit.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::min(connections, std::max(4, cores * 3 / 4));
}

const char* LoadUsage() {
    return kUsage;
}

int ParseLoadOptions(int argc, const char* const* argv, CLoadOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            options.help = true;
            return 1;
        }
        if (name == "--unique") {
            options.unique = true;
            continue;
        }
        if (name == "--hold") {
            options.hold = true;
            continue;
        }
        if (name == "--quiet") {
            options.quiet = true;
            continue;
        }
        static const char* const kValued[] = {
            "--connections",  "--seconds", "--requests", "--host",          "--port",
            "--line",         "--ack-log", "--threads",  "--reply-timeout", "--connect-timeout",
            "--ready-seconds"};
        bool known = false;
        for (const char* valued : kValued) {
            known = known || name == valued;
        }
        if (!known) {
            error = "unknown option " + name + " (see --help)";
            return 0;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr) {
            error = "option " + name + " needs a value (see --help)";
            return 0;
        }
        ++i;
        long long number = 0;
        int ok = 1;
        if (name == "--connections") {
            // Each connection is a file descriptor; the hard limit decides the real bound.
            ok = ParseInt(value, 1, 1000000, number);
            options.connections = static_cast<int>(number);
        } else if (name == "--seconds") {
            ok = ParseSeconds(value, options.seconds);
        } else if (name == "--requests") {
            ok = ParseInt(value, 1, INT64_MAX, number);
            options.requests = number;
        } else if (name == "--host") {
            options.host = value;
            ok = options.host.empty() ? 0 : 1;
        } else if (name == "--port") {
            ok = ParseInt(value, 1, 65535, number);
            options.port = static_cast<uint16_t>(number);
        } else if (name == "--line") {
            options.line = value;
        } else if (name == "--ack-log") {
            options.ackLog = value;
            ok = options.ackLog.empty() ? 0 : 1;
        } else if (name == "--threads") {
            ok = ParseInt(value, 1, 256, number);
            options.threads = static_cast<int>(number);
        } else if (name == "--reply-timeout") {
            ok = ParseInt(value, 1, 600000, number);
            options.replyTimeoutMs = static_cast<int>(number);
        } else if (name == "--connect-timeout") {
            ok = ParseInt(value, 1, 600000, number);
            options.connectTimeoutMs = static_cast<int>(number);
        } else if (name == "--ready-seconds") {
            ok = ParseSeconds(value, options.readySeconds);
        }
        if (!ok) {
            error = "bad value for " + name + ": \"" + value + "\"";
            return 0;
        }
    }
    // A bare CR LF is answered but stores nothing, and a line past one receive would be
    // taken as two requests: neither can be counted as one stored row per "OK".
    if (options.line.empty()) {
        error = "--line must not be empty";
        return 0;
    }
    const size_t room = LG_MAX_REQUEST - 2 - (options.unique ? LG_UNIQUE_SUFFIX_MAX : 0);
    if (options.line.size() > room) {
        error =
            "--line is longer than one request allows (" + std::to_string(room) + " bytes here)";
        return 0;
    }
    if (options.line.find_first_of("\r\n") != std::string::npos) {
        error = "--line must not hold CR or LF";
        return 0;
    }
    return 1;
}
