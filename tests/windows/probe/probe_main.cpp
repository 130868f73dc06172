// The probe program: one check per run, named by the first argument, so that a check that
// ends the process takes no other check with it. Exit status 0 when the check worked.
#include <cstdio>
#include <cstring>

#include "probe.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: tarvex-probe thread | loopback | odbc-manager CONNECTION\n"
                 "       | odbc-dll DLL DATABASE | odbc-registered DLL DRIVER DATABASE\n"
                 "       | odbc-dsn DRIVER DSN DATABASE | odbc-drivers DRIVER\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    const char* check = argv[1];
    int worked = 0;
    if (std::strcmp(check, "thread") == 0 && argc == 2) {
        worked = ProbeThread();
    } else if (std::strcmp(check, "loopback") == 0 && argc == 2) {
        worked = ProbeLoopback();
    } else if (std::strcmp(check, "odbc-manager") == 0 && argc == 3) {
        worked = ProbeOdbcManager(argv[2]);
    } else if (std::strcmp(check, "odbc-dll") == 0 && argc == 4) {
        worked = ProbeOdbcDriverDll(argv[2], argv[3]);
    } else if (std::strcmp(check, "odbc-registered") == 0 && argc == 5) {
        worked = ProbeOdbcRegisteredDll(argv[2], argv[3], argv[4]);
    } else if (std::strcmp(check, "odbc-dsn") == 0 && argc == 5) {
        worked = ProbeOdbcDataSource(argv[2], argv[3], argv[4]);
    } else if (std::strcmp(check, "odbc-drivers") == 0 && argc == 3) {
        worked = ProbeOdbcInstalledDrivers(argv[2]);
    } else {
        return Usage();
    }
    std::printf("%s: %s\n", check, worked ? "ok" : "FAILED");
    return worked ? 0 : 1;
}
