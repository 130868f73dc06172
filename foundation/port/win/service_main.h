// A console program run by the Windows service manager: the calling (main) thread serves
// the manager's dispatcher and the program's body runs on the service's own thread. A stop
// or shutdown control reaches the living CSignalWait as SIGTERM, the very stop request a
// console's closing makes, so the body stops as it does on Ctrl-C. One service per process;
// Windows only (included by its path, as the Linux pseudo-terminal is).
#pragma once

// Runs body as the service this process was started for (any name: it holds only one).
// Reports START_PENDING at once, RUNNING when body calls ReportServiceRunning (stop and
// shutdown accepted from then on), STOP_PENDING when one comes, and STOPPED once body has
// returned: win32 exit code 0 for a result of 0, else ERROR_SERVICE_SPECIFIC_ERROR with the
// result as the service's own exit code. Returns body's result; -1 when the process was not
// started by the service manager (body did not run).
int RunAsService(int (*body)());

// From the body, once it serves: reports RUNNING. Does nothing outside a service.
void ReportServiceRunning();
