#include "collector/core/store/database_file.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "collector/core/store/data_source.h"
#include "collector/core/store/database_sql.h"
#include "collector/core/store/day_table.h"
#include "collector/core/store/port/odbc_host_port.h"
#include "foundation/log_line.h"

CDatabaseFile theDatabaseFile;

namespace {

constexpr const char* kSuffixes[3] = {"", "-wal", "-shm"};

}  // namespace

void CDatabaseFile::ReportLine(const char* what) const {
    WriteLogFormat("Tarvex collector: %s: %s\n", path_.Text(), what);
}

void CDatabaseFile::Watch(const CByteString& dataFolder, const char* dataSourceName) {
    checkpointer_.Close();
    folder_ = dataFolder;
    path_.Clear();
    path_.AppendText(SqliteDatabaseFile(dataFolder.Text()).c_str());
    dataSource_.Clear();
    dataSource_.AppendText(dataSourceName);
    for (int& known : known_) {
        known = 0;
    }
    lastCheckpoint_ = std::chrono::steady_clock::now();
}

void CDatabaseFile::Forget() {
    checkpointer_.Close();
    folder_.Clear();
    path_.Clear();
    for (int& known : known_) {
        known = 0;
    }
}

void CDatabaseFile::Stopped() {
    checkpointer_.Close();
}

CByteString CDatabaseFile::FilePath(int i) const {
    CByteString path(path_);
    path.AppendText(kSuffixes[i]);
    return path;
}

void CDatabaseFile::NoteAll() {
    std::lock_guard<std::mutex> hold(stateLock_);
    for (int i = 0; i < DF_FILES; ++i) {
        known_[i] = GetFileState(FilePath(i), noted_[i]);
    }
    logSize_ = known_[DF_LOG] ? noted_[DF_LOG].size : 0;
}

int CDatabaseFile::Opened(CDatabase& database) {
    if (!IsWatched()) {
        return 1;
    }
    // Its lock wait is the connection text's (DS_SQLITE_BUSY_WAIT_MS): the driver keeps a busy
    // handler of its own, which a busy_timeout pragma would not outlast.
    CByteString ignored;
    char text[64];
    RunSql(database, "PRAGMA wal_autocheckpoint=0", ignored);
    std::snprintf(text, sizeof text, "PRAGMA journal_size_limit=%llu",
                  static_cast<unsigned long long>(DF_LOG_LIMIT));
    RunSql(database, text, ignored);
    // The log and its index are there once the connection has read the file.
    RunSql(database, "SELECT count(*) FROM sqlite_master", ignored);
    NoteAll();
    std::lock_guard<std::mutex> hold(stateLock_);
    return known_[DF_MAIN];
}

int CDatabaseFile::IsCurrent() {
    if (!IsWatched()) {
        return 1;
    }
    // The database file is written only by Tend's checkpoints, so any change is another's
    // (while the checkpointer runs, only which file it is counts); the log and its index
    // change with every commit, so only which file they are counts.
    std::lock_guard<std::mutex> hold(stateLock_);
    for (int i = 0; i < DF_FILES; ++i) {
        SFileState now;
        const int there = GetFileState(FilePath(i), now);
        if (there != known_[i]) {
            return 0;
        }
        const int whole = i == DF_MAIN && !checkpointing_;
        if (there && (whole ? now != noted_[i] : !(now.identity == noted_[i].identity))) {
            return 0;
        }
        if (i == DF_LOG) {
            logSize_ = there ? now.size : 0;
        }
    }
    return 1;
}

int CDatabaseFile::WaitUntilSettled(SFileState& settled) {
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(DF_SETTLE_LIMIT_MS);
    SFileState last;
    int lastThere = GetFileState(path_, last);
    auto since = std::chrono::steady_clock::now();
    // Bounded by DF_SETTLE_LIMIT_MS: each round sleeps a tenth of DF_SETTLE_MS.
    while (std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(DF_SETTLE_MS / 10));
        SFileState now;
        const int there = GetFileState(path_, now);
        if (there != lastThere || (there && now != last)) {
            last = now;
            lastThere = there;
            since = std::chrono::steady_clock::now();
            continue;
        }
        if (std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(DF_SETTLE_MS)) {
            settled = last;
            return lastThere;
        }
    }
    return 0;
}

void CDatabaseFile::RemoveOwnJournals() {
    for (int i = DF_LOG; i < DF_FILES; ++i) {
        SFileState now;
        const CByteString path = FilePath(i);
        // Where a look tells no identity (Windows), the database's own journals cannot
        // have been replaced: it holds them open without letting them be deleted.
        if (known_[i] && GetFileState(path, now) &&
            (!now.identityKnown || now.identity == noted_[i].identity)) {
            DeleteDiskFile(path);
        }
    }
}

int CDatabaseFile::ReopenOver(CDatabase& database, const CByteString& from, const char* tableName,
                              SDayColumns columns, CByteString& failure) {
    // The connection ends first: when it is the file's last, it brings its log into its
    // own file (gone from the path, or about to be replaced) and removes the log by name.
    database.Close();
    RemoveOwnJournals();
    if (from.Length() > 0 && !RenameDiskFile(from, path_)) {
        failure.AppendText("the mended file could not be put in place");
        return 0;
    }
    FlushFolder(folder_);
    for (int& known : known_) {
        known = 0;
    }
    if (!database.Reopen()) {
        failure.AppendText("the database cannot be opened anew: ");
        failure.AppendString(database.LastError());
        return 0;
    }
    CByteString table(tableName);
    CByteString why;
    SDayColumns has;
    if (!CreateDayTable(database, table, columns, has, why)) {
        failure.AppendText("the day's table cannot be made anew: ");
        failure.AppendString(why);
        return 0;
    }
    Opened(database);
    return 1;
}

int CDatabaseFile::BringLogIn(CDatabase& database, const char* tableName, SDayColumns columns,
                              CByteString& failure) {
    // Through the connection's own open log, whatever its name shows now: every frame goes
    // into the database file, then a new log begins at the path when the connection opens
    // again.
    std::vector<std::string> result;
    if (!QueryRow(database, "PRAGMA wal_checkpoint(PASSIVE)", 3, result, failure)) {
        return 0;
    }
    // Every frame must be in the file before the connection lets go of its log.
    if (result[0] != "0" || result[1] != result[2]) {
        failure.AppendText(
            "the write-ahead log could not be brought into the database file yet "
            "(a reader holds it)");
        return 0;
    }
    if (!ReopenOver(database, CByteString(), tableName, columns, failure)) {
        return 0;
    }
    ReportLine(
        "the write-ahead log was deleted or replaced; every row it held is now in the "
        "database file, and a new log has begun");
    return 1;
}

int CDatabaseFile::WriteBack(CDatabase& database, const char* reason, const char* tableName,
                             SDayColumns columns, CByteString& failure) {
    CreateFolder(folder_);  // when the whole folder went; an existing one goes on
    CByteString copy(path_);
    copy.AppendText(".restoring");
    DeleteDiskFile(copy);
    const std::string hostCopy = port::DriverPath(copy.Text());
    if (hostCopy.empty()) {
        failure = "the copy's file cannot be named to the driver";
        return 0;
    }
    if (!RunSql(database, "VACUUM INTO " + SqlText(hostCopy.c_str()), failure) ||
        !FlushFile(copy)) {
        DeleteDiskFile(copy);
        return 0;
    }
    if (!ReopenOver(database, copy, tableName, columns, failure)) {
        return 0;
    }
    CByteString line;
    line.AppendText(reason);
    line.AppendText(
        "; every row the collector held was written back there, and rows go on into it");
    ReportLine(line.Text());
    return 1;
}

int CDatabaseFile::Mend(CDatabase& database, const char* tableName, SDayColumns columns,
                        int& rowsCarried, CByteString& failure) {
    // Whatever is done to the files below, no other connection of the collector's holds
    // them meanwhile; a later checkpoint opens its connection over the files then.
    checkpointer_.Close();
    failure.Clear();
    rowsCarried = 1;
    if (!IsWatched() || tableName == nullptr) {
        failure.AppendText("no database file is watched");
        return 0;
    }
    SFileState main;
    const int mainThere = GetFileState(path_, main);
    if (mainThere && known_[DF_MAIN] && main == noted_[DF_MAIN]) {
        return BringLogIn(database, tableName, columns, failure);
    }
    if (!mainThere) {
        return WriteBack(database, "the database file was deleted", tableName, columns, failure);
    }
    return KeepForeign(database, tableName, columns, rowsCarried, failure);
}

int CDatabaseFile::Checkpoint(CDatabase& database, const char* mode) {
    // Outside any transaction: the row writer's connection keeps autocommit off.
    const int autoCommit = database.AutoCommit();
    if (!autoCommit) {
        database.SetAutoCommit(1);
    }
    std::vector<std::string> result;
    CByteString failure;
    const int ran =
        QueryRow(database, std::string("PRAGMA wal_checkpoint(") + mode + ")", 3, result, failure);
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        NoteCheckpointed();
    }
    if (!autoCommit) {
        database.SetAutoCommit(0);
    }
    return !ran ? -1 : result[0] == "0" ? 1 : 0;
}

void CDatabaseFile::NoteCheckpointed() {
    // Whatever it managed, the database file is as the checkpoint left it. The log and its
    // index stay the ones noted: one deleted or replaced meanwhile is still found by the
    // next look.
    known_[DF_MAIN] = GetFileState(FilePath(DF_MAIN), noted_[DF_MAIN]);
    SFileState log;
    if (GetFileState(FilePath(DF_LOG), log) && log.identity == noted_[DF_LOG].identity) {
        logSize_ = log.size;
    }
}

int CDatabaseFile::SameFiles() {
    std::lock_guard<std::mutex> hold(stateLock_);
    for (int i = 0; i < DF_FILES; ++i) {
        SFileState now;
        if (!known_[i] || !GetFileState(FilePath(i), now) ||
            !(now.identity == noted_[i].identity)) {
            return 0;
        }
    }
    return 1;
}

void CDatabaseFile::CheckpointEnded(int ran) {
    std::lock_guard<std::mutex> hold(stateLock_);
    if (ran >= 0) {
        NoteCheckpointed();
    }
    checkpointing_ = 0;
    finishing_ = ran > 0 ? 1 : 0;
}

void CDatabaseFile::Tend(CDatabase& database, uint32_t rowsCommitted) {
    if (!IsWatched() || !database.IsOpen()) {
        return;
    }
    int finishing = 0;
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        finishing = finishing_;
        finishing_ = 0;
    }
    if (finishing && IsCurrent()) {
        // The checkpointer has brought in the bulk of the log; the few frames committed
        // during its run come in here, between two commits, so the log begins anew.
        Checkpoint(database, "PASSIVE");
    }
    const auto now = std::chrono::steady_clock::now();
    const int failed = rowsCommitted == 0;
    if (!failed) {
        // A commit writes at least the page its last row went to, and a new page for about
        // every DF_ROWS_PER_PAGE rows.
        framesSinceCheckpoint_ += 1 + rowsCommitted / DF_ROWS_PER_PAGE;
    }
    const int due = failed ? now - lastCheckpoint_ >= DF_RELIEF_INTERVAL
                           : framesSinceCheckpoint_ >= checkpointFrames_ ||
                                 now - lastCheckpoint_ >= DF_CHECKPOINT_INTERVAL;
    // Only into the file the connection left: one changed by someone else is Mend's.
    if (!due || !IsCurrent()) {
        return;
    }
    lastCheckpoint_ = now;
    framesSinceCheckpoint_ = 0;
    std::error_code unknown;
    const std::filesystem::space_info disk = std::filesystem::space(folder_.Text(), unknown);
    checkpointFrames_ = !failed && !unknown && disk.available >= DF_ROOMY_DISK
                            ? DF_ROOMY_CHECKPOINT_FRAMES
                            : DF_CHECKPOINT_FRAMES;
    // PASSIVE waits for nobody; the log then begins anew with the next commit unless a reader
    // still uses it. A log whose file has grown past DF_LOG_LIMIT (readers kept it from
    // beginning anew), and the log after a failed batch, is begun anew here with its file
    // emptied (TRUNCATE). That waits (the connection's busy wait) for readers to leave the
    // log, so after readers were seen only PASSIVE runs for DF_READERS_SEEN_PAUSE.
    // PASSIVE goes to the checkpointer, which brings the log in while the writer commits
    // on; the writer's Tend after it brings in what came meanwhile (above).
    uint64_t logSize = 0;
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        logSize = logSize_;
    }
    const int truncate = failed || logSize >= DF_LOG_LIMIT;
    if (truncate && now >= passiveUntil_) {
        checkpointer_.WaitIdle();
        if (Checkpoint(database, "TRUNCATE") == 0) {
            passiveUntil_ = now + DF_READERS_SEEN_PAUSE;
        }
        return;
    }
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        checkpointing_ = 1;
    }
    if (!checkpointer_.Request(dataSource_.Text())) {
        {
            std::lock_guard<std::mutex> hold(stateLock_);
            checkpointing_ = 0;
        }
        checkpointer_.WaitIdle();
        Checkpoint(database, "PASSIVE");
    }
}

IStoreFile* DayStoreFile() {
    return theDatabaseFile.IsWatched() ? &theDatabaseFile : nullptr;
}
