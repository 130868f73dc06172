// CDatabaseFile: the embedded database's file at the data source's path, and its write-ahead
// log and shared index beside it, watched for what others do to them while the collector's
// one connection writes there. Each look is a look at the folder's entries, never an open
// (opening and closing the database file would drop the connection's own locks on it):
// - the file deleted (or its folder): the connection still holds every row, and writes them
//   back to the path (VACUUM INTO) before any further row is answered;
// - another file moved there, or the file rewritten in place (truncated, overwritten, an
//   older copy copied over it): once it has stopped changing, what is at the path is kept
//   (a copy of it, so the connection's end cannot write into it); when it is a sound
//   database it gets the day's table and the day's rows the connection can still read that
//   it lacks; when it is not, it is kept aside as <file>.damaged-<yyyymmdd-hhmmss> and the
//   rows the connection holds are written back in its place;
// - the log or its index deleted or replaced: what the open log holds is brought into the
//   database file through the connection (a checkpoint), and the connection begins a new
//   log at the path.
// The connection's log is brought into the file by Tend, not by the driver inside a commit,
// so the file changes only when the collector knows it does; every other change is someone
// else's. Tend leaves the usual checkpoint to a CCheckpointer (a thread and connection of its
// own), so no commit waits for it. Used on the start-up thread while the day store opens and
// closes, and on the row writer's thread in between; the checkpointer's thread touches only
// what stateLock_ guards.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "collector/core/store/checkpointer.h"
#include "collector/core/store/database.h"
#include "collector/core/store/row_writer.h"
#include "foundation/byte_string.h"
#include "foundation/disk_file.h"

class CDatabaseFile : public IStoreFile, private ICheckpointNotes {
  public:
    // The log is brought into the file (a checkpoint) after about DF_CHECKPOINT_FRAMES pages
    // were written to it (SQLite's own measure, 4 MB), or once a second with any row; it
    // then begins anew with the next commit, so under load it stays about that size and a
    // disk that fills up is not taken by it. Where the data folder's disk had at least
    // DF_ROOMY_DISK free at the last checkpoint, the log takes DF_ROOMY_CHECKPOINT_FRAMES
    // (12 MB) before the next: each time the log begins anew, the commit that follows waits
    // for flushes, and a third as many keeps that wait out of a steady terminal's slowest
    // thousandth of answers. The checkpointer brings in the bulk of the log;
    // the frames committed meanwhile are brought in by the writer's next Tend, between two
    // commits, after which the log begins anew. A log that readers kept from beginning anew
    // until its file passed DF_LOG_LIMIT, and the log after a failed batch (tried at once, at
    // most every DF_RELIEF_INTERVAL), is begun anew with its file emptied, so some room is
    // enough for storing to go on once it is freed; journal_size_limit cuts a larger file
    // back to DF_LOG_LIMIT whenever the log begins anew.
    static constexpr uint32_t DF_CHECKPOINT_FRAMES = 1000;
    static constexpr uint32_t DF_ROOMY_CHECKPOINT_FRAMES = 3000;
    static constexpr uint64_t DF_ROOMY_DISK = 256u << 20;
    static constexpr uint32_t DF_ROWS_PER_PAGE = 25;
    static constexpr auto DF_CHECKPOINT_INTERVAL = std::chrono::milliseconds(1000);
    static constexpr uint64_t DF_LOG_LIMIT = 24u << 20;
    static constexpr auto DF_RELIEF_INTERVAL = std::chrono::milliseconds(100);
    static constexpr auto DF_READERS_SEEN_PAUSE = std::chrono::seconds(5);
    // A file that others are still writing is waited for until it has stayed as it is for
    // DF_SETTLE_MS, at most DF_SETTLE_LIMIT_MS (then the rows are refused and the next batch
    // looks again).
    static constexpr int DF_SETTLE_MS = 200;
    static constexpr int DF_SETTLE_LIMIT_MS = 2000;

    // Watches <dataFolder>/Tarvex_Data.sqlite through data source dataSourceName (the
    // checkpointer's connection is opened to it); Forget watches nothing (a database server)
    // and closes the checkpointer.
    void Watch(const CByteString& dataFolder, const char* dataSourceName);
    void Forget();
    int IsWatched() const { return path_.Length() > 0 ? 1 : 0; }
    const CByteString& Path() const { return path_; }

    // For a connection that is to write the watched file (its lock wait is already bounded
    // by its connection text, DS_SQLITE_BUSY_WAIT_MS): its automatic checkpoints off (Tend
    // does them), its log cut back to DF_LOG_LIMIT when it begins anew, and the files noted
    // as they are now. 1 when the file is there.
    int Opened(CDatabase& database) override;
    // 1 when nothing is watched, or the file, its log and its index are the ones noted,
    // unchanged (three looks).
    int IsCurrent() override;
    // Mends whatever IsCurrent found (see the top of this file) and opens database over the
    // file that is at the path then, with the day's table tableName (with the optional
    // columns of columns) ready for rows. What happened is one line in the log. 1 when
    // rows may go on; 0 with the reason in failure when they may not yet (database then
    // still holds what it held, open or not: the next call tries again).
    int Mend(CDatabase& database, const char* tableName, SDayColumns columns, int& rowsCarried,
             CByteString& failure) override;
    // After a batch's rows were answered (rowsCommitted of them; 0 after a batch that
    // failed): brings the log into the file when due, and notes the file as the checkpoint
    // left it. A file changed by someone else is left to Mend. The PASSIVE checkpoint runs
    // on the checkpointer (through database only when that cannot open its connection);
    // TRUNCATE waits for it and runs through database.
    void Tend(CDatabase& database, uint32_t rowsCommitted) override;
    // The writer has ended: the checkpointer's connection is closed, so the writer's is the
    // file's last when its owner closes it.
    void Stopped() override;

    // For the start: 1 when the file at the path is a sound database as far as the day's
    // table tableName goes (its header, its schema, and that table's pages: SQLite's quick
    // check of the table, or of the whole file when the table is not there yet); 0 with
    // what was found in failure. Read through database, which is open over it.
    static int CheckSound(CDatabase& database, const CByteString& tableName, CByteString& failure);

  private:
    enum { DF_MAIN = 0, DF_LOG = 1, DF_INDEX = 2, DF_FILES = 3 };
    // ICheckpointNotes, on the checkpointer's thread.
    int SameFiles() override;
    void CheckpointEnded(int ran) override;
    // Notes the database file and the log's size as a checkpoint left them.
    // REQUIRES: stateLock_ held.
    void NoteCheckpointed();
    // One line in the log: what happened to the file at the path.
    void ReportLine(const char* what) const;
    // The path of file i (the database, its -wal, its -shm).
    CByteString FilePath(int i) const;
    // Notes the state of each file now; known_[i] 0 for one that is not there.
    void NoteAll();
    // Runs a checkpoint of the given mode outside any transaction and notes the files. 1
    // when it brought the whole log in (and for TRUNCATE began it anew); 0 when readers kept
    // part of it out; -1 when it failed (a full disk, say).
    int Checkpoint(CDatabase& database, const char* mode);
    // Waits until the file at the path has stayed unchanged for DF_SETTLE_MS. 1 then.
    int WaitUntilSettled(SFileState& settled);
    // Removes the log and index at the path when they are the ones noted (the connection's,
    // which a file made or put there anew must not take for its own).
    void RemoveOwnJournals();
    // The three ways of mending; each leaves database open over the path on success.
    int BringLogIn(CDatabase& database, const char* tableName, SDayColumns columns,
                   CByteString& failure);
    int WriteBack(CDatabase& database, const char* reason, const char* tableName, SDayColumns columns,
                  CByteString& failure);
    int KeepForeign(CDatabase& database, const char* tableName, SDayColumns columns, int& rowsCarried,
                    CByteString& failure);
    // Closes database, removes its journals, puts from (when not empty) at the path and
    // opens database there with the table ready. 1 on success.
    int ReopenOver(CDatabase& database, const CByteString& from, const char* tableName,
                   SDayColumns columns, CByteString& failure);

    CByteString folder_;      // the data folder; empty when nothing is watched
    CByteString path_;        // the database file in it
    CByteString dataSource_;  // the data source over it
    // Guards what the checkpointer's thread reads or notes while it runs; Mend and the rest
    // run with the checkpointer closed.
    std::mutex stateLock_;
    SFileState noted_[DF_FILES];          // guarded by stateLock_
    int known_[DF_FILES] = {0, 0, 0};     // guarded by stateLock_
    int checkpointing_ = 0;               // guarded by stateLock_: asked of the checkpointer
    // guarded by stateLock_: the checkpointer's run has ended, and the frames committed
    // during it are left for the writer's own checkpoint
    int finishing_ = 0;
    std::chrono::steady_clock::time_point lastCheckpoint_{};
    uint32_t framesSinceCheckpoint_ = 0;  // an estimate: commits, and the pages new rows take
    uint32_t checkpointFrames_ = DF_CHECKPOINT_FRAMES;  // those due before the next checkpoint
    uint64_t logSize_ = 0;                // guarded by stateLock_: the log's file at the last look
    std::chrono::steady_clock::time_point passiveUntil_{};  // readers were seen: no waiting
    CCheckpointer checkpointer_{*this};  // declared last: ends before the state it notes
};

// The file of theDatabase; watched while the day store is open over the embedded database.
extern CDatabaseFile theDatabaseFile;
// What the row writer guards: &theDatabaseFile when it is watched, else null.
IStoreFile* DayStoreFile();
