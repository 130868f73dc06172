// loadgen: simulates terminals against a collector (see --help). Exit status 0 when every
// request was answered "OK", 1 when the run had errors or unanswered requests, 2 when it
// could not run (bad options, too few file descriptors, peer not resolvable).
#include <cstdio>
#include <string>

#include "load_options.h"
#include "load_run.h"
#include "load_socket.h"

namespace {

// On standard error, so a script can see when the connections stand (for --hold).
void AnnounceMeasuring(int ready, int connections, double seconds) {
    std::fprintf(stderr, "loadgen: measuring, %d of %d connections ready after %.2f s\n", ready,
                 connections, seconds);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    CLoadOptions options;
    std::string failure;
    if (!ParseLoadOptions(argc, argv, options, failure)) {
        std::fprintf(stderr, "loadgen: %s\n", failure.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(LoadUsage(), stdout);
        return 0;
    }
    // Each connection is a descriptor; a few more serve the epoll sets, wake events, the log.
    const uint64_t limit = RaiseDescriptorLimit();
    const uint64_t needed = static_cast<uint64_t>(options.connections) + 64;
    if (limit != 0 && limit < needed) {
        std::fprintf(stderr,
                     "loadgen: %d connections need about %llu open files; the limit is %llu "
                     "(raise the hard limit, e.g. ulimit -Hn)\n",
                     options.connections, static_cast<unsigned long long>(needed),
                     static_cast<unsigned long long>(limit));
        return 2;
    }
    CLoadResult result;
    if (!RunLoad(options, result, failure, AnnounceMeasuring)) {
        std::fprintf(stderr, "loadgen: %s\n", failure.c_str());
        return 2;
    }
    if (!options.quiet) {
        std::fputs(FormatLoadReport(result).c_str(), stdout);
    }
    std::printf("%s\n", FormatLoadSummary(result).c_str());
    std::fflush(stdout);
    const bool clean =
        result.counts.errors == 0 && result.counts.unanswered == 0 && !result.ackLogFailed;
    return clean ? 0 : 1;
}
