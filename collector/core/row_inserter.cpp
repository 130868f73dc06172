/*
 * Turns record items into UTF-8 and inserts them in batches, each batch first tried as one
 * transaction. Prepare must succeed beforehand: it binds the statement to per-column buffers split
 * into fixed-width slots and turns autocommit off. InsertBatch copies the rows into slots,
 * executes over the arrays or slot by slot, and commits; if executing fails it rolls back and,
 * while the connection lasts, runs the rows one at a time. A database failure there ends in
 * Release, so Prepare is needed again before the next batch.
 */
#include "collector/core/row_inserter.h"

#include <cstring>

#include "foundation/cp1251.h"

namespace {

// Three UTF-8 bytes at most for one Windows-1251 byte (U+2400 for a zero byte included).
constexpr uint32_t kUtf8PerByte = 3;
constexpr const char kZeroSymbol[] = "\xE2\x90\x80";

int IsPlainName(const char* name) {
    if (name == nullptr || *name == 0) {
        return 0;
    }
    for (const char* c = name; *c != 0; ++c) {
        const bool ok = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') ||
                        (*c >= '0' && *c <= '9') || *c == '_';
        if (!ok) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

void ConvertRowText(const SRecordItems& items, SRowText& row) {
    for (uint32_t i = 0; i < WF_ITEM_COUNT; ++i) {
        std::string& out = row.item[i];
        out.clear();
        const char* bytes = items.item[i].Data();
        const uint32_t length = items.item[i].Length();
        uint32_t start = 0;
        // The loop runs one step past the text so that the last piece is flushed too. For the
        // bytes A, 0, B, at = 1 appends "A" and the symbol and sets start to 2; at = 3, the
        // length, appends "B".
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
    for (uint32_t i = 0; i < WF_ITEM_COUNT; ++i) {
        width_[i] = static_cast<int64_t>(WF_MAX_ITEM_BYTES[i]) * kUtf8PerByte;
        // The buffers get their full size here and are not resized later, so addresses bound to
        // the statement stay valid.
        buffers_[i].assign(static_cast<size_t>(width_[i]) * maxBatch_, 0);
        lengths_[i].assign(maxBatch_, 0);
    }
}

CRowInserter::~CRowInserter() { Release(); }

int CRowInserter::Prepare(CDatabase& database, const char* tableName) {
    Release();
    lostConnection_ = 0;
    // The name is joined into the SQL text itself, so it is checked before any of that text is
    // built.
    if (!IsPlainName(tableName)) {
        return 0;
    }
    std::string sql = "INSERT INTO ";
    sql += tableName;
    sql += " (item1,item2,item3,item4,item5,item6,item7,item8) VALUES (?,?,?,?,?,?,?,?)";
    if (!statement_.Prepare(database, sql.c_str())) {
        lostConnection_ = database.LastFailureLostConnection();
        return 0;
    }
    database_ = &database;
    // Asking for the full batch size tests whether the driver takes parameter arrays; if it does
    // not, InsertBatch executes once per row.
    arrays_ = maxBatch_ > 1 && statement_.SetParameterSets(maxBatch_) ? 1 : 0;
    if (!BindArrays() || !statement_.SetParameterSets(1) || !database.SetAutoCommit(0)) {
        lostConnection_ = database.LastFailureLostConnection();
        Release();
        return 0;
    }
    return 1;
}

void CRowInserter::Release() {
    statement_.Release();
    // database_ is set only once the statement is prepared, so a repeated Release leaves
    // autocommit alone.
    if (database_ != nullptr) {
        database_->SetAutoCommit(1);
        database_ = nullptr;
    }
    boundToArrays_ = 0;
}

int CRowInserter::Fits(const SRowText& row) const {
    for (uint32_t i = 0; i < WF_ITEM_COUNT; ++i) {
        if (row.item[i].size() > static_cast<size_t>(width_[i])) {
            return 0;
        }
    }
    return 1;
}

void CRowInserter::Fill(uint32_t slot, const SRowText& row) {
    // Fits must have passed first: a longer text would run into the next slot. Old bytes behind a
    // shorter text stay, and the stored length tells where it ends.
    for (uint32_t i = 0; i < WF_ITEM_COUNT; ++i) {
        std::memcpy(buffers_[i].data() + slot * width_[i], row.item[i].data(),
                    row.item[i].size());
        lengths_[i][slot] = static_cast<int64_t>(row.item[i].size());
    }
}

int CRowInserter::BindSlot(uint32_t slot) {
    for (uint32_t i = 0; i < WF_ITEM_COUNT; ++i) {
        if (!statement_.BindText(static_cast<uint16_t>(i + 1),
                                 buffers_[i].data() + slot * width_[i], width_[i],
                                 lengths_[i].data() + slot, WF_MAX_ITEM_BYTES[i])) {
            return 0;
        }
    }
    boundToArrays_ = 0;
    return 1;
}

int CRowInserter::BindArrays() {
    if (!BindSlot(0)) {
        return 0;
    }
    boundToArrays_ = 1;
    return 1;
}

void CRowInserter::NoteFailure(CByteString& failure) {
    if (database_ != nullptr) {
        failure = database_->LastError();
        if (database_->LastFailureLostConnection()) {
            lostConnection_ = 1;
        }
    }
}

int CRowInserter::RunOne(uint32_t slot, CByteString& failure) {
    if (BindSlot(slot) && statement_.SetParameterSets(1) && statement_.Execute() &&
        database_->Commit()) {
        return 1;
    }
    NoteFailure(failure);  // before the rollback, which may leave its own diagnostic
    database_->Rollback();
    return 0;
}

uint32_t CRowInserter::InsertBatch(const SRowText* const* rows, uint32_t count, int* results,
                                   CByteString& failure) {
    failure.Clear();
    if (count > maxBatch_) {
        count = maxBatch_;
    }
    // slotRow[s] is the index in rows of the row held in slot s.
    std::vector<uint32_t> slotRow;
    slotRow.reserve(count);
    for (uint32_t r = 0; r < count; ++r) {
        results[r] = 0;
        // Skipped rows leave no gap in the slots: of rows 0, 1 and 2 with row 1 too long, slots 0
        // and 1 hold rows 0 and 2, and slotRow is {0, 2}.
        if (rows[r] == nullptr || !Fits(*rows[r])) {
            failure.Clear();
            failure.AppendText("row longer than a request can give");
            continue;
        }
        Fill(static_cast<uint32_t>(slotRow.size()), *rows[r]);
        slotRow.push_back(r);
    }
    const uint32_t slots = static_cast<uint32_t>(slotRow.size());
    if (slots == 0) {
        return 0;
    }
    if (!statement_.IsPrepared()) {
        failure.AppendText("the insert statement is not prepared");
        return 0;
    }
    // The whole batch in one transaction: one Execute over the arrays, or one per row.
    int batchOk = 1;
    if (arrays_ && slots > 1) {
        // A single-row batch goes through BindSlot, which clears boundToArrays_, so the next
        // larger batch binds the arrays' starts again.
        batchOk = (boundToArrays_ || BindArrays()) && statement_.SetParameterSets(slots) &&
                  statement_.Execute();
    } else {
        for (uint32_t s = 0; s < slots && batchOk; ++s) {
            batchOk = BindSlot(s) && statement_.SetParameterSets(1) && statement_.Execute();
        }
    }
    if (batchOk) {
        // There is no retry after a failed commit: the rows may be stored already, and a second
        // insert could double them.
        if (!database_->Commit()) {
            NoteFailure(failure);
            database_->Rollback();
            Release();
            return 0;
        }
        for (const uint32_t r : slotRow) {
            results[r] = 1;
        }
        return slots;
    }
    NoteFailure(failure);
    database_->Rollback();
    uint32_t stored = 0;
    if (!lostConnection_) {
        // Each row on its own, so one bad row does not take the others with it.
        for (uint32_t s = 0; s < slots; ++s) {
            if (RunOne(s, failure)) {
                results[slotRow[s]] = 1;
                ++stored;
            } else if (lostConnection_) {
                // The rows not yet tried keep the 0 they were given at the start.
                break;
            }
        }
    }
    // Released even when every retry succeeded, so a full count can come back with a text in
    // failure.
    Release();
    return stored;
}
