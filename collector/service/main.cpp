// collector-service: the collector without a window, for servers and systemd. It takes
// no arguments: the settings file beside the executable says everything, as for the
// window program. Ends on SIGTERM or SIGINT (on Windows Ctrl-C, Ctrl-Break, the console's
// closing); see CCollectorService for the exit codes. Where the service manager starts a
// service through its dispatcher (Windows), `--service` (in the service's binPath) runs it
// under the service manager, which stops it the same clean way; a service has no standard
// error, so its lines then go to the Application event log (source "Tarvex") and to the
// bounded Tarvex_Data/collector-service.log beside the executable, and the service's exit
// code (in `sc query`) tells why it ended.
#include <cstdio>
#include <cstring>

#include "collector/core/store/day_store.h"
#include "collector/service/collector_service.h"
#include "collector/service/service_log.h"
#include "foundation/event_log.h"
#include "foundation/module_path.h"
#include "foundation/process.h"
#include "foundation/tcp_socket.h"

namespace {

constexpr int kExitUsage = 64;  // EX_USAGE
constexpr const char* kServiceOption = "--service";

// The whole program but its arguments; listening as for CCollectorService::Run.
int RunCollector(void (*listening)()) {
    // Before any other thread exists, so that every thread has the stop signals blocked.
    CSignalWait signals;
    CWinsockStartup sockets;
    CServiceClock clock;
    CCollectorService service(clock);
    return service.Run(signals, listening);
}

// On the service's thread: the lines go to the event log and the log file for the whole run
// (a log file that cannot be opened is said once and the service runs on).
int RunService() {
    CEventLogSink events(SV_EVENT_SOURCE, SV_EVENT_LINE);
    CServiceLog log(events.IsOpen() ? &events : nullptr);
    CByteString dataFolder;
    MakeDataFolder(CModulePath().GetFolder(), dataFolder);
    log.Open(dataFolder);
    SetLogSink(&log);
    const int code = RunCollector(&ReportServiceRunning);
    SetLogSink(nullptr);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    const int dispatcher = HasServiceDispatcher();
    if (dispatcher && argc == 2 && std::strcmp(argv[1], kServiceOption) == 0) {
        const int code = RunAsService(&RunService);
        if (code != -1)
            return code;
        std::fprintf(stderr, "%s %s: not started by the service manager\n", argv[0],
                     kServiceOption);
        return kExitUsage;
    }
    if (argc > 1) {
        std::fprintf(stderr,
                     "usage: %s\n"
                     "  takes no arguments; the port is SERVER_PORT in settings/Tarvex_Data.$$$ "
                     "beside the executable, rows go to Tarvex_Data/ beside it.\n"
                     "  Ends cleanly on SIGTERM or SIGINT (on Windows: Ctrl-C, Ctrl-Break or "
                     "the console's closing).\n",
                     argv[0]);
        if (dispatcher) {
            std::fprintf(stderr,
                         "  %s %s: run by the Windows service manager (its binPath), "
                         "stopped by it.\n",
                         argv[0], kServiceOption);
        }
        return kExitUsage;
    }
    return RunCollector(nullptr);
}
