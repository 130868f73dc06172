#include "load_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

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

// One command-line option: the parser finds it by name and the help text lists it. An
// option either takes a value (value and take set) or is a flag that switches a setting on.
struct SLoadOption {
    const char* name;
    const char* alias;  // a second name the help does not show; null when none
    const char* value;  // what the help calls the option's value; null for a flag
    const char* help;   // its lines in the help, "\n" between them
    // Puts value into options: 1, or 0 when the value is refused.
    int (*take)(const char* value, CLoadOptions& options);
    bool CLoadOptions::*flag;
};

template <typename Field>
int TakeNumber(const char* text, long long low, long long high, Field& field) {
    long long number = 0;
    if (!ParseInt(text, low, high, number)) {
        return 0;
    }
    field = static_cast<Field>(number);
    return 1;
}

int TakeText(const char* text, std::string& field, bool mayBeEmpty) {
    field = text;
    return mayBeEmpty || !field.empty() ? 1 : 0;
}

// In the order the help lists them.
const SLoadOption kOptions[] = {
    // Each connection is a file descriptor; the hard limit decides the real bound.
    {"--connections", nullptr, "C", "terminals, one TCP connection each (default 1)",
     [](const char* v, CLoadOptions& o) { return TakeNumber(v, 1, 1000000, o.connections); },
     nullptr},
    {"--seconds", nullptr, "S",
     "measure for S seconds after every connection's first reply\n"
     "(default 5; with --requests: until those are done)",
     [](const char* v, CLoadOptions& o) { return ParseSeconds(v, o.seconds); }, nullptr},
    {"--requests", nullptr, "N", "stop after N requests in all (first replies included)",
     [](const char* v, CLoadOptions& o) { return TakeNumber(v, 1, INT64_MAX, o.requests); },
     nullptr},
    {"--host", nullptr, "H", "collector address or name (default 127.0.0.1)",
     [](const char* v, CLoadOptions& o) { return TakeText(v, o.host, false); }, nullptr},
    {"--port", nullptr, "P", "collector port (default 5050)",
     [](const char* v, CLoadOptions& o) { return TakeNumber(v, 1, 65535, o.port); }, nullptr},
    {"--line", nullptr, "TEXT",
     "request text without CR LF (default 46012345678907:\n"
     "barcode 4601234567890 from device 7)",
     [](const char* v, CLoadOptions& o) { return TakeText(v, o.line, true); }, nullptr},
    {"--unique", nullptr, nullptr, "append \"-<connection>-<request>\" so every row can be matched",
     nullptr, &CLoadOptions::unique},
    {"--hold", nullptr, nullptr,
     "after the first replies send nothing more: hold the connections\n"
     "idle for --seconds (a connection the peer closes stays closed)",
     nullptr, &CLoadOptions::hold},
    {"--ack-log", nullptr, "FILE", "write every line answered \"OK\" to FILE, one per line",
     [](const char* v, CLoadOptions& o) { return TakeText(v, o.ackLog, false); }, nullptr},
    {"--threads", nullptr, "T", "worker threads (default: 3/4 of the cores, at least 4, at most C)",
     [](const char* v, CLoadOptions& o) { return TakeNumber(v, 1, 256, o.threads); }, nullptr},
    {"--reply-timeout", nullptr, "MS", "a request unanswered this long counts as unanswered (5000)",
     [](const char* v, CLoadOptions& o) { return TakeNumber(v, 1, 600000, o.replyTimeoutMs); },
     nullptr},
    {"--connect-timeout", nullptr, "MS", "a connect that takes longer fails (5000)",
     [](const char* v, CLoadOptions& o) { return TakeNumber(v, 1, 600000, o.connectTimeoutMs); },
     nullptr},
    {"--ready-seconds", nullptr, "S", "longest wait for every connection's first reply (30)",
     [](const char* v, CLoadOptions& o) { return ParseSeconds(v, o.readySeconds); }, nullptr},
    {"--quiet", nullptr, nullptr, "print the summary line only", nullptr, &CLoadOptions::quiet},
    {"--help", "-h", nullptr, "this text", nullptr, &CLoadOptions::help},
};

const char kUsageHead[] =
    "usage: loadgen [options]\n"
    "Simulates terminals: each connection sends a request line, waits for \"OK\", repeats.\n";
const char kUsageTail[] =
    "A connection that closes or times out is counted and reconnected. The last line is\n"
    "\"loadgen: requests=... ok=... errors=... unanswered=... rps=... p50_us=...\".\n"
    "Exit status: 0 all answered \"OK\", 1 errors or unanswered requests, 2 could not run.\n";
// The help's columns: the option from kOptionIndent, its text from kTextColumn (or two
// blanks after a longer option), each further line of the text from kTextColumn.
constexpr size_t kOptionIndent = 2;
constexpr size_t kTextColumn = 22;

std::string MakeUsage() {
    std::string usage = kUsageHead;
    for (const SLoadOption& option : kOptions) {
        std::string entry(kOptionIndent, ' ');
        entry += option.name;
        if (option.value != nullptr) {
            entry += ' ';
            entry += option.value;
        }
        entry.append(entry.size() + 2 > kTextColumn ? 2 : kTextColumn - entry.size(), ' ');
        for (const char* line = option.help; *line != '\0';) {
            const char* end = std::strchr(line, '\n');
            const size_t length =
                end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
            if (line != option.help) {
                entry.append(kTextColumn, ' ');
            }
            entry.append(line, length);
            entry += '\n';
            line += end != nullptr ? length + 1 : length;
        }
        usage += entry;
    }
    return usage + kUsageTail;
}

const SLoadOption* FindOption(const std::string& name) {
    for (const SLoadOption& option : kOptions) {
        if (name == option.name || (option.alias != nullptr && name == option.alias)) {
            return &option;
        }
    }
    return nullptr;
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
    static const std::string usage = MakeUsage();
    return usage.c_str();
}

int ParseLoadOptions(int argc, const char* const* argv, CLoadOptions& options,
                     std::string& failure) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        const SLoadOption* option = FindOption(name);
        if (option == nullptr) {
            failure = "unknown option " + name + " (see --help)";
            return 0;
        }
        if (option->flag != nullptr) {
            options.*(option->flag) = true;
            if (option->flag == &CLoadOptions::help) {
                return 1;  // nothing after --help is looked at
            }
            continue;
        }
        if (i + 1 >= argc) {
            failure = "option " + name + " needs a value (see --help)";
            return 0;
        }
        const char* value = argv[++i];
        if (!option->take(value, options)) {
            failure = "bad value for " + name + ": \"" + value + "\"";
            return 0;
        }
    }
    // A bare CR LF is answered but stores nothing, and a line past one receive would be
    // taken as two requests: neither can be counted as one stored row per "OK".
    if (options.line.empty()) {
        failure = "--line must not be empty";
        return 0;
    }
    const size_t room = LG_MAX_REQUEST - 2 - (options.unique ? LG_UNIQUE_SUFFIX_MAX : 0);
    if (options.line.size() > room) {
        failure =
            "--line is longer than one request allows (" + std::to_string(room) + " bytes here)";
        return 0;
    }
    if (options.line.find_first_of("\r\n") != std::string::npos) {
        failure = "--line must not hold CR or LF";
        return 0;
    }
    return 1;
}
