// Checks that the Windows build's ground works where the programs will run (under Wine in
// CI): threads, loopback sockets, and ODBC. Each check runs on the
// calling thread, prints what failed to standard error and returns 1 when it worked, else 0.
#pragma once

// A second thread starts, hands a value over under a mutex and is joined.
int ProbeThread();

// Winsock 2: a listener on 127.0.0.1, a non-blocking connect, accept and one exchange,
// each step waited for with WSAPoll (at most a few seconds each).
int ProbeLoopback();

// The system's ODBC (odbc32.dll, plain entry points): connects with connection, creates a
// table, stores one row and reads it back.
int ProbeOdbcManager(const char* connection);

// The SQLite ODBC driver DLL loaded by hand and called without a driver manager (its
// Unicode entry points): opens databasePath, stores one row and reads it back.
int ProbeOdbcDriverDll(const char* dllPath, const char* databasePath);

// Registers the driver DLL (a full path) with the system's ODBC under driverName, then connects
// through the driver manager by that name; stores and reads back one row in databasePath.
int ProbeOdbcRegisteredDll(const char* dllPath, const char* driverName, const char* databasePath);

// Registers the user data source dsn for driverName with its Database attribute
// (SQLConfigDataSource, else SQLWriteDSNToIni and SQLWritePrivateProfileString), then
// connects through the driver manager with "DSN=dsn"; stores and reads back one row.
int ProbeOdbcDataSource(const char* driverName, const char* dsn, const char* databasePath);

// Lists the drivers that odbccp32 reports installed (SQLGetInstalledDrivers) with the
// library each names in ODBCINST.INI; 1 when driverName is among them.
int ProbeOdbcInstalledDrivers(const char* driverName);

// The text that every ODBC check stores and reads back.
constexpr const char PROBE_ROW_TEXT[] = "tarvex-probe-row";
