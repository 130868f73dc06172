// CStoreFileShare: the day store's file (IStoreFile) shared by several row writers, each
// over a connection of its own, each through a CStoreFileShare::CView. A file mended by
// one writer is taken up by each other writer's connection, reopened over it with its own
// table, rather than mended once more, which would remove the journal files that the
// first writer's connection uses by then. The views are called on their writers' threads,
// one at a time (guarded by the share's lock).
#pragma once

#include <cstdint>
#include <mutex>

#include "collector/core/store/row_writer.h"

class CStoreFileShare {
  public:
    explicit CStoreFileShare(IStoreFile& file) : file_(file) {}  // file not owned

    // One writer's view; the share outlives it.
    class CView : public IStoreFile {
      public:
        explicit CView(CStoreFileShare& share);
        // The shared file's, for this view's connection.
        int Opened(CDatabase& database) override;
        // 1 when the file is current and this view's connection is over it.
        int IsCurrent() override;
        // When another view mended the file: reopens database over it and makes tableName
        // there (CreateDayTable); the rows this connection committed since may be in the
        // file it left, so none counts as carried. Otherwise the shared file's Mend. 1 or 0
        // with the reason in failure, as IStoreFile::Mend.
        int Mend(CDatabase& database, const char* tableName, SDayColumns columns, int& rowsCarried,
                 CByteString& failure) override;
        // The shared file's, one view at a time.
        void Tend(CDatabase& database, uint32_t rowsCommitted) override;
        void Stopped() override;

      private:
        CStoreFileShare& share_;
        uint64_t seen_ = 0;  // the writer's thread only: the file its connection opened
    };

  private:
    std::mutex lock_;
    IStoreFile& file_;         // guarded by lock_
    uint64_t generation_ = 0;  // guarded by lock_: the mends so far
};
