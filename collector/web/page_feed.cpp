/*
 * Turns the collector's state into one JSON text that requests can pick up without waiting for the
 * database. Each Step waits a tick, gathers facts and terminals, reads rows when there is cause,
 * and swaps in the finished text. Source calls and database reads happen outside lock_, which
 * guards just the stop flag, the text and its table name. The row fields and reader_ have no lock:
 * they belong to the owner's thread before the worker starts and after it has stopped, and to the
 * worker in between.
 */
#include "collector/web/page_feed.h"

#include <chrono>

#include "collector/core/collector_status.h"
#include "collector/core/store/day_table.h"
#include "collector/web/page_text.h"
#include "foundation/log_line.h"

namespace {

// A steady clock, so setting the computer's time neither delays nor forces a read of the rows.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The rows as JSON arrays of their columns' texts, appended one by one.
class CJsonRows : public ITableRowSink {
  public:
    CJsonRows(SDayColumns columns, std::string& out)
        : columns_(DayColumnPlaces(columns, place_)), out_(out) {}
    int OnRow(const STableRow& row) override {
        // The caller starts the text with "[", so a length above 1 means a row is already there
        // and a comma is due.
        out_ += out_.size() > 1 ? ",[" : "[";
        for (uint32_t c = 0; c < columns_; ++c) {
            if (c > 0) {
                out_ += ',';
            }
            AppendJsonString(out_, row.item[place_[c]]);
        }
        out_ += ']';
        return 1;
    }

  private:
    uint32_t place_[DT_MAX_COLUMN_COUNT];  // the places in DT_COLUMNS of the table's columns
    const uint32_t columns_;               // their count
    std::string& out_;
};

}  // namespace

CPageFeed::~CPageFeed() {
    // Stopped here, while the fields that Step uses still exist; the base class's destructor would
    // run after they are gone.
    Stop();
}

int CPageFeed::Start(IPageSource& source, const char* dataSource, const char* logPrefix) {
    source_ = &source;
    dataSource_ = dataSource;
    logPrefix_ = logPrefix;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = 0;
    }
    // Made on the caller's thread before the worker exists, so requests find a full text at once
    // and the row fields are not shared.
    MakeSnapshot();
    return CWorkerThread::Start();
}

int CPageFeed::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = 1;
    }
    wake_.notify_all();
    CWorkerThread::Stop();
    // Closed after the worker has stopped, since a read may be using it until then.
    reader_.Close();
    return 1;
}

std::shared_ptr<const std::string> CPageFeed::Snapshot() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!snapshot_) {
        return std::make_shared<const std::string>("{}");
    }
    return snapshot_;
}

std::string CPageFeed::TableName() {
    std::lock_guard<std::mutex> hold(lock_);
    return table_;
}

int CPageFeed::Step() {
    {
        std::unique_lock<std::mutex> hold(lock_);
        // The flag is set under the same lock and tested by the wait, so a Stop that comes just
        // before the wait is not missed.
        wake_.wait_for(hold, std::chrono::milliseconds(PF_TICK_MS), [this] { return stopping_; });
        if (stopping_) {
            return 0;
        }
    }
    // Outside the block above, because MakeSnapshot takes lock_ itself and the mutex cannot be
    // locked twice by one thread.
    MakeSnapshot();
    return 1;
}

void CPageFeed::ReadRows(const std::string& table) {
    CByteString failure;
    if (!reader_.IsOpen() && !reader_.Open(dataSource_.c_str(), failure)) {
        // said below
    } else {
        SDayColumns columns;
        int exists = 0;
        // A table that does not exist yet is an empty day, not a failure: old rows and any earlier
        // reason are cleared.
        if (reader_.TableExists(table.c_str(), exists, failure) && !exists) {
            rowsJson_ = "[]";
            columnsJson_ = "[]";
            rowsFailure_.clear();
            return;
        }
        // Gathered in a local text, so a read that breaks off halfway leaves rowsJson_ and
        // columnsJson_ as the last good pair.
        std::string rows = "[";
        uint64_t count = 0;
        if (exists && reader_.TableColumns(table.c_str(), columns, failure)) {
            CJsonRows json(columns, rows);
            if (reader_.ReadLastRows(table.c_str(), PF_ROWS, json, count, failure)) {
                rowsJson_ = rows + "]";
                columnsJson_ = "[";
                for (uint32_t c = 0; c < DT_MAX_COLUMN_COUNT; ++c) {
                    if (columns.Has(c)) {
                        columnsJson_ += c > 0 ? "," : "";
                        AppendJsonString(columnsJson_, DT_COLUMNS[c].name);
                    }
                }
                columnsJson_ += "]";
                if (!rowsFailure_.empty()) {
                    WriteLogFormat("%s: the day page reads the day's rows again\n",
                                   logPrefix_.c_str());
                }
                rowsFailure_.clear();
                return;
            }
        }
        reader_.Close();  // opened afresh next time
    }
    const std::string reason = failure.Length() > 0 ? failure.Text() : "no reason given";
    // Compared with the last reason, so a lasting failure gives one line and a changed reason
    // gives a new one.
    if (reason != rowsFailure_) {
        rowsFailure_ = reason;
        WriteLogFormat("%s: the day page cannot read the day's rows (%s); trying again\n",
                       logPrefix_.c_str(), reason.c_str());
    }
}

void CPageFeed::MakeSnapshot() {
    const SCollectorFacts facts = source_->Facts();
    std::vector<STerminalFacts> terminals;
    source_->Terminals(terminals, PF_TERMINALS);
    const CByteString name = source_->TableName();
    const std::string table = name.Length() > 0 ? name.Text() : "";

    const int64_t now = SteadyMs();
    if (!table.empty() &&
        (table != rowsTable_ || facts.rowsToday != rowsCount_ || facts.lastRow != rowsLast_ ||
         now - rowsReadAt_ >= PF_ROWS_MS)) {
        // Noted before the read and whatever its result, so a failing database is tried again when
        // the facts change or after PF_ROWS_MS, not on each tick. If rowsToday goes from 120 to
        // 121, the rows are read on the next tick.
        rowsTable_ = table;
        rowsCount_ = facts.rowsToday;
        rowsLast_ = facts.lastRow;
        rowsReadAt_ = now;
        ReadRows(table);
    }

    CByteString line;
    FormatStatusLine(facts, line);
    std::string json = "{\"status\":";
    AppendJsonString(json, line.Text());
    json += ",\"listening\":" + std::to_string(facts.listening ? 1 : 0);
    json += ",\"terminals\":" + std::to_string(facts.terminals < 0 ? 0 : facts.terminals);
    json += ",\"rowsToday\":" + std::to_string(facts.rowsToday);
    json += ",\"lastRow\":";
    AppendJsonString(json, ClockText(facts.lastRow));
    json += ",\"table\":";
    AppendJsonString(json, table);
    json += ",\"connected\":[";
    for (size_t i = 0; i < terminals.size(); ++i) {
        json += i > 0 ? ",{\"address\":" : "{\"address\":";
        AppendJsonString(json, terminals[i].address);
        json += ",\"rows\":" + std::to_string(terminals[i].rows) + ",\"last\":";
        AppendJsonString(json, ClockText(terminals[i].lastRow));
        json += "}";
    }
    // Both row texts are JSON already and go in unescaped; the reason is plain text and is
    // escaped. An empty reason keeps the page's error line hidden.
    json += "],\"columns\":" + columnsJson_ + ",\"rows\":" + rowsJson_ + ",\"rowsError\":";
    AppendJsonString(json, rowsFailure_);
    json += "}";

    auto made = std::make_shared<const std::string>(std::move(json));
    // Locked just for the swap. A request still sending the previous text holds its own pointer,
    // so that text lives until it is done.
    std::lock_guard<std::mutex> hold(lock_);
    snapshot_ = std::move(made);
    table_ = table;
}
