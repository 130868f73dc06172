// Linux only: share codes as flock(2) locks, errno numbers, a second process made by fork(2),
// FIFOs, sockets and links as path kinds, standard output swapped for a pipe (dup2).
#include "foundation/disk_file.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The path is cut at its first zero byte, because c_str() hands over plain zero-ended text.
CByteString Path(const std::string& p) {
    return CByteString(p.c_str());
}

// A lock is either exclusive or shared here, so the particular shared code does not matter:
// FS_DELETE beside FS_WRITE is admitted. FS_NONE on either side refuses the second opener, and the
// unknown code 99 acts like FS_NONE.
TEST(DiskFile, SharingDecidesWhetherASecondOpenerIsAdmitted) {
    struct Case {
        int firstShare;
        int secondShare;
        int opened;
    };
    const Case cases[] = {
        {FS_NONE, FS_NONE, 0}, {FS_NONE, FS_READ_WRITE, 0}, {FS_READ_WRITE, FS_NONE, 0},
        {FS_READ, FS_READ, 1}, {FS_DELETE, FS_WRITE, 1},    {99, FS_READ, 0},
    };
    CTempFolder dir;
    const CByteString name = Path(dir / "shared");
    // All rounds use the same file. Both objects are destroyed at the end of a round, so no lock
    // is carried into the next one.
    for (const auto& c : cases) {
        CDiskFile first;
        ASSERT_EQ(first.Open(name, FA_READ_WRITE, FD_OPEN_ALWAYS, c.firstShare), 1);
        CDiskFile second;
        EXPECT_EQ(second.Open(name, FA_READ_WRITE, FD_OPEN_ALWAYS, c.secondShare), c.opened)
            << c.firstShare << " then " << c.secondShare;
        // The object is new in each round, which is why FE_NONE can be expected after a success;
        // an Open that succeeds does not itself clear an older error.
        EXPECT_EQ(second.LastError(), c.opened ? FE_NONE : FE_SHARING_VIOLATION);
    }
    // Closing (or destroying) the holder admits the next opener.
    CDiskFile again;
    EXPECT_EQ(again.Open(name, FA_READ_WRITE, FD_OPEN_ALWAYS, FS_NONE), 1);
}

TEST(DiskFile, AnotherProcessIsRefusedWhileTheFileIsHeld) {
    CTempFolder dir;
    const CByteString name = Path(dir / "held");
    CDiskFile holder;
    ASSERT_EQ(holder.Open(name, FA_READ_WRITE, FD_OPEN_ALWAYS, FS_NONE), 1);
    // The child inherits the holder's descriptor, but a flock lock belongs to the open file
    // description. Opening the name again makes a new description, so the child's Open meets the
    // lock as any other process would.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CDiskFile other;
        const int refused = other.Open(name, FA_READ, FD_OPEN_EXISTING, FS_READ) == 0 &&
                            other.LastError() == FE_SHARING_VIOLATION;
        // _exit skips destructors and exit handlers, so the child does not run the cleanup of
        // objects it shares with the parent or flush a copy of its buffered output.
        _exit(refused ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // An exit status has meaning only after a normal end, so a child killed by a signal has to
    // fail here, before WEXITSTATUS is used.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other process was admitted";
}

// Several errno numbers share one library code, so the mapping cannot be reversed. EWOULDBLOCK is
// what a non-blocking flock reports for a held lock, hence FE_SHARING_VIOLATION. EINVAL and E2BIG
// land on FE_GENERIC.
TEST(DiskFile, SystemErrorNumbersMapOntoLibraryCodes) {
    struct Case {
        int errorNumber;
        int code;
    };
    const Case cases[] = {
        {0, FE_NONE},
        {ENOENT, FE_NOT_FOUND},
        {EBADF, FE_NOT_FOUND},
        {ENOTDIR, FE_BAD_PATH},
        {ENAMETOOLONG, FE_BAD_PATH},
        {EMFILE, FE_TOO_MANY_OPEN},
        {ENFILE, FE_TOO_MANY_OPEN},
        {EACCES, FE_ACCESS_DENIED},
        {EPERM, FE_ACCESS_DENIED},
        {EROFS, FE_ACCESS_DENIED},
        {EEXIST, FE_ACCESS_DENIED},
        {EISDIR, FE_ACCESS_DENIED},
        {ENOEXEC, FE_INVALID_FILE},
        {ENOTEMPTY, FE_REMOVE_CURRENT_DIR},
        {ESPIPE, FE_BAD_SEEK},
        {EIO, FE_HARD_IO},
        {EWOULDBLOCK, FE_SHARING_VIOLATION},
        {ENOLCK, FE_LOCK_VIOLATION},
        {ENOSPC, FE_DISK_FULL},
        {EDQUOT, FE_DISK_FULL},
        {EINVAL, FE_GENERIC},
        {E2BIG, FE_GENERIC},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CDiskFile::MapErrorNumber(c.errorNumber), c.code) << c.errorNumber;
        // errno is set after the first expectation and directly before the call that reads it,
        // because any library call in between might change it.
        errno = c.errorNumber;
        EXPECT_EQ(CDiskFile::MapSystemError(), c.code) << c.errorNumber;
    }
}

// The kinds only Linux makes here: each is itself, a link whatever it leads to.
TEST(DiskFile, PathKindTellsPipesSocketsAndLinksApart) {
    CTempFolder dir;
    WriteBytes(dir / "file", "x");
    // Nobody ever writes to this FIFO, so a look-up that opened it for blocking reading would hang
    // the test.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A relative target is resolved from the link's own folder, so "link" leads to a real file and
    // "dangling" to nothing. Both must still be reported as FK_LINK.
    ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir / "socket";
    // The strict comparison leaves room for the ending zero, which the copy below includes through
    // size() + 1.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // bind created the name in the folder, and closing the descriptor does not remove it, so the
    // socket can still be looked up.
    close(fd);
    struct Case {
        const char* name;
        int kind;
    } cases[] = {
        {"fifo", FK_PIPE}, {"socket", FK_SOCKET}, {"link", FK_LINK}, {"dangling", FK_LINK},
        {"file/below", FK_NONE},  // a file where a folder would be
    };
    for (const Case& c : cases) {
        // The start value differs from the kinds expected below, so a call that returns 1 without
        // setting kind is noticed. Finding nothing also returns 1, with FK_NONE as the answer.
        int kind = -1;
        EXPECT_EQ(GetPathKind(Path(dir / c.name), kind), 1) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }
}

// Standard output as a file of its own: what is written arrives in the pipe that stands
// there, and closing it leaves the process's standard output open.
TEST(DiskFile, StandardOutputIsWrittenAndOutlivesItsClose) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(ends[1], STDOUT_FILENO), STDOUT_FILENO);
    CDiskFile out;
    const int opened = out.OpenStandardOutput();
    const CByteString text("standard");
    const uint32_t written = opened ? out.Write(text, text.Length()) : 0;
    const int again = out.OpenStandardOutput();  // already open
    const int closed = out.Close();
    // F_GETFD fails with -1 on a closed descriptor, which makes it a harmless probe for whether
    // Close left descriptor 1 open.
    const int stillOpen = fcntl(STDOUT_FILENO, F_GETFD) != -1;
    // The real output is put back before the first EXPECT, since a failure message printed earlier
    // would go into the pipe.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // With descriptor 1 restored, this is the last write end. Closing it lets the read below see
    // end of file instead of waiting forever when nothing was written.
    close(ends[1]);
    char got[32] = {};
    const ssize_t n = read(ends[0], got, sizeof got - 1);
    close(ends[0]);

    EXPECT_EQ(opened, 1);
    EXPECT_EQ(written, text.Length());
    // The refused second open must not disturb the first, which is why Close is still expected to
    // return 1.
    EXPECT_EQ(again, 0);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), "standard");
    EXPECT_EQ(out.Path().Length(), 0u);
}

}  // namespace
