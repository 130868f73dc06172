// The ODBC host under Wine: its detection, the Linux names of files, and the data source's
// section handed whole to the host's driver manager.
#include "collector/core/store/port/win/wine_host.h"

#include <cstring>
#include <vector>

#include "collector/core/store/port/odbc_api.h"
#include "collector/core/store/port/odbc_host_port.h"

namespace port {

namespace {

using UnixFileName = char*(__cdecl*)(const WCHAR*);

// kernel32's wine_get_unix_file_name under Wine, null elsewhere; looked up once.
UnixFileName WineUnixFileName() {
    static const UnixFileName lookup = []() -> UnixFileName {
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        if (!IsWine() || kernel == nullptr) {
            return nullptr;
        }
        return reinterpret_cast<UnixFileName>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
    }();
    return lookup;
}

}  // namespace

int IsWine() {
    static const int wine = [] {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr ? 1 : 0;
    }();
    return wine;
}

std::string WineUnixPath(std::string_view path) {
    UnixFileName unixName = WineUnixFileName();
    if (unixName == nullptr) {
        return std::string(path);
    }
    // The names are this program's own single-byte texts (the system's code page).
    const std::string text(path);
    const int wide = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (wide <= 0) {
        return std::string();
    }
    std::wstring name(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, name.data(), wide);
    char* hostName = unixName(name.c_str());
    if (hostName == nullptr) {
        return std::string();
    }
    std::string host(hostName);
    // Allocated on the process heap, as its caller must free it.
    HeapFree(GetProcessHeap(), 0, hostName);
    return host;
}

int ComposeWineHostText(const char* dataSourceName, const std::string& driver, int sqliteDatabase,
                        std::string& text) {
    text = "DRIVER={" + driver + "};";
    std::vector<char> keys(8192);
    const int length = SQLGetPrivateProfileString(dataSourceName, nullptr, "", keys.data(),
                                                  static_cast<int>(keys.size()) - 1, ODBC_USER_INI);
    if (length <= 0) {
        text.clear();
        return 0;
    }
    keys[static_cast<size_t>(length)] = 0;
    keys.push_back(0);
    for (const char* key = keys.data(); *key != 0; key += std::strlen(key) + 1) {
        if (_stricmp(key, "Driver") == 0 || _stricmp(key, "DSN") == 0) {
            continue;
        }
        char value[1024] = {};
        SQLGetPrivateProfileString(dataSourceName, key, "", value, sizeof value, ODBC_USER_INI);
        value[sizeof value - 1] = 0;
        std::string given = value;
        if (_stricmp(key, "Database") == 0 && sqliteDatabase) {
            given = DriverPath(given);
            if (given.empty()) {
                text.clear();
                return -1;  // the database file cannot be named to the host's driver
            }
        }
        if (std::strpbrk(key, "{};=") != nullptr ||
            given.find_first_of("{};") != std::string::npos) {
            text.clear();
            return 0;
        }
        text += std::string(key) + "=" + given + ";";
    }
    return 1;
}

}  // namespace port
