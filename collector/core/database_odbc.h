// What the database layer's own sources share about the ODBC C API; no other file includes
// it. Pure helpers, any thread.
#pragma once

#ifdef _WIN32
#include <windows.h>  // the ODBC headers' own types
#endif
#include <sql.h>
#include <sqlext.h>

// The one success check of the layer: success, or success with a diagnostic to read.
inline int OdbcSucceeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? 1 : 0;
}
