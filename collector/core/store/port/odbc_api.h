// The system's ODBC headers: the C API and the installer's. Windows's need windows.h's
// types before them; unixODBC's stand alone. Only the collector core's ODBC sources include
// this.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
