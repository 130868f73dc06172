/*
 * Finds the executable's folder by cutting its full name at the last separator, and caches it in
 * the object. The process-wide override is looked at first on each GetFolder call, so it wins even
 * over a folder already cached.
 */
#include "foundation/module_path.h"

#include "foundation/port/module_path_port.h"

#include <mutex>

namespace {
std::mutex g_overrideLock;
CByteString* g_folderOverride = nullptr;  // guarded by g_overrideLock; owned
}  // namespace

CModulePath::CModulePath() : folder_(0, CByteString::kDefaultGrowStep) {}

CByteString CModulePath::GetFolder() {
    {
        std::lock_guard<std::mutex> hold(g_overrideLock);
        if (g_folderOverride != nullptr) {
            return *g_folderOverride;
        }
    }
    if (resolved_ == 0) {
        CByteString name;
        if (port::ReadExecutableName(name) != 0) {
            resolved_ = FolderOf(name.Text(), name.Length(), folder_);
        }
    }
    return folder_;
}

void CModulePath::SetFolderOverride(const char* folder) {
    CByteString* fresh = nullptr;
    if (folder != nullptr) {
        fresh = new CByteString(folder);
        uint32_t n = fresh->Length();
        while (n > 0 && port::IsFolderSeparator(fresh->Text()[n - 1])) {
            --n;
        }
        fresh->SetLength(n);
    }
    // GetFolder copies the override under this same lock, so the delete cannot take the string
    // away in the middle of a copy.
    std::lock_guard<std::mutex> hold(g_overrideLock);
    delete g_folderOverride;
    g_folderOverride = fresh;
}

int CModulePath::FolderOf(const char* fileName, uint32_t length, CByteString& folder) {
    folder.Clear();
    if (fileName == nullptr) {
        return 0;
    }
    for (uint32_t i = length; i > 0; --i) {
        if (port::IsFolderSeparator(fileName[i - 1])) {
            // In "/opt/app/run" the last separator has index 8, so 8 bytes, "/opt/app", are kept;
            // "/run" gives "".
            folder.Append(fileName, i - 1);
            return 1;
        }
    }
    return 0;
}

void CModulePath::AppendName(CByteString& path, const char* name) {
    const char separator = port::FolderSeparator();
    path.Append(&separator, 1);
    path.AppendText(name);
}
