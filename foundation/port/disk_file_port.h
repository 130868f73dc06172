// What CDiskFile needs from the system: open, read, write, flush and close one file, each
// failure as an FE_ code. One implementation per platform (port/posix, port/win); only the
// foundation includes this. No state of its own: any thread, one file per thread at a time.
#pragma once

#include <cstdint>

namespace port {

// The value of a file that is not open (on Windows, the system's invalid handle value).
constexpr intptr_t kNoFile = -1;

// Opens path with the codes of disk_file.h, already checked by CDiskFile (a known
// disposition; write access where it truncates). The open file, or kNoFile with *error
// the FE_ code of the failure. A refused opener never truncates the file.
intptr_t FileOpen(const char* path, int access, int disposition, int share, int* error);
// A file of its own on the process's standard output (a duplicate: closing it leaves the
// standard output open), or kNoFile with *error the FE_ code.
intptr_t FileStandardOutput(int* error);
// Up to count bytes into buffer: the number transferred (0 at end of file), or -1 with
// *error the FE_ code.
int64_t FileRead(intptr_t file, char* buffer, uint32_t count, int* error);
int64_t FileWrite(intptr_t file, const char* buffer, uint32_t count, int* error);
// 1 when the written bytes are on the disk; 0 with *error the FE_ code.
int FileFlush(intptr_t file, int* error);
// Closes the file; never retried and never failing for the caller.
void FileClose(intptr_t file);

}  // namespace port
