/*
 * Exercises CDiskFile and the free file and folder functions against real files in a temporary
 * folder, with expectations that hold on Linux and Windows alike. Tests prepare content with
 * WriteBytes, act through the library, and then look at the disk with ReadFileOrMissing or
 * std::filesystem, so a return code alone does not decide the result. A CDiskFile must be closed
 * before its content is checked, because most opens here share with nobody. LastError is state
 * kept in the object: failures set it, a successful Close clears it, and a successful Open leaves
 * it alone.
 */
#include "foundation/disk_file.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Takes the length from the string object, so zero bytes inside the content take part in
// comparisons.
std::string Bytes(const CByteString& s) {
    return std::string(s.Text(), s.Length());
}

CByteString Path(const std::string& p) {
    return CByteString(p.c_str());
}

// A failed Open must leave the object as if it had not been tried: closed and with an empty path,
// with only the error code to show for it.
TEST(DiskFile, OpenFailuresGiveTheirLibraryCodeAndLeaveTheFileClosed) {
    CTempFolder dir;
    WriteBytes(dir / "present", "abc");
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        const char* what;
        std::string path;
        int access;
        int disposition;
        int error;
    };
    // FE_BAD_PATH means the way to the file is unusable, FE_NOT_FOUND that only the last name is
    // missing. FD_OPEN_ALWAYS creates a file but not its folder, so "missing/file" is a bad path.
    // The name of 300 characters is longer than the 255 that common file systems allow for one
    // component.
    const Case cases[] = {
        {"a missing folder", dir / "missing/file", FA_READ_WRITE, FD_OPEN_ALWAYS, FE_BAD_PATH},
        {"a file used as a folder", dir / "present/file", FA_READ, FD_OPEN_ALWAYS, FE_BAD_PATH},
        {"an empty path", "", FA_READ, FD_OPEN_EXISTING, FE_BAD_PATH},
        {"a missing file to open", dir / "absent", FA_READ, FD_OPEN_EXISTING, FE_NOT_FOUND},
        {"a missing file to truncate", dir / "absent", FA_WRITE, FD_TRUNCATE_EXISTING,
         FE_NOT_FOUND},
        {"a new file that exists", dir / "present", FA_READ_WRITE, FD_CREATE_NEW, FE_ACCESS_DENIED},
        {"a folder read-only", dir / "folder", FA_READ, FD_OPEN_EXISTING, FE_ACCESS_DENIED},
        {"a folder read-write", dir / "folder", FA_READ_WRITE, FD_OPEN_ALWAYS, FE_ACCESS_DENIED},
        {"truncation without write access", dir / "present", FA_READ, FD_TRUNCATE_EXISTING,
         FE_GENERIC},
        {"an unknown disposition", dir / "present", FA_READ, 0, FE_GENERIC},
        {"a name too long", dir / std::string(300, 'n'), FA_READ, FD_OPEN_ALWAYS, FE_BAD_PATH},
    };
    for (const auto& c : cases) {
        CDiskFile file;
        EXPECT_EQ(file.Open(Path(c.path), c.access, c.disposition, FS_NONE), 0) << c.what;
        EXPECT_EQ(file.LastError(), c.error) << c.what;
        EXPECT_FALSE(file.IsOpen()) << c.what;
        EXPECT_EQ(file.Path().Length(), 0u) << c.what;
    }
    // The refused truncations and creations must have had no effect: "present" keeps its three
    // bytes and "absent" was not made on the way to the failure.
    EXPECT_EQ(ReadFileOrMissing(dir / "present"), "abc");
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

// Two questions separate the dispositions: whether a missing file is created and whether old
// content survives. Only the two rows that open a present file without truncating keep "old".
TEST(DiskFile, DispositionsCreateKeepOrTruncateAsCoded) {
    struct Case {
        const char* what;
        int disposition;
        bool existsBefore;
        const char* contentAfter;
    };
    const Case cases[] = {
        {"create new on a missing file", FD_CREATE_NEW, false, ""},
        {"create always on a present file", FD_CREATE_ALWAYS, true, ""},
        {"create always on a missing file", FD_CREATE_ALWAYS, false, ""},
        {"open existing", FD_OPEN_EXISTING, true, "old"},
        {"open always on a present file", FD_OPEN_ALWAYS, true, "old"},
        {"open always on a missing file", FD_OPEN_ALWAYS, false, ""},
        {"truncate existing", FD_TRUNCATE_EXISTING, true, ""},
    };
    for (const auto& c : cases) {
        // A new folder in each round guarantees that a row with existsBefore false really starts
        // without the file.
        CTempFolder dir;
        const std::string name = dir / "f";
        if (c.existsBefore) {
            WriteBytes(name, "old");
        }
        CDiskFile file;
        ASSERT_EQ(file.Open(Path(name), FA_READ_WRITE, c.disposition, FS_NONE), 1) << c.what;
        // The path is kept exactly as it was given to Open, and only until Close.
        EXPECT_EQ(Bytes(file.Path()), name) << c.what;
        file.Close();  // a file shared with nobody cannot be read beside it on Windows
        EXPECT_EQ(ReadFileOrMissing(name), c.contentAfter) << c.what;
    }
}

// FD_CREATE_ALWAYS empties a file, but that may happen only once the opener has been admitted. An
// implementation that truncates while opening and checks the sharing afterwards would destroy the
// holder's content and still report a refusal.
TEST(DiskFile, RefusedCreateAlwaysDoesNotEmptyTheHeldFile) {
    CTempFolder dir;
    WriteBytes(dir / "held", "keep me");
    CDiskFile holder;
    ASSERT_EQ(holder.Open(Path(dir / "held"), FA_READ, FD_OPEN_EXISTING, FS_NONE), 1);
    CDiskFile intruder;
    EXPECT_EQ(intruder.Open(Path(dir / "held"), FA_WRITE, FD_CREATE_ALWAYS, FS_NONE), 0);
    EXPECT_EQ(intruder.LastError(), FE_SHARING_VIOLATION);
    // The holder shares nothing, so it has to let go before the content can be read on every
    // platform.
    holder.Close();
    EXPECT_EQ(ReadFileOrMissing(dir / "held"), "keep me");
}

TEST(DiskFile, SecondOpenFailsAndKeepsTheFirstFileOpen) {
    CTempFolder dir;
    WriteBytes(dir / "one", "1");
    WriteBytes(dir / "two", "2");
    CDiskFile file;
    ASSERT_EQ(file.Open(Path(dir / "one"), FA_READ, FD_OPEN_EXISTING, FS_NONE), 1);
    // An object holds one file at a time. Opening another without Close neither switches nor
    // closes: the path and the read below still belong to "one".
    EXPECT_EQ(file.Open(Path(dir / "two"), FA_READ, FD_OPEN_EXISTING, FS_NONE), 0);
    EXPECT_EQ(file.LastError(), FE_ALREADY_OPEN);
    EXPECT_EQ(Bytes(file.Path()), dir / "one");
    CByteString out;
    // Asking for more than is left is no error; the count returned is what was read, here 1 of 10.
    EXPECT_EQ(file.Read(out, 10), 1u);
    EXPECT_EQ(Bytes(out), "1");
}

TEST(DiskFile, ReadingOneByteAtATimeEndsWithZeroAndKeepsTheLastError) {
    CTempFolder dir;
    // The explicit length 3 is needed because the text has a zero byte in the middle; without it
    // only "a" would be written.
    WriteBytes(dir / "three", std::string("a\0c", 3));
    CDiskFile file;
    CByteString out;
    EXPECT_EQ(file.Read(out, 1), 0u);  // closed: leaves FE_NOT_OPEN behind
    ASSERT_EQ(file.Open(Path(dir / "three"), FA_READ_WRITE, FD_OPEN_ALWAYS, FS_NONE), 1);
    EXPECT_EQ(file.LastError(), FE_NOT_OPEN);  // a successful open does not clear it
    const std::string expected("a\0c", 3);
    for (char byte : expected) {
        ASSERT_EQ(file.Read(out, 1), 1u);
        EXPECT_EQ(Bytes(out), std::string(1, byte));
    }
    // End of file returns 0 and empties the target but sets no error. The code seen below is the
    // one from before the Open, so LastError after a zero result may be old news.
    EXPECT_EQ(file.Read(out, 1), 0u);
    EXPECT_EQ(out.Length(), 0u);
    EXPECT_EQ(file.LastError(), FE_NOT_OPEN);
}

// FE_NOT_OPEN is also the code for unusable arguments on an open file, so it does not prove that
// the file is closed.
TEST(DiskFile, MisuseFailsWithNotOpenAndTouchesNothing) {
    CTempFolder dir;
    WriteBytes(dir / "f", "xyz");
    CDiskFile file;
    ASSERT_EQ(file.Open(Path(dir / "f"), FA_READ_WRITE, FD_OPEN_EXISTING, FS_NONE), 1);

    CByteString out("untouched");
    // A count of 0 is rejected before the target is touched. That differs from a read that fails
    // for lack of access, which releases the target.
    EXPECT_EQ(file.Read(out, 0), 0u);
    EXPECT_EQ(file.LastError(), FE_NOT_OPEN);
    EXPECT_EQ(Bytes(out), "untouched");

    CByteString small("ab");  // capacity 200
    // The limit is the buffer's capacity, not the length of its text: with 200 bytes of capacity a
    // count of 201 is refused whole, not shortened.
    EXPECT_EQ(file.Write(small, small.Capacity() + 1), 0u);
    EXPECT_EQ(file.LastError(), FE_NOT_OPEN);
    file.Close();
    EXPECT_EQ(ReadFileOrMissing(dir / "f"), "xyz");

    // From here on the file is closed, and every operation reports failure through its return
    // value as well as through LastError.
    EXPECT_EQ(file.Write(small, 2), 0u);
    EXPECT_EQ(file.Flush(), 0);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(file.LastError(), FE_NOT_OPEN);
}

// Write takes its count from the caller and may pass the end of the text as long as it stays
// within the buffer.
TEST(DiskFile, WriteBeyondTheTextWritesWhatTheBufferHolds) {
    CTempFolder dir;
    CDiskFile file;
    ASSERT_EQ(file.Open(Path(dir / "w"), FA_WRITE, FD_CREATE_ALWAYS, FS_NONE), 1);
    CByteString data("SERVER_PORT=5050\r\n");
    EXPECT_EQ(file.Write(data, data.Length()), data.Length());
    CByteString empty(8);  // allocated, nothing held: its buffer is zeros
    EXPECT_EQ(file.Write(empty, 3), 3u);
    // Writing nothing returns 0, the same value as a failure, so the result alone cannot tell the
    // two apart.
    EXPECT_EQ(file.Write(data, 0), 0u);
    EXPECT_EQ(file.Flush(), 1);
    EXPECT_EQ(file.Close(), 1);
    // The 18 bytes of text and 3 zeros from the empty buffer make 21. The length must be given, or
    // the expected string would end before the zeros.
    EXPECT_EQ(ReadFileOrMissing(dir / "w"), std::string("SERVER_PORT=5050\r\n\0\0\0", 21));
}

// The access code chosen at Open limits what the object may do later. A transfer in the other
// direction fails with FE_ACCESS_DENIED and leaves the file as it was.
TEST(DiskFile, TransferWithoutTheRightFailsAsAccessDenied) {
    CTempFolder dir;
    WriteBytes(dir / "f", "data");
    CDiskFile writer;
    ASSERT_EQ(writer.Open(Path(dir / "f"), FA_WRITE, FD_OPEN_EXISTING, FS_NONE), 1);
    CByteString out("old");
    EXPECT_EQ(writer.Read(out, 4), 0u);
    EXPECT_EQ(writer.LastError(), FE_ACCESS_DENIED);
    EXPECT_EQ(out.Capacity(), 0u);  // a failed read releases the target
    writer.Close();

    CDiskFile reader;
    ASSERT_EQ(reader.Open(Path(dir / "f"), FA_READ, FD_OPEN_EXISTING, FS_NONE), 1);
    EXPECT_EQ(reader.Write(CByteString("zz"), 2), 0u);
    EXPECT_EQ(reader.LastError(), FE_ACCESS_DENIED);
    reader.Close();
    EXPECT_EQ(ReadFileOrMissing(dir / "f"), "data");
}

TEST(DiskFile, CloseTwiceSucceedsOnceAndClearsTheError) {
    CTempFolder dir;
    CDiskFile file;
    // Closing an object that was never opened plants FE_NOT_OPEN, so the FE_NONE seen later must
    // come from the successful Close.
    file.Close();
    ASSERT_EQ(file.LastError(), FE_NOT_OPEN);
    ASSERT_EQ(file.Open(Path(dir / "c"), FA_READ_WRITE, FD_OPEN_ALWAYS, FS_NONE), 1);
    EXPECT_EQ(file.Close(), 1);
    EXPECT_EQ(file.LastError(), FE_NONE);
    EXPECT_EQ(file.Path().Length(), 0u);
    EXPECT_FALSE(file.IsOpen());
    // The second Close fails and sets the error again, so a caller should read LastError before
    // closing twice.
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(file.LastError(), FE_NOT_OPEN);
}

// No explicit Close is made: leaving the inner block must release the file, or the exclusive open
// that follows would be refused.
TEST(DiskFile, DestructionClosesTheFileAndReleasesItsLock) {
    CTempFolder dir;
    const CByteString name = Path(dir / "d");
    {
        CDiskFile scoped;
        ASSERT_EQ(scoped.Open(name, FA_READ_WRITE, FD_OPEN_ALWAYS, FS_NONE), 1);
    }
    CDiskFile next;
    EXPECT_EQ(next.Open(name, FA_READ_WRITE, FD_OPEN_ALWAYS, FS_NONE), 1);
}

// The result is the reverse of the other calls: 0 means the file was deleted and 1 that it was
// not. Folders are left in place and count as not deleted.
TEST(DiskFile, DeleteReportsZeroForADeletedFileAndOneOtherwise) {
    CTempFolder dir;
    WriteBytes(dir / "plain", "p");
    WriteBytes(dir / "readonly", "r");
    // On Linux the folder's permissions decide about deletion, whereas Windows refuses to delete a
    // file while its read-only attribute is set. The row expects success on both.
    std::filesystem::permissions(dir / "readonly", std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::others_read);
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        std::string path;
        int result;
        bool existsAfter;
    };
    const Case cases[] = {
        {dir / "plain", 0, false},
        {dir / "readonly", 0, false},
        {dir / "missing", 1, false},
        {dir / "folder", 1, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeleteDiskFile(Path(c.path)), c.result) << c.path;
        EXPECT_EQ(std::filesystem::exists(c.path), c.existsAfter) << c.path;
    }
}

TEST(DiskFile, FolderCallsCreateRenameAndFlush) {
    CTempFolder dir;
    const CByteString sub = Path(dir / "sub");
    EXPECT_EQ(CreateFolder(sub), 1);
    EXPECT_EQ(CreateFolder(sub), 0);  // exists already
    // Only the last component is created; a missing parent makes the call fail.
    EXPECT_EQ(CreateFolder(Path(dir / "no/such")), 0);
    EXPECT_EQ(FlushFolder(sub), 1);
    EXPECT_EQ(FlushFolder(Path(dir / "missing")), 0);

    WriteBytes(dir / "sub/new", "new");
    WriteBytes(dir / "sub/old", "old");
    // Renaming replaces an existing target, so afterwards the old name is gone and "sub/old" holds
    // "new".
    EXPECT_EQ(RenameDiskFile(Path(dir / "sub/new"), Path(dir / "sub/old")), 1);
    EXPECT_EQ(ReadFileOrMissing(dir / "sub/old"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "sub/new"));
    // The source no longer exists. The failure must leave the target alone, which the next line
    // checks.
    EXPECT_EQ(RenameDiskFile(Path(dir / "sub/new"), Path(dir / "sub/old")), 0);
    EXPECT_EQ(ReadFileOrMissing(dir / "sub/old"), "new");
}

TEST(DiskFile, IdentityTellsFilesApartWhateverTheirNames) {
    CTempFolder dir;
    WriteBytes(dir / "a", "a");
    WriteBytes(dir / "b", "b");
    // Identity belongs to the file and not to its name: reading it twice gives equal values, and
    // two files that exist at the same time differ.
    SFileIdentity a, again, b;
    ASSERT_EQ(GetFileIdentity(Path(dir / "a"), a), 1);
    ASSERT_EQ(GetFileIdentity(Path(dir / "a"), again), 1);
    ASSERT_EQ(GetFileIdentity(Path(dir / "b"), b), 1);
    EXPECT_TRUE(a == again);
    EXPECT_FALSE(a == b);

    // Renaming moves the name but keeps the file, so the identity taken from "b" earlier must now
    // be found under "a".
    ASSERT_EQ(RenameDiskFile(Path(dir / "b"), Path(dir / "a")), 1);
    SFileIdentity replaced;
    ASSERT_EQ(GetFileIdentity(Path(dir / "a"), replaced), 1);
    EXPECT_TRUE(replaced == b);  // the name now leads to the other file
    EXPECT_FALSE(replaced == a);

    // A holder that shares nothing does not keep the identity from being read.
    CDiskFile holder;
    ASSERT_EQ(holder.Open(Path(dir / "a"), FA_READ_WRITE, FD_OPEN_EXISTING, FS_NONE), 1);
    SFileIdentity held;
    EXPECT_EQ(GetFileIdentity(Path(dir / "a"), held), 1);
    EXPECT_TRUE(held == b);

    // The output starts as a known identity, so the check below shows that a failed call does not
    // write to it.
    SFileIdentity untouched = a;
    EXPECT_EQ(GetFileIdentity(Path(dir / "missing"), untouched), 0);
    EXPECT_TRUE(untouched == a);
}

// What a name stands for, a link taken as itself; a held file is looked at all the same.
TEST(DiskFile, PathKindTellsFilesFromFoldersDevicesAndFreeNames) {
    CTempFolder dir;
    WriteBytes(dir / "file", "x");
    std::filesystem::create_directory(dir / "folder");
    CDiskFile holder;
    // Held with FS_NONE throughout the loop, so the look-up has to work without being admitted as
    // an opener.
    ASSERT_EQ(holder.Open(Path(dir / "file"), FA_READ, FD_OPEN_EXISTING, FS_NONE), 1);
    struct Case {
        std::string path;
        int kind;
    } cases[] = {
        {dir / "file", FK_FILE},
        {dir / "folder", FK_FOLDER},
        {dir / "missing", FK_NONE},
        {dir / "missing/deeper", FK_NONE},
#ifdef _WIN32
        {"NUL", FK_DEVICE},
#else
        {"/dev/null", FK_DEVICE},
#endif
    };
    for (const Case& c : cases) {
        // FK_NONE is an answer and not a failure: the call returns 1 for a free name, even when
        // the folder above it is missing too.
        int kind = -1;
        EXPECT_EQ(GetPathKind(Path(c.path), kind), 1) << c.path;
        EXPECT_EQ(kind, c.kind) << c.path;
    }
}

}  // namespace
