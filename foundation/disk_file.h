// CDiskFile: synchronous file access with coded access, sharing and creation rules, read
// into and written from CByteStrings strictly from the start on, and a library error code
// (FE_...) for the last failure. A file object belongs to one thread at a time. The free
// functions below are the other file and folder calls that the settings file needs.
// Linux locks with flock(2); Windows uses the system's own share modes (see FS_ below).
#pragma once

#include "foundation/byte_string.h"

#include <cstdint>

// Library error codes of the last failure (CDiskFile::LastError). 2 to 6 are not used.
enum {
    FE_NONE = 0,
    FE_GENERIC = 1,
    FE_NOT_OPEN = 7,
    FE_ALREADY_OPEN = 8,
    FE_NOT_FOUND = 9,
    FE_BAD_PATH = 10,
    FE_TOO_MANY_OPEN = 11,
    FE_ACCESS_DENIED = 12,
    FE_INVALID_FILE = 13,
    FE_REMOVE_CURRENT_DIR = 14,
    FE_DIRECTORY_FULL = 15,
    FE_BAD_SEEK = 16,
    FE_HARD_IO = 17,
    FE_SHARING_VIOLATION = 18,
    FE_LOCK_VIOLATION = 19,
    FE_DISK_FULL = 20,
    FE_END_OF_FILE = 21,
};

// Open codes. Any other access value means read and write (on Windows the system's
// all-access right); any other share value, none.
enum {
    FA_READ = 1,
    FA_WRITE = 2,
    FA_READ_WRITE = 3,
    FA_APPEND = 4,  // write only, every write at the file's end, whatever others wrote
};
enum {
    FD_CREATE_NEW = 1,         // fails when the file exists
    FD_CREATE_ALWAYS = 2,      // creates or truncates
    FD_OPEN_EXISTING = 3,      // fails when the file is missing
    FD_OPEN_ALWAYS = 4,        // creates the file empty when missing
    FD_TRUNCATE_EXISTING = 5,  // fails when missing; needs write access
};
// Linux: FS_NONE takes an exclusive lock, which every other opener fails against with
// FE_SHARING_VIOLATION; codes 1 to 4 take a shared lock: they admit each other, not FS_NONE.
// Windows: the code is what this opener lets others do (FS_DELETE delete only, FS_READ read,
// FS_WRITE write, FS_READ_WRITE both, any other none); an opener is admitted only when every
// holder shares the access it asks for and it shares every holder's access.
enum {
    FS_NONE = 0,
    FS_DELETE = 1,
    FS_READ = 2,
    FS_WRITE = 3,
    FS_READ_WRITE = 4,
};

class CDiskFile {
  public:
    CDiskFile();           // closed, LastError 0, empty path
    virtual ~CDiskFile();  // closes an open file
    CDiskFile(const CDiskFile&) = delete;
    CDiskFile& operator=(const CDiskFile&) = delete;

    // 1 when open. 0 on failure with LastError set and the file closed: FE_ALREADY_OPEN
    // when open already (the open file stays), FE_SHARING_VIOLATION when another opener
    // holds a lock that excludes this one, FE_BAD_PATH for a missing folder, FE_NOT_FOUND
    // for a missing file, FE_ACCESS_DENIED for a folder or a refused right. A file that a
    // disposition truncates is truncated only after the lock is taken. A success leaves
    // LastError as it was.
    int Open(CByteString path, int access, int disposition, int share);
    // Opens the process's standard output for writing (a pipe, a terminal, a file the shell
    // redirected to), as a file of its own: Close leaves the process's standard output
    // open, Flush fails where the system cannot force it (a pipe), and Path stays empty.
    // 1 when open; 0 with LastError as Open gives it (FE_NOT_FOUND when there is none).
    int OpenStandardOutput();
    // Up to count bytes read into out, which then holds exactly them: the count (0 at end
    // of file, LastError unchanged). 0 with FE_NOT_OPEN when closed or count is 0 (out
    // untouched); 0 on a failed read with out released and LastError set.
    uint32_t Read(CByteString& out, uint32_t count);
    // Writes count bytes of data's buffer at the current position (bytes behind the text
    // as the buffer holds them); the number written, a short write included. 0 with
    // FE_NOT_OPEN when closed or count exceeds data.Capacity() (nothing written); 0 on a
    // failed write with LastError set.
    uint32_t Write(const CByteString& data, uint32_t count);
    // Forces the written bytes onto the disk. 1 on success; 0 with FE_NOT_OPEN when closed,
    // or with LastError set when the system reports a failure.
    int Flush();
    // 1 when an open file was closed (LastError 0, path emptied); 0 with FE_NOT_OPEN.
    int Close();
    bool IsOpen() const { return handle_ != -1; }
    int LastError() const { return lastError_; }
    const CByteString& Path() const { return path_; }  // empty while closed

    // The FE_ code of the calling thread's last system error (LastSystemError: errno, on
    // Windows GetLastError).
    static int MapSystemError();
    // The FE_ code of one system error number, errno or on Windows a GetLastError value
    // (unlisted values give FE_GENERIC).
    static int MapErrorNumber(int errorNumber);

  private:
    intptr_t handle_ = -1;  // a descriptor, or on Windows a file handle; -1 when closed
    int32_t lastError_ = FE_NONE;
    CByteString path_;
};

// Deletes the file, read-only or not. Inverted result: 0 when deleted, 1 when the deletion
// failed (a missing file, a folder).
int DeleteDiskFile(const CByteString& path);
// Renames from over to in one step (to is replaced whole or not at all). 1 on success,
// 0 on failure (both names then stay as they were).
int RenameDiskFile(const CByteString& from, const CByteString& to);
// Replaces the file that held has open with the file from, in one step (from's name is gone
// afterwards). On Linux held stays open through the rename, its lock keeping other openers
// out; on Windows, which cannot rename over an open file, held is closed just before (an
// opener that comes in between makes the rename fail). 1 on success; 0 with both files
// holding what they held.
int ReplaceHeldFile(CDiskFile& held, const CByteString& from);
// Creates a folder (on Linux mode 0777 less the umask). 1 when created, 0 otherwise (an
// existing folder included).
int CreateFolder(const CByteString& path);
// Forces a folder's entries (a rename or a new file in it) onto the disk. 1 on success,
// 0 when the folder cannot be opened. On Windows, whose file system writes entries
// through its journal (and RenameDiskFile writes through), it only checks the folder.
int FlushFolder(const CByteString& path);

// What a path names, as GetPathKind tells it. A symbolic link is its own kind: it is not
// followed.
enum {
    FK_NONE = 0,  // nothing: the name is free
    FK_FILE = 1,  // a regular file
    FK_FOLDER = 2,
    FK_DEVICE = 3,  // a character or block device (on Windows NUL, CON, a port)
    FK_PIPE = 4,    // a FIFO (on Windows a named pipe)
    FK_SOCKET = 5,
    FK_LINK = 6,  // a symbolic link (on Windows any reparse point: a link, a junction)
    FK_OTHER = 7,
};
// 1 with kind set to what path names now (FK_NONE when the name or a folder on its way is
// missing); 0 when it cannot be looked at (a refused folder on the way), kind unchanged.
int GetPathKind(const CByteString& path, int& kind);

// What tells one file from another, whatever its name: two paths name the same file when
// their identities are equal, and a file deleted and made anew, or replaced by a rename,
// has another one.
struct SFileIdentity {
    uint64_t device = 0;  // on Windows the volume's serial number
    uint64_t inode = 0;   // on Windows the file's index on its volume
    bool operator==(const SFileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
};
// 1 with identity set when path names a file now (one look, links followed); 0 when it
// names nothing that can be looked at (identity then left as it was).
int GetFileIdentity(const CByteString& path, SFileIdentity& identity);

// What a look at a path tells without opening the file (opening and closing a file that
// a database holds would drop the database's own POSIX locks on it): its identity where
// the system gives it without an open (known 0 on Windows, where only an open handle
// tells), its size and the times a write or any change of its content or name moves. Two
// looks that compare equal found the same file, unwritten in between.
struct SFileState {
    SFileIdentity identity;
    int identityKnown = 0;
    uint64_t size = 0;
    int64_t modified = 0;  // the last write, in the system's units (ns on Linux)
    int64_t changed = 0;   // Linux: the last change of content or metadata, which no caller can set
                           // back; Windows: the creation time, which a replacing file brings along
    bool operator==(const SFileState& other) const {
        return identityKnown == other.identityKnown && identity == other.identity &&
               size == other.size && modified == other.modified && changed == other.changed;
    }
    bool operator!=(const SFileState& other) const { return !(*this == other); }
};
// 1 with state set when path names a file now (one look, links followed, the file not
// opened); 0 when it names nothing that can be looked at (state then left as it was).
int GetFileState(const CByteString& path, SFileState& state);
