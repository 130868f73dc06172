// The ODBC host under Wine only: whether this process runs under Wine, and what the Linux
// host's driver manager (to which Wine hands every ODBC call) needs that the Windows one
// does not. port/win/odbc_host.cpp asks IsWine before it uses the others. Wine is told by
// ntdll's wine_get_version, which only Wine exports; the Linux path of a file by kernel32's
// wine_get_unix_file_name, looked up only under Wine. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace port {

// 1 when this process runs under Wine; asked of the system once.
int IsWine();
// The Linux path of the Windows path path, "" when Wine cannot name one; path itself where
// kernel32 has no wine_get_unix_file_name (not under Wine).
std::string WineUnixPath(std::string_view path);
// The data source's whole section, which only Wine's registry holds, as a connection text
// for the host's driver manager: "DRIVER={<driver>};" and each other "Key=Value;", the
// Database entry of a SQLite database (sqliteDatabase 1) by its Linux path. As
// ComposeDataSourceText (odbc_host_port.h) says: 1, 0 or -1.
int ComposeWineHostText(const char* dataSourceName, const std::string& driver, int sqliteDatabase,
                        std::string& text);

}  // namespace port
