// The collector core without a window, for the throughput bench: prepares the day store
// over a given folder (SQLite by default, or another ODBC driver with its attributes),
// starts the row writer and listens on a port until SIGINT or SIGTERM. Then it stops as
// STOP does and prints how long that took and what the writer committed.
//   bench_collector_bench_server --folder DIR [--port P (0: a free one)]
//       [--address A (default 127.0.0.1)] [--driver NAME] [--attributes "K=V;..."]
//       [--page] (the day page too, on a free loopback port: "page_port=N")
// The data source is registered in $ODBCINI when set (the bench points it at its own file).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <pthread.h>

#include "collector/core/collector_core.h"
#include "collector/core/store/data_source.h"
#include "collector/core/store/day_store.h"
#include "foundation/tcp_socket.h"
#include "process_usage.h"
#ifdef TARVEX_HAS_DAY_PAGE
#include "collector/web/day_page.h"
#endif

namespace {

CWinsockStartup theSocketStartup;

int ParsePort(const char* text, unsigned short& port) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 65535) {
        return 0;
    }
    port = static_cast<unsigned short>(value);
    return 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: bench_collector_bench_server --folder DIR [--port P] [--address A]\n"
                 "       [--driver NAME] [--attributes \"Key=Value;...\"] [--page]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned short port = 5050;
    std::string address = "127.0.0.1";
    SDayStoreConfig config;
    int page = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--page") {
            page = 1;
            continue;
        }
        if (i + 1 >= argc) {
            return Usage();
        }
        const char* value = argv[++i];
        if (name == "--port") {
            if (!ParsePort(value, port)) {
                return Usage();
            }
        } else if (name == "--address") {
            address = value;
        } else if (name == "--folder") {
            config.folder = value;
        } else if (name == "--driver") {
            config.driver = value;
        } else if (name == "--attributes") {
            config.attributes = value;
        } else {
            return Usage();
        }
    }
    if (config.folder.Length() == 0) {
        return Usage();
    }
    // Only the main thread takes the stop signals; every thread started later inherits it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const int limit = RaiseOpenFileLimit();
    if (!OpenDayStore(config)) {
        std::fprintf(stderr, "collector_bench_server: the day store could not be opened\n");
        return 1;
    }
    int status = 0;
    {
        CCollectorCore core;
        if (!core.StartWriting()) {
            std::fprintf(stderr, "collector_bench_server: the row writer did not start\n");
            status = 1;
        } else if (!core.Listen(port, address.c_str())) {
            std::fprintf(stderr, "collector_bench_server: cannot listen on %s:%u\n",
                         address.c_str(), port);
            status = 1;
        } else {
#ifdef TARVEX_HAS_DAY_PAGE
            CCorePageSource source(core);
            CDayPage dayPage;
            if (page) {
                SPageConfig pageConfig;
                pageConfig.settings.port = CDayPage::DP_ANY_PORT;
                pageConfig.settings.address = "127.0.0.1";
                MakeDataFolder(config.folder, pageConfig.dataFolder);
                pageConfig.dataSource = DS_NAME;
                pageConfig.logPrefix = "collector_bench_server";
                if (dayPage.Start(pageConfig, source)) {
                    std::printf("collector_bench_server: page_port=%d\n", dayPage.Port());
                }
            }
#else
            if (page) {
                std::fprintf(stderr, "collector_bench_server: built without the day page\n");
            }
#endif
            std::printf("collector_bench_server: listening on %s:%u table=%s open_files=%d\n",
                        address.c_str(), core.Port(), theTableName.Text(), limit);
            std::fflush(stdout);
            int signal = 0;
            sigwait(&stopSignals, &signal);
            const std::string usage = ProcessUsageText();
            const int connections = core.ConnectionCount();
            const auto before = std::chrono::steady_clock::now();
#ifdef TARVEX_HAS_DAY_PAGE
            dayPage.Stop();
#endif
            core.StopWriting();
            const double stopMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
                    .count();
            std::printf(
                "collector_bench_server: stop_ms=%.1f connections=%d rows_committed=%llu "
                "batches=%llu%s\n",
                stopMs, connections, static_cast<unsigned long long>(core.Writer().RowsCommitted()),
                static_cast<unsigned long long>(core.Writer().BatchesWritten()), usage.c_str());
            std::fflush(stdout);
        }
        core.StopWriting();
    }
    CloseDayStore();
    return status;
}
