// The file calls of CDiskFile and the free file functions over POSIX: open(2) with flock(2)
// for the share codes, and the errno table of the FE_ codes.
#include "foundation/disk_file.h"
#include "foundation/port/disk_file_port.h"
#include "foundation/sys_retry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// ENOENT means a missing file when the folder exists and a bad path when it does not.
int MissingFileError(const char* path) {
    CByteString folder(path);
    uint32_t slash = folder.Length();
    while (slash > 0 && folder.Text()[slash - 1] != '/') {
        --slash;
    }
    if (folder.Length() == 0) {
        return FE_BAD_PATH;
    }
    // A bare name such as "data.db" has no slash, so the folder to test is the working directory.
    if (slash == 0) {
        folder = CByteString(".");
    } else {
        // For "/tmp/x" slash is 5 and 4 bytes, "/tmp", remain. For "/x" slash is 1, and the slash
        // itself must stay, since it names the root folder.
        folder.SetLength(slash == 1 ? 1 : slash - 1);
    }
    struct stat info {};
    if (stat(folder.Text(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return FE_BAD_PATH;
    }
    return FE_NOT_FOUND;
}

// Read and write see EBADF only for a descriptor opened without that right, which the
// original platform reports as a denied access.
int TransferError() {
    return errno == EBADF ? FE_ACCESS_DENIED : CDiskFile::MapSystemError();
}

// Any code other than the three named opens for reading and writing. O_APPEND makes the kernel
// move each write to the current end of the file, even when others write to it too.
int AccessFlags(int access) {
    switch (access) {
        case FA_READ:
            return O_RDONLY;
        case FA_WRITE:
            return O_WRONLY;
        case FA_APPEND:
            return O_WRONLY | O_APPEND;
        default:
            return O_RDWR;
    }
}

}  // namespace

namespace port {

intptr_t FileOpen(const char* name, int access, int disposition, int share, int* error) {
    const int accessFlags = AccessFlags(access);
    const bool writable = accessFlags != O_RDONLY;
    int createFlags = 0;
    bool truncate = false;
    switch (disposition) {
        case FD_CREATE_NEW:
            createFlags = O_CREAT | O_EXCL;
            break;
        case FD_CREATE_ALWAYS:
            createFlags = O_CREAT;
            truncate = true;
            break;
        case FD_OPEN_ALWAYS:
            createFlags = O_CREAT;
            break;
        case FD_TRUNCATE_EXISTING:
            truncate = true;
            break;
        default:  // FD_OPEN_EXISTING
            break;
    }
    // O_NONBLOCK only for the open itself, so that a FIFO cannot hold it without end.
    const int fd = RetryOnInterrupt([&] {
        return open(name, accessFlags | createFlags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    });
    // errno is read before any other system call here, because MissingFileError runs stat, which
    // may set it anew.
    if (fd < 0) {
        *error = errno == ENOENT ? MissingFileError(name) : CDiskFile::MapSystemError();
        return kNoFile;
    }
    *error = FE_NONE;
    struct stat info {};
    // open(2) accepts a folder for reading, so a folder has to be found out here. For writing it
    // already fails with EISDIR, which MapErrorNumber turns into the same FE_ACCESS_DENIED.
    if (fstat(fd, &info) != 0) {
        *error = CDiskFile::MapSystemError();
    } else if (S_ISDIR(info.st_mode)) {
        *error = FE_ACCESS_DENIED;
    }
    if (*error == FE_NONE) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
            *error = CDiskFile::MapSystemError();
        }
    }
    if (*error == FE_NONE) {
        // Share codes from FS_DELETE to FS_READ_WRITE take a shared lock, which goes together with
        // other shared locks; any other code takes an exclusive one. LOCK_NB makes a conflict fail
        // at once instead of waiting. flock is advisory: it holds off only openers that call flock
        // as well.
        const bool shared = share >= FS_DELETE && share <= FS_READ_WRITE;
        const int how = (shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
        if (RetryOnInterrupt([&] { return flock(fd, how); }) != 0) {
            *error = errno == EWOULDBLOCK ? FE_SHARING_VIOLATION : CDiskFile::MapSystemError();
        }
    }
    if (*error == FE_NONE && truncate) {
        // Only now that the lock is held: a refused opener must not empty the file.
        const int done = writable ? RetryOnInterrupt([&] { return ftruncate(fd, 0); })
                                  : RetryOnInterrupt([&] { return ::truncate(name, 0); });
        if (done != 0) {
            *error = CDiskFile::MapSystemError();
        }
    }
    if (*error != FE_NONE) {
        // The failure is already in *error, so close may change errno. Closing also gives up a
        // lock that was taken before the truncation failed.
        close(fd);
        return kNoFile;
    }
    return fd;
}

intptr_t FileStandardOutput(int* error) {
    // The duplicate shares offset and status flags with standard output, so writes through either
    // follow one another. CLOEXEC keeps it out of programs started later.
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        *error = CDiskFile::MapSystemError();  // EBADF, no standard output: FE_NOT_FOUND
        return kNoFile;
    }
    *error = FE_NONE;
    return fd;
}

int64_t FileRead(intptr_t file, char* buffer, uint32_t count, int* error) {
    // A pipe or terminal may give fewer bytes than asked for, so a short count does not mean the
    // end of the file; only 0 does.
    const ssize_t n = RetryOnInterrupt([&] { return read(static_cast<int>(file), buffer, count); });
    if (n < 0) {
        *error = TransferError();
        return -1;
    }
    return n;
}

int64_t FileWrite(intptr_t file, const char* buffer, uint32_t count, int* error) {
    // The count can be smaller than asked for, for instance when the disk fills up; the rest is
    // left to the caller.
    const ssize_t n =
        RetryOnInterrupt([&] { return write(static_cast<int>(file), buffer, count); });
    if (n < 0) {
        *error = TransferError();
        return -1;
    }
    return n;
}

int FileFlush(intptr_t file, int* error) {
    if (RetryOnInterrupt([&] { return fsync(static_cast<int>(file)); }) != 0) {
        *error = CDiskFile::MapSystemError();
        return 0;
    }
    return 1;
}

void FileClose(intptr_t file) {
    close(static_cast<int>(file));  // the lock goes with the descriptor
}

}  // namespace port

// EBADF reads as a missing file here, which suits a closed standard output; for reads and writes
// TransferError picks it out first and reports a denied access. Numbers not listed become
// FE_GENERIC.
int CDiskFile::MapErrorNumber(int errorNumber) {
    switch (errorNumber) {
        case 0:
            return FE_NONE;
        case ENOENT:
        case EBADF:
            return FE_NOT_FOUND;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EXDEV:
        case ENODEV:
        case ENXIO:
            return FE_BAD_PATH;
        case EMFILE:
        case ENFILE:
            return FE_TOO_MANY_OPEN;
        case EACCES:
        case EPERM:
        case EROFS:
        case EEXIST:
        case EISDIR:
        case ETXTBSY:
        case EBUSY:
            return FE_ACCESS_DENIED;
        case ENOEXEC:
            return FE_INVALID_FILE;
        case ENOTEMPTY:
            return FE_REMOVE_CURRENT_DIR;
        case ESPIPE:
            return FE_BAD_SEEK;
        case EIO:
        case ECANCELED:
            return FE_HARD_IO;
        case EWOULDBLOCK:
            return FE_SHARING_VIOLATION;
        case ENOLCK:
        case EDEADLK:
            return FE_LOCK_VIOLATION;
        case ENOSPC:
        case EDQUOT:
            return FE_DISK_FULL;
        default:
            return FE_GENERIC;
    }
}

// Mind the result: 0 is success here, while the functions below answer 1 for success.
int DeleteDiskFile(const CByteString& path) {
    // unlink(2) ignores the file's own permission bits, so a read-only file goes too.
    return unlink(path.Text()) == 0 ? 0 : 1;
}

// rename(2) replaces an existing target file in one step, so a reader of that name sees the old
// file or the new one. It fails when the two paths lie on different file systems.
int RenameDiskFile(const CByteString& from, const CByteString& to) {
    return rename(from.Text(), to.Text()) == 0 ? 1 : 0;
}

// The rename needs no closing of held first: its descriptor goes on referring to the old file, and
// so does its lock, while the path already names the new one.
int ReplaceHeldFile(CDiskFile& held, const CByteString& from) {
    return RenameDiskFile(from, held.Path());
}

// A folder that already exists also gives 0. The process's umask takes its bits away from 0777.
int CreateFolder(const CByteString& path) {
    return mkdir(path.Text(), 0777) == 0 ? 1 : 0;
}

// Flushing a file does not by itself secure its entry in the folder; after a create or rename the
// folder needs its own fsync for the name to survive a power cut.
int FlushFolder(const CByteString& path) {
    const int fd =
        RetryOnInterrupt([&] { return open(path.Text(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) {
        return 0;
    }
    const int done = RetryOnInterrupt([&] { return fsync(fd); });
    close(fd);
    return done == 0 ? 1 : 0;
}

// Follows symbolic links, so the state is that of the target. On failure state is left as it was.
int GetFileState(const CByteString& path, SFileState& state) {
    struct stat info {};
    if (stat(path.Text(), &info) != 0) {
        return 0;
    }
    state.identity.device = static_cast<uint64_t>(info.st_dev);
    state.identity.inode = static_cast<uint64_t>(info.st_ino);
    state.identityKnown = 1;
    state.size = static_cast<uint64_t>(info.st_size);
    // Nanoseconds since 1970: 2 s and 5 ns give 2000000005. An int64_t holds such times until the
    // year 2262.
    state.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    state.changed = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return 1;
}

int GetPathKind(const CByteString& path, int& kind) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link is reported as FK_LINK whatever it points
    // to, even when its target is gone.
    if (lstat(path.Text(), &info) != 0) {
        // ENOTDIR means that a part of the path before the last is no folder, so nothing can exist
        // there. Other failures, such as a denied search, leave the question open: 0, with kind
        // untouched.
        if (errno == ENOENT || errno == ENOTDIR) {
            kind = FK_NONE;
            return 1;
        }
        return 0;
    }
    if (S_ISREG(info.st_mode)) {
        kind = FK_FILE;
    } else if (S_ISDIR(info.st_mode)) {
        kind = FK_FOLDER;
    } else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
        kind = FK_DEVICE;
    } else if (S_ISFIFO(info.st_mode)) {
        kind = FK_PIPE;
    } else if (S_ISSOCK(info.st_mode)) {
        kind = FK_SOCKET;
    } else if (S_ISLNK(info.st_mode)) {
        kind = FK_LINK;
    } else {
        kind = FK_OTHER;
    }
    return 1;
}

// Device and inode together name one file whatever its path, so two hard links to a file give
// equal identities. An inode number alone is unique only within its file system.
int GetFileIdentity(const CByteString& path, SFileIdentity& identity) {
    struct stat info {};
    if (stat(path.Text(), &info) != 0) {
        return 0;
    }
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    return 1;
}
