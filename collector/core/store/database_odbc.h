// What the database layer's own sources share about the ODBC C API; no other file includes
// it. Pure helpers, any thread.
#pragma once

#include "collector/core/store/port/odbc_api.h"

// The one success check of the layer: success, or success with a diagnostic to read.
inline int OdbcSucceeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? 1 : 0;
}
