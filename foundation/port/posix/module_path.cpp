// The executable's name from /proc/self/exe.
#include "foundation/port/module_path_port.h"

#include <unistd.h>

namespace {
// The kernel gives a path of at most one page; one byte more shows a truncation.
constexpr size_t kExeNameBuffer = 4096 + 1;
}  // namespace

namespace port {

int ReadExecutableName(CByteString& name) {
    char buffer[kExeNameBuffer] = {};
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) {
        return 0;
    }
    name.Append(buffer, static_cast<uint32_t>(n));
    return 1;
}

char FolderSeparator() {
    return '/';
}

bool IsFolderSeparator(char c) {
    return c == '/';
}

}  // namespace port
