// The file calls of CDiskFile and the free file functions over Win32: CreateFileA with the
// system's share modes, and the GetLastError table of the FE_ codes.
#include "foundation/disk_file.h"
#include "foundation/port/disk_file_port.h"

#include <windows.h>

namespace {

// Maps an FA_ code to the access rights CreateFileA asks for. A code outside the list asks for
// GENERIC_ALL, the widest set, so such an open can be refused where a plain read would succeed.
DWORD DesiredAccess(int access) {
    switch (access) {
        case FA_READ:
            return GENERIC_READ;
        case FA_WRITE:
            return GENERIC_WRITE;
        case FA_READ_WRITE:
            return GENERIC_READ | GENERIC_WRITE;
        case FA_APPEND:  // without FILE_WRITE_DATA every write goes to the end
            // GENERIC_WRITE would not do here, because it includes FILE_WRITE_DATA and with it
            // writing at any position. No read right is asked, so a handle opened this way cannot
            // be read.
            return FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
        default:
            return GENERIC_ALL;
    }
}

// Says what later opens may do while this handle lives. They must also fit the access already
// held: with FS_READ a second reader gets in and a writer fails with ERROR_SHARING_VIOLATION.
DWORD ShareMode(int share) {
    switch (share) {
        case FS_DELETE:
            return FILE_SHARE_DELETE;
        case FS_READ:
            return FILE_SHARE_READ;
        case FS_WRITE:
            return FILE_SHARE_WRITE;
        case FS_READ_WRITE:
            return FILE_SHARE_READ | FILE_SHARE_WRITE;
        default:
            // Zero shares nothing: until the handle is closed, another open for reading, writing
            // or deleting is refused.
            return 0;
    }
}

// The port functions carry a handle as an intptr_t; this turns it back without checking it, so
// kNoFile must be caught before a call.
HANDLE AsHandle(intptr_t file) {
    return reinterpret_cast<HANDLE>(file);
}

}  // namespace

namespace port {

intptr_t FileOpen(const char* name, int access, int disposition, int share, int* error) {
    // The FD_ codes are the system's own creation dispositions.
    HANDLE file = CreateFileA(name, DesiredAccess(access), ShareMode(share), nullptr,
                              static_cast<DWORD>(disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileA signals failure with INVALID_HANDLE_VALUE, not null. The error is mapped at
    // once, since a further system call could replace the last error.
    if (file == INVALID_HANDLE_VALUE) {
        *error = CDiskFile::MapSystemError();
        return kNoFile;
    }
    *error = FE_NONE;
    return reinterpret_cast<intptr_t>(file);
}

// Gives the caller a handle of its own to standard output, to be closed with FileClose like one
// from FileOpen.
intptr_t FileStandardOutput(int* error) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    // Null means the process has no standard output, INVALID_HANDLE_VALUE that the query failed;
    // both are reported as FE_NOT_FOUND.
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
        *error = FE_NOT_FOUND;
        return kNoFile;
    }
    HANDLE own = nullptr;
    // The duplicate is what makes FileClose harmless here: it closes only the copy, and the
    // process's standard output stays open. The copy has the same access and is not inherited by
    // child processes.
    if (!DuplicateHandle(GetCurrentProcess(), output, GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        *error = CDiskFile::MapSystemError();
        return kNoFile;
    }
    *error = FE_NONE;
    return reinterpret_cast<intptr_t>(own);
}

// Returns the bytes read, which may be fewer than count, 0 at the end of a file, or -1 on failure.
// Only a failure writes error, so the caller must go by the result and not by the code.
int64_t FileRead(intptr_t file, char* buffer, uint32_t count, int* error) {
    DWORD done = 0;
    if (!ReadFile(AsHandle(file), buffer, count, &done, nullptr)) {
        *error = CDiskFile::MapSystemError();
        return -1;
    }
    // Widening to 64 bits keeps every count apart from the -1 of a failure: 4294967295 bytes stay
    // 4294967295, where a 32-bit int would turn them into -1.
    return done;
}

// Same contract as FileRead: the result is the number of bytes the system took, or -1 with error
// set.
int64_t FileWrite(intptr_t file, const char* buffer, uint32_t count, int* error) {
    DWORD done = 0;
    if (!WriteFile(AsHandle(file), buffer, count, &done, nullptr)) {
        *error = CDiskFile::MapSystemError();
        return -1;
    }
    return done;
}

// Makes the system write its buffered data for this file to the device. Returns 1 on success,
// leaving error as it was, and 0 on failure.
int FileFlush(intptr_t file, int* error) {
    if (!FlushFileBuffers(AsHandle(file))) {
        *error = CDiskFile::MapSystemError();
        return 0;
    }
    return 1;
}

void FileClose(intptr_t file) {
    CloseHandle(AsHandle(file));  // the sharing ends with the handle
}

}  // namespace port

// Folds the many system error numbers into the few FE_ codes. The groups are coarse, so the
// original number cannot be recovered from the result; a number not listed becomes FE_GENERIC.
int CDiskFile::MapErrorNumber(int errorNumber) {
    switch (errorNumber) {
        case NO_ERROR:
            return FE_NONE;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_INVALID_HANDLE:
        case ERROR_NO_MORE_FILES:
        case ERROR_DISK_CHANGE:
            return FE_NOT_FOUND;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_NOT_SAME_DEVICE:
        case ERROR_WRONG_DISK:
        case ERROR_DUP_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_BAD_NET_NAME:
        case ERROR_SHARING_PAUSED:
        case ERROR_ALREADY_ASSIGNED:
        case ERROR_BUFFER_OVERFLOW:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_LEVEL:
        case ERROR_NO_VOLUME_LABEL:
        case ERROR_DIR_NOT_ROOT:
        case ERROR_LABEL_TOO_LONG:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_META_EXPANSION_TOO_LONG:
        case ERROR_DIRECTORY:
            return FE_BAD_PATH;
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_SHARING_BUFFER_EXCEEDED:
        case ERROR_TOO_MANY_NAMES:
        case ERROR_NO_MORE_SEARCH_HANDLES:
            return FE_TOO_MANY_OPEN;
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_ACCESS:
        case ERROR_WRITE_PROTECT:
        case ERROR_WRITE_FAULT:
        case ERROR_NETWORK_BUSY:
        case ERROR_BAD_NET_RESP:
        case ERROR_NETNAME_DELETED:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_REQ_NOT_ACCEP:
        // This is what creating a file with CREATE_NEW gives when the name is taken, so callers
        // see FE_ACCESS_DENIED for an existing file.
        case ERROR_FILE_EXISTS:
        case ERROR_CANNOT_MAKE:
        case ERROR_INVALID_PASSWORD:
        case ERROR_BUSY:
        case ERROR_ALREADY_EXISTS:
        case ERROR_SWAPERROR:
            return FE_ACCESS_DENIED;
        case ERROR_BAD_FORMAT:
        case ERROR_NOT_DOS_DISK:
        case ERROR_BAD_REM_ADAP:
        case ERROR_BAD_DEV_TYPE:
        case ERROR_INVALID_TARGET_HANDLE:
        case ERROR_INVALID_ORDINAL:
        case ERROR_INVALID_EXE_SIGNATURE:
        case ERROR_BAD_EXE_FORMAT:
            return FE_INVALID_FILE;
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_DIR_NOT_EMPTY:
            return FE_REMOVE_CURRENT_DIR;
        case ERROR_NO_SPOOL_SPACE:
            return FE_DIRECTORY_FULL;
        case ERROR_BAD_LENGTH:
        case ERROR_SEEK:
        case ERROR_SECTOR_NOT_FOUND:
        case ERROR_READ_FAULT:
        case ERROR_NEGATIVE_SEEK:
        case ERROR_SEEK_ON_DEVICE:
            return FE_BAD_SEEK;
        case ERROR_BAD_UNIT:
        case ERROR_NOT_READY:
        case ERROR_BAD_COMMAND:
        case ERROR_CRC:
        case ERROR_ADAP_HDW_ERR:
        case ERROR_UNEXP_NET_ERR:
        case ERROR_NET_WRITE_FAULT:
        case ERROR_INVALID_CATEGORY:
        case ERROR_OPERATION_ABORTED:
        case ERROR_IO_INCOMPLETE:
        case ERROR_IO_PENDING:
            return FE_HARD_IO;
        case ERROR_SHARING_VIOLATION:
            return FE_SHARING_VIOLATION;
        case ERROR_LOCK_VIOLATION:
        case ERROR_DRIVE_LOCKED:
        case ERROR_LOCK_FAILED:
            return FE_LOCK_VIOLATION;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL:
            return FE_DISK_FULL;
        case ERROR_HANDLE_EOF:
            return FE_END_OF_FILE;
        default:
            return FE_GENERIC;
    }
}

// Returns 0 on success and 1 on failure, the reverse of the functions below it.
int DeleteDiskFile(const CByteString& path) {
    // A read-only (hidden, system) file goes too: its attributes are cleared first. A
    // folder keeps its own, and DeleteFileA refuses it.
    const DWORD attributes = GetFileAttributesA(path.Text());
    // A missing path yields INVALID_FILE_ATTRIBUTES, which has every bit set, so it is tested
    // before the directory bit is looked at. DeleteFileA then fails and decides the result.
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetFileAttributesA(path.Text(), FILE_ATTRIBUTE_NORMAL);
    }
    return DeleteFileA(path.Text()) ? 0 : 1;
}

// Takes the place of an existing file at the target and returns only once the move is on disk.
// Copying is not allowed by the flags, so a move of a file to another volume fails and gives 0.
int RenameDiskFile(const CByteString& from, const CByteString& to) {
    return MoveFileExA(from.Text(), to.Text(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 1
               : 0;
}

// Puts the file named from in the place of the one held has open. held is closed afterwards even
// when the rename fails.
int ReplaceHeldFile(CDiskFile& held, const CByteString& from) {
    // The name is taken before Close, so the rename does not depend on what Close leaves in held.
    const CByteString to(held.Path());
    // Must come before the rename: Windows refuses to replace a file while a handle that does not
    // share deletion is open on it.
    held.Close();
    return RenameDiskFile(from, to);
}

// Creates the last folder of the path only; a missing parent or a name already in use gives 0.
int CreateFolder(const CByteString& path) {
    return CreateDirectoryA(path.Text(), nullptr) ? 1 : 0;
}

// Returns 1 when path names an existing folder and 0 otherwise; it only looks at the attributes
// and writes nothing to disk.
int FlushFolder(const CByteString& path) {
    const DWORD attributes = GetFileAttributesA(path.Text());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

// Fills state and returns 1, or returns 0 with state untouched when the attributes cannot be read.
int GetFileState(const CByteString& path, SFileState& state) {
    // The attributes come from the folder's entry: the file is not opened.
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExA(path.Text(), GetFileExInfoStandard, &info)) {
        return 0;
    }
    // Joins the two halves into one count of 100-nanosecond steps since 1601. The high half is
    // widened before the shift, as shifting a 32-bit value by 32 is undefined.
    const auto time = [](const FILETIME& t) {
        return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) |
                                    t.dwLowDateTime);
    };
    state.identity = SFileIdentity();
    // This query gives no volume serial number or file index, so the identity is marked unknown;
    // GetFileIdentity obtains it by opening the file.
    state.identityKnown = 0;
    // With a high half of 1 and a low half of 5 the size is 4294967296 + 5 = 4294967301 bytes.
    state.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    state.modified = time(info.ftLastWriteTime);
    // Holds the creation time, so writing to the file does not move it; modified is the one that
    // does.
    state.changed = time(info.ftCreationTime);
    return 1;
}

// Returns 1 when the question was answered, and a path that does not exist is an answer too:
// FK_NONE. Returns 0, with kind untouched, when the system would not tell.
int GetPathKind(const CByteString& path, int& kind) {
    // No access asked, so no holder's sharing can refuse the look; a folder opens with
    // backup semantics, and a link or junction as itself, not what it leads to.
    HANDLE file = CreateFileA(
        path.Text(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            kind = FK_NONE;
            return 1;
        }
        return 0;
    }
    const DWORD type = GetFileType(file);
    BY_HANDLE_FILE_INFORMATION info{};
    // File information is asked for disk files only; it is read before the handle is closed, and a
    // failure matters only in the disk case below.
    const BOOL known = type == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    switch (type) {
        case FILE_TYPE_CHAR:
            kind = FK_DEVICE;
            return 1;
        case FILE_TYPE_PIPE:
            kind = FK_PIPE;
            return 1;
        case FILE_TYPE_DISK:
            break;
        default:
            kind = FK_OTHER;
            return 1;
    }
    if (!known) {
        return 0;
    }
    // The link test comes first because a junction is also marked as a directory: attributes 0x410
    // hold both 0x400 and 0x10 and must give FK_LINK, not FK_FOLDER.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        kind = FK_LINK;
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        kind = FK_FOLDER;
    } else {
        kind = FK_FILE;
    }
    return 1;
}

// Unlike GetPathKind this follows a link, so the identity is that of the target. Two names of one
// file give the same pair of device and inode; on failure identity is left as it was.
int GetFileIdentity(const CByteString& path, SFileIdentity& identity) {
    // No access asked, so no holder's sharing can refuse the look; a folder opens as well.
    HANDLE file =
        CreateFileA(path.Text(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!known) {
        return 0;
    }
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return 1;
}
