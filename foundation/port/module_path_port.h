// What CModulePath needs from the system: the running executable's full file name, and
// which characters end a folder in a path. One implementation per platform (port/posix,
// port/win); only the foundation includes this. No state: any thread.
#pragma once

#include "foundation/byte_string.h"

namespace port {

// Appends the executable's full file name to name; 0 (name as it was) when it cannot be
// read whole.
int ReadExecutableName(CByteString& name);
// Whether c ends a folder: '/' on Linux; '\' and '/' on Windows.
bool IsFolderSeparator(char c);
// The separator that a path written by the programs puts between folders: '/' on Linux,
// '\' on Windows.
char FolderSeparator();

}  // namespace port
