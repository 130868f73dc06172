// ODBC through the system's driver manager and through the SQLite driver DLL called by hand.
// Both run the same steps over a table of entry points; only the string calls differ (the
// manager's plain names take bytes, the driver DLL's Unicode ones take UTF-16).
#include <windows.h>

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "probe.h"

namespace {

// Run takes a filled table of ODBC entry points and drives a whole session through it:
// environment, connection, the statements in StoreAndReadBack, then release in reverse order. The
// manager's table comes from ManagerCalls, while ProbeOdbcDriverDll fills its own from a loaded
// library with Resolve. The three adapter pointers receive the table itself, so the Dll versions
// can reach the Unicode entries stored beside them. The registration checks first write driver or
// data source entries and then connect through the manager's table, so they also test that those
// entries are found.
struct COdbcCalls {
    const char* name;
    SQLRETURN(SQL_API* allocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
    SQLRETURN(SQL_API* freeHandle)(SQLSMALLINT, SQLHANDLE);
    SQLRETURN(SQL_API* setEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN(SQL_API* disconnect)(SQLHDBC);
    SQLRETURN(SQL_API* fetch)(SQLHSTMT);
    SQLRETURN(SQL_API* getData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    SQLRETURN (*driverConnect)(const COdbcCalls&, SQLHDBC, const char*);
    SQLRETURN (*execDirect)(const COdbcCalls&, SQLHSTMT, const char*);
    void (*printDiagnostics)(const COdbcCalls&, SQLSMALLINT, SQLHANDLE);
    // The driver DLL's Unicode entry points (null for the manager).
    SQLRETURN(SQL_API* driverConnectW)
    (SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT);
    SQLRETURN(SQL_API* execDirectW)(SQLHSTMT, SQLWCHAR*, SQLINTEGER);
    SQLRETURN(SQL_API* getDiagRecW)
    (SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT,
     SQLSMALLINT*);
};

int Worked(SQLRETURN r) {
    return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO;
}

std::wstring Wide(const char* text) {
    // With length -1 the count includes the terminator: "abc" gives 4, so the string gets 3
    // characters. Empty text gives 1 and a failed conversion 0, and both end as an empty string.
    const int count = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(count > 0 ? count - 1 : 0, L'\0');
    if (count > 1) {
        // The full count is passed, so the terminator lands on the one the string already keeps
        // after its last character.
        MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), count);
    }
    return wide;
}

SQLRETURN ManagerConnect(const COdbcCalls&, SQLHDBC dbc, const char* connection) {
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    // SQL_DRIVER_NOPROMPT keeps a missing attribute from opening a dialog, which would stall an
    // unattended run. The completed connection string in out is not used.
    return SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connection, SQL_NTS, out, sizeof out,
                            &outLength, SQL_DRIVER_NOPROMPT);
}

SQLRETURN ManagerExec(const COdbcCalls&, SQLHSTMT stmt, const char* text) {
    return SQLExecDirect(stmt, (SQLCHAR*)text, SQL_NTS);
}

void ManagerDiagnostics(const COdbcCalls& calls, SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6], text[512];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // Diagnostic records are numbered from 1, and the call stops succeeding once there are no
    // more; at most five are printed. A message cut to fit text returns SQL_SUCCESS_WITH_INFO and
    // is still shown.
    for (SQLSMALLINT i = 1; i <= 5; ++i) {
        if (!Worked(SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &length))) {
            break;
        }
        std::fprintf(stderr, "%s:   [%s] %s\n", calls.name, state, text);
    }
}

SQLRETURN DllConnect(const COdbcCalls& calls, SQLHDBC dbc, const char* connection) {
    std::wstring wide = Wide(connection);
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    // The Unicode call measures the output buffer in characters, not bytes: 2048 / 2 gives 1024. A
    // plain sizeof would let the driver write past the end.
    return calls.driverConnectW(dbc, nullptr, (SQLWCHAR*)wide.c_str(), SQL_NTS, out,
                                sizeof out / sizeof out[0], &outLength, SQL_DRIVER_NOPROMPT);
}

SQLRETURN DllExec(const COdbcCalls& calls, SQLHSTMT stmt, const char* text) {
    std::wstring wide = Wide(text);
    return calls.execDirectW(stmt, (SQLWCHAR*)wide.c_str(), SQL_NTS);
}

void DllDiagnostics(const COdbcCalls& calls, SQLSMALLINT type, SQLHANDLE handle) {
    SQLWCHAR state[6], text[512];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    for (SQLSMALLINT i = 1; i <= 5; ++i) {
        if (!Worked(calls.getDiagRecW(type, handle, i, state, &native, text,
                                      sizeof text / sizeof text[0], &length))) {
            break;
        }
        std::fprintf(stderr, "%s:   [%ls] %ls\n", calls.name, (wchar_t*)state, (wchar_t*)text);
    }
}

// The type must match the handle, because diagnostics are looked up by both. When an allocation
// fails, callers pass the parent handle, which is where ODBC leaves the record; a null handle
// prints the step alone. Returning 0 lets callers use the result directly as their own.
int Fail(const COdbcCalls& calls, const char* step, SQLSMALLINT type, SQLHANDLE handle) {
    std::fprintf(stderr, "%s: %s failed\n", calls.name, step);
    if (handle != SQL_NULL_HANDLE) {
        calls.printDiagnostics(calls, type, handle);
    }
    return 0;
}

// The statement steps on an open connection: a table, one row, the row read back.
int StoreAndReadBack(const COdbcCalls& calls, SQLHDBC dbc) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!Worked(calls.allocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
        return Fail(calls, "SQLAllocHandle(STMT)", SQL_HANDLE_DBC, dbc);
    }
    // This string has to outlive the loop, since steps keeps only a pointer into it.
    const std::string insert =
        std::string("INSERT INTO probe (item) VALUES ('") + PROBE_ROW_TEXT + "')";
    // Dropping the table first makes the check repeatable on an existing database: the SELECT can
    // then find only the row just inserted. It comes last because its result set stays open on the
    // statement for the fetch.
    const char* steps[] = {"DROP TABLE IF EXISTS probe", "CREATE TABLE probe (item TEXT)",
                           insert.c_str(), "SELECT item FROM probe"};
    int worked = 1;
    for (const char* text : steps) {
        if (!Worked(calls.execDirect(calls, stmt, text))) {
            worked = Fail(calls, text, SQL_HANDLE_STMT, stmt);
            break;
        }
    }
    if (worked) {
        char got[64] = {};
        SQLLEN length = 0;
        // SQLGetData needs a current row, so the fetch goes first. Columns count from 1, and
        // SQL_C_CHAR asks for terminated bytes whichever table is in use, so one strcmp serves
        // both.
        if (!Worked(calls.fetch(stmt)) ||
            !Worked(calls.getData(stmt, 1, SQL_C_CHAR, got, sizeof got, &length))) {
            worked = Fail(calls, "reading the row back", SQL_HANDLE_STMT, stmt);
        } else if (std::strcmp(got, PROBE_ROW_TEXT) != 0) {
            std::fprintf(stderr, "%s: read back \"%s\"\n", calls.name, got);
            worked = 0;
        }
    }
    // Reached after success and failure alike, and before Run disconnects the connection that owns
    // the statement.
    calls.freeHandle(SQL_HANDLE_STMT, stmt);
    return worked;
}

int Run(const COdbcCalls& calls, const char* connection) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!Worked(calls.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        return Fail(calls, "SQLAllocHandle(ENV)", 0, SQL_NULL_HANDLE);
    }
    int worked = 0;
    // The ODBC version must be set before a connection handle is allocated, or the driver manager
    // refuses the allocation. The number itself travels in the pointer argument.
    if (!Worked(calls.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0))) {
        Fail(calls, "SQLSetEnvAttr", SQL_HANDLE_ENV, env);
    } else if (!Worked(calls.allocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        Fail(calls, "SQLAllocHandle(DBC)", SQL_HANDLE_ENV, env);
    } else if (!Worked(calls.driverConnect(calls, dbc, connection))) {
        Fail(calls, "SQLDriverConnect", SQL_HANDLE_DBC, dbc);
    } else {
        std::printf("%s: connected with %s\n", calls.name, connection);
        worked = StoreAndReadBack(calls, dbc);
        // Only a connection that was opened is disconnected, and that must happen before its
        // handle is freed. The handle in turn goes before the environment it belongs to.
        calls.disconnect(dbc);
    }
    if (dbc != SQL_NULL_HDBC) {
        calls.freeHandle(SQL_HANDLE_DBC, dbc);
    }
    calls.freeHandle(SQL_HANDLE_ENV, env);
    return worked;
}

COdbcCalls ManagerCalls(const char* name) {
    // Zeroing leaves the three Unicode pointers null, which is fine here because the Manager
    // adapters never use them.
    COdbcCalls calls{};
    calls.name = name;
    calls.allocHandle = SQLAllocHandle;
    calls.freeHandle = SQLFreeHandle;
    calls.setEnvAttr = SQLSetEnvAttr;
    calls.disconnect = SQLDisconnect;
    calls.fetch = SQLFetch;
    calls.getData = SQLGetData;
    calls.driverConnect = ManagerConnect;
    calls.execDirect = ManagerExec;
    calls.printDiagnostics = ManagerDiagnostics;
    return calls;
}

// The target type is deduced from the table field, so each entry gets its exact signature without
// repeating it. A missing name is reported and leaves the field as it was.
template <typename TFunction>
int Resolve(HMODULE module, const char* name, TFunction& function) {
    FARPROC found = GetProcAddress(module, name);
    if (found == nullptr) {
        std::fprintf(stderr, "odbc-dll: the driver has no %s\n", name);
        return 0;
    }
    // The step through void (*)() is the neutral function type that GCC accepts without warning
    // about mismatched signatures.
    function = reinterpret_cast<TFunction>(reinterpret_cast<void (*)()>(found));
    return 1;
}

}  // namespace

int ProbeOdbcManager(const char* connection) {
    return Run(ManagerCalls("odbc-manager"), connection);
}

int ProbeOdbcDriverDll(const char* dllPath, const char* databasePath) {
    HMODULE driver = LoadLibraryA(dllPath);
    if (driver == nullptr) {
        std::fprintf(stderr, "odbc-dll: LoadLibrary %s failed (%lu)\n", dllPath, GetLastError());
        return 0;
    }
    COdbcCalls calls{};
    calls.name = "odbc-dll";
    calls.driverConnect = DllConnect;
    calls.execDirect = DllExec;
    calls.printDiagnostics = DllDiagnostics;
    // The chain stops at the first missing name, and Run is called only with every entry filled.
    int worked = Resolve(driver, "SQLAllocHandle", calls.allocHandle) &&
                 Resolve(driver, "SQLFreeHandle", calls.freeHandle) &&
                 Resolve(driver, "SQLSetEnvAttr", calls.setEnvAttr) &&
                 Resolve(driver, "SQLDisconnect", calls.disconnect) &&
                 Resolve(driver, "SQLFetch", calls.fetch) &&
                 Resolve(driver, "SQLGetData", calls.getData) &&
                 Resolve(driver, "SQLDriverConnectW", calls.driverConnectW) &&
                 Resolve(driver, "SQLExecDirectW", calls.execDirectW) &&
                 Resolve(driver, "SQLGetDiagRecW", calls.getDiagRecW);
    if (worked) {
        // No DRIVER or DSN part is needed, as there is no manager that would have to choose a
        // driver.
        const std::string connection = std::string("Database=") + databasePath;
        worked = Run(calls, connection.c_str());
    }
    // The table's pointers lead into this library, so it may be unloaded only after Run has
    // released its handles.
    FreeLibrary(driver);
    return worked;
}

int ProbeOdbcRegisteredDll(const char* dllPath, const char* driverName, const char* databasePath) {
    // "name\0Driver=file\0Setup=file\0\0": the files are named within the folder given.
    std::string folder(dllPath);
    std::string file = folder;
    // For "C:\odbc\drv.dll" the folder becomes "C:\odbc" and the file "drv.dll". Without a
    // separator the whole text is the file name and a null folder is passed, leaving the location
    // to the installer.
    const size_t slash = folder.find_last_of("\\/");
    if (slash != std::string::npos) {
        file = folder.substr(slash + 1);
        folder.resize(slash);
    }
    // The nulls are added as characters because appending a "\0" literal would add nothing. Each
    // ends one entry, and the extra one at the end closes the list.
    std::string description = std::string(driverName) + '\0' + "Driver=" + file + '\0' +
                              "Setup=" + file + '\0' + "APILevel=2" + '\0' + '\0';
    char installedIn[MAX_PATH] = {};
    WORD length = 0;
    DWORD usage = 0;
    if (!SQLInstallDriverEx(description.c_str(),
                            slash != std::string::npos ? folder.c_str() : nullptr, installedIn,
                            sizeof installedIn, &length, ODBC_INSTALL_COMPLETE, &usage)) {
        DWORD code = 0;
        char text[256] = {};
        SQLInstallerError(1, &code, text, sizeof text, nullptr);
        std::fprintf(stderr, "odbc-registered: SQLInstallDriverEx failed (%lu) %s\n", code, text);
        return 0;
    }
    std::printf("odbc-registered: driver \"%s\" registered (folder %s)\n", driverName, installedIn);
    // The braces let a driver name contain characters such as semicolons that would otherwise end
    // the attribute.
    const std::string connection =
        std::string("DRIVER={") + driverName + "};Database=" + databasePath;
    return Run(ManagerCalls("odbc-registered"), connection.c_str());
}

int ProbeOdbcDataSource(const char* driverName, const char* dsn, const char* databasePath) {
    const std::string attributes =
        std::string("DSN=") + dsn + '\0' + "Database=" + databasePath + '\0' + '\0';
    // The null window handle suppresses the setup dialog. This call goes through the driver's own
    // setup library; if that fails, the fallback writes the entries directly and does not need it.
    if (SQLConfigDataSource(nullptr, ODBC_ADD_DSN, driverName, attributes.c_str())) {
        std::printf("odbc-dsn: SQLConfigDataSource registered %s\n", dsn);
    } else if (SQLWriteDSNToIni(dsn, driverName) &&
               SQLWritePrivateProfileString(dsn, "Database", databasePath, "odbc.ini")) {
        std::printf("odbc-dsn: SQLWriteDSNToIni registered %s\n", dsn);
    } else {
        DWORD code = 0;
        // Installer errors are kept for the latest call only, so this text describes the fallback,
        // not the first attempt.
        char text[256] = {};
        SQLInstallerError(1, &code, text, sizeof text, nullptr);
        std::fprintf(stderr, "odbc-dsn: registering %s failed (%lu) %s\n", dsn, code, text);
        return 0;
    }
    const std::string connection = std::string("DSN=") + dsn;
    return Run(ManagerCalls("odbc-dsn"), connection.c_str());
}

int ProbeOdbcInstalledDrivers(const char* driverName) {
    char names[8192] = {};
    WORD used = 0;
    // Holding back 2 bytes of the zeroed buffer guarantees that the list ends in an empty name,
    // which is what stops the loop.
    if (!SQLGetInstalledDrivers(names, sizeof names - 2, &used)) {
        std::fprintf(stderr, "odbc-drivers: SQLGetInstalledDrivers failed\n");
        return 0;
    }
    int found = 0;
    // Names lie end to end, each with its terminator: in "A\0BC\0\0" the pointer moves 2 to "BC",
    // then 3 to the empty name.
    for (const char* name = names; *name != 0; name += std::strlen(name) + 1) {
        char library[1024] = {};
        SQLGetPrivateProfileString(name, "Driver", "", library, sizeof library, "ODBCINST.INI");
        std::printf("odbc-drivers: \"%s\" Driver=%s\n", name, library);
        // The match is exact, including case, and the loop goes on after it so that the output
        // lists every driver returned.
        if (std::strcmp(name, driverName) == 0) {
            found = 1;
        }
    }
    if (!found) {
        std::fprintf(stderr, "odbc-drivers: no driver \"%s\"\n", driverName);
    }
    return found;
}
