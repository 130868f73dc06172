// Wine is told by ntdll's wine_get_version, which only Wine exports; the Linux path of a
// file by kernel32's wine_get_unix_file_name, looked up only then.
#include "collector/core/database_host.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifdef _WIN32
namespace {

using UnixFileName = char*(__cdecl*)(const WCHAR*);

int IsWine() {
    static const int wine = [] {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr ? 1 : 0;
    }();
    return wine;
}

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

int IsHostDriverManager() {
    return IsWine();
}

std::string DriverPath(std::string_view path) {
    UnixFileName unixName = WineUnixFileName();
    if (unixName == nullptr || path.empty()) {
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

#else

int IsHostDriverManager() {
    return 0;
}

std::string DriverPath(std::string_view path) {
    return std::string(path);
}

#endif
