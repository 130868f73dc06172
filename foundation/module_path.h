// CModulePath: the folder that holds the running executable, home of the "settings" folder
// and of the collector's data folder. Each user makes its own object, uses it at once and
// lets it go; objects share nothing but the test override, so any thread may use its own.
// The folder is found once per object and never ends with a separator ('/', and on Windows
// '\' as well; the root folder reads "", and a drive's root on Windows "D:").
#pragma once

#include "foundation/byte_string.h"

#include <cstdint>

class CModulePath {
  public:
    CModulePath();

    // A copy of the executable's folder, resolved on the first call from /proc/self/exe
    // (on Windows from GetModuleFileNameA).
    // When the executable's name cannot be read (or does not fit the buffer), the result is
    // empty and the next call tries again. While a test override is set, a copy of the
    // override is returned instead and nothing is resolved.
    CByteString GetFolder();

    // Seam for tests: makes every GetFolder in the process return folder (trailing
    // separators removed) until it is called again; null clears the override. Safe from any thread.
    static void SetFolderOverride(const char* folder);

    // The folder part of a full file name: everything before its last separator, or ""
    // when it has none. Returns 1 when a separator was found, 0 otherwise.
    static int FolderOf(const char* fileName, uint32_t length, CByteString& folder);

    // Appends the platform's folder separator ('/', on Windows '\') and name to path, so that a
    // path the programs make (and write into the data source or show) reads as the platform
    // writes its own paths.
    static void AppendName(CByteString& path, const char* name);

  private:
    int32_t resolved_ = 0;
    CByteString folder_;
};
