// CCheckpointer: brings the embedded database's write-ahead log into the database file (a
// PASSIVE checkpoint) on a thread and a connection of its own, so that the row writer's next
// commit never waits for the file's flush. CDatabaseFile owns it and calls Request, WaitIdle
// and Close on the row writer's thread (or on the owner's once the writer has ended); the
// checkpoint's thread tells the file through ICheckpointNotes.
#pragma once

#include <condition_variable>
#include <mutex>

#include "collector/core/store/database.h"
#include "foundation/worker_thread.h"

class ICheckpointNotes {
  public:
    virtual ~ICheckpointNotes() = default;
    // On the checkpoint's thread, once its connection has read the database: 1 when the
    // database file, its log and its index at the path are still the ones the writer's
    // connection uses (a new connection opens them by name), so a checkpoint through it
    // brings the writer's log into the writer's file.
    virtual int SameFiles() = 0;
    // On the checkpoint's thread, at the end of each request: ran 1 when a checkpoint ran, 0
    // when it failed, -1 when none could run. The file notes the database file as the
    // checkpoint left it.
    virtual void CheckpointEnded(int ran) = 0;
};

class CCheckpointer : public CWorkerThread {
  public:
    // The passes of PASSIVE a request runs: each brings in the frames the writer committed
    // during the one before, so few are left for the writer's own checkpoint after it (the
    // log begins anew only after a checkpoint that no commit overlapped).
    static constexpr int CP_PASSES = 3;

    explicit CCheckpointer(ICheckpointNotes& notes) : notes_(notes) {}
    ~CCheckpointer() override;  // Close

    // Asks for one checkpoint over dataSourceName (copied when the connection is opened).
    // 1 when one is started, or one asked for earlier has not ended yet; 0 when the
    // connection could not be opened or did not see the writer's journals (the caller then
    // runs the checkpoint itself, until Close).
    int Request(const char* dataSourceName);
    // Waits until no checkpoint is asked for or running. Always 1.
    int WaitIdle();
    // Waits for a checkpoint in progress, ends the thread and closes the connection; the next
    // Request opens a new one over the files at the path then. Always 1.
    int Close();

    int Step() override;  // the checkpoint's thread; not for callers

  private:
    ICheckpointNotes& notes_;
    CDatabase database_;  // the thread's while it runs; Close's after it has ended
    std::mutex lock_;
    std::condition_variable changed_;
    CByteString source_;      // guarded by lock_
    bool requested_ = false;  // guarded by lock_
    bool running_ = false;    // guarded by lock_
    bool unusable_ = false;   // guarded by lock_: the connection failed, until Close
    bool closing_ = false;    // guarded by lock_
};
