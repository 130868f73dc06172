// The executable's name from GetModuleFileNameA.
#include "foundation/port/module_path_port.h"

#include <windows.h>

namespace {
// The longest name the system gives at all; one byte more shows a truncation.
constexpr DWORD kExeNameBuffer = 32768 + 1;
}  // namespace

namespace port {

int ReadExecutableName(CByteString& name) {
    // On the heap: a worker thread's stack is small.
    CByteString buffer(kExeNameBuffer);
    const DWORD n = GetModuleFileNameA(nullptr, buffer.Buffer(), kExeNameBuffer);
    if (n == 0 || n >= kExeNameBuffer) {
        return 0;
    }
    name.Append(buffer.Buffer(), n);
    return 1;
}

char FolderSeparator() {
    return '\\';
}

bool IsFolderSeparator(char c) {
    return c == '\\' || c == '/';
}

}  // namespace port
