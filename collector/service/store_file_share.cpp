#include "collector/service/store_file_share.h"

#include "collector/core/day_table.h"

CStoreFileShare::CView::CView(CStoreFileShare& share) : share_(share) {
    std::lock_guard<std::mutex> hold(share_.lock_);
    seen_ = share_.generation_;
}

int CStoreFileShare::CView::IsCurrent() {
    std::lock_guard<std::mutex> hold(share_.lock_);
    return seen_ == share_.generation_ && share_.file_.IsCurrent() ? 1 : 0;
}

int CStoreFileShare::CView::MakeAnew(CDatabase& database, const char* tableName, int receivedAt,
                                     CByteString& failure) {
    std::lock_guard<std::mutex> hold(share_.lock_);
    if (seen_ != share_.generation_ && share_.file_.IsCurrent()) {
        // Another writer made the file anew: this connection moves over to it.
        failure.Clear();
        if (!database.Reopen()) {
            failure.AppendText("the database file made anew cannot be opened: ");
            failure.AppendString(database.LastError());
            return 0;
        }
        int hasReceivedAt = 0;
        if (!CreateDayTable(database, CByteString(tableName), receivedAt, hasReceivedAt, failure)) {
            return 0;
        }
        seen_ = share_.generation_;
        return 1;
    }
    if (!share_.file_.MakeAnew(database, tableName, receivedAt, failure)) {
        return 0;
    }
    seen_ = ++share_.generation_;
    return 1;
}
