#include "foundation/module_path.h"

#include <unistd.h>

#include <mutex>

namespace {
// The kernel gives a path of at most one page; one byte more shows a truncation.
constexpr size_t kExeNameBuffer = 4096 + 1;

std::mutex g_overrideLock;
CByteString* g_folderOverride = nullptr;  // guarded by g_overrideLock; owned

// Reads the executable's full file name into name; 0 when it cannot be read whole.
int ReadExecutableName(CByteString& name) {
    char buffer[kExeNameBuffer] = {};
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) {
        return 0;
    }
    name.Append(buffer, static_cast<uint32_t>(n));
    return 1;
}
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
        if (ReadExecutableName(name) != 0) {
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
        while (n > 0 && fresh->Text()[n - 1] == '/') {
            --n;
        }
        fresh->SetLength(n);
    }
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
        if (fileName[i - 1] == '/') {
            folder.Append(fileName, i - 1);
            return 1;
        }
    }
    return 0;
}
