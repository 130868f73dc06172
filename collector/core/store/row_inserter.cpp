#include "collector/core/store/row_inserter.h"

#include <cstring>

#include "collector/core/store/plain_name.h"
#include "foundation/cp1251.h"

namespace {

// Three UTF-8 bytes at most for one Windows-1251 byte (U+2400 for a zero byte included).
constexpr uint32_t kUtf8PerByte = 3;
constexpr const char kZeroSymbol[] = "\xE2\x90\x80";

// The SQLite3 driver compiles an INSERT again at every execution, but a statement that it
// takes for a query (one that opens with WITH) it compiles once, at the prepare, and then
// only resets. A common table expression that nothing reads makes the INSERT such a
// statement; what it stores is the plain INSERT's.
constexpr const char kCompiledOnce[] = "WITH kept(x) AS (SELECT 1) ";

// "(?,?,...)": one parameter for each of columns.
std::string OneRow(uint32_t columns) {
    std::string text = "(";
    for (uint32_t c = 0; c < columns; ++c) {
        text += c > 0 ? ",?" : "?";
    }
    return text + ")";
}

}  // namespace

void ConvertRowText(const SRecordItems& items, STableRow& row) {
    for (uint32_t i = 0; i < WF_ITEM_COUNT; ++i) {
        std::string& out = row.item[i];
        out.clear();
        const char* bytes = items.item[i].Data();
        const uint32_t length = items.item[i].Length();
        uint32_t start = 0;
        for (uint32_t at = 0; at <= length; ++at) {
            if (at == length || bytes[at] == 0) {
                AppendCp1251AsUtf8(out, bytes + start, at - start);
                if (at < length) {
                    out.append(kZeroSymbol, sizeof kZeroSymbol - 1);
                }
                start = at + 1;
            }
        }
    }
}

CRowInserter::CRowInserter(uint32_t maxBatch) : maxBatch_(maxBatch == 0 ? 1 : maxBatch) {
    for (uint32_t i = 0; i < DT_MAX_COLUMN_COUNT; ++i) {
        width_[i] = static_cast<int64_t>(DT_COLUMNS[i].maxCharacters) * kUtf8PerByte + 1;
        buffers_[i].assign(static_cast<size_t>(width_[i]) * RI_ROWS_PER_STATEMENT, 0);
    }
}

CRowInserter::~CRowInserter() {
    Release();
}

int CRowInserter::Prepare(CDatabase& database, const char* tableName, SDayColumns columns) {
    Release();
    lostConnection_ = 0;
    if (tableName == nullptr || !IsPlainName(tableName)) {
        return 0;
    }
    columns_ = DayColumnPlaces(columns, place_);
    oneRow_ = OneRow(columns_);
    insertText_ = database.DbmsName() == "SQLite" ? kCompiledOnce : "";
    insertText_ += "INSERT INTO ";
    insertText_ += tableName;
    insertText_ += " (" + DayColumnList(columns) + ") VALUES ";
    if (!single_.Prepare(database, (insertText_ + oneRow_).c_str())) {
        lostConnection_ = database.LastFailureLostConnection();
        return 0;
    }
    database_ = &database;
    arrays_ = single_.SetParameterSets(RI_ROWS_PER_STATEMENT) ? 1 : 0;
    if (!BindSingle() || !single_.SetParameterSets(1) || !database.SetAutoCommit(0)) {
        lostConnection_ = database.LastFailureLostConnection();
        Release();
        return 0;
    }
    // The full group at once, so its cost is paid before the first row; a driver that
    // cannot take so many parameters leaves the rows to the smaller statements.
    Group(RI_ROWS_PER_STATEMENT);
    return 1;
}

void CRowInserter::Release() {
    for (uint32_t k = 0; k <= RI_ROWS_PER_STATEMENT; ++k) {
        groups_[k].Release();
        groupRefused_[k] = 0;
    }
    single_.Release();
    if (database_ != nullptr) {
        database_->SetAutoCommit(1);
        database_ = nullptr;
    }
}

int CRowInserter::Fits(const STableRow& row) const {
    for (uint32_t i = 0; i < columns_; ++i) {
        const uint32_t c = place_[i];
        const std::string& text = row.item[c];
        if (text.size() >= static_cast<size_t>(width_[c]) ||
            std::memchr(text.data(), 0, text.size()) != nullptr) {
            return 0;
        }
    }
    return 1;
}

void CRowInserter::Fill(uint32_t slot, const STableRow& row) {
    for (uint32_t i = 0; i < columns_; ++i) {
        const uint32_t c = place_[i];
        char* at = buffers_[c].data() + slot * width_[c];
        std::memcpy(at, row.item[c].data(), row.item[c].size());
        at[row.item[c].size()] = 0;
    }
}

int CRowInserter::BindSingle() {
    for (uint32_t i = 0; i < columns_; ++i) {
        const uint32_t c = place_[i];
        if (!single_.BindText(static_cast<uint16_t>(i + 1), buffers_[c].data(), width_[c],
                              terminated_.data(), DT_COLUMNS[c].maxCharacters)) {
            return 0;
        }
    }
    return 1;
}

CPreparedStatement* CRowInserter::Group(uint32_t rows) {
    if (rows < 2 || rows > RI_ROWS_PER_STATEMENT || database_ == nullptr || groupRefused_[rows]) {
        return nullptr;
    }
    CPreparedStatement& group = groups_[rows];
    if (group.IsPrepared()) {
        return &group;
    }
    std::string text = insertText_ + oneRow_;
    for (uint32_t r = 1; r < rows; ++r) {
        text += ",";
        text += oneRow_;
    }
    int ok = group.Prepare(*database_, text.c_str());
    for (uint32_t r = 0; ok && r < rows; ++r) {
        for (uint32_t i = 0; ok && i < columns_; ++i) {
            const uint32_t number = r * columns_ + i + 1;
            const uint32_t c = place_[i];
            ok = group.BindText(static_cast<uint16_t>(number), buffers_[c].data() + r * width_[c],
                                width_[c], terminated_.data() + r, DT_COLUMNS[c].maxCharacters);
        }
    }
    if (!ok) {
        group.Release();
        groupRefused_[rows] = 1;
        return nullptr;
    }
    return &group;
}

void CRowInserter::NoteFailure(CByteString& failure) {
    if (database_ != nullptr) {
        failure = database_->LastError();
        if (database_->LastFailureLostConnection()) {
            lostConnection_ = 1;
        }
        if (database_->LastFailureBusy()) {
            busy_ = 1;
        }
    }
}

int CRowInserter::ExecuteAll(const STableRow* const* rows, const std::vector<uint32_t>& order) {
    const uint32_t count = static_cast<uint32_t>(order.size());
    uint32_t next = 0;
    // As many rows per statement as there are, up to a full group.
    while (count - next > 1) {
        const uint32_t left = count - next;
        const uint32_t take = left < RI_ROWS_PER_STATEMENT ? left : RI_ROWS_PER_STATEMENT;
        CPreparedStatement* group = Group(take);
        if (group == nullptr) {
            break;
        }
        for (uint32_t r = 0; r < take; ++r) {
            Fill(r, *rows[order[next + r]]);
        }
        if (!group->Execute()) {
            return 0;
        }
        next += take;
    }
    // The rest (or all, without the group statement) in arrays of at most one group's
    // size: the buffers hold RI_ROWS_PER_STATEMENT slots.
    while (arrays_ && count - next > 1) {
        const uint32_t left = count - next;
        const uint32_t take = left < RI_ROWS_PER_STATEMENT ? left : RI_ROWS_PER_STATEMENT;
        for (uint32_t r = 0; r < take; ++r) {
            Fill(r, *rows[order[next + r]]);
        }
        const int ok = single_.SetParameterSets(take) && single_.Execute();
        single_.SetParameterSets(1);
        if (!ok) {
            return 0;
        }
        next += take;
    }
    for (; next < count; ++next) {
        Fill(0, *rows[order[next]]);
        if (!single_.Execute()) {
            return 0;
        }
    }
    return 1;
}

int CRowInserter::RunOne(const STableRow& row, CByteString& failure) {
    Fill(0, row);
    if (single_.SetParameterSets(1) && single_.Execute() && database_->Commit()) {
        return 1;
    }
    NoteFailure(failure);  // before the rollback, which may leave its own diagnostic
    database_->Rollback();
    return 0;
}

uint32_t CRowInserter::InsertBatch(const STableRow* const* rows, uint32_t count, int* results,
                                   CByteString& failure) {
    failure.Clear();
    busy_ = 0;
    if (count > maxBatch_) {
        count = maxBatch_;
    }
    std::vector<uint32_t> order;  // the rows that fit, in the order given
    order.reserve(count);
    for (uint32_t r = 0; r < count; ++r) {
        results[r] = 0;
        if (rows[r] == nullptr || !Fits(*rows[r])) {
            failure.Clear();
            failure.AppendText("row longer than a request can give, or holding a zero byte");
            continue;
        }
        order.push_back(r);
    }
    if (order.empty()) {
        return 0;
    }
    if (!single_.IsPrepared()) {
        failure.AppendText("the insert statement is not prepared");
        return 0;
    }
    if (ExecuteAll(rows, order)) {
        if (!database_->Commit()) {
            NoteFailure(failure);
            database_->Rollback();
            Release();
            return 0;
        }
        for (const uint32_t r : order) {
            results[r] = 1;
        }
        return static_cast<uint32_t>(order.size());
    }
    NoteFailure(failure);
    database_->Rollback();
    uint32_t stored = 0;
    if (!lostConnection_ && !busy_) {
        // Each row on its own, so one bad row does not take the others with it.
        for (const uint32_t r : order) {
            if (RunOne(*rows[r], failure)) {
                results[r] = 1;
                ++stored;
            } else if (lostConnection_) {
                break;
            }
        }
    }
    Release();
    return stored;
}
