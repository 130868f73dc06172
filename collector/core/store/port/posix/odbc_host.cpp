// The ODBC host on Linux: unixODBC's driver manager and installer, with this process's
// paths; drivers come from the system and have no setup routine.
#include "collector/core/store/port/odbc_host_port.h"

namespace port {

int IsWineHostDriverManager() {
    return 0;
}

std::string DriverPath(std::string_view path) {
    return std::string(path);
}

int IsDriverFile(const char*) {
    return 0;
}

std::string ShippedDriverFile(const char*) {
    return std::string();
}

int ConfigureDataSource(const char*, const char*, const char*) {
    return 0;
}

int ComposeDataSourceText(const char* dataSourceName, const std::string& driver, int,
                          std::string& text) {
    text = "DRIVER={" + driver + "};DSN=" + dataSourceName + ";";
    return 1;
}

}  // namespace port
