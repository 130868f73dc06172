// collector-service: the collector without a window, for servers and systemd. It takes
// no arguments: the settings file beside the executable says everything, as for the
// window program. Ends on SIGTERM or SIGINT (on Windows Ctrl-C, Ctrl-Break, the console's
// closing); see CCollectorService for the exit codes.
#include <cstdio>

#include "collector/service/collector_service.h"
#include "foundation/tcp_socket.h"

int main(int argc, char** argv) {
    if (argc > 1) {
        std::fprintf(stderr,
                     "usage: %s\n"
                     "  takes no arguments; the port is SERVER_PORT in settings/Tarvex_Data.$$$ "
                     "beside the executable, rows go to Tarvex_Data/ beside it.\n"
                     "  Ends cleanly on SIGTERM or SIGINT (on Windows: Ctrl-C, Ctrl-Break or "
                     "the console's closing).\n",
                     argv[0]);
        return 64;  // EX_USAGE
    }
    // Before any other thread exists, so that every thread has the stop signals blocked.
    CSignalWait signals;
    CWinsockStartup sockets;
    CServiceClock clock;
    CCollectorService service(clock);
    return service.Run(signals);
}
