// The known folder Documents in the system's code page (the programs' file calls are the
// ...A ones); the shell's "open" shows a folder in Explorer.
#include "foundation/user_folder.h"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>

char PathSeparator() {
    return '\\';
}

int FindDocumentsFolder(CByteString& folder, CByteString& failure) {
    folder.Clear();
    failure.Clear();
    PWSTR wide = nullptr;
    // Not verified: a folder that is missing is named in the export's failure instead.
    const HRESULT found =
        SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DONT_VERIFY, nullptr, &wide);
    if (FAILED(found) || wide == nullptr) {
        CoTaskMemFree(wide);
        char code[16];
        wsprintfA(code, "0x%08lX", static_cast<unsigned long>(found));
        failure.AppendText("the system names no Documents folder (code ");
        failure.AppendText(code);
        failure.AppendText(")");
        return 0;
    }
    BOOL lossy = FALSE;
    const int size =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, nullptr, &lossy);
    std::string narrow(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, narrow.data(), size, nullptr,
                            &lossy);
    CoTaskMemFree(wide);
    if (size <= 1 || lossy) {
        failure.AppendText("the Documents folder's name cannot be spelt in the system's code page");
        return 0;
    }
    narrow.resize(static_cast<size_t>(size) - 1);
    while (narrow.size() > 3 && (narrow.back() == '\\' || narrow.back() == '/'))
        narrow.pop_back();
    folder.AppendText(narrow.c_str());
    return 1;
}

int ShowFolder(const char* folder) {
    if (folder == nullptr || *folder == 0)
        return 0;
    // The shell may hand the folder to an extension that needs COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const HINSTANCE result =
        ShellExecuteA(nullptr, "open", folder, nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com))
        CoUninitialize();
    // Above 32 when the shell took it.
    return reinterpret_cast<INT_PTR>(result) > 32 ? 1 : 0;
}
