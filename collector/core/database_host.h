// Where the ODBC driver manager and its drivers run. On Linux and on Windows they are the
// system's own and take this process's paths. Under Wine they are the Linux host's unixODBC
// (Wine 8 hands every ODBC call there): the data sources that the Windows installer writes
// into Wine's registry are not what the host reads, the drivers are the host's, and a file
// named to one must be named by its Linux path. No state that callers share: any thread.
#pragma once

#include <string>
#include <string_view>

// 1 when the driver manager is the host's under Wine, 0 on Linux and on Windows itself.
int IsHostDriverManager();
// path as the driver opens it: under Wine the Linux path of a Windows path, or "" when Wine
// cannot name one (a folder on the way is a file, say: the host would take the Windows text
// for a file name of its own, in its current folder, so callers refuse instead); everywhere
// else path itself.
std::string DriverPath(std::string_view path);
