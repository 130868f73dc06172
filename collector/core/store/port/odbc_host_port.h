// What the collector's data source must know of the ODBC driver manager it talks to and of
// where that runs. Linux (port/posix): unixODBC and its installer, with this process's
// paths. Windows (port/win/odbc_host.cpp): the system's driver manager and installer, and
// the programs' own driver shipped beside them. Under Wine, which hands every ODBC call to
// the Linux host's unixODBC (port/win/wine_host.cpp): the data sources that the Windows
// installer writes into Wine's registry are not the ones the host reads, the drivers are
// the host's, and a file named to a driver must be named by its Linux path; the Windows
// implementation asks once, at run time, whether it runs under Wine. Only the collector
// core includes this. No state that callers share: any thread.
#pragma once

#include <string>
#include <string_view>

namespace port {

// The installer's name for the user's data sources: the file odbc.ini (or $ODBCINI) on
// Linux, the user's part of the registry on Windows.
constexpr const char* ODBC_USER_INI = "odbc.ini";

// 1 when the driver manager is the Linux host's under Wine (its drivers are not the
// installer's to see, so none is checked against the installed ones); 0 on Linux and on
// Windows itself.
int IsWineHostDriverManager();

// path as the driver opens it: under Wine the Linux path of a Windows path, or "" when Wine
// cannot name one (a folder on the way is a file, say: the host would take the Windows text
// for a file name of its own, in its current folder, so callers refuse instead); everywhere
// else path itself.
std::string DriverPath(std::string_view path);

// 1 when driver names a driver's library file rather than an installed driver: on Windows
// a name that ends in ".dll" (the shipped driver that no installer has registered); never
// on Linux.
int IsDriverFile(const char* driver);

// The full path of fileName beside the executable, where the programs ship their own ODBC
// driver: on Windows itself. "" on Linux and under Wine, whose drivers are the system's.
std::string ShippedDriverFile(const char* fileName);

// Has the setup routine of the installed driver write the user data source dataSourceName
// from attributeList (the installer's "Key=Value" texts, each ended by a zero byte, one
// more zero byte after the last), its section removed first so no attribute of an earlier
// start stays behind. 1 when the routine wrote it; 0 when it did not, and always where no
// routine is asked: on Linux (its drivers have none) and under Wine (the host's drivers are
// not the installer's).
int ConfigureDataSource(const char* dataSourceName, const char* driver, const char* attributeList);

// The part of a connection text that names the data source dataSourceName, whose Driver
// entry is driver (neither holds '{', '}' or ';'), to this driver manager. Linux:
// "DRIVER={<driver>};DSN=<name>;" (the driver manager keeps the data sources as it first
// read them in a process, so naming the driver loads the one registered now). Windows:
// "DSN=<name>;" (the system's driver manager reads the data source as it is now). Under
// Wine: "DRIVER={<driver>};" and every other attribute of the data source's section as
// "Key=Value;", the Database entry of a SQLite database (sqliteDatabase 1) by its Linux
// path (DriverPath). 1 with text set; 0 with text empty when a key or value of the section
// cannot go into a connection text; -1 with text empty when the SQLite database file has no
// Linux path.
int ComposeDataSourceText(const char* dataSourceName, const std::string& driver, int sqliteDatabase,
                          std::string& text);

}  // namespace port
