// The ODBC host on Windows: the system's driver manager and installer, and the driver
// shipped beside the programs. Under Wine each answer is the Linux host's (wine_host.h).
#include "collector/core/store/port/odbc_host_port.h"

#include <cstring>

#include "collector/core/store/port/odbc_api.h"
#include "collector/core/store/port/win/wine_host.h"
#include "foundation/module_path.h"

namespace port {

int IsWineHostDriverManager() {
    return IsWine();
}

std::string DriverPath(std::string_view path) {
    // An empty path skips the conversion, so under Wine an empty result for a non-empty path means
    // that no Linux name was found.
    if (!IsWine() || path.empty()) {
        return std::string(path);
    }
    return WineUnixPath(path);
}

int IsDriverFile(const char* driver) {
    const size_t length = std::strlen(driver);
    // The length test runs first, so the pointer never falls before the text: "x.DLL" (5) gives 1,
    // a bare ".dll" (4) gives 0.
    return length > 4 && _stricmp(driver + length - 4, ".dll") == 0 ? 1 : 0;
}

std::string ShippedDriverFile(const char* fileName) {
    if (IsWine()) {
        return std::string();
    }
    CByteString file(CModulePath().GetFolder());
    CModulePath::AppendName(file, fileName);
    return std::string(file.Text(), file.Length());
}

int ConfigureDataSource(const char* dataSourceName, const char* driver, const char* attributeList) {
    if (IsWine()) {
        return 0;
    }
    // The mode holds for the whole process, so it is set back below whether or not the call
    // succeeds.
    SQLSetConfigMode(ODBC_USER_DSN);
    // Removed first so that no keyword of an earlier definition survives; the result is ignored,
    // since the name may not exist yet.
    SQLRemoveDSNFromIni(dataSourceName);
    const int configured =
        SQLConfigDataSource(nullptr, ODBC_ADD_DSN, driver, attributeList) ? 1 : 0;
    SQLSetConfigMode(ODBC_BOTH_DSN);
    return configured;
}

int ComposeDataSourceText(const char* dataSourceName, const std::string& driver, int sqliteDatabase,
                          std::string& text) {
    if (IsWine()) {
        return ComposeWineHostText(dataSourceName, driver, sqliteDatabase, text);
    }
    // The registered data source already names its driver, so driver and sqliteDatabase matter
    // only under Wine.
    text = std::string("DSN=") + dataSourceName + ";";
    return 1;
}

}  // namespace port
