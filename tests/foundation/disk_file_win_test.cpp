// CDiskFile on Windows: the share codes are the system's share modes, and the FE_ codes come
// from GetLastError.
#include "foundation/disk_file.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The parent passes the path of the held file to its child through this environment variable; its
// presence is what turns a start of the test program into the other process.
constexpr const char* kHeldFileVariable = "TARVEX_TEST_HELD_FILE";

// Run as the other process of AnotherProcessIsRefusedWhileTheFileIsHeld: tries the file
// that the first process holds and ends with 0 when it was refused for sharing.
[[maybe_unused]] const int theOtherProcess = [] {
    // This runs while statics are initialised, before main. In an ordinary run the variable is not
    // set and the initialiser returns at once.
    const char* held = std::getenv(kHeldFileVariable);
    if (held == nullptr) {
        return 0;
    }
    CDiskFile other;
    // The child shares reading and writing, so a refusal can come only from the holder's side. Any
    // other failure, such as a missing file, gives another code and ends with 1.
    const int refused =
        other.Open(CByteString(held), FA_READ, FD_OPEN_EXISTING, FS_READ_WRITE) == 0 &&
        other.LastError() == FE_SHARING_VIOLATION;
    // Ending here keeps the child from reaching main, where it would run the tests and start a
    // child of its own.
    std::_Exit(refused ? 0 : 1);
}();

CByteString Path(const std::string& p) {
    return CByteString(p.c_str());
}

// Each side's access must be covered by the other side's share code. A holder with FA_READ_WRITE
// and FS_READ admits a reader that uses FS_READ_WRITE, but refuses a writer, because writing is
// not in FS_READ.
TEST(DiskFile, AnOpenerIsAdmittedOnlyWhenBothSidesShareTheOthersAccess) {
    struct Case {
        const char* what;
        int firstAccess, firstShare;
        int secondAccess, secondShare;
        int opened;
    };
    const Case cases[] = {
        {"nothing shared", FA_READ_WRITE, FS_NONE, FA_READ, FS_READ_WRITE, 0},
        {"two readers sharing reading", FA_READ, FS_READ, FA_READ, FS_READ, 1},
        {"two writers sharing writing", FA_WRITE, FS_WRITE, FA_WRITE, FS_WRITE, 1},
        {"both sharing everything", FA_READ_WRITE, FS_READ_WRITE, FA_READ_WRITE, FS_READ_WRITE, 1},
        {"a reader beside a writer that shares reading", FA_READ_WRITE, FS_READ, FA_READ,
         FS_READ_WRITE, 1},
        {"a writer beside one that shares only reading", FA_READ_WRITE, FS_READ, FA_READ_WRITE,
         FS_READ_WRITE, 0},
        {"a reader that shares nothing beside a reader", FA_READ, FS_READ, FA_READ, FS_NONE, 0},
        {"a reader that shares only deleting beside a reader", FA_READ, FS_READ, FA_READ, FS_DELETE,
         0},
        {"a holder that shares only deleting", FA_READ_WRITE, FS_DELETE, FA_READ, FS_READ_WRITE, 0},
        {"an unknown share code shares nothing", FA_READ, 99, FA_READ, FS_READ, 0},
    };
    CTempFolder dir;
    const CByteString name = Path(dir / "shared");
    // Both objects are destroyed at the end of each round, so a row meets only its own holder.
    for (const auto& c : cases) {
        CDiskFile first;
        ASSERT_EQ(first.Open(name, c.firstAccess, FD_OPEN_ALWAYS, c.firstShare), 1) << c.what;
        CDiskFile second;
        EXPECT_EQ(second.Open(name, c.secondAccess, FD_OPEN_ALWAYS, c.secondShare), c.opened)
            << c.what;
        EXPECT_EQ(second.LastError(), c.opened ? FE_NONE : FE_SHARING_VIOLATION) << c.what;
    }
    // Closing (or destroying) the holder admits the next opener.
    CDiskFile again;
    EXPECT_EQ(again.Open(name, FA_READ_WRITE, FD_OPEN_ALWAYS, FS_NONE), 1);
}

TEST(DiskFile, AnotherProcessIsRefusedWhileTheFileIsHeld) {
    CTempFolder dir;
    const std::string name = dir / "held";
    CDiskFile holder;
    ASSERT_EQ(holder.Open(Path(name), FA_READ_WRITE, FD_OPEN_ALWAYS, FS_NONE), 1);
    char self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    // The variable has to be set before CreateProcessA, which gives the child a copy of this
    // environment when its environment argument is null.
    ASSERT_TRUE(SetEnvironmentVariableA(kHeldFileVariable, name.c_str()));
    // The quotes keep a program path that contains spaces together as one argument.
    std::string command = std::string("\"") + self + "\"";
    STARTUPINFOA start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    // FALSE means no handles are inherited, so the child has to open the file by name. The command
    // line parameter is not const, hence data() on a string of our own.
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &start, &process);
    // Removed before any assertion can return, so no later child process of this run takes itself
    // for the other process.
    SetEnvironmentVariableA(kHeldFileVariable, nullptr);
    ASSERT_TRUE(started) << GetLastError();
    // The wait is limited to 30 seconds, so a child that hangs fails the test instead of stopping
    // the whole run.
    const DWORD ended = WaitForSingleObject(process.hProcess, 30000);
    // 99 is neither of the child's own results, 0 and 1, so it would show if the exit code could
    // not be read.
    DWORD code = 99;
    GetExitCodeProcess(process.hProcess, &code);
    if (ended != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 98);
    }
    // Both handles are closed before the ASSERT below, which returns from the function when it
    // fails.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_EQ(ended, WAIT_OBJECT_0) << "the other process did not end";
    EXPECT_EQ(code, 0u) << "the other process was admitted";
}

// Many system numbers fall on one library code, and numbers without a closer match, such as
// ERROR_INVALID_PARAMETER, give FE_GENERIC.
TEST(DiskFile, SystemErrorNumbersMapOntoLibraryCodes) {
    struct Case {
        DWORD errorNumber;
        int code;
    };
    const Case cases[] = {
        {NO_ERROR, FE_NONE},
        {ERROR_FILE_NOT_FOUND, FE_NOT_FOUND},
        {ERROR_INVALID_HANDLE, FE_NOT_FOUND},
        {ERROR_DISK_CHANGE, FE_NOT_FOUND},
        {ERROR_PATH_NOT_FOUND, FE_BAD_PATH},
        {ERROR_INVALID_NAME, FE_BAD_PATH},
        {ERROR_FILENAME_EXCED_RANGE, FE_BAD_PATH},
        {ERROR_DIRECTORY, FE_BAD_PATH},
        {ERROR_TOO_MANY_OPEN_FILES, FE_TOO_MANY_OPEN},
        {ERROR_NO_MORE_SEARCH_HANDLES, FE_TOO_MANY_OPEN},
        {ERROR_ACCESS_DENIED, FE_ACCESS_DENIED},
        {ERROR_FILE_EXISTS, FE_ACCESS_DENIED},
        {ERROR_ALREADY_EXISTS, FE_ACCESS_DENIED},
        {ERROR_SWAPERROR, FE_ACCESS_DENIED},
        {ERROR_BAD_FORMAT, FE_INVALID_FILE},
        {ERROR_BAD_EXE_FORMAT, FE_INVALID_FILE},
        {ERROR_CURRENT_DIRECTORY, FE_REMOVE_CURRENT_DIR},
        {ERROR_DIR_NOT_EMPTY, FE_REMOVE_CURRENT_DIR},
        {ERROR_NO_SPOOL_SPACE, FE_DIRECTORY_FULL},
        {ERROR_SEEK, FE_BAD_SEEK},
        {ERROR_NEGATIVE_SEEK, FE_BAD_SEEK},
        {ERROR_NOT_READY, FE_HARD_IO},
        {ERROR_IO_PENDING, FE_HARD_IO},
        {ERROR_SHARING_VIOLATION, FE_SHARING_VIOLATION},
        {ERROR_LOCK_VIOLATION, FE_LOCK_VIOLATION},
        {ERROR_LOCK_FAILED, FE_LOCK_VIOLATION},
        {ERROR_HANDLE_DISK_FULL, FE_DISK_FULL},
        {ERROR_DISK_FULL, FE_DISK_FULL},
        {ERROR_HANDLE_EOF, FE_END_OF_FILE},
        {ERROR_INVALID_PARAMETER, FE_GENERIC},
        {ERROR_NOT_ENOUGH_MEMORY, FE_GENERIC},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CDiskFile::MapErrorNumber(static_cast<int>(c.errorNumber)), c.code)
            << c.errorNumber;
        // Set directly before MapSystemError, because other system calls, including those made
        // while reporting a failure, may overwrite the thread's last error.
        SetLastError(c.errorNumber);
        EXPECT_EQ(CDiskFile::MapSystemError(), c.code) << c.errorNumber;
    }
}

}  // namespace
