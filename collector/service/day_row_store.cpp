#include "collector/service/day_row_store.h"

#include "collector/core/store/day_table.h"
#include "collector/service/service_clock.h"
#include "collector/service/store_file_share.h"

struct CDayRowStore::SDayWriter {
    int32_t date = 0;
    CByteString tableName;
    SDayColumns columns;  // the optional columns the table has, and the writer fills
    SDayColumns awaits;   // guarded by lock_: those it is to get
    SConnection connection;
    std::unique_ptr<CStoreFileShare::CView> file;  // null without a store file
    // Replaced only while holding with no row in progress; used by rows outside the lock.
    std::unique_ptr<CRowWriter> writer;
    int inProgress = 0;           // guarded by lock_: rows inside writer
    int holding = 0;              // guarded by lock_: its rows wait (its writer is replaced)
    int retiring = 0;             // guarded by lock_: no new row goes to it
    uint64_t rows = 0;            // guarded by lock_: committed into it
    TSteady::time_point since;    // when it began; set before it is shared
    TSteady::time_point lastRow;  // guarded by lock_: when the last row went to it
};

namespace {

// The day of a row: the service clock's local date of its time, 0 for a row without one.
int32_t DayOf(const SRecordItems& items) {
    if (items.receivedAt == std::chrono::system_clock::time_point()) {
        return 0;
    }
    const auto seconds = std::chrono::floor<std::chrono::seconds>(items.receivedAt);
    return CServiceClock::LocalDateOf(std::chrono::system_clock::to_time_t(seconds));
}

}  // namespace

CDayRowStore::CDayRowStore() = default;

CDayRowStore::~CDayRowStore() {
    Stop();
}

int CDayRowStore::Start(const SDayRowStoreConfig& config) {
    if (config.database == nullptr || config.date <= 0) {
        return 0;
    }
    std::unique_lock<std::mutex> hold(lock_);
    if (started_ || changing_) {
        return 0;
    }
    auto day = std::make_unique<SDayWriter>();
    day->date = config.date;
    MakeDayTableName(config.date, day->tableName);
    day->columns = config.columns;
    day->awaits = config.awaits.Beyond(config.columns);
    day->connection.database = config.database;
    wanted_ = config.wanted;
    collector_ = config.collector;
    dataSource_ = config.database->DataSourceName();
    file_.reset();
    if (config.file != nullptr) {
        file_ = std::make_unique<CStoreFileShare>(*config.file);
        day->file = std::make_unique<CStoreFileShare::CView>(*file_);
    }
    day->writer = std::make_unique<CRowWriter>();
    if (!day->writer->StartWriting(config.database, day->tableName.Text(), day->columns,
                                   day->file.get(), collector_)) {
        file_.reset();
        return 0;
    }
    day->since = TSteady::now();
    day->lastRow = day->since;
    writers_.push_back(std::move(day));
    started_ = 1;
    stopping_ = 0;
    nextTry_ = TSteady::time_point();
    rowsStored_.store(0);
    return 1;
}

void CDayRowStore::BeginChange(std::unique_lock<std::mutex>& hold) {
    // Each change ends within one table's making or one batch, so this wait ends.
    changed_.wait(hold, [this] { return changing_ == 0; });
    changing_ = 1;
}

void CDayRowStore::EndChange(std::unique_lock<std::mutex>& hold) {
    (void)hold;
    changing_ = 0;
    changed_.notify_all();
}

int32_t CDayRowStore::NewestDate() const {
    return writers_.empty() ? 0 : writers_.back()->date;
}

CDayRowStore::SDayWriter* CDayRowStore::Route(int32_t date) const {
    SDayWriter* oldest = nullptr;
    for (auto day = writers_.rbegin(); day != writers_.rend(); ++day) {
        if ((*day)->retiring) {
            continue;
        }
        if (date == 0 || (*day)->date <= date) {
            return day->get();
        }
        oldest = day->get();
    }
    // Older than every day kept: that day's table was finished, so the row goes to the
    // oldest table kept, whose day is the nearest.
    return oldest;
}

int CDayRowStore::MakeDay(int32_t date, std::unique_lock<std::mutex>& hold, CByteString& failure) {
    failure.Clear();
    SConnection connection;
    if (!idle_.empty()) {
        connection = std::move(idle_.back());
        idle_.pop_back();
    }
    hold.unlock();
    // Outside the lock: rows of the days kept go on meanwhile, over their own connections.
    auto day = std::make_unique<SDayWriter>();
    day->date = date;
    MakeDayTableName(date, day->tableName);
    int made = 0;
    int unreachable = 0;
    if (connection.database == nullptr) {
        connection.owned = std::make_unique<CDatabase>();
        if (connection.owned->Open(dataSource_.Text())) {
            connection.database = connection.owned.get();
        } else {
            unreachable = 1;
            failure.AppendText("no connection to the database for it: ");
            failure.AppendString(connection.owned->LastError());
        }
    }
    if (connection.database != nullptr) {
        SDayColumns held;
        if (!CreateDayTable(*connection.database, day->tableName, wanted_, day->columns, failure,
                            &held)) {
            unreachable = connection.database->LastFailureLostConnection();
        } else {
            day->awaits = held;
            if (file_) {
                day->file = std::make_unique<CStoreFileShare::CView>(*file_);
            }
            day->writer = std::make_unique<CRowWriter>();
            made = day->writer->StartWriting(connection.database, day->tableName.Text(),
                                             day->columns, day->file.get(), collector_);
            if (!made) {
                failure.AppendText("no writer could be started for the new table");
            }
        }
    }
    hold.lock();
    unreachable_ = made ? 0 : unreachable;
    if (!made) {
        // A connection that the database lost is not kept: the next try opens a new one.
        if (connection.database != nullptr && !unreachable) {
            idle_.push_back(std::move(connection));
        }
        nextTry_ = TSteady::now() +
                   std::chrono::milliseconds(unreachable ? DR_UNREACHABLE_RETRY_MS : DR_RETRY_MS);
        return 0;
    }
    while (writers_.size() >= DR_MAX_DAYS) {
        Retire(0, hold);
    }
    day->connection = std::move(connection);
    day->since = TSteady::now();
    day->lastRow = day->since;
    writers_.push_back(std::move(day));
    return 1;
}

void CDayRowStore::Retire(size_t index, std::unique_lock<std::mutex>& hold) {
    SDayWriter* day = writers_[index].get();
    day->retiring = 1;
    // Rows of its day go elsewhere from now; those inside end within one batch.
    changed_.wait(hold, [day] { return day->inProgress == 0; });
    std::unique_ptr<SDayWriter> ended = std::move(writers_[index]);
    writers_.erase(writers_.begin() + static_cast<std::ptrdiff_t>(index));
    hold.unlock();
    ended->writer->Stop();  // no row is inside: the connection is free once it returns
    hold.lock();
    idle_.push_back(std::move(ended->connection));
}

int CDayRowStore::OpenDay(int32_t date, CByteString& failure) {
    failure.Clear();
    std::unique_lock<std::mutex> hold(lock_);
    if (!started_ || stopping_) {
        failure.AppendText("the row store is not started");
        return 0;
    }
    BeginChange(hold);
    int opened = 1;
    if (started_ && !stopping_ && date > NewestDate()) {
        opened = MakeDay(date, hold, failure);
    }
    EndChange(hold);
    return opened;
}

int CDayRowStore::RetireIdle(int32_t& date, uint64_t& rows) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!started_ || stopping_ || writers_.size() < 2) {
        return 0;
    }
    BeginChange(hold);
    int ended = 0;
    const auto now = TSteady::now();
    const auto linger = std::chrono::milliseconds(DR_LINGER_MS);
    // Every writer but the newest, oldest first; each that is ended shortens the list.
    for (size_t i = 0; i + 1 < writers_.size();) {
        const SDayWriter& day = *writers_[i];
        if (now - day.lastRow < linger || now - writers_[i + 1]->since < linger) {
            ++i;
            continue;
        }
        date = day.date;
        rows = day.rows;
        Retire(i, hold);
        ended = 1;
    }
    EndChange(hold);
    return ended;
}

int CDayRowStore::AddAwaitedColumn(CByteString& failure) {
    failure.Clear();
    CByteString table;
    SDayColumns awaits;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!started_ || stopping_ || !writers_.back()->awaits.HasOptional()) {
            return 0;
        }
        table = writers_.back()->tableName;
        awaits = writers_.back()->awaits;
    }
    // Over a connection of its own, so the rows go on while another program holds the
    // database; the writer's statements take the new columns in stride.
    CDatabase probe;
    if (!probe.Open(dataSource_.Text())) {
        return 0;  // as good as held: tried again next time
    }
    int held = 0;
    const int done = AddDayColumns(probe, table, awaits, held, failure);
    const SDayColumns has = DayTableColumns(probe, table);
    probe.Close();
    if (held) {
        failure.Clear();  // no failure yet: tried again at the next call
    }
    std::unique_lock<std::mutex> hold(lock_);
    BeginChange(hold);
    SDayWriter* day = nullptr;
    for (auto& kept : writers_) {
        if (kept->tableName == table && kept->awaits.HasOptional()) {
            day = kept.get();
        }
    }
    if (day == nullptr || stopping_ || (!done && held)) {
        EndChange(hold);
        return 0;
    }
    day->awaits = SDayColumns();
    if (!done) {
        EndChange(hold);
        return 0;  // for good: failure tells why
    }
    // As a change of table does: new rows of the day wait, those inside finish.
    day->holding = 1;
    changed_.wait(hold, [day] { return day->inProgress == 0; });
    hold.unlock();
    day->writer->Stop();
    auto writer = std::make_unique<CRowWriter>();
    SDayColumns columns = day->columns.Union(has);
    if (!writer->StartWriting(day->connection.database, day->tableName.Text(), columns,
                              day->file.get(), collector_)) {
        // No thread for it: the day goes on as it was.
        columns = day->columns;
        writer = std::make_unique<CRowWriter>();
        writer->StartWriting(day->connection.database, day->tableName.Text(), columns,
                             day->file.get(), collector_);
    }
    hold.lock();
    day->writer = std::move(writer);
    day->columns = columns;
    day->holding = 0;
    EndChange(hold);
    return 1;
}

void CDayRowStore::Stop() {
    std::vector<std::unique_ptr<SDayWriter>> ended;
    std::vector<SConnection> connections;
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (!started_) {
            return;
        }
        stopping_ = 1;
        changed_.notify_all();  // rows waiting for a change are refused now
        BeginChange(hold);
        // Each row in progress is released by its writer within one batch.
        changed_.wait(hold, [this] {
            for (const auto& day : writers_) {
                if (day->inProgress > 0) {
                    return false;
                }
            }
            return true;
        });
        ended.swap(writers_);
        connections.swap(idle_);
        started_ = 0;
        EndChange(hold);
    }
    for (auto& day : ended) {
        day->writer->Stop();
    }
    ended.clear();  // the connections opened here close with them
    connections.clear();
    file_.reset();
}

int CDayRowStore::StoreRow(const SRecordItems& items, CByteString& failure) {
    uint32_t answered = 0;
    return Store(items, nullptr, answered, failure);
}

int CDayRowStore::StoreRowAnswering(const SRecordItems& items, IExchangePeer& peer,
                                    uint32_t& answered, CByteString& failure) {
    return Store(items, &peer, answered, failure);
}

int CDayRowStore::Store(const SRecordItems& items, IExchangePeer* peer, uint32_t& answered,
                        CByteString& failure) {
    answered = 0;
    const int32_t date = DayOf(items);
    SDayWriter* day = nullptr;
    {
        std::unique_lock<std::mutex> hold(lock_);
        // Each round routes the row, makes its day, or waits for a change that ends within
        // one table's making or one batch; so this ends.
        for (;;) {
            if (!started_ || stopping_) {
                failure.Clear();
                failure.AppendText("the collector is stopping");
                return 0;
            }
            if (date > NewestDate() && (changing_ || TSteady::now() >= nextTry_)) {
                if (changing_) {
                    changed_.wait(hold);  // rows of a day being made wait for its table
                    continue;
                }
                BeginChange(hold);
                CByteString ignored;  // the owner's OpenDay tries too, and says why
                MakeDay(date, hold, ignored);
                EndChange(hold);
                continue;
            }
            if (date > NewestDate() && unreachable_) {
                // Its own table could not be made because the database is away: the row is
                // refused, never filed under the day before, and the next row tries again.
                failure.Clear();
                failure.AppendText(
                    "the table of its day cannot be made while the database is "
                    "unreachable");
                return 0;
            }
            day = Route(date);
            if (day->holding) {
                changed_.wait(hold);
                continue;
            }
            break;
        }
        ++day->inProgress;
        day->lastRow = TSteady::now();
    }
    const int stored = peer != nullptr
                           ? day->writer->StoreRowAnswering(items, *peer, answered, failure)
                           : day->writer->StoreRow(items, failure);
    if (stored) {
        rowsStored_.fetch_add(1);
    }
    int wake = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        day->rows += stored ? 1 : 0;
        wake = --day->inProgress == 0 && (day->holding || day->retiring || stopping_);
    }
    if (wake) {
        changed_.notify_all();
    }
    return stored;
}

int32_t CDayRowStore::Date() const {
    std::lock_guard<std::mutex> hold(lock_);
    return started_ ? NewestDate() : 0;
}

CByteString CDayRowStore::TableName() const {
    std::lock_guard<std::mutex> hold(lock_);
    return started_ && !writers_.empty() ? writers_.back()->tableName : CByteString();
}

int CDayRowStore::KeepsDay(int32_t date) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& day : writers_) {
        if (day->date == date) {
            return 1;
        }
    }
    return 0;
}

uint64_t CDayRowStore::RowsOfDay(int32_t date) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& day : writers_) {
        if (day->date == date) {
            return day->rows;
        }
    }
    return 0;
}

int CDayRowStore::AwaitsColumn() const {
    return AwaitedColumns().HasOptional();
}

SDayColumns CDayRowStore::AwaitedColumns() const {
    std::lock_guard<std::mutex> hold(lock_);
    return started_ && !writers_.empty() ? writers_.back()->awaits : SDayColumns();
}
