/*
 * Lets several writers' connections share one file by numbering its mends. Each view remembers in
 * seen_ the generation its connection is over, and a mismatch with the share's generation_ sends
 * that writer through Mend. The share's lock is held through each call, a whole mend included, so
 * other views wait meanwhile.
 */
#include "collector/service/store_file_share.h"

#include "collector/core/store/day_table.h"

CStoreFileShare::CView::CView(CStoreFileShare& share) : share_(share) {
    std::lock_guard<std::mutex> hold(share_.lock_);
    seen_ = share_.generation_;
}

int CStoreFileShare::CView::Opened(CDatabase& database) {
    std::lock_guard<std::mutex> hold(share_.lock_);
    return share_.file_.Opened(database);
}

int CStoreFileShare::CView::IsCurrent() {
    std::lock_guard<std::mutex> hold(share_.lock_);
    return seen_ == share_.generation_ && share_.file_.IsCurrent() ? 1 : 0;
}

int CStoreFileShare::CView::Mend(CDatabase& database, const char* tableName, SDayColumns columns,
                                 int& rowsCarried, CByteString& failure) {
    std::lock_guard<std::mutex> hold(share_.lock_);
    // With two views at 0, the first to mend sets generation_ to 1; the second still holds 0 and
    // only reopens. If the file is no longer current by then, it is mended again below.
    if (seen_ != share_.generation_ && share_.file_.IsCurrent()) {
        // Another writer mended the file: this connection moves over to it.
        failure.Clear();
        rowsCarried = 0;
        if (!database.Reopen()) {
            failure.AppendText("the database file mended cannot be opened: ");
            failure.AppendString(database.LastError());
            return 0;
        }
        share_.file_.Opened(database);
        SDayColumns has;
        if (!CreateDayTable(database, CByteString(tableName), columns, has, failure)) {
            return 0;
        }
        // Set only once the table is there, so a failed move is tried again at the next Mend.
        seen_ = share_.generation_;
        return 1;
    }
    if (!share_.file_.Mend(database, tableName, columns, rowsCarried, failure)) {
        return 0;
    }
    seen_ = ++share_.generation_;
    return 1;
}

void CStoreFileShare::CView::Tend(CDatabase& database, uint32_t rowsCommitted) {
    std::lock_guard<std::mutex> hold(share_.lock_);
    if (seen_ == share_.generation_) {
        share_.file_.Tend(database, rowsCommitted);
    }
}

void CStoreFileShare::CView::Stopped() {
    std::lock_guard<std::mutex> hold(share_.lock_);
    share_.file_.Stopped();
}
