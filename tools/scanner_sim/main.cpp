// scanner-sim: plays a serial barcode scanner. It creates a pseudo-terminal, prints the
// path of its serial side (the device the terminal opens), and sends every line of its
// standard input, or every argument, as one burst followed by a suffix (CR by default).
// One thread; SIGINT and SIGTERM end it cleanly.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/pseudo_terminal.h"
#include "foundation/sys_retry.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

constexpr int kSliceMs = 20;
constexpr int kWriteTimeoutMs = 5000;

const char kUsage[] =
    "Usage: scanner-sim [--link PATH] [--suffix TEXT] [--gap MS] [--linger MS] [SCAN...]\n"
    "\n"
    "Plays a serial barcode scanner on a pseudo-terminal. Prints the path of its serial\n"
    "side on the first line of standard output; point the terminal at it (the terminal's\n"
    "SERIAL_PORT setting) or at the link made with --link. Each SCAN argument, or, without\n"
    "arguments, each line read from standard input, is sent as one burst of bytes followed\n"
    "by the suffix. Sending waits until a program has the serial side open.\n"
    "\n"
    "  --link PATH    also make PATH a symbolic link to the serial side (an existing link\n"
    "                 there is replaced, any other file is left alone and is an error);\n"
    "                 removed again at exit\n"
    "  --suffix TEXT  bytes sent after each scan, default \"\\r\"; escapes \\r \\n \\t \\\\\n"
    "                 and \\xHH; \"\" sends none\n"
    "  --gap MS       pause after each scan, default 300 (the reader polls every 200 ms,\n"
    "                 so scans closer together may arrive as one)\n"
    "  --linger MS    at the end, wait up to this long for the reader to take what was\n"
    "                 sent, default 5000\n"
    "  --help         show this text\n"
    "\n"
    "Ends at the end of input or on Ctrl-C. Exit status 0; 1 when the pseudo-terminal\n"
    "fails or sent bytes were left unread; 2 for bad arguments.\n";

struct Options {
    std::string link;
    std::string suffix = "\r";
    int gapMs = 300;
    int lingerMs = 5000;
    std::vector<std::string> scans;
};

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// 1 with out filled, 0 for an unknown or incomplete escape.
int ParseEscapes(const char* text, std::string& out) {
    out.clear();
    for (const char* p = text; *p != 0; ++p) {
        if (*p != '\\') {
            out += *p;
            continue;
        }
        ++p;
        switch (*p) {
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x': {
                const int high = HexValue(p[1]);
                const int low = high < 0 ? -1 : HexValue(p[2]);
                if (low < 0)
                    return 0;
                out += static_cast<char>(high * 16 + low);
                p += 2;
                break;
            }
            default:
                return 0;
        }
    }
    return 1;
}

// 1 with value set for 0..600000 written in digits, else 0.
int ParseMilliseconds(const char* text, int& value) {
    if (*text == 0)
        return 0;
    long total = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        total = total * 10 + (*p - '0');
        if (total > 600000)
            return 0;
    }
    value = static_cast<int>(total);
    return 1;
}

// 1 to run, 0 to end with status (help or a bad argument).
int ParseOptions(int argc, char** argv, Options& options, int& status) {
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsDone || arg.empty() || arg[0] != '-') {
            options.scans.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            status = 0;
            return 0;
        } else if (arg == "--link" || arg == "--suffix" || arg == "--gap" || arg == "--linger") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "scanner-sim: %s needs a value (see --help)\n", arg.c_str());
                status = 2;
                return 0;
            }
            const char* value = argv[++i];
            int ok = 1;
            if (arg == "--link") {
                options.link = value;
                ok = !options.link.empty();
            } else if (arg == "--suffix") {
                ok = ParseEscapes(value, options.suffix);
            } else {
                ok = ParseMilliseconds(value, arg == "--gap" ? options.gapMs : options.lingerMs);
            }
            if (!ok) {
                std::fprintf(stderr, "scanner-sim: bad value for %s: \"%s\" (see --help)\n",
                             arg.c_str(), value);
                status = 2;
                return 0;
            }
        } else {
            std::fprintf(stderr, "scanner-sim: unknown option %s (see --help)\n", arg.c_str());
            status = 2;
            return 0;
        }
    }
    return 1;
}

// Sleeps about milliseconds; 0 when a signal asked the program to end.
int SleepUnlessStopped(int milliseconds) {
    for (int left = milliseconds; left > 0 && !g_stop; left -= kSliceMs) {
        ::poll(nullptr, 0, left < kSliceMs ? left : kSliceMs);
    }
    return g_stop ? 0 : 1;
}

int MakeLink(const std::string& link, const char* target) {
    struct stat info {};
    if (::lstat(link.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            std::fprintf(stderr, "scanner-sim: %s exists and is not a symbolic link\n",
                         link.c_str());
            return 0;
        }
        // Replaced in one step, so the link never points nowhere.
        const std::string temporary = link + ".scanner-sim." + std::to_string(::getpid());
        if (::symlink(target, temporary.c_str()) != 0 ||
            ::rename(temporary.c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "scanner-sim: cannot replace %s: %s\n", link.c_str(),
                         std::strerror(errno));
            ::unlink(temporary.c_str());
            return 0;
        }
        return 1;
    }
    if (::symlink(target, link.c_str()) != 0) {
        std::fprintf(stderr, "scanner-sim: cannot make %s: %s\n", link.c_str(),
                     std::strerror(errno));
        return 0;
    }
    return 1;
}

// Removes the link only while it still points at our device.
void RemoveLink(const std::string& link, const char* target) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n < 0)
        return;
    buffer[n] = 0;
    if (std::strcmp(buffer, target) == 0)
        ::unlink(link.c_str());
}

class CScanSender {
  public:
    CScanSender(CPseudoTerminal& pty, const Options& options) : pty_(pty), options_(options) {}

    // 1 when sent (after waiting for an opener), 0 when ended by a signal or a failure.
    int Send(const std::string& scan) {
        if (!WaitForOpener())
            return 0;
        const std::string burst = scan + options_.suffix;
        if (!pty_.Write(burst.data(), static_cast<uint32_t>(burst.size()), kWriteTimeoutMs)) {
            std::fprintf(stderr, "scanner-sim: the reader took nothing for %d ms; stopped\n",
                         kWriteTimeoutMs);
            failed_ = 1;
            return 0;
        }
        pty_.DiscardOutput();  // XON/XOFF that the reader's side sends back
        return SleepUnlessStopped(options_.gapMs);
    }

    // Waits up to the linger time for the reader to take every byte. 1 when all taken.
    int Finish() {
        int pending = pty_.PendingInput();
        for (int waited = 0; pending > 0 && waited < options_.lingerMs && !g_stop;
             waited += kSliceMs) {
            ::poll(nullptr, 0, kSliceMs);
            pty_.DiscardOutput();
            pending = pty_.PendingInput();
        }
        if (pending > 0) {
            std::fprintf(stderr, "scanner-sim: %d bytes were sent but not read\n", pending);
            return 0;
        }
        return failed_ ? 0 : 1;
    }

  private:
    int WaitForOpener() {
        int told = 0;
        while (!g_stop) {
            const int open = pty_.IsSerialSideOpen();
            if (open != 0)
                return open > 0 ? 1 : 0;
            if (!told) {
                std::fprintf(stderr, "scanner-sim: waiting for a reader on %s\n",
                             pty_.SerialPath().Text());
                told = 1;
            }
            ::poll(nullptr, 0, kSliceMs * 2);
        }
        return 0;
    }

    CPseudoTerminal& pty_;
    const Options& options_;
    int failed_ = 0;
};

// Sends each line of standard input; a last line without a line end is sent as well.
int SendInputLines(CScanSender& sender) {
    std::string pending;
    char chunk[4096];
    while (!g_stop) {
        pollfd entry{STDIN_FILENO, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0)
            continue;  // a time-out or a signal: look again
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(chunk, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!sender.Send(line))
                return 0;
        }
    }
    if (!g_stop && !pending.empty())
        return sender.Send(pending);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int status = 0;
    if (!ParseOptions(argc, argv, options, status))
        return status;

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);  // no SA_RESTART: waits end at once
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    CPseudoTerminal pty;
    if (!pty.Open()) {
        std::fprintf(stderr, "scanner-sim: cannot create a pseudo-terminal: %s\n",
                     std::strerror(errno));
        return 1;
    }
    // Released so that an opener can be seen; the binary set-up stays with the pair.
    pty.ReleaseSerialSide();
    const std::string path = pty.SerialPath().Text();
    // The link comes first: whoever reads the printed path may open the link at once.
    if (!options.link.empty() && !MakeLink(options.link, path.c_str()))
        return 1;
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);

    CScanSender sender(pty, options);
    int ok = 1;
    if (!options.scans.empty()) {
        for (const std::string& scan : options.scans) {
            if (!sender.Send(scan))
                break;
        }
    } else {
        SendInputLines(sender);
    }
    if (!g_stop)
        ok = sender.Finish();
    if (!options.link.empty())
        RemoveLink(options.link, path.c_str());
    return ok ? 0 : 1;
}
